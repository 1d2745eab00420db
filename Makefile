# Entry points. Every target first installs what is missing (Debian packages), then builds what
# it needs with the matching CMake preset.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
DEPS := scripts/install-deps.sh

.PHONY: deps build test demo bench asan tsan i386 ffmpeg4 windows fuzz deb slurm install clean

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

# Installs the default build under PREFIX (default /usr/local); DESTDIR works as usual.
PREFIX ?= /usr/local
install: build
	cmake --install build --prefix $(PREFIX)

# Debian packages in build-deb/packages/ (lossless-remux, libombrix-host-dev).
deb: deps
	cmake --preset deb >/dev/null
	cmake --build --preset deb -j $(JOBS)
	rm -rf build-deb/packages
	cd build-deb && cpack -G DEB
	@ls build-deb/packages/*.deb

# The README's recipes for many machines, run for real: a one-node Slurm cluster on this machine
# runs the job array of scripts/slurm/remux-array.sh over a folder of files, GNU parallel its own
# (scripts/slurm/test.sh).
slurm: build
	@$(DEPS) slurm
	scripts/slurm/test.sh build/bin/lossless-remux

clean:
	rm -rf build build-asan build-tsan build-i386 build-ffmpeg4 build-windows build-release build-fuzz build-deb
