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
              libjpeg62-turbo-dev sox glslang-dev spirv-tools libspirv-cross-c-shared-dev
SUDO       := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
FUZZ_RUNS  ?= 2000

.PHONY: deps configure build run run3d test example sanitize fuzz fuzz-smoke bench clean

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

sanitize: deps
	@[ -f $(BUILD)-asan/build.ninja ] || cmake -S . -B $(BUILD)-asan -G Ninja -DKX_SANITIZE=ON -DKX_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug -DKX_WERROR=OFF
	cmake --build $(BUILD)-asan -j $(JOBS)
	cd $(BUILD)-asan && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

fuzz: deps
	@[ -f $(BUILD)-fuzz/build.ninja ] || CC=clang CXX=clang++ cmake -S . -B $(BUILD)-fuzz -G Ninja -DKX_FUZZ=ON -DKX_TESTS=OFF -DKX_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKX_WERROR=OFF
	cmake --build $(BUILD)-fuzz -j $(JOBS)

# Each fuzz target over its corpus folder (fuzz/corpus/NAME) for a bounded number of inputs.
# Absolute paths: libFuzzer reads the corpus files lazily, after a target that
# starts the library has moved the current folder to the executable's.
fuzz-smoke: fuzz
	@set -e; for f in $(CURDIR)/$(BUILD)-fuzz/fuzz_*; do \
	  [ -x "$$f" ] || continue; name=$${f##*/fuzz_}; corpus=$(CURDIR)/fuzz/corpus/$$name; \
	  mkdir -p $(CURDIR)/$(BUILD)-fuzz/corpus-$$name; \
	  echo "== $$name"; \
	  KX_HEADLESS=1 SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0 \
	    $$f -runs=$(FUZZ_RUNS) -max_len=65536 $(CURDIR)/$(BUILD)-fuzz/corpus-$$name $$( [ -d $$corpus ] && echo $$corpus ) ; \
	done

bench: build
	@for b in $(BUILD)/bench_*; do [ -x "$$b" ] && KX_HEADLESS=1 SDL_VIDEODRIVER=offscreen $$b; done; true

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-fuzz $(BUILD)-prefix $(BUILD)-hello
