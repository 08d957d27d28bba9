#!/usr/bin/env bash
# machctl.exe in a console under Wine. Run from a tty (tmux), Wine gives the program a console
# of its own: GetConsoleMode succeeds, virtual-terminal output is taken, keys come as input
# records and Ctrl-C as a console control event. tests/cli/watch-tmux.sh drives the panel and
# a jog stopped by Ctrl-C there, COM1 mapped to a link that each of its decks' pseudo-terminals
# is put at; then keys from a pipe (no console: the input's own thread). COM2 to COM9 are
# mapped to paths that do not exist. What Wine cannot show: a console's close, the
# shutdown, Ctrl-Break from a keyboard, a console without virtual-terminal processing, a
# console resized while the program runs.
#
#   tests/win32/console-tests.sh NATIVE_BUILD_DIR WIN32_BUILD_DIR
set -euo pipefail
native=$(cd "$1" && pwd)
win32=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
export WINEPREFIX="$win32/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
machctl="$win32/bin/machctl.exe"
work=$(mktemp -d)
deck=""

cleanup() {
  if [[ -n $deck ]]; then kill "$deck" 2>/dev/null || true; fi
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# shellcheck source=tests/win32/com-pair.sh
source "$here/com-pair.sh"
ensure_prefix
map_com1 "$work/com1"

echo "== machctl.exe watch and jog in a Wine console (tmux)"
# Wine's console on a tty reads its size once and counts an escape sequence's bytes as columns
# where it wraps, so a panel resized to 40x6 scrolls there (and not in a Windows console); it
# shows the ESC [ K that erases jog's progress line as text.
WATCH_NO_FIT="Wine's console" WATCH_NO_ERASE="Wine's console" WATCH_DEVICE_LINK="$work/com1" WATCH_DEVICE=COM1 sh "$here/../cli/watch-tmux.sh" "wine $machctl" "$native/machctl-deck"

# start_deck: a fresh deck at COM1's link.
start_deck() {
  [[ -n $deck ]] && { kill "$deck" 2>/dev/null || true; wait "$deck" 2>/dev/null || true; }
  rm -f "$work/path"
  "$native/machctl-deck" >"$work/path" 2>/dev/null &
  deck=$!
  for _ in $(seq 100); do
    [[ -s $work/path ]] && break
    sleep 0.1
  done
  [[ -s $work/path ]] || fail "machctl-deck did not start"
  ln -sfn "$(head -n 1 "$work/path")" "$work/com1"
}

echo "== keys from a pipe: space plays, the end of the input ends the panel"
start_deck
status=0
printf ' ' | timeout 30 wine "$machctl" --device COM1 watch >"$work/frames" 2>"$work/err" || status=$?
[[ $status == 0 ]] || fail "watch with piped keys exited $status: $(cat "$work/err")"
grep -q "last: play: done" "$work/frames" || fail "the piped space did not play"
stty -F "$work/com1" -parodd  # for the second open, as in watch-tmux.sh
state=$(timeout 30 wine "$machctl" --device COM1 --json status | tr -d '\r')
[[ $state == *'"state":"play"'* ]] || fail "the deck is not in play after the piped space: $state"

echo "watch and Ctrl-C under Wine: all passed"
