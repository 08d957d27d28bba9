#!/bin/sh
# machctl watch in a real terminal: tmux runs the panel against machctl-deck, sends keys and
# reads the screen with capture-pane. Every wait polls the screen with a generous bound.
#
#   tests/cli/watch-tmux.sh PATH-TO-machctl PATH-TO-machctl-deck
#
# With WATCH_DEVICE_LINK and WATCH_DEVICE set (tests/win32/console-tests.sh: machctl.exe under
# Wine), each deck's pseudo-terminal is linked at WATCH_DEVICE_LINK and the panel opens
# WATCH_DEVICE (COM1, which Wine maps to the link) in place of the deck's path; WATCH_NO_FIT
# (why) leaves out the small window, WATCH_NO_ERASE (why) the check of the erased progress line.
set -eu
machctl=$1
deck=$2
socket="machctl-watch-test-$$"
work=$(mktemp -d)
deck_pid=""

cleanup() {
  tmux -L "$socket" kill-server 2>/dev/null || true
  [ -n "$deck_pid" ] && kill "$deck_pid" 2>/dev/null && wait "$deck_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
# sh runs the EXIT trap on exit, not on a signal: these make a signal an exit.
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
# The tmux server leaves the script's process tree, and a panel it keeps would go on re-opening
# its deck's /dev/pts path, written into whatever later gets that number. A watchdog outside the
# tree ends the server once this script is gone, however it ended (a SIGKILL runs no trap).
( setsid sh -c 'while kill -0 "$1" 2>/dev/null; do sleep 1; done; tmux -L "$2" kill-server' \
    watchdog "$$" "$socket" </dev/null >/dev/null 2>&1 & )

fail() {
  echo "FAIL: $*" >&2
  echo "--- screen:" >&2
  screen >&2 || true
  exit 1
}

screen() {
  tmux -L "$socket" capture-pane -p -t panel
}

# wait_for TEXT [SECONDS]: polls the screen until it shows TEXT.
wait_for() {
  tries=$(( ${2:-15} * 10 ))
  while ! screen | grep -qF -- "$1"; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || fail "the screen never showed '$1'"
    sleep 0.1
  done
}

# wait_exit [SECONDS]: polls until the panel's exit status is written; prints it.
wait_exit() {
  tries=$(( ${1:-15} * 10 ))
  while [ ! -s "$work/exit" ]; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || fail "the panel did not end"
    sleep 0.1
  done
  cat "$work/exit"
}

# start_panel [DECK OPTIONS...]: a fresh deck and a panel on it in an 80x24 window (or the
# machctl command in $command).
start_panel() {
  tmux -L "$socket" kill-server 2>/dev/null || true
  if [ -n "$deck_pid" ]; then kill "$deck_pid" 2>/dev/null; wait "$deck_pid" 2>/dev/null || true; fi
  rm -f "$work/path" "$work/exit"
  "$deck" "$@" >"$work/path" 2>/dev/null &
  deck_pid=$!
  tries=100
  while [ ! -s "$work/path" ]; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || fail "machctl-deck did not start"
    sleep 0.1
  done
  pty=$(head -n 1 "$work/path")
  device=$pty
  if [ -n "${WATCH_DEVICE_LINK:-}" ]; then
    ln -sfn "$pty" "$WATCH_DEVICE_LINK"
    device=$WATCH_DEVICE
  fi
  tmux -L "$socket" -f /dev/null new-session -d -s panel -x 80 -y 24 \
    "$machctl --device $device ${command:-watch}; echo \$? >$work/exit; sleep 60"
}

timecode_frames() {
  screen | sed -n 's/^Timecode  \([0-9][0-9]\):\([0-9][0-9]\):\([0-9][0-9]\)[:;]\([0-9][0-9]\).*/\1 \2 \3 \4/p' |
    { read -r h m s f; echo $(( (((1$h - 100) * 60 + 1$m - 100) * 60 + 1$s - 100) * 30 + 1$f - 100 )); }
}

echo "== keys act, the labels follow the status bits"
start_panel
wait_for "Mode      stop"
wait_for "Remote yes"
tmux -L "$socket" send-keys -t panel Space
wait_for "last: play: done"
wait_for "Mode      play"
tmux -L "$socket" send-keys -t panel l
wait_for "Mode      jog +1.00x"
tmux -L "$socket" send-keys -t panel l
wait_for "Mode      shuttle +2.00x"
tmux -L "$socket" send-keys -t panel k
wait_for "last: pause: done"
wait_for "Mode      still"
screen | grep -q "x$" && fail "a speed shows while the tape is still"

echo "== five quick arrow presses move five frames"
before=$(timecode_frames)
tmux -L "$socket" send-keys -t panel Right Right Right Right Right
wait_for "last: jog +1: done" 30
tries=300
while [ $(( $(timecode_frames) - before )) -lt 5 ]; do
  tries=$((tries - 1))
  [ "$tries" -gt 0 ] || fail "five presses moved $(( $(timecode_frames) - before )) frames"
  sleep 0.1
done
while screen | grep -q "running\|waiting"; do sleep 0.1; done
moved=$(( $(timecode_frames) - before ))
[ "$moved" -le 10 ] || fail "five presses moved $moved frames"

if [ -n "${WATCH_NO_FIT:-}" ]; then
  echo "== the panel fits a 40x6 terminal: not here ($WATCH_NO_FIT)"
else
  echo "== the panel fits a 40x6 terminal"
  tmux -L "$socket" resize-window -t panel -x 40 -y 6
  wait_for "Mode      still"
  [ "$(screen | head -n 1 | cut -c1-13)" = "machctl watch" ] || fail "the title scrolled away"
  screen | grep -q "Timecode  " || fail "no timecode in 40x6"
  [ "$(screen | awk '{ if (length($0) > 40) n++ } END { print n + 0 }')" -eq 0 ] || fail "wider than 40"
fi
tmux -L "$socket" send-keys -t panel q
[ "$(wait_exit 5)" = 0 ] || fail "q did not exit 0"

echo "== a dead line blanks the state, and q still acts"
start_panel --fault drop-line=60
wait_for "Mode      stop"
tmux -L "$socket" send-keys -t panel Space
wait_for "no answer since" 20
wait_for "Timecode  --:--:--:--"
screen | grep -q "Mode      play" && fail "a stale state shows beside a dead line"
tmux -L "$socket" send-keys -t panel q
[ "$(wait_exit 2)" = 1 ] || fail "q on a dead line did not exit 1 at once"

echo "== a deck that falls silent and answers again is picked up again"
start_panel
wait_for "Mode      stop"
kill -STOP "$deck_pid"
wait_for "no answer since" 10
kill -CONT "$deck_pid"
# After the silence the panel opens the port again. Under Wine that open cannot set the parity
# a pseudo-terminal kept (PARODD; see tests/win32/Win32ComTest.cpp) until the flag is cleared.
[ -z "${WATCH_DEVICE_LINK:-}" ] || stty -F "$pty" -parodd
wait_for "Mode      stop" 20
wait_for "Timecode  01:00:00:00"
tmux -L "$socket" send-keys -t panel q
[ "$(wait_exit 5)" = 0 ] || fail "q did not exit 0 once the deck answered again"

echo "== Ctrl-C ends the panel with 130"
start_panel
wait_for "Mode      stop"
tmux -L "$socket" send-keys -t panel C-c
[ "$(wait_exit 5)" = 130 ] || fail "Ctrl-C did not exit 130"
echo "== jog on a terminal shows the frames to go, and Ctrl-C stops it and the tape"
command="jog 300" start_panel
wait_for "frames to go" 20
tmux -L "$socket" send-keys -t panel C-c
[ "$(wait_exit 5)" = 130 ] || fail "Ctrl-C did not stop jog with 130"
# The progress line is erased before the stop's report, which begins a line of its own (unless
# WATCH_NO_ERASE says why the terminal cannot show that).
[ -n "${WATCH_NO_ERASE:-}" ] || screen | grep -q '^failed: *jog' ||
  fail "the stop's report does not begin its line"
# A pseudo-terminal keeps PARODD, which a second Wine program then cannot ask for again (see
# tests/win32/Win32ComTest.cpp); the native machctl sets it afresh either way.
stty -F "$pty" -parodd
state=$($machctl --device "$device" --json status | tr -d '\r')
case $state in
  *'"state":"stop"'*) ;;
  *) fail "the tape was not stopped after Ctrl-C: $state" ;;
esac
echo "watch in tmux: all passed"
