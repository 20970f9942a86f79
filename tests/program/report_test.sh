#!/usr/bin/env bash
# skerrivale --report out.zip over what a run leaves on disk: two 10 MiB logs (one
# line holding the computer's key seed and a sign-in token), a history and three
# crash records. The archive holds its entries in order, says it was started as a
# report, keeps no DEBUG line, and carries no secret.
set -euo pipefail
app=$1
command -v unzip >/dev/null || { echo "skipped: no unzip here to read the archive"; exit 77; }
source "$(dirname "$0")/common.sh"
cfg=$dir/cfg
cache=$cfg/cache

# A first report makes the settings and the key, as a first start would.
"$app" --report "$dir/first.zip" >"$dir/first.out" 2>"$dir/first.err" || { cat "$dir/first.err"; fail "first report"; }
[ -s "$cfg/secret.key" ] || fail "no key after the first report"
seed=$(tr -d '[:space:]' <"$cfg/secret.key")
token="eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.c2lnbmF0dXJlLXBhcnQ"

write_log() { # file, then lines of about 100 bytes until 10 MiB
  local file=$1
  {
    awk 'BEGIN { for (i = 0; i < 125000; i++) {
      if (i % 10 == 0) printf "[2025-03-04T15:00:01Z DEBUG skerrivale::net] detail %08d of the noisy kind\n", i;
      else printf "[2025-03-04T15:00:01Z INFO  skerrivale::net] line %08d, peer at 203.0.113.7:443 now\n", i } }'
    echo "[2025-03-04T15:00:02Z INFO  skerrivale] key seed $seed and token $token"
    echo "[2025-03-04T15:00:02Z INFO  skerrivale] the last line, seed again ${seed^^}"
  } >"$file"
}
mkdir -p "$cache/crashes"
write_log "$cache/skerrivale.log"
write_log "$cache/skerrivale.previous.log"
[ "$(stat -c %s "$cache/skerrivale.log")" -gt $((10 * 1024 * 1024)) ] || fail "the log is not 10 MiB"
cat >"$cache/history.json" <<EOF
{"version":1,"runs":[{"started":1741000000000,"app":"0.1.12","ended":1741000600000,"how":"quit"}],"sessions":[]}
EOF
for at in 1741000300000 1741000100000 1741000200000; do
  cat >"$cache/crashes/$at-1.json" <<EOF
{"at_ms": $at, "version": "0.1.13", "os": "Linux (x86_64)", "thread": "skerrivale-runtime",
 "location": null, "message": "boom with $seed", "backtrace": "at /home/someone/x"}
EOF
done

"$app" --report "$dir/out.zip" >"$dir/out" 2>"$dir/err" || { cat "$dir/err"; fail "--report did not end with 0"; }
[ "$(cat "$dir/out")" = "$dir/out.zip" ] || fail "printed \"$(cat "$dir/out")\", not the path"
grep -q "report written to $dir/out.zip" "$dir/err" || fail "no \"report written to\" line"

want="report.txt environment.json config.json history.json link-tests.json clipboard.json skerrivale.log skerrivale.previous.log crashes/1.json crashes/2.json crashes/3.json"
got=$(zipinfo -1 "$dir/out.zip" | tr '\n' ' ' | sed 's/ $//')
[ "$got" = "$want" ] || fail "entries: $got"

mkdir "$dir/x"
(cd "$dir/x" && unzip -q "$dir/out.zip")
grep -q '"started_as": "report"' "$dir/x/environment.json" || fail "no started_as report"
grep -q '^Written with --report, from the files on disk.$' "$dir/x/report.txt" || fail "no words"
grep -q '"at_ms": 1741000100000' "$dir/x/crashes/1.json" || fail "the oldest record is not first"
! grep -rq ' DEBUG ' "$dir/x" || fail "a DEBUG line is in the report"
grep -q 'line 00124999, peer at 203.0.113.x:443 now' "$dir/x/skerrivale.previous.log" || fail "no scrubbed line"
grep -q 'key seed \[cut\] and token \[cut\]' "$dir/x/skerrivale.log" || fail "the seed and token line is not cut"
grep -q 'the last line, seed again \[cut\]' "$dir/x/skerrivale.log" || fail "the seed was not cut"
for secret in "$seed" "${seed:0:10}" "${seed^^}" "$token" "eyJzdWIiOiIxMjM0NTY3ODkwIn0"; do
  ! grep -rqiF -- "$secret" "$dir/x" || fail "a secret is in the report: $secret"
done
! grep -rqF '/home/someone' "$dir/x" || fail "a home folder is in the report"
echo ok
