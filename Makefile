# Wraps CMake: `make run` builds and starts the agent in console mode,
# `make test` builds and runs every test. Both first install what a fresh
# Debian machine lacks (as root), or name the apt-get line to run.
BUILD ?= build
SANITIZE ?=
JOBS ?= $(shell nproc)

.PHONY: all build run test clean

all: build

build:
	@.ci/dependencies $(if $(filter test,$(MAKECMDGOALS)),test,build)
	cmake -S . -B $(BUILD) -DSANITIZE="$(SANITIZE)" >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

run: build
	cd $(BUILD) && ./velmoagent -console

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300

clean:
	rm -rf $(BUILD)
