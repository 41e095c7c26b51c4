# zarvo: two mail filter libraries and the stand-in platform they run on.
#   make demo             install what is missing, build, and run the main job on the samples
#                         (FILTERS=windows: on the shipped DLLs, emulated)
#   make test             install what is missing, build, run every test
#   make test SANITIZE=1  the same under AddressSanitizer and UndefinedBehaviorSanitizer
#   make format-check     clang-format finds nothing to change
#   make bench            build and run the benchmarks; RUNS=5 measures the filters' speed five
#                         times and shows medians
#   make fuzz             build the libFuzzer targets (clang, build-fuzz) and run each for
#                         FUZZ_SECONDS (default 60); non-zero on a finding, kept in
#                         build-fuzz/findings/<target>/
#   make install          install zarvo into PREFIX (default /usr/local), under DESTDIR if given
# Builds show warnings, errors and one summary line; VERBOSE=1 shows every command.

SHELL := /bin/bash
JOBS ?= 2
PREFIX ?= /usr/local
ifeq ($(SANITIZE),1)
BUILD ?= build-sanitize
CMAKE_FLAGS += -DZARVO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
else
BUILD ?= build
CMAKE_FLAGS += -DCMAKE_BUILD_TYPE=RelWithDebInfo
endif
CMAKE_FLAGS += -DZARVO_WERROR=ON

.PHONY: all deps configure build test install demo format format-check bench fuzz clean

all: build

deps:
	@scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null

build: configure
	@VERBOSE=$(VERBOSE) scripts/quiet-build.sh $(BUILD) $(JOBS)

# Every test, then the tests that did not run with their reasons.
test: build
	@cd $(BUILD) && { ctest --output-on-failure -j $(JOBS) $(if $(VERBOSE),,--progress) \
	    --output-junit ctest-results.xml; status=$$?; \
	  $(CURDIR)/scripts/test-summary.py ctest-results.xml; exit $$status; }

install: build
	@DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

demo: build
	@ZARVO=$(BUILD)/bin/zarvo FILTERS=$(or $(FILTERS),native) scripts/demo.sh

SOURCES = $(shell git ls-files --cached --others --exclude-standard '*.cc' '*.h' 2>/dev/null)

format:
	@clang-format -i $(SOURCES)

format-check: deps
	@clang-format --dry-run --Werror $(SOURCES) && echo "clang-format: clean"

RUNS ?= 1
bench: build
	@bench/run_bench.sh $(BUILD) $(RUNS)

FUZZ_SECONDS ?= 60
fuzz: deps
	@FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_SEED=$(FUZZ_SEED) JOBS=$(JOBS) scripts/fuzz.sh

clean:
	rm -rf build build-sanitize build-fuzz out
