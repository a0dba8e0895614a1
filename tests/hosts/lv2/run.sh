#!/usr/bin/env bash
# Checks the LV2 bundle with lilv's own tools: lv2_validate (when sord_validate is installed)
# against the LV2 schemas; lv2ls and lv2info find the plug-in with its class, features and eleven
# ports (directions, names, symbols, ranges, defaults, toggles, choices, integers), the three
# read-outs with their units; every labelled value lv2info lists is shown with that label by
# TrelmVST.so; and lv2apply renders a test signal bit for bit as TrelmVST.so does through the same
# single-frame blocks and values, with the defaults, with other values and with values outside
# the ports' ranges, which the plug-in holds to them.
#
# Usage: tests/hosts/lv2/run.sh BUILD_DIR
#   (BUILD_DIR holds lv2/trelm.lv2, TrelmVST.so and tests/hosts/lv2/vst_reference)
# Exits 0 when every check passes.
set -euo pipefail

build=$(realpath "${1:?usage: run.sh BUILD_DIR}")
uri=urn:newtrelm:harmonizer
vst=$build/TrelmVST.so
reference=$build/tests/hosts/lv2/vst_reference
for f in "$build/lv2/trelm.lv2/manifest.ttl" "$vst" "$reference"; do
  [ -e "$f" ] || { echo "lv2: $f is missing (build first)" >&2; exit 1; }
done
for tool in lv2ls lv2info lv2apply; do
  command -v $tool >/dev/null || { echo "lv2: $tool missing (Debian lilv-utils)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/trelm-lv2.XXXXXX)
trap 'rm -rf "$work"' EXIT
# Only this bundle and the LV2 core bundle (for the class names): an installed copy of the
# plug-in elsewhere cannot answer in its place.
mkdir -p "$work/lv2"
cp -r "$build/lv2/trelm.lv2" "$work/lv2/"
[ -d /usr/lib/lv2/core.lv2 ] && ln -s /usr/lib/lv2/core.lv2 "$work/lv2/core.lv2"
export LV2_PATH=$work/lv2

status=0
fail() {
  echo "lv2: FAIL: $*" >&2
  status=1
}

if command -v sord_validate >/dev/null; then
  lv2_validate "$work/lv2/trelm.lv2/manifest.ttl" "$work/lv2/trelm.lv2/trelm.ttl" \
    >"$work/validate.log" 2>&1 || fail "lv2_validate: $(cat "$work/validate.log")"
  echo "lv2: lv2_validate: $(grep -o 'Found [0-9]* errors' "$work/validate.log" || true)"
else
  echo "lv2: sord_validate not installed (Debian sordi), schema check skipped"
fi

[ "$(lv2ls | grep -cx "$uri")" = 1 ] || fail "lv2ls does not list $uri once"

lv2info "$uri" >"$work/info.txt" 2>"$work/info.err" || fail "lv2info: $(cat "$work/info.err")"
grep -q $'^\tName: *NEW TRELM$' "$work/info.txt" || fail "name"
grep -q $'^\tClass: *Pitch Shifter Plugin$' "$work/info.txt" || fail "class"
grep -q 'lv2core#hardRTCapable' "$work/info.txt" || fail "hardRTCapable"

# One line per port: index|direction|symbol|name|minimum|maximum|default|properties|scale points,
# and one line per scale point: point|index|value|label.
awk -F': *' '
  function flush() { if (port != "") print port "|" dir "|" sym "|" name "|" min "|" max "|" def "|" props "|" points }
  /^\tPort [0-9]+:/ { flush(); port = $0; gsub(/[^0-9]/, "", port); dir = sym = name = min = max = def = props = ""; points = 0; inprops = 0; next }
  /lv2core#InputPort$/ { dir = "in" }
  /lv2core#OutputPort$/ { dir = "out" }
  /^\t\tSymbol:/ { sym = $2; inprops = 0 }
  /^\t\tName:/ { name = $2; inprops = 0 }
  /^\t\tMinimum:/ { min = $2 + 0 }
  /^\t\tMaximum:/ { max = $2 + 0 }
  /^\t\tDefault:/ { def = $2 + 0 }
  /^\t\tProperties:/ { p = $0; sub(/.*#/, "", p); props = p; inprops = 1; next }
  /^\t\t\t[-0-9.e]+ = "/ {
    v = $0; sub(/^\t\t\t/, "", v); label = v; sub(/ = .*/, "", v); sub(/^[^"]*"/, "", label); sub(/"$/, "", label)
    points++; print "point|" port "|" v "|" label > "/dev/stderr"; next }
  /^\t\t {5,}http/ && inprops { p = $0; sub(/.*#/, "", p); props = props "," p }
  END { flush() }
' "$work/info.txt" >"$work/ports.txt" 2>"$work/points.txt"

expected="0|in|in|In|||||0
1|out|out|Out|||||0
2|in|on_off|On/Off|0|1|1|toggled|2
3|in|gt_bs|Gt/Bs|0|1|0|toggled|2
4|in|scale|Scale|0|1|0.6|enumeration|10
5|in|key|Key|0|1|0|enumeration|12
6|in|tone|Tone|0|1|0.6||0
7|in|mix|Mix|0|1|0.7||0
8|out|heard_frequency|Heard frequency|0|2000|||0
9|out|heard_note|Heard note|0|127||integer|0
10|out|added_interval|Added interval|-9|9||integer|0"
if ! diff <(echo "$expected") <(sort -n "$work/ports.txt") >"$work/ports.diff"; then
  fail "ports differ from the expected ones (< expected, > lv2info):"
  cat "$work/ports.diff" >&2
fi
echo "lv2: lv2info lists $(wc -l <"$work/ports.txt") ports and $(wc -l <"$work/points.txt") labelled values"

# The units of the read-outs, from lilv's own dump of the description (lv2info -p), as
# index|unit lines.
lv2info -p "$work/plugin.ttl" "$uri" >/dev/null 2>&1 || fail "lv2info -p"
units=$(sordi -i turtle -o ntriples "$work/plugin.ttl" 2>/dev/null | awk '
  $2 == "<http://lv2plug.in/ns/lv2core#index>" { split($3, v, "\""); index_of[$1] = v[2] }
  $2 == "<http://lv2plug.in/ns/extensions/units#unit>" { u = $3; sub(/.*#/, "", u); sub(/>$/, "", u); unit_of[$1] = u }
  END { for (node in unit_of) if (index_of[node] >= 8) print index_of[node] "|" unit_of[node] }
' | sort -n)
expected_units="8|hz
9|midiNote
10|semitone12TET"
[ "$units" = "$expected_units" ] ||
  fail "read-out units: ${units//$'\n'/ }, expected ${expected_units//$'\n'/ }"
echo "lv2: read-out units: ${units//$'\n'/ }"

# Each labelled value as the effect's display shows it through the VST dispatcher.
while IFS='|' read -r _ port value label; do
  shown=$("$reference" display "$vst" $((port - 2)) "$value" | sed 's/^ *//; s/ *$//')
  [ "$shown" = "$label" ] || fail "port $port value $value is labelled \"$label\", the effect shows \"$shown\""
done <"$work/points.txt"

# lv2apply runs single frames with no options, so the effect gets the fallback block length.
"$reference" tone "$work/in.wav" 44100 2.5
render() { # NAME LV2APPLY_CONTROLS VST_PARAMETERS [dry]
  lv2apply -i "$work/in.wav" -o "$work/$1-lv2.wav" $2 "$uri" || { fail "lv2apply $1"; return; }
  # shellcheck disable=SC2086
  "$reference" render "$vst" "$work/in.wav" "$work/$1-vst.wav" 1 4096 $3
  if result=$("$reference" compare "$work/$1-lv2.wav" "$work/$1-vst.wav"); then
    echo "lv2: lv2apply $1 against TrelmVST.so: $result"
  else
    fail "lv2apply $1 against TrelmVST.so: $result"
  fi
  # Switched on, the voice is added; switched off from the start, the input passes unchanged.
  if "$reference" compare "$work/in.wav" "$work/$1-lv2.wav" >/dev/null; then
    [ "${4:-}" = dry ] || fail "lv2apply $1 left the signal unchanged"
  else
    [ "${4:-}" != dry ] || fail "lv2apply $1 changed the signal"
  fi
}
render defaults "" ""
render changed "-c scale 0.85 -c key 0.5834 -c tone 0.3 -c mix 0.9 -c gt_bs 1" \
  "2=0.85 3=0.5834 4=0.3 5=0.9 1=1"
render off "-c on_off 0" "0=0" dry
# Values outside the ports' ranges reach the effect held to them (Mix 1000 as 1, Tone -3 as 0,
# Scale 7 as 1); a toggle above 0 is on.
render outside "-c mix 1000 -c tone -3 -c scale 7 -c on_off 0.5" "5=1 4=0 2=1 0=1"
exit $status
