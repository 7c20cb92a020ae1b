# The README's commands. `make check` is what CI runs.
JOBS ?= $(shell nproc)
# CI sets WERROR=ON; passed on every configure so a CI run leaves no -Werror
# behind in a user's build folder. CMAKE_ARGS: any other cache settings.
WERROR ?= OFF
CONFIGURE_ARGS = -DFM_WERROR=$(WERROR) $(CMAKE_ARGS)
# The commit the format checks compare with (default: the last style change).
BASE ?=
# Folders `make tidy` looks at.
TIDY_DIRS ?= platform/ui platform/gfx suite/remote matchalg platform/src corelib/src

.PHONY: all deps build check check-asan check-tsan fuzz demo bench clean format format-check tidy

all: build

deps:
	scripts/install-deps

build:
	cmake --preset default $(CONFIGURE_ARGS) >/dev/null
	cmake --build --preset default -j $(JOBS)

check: deps build
	ctest --preset default -j $(JOBS); s=$$?; tests/support/skip-reasons build/default; exit $$s

check-asan: deps
	cmake --preset asan $(CONFIGURE_ARGS) >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS); s=$$?; tests/support/skip-reasons build/asan; exit $$s

# ThreadSanitizer over the tests that run threads: remote calls (local and
# TLS), waits, threads, named objects and message queues, window threads, the
# class manager's shared registry, the idhost server and the TLS protocol. Only
# those programs, the children they start and the plug-ins they load are built.
TSAN_TESTS = remote_manager_test remote_marshal_test remote_process_test remote_tls_test \
             tlsproto_binding_test tlsproto_connection_test tlsproto_credentials_test \
             tlsproto_listen_test tlsproto_plugin_test tlsproto_process_test \
             platform_wait_test platform_thread_test platform_named_test \
             corelib_thread_test corelib_sharedreg_test idhost_server_test \
             platui_animate_test platui_controls_test platui_dialog_test platui_handles_test \
             platui_listview_test platui_messages_test platui_painting_test platui_tooltip_test
TSAN_CHILDREN = remotetestlib remote_client remote_service named_child thread_probe \
                thread_priority_child sr_child
TSAN_REGEX = ^($(subst $() ,|,$(strip $(TSAN_TESTS))))\.

check-tsan: deps
	cmake --preset tsan $(CONFIGURE_ARGS) >/dev/null
	cmake --build --preset tsan -j $(JOBS) --target $(TSAN_TESTS) $(TSAN_CHILDREN)
	ctest --preset tsan -j $(JOBS) -R '$(TSAN_REGEX)'

fuzz: deps
	scripts/fuzz

# Only what the demo runs: its programs, their plug-ins, and the sample server
# class and client it borrows from the tests.
DEMO_TARGETS = reg tracedemo fingerdemo fpgen fpview idhost idhostsrv corelib platform platgfx \
               eventlog remote tlsproto matchalg idhost_kvtest idhost_client

demo: deps
	cmake --preset default $(CONFIGURE_ARGS) >/dev/null
	cmake --build --preset default -j $(JOBS) --target $(DEMO_TARGETS)
	scripts/demo

bench: deps build
	scripts/bench

format:
	scripts/format $(BASE)

format-check:
	scripts/check-format $(BASE)

# Needs the compile commands of the default build (configured here).
tidy: deps
	cmake --preset default $(CONFIGURE_ARGS) >/dev/null
	scripts/tidy -j $(JOBS) $(TIDY_DIRS)

clean:
	rm -rf build
