#!/usr/bin/env bash
# skerrivale --report: the environment's "system" facts say how this copy was
# installed, from where the program lies: "portable" from its build folder, "for
# one person" from the home's .local folder.
set -euo pipefail
app=$1
command -v unzip >/dev/null || { echo "skipped: no unzip here to read the archive"; exit 77; }
source "$(dirname "$0")/common.sh"
export HOME=$dir/home
mkdir -p "$HOME/.local/bin"

# The "system" member of a report's environment.json, compact.
system_facts() {
  unzip -p "$1" environment.json | python3 -c 'import json, sys; print(json.dumps(json.load(sys.stdin)["system"], sort_keys=True))'
}

"$app" --report "$dir/here.zip" >/dev/null 2>"$dir/here.err" || { cat "$dir/here.err"; fail "--report did not end with 0"; }
[ "$(system_facts "$dir/here.zip")" = '{"installed": "portable"}' ] || fail "from the build folder: $(system_facts "$dir/here.zip")"

# The same program under ~/.local/bin: a hard link where the folders share a disk, else a copy.
own=$HOME/.local/bin/skerrivale
ln "$(readlink -f "$app")" "$own" 2>/dev/null || cp "$(readlink -f "$app")" "$own"
"$own" --report "$dir/home.zip" >/dev/null 2>"$dir/home.err" || { cat "$dir/home.err"; fail "--report from ~/.local did not end with 0"; }
[ "$(system_facts "$dir/home.zip")" = '{"installed": "for one person"}' ] || fail "from ~/.local/bin: $(system_facts "$dir/home.zip")"
echo ok
