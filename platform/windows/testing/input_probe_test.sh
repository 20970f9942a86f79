#!/usr/bin/env bash
# Runs sk_windows_input_probe on a wine virtual desktop shown on an Xvfb of this
# test's own, and plays the XTest events it asks for. Fails on any failed check;
# exits 77 (skipped) when the machine cannot show any of them.
# usage: input_probe_test.sh WINE_RUN PROBE_EXE [--no-desktop] [--bench ROUNDS]
set -uo pipefail
wine_run=$1 probe=$2
shift 2
for tool in Xvfb xdotool; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is missing (scripts/setup installs it)"
    exit 77
  fi
done
if [ ! -x "${SK_WINE64:-/usr/lib/wine/wine64}" ]; then
  echo "skipped: wine64 is missing (scripts/setup installs it)"
  exit 77
fi

work=$(mktemp -d /tmp/sk-input-probe.XXXXXX)
xvfb_pid=
token=sk-input-probe-$$-$RANDOM
cleanup() {
  unset SK_INPUT_PROBE_RUN
  # The wine processes this run started carry its token; they end with the display anyway.
  for env in /proc/[0-9]*/environ; do
    if grep -qz "^SK_INPUT_PROBE_RUN=$token\$" "$env" 2>/dev/null; then
      pid=${env#/proc/}
      pid=${pid%/environ}
      # The prefix's server is shared with the other wine tests: it ends on its own.
      [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = wineserver ] || kill "$pid" 2>/dev/null
    fi
  done
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# A display of our own among 140-149.
display=
for n in $(seq 140 149); do
  [ -e "/tmp/.X$n-lock" ] && continue
  exec 8>"$work/displayfd"
  Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp -displayfd 8 >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  exec 8>&-
  for _ in $(seq 100); do
    [ -s "$work/displayfd" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.05
  done
  if [ -s "$work/displayfd" ]; then
    display=:$n
    break
  fi
  wait "$xvfb_pid" 2>/dev/null
  xvfb_pid=
done
if [ -z "$display" ]; then
  echo "skipped: no Xvfb display could be started on :140-:149"
  exit 77
fi

export DISPLAY=$display
# The prefix wine-run would make beside the build tree, so this run shares it.
export WINEPREFIX=${WINEPREFIX:-$(dirname "$(dirname "$(readlink -f "$probe")")")/wine-prefix}
export SK_INPUT_PROBE_RUN=$token
winpath() { echo "Z:${1//\//\\}"; }
if [ "${1:-}" = --no-desktop ]; then
  # Without wine's virtual desktop, for the probe's record only.
  shift
  "$wine_run" "$probe" "Z:$work" "$@" >"$work/wine.log" 2>&1 &
else
  "$wine_run" explorer "/desktop=skprobe$$,800x600" "$(winpath "$(readlink -f "$probe")")" "Z:$work" "$@" \
    >"$work/wine.log" 2>&1 &
fi

# Serve the probe's requests until it writes its result.
deadline=$((SECONDS + 120))
while [ ! -e "$work/result.txt" ]; do
  if [ "$SECONDS" -gt "$deadline" ]; then
    echo "the probe wrote no result in time"
    cat "$work/result.txt.tmp" "$work/wine.log" 2>/dev/null
    exit 1
  fi
  if [ -e "$work/req" ]; then
    read -r n verb a b <"$work/req"
    rm -f "$work/req"
    case $verb in
      move) xdotool mousemove_relative -- "$a" "$b" ;;
      key) xdotool key "$a" ;;
    esac
    echo "$n" >"$work/ack.tmp" && mv "$work/ack.tmp" "$work/ack"
  fi
  sleep 0.02
done

cat "$work/result.txt"
if grep -q '^case .*: fail' "$work/result.txt"; then exit 1; fi
if grep -q '^case .*: pass' "$work/result.txt" || grep -q '^bench' "$work/result.txt"; then exit 0; fi
echo "skipped: wine showed none of the cases"
exit 77
