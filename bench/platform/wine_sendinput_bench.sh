#!/usr/bin/env bash
# The wine half of this bench: SendInput of one marked key to its receipt by the
# program's own keyboard hook, on a wine desktop of its own; prints the median and
# the 99th percentile in microseconds.
# usage: bench/platform/wine_sendinput_bench.sh [WINDOWS_BUILD_DIR] [ROUNDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-windows}
rounds=${2:-1000}
exec bash "$root/platform/windows/testing/input_probe_test.sh" "$root/cmake/wine-run" \
  "$build/platform/windows/sk_windows_input_probe.exe" --bench "$rounds"
