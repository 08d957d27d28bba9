#!/usr/bin/env bash
# machctl-deck.exe under Wine: the emulated deck serving COM1, mapped to one end of a socat pty
# pair, answers the native machctl command on the other end (status, tc, play, jog 10 landing
# on the frame, stop), writes its position record, and ends cleanly on Ctrl-C (the SIGINT Wine
# turns into the console's control event). Before that, what it refuses: no --tty (Windows has
# no pseudo-terminals), a COM port mapped to a path that does not exist. COM2 to COM9 are
# mapped to such paths, so no serial device of this machine is opened. Then the examples that
# act as a deck (examples/c/act_as_deck.c as the build makes it, examples/cpp/act_as_deck.cpp
# built here against the DLL) on COM1 the same way: play, and what they answered on Ctrl-C.
#
#   tests/win32/deck-tests.sh NATIVE_BUILD_DIR WIN32_BUILD_DIR [MACHCTL_DECK_EXE]
set -euo pipefail
native=$(cd "$1" && pwd)
win32=$(cd "$2" && pwd)
deck_exe=${3:-$win32/bin/machctl-deck.exe}
export WINEPREFIX="$win32/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
work="$win32/deck-tests"
rm -rf "$work" && mkdir -p "$work"

pids=()
cleanup() {
  # A program serve started leads a process group: the group, with its child under start.exe.
  for pid in "${pids[@]}"; do kill -- "-$pid" 2>/dev/null || kill "$pid" 2>/dev/null || true; done
  wineserver -k >/dev/null 2>&1 || true
}
trap cleanup EXIT

fail() {
  echo "FAIL: $1" >&2
  for log in "$work"/*.log; do
    [[ -s $log ]] && echo "$(basename "$log"):" >&2 && tr -d '\r' <"$log" | tail -n 20 >&2
  done
  exit 1
}

if [[ ! -f $WINEPREFIX/system.reg ]]; then
  echo "== creating a private Wine prefix in $WINEPREFIX"
  wineboot -i >/dev/null 2>&1
  wineserver -w
fi

# map_com1, start_pty_pair
# shellcheck source=tests/win32/com-pair.sh
source "$(dirname "${BASH_SOURCE[0]}")/com-pair.sh"
start_pty_pair "$work" || fail "socat made no pty pair: $(cat "$work/socat.log")"
map_com1 "$windows_end"

# The build's architecture, from its toolchain file (cmake/mingw-w64-ARCH.cmake): the C++
# example is built with its compiler.
arch=$(sed -n 's/^CMAKE_TOOLCHAIN_FILE:[A-Z]*=.*mingw-w64-\(.*\)\.cmake$/\1/p' "$win32/CMakeCache.txt")
compiler=$arch-w64-mingw32-g++-posix
echo "== machctl-deck.exe under Wine ($arch): what it refuses"
# expect_refusal CODE PATTERN ARGS...: exits with CODE and says what matches PATTERN (grep -E)
# on standard error.
expect_refusal() {
  local code=$1 words=$2 got=0
  shift 2
  timeout 30 wine "$deck_exe" "$@" >"$work/refused.out" 2>"$work/refused.err" || got=$?
  [[ $got -eq $code ]] || fail "machctl-deck.exe $*: exit $got, not $code: $(cat "$work/refused.err")"
  grep -q -E -- "$words" "$work/refused.err" ||
    fail "machctl-deck.exe $*: '$words' not in: $(tr -d '\r' <"$work/refused.err")"
  echo "   $*: exit $code, $(head -n 1 "$work/refused.err" | tr -d '\r')"
}
expect_refusal 2 "--tty COM5" --position-log "$work/unused.log"
# Wine opens a COM port mapped to a missing path and refuses its settings; Windows would say
# the port does not exist. Either way the line's own words, naming the port.
# A port that does not open leaves the position log of an earlier run as it was.
echo "an earlier run" >"$work/earlier.log"
expect_refusal 1 "^machctl-deck: cannot (open|set up) COM5: ." --tty COM5 --position-log "$work/earlier.log"
[[ ! -e $work/unused.log ]] || fail "a refused start wrote its position log"
[[ $(cat "$work/earlier.log") == "an earlier run" ]] || fail "a port that did not open emptied the position log"
timeout 30 wine "$deck_exe" --help | tr -d '\r' >"$work/help.txt" || fail "--help failed"
grep -q "COM port" "$work/help.txt" || fail "--help does not say a COM port is served"

echo "== machctl-deck.exe on COM1 = $windows_end, the native machctl on $linux_end"
# serve NAME PROGRAM ARGS...: starts PROGRAM under Wine, its output in $work/NAME.out and .log,
# and waits until it prints COM1, the line it serves; $served is its process group. A group of
# its own: wine runs the program as a child of start.exe, and Ctrl-C goes to the group, as a
# terminal sends it.
serve() {
  local name=$1
  shift
  stty -F "$windows_end" -parodd # a set PARODD refuses odd parity (see Win32ComTest.cpp)
  setsid wine "$@" >"$work/$name.out" 2>"$work/$name.log" &
  served=$!
  pids+=("$served")
  for _ in $(seq 200); do
    [[ -s $work/$name.out ]] && break
    sleep 0.05
  done
  [[ $(head -n 1 "$work/$name.out" | tr -d '\r') == COM1 ]] || fail "$name did not start on COM1"
}
# interrupt NAME: Ctrl-C to what serve started; it must end within 10 s, with 0.
interrupt() {
  local code=0
  kill -INT -- "-$served"
  for _ in $(seq 200); do
    kill -0 "$served" 2>/dev/null || break
    sleep 0.05
  done
  kill -0 "$served" 2>/dev/null && fail "$1 still runs 10 s after Ctrl-C"
  wait "$served" || code=$?
  [[ $code -eq 0 ]] || fail "$1 ended with $code after Ctrl-C"
}

# Wine's console channel says when its default handler ends a process on Ctrl-C (which it does
# with 0, as the deck's own stop does): the deck's handler must have taken the event instead.
WINEDEBUG=-all,fixme+console serve deck "$deck_exe" --tty COM1 --position-log "$work/positions.record"

machctl=(timeout 30 "$native/machctl" --device "$linux_end")
# timecode: the deck's timecode as tc --json gives it.
timecode() {
  "${machctl[@]}" --json tc | sed -n 's/.*"text":"\([0-9:;]*\)".*/\1/p'
}
# frames TIMECODE: the frame count of a 30 fps non-drop timecode.
frames() {
  local h m s f
  IFS=: read -r h m s f <<<"$1"
  echo $(((10#$h * 3600 + 10#$m * 60 + 10#$s) * 30 + 10#$f))
}
status=$("${machctl[@]}" status) || fail "status: $status"
for expected in "state:           stop" "timecode:        01:00:00:00" "remote:          yes"; do
  [[ $status == *"$expected"* ]] || fail "status lacks '$expected': $status"
done
before=$(timecode)
[[ -n $before ]] || fail "tc gave no timecode"
"${machctl[@]}" jog 10 >"$work/jog.out" || fail "jog 10: $(cat "$work/jog.out")"
after=$(timecode)
[[ $(($(frames "$after") - $(frames "$before"))) -eq 10 ]] ||
  fail "jog 10 went from $before to $after"
grep -q "moved:        10" "$work/jog.out" || fail "jog 10 says: $(cat "$work/jog.out")"
echo "   status, tc $before, jog 10 landed on $after"
"${machctl[@]}" play >/dev/null || fail "play was refused"
sleep 0.5
played=$(timecode)
[[ $(frames "$played") -gt $(frames "$after") ]] || fail "the tape stood at $played in play"
"${machctl[@]}" --json status | grep -q '"state":"play"' || fail "status in play is not play"
"${machctl[@]}" stop >/dev/null || fail "stop was refused"
echo "   play ran the tape to $played, stop"

# Ctrl-C: Wine hands SIGINT to the console's control handler; the deck closes its line and its
# position log, and ends with 0 (not STATUS_CONTROL_C_EXIT, which a process without a handler
# ends with).
interrupt machctl-deck.exe
if grep -a -q "default_ctrl_handler" "$work/deck.log"; then
  fail "Ctrl-C ended machctl-deck.exe by Wine's default handler, not its own"
fi
modes=$(tr -d '\r' <"$work/positions.record" | awk '{print $3}' | tr '\n' ' ')
[[ $modes == *"jog"*"play"*"stop"* ]] || fail "the position record holds: $modes"
echo "win32-deck: machctl-deck.exe answered status, tc, jog 10, play and stop on COM1 and" \
  "ended on Ctrl-C with its position record"

# The examples: on Ctrl-C each stops its device and says how many blocks it answered.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
"$compiler" -std=c++17 -Wall -Wextra -Wpedantic -Werror -I"$root" \
  "$root/examples/cpp/act_as_deck.cpp" "$win32/libmachctl.dll.a" "$win32/libmachctl_support.dll.a" \
  -static -o "$work/act_as_deck_cpp.exe"
WINEPATH=$(winepath -w "$win32/bin")
export WINEPATH
for example in "$win32/bin/act_as_deck.exe" "$work/act_as_deck_cpp.exe"; do
  name=$(basename "$example" .exe)
  serve "$name" "$example" COM1
  "${machctl[@]}" status | grep -q "state:           stop" || fail "$name: status is not stop"
  "${machctl[@]}" play >/dev/null || fail "$name: play was refused"
  "${machctl[@]}" status | grep -q "state:           play" || fail "$name: status is not play"
  "${machctl[@]}" stop >/dev/null || fail "$name: stop was refused"
  interrupt "$name"
  said=$(tr -d '\r' <"$work/$name.out")
  [[ $said =~ answered\ [1-9][0-9]*\ blocks ]] ||
    fail "$name printed: $said"
  echo "   $name on COM1: $(echo "$said" | tail -n 1)"
done
echo "win32-deck: the examples acted as a deck on COM1 and said what they answered on Ctrl-C"
