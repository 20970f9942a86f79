#!/usr/bin/env bash
# cmake/wine-run gives a test another run only for wine's own groups, and names the group when it
# does; every other failure fails at once with its own code. A stand-in for wine64 plays each way
# a run can end, from a table.
set -euo pipefail
wine_run=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/prefix"
touch "$dir/prefix/.ready"
# The stand-in: $dir/plan holds one way to end per try, taken in turn. Its lines end as a Windows
# program's do.
cat >"$dir/wine64" <<'WINE'
#!/usr/bin/env bash
plan=$(dirname "$0")/plan
way=$(head -n 1 "$plan")
sed -i 1d "$plan"
say() { printf '%s\r\n' "$@"; }
case $way in
  passed) say "[  PASSED  ] 1 test." ;;
  passed-killed) say "[==========] 2 tests from 1 test suite ran. (5 ms total)" "[  PASSED  ] 2 tests."; kill -KILL $$ ;;
  killed-running) say "[ RUN      ] A.B"; kill -KILL $$ ;;
  killed-failed) say "[  FAILED  ] 1 test, listed below:"; kill -KILL $$ ;;
  shared-data) echo "err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data: c0000018" >&2; exit 1 ;;
  shared-data-and-more) echo "err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data: c0000018" >&2; echo "other" >&2; exit 1 ;;
  failed) say "[  FAILED  ] 1 test."; exit 1 ;;
esac
WINE
chmod +x "$dir/wine64"
ln -s /bin/true "$dir/wineserver"

failures=0
# plan (one way per try) | the run's code | how many times wine-run named a group
while IFS='|' read -r plan want named; do
  tr ' ' '\n' <<<"$plan" >"$dir/plan"
  code=0
  SK_WINE64=$dir/wine64 SK_WINE_REPORT=1 WINEPREFIX=$dir/prefix "$wine_run" "$dir/t.exe" >"$dir/out" 2>"$dir/err" || code=$?
  got=$(grep -c "in wine's own group" "$dir/err" || true)
  if [ "$code" != "$want" ] || [ "$got" != "$named" ]; then
    echo "FAIL: $plan ended $code with $got named retries, want $want with $named"
    cat "$dir/err"
    failures=$((failures + 1))
  fi
done <<'TABLE'
passed|0|0
passed-killed passed|0|1
shared-data passed|0|1
shared-data passed-killed passed|0|2
passed-killed passed-killed passed-killed|137|2
killed-running|137|0
killed-failed|137|0
shared-data-and-more|1|0
failed|1|0
TABLE
grep -q 'wine kills a program whose exit waits on a loader lock' <(
  printf 'passed-killed\npassed\n' >"$dir/plan"
  SK_WINE64=$dir/wine64 SK_WINE_REPORT=1 WINEPREFIX=$dir/prefix "$wine_run" "$dir/t.exe" 2>&1 >/dev/null) ||
  { echo "FAIL: the retry does not name its group"; failures=$((failures + 1)); }
[ "$failures" = 0 ] && echo "wine-run's groups: every case as expected"
exit $((failures > 0))
