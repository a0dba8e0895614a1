#!/usr/bin/env bash
# Runs NEW TRELM inside Ardour 7, headless: makes the given plug-in visible to Ardour, inserts it
# on a track fed by a test tone, exports the master bus with the effect active, bypassed, and
# active with another Scale, and checks that each difference from the bypassed export is a voice
# at the expected interval. For the LV2 bundle it also checks the plug-in's read-outs as Ardour
# reads them after each active export: the frequency heard (220 Hz), the note heard (57, A3) and
# the interval added (+3, then +7).
#
# Usage: run.sh TrelmVST.so ANALYSER   the Linux VST module: Linux VST support switched on, the
#                                      module scanned from a private plug-in folder
#        run.sh trelm.lv2 ANALYSER     the LV2 bundle: Linux VST support left off (Ardour's
#                                      default), the bundle found through LV2_PATH
# ANALYSER is the built analyse_export (<build>/tests/end-to-end/ardour/analyse_export).
# The tone is 220 Hz (A): the default Scale "3th" in Key "C" puts the voice a minor third up, on C
# (261.63 Hz); Scale "5th" puts it on E (329.63 Hz). It carries a slight vibrato (+-0.3 % at 5 Hz),
# as a played note does: on a perfectly steady tone the detected period never changes, the engine
# keeps the splice window it chose at the onset, and at 220 Hz that window cancels the fundamental
# of the added voice.
# Environment: TRELM_VIBRATO (percent, 0.3), TRELM_ARDOUR_ATTEMPTS (sessions tried, 16),
# TRELM_ARDOUR_KEEP=1 keeps the work folder.
# Exits 0 when every check passes.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
usage="usage: run.sh TrelmVST.so|trelm.lv2 ANALYSER"
plugin=$(realpath "${1:?$usage}")
analyse=$(realpath "${2:?$usage}")
[ -x "$analyse" ] || { echo "ardour: $analyse is not a program (build analyse_export)" >&2; exit 1; }
if [ -d "$plugin" ]; then
  type=LV2
  [ -f "$plugin/manifest.ttl" ] || { echo "ardour: $plugin holds no manifest.ttl" >&2; exit 1; }
else
  type=LXVST
fi
tone_hz=220
third_hz=261.63
fifth_hz=329.63
vibrato=${TRELM_VIBRATO:-0.3}
libdir=/usr/lib/ardour7
lua=$(command -v ardour7-lua || true)
[ -x "$libdir/ardour-vst-scanner" ] && [ -n "$lua" ] || {
  echo "ardour: Ardour 7 is not installed (ardour7-lua, $libdir/ardour-vst-scanner)" >&2
  exit 1
}

work=$(mktemp -d /tmp/trelm-ardour.XXXXXX)
cleanup() {
  if [ "${TRELM_ARDOUR_KEEP:-0}" = 1 ]; then
    echo "ardour: work folder kept in $work"
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT
trap "exit 1" INT TERM

# A private home for Ardour: its configuration, caches and the plug-in folder live in the work
# folder, so the test neither reads nor changes the user's settings.
mkdir -p "$work/home" "$work/config/ardour7/scripts" "$work/cache" "$work/data" "$work/lxvst" \
  "$work/lv2" "$work/export"
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache \
  XDG_DATA_HOME=$work/data
unset DISPLAY WAYLAND_DISPLAY
if [ $type = LXVST ]; then
  lxvst_options="<Option name=\"plugin-path-lxvst\" value=\"$work/lxvst\"/>
    <Option name=\"use-lxvst\" value=\"1\"/>"
else
  lxvst_options='<Option name="use-lxvst" value="0"/>'
fi
cat >"$work/config/ardour7/config" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    $lxvst_options
    <Option name="discover-plugins-on-start" value="1"/>
  </Config>
</Ardour>
XML
cp "$here/trelm_test_tone.lua" "$work/config/ardour7/scripts/"

if [ $type = LXVST ]; then
  # Ardour ignores a module whose modification time falls in the same second as its cache entry,
  # so the copy is dated a minute back before the scanner writes the entry.
  cp "$plugin" "$work/lxvst/TrelmVST.so"
  touch -d '-1 minute' "$work/lxvst/TrelmVST.so"
  echo "ardour: scanning $work/lxvst/TrelmVST.so"
  LD_LIBRARY_PATH=$libdir timeout 60 "$libdir/ardour-vst-scanner" "$work/lxvst/TrelmVST.so" 2>&1 |
    tee "$work/scan.log"
  if ! grep -q "Found Plugin.*NEW TRELM" "$work/scan.log"; then
    echo "ardour: the VST scanner did not find NEW TRELM in the module" >&2
    exit 1
  fi
  export LV2_PATH=$work/lv2 # no LV2 copy of the plug-in
else
  # Ardour finds LV2 bundles through lilv: only the copy in the work folder is in reach.
  cp -r "$plugin" "$work/lv2/"
  export LV2_PATH=$work/lv2
  echo "ardour: LV2 bundle $work/lv2/$(basename "$plugin"), Linux VST support off"
fi

# Ardour 7.3's headless session often corrupts its heap in its export code and dies before the
# end (with no plug-in of ours in the chain as well; on a busy machine up to eight times in a
# row), so a session that did not finish runs again from scratch, up to TRELM_ARDOUR_ATTEMPTS
# (16) times.
for attempt in $(seq "${TRELM_ARDOUR_ATTEMPTS:-16}"); do
  echo "ardour: running the session ($type, tone $tone_hz Hz, vibrato $vibrato %)"
  rm -rf "$work/session" "$work/export" && mkdir -p "$work/export"
  TRELM_WORK=$work TRELM_PLUGIN_TYPE=$type TRELM_TONE_HZ=$tone_hz TRELM_VIBRATO=$vibrato \
    timeout 180 "$lua" "$here/session.lua" </dev/null >"$work/session.log" 2>&1 || true
  grep -q '^session: done' "$work/session.log" && break
  echo "ardour: attempt $attempt: the session died before its end: $(tail -1 "$work/session.log")"
done
grep -E '^(session:|Error)' "$work/session.log" || true
if ! grep -q '^session: done' "$work/session.log"; then
  echo "ardour: the session did not finish; its log:" >&2
  cat "$work/session.log" >&2
  exit 1
fi

# Only the plug-in under test is in reach: with Linux VST support off, Ardour has no VST copy.
if ! grep -qx "session: NEW TRELM found as: $type" "$work/session.log"; then
  echo "ardour: Ardour should have found NEW TRELM once, as $type" >&2
  exit 1
fi

status=0
if [ $type = LV2 ]; then
  # The read-outs as the session printed them: "session: read-out EXPORT | LABEL | VALUE".
  readout() { sed -n "s/^session: read-out $1 | $2 | //p" "$work/session.log"; }
  check_readouts() { # EXPORT SCALE INTERVAL
    local hz note interval
    hz=$(readout "$1" "Heard frequency")
    note=$(readout "$1" "Heard note")
    interval=$(readout "$1" "Added interval")
    echo "ardour: read-outs after the $tone_hz Hz export with Scale \"$2\": heard ${hz:-none} Hz," \
      "note ${note:-none}, interval ${interval:-none}"
    if awk -v hz="$hz" -v note="$note" -v interval="$interval" -v tone="$tone_hz" -v want="$3" \
      'BEGIN { exit !(hz != "" && hz > tone * 0.99 && hz < tone * 1.01 && note == 57 && interval == want) }'; then
      echo "ok  : Ardour reads the frequency and note heard and the interval $3"
    else
      echo "FAIL: Ardour should read about $tone_hz Hz, note 57 and interval $3"
      status=1
    fi
  }
  check_readouts wet 3th 3
  check_readouts fifth 5th 7
fi
echo "ardour: default parameters (Scale \"3th\", Key \"C\") against bypassed"
"$analyse" "$work/export/wet.wav" "$work/export/dry.wav" "$tone_hz" "$third_hz" \
  || status=1
echo "ardour: Scale \"5th\" against bypassed"
"$analyse" "$work/export/fifth.wav" "$work/export/dry.wav" "$tone_hz" "$fifth_hz" \
  || status=1
exit $status
