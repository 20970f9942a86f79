#!/bin/bash
# The service program's command line: what each first argument does here, where
# there is no service manager.
set -u
service=$1
# Under /run when root: a chain of folders only root may write, as Program Files is.
if [ "$(id -u)" = 0 ]; then dir=$(mktemp -d /run/sk-service-cli.XXXXXX); else dir=$(mktemp -d); fi
chmod 755 "$dir"
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
mkdir "$dir/base"
export SKERRIVALE_PROGRAM_DATA=$dir/base
unset SKERRIVALE_LOG

# expect ARGS... : runs and compares exit status and standard error with $want_rc and $want_err.
expect() {
  err=$("$@" 2>&1 >/dev/null)
  rc=$?
  [ "$rc" = "$want_rc" ] || fail "$*: exit $rc, not $want_rc"
  [ "$err" = "$want_err" ] || fail "$*: said '$err', not '$want_err'"
}

want_rc=1 want_err="skerrivale-service: not an argument this program takes: --Install"
expect "$service" --Install
expect "$service" --Install --install
[ ! -e "$dir/base/skerrivale" ] || fail "an unknown argument made a log folder"

want_err="skerrivale-service: this system has no service manager"
for command in --uninstall --start --stop; do expect "$service" "$command"; done
expect "$service" --stop extra
grep -q "skerrivale-service 0.1.13 (install)" "$dir/base/skerrivale/logs/install.log" || fail "no install.log"
grep -qF "ERROR skerrivale_service] --stop: this system has no service manager" "$dir/base/skerrivale/logs/install.log" ||
  fail "a failed command left no record of its error"
[ -f "$dir/base/skerrivale/logs/install.old.log" ] || fail "install.log was not rotated"

# Without a log file the records go to standard error, coloured when asked.
touch "$dir/not-a-folder"
err=$(SKERRIVALE_PROGRAM_DATA=$dir/not-a-folder SKERRIVALE_LOG_STYLE=always "$service" --stop 2>&1 >/dev/null)
case $err in *"skerrivale-service: no log file: "*) ;; *) fail "a file as the program-data folder: '$err'" ;; esac
case $err in *$'\e[32mINFO \e[0m skerrivale_service::logging] skerrivale-service 0.1.13 (install)'*) ;;
  *) fail "no coloured record on standard error: '$err'" ;; esac
err=$(SKERRIVALE_PROGRAM_DATA=$dir/not-a-folder SKERRIVALE_LOG_STYLE=never "$service" --stop 2>&1 >/dev/null)
case $err in *$'\e['*) fail "coloured although never was asked: '$err'" ;; esac

# Only a folder nobody else may write counts as Program Files here.
if [ "$(id -u)" = 0 ]; then
  mkdir -m 1777 "$dir/open"
  cp "$service" "$dir/open/skerrivale-service"
  want_err="skerrivale-service: $dir/open/skerrivale-service is not under Program Files: a service run from a folder its user can write to would let any program of theirs run as SYSTEM. Install Skerrivale for all users first."
  expect "$dir/open/skerrivale-service" --install
  mkdir -m 755 "$dir/pf"
  cp "$service" "$dir/pf/skerrivale-service"
  want_err="skerrivale-service: skerrivale is not beside $dir/pf/skerrivale-service"
  expect "$dir/pf/skerrivale-service" --install
  touch "$dir/pf/skerrivale"
  want_err="skerrivale-service: this system has no service manager"
  expect "$dir/pf/skerrivale-service" --install
  # The service itself does nothing from a folder others may write.
  want_rc=0 want_err=""
  SKERRIVALE_SERVICE_PIPE=$dir/pipe/s.sock expect "$dir/open/skerrivale-service"
  grep -q "is not under Program Files; the service does nothing from there" "$dir/base/skerrivale/logs/service.log" ||
    fail "the refusal was not logged"
  [ ! -e "$dir/pipe" ] || fail "a pipe was made from the wrong place"
  # A socket folder others may write is refused and left as it was.
  SKERRIVALE_SERVICE_PIPE=$dir/open/s.sock "$dir/pf/skerrivale-service" 2>/dev/null &
  pid=$!
  for _ in $(seq 200); do
    grep -qs "listening on $dir/open/s.sock: $dir/open may be changed by others than the system" \
      "$dir/base/skerrivale/logs/service.log" && break
    sleep 0.05
  done
  kill -TERM "$pid"
  wait "$pid"
  rc=$?
  grep -q "may be changed by others than the system" "$dir/base/skerrivale/logs/service.log" || fail "an open socket folder was used"
  [ "$(stat -c %a "$dir/open")" = 1777 ] || fail "the socket folder's mode was changed"
  [ ! -e "$dir/open/s.sock" ] || fail "a socket was made in an open folder"
  [ "$rc" = 0 ] || fail "the service ended with $rc after a stop"
fi
echo PASS
