#!/usr/bin/env bash
# sk-codec message, datagram and datagram-encode: one line out, errors on standard error
# with exit status 1.
set -u
codec="$1"
. "$(dirname "$0")/test_lib.sh"

expect message ' {"Enter":[10.5,20]} ' '{"Enter":{"x":10.5,"y":20.0}}'
expect message '{"Leave":null}' '"Leave"'
expect_error message '"Enter"' 'invalid type: unit variant, expected struct variant at line 1 column 7'
expect_error message '' 'EOF while parsing a value at line 1 column 0'

expect datagram '02 05 00 00 C0 3F 00 00 00 c0' '{"MouseRelMove":{"dx":1.5,"dy":-2.0,"seq":5}}'
expect datagram "$(printf '0300\n07')" '{"MirrorPointer":{"monitor":7,"seq":0}}'
expect datagram '7b2250696e67223a317d' '{"Ping":1}'
expect_error datagram '' 'an empty datagram'
expect_error datagram '01 05 00 00 80 3F 00 00 00 40 00 00' '1 bytes left over in a compact datagram'
expect_error datagram '03 01 80 80 80 80 10' 'number too large to fit in target type'
expect_error datagram '00' 'expected value at line 1 column 1'
expect_error datagram '0 2' 'the input is not hexadecimal byte pairs'
expect_error datagram 'zz' 'the input is not hexadecimal byte pairs'

expect datagram-encode '{"MouseRelMove":{"dx":1.5,"dy":-2.0,"seq":5}}' '02 05 00 00 C0 3F 00 00 00 C0'
expect datagram-encode '{"MouseMove":{"x":1,"y":2,"seq":300}}' '01 AC 02 00 00 80 3F 00 00 00 40 00'
expect datagram-encode '{"Key":{"code":"KeyA","down":true}}' 'declined'
expect_error datagram-encode '{"Ping":' 'EOF while parsing a value at line 1 column 8'
echo ok
