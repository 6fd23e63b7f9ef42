# Front door. `make run` builds and starts the program; `make test` sets up and
# runs every test suite.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
PRESET ?= dev

.PHONY: all deps build install run test test-dev test-asan test-tsan env-start env-stop bench format clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	scripts/configure.sh $(PRESET) >/dev/null
	cmake --build --preset $(PRESET) -j $(JOBS)

# Installs the program and its desktop entry (handler of "velmora:" links).
PREFIX ?= /usr/local
install: deps
	scripts/configure.sh release -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	cmake --build --preset release -j $(JOBS)
	cmake --install build/release
	-update-desktop-database $(PREFIX)/share/applications 2>/dev/null
	-xdg-mime default velmora.desktop x-scheme-handler/velmora 2>/dev/null

# On a desktop the program uses the session's display and sound server; on a
# machine without a display it runs inside the test environment's servers.
run: build
	@if [ -z "$${DISPLAY:-}" ]; then source <(scripts/test-env.sh start); fi; \
	  exec scripts/run-app.sh build/$(PRESET)

# Each suite runs with the test environment up; the environment is stopped
# whatever the outcome, and the first failure fails the whole run.
test: deps
	@scripts/run-tests.sh

bench:
	scripts/configure.sh release >/dev/null
	cmake --build --preset release -j $(JOBS)
	@source <(scripts/test-env.sh start) && scripts/run-bench.sh build/release

# Formats every language: C++ (clang-format), the page and the local service
# (Prettier), and Python through scripts/format-python.sh when it is there.
format: deps
	@git ls-files '*.cpp' '*.hpp' | xargs clang-format -i
	@cd web && npx prettier --write --log-level warn .
	@cd tools/local-service && npx prettier --write --log-level warn .
	@if [ -x scripts/format-python.sh ]; then scripts/format-python.sh; fi

clean:
	rm -rf build
