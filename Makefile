# The two entry points: `make run` builds and starts the program, `make test` builds and runs the tests.
BUILD ?= build
JOBS ?= $(shell nproc)
# WERROR=ON turns compiler warnings into errors (CI does).
WERROR ?= OFF
# The Windows build (cross-built with MinGW-w64, run under Wine): `make windows` builds it;
# `make test` builds it too and runs its tests under Wine after the Linux ones
# (TEVRA_WINDOWS=off leaves it out).
WINDOWS_BUILD ?= build-windows
TEVRA_WINDOWS ?= on

.PHONY: deps configure build run test bench clean windows-deps windows windows-run

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTEVRA_WERROR=$(WERROR) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@$(BUILD)/src/main/tevra-dictation

ifeq ($(TEVRA_WINDOWS),off)
test: build
	@bash scripts/run-tests.sh $(BUILD)
else
# The two builds side by side: the Windows libraries (built once) and the Linux tree share the
# machine instead of waiting for each other.
test:
	@$(MAKE) --no-print-directory -j2 build windows
	@bash scripts/run-tests.sh $(BUILD) $(WINDOWS_BUILD)
endif

# The cross compiler, Wine and Xvfb, then the libraries Debian has no Windows build of (built once
# into ~/.cache/tevra-windows-deps).
windows-deps: deps
	@bash scripts/install-deps.sh scripts/windows-packages.txt
	@bash scripts/windows-deps.sh

windows: deps windows-deps
	@cmake -S . -B $(WINDOWS_BUILD) -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTEVRA_WERROR=$(WERROR) -DTEVRA_BUILD_BENCH=OFF >/dev/null
	@cmake --build $(WINDOWS_BUILD) -j $(JOBS)

# The Windows program under Wine, as `make run` starts the Linux one.
windows-run: windows
	@scripts/wine-run.sh $(WINDOWS_BUILD)/src/main/tevra-dictation.exe

bench: build
	@for b in $(BUILD)/bench/*/bench_*; do [ -x "$$b" ] && "$$b"; done

clean:
	@rm -rf $(BUILD) $(WINDOWS_BUILD)
