# Front door: make deps | build | test | test-two-cores | run | bench | bench-two-cores
#              | fuzz | format
#              | install-doors | install | package
#   make run ARGS="--port 2323 --data-dir /srv/tarn"   (RUN_OPTIONS first: --telnet;
#   make run ARGS=--no-telnet for a board that sends nc no telnet bytes)
#   make install-doors DATA_DIR=/srv/tarn
#   make install PREFIX=/usr/local DESTDIR=/tmp/root   (paths: packaging/CMakeLists.txt)
#   make package        # build/tarn_<version>_<arch>.deb

BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# The processors `make bench-two-cores` keeps the board and its load on.
BENCH_CPUS ?= 0,1
ARGS ?=
# What `make run` starts the board with before ARGS (a later option wins):
# the telnet offer, so the telnet client's keys come one at a time.
RUN_OPTIONS ?= --telnet
DATA_DIR ?= $(HOME)/Tarn
PREFIX ?= /usr/local
DESTDIR ?=

# Debian packages the build needs (Qt 6 Widgets and a font for the console's
# window), libssh for the SSH front door and the OpenSSH client its tests
# call in with, the telnet client a test signs up with, and the browser
# test's: chromium and node (with npm) to drive it.
DEPS := cmake make g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev libcrypt-dev \
  qt6-base-dev fonts-dejavu-core libssh-dev openssh-client telnet chromium nodejs

# The browser test's npm packages, as its lock file pins them.
BROWSER_MODULES := tests/browser/node_modules/.package-lock.json

# What `make package` needs: dpkg-shlibdeps (in dpkg-dev) computes the
# package's Depends:, and CPack finds the programs to give it with file.
PACKAGE_DEPS := dpkg-dev file
# What CI's packaging checks use besides: systemd-analyze (nothing is
# started), man, groff, and pkg-config to build a door against the install.
INSTALL_CHECK_DEPS := systemd man-db groff-base pkg-config

# What the fuzz targets need (libFuzzer comes with clang's runtime).
FUZZ_DEPS := clang libclang-rt-14-dev
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS := keys lines records escapes flat frames requests
# Built beside the fuzz targets, so that clang's thread-safety analysis
# (-Wthread-safety, an error) sees every library's code, not only what the
# targets link.
FUZZ_LIBRARIES := tarn_kit tarn_model tarn_storage tarn_net tarn_online tarn_console \
  tarn_dialogue tarn_app_lib

SUDO := $(shell [ "$$(id -u)" -eq 0 ] || echo sudo)

.PHONY: deps build test test-two-cores run bench bench-two-cores fuzz format install-doors install package install-check-deps clean

deps:
	@missing=""; \
	for p in $(DEPS) $(EXTRA_DEPS); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  $(SUDO) apt-get update && $(SUDO) apt-get install -y --no-install-recommends $$missing; \
	fi
	@$(MAKE) --no-print-directory -s $(BROWSER_MODULES)

$(BROWSER_MODULES): tests/browser/package.json tests/browser/package-lock.json
	cd tests/browser && npm ci --no-audit --no-fund

build: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# The same suite on two processors with a busy loop on each (tests/two-cores.sh).
test-two-cores: build
	BUILD_DIR=$(BUILD_DIR) tests/two-cores.sh

run: build
	./$(BUILD_DIR)/tarn $(RUN_OPTIONS) $(ARGS)

bench: build
	@for b in $(BUILD_DIR)/bench/bench_*; do [ -x "$$b" ] && "$$b"; done
	@BUILD_DIR=$(BUILD_DIR) bench/run-load.sh

# The same benchmarks on two processors: the load run writes its goals as a
# section of their own in bench/RESULTS.md, beside the whole machine's.
bench-two-cores: build
	taskset -c $(BENCH_CPUS) $(MAKE) --no-print-directory bench

# Builds every library with clang (its thread-safety analysis on) and the fuzz
# targets; replays each target's seed corpus (fuzz/corpus/NAME), then fuzzes it for
# FUZZ_SECONDS; what it finds new goes to $(FUZZ_DIR)/corpus, a failing input
# to $(FUZZ_DIR)/fuzz_NAME-crash-*.
fuzz:
	@$(MAKE) --no-print-directory deps EXTRA_DEPS="$(FUZZ_DEPS)"
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DTARN_SANITIZE=fuzzer -DTARN_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target $(FUZZ_LIBRARIES) $(addprefix fuzz_,$(FUZZ_TARGETS))
	@for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZ_DIR)/corpus/$$t; \
	  log=$(FUZZ_DIR)/fuzz_$$t.log; \
	  ASAN_OPTIONS=detect_leaks=1 $(FUZZ_DIR)/fuzz/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) \
	    -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
	    -artifact_prefix=$(FUZZ_DIR)/fuzz_$$t- $(FUZZ_DIR)/corpus/$$t fuzz/corpus/$$t \
	    >$$log 2>&1; status=$$?; \
	  runs=$$(sed -n 's/^stat::number_of_executed_units: *//p' $$log); \
	  if [ $$status -ne 0 ]; then tail -n 40 $$log; echo "fuzz_$$t failed (see $$log)"; exit 1; fi; \
	  echo "fuzz_$$t: $$runs inputs in $(FUZZ_SECONDS) s, no failure"; \
	done

# The sample door, into a board's doors directory (every entry there is
# listed to callers as a door).
install-doors: build
	install -d -m 755 $(DATA_DIR)/doors/guess
	install -m 755 $(BUILD_DIR)/doors/guess/guess $(DATA_DIR)/doors/guess/guess

# The board, its manual page, the systemd unit, the door library and the
# sample door, under $(DESTDIR)$(PREFIX); the unit names $(PREFIX)/bin/tarn.
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"

# The same as a Debian package for /usr, in $(BUILD_DIR).
package: build
	@$(MAKE) --no-print-directory deps EXTRA_DEPS="$(PACKAGE_DEPS)"
	cd $(BUILD_DIR) && cpack -G DEB

install-check-deps:
	@$(MAKE) --no-print-directory deps EXTRA_DEPS="$(PACKAGE_DEPS) $(INSTALL_CHECK_DEPS)"

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD_DIR) build-asan build-tsan $(FUZZ_DIR)
