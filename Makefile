# The two commands a newcomer needs: `make run` and `make test`. Each installs what is missing
# (Debian packages, through scripts/setup.sh) and builds what it needs.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
CMAKE_FLAGS ?=
ifeq ($(CI),true)
CMAKE_FLAGS += -DK58_WERROR=ON
endif

.PHONY: all setup configure build run test bench screenshot clean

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

bench: build
	$(BUILD_DIR)/bench/core_bench
	$(BUILD_DIR)/bench/upload_bench

# The picture of the window in docs/, drawn headless.
screenshot: build
	QT_QPA_PLATFORM=offscreen $(BUILD_DIR)/app/confk58 --simulate --screenshot docs/confk58.png \
		examples/station.trq

clean:
	rm -rf $(BUILD_DIR)
