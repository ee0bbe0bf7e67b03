# Quorvane PDF Editor
#   make run    set up, build and start the program
#   make test   set up, build and run every test
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all setup build test run bench install clean

all: build

setup:
	@scripts/setup.sh

build: setup
	@cmake -S native -B $(BUILD) -DCMAKE_BUILD_TYPE=Release > /dev/null
	@cmake --build $(BUILD) -j$(JOBS)

test: build
	@scripts/test.sh $(BUILD)

run: build
	@echo "The desktop program is not built yet: running the engine's own check."
	@$(BUILD)/tests/engine_tests --gtest_brief=1

bench: build
	@$(BUILD)/bin/qv_benchmarks

clean:
	rm -rf $(BUILD)
