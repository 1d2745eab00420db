# Entry points. Every target first installs what is missing (Debian packages), then builds what
# it needs with the matching CMake preset.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
DEPS := scripts/install-deps.sh

.PHONY: deps build test demo bench asan tsan i386 ffmpeg4 windows fuzz deb slurm install uninstall clean

deps:
	@$(DEPS)

build: deps
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS)

test: build
	ctest --preset default -j $(JOBS)

demo: build
	build/bin/lossless-remux --demo

asan: deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

tsan: deps
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS)

i386:
	@$(DEPS) i386
	scripts/fetch-i386-glog.sh build-i386/glog-root
	cmake --preset i386 >/dev/null
	cmake --build --preset i386 -j $(JOBS)
	ctest --preset i386 -j $(JOBS)

# The i386 build against FFmpeg 4.3, the series the host is built with; FFmpeg itself is built
# once per machine and cached (scripts/build-ffmpeg4.sh).
ffmpeg4:
	@$(DEPS) i386
	scripts/fetch-i386-glog.sh build-ffmpeg4/glog-root
	JOBS=$(JOBS) scripts/build-ffmpeg4.sh linux-i386 build-ffmpeg4/ffmpeg-root >/dev/null
	cmake --preset ffmpeg4 >/dev/null
	cmake --build --preset ffmpeg4 -j $(JOBS)
	ctest --preset ffmpeg4 -j $(JOBS)

# 32-bit Windows: the dependencies are cross-built once into a cache outside the checkout
# (scripts/build-windows-deps.sh prints where), the tests run under Wine.
windows:
	@$(DEPS) windows
	@# What CMake found in one prefix stays in its cache: a build folder last configured against
	@# another prefix (a dependency rebuilt, a recipe's revision bumped) is configured afresh.
	prefix=$$(JOBS=$(JOBS) scripts/build-windows-deps.sh) && \
	  fresh=$$(grep -qxF "OMBRIX_MINGW_PREFIX_FOUND:INTERNAL=$$prefix" build-windows/CMakeCache.txt 2>/dev/null || echo --fresh) && \
	  OMBRIX_MINGW_PREFIX=$$prefix cmake --preset windows $$fresh >/dev/null
	@# One Wine server and its system programs for the whole run, started before any test program
	@# (Wine makes its prefix on first use): a server that stops on its own between two programs can
	@# fail the next one, and system programs started by a test would hold its output pipe open.
	mkdir -p build-windows/wine
	WINEPREFIX=$(CURDIR)/build-windows/wine wineserver -p300 </dev/null >/dev/null 2>&1 || true
	build-windows/wine-run.sh wineboot </dev/null >/dev/null 2>&1
	cmake --build --preset windows -j $(JOBS) && ctest --preset windows -j $(JOBS); \
	  status=$$?; WINEPREFIX=$(CURDIR)/build-windows/wine wineserver -k; exit $$status

bench: deps
	cmake --preset bench >/dev/null
	cmake --build --preset bench -j $(JOBS)
	@# Both run whatever the first finds; either's unmet goal fails the target (BENCH_REPORT_ONLY=1: never).
	bench/run.sh build-release build/bench.json; status=$$?; \
	  bench/batch.sh build-release build/bench-batch.tsv || status=1; exit $$status

fuzz: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	FUZZ_SECONDS=$(FUZZ_SECONDS) fuzz/run.sh build-fuzz

# GNU's conventions: `make install prefix=/usr DESTDIR=/tmp/stage`, `make uninstall` with the same
# prefix and DESTDIR. A build of its own (build-install/: release, no tests, so nothing but what is
# installed is built); under prefix /usr the libraries go in the multiarch folder
# (lib/x86_64-linux-gnu), as GNUInstallDirs chooses. PREFIX is taken too, as before.
prefix ?= $(if $(PREFIX),$(PREFIX),/usr/local)
install: deps
	cmake -S . -B build-install -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOMBRIX_TESTS=OFF \
	  -DCMAKE_INSTALL_PREFIX=$(prefix) >/dev/null
	cmake --build build-install -j $(JOBS)
	DESTDIR=$(DESTDIR) cmake --install build-install

# Removes what the last `make install` wrote (its manifest), then the folders it leaves empty below
# the prefix (never the prefix itself or anything above it).
uninstall:
	@[ -f build-install/install_manifest.txt ] || { echo "make uninstall: no build-install/install_manifest.txt: nothing was installed from here" >&2; exit 1; }
	@top="$(DESTDIR)$(prefix)"; while IFS= read -r f || [ -n "$$f" ]; do rm -f -- "$(DESTDIR)$$f"; \
	  d=$$(dirname -- "$(DESTDIR)$$f"); \
	  while [ "$${d#"$$top"/}" != "$$d" ] && rmdir -- "$$d" 2>/dev/null; do d=$$(dirname -- "$$d"); done; \
	done < build-install/install_manifest.txt
	@echo "removed the $$(grep -c '' build-install/install_manifest.txt) files of build-install/install_manifest.txt under $(DESTDIR)$(prefix)"

# Debian packages in build-deb/packages/ (lossless-remux, libombrix-host-dev).
# Built with Debian's hardening flags (dpkg-buildflags, all of them: -fstack-protector-strong,
# _FORTIFY_SOURCE, -z relro -z now) and -ffile-prefix-map, so no build path lands in the binaries;
# configured afresh so the flags always apply (CMake reads them only into a new cache). CMake
# takes no CPPFLAGS: they go in front of the compiler flags.
deb: deps
	export DEB_BUILD_MAINT_OPTIONS=hardening=+all; \
	  CFLAGS="$$(dpkg-buildflags --get CPPFLAGS) $$(dpkg-buildflags --get CFLAGS)" \
	  CXXFLAGS="$$(dpkg-buildflags --get CPPFLAGS) $$(dpkg-buildflags --get CXXFLAGS)" \
	  LDFLAGS="$$(dpkg-buildflags --get LDFLAGS)" cmake --preset deb --fresh >/dev/null
	cmake --build --preset deb -j $(JOBS)
	rm -rf build-deb/packages
	@# Reproducible: every time stamp in the packages is the newest changelog entry's (or the
	@# SOURCE_DATE_EPOCH given), so two builds of one source are byte for byte the same.
	cd build-deb && SOURCE_DATE_EPOCH=$${SOURCE_DATE_EPOCH:-$$(dpkg-parsechangelog -l ../packaging/changelog -STimestamp)} \
	  cpack -G DEB
	@ls build-deb/packages/*.deb

# The README's recipes for many machines, run for real: a one-node Slurm cluster on this machine
# runs the job array of scripts/slurm/remux-array.sh over a folder of files, GNU parallel its own
# (scripts/slurm/test.sh).
slurm: build
	@$(DEPS) slurm
	scripts/slurm/test.sh build/bin/lossless-remux

clean:
	rm -rf build build-asan build-tsan build-i386 build-ffmpeg4 build-windows build-release build-fuzz build-deb build-install
