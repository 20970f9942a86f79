#!/usr/bin/env bash
# The checker reports exactly the planted lines of one fixture and nothing in the other.
set -euo pipefail
checker=$1 dir=$2
flagged=$dir/co_await_flagged.cpp.in
if out=$(python3 "$checker" "$flagged"); then
  echo "the checker passed a file with planted temporaries"; exit 1
fi
want=$(grep -n '// flagged' "$flagged" | cut -d: -f1 | sort -n | tr '\n' ' ')
got=$(printf '%s\n' "$out" | sed -E 's/^[^:]*:([0-9]+):.*/\1/' | sort -n | tr '\n' ' ')
if [[ "$want" != "$got" ]]; then
  printf 'wanted lines: %s\nreported lines: %s\n%s\n' "$want" "$got" "$out"; exit 1
fi
if ! out=$(python3 "$checker" "$dir/co_await_passed.cpp.in"); then
  printf 'the checker reported a clean file:\n%s\n' "$out"; exit 1
fi
echo "ok"
