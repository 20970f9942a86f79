#!/usr/bin/env bash
# The README's first command as a person types it, on a desktop of its own: scripts/run says that it
# builds, and starts the release build's program, whose window draws (its screenshot,
# SKERRIVALE_SCREENSHOT, is a whole picture of more than one colour), and Ctrl+C ends it with 0.
# Without a display the same program says why on standard error, prints nothing else and ends with
# 1. In a network namespace of its own (common.sh); skipped (77) where that cannot be made or there
# is no Xvfb. scripts/test builds the program first (scripts/run's build then has nothing to do).
#
#   run_test.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
app=$root/build-release/app/skerrivale
source "$(dirname "$0")/common.sh"
[ "${SK_IN_NETNS:-}" = 1 ] ||
  { echo "skipped: the program's discovery needs a network namespace of its own, which cannot be made here (needs root)"; exit 77; }
own_display

DISPLAY=$display LIBGL_ALWAYS_SOFTWARE=1 SKERRIVALE_SCREENSHOT=$dir/shot SKERRIVALE_SCREENSHOT_AFTER=2 \
  "$root/scripts/run" >"$dir/run.out" 2>"$dir/run.err" &
run=$!
pids+=("$run")
# A whole screenshot: "W H" on its first line, then W x H pixels of four bytes.
shot_whole() {
  python3 - "$dir/shot" <<'PY'
import sys
try:
    data = open(sys.argv[1], "rb").read()
    head, pixels = data.split(b"\n", 1)
    w, h = map(int, head.split())
except (OSError, ValueError):
    sys.exit(1)
sys.exit(0 if w > 0 and h > 0 and len(pixels) == w * h * 4 else 1)
PY
}
wait_tries=1200 wait_for "shot_whole || ! kill -0 $run 2>/dev/null" "no screenshot within 60 s"
kill -0 "$run" 2>/dev/null || { cat "$dir/run.err"; fail "scripts/run ended before its window drew"; }
grep -q '^run: building the program' "$dir/run.err" || fail "scripts/run did not say that it builds: $(head -c 300 "$dir/run.err")"
python3 - "$dir/shot" <<'PY' || fail "the window's screenshot is of one colour"
import sys
data = open(sys.argv[1], "rb").read()
pixels = data.split(b"\n", 1)[1]
colours = {pixels[i:i + 3] for i in range(0, len(pixels), 4 * 97)}
sys.exit(0 if len(colours) > 1 else 1)
PY
kill -INT "$run"
set +e
wait "$run"
code=$?
set -e
pids=()
[ "$code" = 0 ] || { cat "$dir/run.err"; fail "the program ended with $code after Ctrl+C, not 0"; }

# No display: the reason and the ways without a window, exit code 1, nothing printed.
set +e
timeout 60 "$app" >"$dir/bare.out" 2>"$dir/bare.err"
code=$?
set -e
[ "$code" = 1 ] || { cat "$dir/bare.err"; fail "without a display the program ended with $code, not 1"; }
grep -q '^Error: no display answers here, so the window cannot open; .*--headless.*--serve' "$dir/bare.err" ||
  fail "without a display the program did not say why: $(cat "$dir/bare.err")"
[ ! -s "$dir/bare.out" ] || fail "without a display the program printed: $(head -c 300 "$dir/bare.out")"
echo ok
