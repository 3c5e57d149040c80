# Front door of thermkit. Everything builds into build/. Every target first
# checks the Debian packages of the groups it needs (DEPS_GROUPS, see
# scripts/install-deps.sh): as root it installs the missing ones, as another
# user it names the apt-get line to run and stops. make deps installs every
# group.
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CTEST_ARGS ?=
# EMULATOR=ON: make install also installs thermemu as a CUPS backend
# (remembered by build/ until EMULATOR=OFF). CMAKE_ARGS go to cmake.
EMULATOR   ?=
CMAKE_ARGS ?=
DEMO_OUT   ?= out/demo

# cmake --build runs make again, which as a sub-make of this one would say
# "Entering directory" and "Leaving directory" for every step of the build.
MAKEFLAGS += --no-print-directory

DEPS_GROUPS = build
# A target's groups hold for what it makes first (configure) as well.
check check-portable check-frontdoor demo bench soak bench-app check-tsan: DEPS_GROUPS = build test
check-asan: DEPS_GROUPS = build test sanitize
fuzz: DEPS_GROUPS = build sanitize

.PHONY: all deps configure check check-portable check-frontdoor demo install uninstall \
        readme-models check-asan check-tsan fuzz bench bench-app bench-memory soak clean

all: configure
	cmake --build $(BUILD) -j $(JOBS)

deps:
	@sh scripts/install-deps.sh build test sanitize packages

configure:
	@sh scripts/install-deps.sh $(DEPS_GROUPS)
	@sh scripts/configure.sh $(BUILD) $(CMAKE_ARGS) $(if $(EMULATOR),-DTHERMKIT_INSTALL_EMULATOR=$(EMULATOR))

# A build configured before GoogleTest was installed has no tests yet.
check: all
	@[ -f $(BUILD)/CTestTestfile.cmake ] || { cmake $(BUILD) >/dev/null && cmake --build $(BUILD) -j $(JOBS); }
	sh scripts/run-tests.sh $(BUILD) $(JOBS) $(CTEST_ARGS)

# The README's commands run from whole checkouts: as root from a folder only
# root may enter, and as an ordinary user it creates for the run. Slow; CI
# runs it after check.
check-frontdoor:
	@sh scripts/install-deps.sh $(DEPS_GROUPS)
	sh tests/frontdoor/checkout_test.sh

# The kit again in $(PORTABLE_BUILD)/ with only the portable code of the
# filter's SSE2 paths (THERMKIT_SIMD=OFF), as on a print server without
# SSE2: the filter's, the stream decoder's and the whole-path tests and the
# fuzz replays, which compare every label with what its page asked for.
PORTABLE_BUILD ?= build-portable
check-portable:
	@sh scripts/install-deps.sh $(DEPS_GROUPS)
	cmake -S . -B $(PORTABLE_BUILD) -DTHERMKIT_SIMD=OFF
	cmake --build $(PORTABLE_BUILD) -j $(JOBS)
	ctest --test-dir $(PORTABLE_BUILD) --output-on-failure -j $(JOBS) \
	  -L '^(filter|fuzz|view|system)$$' $(CTEST_ARGS)

# The demo builds quietly: the build's output goes to a log, shown only when
# the build fails, so that the demo's own steps are what it prints.
demo: configure
	@sh scripts/build-quietly.sh $(BUILD) $(JOBS)
	sh scripts/demo.sh $(BUILD) $(DEMO_OUT)

# Whole-process comparison with CUPS's own label filter and the floor, then
# the micro-benchmarks of the page stages. Reports only; not part of check.
BENCH_ROUNDS ?= 7
bench: configure
	cmake --build $(BUILD) -j $(JOBS) --target thermbench thermbench_stages
	$(BUILD)/bin/thermbench --rounds $(BENCH_ROUNDS)
	$(BUILD)/bin/thermbench_stages --benchmark_min_time=0.1

# A load run through a private scheduler to the emulated printer: SOAK_JOBS
# mixed jobs drawn from SOAK_SEED, every job's end and labels checked, jobs
# and labels per second reported. Needs root; not part of check.
SOAK_JOBS ?= 1000
SOAK_SEED ?= 1
soak: configure
	cmake --build $(BUILD) -j $(JOBS) --target thermsoak
	SOAK_JOBS=$(SOAK_JOBS) SOAK_SEED=$(SOAK_SEED) $(BUILD)/bin/thermsoak

# The printer application against cupsd with thermfilter, on the same labels
# to the emulated printer: labels per second of 100-label jobs and the time
# from submission to the first byte (bench/appbench.cpp). Reports only.
BENCH_APP_ROUNDS ?= 5
bench-app: configure
	cmake --build $(BUILD) -j $(JOBS) --target appbench
	$(BUILD)/bin/appbench --rounds $(BENCH_APP_ROUNDS)

# The printer application's peak memory through jobs of 100 to 10,000
# labels to the emulated printer (bench/memorybench.cpp). Reports only.
bench-memory: configure
	cmake --build $(BUILD) -j $(JOBS) --target memorybench
	$(BUILD)/bin/memorybench

# DESTDIR stages the tree elsewhere: make install DESTDIR=/tmp/stage. The
# install records the folders it makes; uninstall removes those and the files.
install: all
	DESTDIR=$(DESTDIR) sh dist/install.sh $(BUILD)

uninstall:
	DESTDIR=$(DESTDIR) sh dist/uninstall.sh $(BUILD)/install_manifest.txt

# Rewrites the table of supported models in docs/models.md from the model
# tables.
readme-models: all
	$(BUILD)/bin/readme_models $(BUILD)/ppds --update docs/models.md

# Every test again, built with AddressSanitizer and UBSan in $(ASAN_BUILD)/;
# any sanitizer report fails it (see the script).
check-asan:
	@sh scripts/install-deps.sh $(DEPS_GROUPS)
	sh scripts/check-asan.sh $(ASAN_BUILD) $(JOBS) $(CTEST_ARGS)

# The printer application and its tests built with ThreadSanitizer in
# $(TSAN_BUILD)/: jobs of several printers run at once in its threads. A
# report from the server fails the test that started it.
TSAN_BUILD ?= build-tsan
check-tsan:
	@sh scripts/install-deps.sh $(DEPS_GROUPS)
	sh scripts/configure.sh $(TSAN_BUILD) -DTHERMKIT_TSAN=ON
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	TSAN_OPTIONS="ignore_noninstrumented_modules=1:halt_on_error=0:second_deadlock_stack=1:suppressions=$(CURDIR)/scripts/tsan-pappl.supp" \
	  sh scripts/run-tests.sh $(TSAN_BUILD) $(JOBS) -L '^app$$' $(CTEST_ARGS)

# Each fuzz target for FUZZ_SECONDS, built with clang in $(FUZZ_BUILD)/.
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?= filter_page stream ppd_rewrite filter_options png_image jpeg_image defaults_file \
                label_form raster_file
fuzz:
	@sh scripts/install-deps.sh $(DEPS_GROUPS)
	@CC=clang CXX=clang++ sh scripts/configure.sh --once $(FUZZ_BUILD) \
	  -DTHERMKIT_SANITIZE=ON -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link \
	  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(FUZZ_TARGETS:=_fuzzer)
	sh fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

# The Debian packages of the kit, built from a copy of the tree into
# $(DEB_OUT)/, and their test on a clean Debian 12 tree that debootstrap
# makes under out/ (as root, with the Debian archive in reach).
DEB_OUT ?= out/deb
.PHONY: deb check-packages
deb:
	@sh scripts/install-deps.sh build packages
	sh scripts/build-deb.sh $(DEB_OUT) $(JOBS)

check-packages: deb
	sh tests/packages/check-packages.sh $(DEB_OUT)

# make check, make deb and the package check again on another Debian release
# (RELEASE, e.g. trixie), in a tree that debootstrap makes under out/ (as
# root, with the Debian archive in reach). See tests/release/check-release.sh.
RELEASE ?= trixie
.PHONY: check-release
check-release:
	@sh scripts/install-deps.sh packages
	JOBS=$(JOBS) sh tests/release/check-release.sh $(RELEASE)

clean:
	rm -rf $(BUILD) $(PORTABLE_BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
