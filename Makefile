# Wraps CMake: `make run` builds what running needs and starts the agent in
# console mode, `make test` builds everything and runs every test. Both first
# install what a fresh Debian machine lacks (as root), or name the apt-get
# line to run.
BUILD ?= build
SANITIZE ?=
JOBS ?= $(shell nproc)
# The two programs and the program folder (web root, installer scripts): a
# first start does not wait for the test suite to compile.
RUN_TARGETS = velmoagent htmlsafe program_folder

.PHONY: all configure build run test clean

all: build

configure:
	@.ci/dependencies $(if $(filter test,$(MAKECMDGOALS)),test,build)
	cmake -S . -B $(BUILD) -DSANITIZE="$(SANITIZE)" >/dev/null

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: configure
	cmake --build $(BUILD) -j $(JOBS) --target $(RUN_TARGETS)
	cd $(BUILD) && ./velmoagent -console

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300

clean:
	rm -rf $(BUILD)
