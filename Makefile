# The README's commands. `make check` is what CI runs.
JOBS ?= $(shell nproc)

.PHONY: all deps build check check-asan fuzz demo bench clean

all: build

deps:
	scripts/install-deps

build:
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS)

check: deps build
	ctest --preset default -j $(JOBS); s=$$?; tests/support/skip-reasons build/default; exit $$s

check-asan: deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS); s=$$?; tests/support/skip-reasons build/asan; exit $$s

fuzz: deps
	scripts/fuzz

# Only what the demo runs: its programs, their plug-ins, and the sample server
# class and client it borrows from the tests.
DEMO_TARGETS = reg tracedemo fingerdemo fpgen fpview idhost idhostsrv corelib platform platgfx \
               eventlog remote tlsproto matchalg idhost_kvtest idhost_client

demo: deps
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS) --target $(DEMO_TARGETS)
	scripts/demo

bench: deps build
	scripts/bench

clean:
	rm -rf build
