#!/usr/bin/env bash
# Runs a program with none of our code under wine, RUNS times, JOBS at once, in one wine session
# as scripts/test holds it, and counts how each run ended: the failures of our wine tests that
# also come here, at a like rate, are wine's own. Asked for with SK_WINE_REPRO=1 (else skipped):
#
#   SK_WINE_REPRO=1 bash tests/wine-own/repro.sh cmake/wine-run build-windows/tests/wine-own/sk_wine_plain.exe [RUNS] [JOBS]
#
# sk_wine_thread_end.exe in its place shows the processes killed at their end ("ended with 137
# after passing"), and SK_WAIT_FOR_THE_THREAD=1 beside it their mend.
#
# SK_WINE_REPRO_LOAD=1 runs a busy loop per core beside it. A run is given SK_WINE_REPRO_LIMIT
# seconds (120, as our tests are) before it counts as hung.
set -uo pipefail
if [ "${SK_WINE_REPRO:-0}" != 1 ]; then
  echo "skipped: set SK_WINE_REPRO=1 to run the reproduction"
  exit 77
fi
wine_run=$1 program=$2 runs=${3:-3000} jobs=${4:-$(nproc)}
limit=${SK_WINE_REPRO_LIMIT:-120}
dir=$(mktemp -d)
load_pids=()
own_prefix=0
if [ -z "${WINEPREFIX:-}" ]; then
  export WINEPREFIX=$dir/prefix
  own_prefix=1
fi
finish() {
  for p in "${load_pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  if [ "$own_prefix" = 1 ]; then /usr/lib/wine/wineserver -k 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap finish EXIT
if [ "$own_prefix" = 1 ]; then
  "$wine_run" cmd /c exit >/dev/null 2>&1
  mkfifo "$dir/hold"
  "$wine_run" cmd /k <>"$dir/hold" >/dev/null 2>&1 &
  "$wine_run" cmd /c exit >/dev/null 2>&1
fi
if [ "${SK_WINE_REPRO_LOAD:-0}" = 1 ]; then
  for _ in $(seq "$(nproc)"); do sh -c 'while :; do :; done' & load_pids+=($!); done
fi
one() {
  local n=$1 out=$dir/run-$1 start end code
  start=$(date +%s%N)
  timeout -k 5 "$limit" "$wine_run" "$program" >"$out" 2>&1
  code=$?
  end=$(date +%s%N)
  local ms=$(( (end - start) / 1000000 )) kind
  if grep -q 'Unhandled page fault' "$out"; then kind="wine's page fault"
  elif grep -q 'failed to map the shared user data' "$out"; then kind="wine could not map its shared user data"
  elif [ "$code" = 0 ] && grep -q '\[  PASSED  \]' "$out"; then kind=ok
  elif grep -q '\[  FAILED  \]' "$out"; then kind="a test of it failed"
  elif grep -q '\[  PASSED  \]' "$out"; then kind="ended with $code after passing"
  elif [ "$code" = 124 ] || [ "$code" = 137 ]; then
    if [ -s "$out" ]; then kind="hung after its first line"; else kind="hung before a line"; fi
  elif [ ! -s "$out" ]; then kind="ended with $code before a line"
  else kind="ended with $code"; fi
  echo "$kind|$ms"
}
export -f one
export dir limit wine_run program
seq "$runs" | xargs -P "$jobs" -I{} bash -c 'one {}' >"$dir/results"
echo "$runs runs of $(basename "$program"), $jobs at once$([ "${SK_WINE_REPRO_LOAD:-0}" = 1 ] && echo ', beside a busy loop per core'):"
cut -d'|' -f1 "$dir/results" | sort | uniq -c | sort -rn
awk -F'|' '$1 == "ok" {n++; s += $2} END {if (n) printf "an ok run took %.0f ms on average\n", s / n}' "$dir/results"
