# make run   builds the editor and starts it in demo/, on a demo save file GAME.SV1
# make test  installs what the tests need when it is missing (tools/setup), then runs every stage
#            of the test suite, each whatever the others did, with JOBS jobs at once (every core
#            unless make test JOBS=N says otherwise), and ends with one line a stage (and one for
#            each test that the stage skipped, with the reason). The stages: tsedit.exe and its
#            tests under wine (test-windows), the static Linux programs
#            (linux-x86_64, linux-aarch64), the g++ release build's tests (test-release: with the
#            end-to-end tests of tsedit.exe under wine and of the aarch64 program under qemu, the
#            tarballs in an empty root, and the release set built from its source tarball), clang
#            with AddressSanitizer and UndefinedBehaviorSanitizer (test-sanitize), the format and
#            lint checks (lint), and the fuzzers (test-fuzz). make STAGE runs one stage alone.
# make bench builds the benchmarks in release mode, and the release program as make dist does,
#            and runs them (doc/performance.md)
# make fuzz  builds the fuzz targets with clang and runs each for FUZZ_SECONDS
#            (doc/reliability.md); make test runs each for FUZZ_TEST_SECONDS
# make windows cross-compiles tsedit.exe for Windows with mingw-w64 and packs it with the README
#            and the licence in a zip: build/windows/tsedit-VERSION-windows-x64.zip
# make linux-x86_64, make linux-aarch64 build the static Linux program (aarch64 cross-compiled)
#            and its tarball: build/linux-ARCH/tsedit-VERSION-linux-ARCH.tar.gz
# make deb   builds the Debian package: build/deb/tsedit_VERSION_amd64.deb
# make dist  builds the release set into build/dist: both tarballs, the Debian package, the
#            Windows zip, the source tarball (in a clone) and SHA256SUMS over them; the same
#            bytes from any clone or export of the same commit (doc/building.md)
BUILD := build
# How many jobs a build, a test run and the lint checks run at once; exported for tools/lint.
JOBS := $(shell nproc)
export JOBS
# The builds that test treat every compiler warning as an error.
CHECKED := -DTSEDIT_WERROR=ON

.PHONY: build run test test-release test-sanitize lint bench fuzz fuzz-build test-fuzz clean

build:
	@cmake -S . -B $(BUILD)/release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
	  -DTSEDIT_DEMO=ON >/dev/null
	@cmake --build $(BUILD)/release -j$(JOBS) >/dev/null

run: build
	@mkdir -p demo
	@test -f demo/GAME.SV1 || $(BUILD)/release/tools/make_demo demo/GAME.SV1
	@cd demo && exec ../$(BUILD)/release/app/tsedit

# The stages of make test, in order, each with the programs it cannot start without and the file
# in which its tests' results are kept (TESTS_XML), from which the summary names every test that
# was skipped and why. Without cmake no stage runs; on a system without Debian's packages
# (tools/setup then checks nothing), a stage that lacks one of its programs is skipped, saying
# which.
TESTS_XML := tests.xml
STAGES := \
  test-windows:x86_64-w64-mingw32-g++-posix,wine,clang-tidy:$(BUILD)/windows/$(TESTS_XML) \
  linux-x86_64:g++ linux-aarch64:aarch64-linux-gnu-g++ \
  test-release:g++:$(BUILD)/test/$(TESTS_XML) test-sanitize:clang++:$(BUILD)/sanitize/$(TESTS_XML) \
  lint:clang++,clang-tidy,clang-format test-fuzz:clang++
test:
	@bash tools/setup
	@bash tools/stages '$(MAKE)' cmake,ctest $(STAGES)

test-release:
	cmake -S . -B $(BUILD)/test -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=g++ \
	  $(CHECKED)
	cmake --build $(BUILD)/test -j$(JOBS)
	ctest --test-dir $(BUILD)/test -j$(JOBS) --output-on-failure --output-junit $(TESTS_XML)

test-sanitize:
	cmake -S . -B $(BUILD)/sanitize -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
	  -DTSEDIT_SANITIZE=ON $(CHECKED)
	cmake --build $(BUILD)/sanitize -j$(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest --test-dir $(BUILD)/sanitize -j$(JOBS) --output-on-failure --output-junit $(TESTS_XML)

lint:
	cmake -S . -B $(BUILD)/lint -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
	  $(CHECKED)
	tools/lint $(BUILD)/lint

# The release program is measured as make dist builds it: the program of the x86_64 tarball.
BENCH_RUNS := 51
bench: linux-x86_64
	cmake -S . -B $(BUILD)/bench -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=g++ \
	  -DBUILD_TESTING=OFF -DTSEDIT_BENCH=ON $(CHECKED)
	cmake --build $(BUILD)/bench -j$(JOBS)
	tar -xzOf $(BUILD)/linux-x86_64/tsedit-$(VERSION)-linux-x86_64.tar.gz \
	  tsedit-$(VERSION)-linux-x86_64/tsedit >$(BUILD)/bench/release-tsedit
	chmod 0755 $(BUILD)/bench/release-tsedit
	cd $(BUILD)/bench && bench/pieces_bench
	$(BUILD)/bench/bench/session_bench --runs $(BENCH_RUNS) --release $(BUILD)/bench/release-tsedit \
	  $(BUILD)/bench

FUZZ_TARGETS := to_number name_rules session
FUZZ_SECONDS := 60
FUZZ_TEST_SECONDS := 10
fuzz-build:
	cmake -S . -B $(BUILD)/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	  -DTSEDIT_FUZZ=ON -DBUILD_TESTING=OFF $(CHECKED)
	cmake --build $(BUILD)/fuzz -j$(JOBS)

fuzz: fuzz-build
	for target in $(FUZZ_TARGETS); do fuzz/run $(BUILD)/fuzz $$target $(FUZZ_SECONDS) || exit 1; done

test-fuzz: fuzz-build
	for target in $(FUZZ_TARGETS); do fuzz/run $(BUILD)/fuzz $$target $(FUZZ_TEST_SECONDS) || exit 1; done

.PHONY: windows test-windows
windows:
	@cmake --preset windows -B $(BUILD)/windows >/dev/null
	@cmake --build $(BUILD)/windows -j$(JOBS) --target tsedit >/dev/null
	@cd $(BUILD)/windows && cpack >/dev/null
	@ls $(BUILD)/windows/tsedit-*-windows-x64.zip

# The Windows build's own tests run under wine here; test-release runs tsedit.exe end to end.
# The Windows sources pass the lint checks too, read by clang-tidy for the mingw-w64 target.
WINDOWS_TIDY = clang-tidy -p $(BUILD)/windows --quiet --extra-arg=--target=x86_64-w64-mingw32 \
  --extra-arg=-Wno-ignored-optimization-argument \
  $(foreach dir,. x86_64-w64-mingw32 backward,--extra-arg=-isystem$(shell \
    x86_64-w64-mingw32-g++-posix -print-file-name=include 2>/dev/null)/c++/$(dir))
test-windows: windows
	cmake --build $(BUILD)/windows -j$(JOBS)
	ctest --test-dir $(BUILD)/windows -j$(JOBS) --output-on-failure --output-junit $(TESTS_XML)
	ls services/windows/*.cpp | xargs -P$(JOBS) -I{} $(WINDOWS_TIDY) {} 2>/dev/null
	ls tests/windows/*.cpp tests/support/workspace.cpp | xargs -P$(JOBS) -I{} \
	  $(WINDOWS_TIDY) --checks=-clang-analyzer-* {} 2>/dev/null

# The release set. Every archive takes its times from the commit that the sources are
# (packaging/commit_time.sh: git in a clone, the file that git archive fills in an export), which
# is SOURCE_DATE_EPOCH for every packer; a value already in the environment is kept.
VERSION := $(shell sed -n '/^project/s/.* VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
ifndef SOURCE_DATE_EPOCH
SOURCE_DATE_EPOCH := $(shell sh packaging/commit_time.sh . 2>/dev/null)
endif
ifneq ($(SOURCE_DATE_EPOCH),)
export SOURCE_DATE_EPOCH
endif
# An export made by git archive has the commit's time filled in; only a clone can make the source
# tarball, from its history.
EXPORTED := $(shell grep -qx '[0-9][0-9]*' packaging/commit_time && echo yes)
SOURCE_TARBALL := tsedit-$(VERSION).tar.gz
DIST := $(BUILD)/dist
TOOLCHAIN_x86_64 :=
TOOLCHAIN_aarch64 := -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/aarch64-linux-gnu.cmake

.PHONY: linux-x86_64 linux-aarch64 deb dist
linux-x86_64 linux-aarch64: linux-%:
	@cmake -S . -B $(BUILD)/$@ -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DTSEDIT_STATIC=ON \
	  $(CHECKED) $(TOOLCHAIN_$*) >/dev/null
	@cmake --build $(BUILD)/$@ -j$(JOBS) --target tarball >/dev/null
	@ls $(BUILD)/$@/tsedit-$(VERSION)-$@.tar.gz

# CPack writes the package's ar members with the modes of the files it made them from, which the
# umask decides: it runs under umask 022.
deb:
	@cmake -S . -B $(BUILD)/deb -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF $(CHECKED) >/dev/null
	@cmake --build $(BUILD)/deb -j$(JOBS) >/dev/null
	@cd $(BUILD)/deb && umask 022 && cpack >/dev/null
	@ls $(BUILD)/deb/tsedit_$(VERSION)_amd64.deb

# The source tarball is git archive's of the commit checked out (HEAD), with fixed modes; changes
# not committed are in the programs but not in it, and a line says so.
dist: linux-x86_64 linux-aarch64 deb windows
	@rm -rf $(DIST)
	@mkdir -p $(DIST)
	@cp $(foreach arch,x86_64 aarch64,$(BUILD)/linux-$(arch)/tsedit-$(VERSION)-linux-$(arch).tar.gz) \
	  $(BUILD)/deb/tsedit_$(VERSION)_amd64.deb $(BUILD)/windows/tsedit-$(VERSION)-windows-x64.zip \
	  $(DIST)/
ifeq ($(EXPORTED),yes)
	@echo "$(SOURCE_TARBALL) not made: these sources are an export, and only a git clone has the" \
	  "history to make it"
else
	@git -c tar.umask=0022 archive --format=tar --prefix=tsedit-$(VERSION)/ \
	  -o $(DIST)/tsedit-$(VERSION).tar HEAD
	@gzip -9n $(DIST)/tsedit-$(VERSION).tar
	@test -z "$$(git status --porcelain --untracked-files=no)" || echo "$(SOURCE_TARBALL) holds" \
	  "the commit $$(git rev-parse --short HEAD); the changes not committed are not in it"
endif
	@cd $(DIST) && LC_ALL=C sha256sum tsedit* >SHA256SUMS
	@cat $(DIST)/SHA256SUMS

clean:
	rm -rf $(BUILD)
