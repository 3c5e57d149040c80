# Front door of thermkit. Everything builds into build/.
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CTEST_ARGS ?=

.PHONY: all deps configure check demo install uninstall readme-models check-asan fuzz bench soak clean

all: configure
	cmake --build $(BUILD) -j $(JOBS)

deps:
	@sh scripts/install-deps.sh

configure:
	@test -f $(BUILD)/CMakeCache.txt || cmake -S . -B $(BUILD)

check: deps
	$(MAKE) all
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) $(CTEST_ARGS)

demo: deps
	$(MAKE) all
	sh scripts/demo.sh $(BUILD)

# Whole-process comparison with CUPS's own label filter and the floor, then
# the micro-benchmarks of the page stages. Reports only; not part of check.
BENCH_ROUNDS ?= 7
bench: deps
	cmake -S . -B $(BUILD) >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target thermbench thermbench_stages
	$(BUILD)/bin/thermbench --rounds $(BENCH_ROUNDS)
	$(BUILD)/bin/thermbench_stages --benchmark_min_time=0.1

# A load run through a private scheduler to the emulated printer: SOAK_JOBS
# mixed jobs drawn from SOAK_SEED, every job's end and labels checked, jobs
# and labels per second reported. Needs root; not part of check.
SOAK_JOBS ?= 1000
SOAK_SEED ?= 1
soak: deps
	cmake -S . -B $(BUILD) >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target thermsoak
	SOAK_JOBS=$(SOAK_JOBS) SOAK_SEED=$(SOAK_SEED) $(BUILD)/bin/thermsoak

# DESTDIR stages the tree elsewhere: make install DESTDIR=/tmp/stage
install: all
	DESTDIR=$(DESTDIR) cmake --install $(BUILD)

uninstall:
	DESTDIR=$(DESTDIR) sh dist/uninstall.sh $(BUILD)/install_manifest.txt

# Rewrites the README's table of supported models from the model tables.
readme-models: all
	$(BUILD)/bin/readme_models $(BUILD)/ppds --update README.md

# Every test again, built with AddressSanitizer and UBSan in $(ASAN_BUILD)/;
# any sanitizer report fails it (see the script).
check-asan: deps
	sh scripts/check-asan.sh $(ASAN_BUILD) $(JOBS) $(CTEST_ARGS)

# Each fuzz target for FUZZ_SECONDS, built with clang in $(FUZZ_BUILD)/.
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?= filter_page stream ppd_rewrite filter_options
fuzz: deps
	@test -f $(FUZZ_BUILD)/CMakeCache.txt || CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) \
	  -DTHERMKIT_SANITIZE=ON -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link \
	  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(FUZZ_TARGETS:=_fuzzer)
	sh fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
