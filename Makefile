# The two commands of the README. Each does its whole set-up.
BUILD_DIR ?= build
# make demo shows the product at its speed: a Release build of its own, without sanitizers.
DEMO_BUILD_DIR ?= build-demo
# The demo's nginx port (another demo may hold the default one).
DEMO_PORT ?= 8787
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Debug -DOSTREL_SANITIZE=ON
DEMO_CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Release -DOSTREL_SANITIZE=OFF -DOSTREL_TESTS=OFF

.PHONY: all deps configure build test demo bench clean

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

demo: deps
	@cmake -S . -B $(DEMO_BUILD_DIR) $(DEMO_CMAKE_FLAGS) >/dev/null
	@cmake --build $(DEMO_BUILD_DIR) -j $(JOBS)
	@DEMO_PORT=$(DEMO_PORT) bash demo/run-demo.sh $(DEMO_BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) $(DEMO_BUILD_DIR)

bench:
	@bash bench/run.sh
