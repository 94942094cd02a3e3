#!/usr/bin/env bash
# Installs what is missing on Debian 12, builds Velisto, then runs the demo game or every test.
#   scripts/setup.sh demo   build (Release) and run examples/demo
#   scripts/setup.sh test   build with sanitizers, run every test (the format check and the fuzz
#                           targets' seeds among them), the end-to-end games from the Release build,
#                           clang-tidy over src/, then the threaded tests under ThreadSanitizer
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-demo}
jobs=$(nproc)

case "$mode" in
  demo|test) ;;
  *)
    echo "usage: scripts/setup.sh demo|test" >&2
    exit 2
    ;;
esac

# xauth is only recommended by xvfb, but xvfb-run refuses to start without it. xmodmap (x11-xserver-utils)
# gives the characters the end-to-end tests type keys of their own. nginx-light serves the HTTP tests and
# benchmark as a process of their own.
packages=(
  build-essential cmake ninja-build pkg-config python3 patch xz-utils dpkg-dev ca-certificates
  libsdl2-dev libepoxy-dev libegl-dev libgl-dev libgl1-mesa-dri libegl-mesa0
  zlib1g-dev libpng-dev libjpeg62-turbo-dev libogg-dev libvorbis-dev libtheora-dev
  libfreetype-dev libfontconfig-dev fontconfig fonts-ipafont-gothic fonts-dejavu-core
  libboost-dev libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev
  lua-socket-dev lua5.1 libssl-dev openssl libgtest-dev libgmock-dev libbenchmark-dev libpixman-1-dev
  clang libclang-rt-14-dev clang-tidy clang-format
  ffmpeg imagemagick xvfb xauth xdotool x11-xserver-utils curl nginx-light
)

install_missing() {
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
      echo "Missing packages: ${missing[*]}" >&2
      echo "sudo is not installed: run this script as root, or as root install sudo and add $(id -un) to the sudo group." >&2
      exit 1
    fi
    sudo_cmd=(sudo)
    echo "Installing with sudo (it may ask for your password): ${missing[*]}"
  else
    echo "Installing: ${missing[*]}"
  fi
  # Debian starts a package's service on install: nginx would take port 80, or fail to install where
  # another server has it. The tests run nginx as a process of their own, so its service is held back
  # (other services are left to the machine's own policy).
  local policy=/usr/sbin/policy-rc.d placed=
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nfor a; do [ "$a" = nginx ] && exit 101; done\nexit 0\n' | "${sudo_cmd[@]}" tee "$policy" >/dev/null
    "${sudo_cmd[@]}" chmod 755 "$policy"
    placed=1
    trap "${sudo_cmd[*]} rm -f $policy" EXIT
  fi
  # sudo drops the caller's environment, so the front end is passed through env.
  "${sudo_cmd[@]}" apt-get update
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
  if [ -n "$placed" ]; then
    "${sudo_cmd[@]}" rm -f "$policy"
    trap - EXIT
  fi
}

# Each step of a test run says how long it took, so a slow CI run shows where its time went.
step_start=$SECONDS
step_done() {
  echo "== $1: $((SECONDS - step_start)) s (total $SECONDS s)"
  step_start=$SECONDS
}

configure_and_build() {
  local dir=$1; shift
  cmake -G Ninja -S "$top" -B "$dir" "$@"
  cmake --build "$dir" -j "$jobs" ${targets:+--target $targets}
}

# Without any display SDL quietly falls back to an invisible window, so the demo would seem to hang.
has_display() {
  [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ] || [ -n "${SDL_VIDEODRIVER:-}" ]
}

install_missing
"$top/scripts/fetch-sources.sh"

case "$mode" in
  demo)
    # scripts/bench.sh keeps its own build of the benchmarks.
    configure_and_build "$top/build/release" -DCMAKE_BUILD_TYPE=Release -DVELISTO_TESTS=OFF -DVELISTO_BENCH=OFF
    if ! has_display; then
      echo "The demo is built, but there is no display (DISPLAY, WAYLAND_DISPLAY and SDL_VIDEODRIVER are unset)." >&2
      echo "To run it headless (it logs to stderr and ends by itself):" >&2
      echo "  SDL_VIDEODRIVER=offscreen $0 demo" >&2
      exit 1
    fi
    # Headless machines often have no sound card, where ALSA prints a page of errors; play silently there.
    case "${SDL_VIDEODRIVER:-}" in
      offscreen|dummy)
        if [ -z "${SDL_AUDIODRIVER:-}" ] && [ ! -e /dev/snd ] && [ -z "${PULSE_SERVER:-}" ]; then
          echo "No sound card found: the demo plays silently."
          export SDL_AUDIODRIVER=dummy
        fi
        ;;
    esac
    exec "$top/build/release/src/velisto" "$top/examples/demo"
    ;;
  test)
    # -O1 without debug info keeps the sanitized build within the CI budget on two cores (it costs less
    # than half the compile time of -O2 -g; sanitizer reports still name the functions). Each test
    # binary runs in a few GoogleTest shards rather than once per test: a sanitized binary takes over
    # half a second to start.
    configure_and_build "$top/build/test" -DCMAKE_BUILD_TYPE=None -DCMAKE_C_FLAGS=-O1 -DCMAKE_CXX_FLAGS=-O1 \
      -DVELISTO_SANITIZE=ON -DVELISTO_TEST_SHARDS=ON -DVELISTO_BENCH=OFF
    step_done "sanitized build"
    (cd "$top/build/test" && ctest --output-on-failure -j "$jobs")
    step_done "sanitized tests"
    # The games once more from the optimised build the demo uses: its kernels must draw the goldens too.
    # Only the end-to-end suite, which plays the real executable, fits the time of a run. The suite is
    # the sanitized build's, pointed at the optimised executables: only those two are built again.
    # The benchmarks are built here, so that they keep compiling (scripts/bench.sh runs them from a
    # Release build of its own); compiled without the sanitizers they cost a fraction of the time.
    targets="velisto velisto_window_host benchmarks" configure_and_build "$top/build/release" \
      -DCMAKE_BUILD_TYPE=Release -DVELISTO_TESTS=ON -DVELISTO_BENCH=ON
    step_done "Release build"
    (cd "$top/build/test" && VELISTO_E2E_EXE="$top/build/release/src/velisto" \
      VELISTO_E2E_WINDOW_HOST="$top/build/release/tests/velisto_window_host" ctest --output-on-failure -j "$jobs" -L e2e)
    step_done "Release end-to-end tests"
    # Static checks over src/, with the flags that build recorded.
    "$top/scripts/tidy.sh" "$top/build/test"
    step_done "clang-tidy"
    # The objects that run threads of their own, once more under ThreadSanitizer: a build of only their
    # tests and the libraries those need.
    cmake -G Ninja -S "$top" -B "$top/build/tsan" -DCMAKE_BUILD_TYPE=None -DCMAKE_C_FLAGS=-O1 -DCMAKE_CXX_FLAGS=-O1 \
      -DVELISTO_TSAN=ON -DVELISTO_BENCH=OFF -DVELISTO_TEST_SHARDS=ON
    cmake --build "$top/build/tsan" -j "$jobs" --target thread_tests
    step_done "ThreadSanitizer build"
    (cd "$top/build/tsan" && ctest --output-on-failure -j "$jobs")
    step_done "ThreadSanitizer tests"
    ;;
esac
