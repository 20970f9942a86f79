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
  failed) say "[  FAILED  ] 1 test, listed below:" "[  FAILED  ] A.B" "" " 1 FAILED TEST"; exit 1 ;;
  started-shared-data) say "[  FAILED  ] 1 test, listed below:" "[  FAILED  ] A.B" "" " 1 FAILED TEST"
    echo "err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data: c0000018" >&2; exit 1 ;;
  started-shared-data-passed) say "[  PASSED  ] 1 test."
    echo "err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data: c0000018" >&2; exit 1 ;;
esac
WINE
chmod +x "$dir/wine64"
ln -s /bin/true "$dir/wineserver"

failures=0
# plan (one way per try) | the run's code | the groups wine-run named as it ran it again, in order
while IFS='|' read -r plan want groups; do
  tr ' ' '\n' <<<"$plan" >"$dir/plan"
  code=0
  SK_WINE64=$dir/wine64 SK_WINE_REPORT=1 WINEPREFIX=$dir/prefix "$wine_run" "$dir/t.exe" >"$dir/out" 2>"$dir/err" || code=$?
  got=$({ grep -o "in wine's own group \"[^\"]*\"" "$dir/err" || true; } |
    sed -e 's/.*"wine fails to map the shared user data at start"/shared/' \
        -e 's/.*"wine fails to map the shared user data of a program the test started"/started/' \
        -e 's/.*"wine kills a program whose exit waits on a loader lock its ending thread left taken"/lock/' |
    tr '\n' ' ' | sed 's/ $//')
  if [ "$code" != "$want" ] || [ "$got" != "$groups" ]; then
    echo "FAIL: $plan ended $code, runs again for ($got), want $want and ($groups)"
    cat "$dir/err"
    failures=$((failures + 1))
  fi
done <<'TABLE'
passed|0|
passed-killed passed|0|lock
shared-data passed|0|shared
shared-data passed-killed passed|0|shared lock
passed-killed passed-killed passed-killed|137|lock lock
killed-running|137|
killed-failed|137|
shared-data-and-more|1|
failed|1|
started-shared-data passed|0|started
started-shared-data started-shared-data started-shared-data|1|started started
started-shared-data-passed|1|
TABLE
[ "$failures" = 0 ] && echo "wine-run's groups: every case as expected"
exit $((failures > 0))
