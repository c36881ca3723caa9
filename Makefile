# The two commands a newcomer needs: `make run` and `make test`. Each installs what is missing
# (Debian packages, through scripts/setup.sh) and builds what it needs.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
CMAKE_FLAGS ?=
ifeq ($(CI),true)
CMAKE_FLAGS += -DK58_WERROR=ON
endif

FUZZ_SECONDS ?= 60
FUZZERS := settings_file parse_dps pi_text page_decoder charset uecp uecp_stream http_request

.PHONY: all setup configure build run test test-sanitize test-sanitize-optimised fuzz bench screenshot package package-check format-check \
	windows test-windows clean

all: build

setup:
	bash scripts/setup.sh

configure: setup
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) --parallel 2

# The window on the built-in simulated encoder.
run: build
	$(BUILD_DIR)/app/confk58 --simulate

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure --parallel 2

# Every C++ file in the house style (.clang-format); any file off fails.
format-check:
	bash scripts/setup.sh clang-format
	git ls-files '*.cc' '*.h' | xargs clang-format --dry-run --Werror
	bash scripts/check-includes.sh

# Every test again, built with AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize: setup
	cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DK58_BUILD_BENCH=OFF \
		-DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all" \
		-DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" $(CMAKE_FLAGS)
	cmake --build build-sanitize --parallel 2
	cd build-sanitize && ctest --output-on-failure --parallel 2

# The service's tests again, built optimised with AddressSanitizer and UndefinedBehaviorSanitizer:
# the optimiser inlines and merges what a debug build keeps apart (allocation and release in
# different units among them).
test-sanitize-optimised: setup
	cmake -S . -B build-sanitize-opt -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DK58_BUILD_BENCH=OFF \
		-DK58_BUILD_UI=OFF \
		-DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all" \
		-DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" $(CMAKE_FLAGS)
	cmake --build build-sanitize-opt --parallel 2 --target serve_tests k58ctl
	build-sanitize-opt/tests/serve/serve_tests

# Each fuzzer for FUZZ_SECONDS on the seed corpus in fuzz/corpus (new inputs go to a scratch
# folder, the seeds stay as they are). Any finding fails.
fuzz: setup
	CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DK58_BUILD_FUZZERS=ON -DK58_BUILD_UI=OFF -DK58_BUILD_TESTS=OFF -DK58_BUILD_BENCH=OFF
	cmake --build build-fuzz --parallel 2
	@set -e; for f in $(FUZZERS); do \
		scratch=$$(mktemp -d); \
		echo "fuzzing $$f for $(FUZZ_SECONDS) s"; \
		build-fuzz/fuzz/$${f}_fuzzer -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
			-artifact_prefix=build-fuzz/$${f}- $$scratch fuzz/corpus/$$f 2>build-fuzz/$$f.log \
			|| { tail -40 build-fuzz/$$f.log; exit 1; }; \
		grep -E "^stat::number_of_executed_units" build-fuzz/$$f.log; \
		rm -rf $$scratch; \
	done

# The Debian package, from a release build: build-release/confk58_<version>_amd64.deb
package: setup
	cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DK58_BUILD_TESTS=OFF \
		-DK58_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build build-release --parallel 2
	cd build-release && cpack -G DEB

# Installs the package, runs both programs from where it put them, and removes it again.
package-check: package
	bash scripts/check-package.sh build-release/confk58_*_amd64.deb

# confk58.exe and k58ctl.exe for 64-bit Windows, cross-built with mingw-w64 into build-windows,
# against the Qt for Windows of scripts/qt-windows.sh (unpacked, or built once from source).
windows: setup
	BUILD_TYPE=$(BUILD_TYPE) bash scripts/windows.sh build

# The Windows build's tests under Wine (the window's on Xvfb with the windows platform plugin),
# k58ctl.exe compared byte for byte with the Linux build, and the zip and the installer
# (installed, run and removed under Wine).
test-windows: build
	BUILD_TYPE=$(BUILD_TYPE) LINUX_BUILD_DIR=$(BUILD_DIR) bash scripts/windows.sh build
	bash scripts/windows.sh test

bench: build
	$(BUILD_DIR)/bench/core_bench
	$(BUILD_DIR)/bench/upload_bench
	$(BUILD_DIR)/bench/serve_bench
	$(BUILD_DIR)/bench/startup_bench

# The picture of the window in docs/, drawn headless.
screenshot: build
	QT_QPA_PLATFORM=offscreen $(BUILD_DIR)/app/confk58 --simulate --screenshot docs/confk58.png \
		examples/station.trq

clean:
	rm -rf $(BUILD_DIR) build-sanitize build-sanitize-opt build-fuzz build-release build-windows
