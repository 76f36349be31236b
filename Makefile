# Front door: make deps | build | test | run | bench | format | install-doors
#   make run ARGS="--port 2323 --data-dir /srv/tarn"
#   make install-doors DATA_DIR=/srv/tarn

BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
ARGS ?=
DATA_DIR ?= $(HOME)/Tarn

# Debian packages the build needs.
DEPS := cmake make g++ libgtest-dev libgmock-dev libbenchmark-dev libcrypt-dev

SUDO := $(shell [ "$$(id -u)" -eq 0 ] || echo sudo)

.PHONY: deps build test run bench format install-doors clean

deps:
	@missing=""; \
	for p in $(DEPS); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  $(SUDO) apt-get update && $(SUDO) apt-get install -y --no-install-recommends $$missing; \
	fi

build: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

run: build
	./$(BUILD_DIR)/tarn $(ARGS)

bench: build
	@for b in $(BUILD_DIR)/bench/bench_*; do [ -x "$$b" ] && "$$b"; done
	@BUILD_DIR=$(BUILD_DIR) bench/run-load.sh

# The sample door, into a board's doors directory (every entry there is
# listed to callers as a door).
install-doors: build
	install -d -m 755 $(DATA_DIR)/doors/guess
	install -m 755 $(BUILD_DIR)/doors/guess/guess $(DATA_DIR)/doors/guess/guess

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD_DIR) build-asan build-tsan
