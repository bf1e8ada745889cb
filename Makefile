# Set-up, build and test on a fresh Debian machine:
#   make run    installs what is missing, builds, plays the default production
#               (player options through ARGS: make run ARGS=--windowed)
#   make test   installs what is missing, builds, runs every test (normal and sanitizer builds)
#   make build  only builds (build/bin/)

PACKAGES := cmake make g++ clang libclang-rt-14-dev pkg-config \
	libgtest-dev libgmock-dev libbenchmark-dev \
	libsdl2-dev libosmesa6-dev libgl-dev libglu1-mesa-dev \
	libturbojpeg0-dev libsndfile1-dev libpng-dev zlib1g-dev libfreetype-dev libfontconfig-dev libcairo2-dev fonts-dejavu-core \
	libx11-dev xvfb xauth xdotool xfonts-base ffmpeg

JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD_TYPE ?= RelWithDebInfo
# The default production; until content/ holds one, the build writes a small fades script.
PRODUCTION ?= build/production
# Options for the player in `make run`, such as --windowed or --fullscreen.
ARGS ?=

.PHONY: all deps configure build run test test-normal test-sanitize golden clean format

all: build

deps:
	@missing=$$(for p in $(PACKAGES); do \
		dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; \
	done); \
	if [ -n "$$missing" ]; then \
		if [ "$$(id -u)" = 0 ]; then \
			echo "installing:" $$missing; \
			apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $$missing; \
		else \
			echo "missing Debian packages; install them with:"; \
			echo "  sudo apt-get install -y --no-install-recommends" $$missing; \
			exit 1; \
		fi; \
	fi

configure: deps
	cmake -S . -B build -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

build: configure
	cmake --build build -j $(JOBS)

run: build
	build/bin/sarvenith $(ARGS) $(PRODUCTION)

test: test-normal test-sanitize

test-normal: build
	ctest --test-dir build --output-on-failure -j $(JOBS)

# Unit tests and the fuzz targets again, built with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer.
test-sanitize: deps
	CC=clang CXX=clang++ cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DSARVENITH_SANITIZE=ON
	cmake --build build-asan -j $(JOBS)
	ctest --test-dir build-asan --output-on-failure -j $(JOBS) -L 'unit|fuzz'

# Writes tests/golden/*.png anew from the current build, after an intended change of the picture.
golden: build
	SARVENITH_UPDATE_GOLDEN=1 ctest --test-dir build --output-on-failure -R 'Golden'

format:
	find app platform timeline effects assets archive tools tests bench fuzz \
		-name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf build build-asan
