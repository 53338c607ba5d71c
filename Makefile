# The two commands of the README. Each does its whole set-up.
BUILD_DIR ?= build
# make demo shows the product at its speed: a Release build of its own, without sanitizers.
DEMO_BUILD_DIR ?= build-demo
# The demo's nginx port (another demo may hold the default one).
DEMO_PORT ?= 8787
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Debug -DOSTREL_SANITIZE=ON
DEMO_CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Release -DOSTREL_SANITIZE=OFF -DOSTREL_TESTS=OFF
# `make test` replays the committed corpus of every fuzz target (tests/fuzz) in the normal build.
# `make fuzz` builds the targets with clang and libFuzzer in their own folder and mutates from
# each corpus for FUZZ_SECONDS.
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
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

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

fuzz-build: deps
	@cmake -S . -B $(FUZZ_DIR) $(FUZZ_CMAKE_FLAGS) >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS) --target ostrel_fuzzers

fuzz: fuzz-build
	@for target in $(FUZZ_DIR)/tests/fuzz/*_fuzz; do \
		bash tests/fuzz/run_fuzzer.sh $$target tests/fuzz/corpus/$$(basename $$target) \
			$(FUZZ_SECONDS) || exit 1; \
	done

# The demo publisher's key is made once per demo build (demo/demo-key.sh) and built into the
# demo's launchers, so the demo shows a signed release from end to end.
demo: deps
	@cmake -S . -B $(DEMO_BUILD_DIR) $(DEMO_CMAKE_FLAGS) >/dev/null
	@cmake --build $(DEMO_BUILD_DIR) -j $(JOBS) --target ostrel-publish
	@bash demo/demo-key.sh $(DEMO_BUILD_DIR)
	@cmake -S . -B $(DEMO_BUILD_DIR) $(DEMO_CMAKE_FLAGS) \
		-DOSTREL_PUBLISHER_KEYS=$(abspath $(DEMO_BUILD_DIR))/demo-publisher/publisher.keys >/dev/null
	@cmake --build $(DEMO_BUILD_DIR) -j $(JOBS)
	@DEMO_PORT=$(DEMO_PORT) bash demo/run-demo.sh $(DEMO_BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) $(DEMO_BUILD_DIR) $(FUZZ_DIR)

bench:
	@bash bench/run.sh
