#!/usr/bin/env bash
# sk-codec's window payload modes, run as a person would: canonical compact text
# out, or the reader's exact error on standard error with exit status 1.
set -u
codec="$1"
data="$(dirname "$0")/testdata"
. "$(dirname "$0")/test_lib.sh"

fresh=$("$codec" fresh-status) || fail "fresh-status"
case "$fresh" in
  '{"endpoint":null,"net_error":null,"relay":null,"discovered":{},'*'"report":null,"report_seq":0,"crashes_waiting":0,"crashes_sent":null,"crashes_sending":false}') ;;
  *) fail "fresh-status gave: $fresh" ;;
esac
for piece in '"screen_capture":{"Unsupported":"Not checked yet."}' '"lock_screen":"unsupported"' '"update":"Current"' \
             '"connection_history":{"version":1,"runs":[],"sessions":[]}'; do
  [[ "$fresh" == *"$piece"* ]] || fail "fresh-status lacks $piece"
done
expect status "$fresh" "$fresh"
expect_error status '{}' 'missing field `discovered` at line 1 column 2'
expect_error status '[]' 'invalid length 0, expected struct Status with 68 elements at line 1 column 2'
expect_error status '0' 'invalid type: integer `0`, expected struct Status at line 1 column 1'

# A status with every field filled comes back byte for byte, also when spread
# over lines with blanks between the tokens.
full=$(cat "$data/full_status.json")
expect status "$full" "$full"
spaced=$(printf '%s' "$full" | sed 's/,"/ ,\n\t "/g; s/:\[/: [ /g; s/{/{\r\n/g')
[ "$spaced" != "$full" ] || fail "spacing changed nothing"
expect status "$spaced" "$full"

expect rows '[{"id":"i","name":"n","named":false,"os_label":"","online":true,"nearby":false,"dropped_us":false,"older":false}]' \
  '[{"id":"i","name":"n","named":false,"os_label":"","info":null,"trust":null,"online":true,"nearby":false,"pending":null,"introduced_by":null,"link":null,"refusal":null,"last_seen":null,"dropped_us":false,"needs_update":null,"older":false,"on_account":false}]'
expect_error rows '[["i","n",true,"",null,null,true,false,null,null,null,null,null,null,false,null]]' \
  'invalid length 16, expected struct Row with 18 elements at line 1 column 80'
expect facts '{"os":"Windows","permission_help":"p"}' '{"os":"Windows","elevated":null,"permission_help":"p","driver_install":false,"system_proxy":false,"installer":false}'
expect account '["SignedOut","",0,null,null,[]]' '{"state":"SignedOut","who":"","devices":0,"synced_ms":null,"error":null,"missing":[]}'
local_info='{"id":"me","name":"Me","os":"Linux","monitors":[]}'
engine=$(printf '{"peers":{},"known":{},"local":%s,"mode":{"Remote":["b",[1,2]]},"locked":true,"placed":[]}' "$local_info")
out=$(printf '%s' "$engine" | "$codec" engine) || fail "engine refused: $engine"
[[ "$out" == *'"mode":{"Remote":{"target":"b","pos":{"x":1.0,"y":2.0}}},"controlled_by":null,"locked":true,"placed":[],"nudge":null,"recorded":null}' ]] ||
  fail "engine gave: $out"
expect_error engine '{"mode":"Remote"}' 'invalid type: unit variant, expected struct variant at line 1 column 16'
expect history '[7]' '{"version":7,"runs":[],"sessions":[]}'
expect_error history '{"version":1,"sessions":null}' 'invalid type: null, expected a sequence at line 1 column 28'

# A whole view around the full status.
view=$(printf '{"status":%s,"config":{},"rows":[],"blocked":["x"],"account":["Unconfigured","",0,null,null,[]],"engine":%s,"facts":["Windows",true,"p"],"watch_dragging":false}' "$full" "$engine")
once=$(printf '%s' "$view" | "$codec" view) || fail "view refused"
[[ "$once" == *',"watch_dragging":false,"cursor":null}' ]] || fail "view ends: ${once: -60}"
expect view "$once" "$once"
expect_error view '{"status":{}}' 'missing field `discovered` at line 1 column 12'
tree=$(printf '%s' '{"pointer_speed":2.5,"watch_places":{"p/0":{"x":1,"y":2,"w":1.1,"h":2,"scale":1}}}' | "$codec" settings-tree) ||
  fail "settings-tree refused"
[[ "$tree" == '{"allow_blackout":false,'* ]] || fail "settings-tree starts: ${tree:0:40}"
[[ "$tree" == *'"pointer_speed":2.5,'* ]] || fail "settings-tree pointer_speed"
[[ "$tree" == *'"watch_places":{"p/0":{"h":2.0,"scale":1.0,"w":1.100000023841858,"x":1,"y":2}}'* ]] || fail "settings-tree watch_places"
hotkeys=$(printf '%s' '{"hotkeys":[{"chord":{"key":"KeyA"},"action":"home"},{"chord":{"shift":true,"control":true,"alt":true,"meta":true,"key":"Unknown"},"action":{"driver":null}},{"chord":{"key":"KeyB"},"action":{"direction":"right"}}]}' | "$codec" settings-tree) ||
  fail "settings-tree refused hotkeys"
[[ "$hotkeys" == *'"hotkeys":[{"action":"home","chord":{"key":"KeyA"}},{"action":{"driver":null},"chord":{"alt":true,"control":true,"key":"Unknown","meta":true,"shift":true}},{"action":{"direction":"right"},"chord":{"key":"KeyB"}}]'* ]] ||
  fail "settings-tree hotkeys"
expect_error settings-tree '[' 'EOF while parsing a list at line 1 column 1'
echo ok
