# The two commands of the README. Each does its whole set-up.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Debug -DOSTREL_SANITIZE=ON
# The fuzz targets (tests/fuzz) build in their own folder with clang. `make fuzz` runs each for
# FUZZ_SECONDS; `make test` runs each for FUZZ_SMOKE_SECONDS from its committed seeds.
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_SMOKE_SECONDS ?= 5
FUZZ_CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	-DOSTREL_FUZZ=ON -DOSTREL_TESTS=OFF

.PHONY: all deps configure build test demo bench clean fuzz fuzz-build

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build fuzz-build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)
	@cd $(FUZZ_DIR) && ctest --output-on-failure -j $(JOBS) -L fuzz

fuzz-build: deps
	@cmake -S . -B $(FUZZ_DIR) $(FUZZ_CMAKE_FLAGS) \
		-DOSTREL_FUZZ_SMOKE_SECONDS=$(FUZZ_SMOKE_SECONDS) >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS) --target ostrel_fuzzers

fuzz: fuzz-build
	@for target in $(FUZZ_DIR)/tests/fuzz/*_fuzz; do \
		bash tests/fuzz/run_fuzzer.sh $$target tests/fuzz/corpus/$$(basename $$target) \
			$(FUZZ_SECONDS) || exit 1; \
	done

demo: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target ostrel-patch ostrel-publish
	@bash demo/run-demo.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) $(FUZZ_DIR)

bench:
	@bash bench/run.sh
