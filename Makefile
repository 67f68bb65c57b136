# Two commands do everything on a fresh Debian 12 machine:
#   make run    builds and starts the sample (headless when there is no display)
#   make test   builds and runs every test
# Beside them: make sanitize, make fuzz, make fuzz-smoke, make bench.

BUILD      ?= build
JOBS       ?= $(shell nproc)
PACKAGES   := cmake ninja-build pkg-config g++ clang libclang-rt-14-dev \
              libsdl2-dev libsdl2-mixer-dev libepoxy-dev libgl-dev libegl-dev \
              libgl1-mesa-dri libegl-mesa0 libstb-dev libfreetype-dev libfontconfig-dev \
              fonts-ipafont-mincho fonts-liberation2 timgm6mb-soundfont libassimp-dev \
              nlohmann-json3-dev libgtest-dev libbenchmark-dev libimgui-dev xvfb \
              libfluidsynth-dev libavformat-dev libavcodec-dev libswscale-dev libswresample-dev \
              libjpeg62-turbo-dev sox glslang-dev spirv-tools libspirv-cross-c-shared-dev \
              python3 dpkg-dev file
SUDO       := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
FUZZ_RUNS  ?= 2000
# Memory limits of every fuzz run: a file of a few kilobytes whose lists
# cost hundreds of megabytes (one model slot per empty name, one object per
# placement...) fails the run instead of passing slowly. One block may be as
# large as the largest picture the library takes (8192 x 8192 RGBA, 256 MiB,
# which a 100-byte PNG header may ask for before its pixels are found short).
FUZZ_RSS_MB    ?= 1024
FUZZ_MALLOC_MB ?= 512
FUZZ_LIMITS    := -rss_limit_mb=$(FUZZ_RSS_MB) -malloc_limit_mb=$(FUZZ_MALLOC_MB)

.PHONY: deps configure build run run3d test example sanitize fuzz fuzz-smoke bench clean \
        examples screenshots package package-check docs

deps:
	@missing=$$(for p in $(PACKAGES); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing:" $$missing; \
	  $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$missing; \
	fi

configure: deps
	@[ -f $(BUILD)/build.ninja ] || cmake -S . -B $(BUILD) -G Ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ] && [ -z "$$KX_HEADLESS" ]; then \
	  cd $(BUILD) && ./kx_sample; \
	else \
	  echo "No display: running the sample headless for 300 frames"; \
	  cd $(BUILD) && KX_HEADLESS=1 KX_FRAMES=300 KX_SCREENSHOT=$(CURDIR)/$(BUILD)/sample.png ./kx_sample; \
	  echo "Screenshot: $(CURDIR)/$(BUILD)/sample.png"; \
	  echo "Log:        $(CURDIR)/$(BUILD)/_Log.txt"; \
	fi

# The 3D sample, the same way (headless: 240 frames and a screenshot).
run3d: build
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ] && [ -z "$$KX_HEADLESS" ]; then \
	  cd $(BUILD) && ./kx_sample3d; \
	else \
	  echo "No display: running the 3D sample headless for 240 frames"; \
	  cd $(BUILD) && KX_HEADLESS=1 KX_FRAMES=240 KX_FIXED_STEP=1 KX_SCREENSHOT=$(CURDIR)/$(BUILD)/sample3d.png ./kx_sample3d; \
	  echo "Screenshot: $(CURDIR)/$(BUILD)/sample3d.png"; \
	fi

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# A game outside the tree: install KX to a prefix, build examples/hello
# against the installed package and run it headless.
PREFIX ?= $(CURDIR)/$(BUILD)-prefix
example: build
	rm -rf $(PREFIX) $(BUILD)-hello
	cmake --install $(BUILD) --prefix $(PREFIX)
	cmake -S examples/hello -B $(BUILD)-hello -G Ninja -DCMAKE_PREFIX_PATH=$(PREFIX)
	cmake --build $(BUILD)-hello
	cd $(BUILD)-hello && KX_HEADLESS=1 SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy KX_FRAMES=30 \
	  KX_SCREENSHOT=$(CURDIR)/$(BUILD)-hello/hello.png ./hello
	test -s $(BUILD)-hello/hello.png
	PKG_CONFIG_PATH=$(PREFIX)/lib/pkgconfig pkg-config --exists kx

# Every program run headless and repeatably, one update per frame.
HEADLESS_ENV := KX_HEADLESS=1 SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy KX_FIXED_STEP=1 KX_SEED=1 KX_LOG_QUIET=1

# The examples (examples/NAME/): KX installed to a prefix, their data files
# made by examples/assets with the library's own writers, then each built
# against the installed package like a game of its own and run headless for
# EXAMPLE_FRAMES frames; its last frame is $(BUILD)-examples/NAME.png.
EXAMPLES      ?= $(filter-out assets,$(patsubst examples/%/CMakeLists.txt,%,$(wildcard examples/*/CMakeLists.txt)))
EXAMPLE_FRAMES ?= 120
examples: configure
	cmake --build $(BUILD) -j $(JOBS) --target kx kx_platform kxtool
	rm -rf $(PREFIX) $(BUILD)-examples
	cmake --install $(BUILD) --prefix $(PREFIX) >/dev/null
	cmake -S examples/assets -B $(BUILD)-examples/assets -G Ninja -DCMAKE_PREFIX_PATH=$(PREFIX) >/dev/null
	cmake --build $(BUILD)-examples/assets
	$(HEADLESS_ENV) $(BUILD)-examples/assets/make_assets $(CURDIR)/examples
	@set -e; for e in $(EXAMPLES); do \
	  echo "== examples/$$e"; \
	  cmake -S examples/$$e -B $(BUILD)-examples/$$e -G Ninja -DCMAKE_PREFIX_PATH=$(PREFIX) >/dev/null; \
	  cmake --build $(BUILD)-examples/$$e; \
	  ( cd $(BUILD)-examples/$$e && $(HEADLESS_ENV) KX_FRAMES=$(EXAMPLE_FRAMES) \
	      KX_SCREENSHOT=$(CURDIR)/$(BUILD)-examples/$$e.png ./$$e ); \
	  test -s $(BUILD)-examples/$$e.png; \
	done
	@echo "Screenshots: $(CURDIR)/$(BUILD)-examples/*.png"

# The README's and the examples' pictures (docs/images), made headless so
# they stay current: the examples, the 2D sample, the 3D sample in both
# modes, a kxtool render of a model and one through a screen effect.
SHOTS := docs/images
screenshots: examples
	cmake --build $(BUILD) -j $(JOBS) --target kx_sample kx_sample3d kxtool
	mkdir -p $(SHOTS)
	for e in $(EXAMPLES); do cp $(BUILD)-examples/$$e.png $(SHOTS)/example-$$e.png; done
	cd $(BUILD) && $(HEADLESS_ENV) KX_FRAMES=300 KX_SCREENSHOT=$(CURDIR)/$(SHOTS)/sample.png ./kx_sample
	cd $(BUILD) && $(HEADLESS_ENV) KX_FRAMES=240 KX_SCREENSHOT=$(CURDIR)/$(SHOTS)/sample3d.png ./kx_sample3d
	cd $(BUILD) && $(HEADLESS_ENV) KX_FRAMES=240 KX_SCREENSHOT=$(CURDIR)/$(SHOTS)/sample3d-shader.png ./kx_sample3d --shader
	$(HEADLESS_ENV) $(BUILD)/kxtool render examples/model_motion/Data/arm.kxp $(SHOTS)/kxtool-model.png \
	  --eye 3,5,-11 --at 0,3,0 --frame 10 --size 640x360
	$(HEADLESS_ENV) $(BUILD)/kxtool render examples/model_motion/Data/arm.kxp $(SHOTS)/kxtool-effect.png \
	  --eye 3,5,-11 --at 0,3,0 --frame 10 --size 640x360 --shader --effect 2

# Debian packages (CPack): kx-data, libkx-dev and kxtool in $(BUILD)/packages.
package: configure
	cmake --build $(BUILD) -j $(JOBS) --target kx kx_platform kxtool
	rm -rf $(BUILD)/packages
	cd $(BUILD) && cpack -G DEB -B $(CURDIR)/$(BUILD)/packages
	rm -rf $(BUILD)/packages/_CPack_Packages
	@ls -l $(BUILD)/packages/*.deb

# The packages unpacked (dpkg -x) into a clean folder: examples/hello built
# against its usr/ and run headless, and its kxtool drawing a picture.
package-check: package
	rm -rf $(BUILD)-debroot $(BUILD)-debhello
	for d in $(BUILD)/packages/*.deb; do dpkg -x $$d $(BUILD)-debroot; done
	cmake -S examples/hello -B $(BUILD)-debhello -G Ninja -DCMAKE_PREFIX_PATH=$(CURDIR)/$(BUILD)-debroot/usr >/dev/null
	cmake --build $(BUILD)-debhello
	cd $(BUILD)-debhello && $(HEADLESS_ENV) KX_FRAMES=30 KX_SCREENSHOT=$(CURDIR)/$(BUILD)-debhello/hello.png ./hello
	test -s $(BUILD)-debhello/hello.png
	PKG_CONFIG_PATH=$(CURDIR)/$(BUILD)-debroot/usr/lib/pkgconfig pkg-config --exists kx
	$(BUILD)-debroot/usr/bin/kxtool render Data/box.bmp $(BUILD)-debhello/box.png
	test -s $(BUILD)-debhello/box.png

# The API reference ($(BUILD)/docs/index.html), read from the headers'
# comments by tools/apidoc, and its check: every public operation of KX has
# a comment, but for those listed in docs/undocumented.txt (which had none
# when the check came in; the list may only shrink).
docs: deps
	python3 tools/apidoc/apidoc.py $(CURDIR) $(BUILD)/docs
	python3 tools/apidoc/apidoc.py $(CURDIR) --check docs/undocumented.txt

sanitize: deps
	@[ -f $(BUILD)-asan/build.ninja ] || cmake -S . -B $(BUILD)-asan -G Ninja -DKX_SANITIZE=ON -DKX_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug -DKX_WERROR=OFF
	cmake --build $(BUILD)-asan -j $(JOBS)
	cd $(BUILD)-asan && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

fuzz: deps
	@[ -f $(BUILD)-fuzz/build.ninja ] || CC=clang CXX=clang++ cmake -S . -B $(BUILD)-fuzz -G Ninja -DKX_FUZZ=ON -DKX_TESTS=OFF -DKX_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKX_WERROR=OFF
	cmake --build $(BUILD)-fuzz -j $(JOBS)

# Each fuzz target over its corpus folder (fuzz/corpus/NAME) and the hostile
# seeds of fuzz/hostile_seeds.py, for a bounded number of inputs, under the
# memory limits above. Absolute paths: libFuzzer reads the corpus files
# lazily, after a target that starts the library has moved the current
# folder to the executable's.
fuzz-smoke: fuzz
	@set -e; seeds=$(CURDIR)/$(BUILD)-fuzz/seeds; python3 fuzz/hostile_seeds.py $$seeds; \
	for f in $(CURDIR)/$(BUILD)-fuzz/fuzz_*; do \
	  [ -x "$$f" ] || continue; name=$${f##*/fuzz_}; corpus=$(CURDIR)/fuzz/corpus/$$name; \
	  mkdir -p $(CURDIR)/$(BUILD)-fuzz/corpus-$$name; \
	  echo "== $$name"; \
	  KX_HEADLESS=1 SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0 \
	    $$f -runs=$(FUZZ_RUNS) -max_len=65536 $(FUZZ_LIMITS) $(CURDIR)/$(BUILD)-fuzz/corpus-$$name \
	    $$( [ -d $$corpus ] && echo $$corpus ) $$( [ -d $$seeds/$$name ] && echo $$seeds/$$name ) ; \
	done

bench: build
	@for b in $(BUILD)/bench_*; do [ -x "$$b" ] && KX_HEADLESS=1 SDL_VIDEODRIVER=offscreen $$b; done; true

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-fuzz $(BUILD)-prefix $(BUILD)-hello $(BUILD)-examples $(BUILD)-debroot $(BUILD)-debhello
