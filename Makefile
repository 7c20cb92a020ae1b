# The README's commands. `make check` is what CI runs.
JOBS ?= $(shell nproc)
# Tests in flight: twice the cores. Many tests wait (timers, child
# processes, the X server); with one a core, ctest left a third of two
# cores idle.
TEST_JOBS ?= $(shell expr $(JOBS) \* 2)
# CI sets WERROR=ON; passed on every configure so a CI run leaves no -Werror
# behind in a user's build folder. CMAKE_ARGS: any other cache settings.
WERROR ?= OFF
CONFIGURE_ARGS = -DFM_WERROR=$(WERROR) $(CMAKE_ARGS)
# The commit the format checks compare with (default: the last style change).
BASE ?=
# Folders `make tidy` looks at.
TIDY_DIRS ?= platform/ui platform/gfx suite/remote matchalg platform/src corelib/src platform/account suite/config \
  passportsettings suite/sensor dlgkit suite/resources sensordev hostclient/hyper wizframe sensorgui hostclient suite/tokenserver passvault fingerwiz security suite/settings suite/passport passwiz userswitch suite/winlogon suite/ccenter logonver suite/logon uvmbridge suite/uvmhost

.PHONY: all deps build check check-asan check-tsan fuzz demo bench pictures clean format format-check layers-check tidy \
  tidy-changed tidy-mark

all: build

deps:
	scripts/install-deps

build:
	cmake --preset default $(CONFIGURE_ARGS) >/dev/null
	cmake --build --preset default -j $(JOBS)

check: deps build
	ctest --preset default -j $(TEST_JOBS); s=$$?; tests/support/skip-reasons build/default; exit $$s

check-asan: deps
	cmake --preset asan $(CONFIGURE_ARGS) >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(TEST_JOBS); s=$$?; tests/support/skip-reasons build/asan; exit $$s

# ThreadSanitizer over the tests that run threads: remote calls (local and
# TLS), waits, threads, named objects and message queues, window threads (the
# X11 back end's event thread too), the class manager's shared registry, the
# idhost server, the TLS protocol, the logon library's threads, and every test
# of the threaded deliverables: the biometric device (its lock, session cache,
# workers and device-change thread), the token-server client (the locator
# across network calls), the finger wizards (the power-on servant's worker),
# the common dialogs and the wizard frame (across threads and processes) and
# the passport wizards (the enrolment's fill thread, the delete wizard's
# insertion thread); and the token server's process tests (its callers
# served side by side, the matchers it keeps for their finger checks). Only
# those programs, the children they start and the plug-ins they load are
# built.
TSAN_PROGRAMS = remote_[a-z]+|tlsproto_[a-z]+|platui_[a-z0-9]+|platform_(wait|thread|named)|corelib_(thread|sharedreg)|idhost_server|matchalg_context|passvault_(passport|tokenobjects)|passport_events|logonver_(lifecycle|logon|manager)|uvmbridge_watch|userswitch_(events|fingerthread|window)|sensordev_[a-z]+|hostclient_[a-z]+|fingerwiz_[a-z]+|dlgkit_[a-z]+|wizframe_[a-z]+|passwiz_[a-z]+|tokensrv_(server|lockout)
TSAN_CHILDREN = remotetestlib remote_callas remote_client remote_service named_child thread_probe \
                thread_priority_child sr_child

check-tsan: deps
	cmake --preset tsan $(CONFIGURE_ARGS) >/dev/null
	cmake --build --preset tsan -j $(JOBS) --target $(TSAN_CHILDREN) \
	  $$(ninja -C build/tsan -t targets all | sed -nE 's/^(($(TSAN_PROGRAMS))_test): phony$$/\1/p')
	ctest --preset tsan -j $(TEST_JOBS) -R '^($(TSAN_PROGRAMS))_test\.'

fuzz: deps
	scripts/fuzz

# Only what the demo runs: its programs, their plug-ins, and the sample server
# class and client it borrows from the tests.
DEMO_TARGETS = reg tracedemo fingerdemo fpgen fpview idhost idhostsrv corelib platform platgfx \
               eventlog remote tlsproto matchalg idhost_kvtest idhost_client uidemo platui dlgshot \
               fmconfig config fmsensor sensor resview wizshot sensorshot fmdevice sensordev \
               fmtokensrv fmroam hostclient_wizards_test hostclient_wizservers_test fingerwiz_processes_test \
               passwiz_service_test passwiz_wizard_test logon_road_test userswitch_chain_test userswitch_window_test

demo: deps
	cmake --preset default $(CONFIGURE_ARGS) >/dev/null
	cmake --build --preset default -j $(JOBS) --target $(DEMO_TARGETS)
	scripts/demo

bench: deps build
	scripts/bench

# Every dialog, page and window in both colour schemes, with an index page
# (pictures/index.html), for a person to look at.
pictures: deps build
	scripts/pictures

format:
	scripts/format $(BASE)

format-check:
	scripts/check-format $(BASE)

layers-check:
	scripts/check-layers

# Needs the compile commands of the default build (configured here), one a
# source: never a unity build's.
tidy: deps
	cmake --preset default $(CONFIGURE_ARGS) -DCMAKE_UNITY_BUILD=OFF >/dev/null
	scripts/tidy -j $(JOBS) $(TIDY_DIRS)

# CI's tidy: only what changed since the last commit the whole tree was clean
# at (.ci/tidy-base); `make tidy-mark` checks the whole tree and, when it is
# clean and committed, records HEAD there.
TIDY_BASE ?= $(shell cat .ci/tidy-base 2>/dev/null)
tidy-changed: deps
	cmake --preset default $(CONFIGURE_ARGS) -DCMAKE_UNITY_BUILD=OFF >/dev/null
	scripts/tidy -j $(JOBS) $(if $(TIDY_BASE),--since $(TIDY_BASE)) $(TIDY_DIRS)

tidy-mark: tidy
	@git diff --quiet HEAD -- $(TIDY_DIRS) .clang-tidy || { echo "tidy-mark: uncommitted changes; commit first" >&2; exit 1; }
	git rev-parse HEAD > .ci/tidy-base
	@echo "tidy-mark: .ci/tidy-base is now $$(cat .ci/tidy-base); commit it"

clean:
	rm -rf build
