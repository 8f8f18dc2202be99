# The two entry points: `make run` builds and starts the program, `make test` builds and runs the tests.
BUILD ?= build
JOBS ?= $(shell nproc)
# WERROR=ON turns compiler warnings into errors (CI does).
WERROR ?= OFF

.PHONY: deps configure build run test bench clean

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTEVRA_WERROR=$(WERROR) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@$(BUILD)/src/main/tevra-dictation

test: build
	@bash scripts/run-tests.sh $(BUILD)

bench: build
	@for b in $(BUILD)/bench/*/bench_*; do [ -x "$$b" ] && "$$b"; done

clean:
	@rm -rf $(BUILD)
