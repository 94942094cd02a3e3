#!/usr/bin/env bash
# Builds every benchmark in Release and prints one table of the tracked figures: each is our time over a
# reference measured in the same run, or for the still scene CPU time over wall time (lower is better; the
# download rate in MB/s, higher), with its goal where one is set.
#   scripts/bench.sh [benchmark-name-filter]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build/bench"
filter=${1:-}

log="$top/build/bench.log"
mkdir -p "$top/build"
if ! { cmake -G Ninja -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELISTO_TESTS=OFF -DVELISTO_BENCH=ON &&
       cmake --build "$build" -j "$(nproc)"; } >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  exit 1
fi

# Goals by figure label (a shell pattern); figures without one are tracked only.
goal_for() {
  case "$1" in
    "ours / fread") echo "<= 1.1" ;;
    # The copy kernel: normal mode, opaque source and target, full opacity.
    "opaque_target/normal/opaque/full: kernel / memcpy") echo "<= 1.2" ;;
    *": kernel / pixman") echo "<= 1.0" ;;
    "rotate"*) echo "<= 0.5" ;;
    "mixing 32 voices"*) echo "< 0.05" ;;
    "slot save"*) echo "<= 1.2" ;;
    "reveal frame: fade-in / still") echo "<= 2.0" ;;
    "still scene: engine"*) echo "<= 0.01" ;;
    "lua vm, no halts"*) echo "<= 1.03" ;;
    "still scene: X server"*) echo "<= 0.005" ;;
    "http 64 MiB download to a file"*) echo "<= 1.5" ;;
    "http 64 MiB [httpget filename=] in the engine, MB/s"*) echo ">= 100" ;;
    "frames during that download"*) echo "<= 2.0" ;;
    "theora 1280x720 to BGRX"*) echo "<= 1.5" ;;
    "layer movie"*"ms per frame") echo "< 0.5" ;;
    # A game showing one picture on Mesa's GL against a bare SDL program presenting one cleared frame.
    "start-up to first frame and exit: GPU / bare GL") echo "<= 1.3" ;;
    "peak RSS: GPU - bare GL, MB") echo "<= 40" ;;
    "1 GiB address-space start"*) echo "== 0" ;;
    *) echo "" ;;
  esac
}

results=$(mktemp)
trap 'rm -f "$results"' EXIT
for bin in "$build"/bench/*_bench; do
  name=$(basename "$bin")
  [ -n "$filter" ] && [[ "$name" != *"$filter"* ]] && continue
  echo "running $name" >&2
  # The reporter prints "label = ratio" after the usual table.
  (cd "$build" && "$bin" --benchmark_color=false --benchmark_min_time=0.2 2>/dev/null || true) |
    sed 's/\x1b\[[0-9;]*m//g' | sed -n 's/^\(.*\) = \([0-9.][0-9.]*\)$/\1\t\2/p' | sed "s/^/$name\t/" >>"$results"
done

printf '%-22s %-70s %10s %8s\n' benchmark figure ratio goal
printf '%-22s %-70s %10s %8s\n' --------- ------ ----- ----
while IFS=$'\t' read -r bench label ratio; do
  printf '%-22s %-70s %10s %8s\n' "${bench%_bench}" "$label" "$ratio" "$(goal_for "$label")"
done <"$results"
