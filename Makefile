# Front door of thermkit. Everything builds into build/.
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CTEST_ARGS ?=

.PHONY: all deps configure check demo install uninstall readme-models check-asan fuzz bench clean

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

# DESTDIR stages the tree elsewhere: make install DESTDIR=/tmp/stage
install: all
	DESTDIR=$(DESTDIR) cmake --install $(BUILD)

uninstall:
	DESTDIR=$(DESTDIR) sh dist/uninstall.sh $(BUILD)/install_manifest.txt

# Rewrites the README's table of supported models from the model tables.
readme-models: all
	$(BUILD)/bin/readme_models $(BUILD)/ppds --update README.md

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
