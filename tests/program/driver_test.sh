#!/usr/bin/env bash
# The display-driver options of skerrivale as a user runs them: exit codes, what
# is printed where, --quiet, and that none of them touches the settings.
set -uo pipefail
app=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
unset DISPLAY SKERRIVALE_LOG SKERRIVALE_LOG_STYLE SKERRIVALE_HEADLESS
export SKERRIVALE_CONFIG_DIR=$dir/cfg
fail() { echo "FAIL: $*"; cat "$dir/err" 2>/dev/null; exit 1; }

# arguments | exit code | text wanted on standard error | text not wanted there
cases=(
  "--has-display-driver|1||the display driver"
  "--install-display-driver --quiet|1|the display driver was not installed: |The display driver could not be installed"
  "--install-display-driver|1|The display driver could not be installed|the display driver is installed"
  "--remove-display-driver --install-display-driver --quiet|1|the display driver was not installed: |removed"
  "--install-display-driver --has-display-driver --quiet|1|the display driver was not installed: |"
  "--remove-display-driver --quiet|0|the display driver is removed|could not be removed"
  "--has-display-driver --headless|1||running without a window"
)
for c in "${cases[@]}"; do
  IFS='|' read -r args code want unwanted <<<"$c"
  # shellcheck disable=SC2086
  "$app" $args >"$dir/out" 2>"$dir/err"
  got=$?
  [ "$got" = "$code" ] || fail "$args: exit code $got, not $code"
  [ ! -s "$dir/out" ] || fail "$args printed on standard output"
  [ -z "$want" ] || grep -qF -- "$want" "$dir/err" || fail "$args: no \"$want\""
  [ -z "$unwanted" ] || ! grep -qF -- "$unwanted" "$dir/err" || fail "$args: \"$unwanted\""
  [ ! -e "$dir/cfg" ] || fail "$args made the configuration folder"
done

# Without --quiet the box shows once, with the reason under its title.
"$app" --install-display-driver >/dev/null 2>"$dir/err"
[ "$(grep -cF 'The display driver could not be installed' "$dir/err")" = 1 ] || fail "the box did not show once"
echo ok
