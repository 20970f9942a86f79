# Helpers of the sk-codec tests: $codec is the program under test.
fail() { echo "FAIL: $*"; exit 1; }

expect() {  # mode, input, wanted output
  local out
  out=$(printf '%s' "$2" | "$codec" "$1") || fail "$1 refused: ${2:0:100}"
  [ "$out" = "$3" ] || fail "$1 of ${2:0:100} gave: $out"
}
expect_error() {  # mode, input, wanted error
  local err status
  err=$(printf '%s' "$2" | "$codec" "$1" 2>&1 >/dev/null); status=$?
  [ $status -eq 1 ] || fail "$1 of ${2:0:100} exited with $status"
  [ "$err" = "$3" ] || fail "$1 of ${2:0:100} gave the error: $err"
}
