#!/usr/bin/env bash
# trelm-live against a real JACK server: jackd with the dummy driver, not real-time, 48 kHz and
# 256 frames, under a server name of its own (JACK_DEFAULT_SERVER), so that nothing else on the
# machine is touched; it is stopped at the end whatever happens. It runs synchronously, so that a
# client the busy machine delays holds the cycle up instead of missing it; the driver's own
# thread, woken a period late, still counts an xrun. The cases:
#   no server         exit 1 with one line naming the problem
#   ports and module  an unknown --in or --out port: exit 2 naming it; a missing module: exit 1
#   connections       by default the first capture port feeds 'in' and 'out' feeds the first two
#                     playback ports; a block-size change is followed; SIGTERM: exit 0
#   equal to render   a recorded steel-guitar phrase played through trelm-live and recorded
#                     equals trelm-render's output for the same file, values and 256-sample
#                     blocks, sample for sample, without an xrun (a run the server reports an
#                     xrun in is repeated, at most twice, and the stage says so)
#   display           under tmux the display shows the heard note and Scale; a key changes Scale,
#                     the display shows it and the added voice moves to the new interval; the
#                     quit key: exit 0 and the terminal as it was
#   MIDI              a Program Change loads that program, the On/Off controller switches the
#                     effect off (the output is then the input, bit for bit)
#   server killed     while trelm-live runs under tmux: exit 1 within a second, a message, the
#                     terminal as it was
#
# Usage: tests/end-to-end/live/run.sh BUILD_DIR
#   (BUILD_DIR holds trelm-live, trelm-render, the modules and tests/end-to-end/live/*)
# Prints each case's result and exits 0 when every case passes.
set -euo pipefail

build=$(realpath "${1:?usage: run.sh BUILD_DIR}")
live=$build/trelm-live
render=$build/trelm-render
helpers=$build/tests/end-to-end/live
for f in "$live" "$render" "$helpers/jack_play_record" "$helpers/jack_midi_send" \
  "$helpers/live_phrase" "$helpers/live_analyse"; do
  [ -x "$f" ] || { echo "live: $f is missing (build first)" >&2; exit 1; }
done
for tool in jackd jack_lsp jack_bufsize tmux; do
  command -v $tool >/dev/null || { echo "live: $tool missing (bash scripts/setup.sh live)" >&2; exit 1; }
done

server=trelm-live-stage-$$
export JACK_DEFAULT_SERVER=$server
export JACK_NO_START_SERVER=1 # no client of this stage may start a server of its own
work=$(mktemp -d /tmp/trelm-live-stage.XXXXXX)
tmux_socket=$work/tmux.sock
jackd_pid=""
live_pid=""

start_server() {
  jackd -n "$server" --no-realtime --sync -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
  jackd_pid=$!
  if ! wait_for "jack_lsp >/dev/null 2>&1" 10; then
    cat "$work/jackd.log" >&2
    echo "live: the JACK server did not start" >&2
    exit 1
  fi
}
stop_server() {
  if [ -n "$jackd_pid" ] && kill -0 "$jackd_pid" 2>/dev/null; then
    kill -TERM "$jackd_pid" 2>/dev/null || true
    for _ in $(seq 50); do
      kill -0 "$jackd_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$jackd_pid" 2>/dev/null || true
    wait "$jackd_pid" 2>/dev/null || true
  fi
  jackd_pid=""
  # Semaphores of clients that outlived a killed server carry its name.
  rm -f /dev/shm/jack_sem.*_"${server}"_* 2>/dev/null || true
}
cleanup() {
  if [ -n "$live_pid" ]; then
    kill -KILL "$live_pid" 2>/dev/null || true
  fi
  tmux -S "$tmux_socket" kill-server 2>/dev/null || true
  stop_server
  rm -rf "$work"
}
trap cleanup EXIT

status=0
pass() { echo "live: $1: PASS${2:+ ($2)}"; }
fail() {
  echo "live: $1: FAIL: $2" >&2
  status=1
}

# Waits up to $2 seconds (default 5) for the command $1 to succeed.
wait_for() {
  local deadline=$((SECONDS + ${2:-5}))
  until eval "$1"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.05
  done
}
# Milliseconds since the epoch.
now_ms() { echo $(($(date +%s%N) / 1000000)); }

# trelm-live in the background, not on a terminal: its note lines in $work/$1.out, its messages in
# $work/$1.err; waits until its ports exist.
start_live() {
  local name=$1
  shift
  "$live" "$@" >"$work/$name.out" 2>"$work/$name.err" </dev/null &
  live_pid=$!
  wait_for "grep -q 'running as' '$work/$name.err' || ! kill -0 $live_pid 2>/dev/null" 5
}
# Sends SIGTERM to the running trelm-live and answers its exit status (124: still running
# after a second).
stop_live() {
  kill -TERM "$live_pid"
  local deadline
  deadline=$(($(now_ms) + 1000))
  while kill -0 "$live_pid" 2>/dev/null && [ "$(now_ms)" -lt $deadline ]; do
    sleep 0.02
  done
  if kill -0 "$live_pid" 2>/dev/null; then
    kill -KILL "$live_pid"
    wait "$live_pid" 2>/dev/null || true
    live_pid=""
    return 124
  fi
  local rc=0
  wait "$live_pid" || rc=$?
  live_pid=""
  return $rc
}

# The phrases, rendered once by fluidsynth.
"$helpers/live_phrase" melody "$work/melody.wav"
"$helpers/live_phrase" repeated "$work/repeated.wav"

# --- no server -----------------------------------------------------------------------------
rc=0
JACK_DEFAULT_SERVER=trelm-live-none-$$ "$live" >"$work/none.out" 2>"$work/none.err" </dev/null || rc=$?
if [ $rc -eq 1 ] && [ "$(wc -l <"$work/none.err")" -eq 1 ] &&
  grep -q "no JACK server 'trelm-live-none-$$' is running" "$work/none.err"; then
  pass "no server"
else
  fail "no server" "exit $rc, messages: $(cat "$work/none.err")"
fi

start_server

# --- ports and module ----------------------------------------------------------------------
ok=1
for args in "--in nosuch:capture" "--out system:playback_1 --out nosuch:playback"; do
  rc=0
  # shellcheck disable=SC2086
  "$live" $args >/dev/null 2>"$work/port.err" </dev/null || rc=$?
  if [ $rc -ne 2 ] || ! grep -q "no JACK port 'nosuch:.*' for --" "$work/port.err"; then
    ok=0
    fail "ports and module" "$args: exit $rc, $(cat "$work/port.err")"
  fi
done
rc=0
"$live" --plugin "$work/missing.so" >/dev/null 2>"$work/module.err" </dev/null || rc=$?
if [ $rc -ne 1 ] || ! grep -q "cannot load the plug-in '$work/missing.so'" "$work/module.err"; then
  ok=0
  fail "ports and module" "missing module: exit $rc, $(cat "$work/module.err")"
fi
[ $ok = 1 ] && pass "ports and module"

# --- connections, block-size change, SIGTERM --------------------------------------------------
start_live connect
connections=$(jack_lsp -c trelm-live)
expected=$'trelm-live:in\n   system:capture_1\ntrelm-live:out\n   system:playback_1\n   system:playback_2'
jack_bufsize 512 >/dev/null
sleep 0.3
rc=0
stop_live || rc=$?
jack_bufsize 256 >/dev/null
if [ "$connections" != "$expected" ]; then
  fail "connections" "jack_lsp -c shows: $connections"
elif [ $rc -ne 0 ]; then
  fail "connections" "SIGTERM: exit $rc"
elif ! grep -q "stopped after .* 512 frames" "$work/connect.err"; then
  fail "connections" "the block-size change was not followed: $(cat "$work/connect.err")"
else
  pass "connections" "default ports; 512 frames followed; SIGTERM exit 0"
fi

# --- equal to trelm-render -----------------------------------------------------------------
values=(--scale 5th --key G --tone 0.3 --mix 0.8)
"$render" "${values[@]}" --block 256 "$work/melody.wav" "$work/render.wav" 2>"$work/render.err"
attempt=1
while :; do
  start_live equal --no-connect "${values[@]}"
  rc=0
  "$helpers/jack_play_record" "$work/melody.wav" trelm-live:in trelm-live:out \
    "$work/equal.wav" >"$work/play.out" 2>&1 || rc=$?
  stop_live || true
  if [ $rc -eq 3 ] && [ $attempt -le 2 ]; then
    echo "live: equal to render: the server reported an xrun in run $attempt" \
      "($(cat "$work/play.out")); running it again"
    attempt=$((attempt + 1))
    continue
  fi
  break
done
load=$(grep -o "DSP load mean [0-9.]* %, block peak [0-9.]* %" "$work/equal.err" || true)
if [ $rc -ne 0 ]; then
  fail "equal to render" "$(cat "$work/play.out")"
elif comparison=$("$helpers/live_analyse" equal "$work/render.wav" "$work/equal.wav"); then
  pass "equal to render" "$comparison, 0 xruns, run $attempt; $load"
else
  fail "equal to render" "$comparison"
fi

# --- display under tmux --------------------------------------------------------------------
# The shell in the pane reports trelm-live's exit status and the terminal settings after it.
pane_command() {
  echo "'$live' $* 2>'$work/pane.err'; echo \"status=\$?\" >'$work/pane.status';" \
    "stty -a >'$work/pane.stty'; sleep 60"
}
screen() { tmux -S "$tmux_socket" capture-pane -p; }
terminal_restored() {
  grep -q -- ' icanon' "$work/pane.stty" && grep -q -- ' echo ' "$work/pane.stty" &&
    [ "$(tmux -S "$tmux_socket" display -p '#{alternate_on} #{cursor_flag}')" = "0 1" ]
}
rm -f "$work/pane.status"
tmux -S "$tmux_socket" new-session -d -x 100 -y 25 "$(pane_command --no-connect)"
ok=1
if ! wait_for "jack_lsp 2>/dev/null | grep -q trelm-live:in" 5; then
  ok=0
  fail "display" "trelm-live did not come up: $(screen)"
fi
"$helpers/jack_play_record" "$work/repeated.wav" trelm-live:in trelm-live:out \
  "$work/display.wav" >"$work/play.out" 2>&1 &
player=$!
if [ $ok = 1 ] && ! wait_for "screen | grep -q 'Heard   A3 ' && screen | grep -q 'Scale 3th'" 5; then
  ok=0
  fail "display" "no heard note A3 with Scale 3th on the display: $(screen)"
fi
# The key comes while the second note sounds (it starts 1.2 s into the phrase).
sleep 1.2
tmux -S "$tmux_socket" send-keys s
if [ $ok = 1 ] && ! wait_for "screen | grep -q 'Scale 4th'" 2; then
  ok=0
  fail "display" "the s key did not show Scale 4th: $(screen)"
fi
screen >"$work/display.txt"
rc=0
wait $player || rc=$?
tmux -S "$tmux_socket" send-keys q
wait_for "[ -e '$work/pane.status' ]" 2 || true
if [ $ok = 1 ]; then
  # A3 in C: a third up is C (+3), a fourth up D (+5). The first note sounds before the key, the
  # last ones after it.
  intervals=$("$helpers/live_analyse" intervals "$work/repeated.wav" "$work/display.wav")
  first=$(echo "$intervals" | head -1 | cut -d' ' -f2)
  last=$(echo "$intervals" | tail -2 | cut -d' ' -f2 | tr '\n' ' ')
  if [ $rc -ne 0 ] && [ $rc -ne 3 ]; then
    fail "display" "$(cat "$work/play.out")"
  elif ! echo "$first" | grep -Eq '^(2\.9|3\.0)'; then
    fail "display" "the voice before the key is not a third up: $(echo "$intervals" | tr '\n' ';')"
  elif ! echo "$last" | grep -Eq '^(4\.9|5\.0)[0-9]* (4\.9|5\.0)'; then
    fail "display" "the voice after the key is not a fourth up: $(echo "$intervals" | tr '\n' ';')"
  elif [ "$(cat "$work/pane.status" 2>/dev/null)" != "status=0" ]; then
    fail "display" "quit key: $(cat "$work/pane.status" 2>/dev/null || echo 'still running')"
  elif ! terminal_restored; then
    fail "display" "the terminal was not restored after the quit key"
  else
    pass "display" "heard A3, Scale 3th -> 4th, voice +$first -> +${last%% *} semitones; q exit 0"
  fi
fi
tmux -S "$tmux_socket" kill-server 2>/dev/null || true

# --- MIDI ----------------------------------------------------------------------------------
# Program 0 takes the 5th (A3 -> E4, +7); Program Change 1 loads program 1 (3th: A3 -> C4);
# controller 64 at 0 switches the effect off.
start_live midi --no-connect --midi --onoff-cc 64 --scale 5th
"$helpers/jack_play_record" "$work/repeated.wav" trelm-live:in trelm-live:out \
  "$work/midi.wav" >"$work/play.out" 2>&1 &
player=$!
# Each message goes once the note lines show the previous state, a second into a note.
wait_for "grep -q 'A3 E4' '$work/midi.out'" 5 || true
sleep 1
"$helpers/jack_midi_send" trelm-live:midi_in C0 01
wait_for "grep -q 'A3 C4' '$work/midi.out'" 5 || true
sleep 1.5
"$helpers/jack_midi_send" trelm-live:midi_in B0 40 00
rc=0
wait $player || rc=$?
stop_live || true
lines=$(cut -d' ' -f2- "$work/midi.out" | grep -v '^- -$' | uniq | tr '\n' ',')
intervals=$("$helpers/live_analyse" intervals "$work/repeated.wav" "$work/midi.wav" | cut -d' ' -f2 |
  tr '\n' ' ')
if [ $rc -ne 0 ] && [ $rc -ne 3 ]; then
  fail "MIDI" "$(cat "$work/play.out")"
elif [ "$lines" != "A3 E4,A3 C4,A3 -," ]; then
  fail "MIDI" "note lines (heard, added) were: $lines"
elif ! echo "$intervals" | grep -Eq '^(6\.9|7\.0)[0-9]* .* (2\.9|3\.0)[0-9]* '; then
  fail "MIDI" "the voice did not move from +7 to +3: $intervals"
elif ! tail=$("$helpers/live_analyse" equal-tail "$work/repeated.wav" "$work/midi.wav") ||
  [ "${tail%%.*}" -lt 4 ]; then
  fail "MIDI" "with the effect off the output is not the input: equal for the last ${tail:-0} s"
else
  pass "MIDI" "Program Change 1: +7 -> +3 semitones; controller 64 off: output = input for the last $tail s"
fi

# --- server killed -------------------------------------------------------------------------
rm -f "$work/pane.status"
tmux -S "$tmux_socket" new-session -d -x 100 -y 25 "$(pane_command --no-connect)"
tmux_cmd_ok=1
wait_for "jack_lsp 2>/dev/null | grep -q trelm-live:in" 5 || tmux_cmd_ok=0
sleep 0.3
killed_at=$(now_ms)
kill -KILL "$jackd_pid"
wait "$jackd_pid" 2>/dev/null || true
wait_for "[ -e '$work/pane.status' ]" 3 || true
took=$(($(now_ms) - killed_at))
# A killed server leaves its entry in JACK's registry of servers (which holds a few) and its
# shared memory; a server of the same name started and stopped again clears both.
start_server
stop_server
if [ $tmux_cmd_ok = 0 ]; then
  fail "server killed" "trelm-live did not come up: $(screen)"
elif [ "$(cat "$work/pane.status" 2>/dev/null)" != "status=1" ]; then
  fail "server killed" "$(cat "$work/pane.status" 2>/dev/null || echo 'still running')"
elif [ $took -ge 1000 ]; then
  fail "server killed" "exit took $took ms"
elif ! grep -q "the JACK server went away" "$work/pane.err"; then
  fail "server killed" "no message: $(cat "$work/pane.err")"
elif ! terminal_restored; then
  fail "server killed" "the terminal was not restored"
else
  pass "server killed" "exit 1 after $took ms, terminal restored"
fi

if [ -n "${TRELM_LIVE_CAPTURE:-}" ]; then
  cp "$work/display.txt" "$TRELM_LIVE_CAPTURE"
fi
exit $status
