#!/usr/bin/env bash
# machctl.exe under Wine against machctl-deck on the Linux side of a pseudo-terminal mapped to
# COM1: each command of the table that does not run long, with --json, compared with the Linux
# build's machctl on a deck in the same state (a fresh machctl-deck for each run); jog 10
# landing exactly; usage errors (Windows' 32-bit long) in the same words; the Windows port
# names (--device COM12, \\.\com12, a COM port mapped to nowhere, one that does not exist, a
# device path that is no COM port). COM1 and COM12 are mapped to a link that is pointed at each
# new deck's pseudo-terminal, COM2 to COM9 to paths that do not exist; COM200 is in no mapping.
# Wine gives the machine's own serial devices to the first COM names left free (COM10, COM11,
# ...), which no test here names.
#
#   tests/win32/cli-tests.sh NATIVE_BUILD_DIR WIN32_BUILD_DIR
set -euo pipefail
native=$(cd "$1" && pwd)
win32=$(cd "$2" && pwd)
export WINEPREFIX="$win32/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
exe="$win32/bin/machctl.exe"
work="$win32/cli-tests"
rm -rf "$work"
mkdir -p "$work"
line="$work/deck-line" # COM1 and COM12, and the Linux machctl's --device

deck=""
stop_deck() {
  [[ -z $deck ]] || { kill "$deck" && wait "$deck"; } 2>/dev/null || true
  deck=""
}
trap 'stop_deck; wineserver -k >/dev/null 2>&1 || true' EXIT

# start_deck [DECK OPTION...]: a fresh machctl-deck, its pseudo-terminal behind $line.
start_deck() {
  stop_deck
  : >"$work/deck.path"
  "$native/machctl-deck" "$@" >"$work/deck.path" 2>>"$work/deck.log" &
  deck=$!
  for _ in $(seq 100); do
    [[ -s $work/deck.path ]] && break
    sleep 0.05
  done
  local pty
  pty=$(head -n 1 "$work/deck.path")
  [[ -n $pty ]] || { echo "machctl-deck did not start:" && cat "$work/deck.log"; exit 1; } >&2
  ln -sfn "$pty" "$line"
}

# The two commands: their stdout with carriage returns removed (Windows writes CR LF), then
# the exit status on a line of its own. Bounded to a minute.
linux() {
  local status=0
  timeout 60 "$native/machctl" --device "$line" "$@" 2>>"$work/linux.err" || status=$?
  echo "exit $status"
}
# Each Windows process finds PARODD cleared, as on a fresh pseudo-terminal: one that has it
# refuses the same setting again under Wine (see Win32ComTest.cpp).
windows() {
  local status=0
  [[ -e $line ]] && stty -F "$line" -parodd
  timeout 60 wine "$exe" "$@" 2>>"$work/windows.err" | tr -d '\r' || status=${PIPESTATUS[0]}
  echo "exit $status"
}

if [[ ! -f $WINEPREFIX/system.reg ]]; then
  wineboot -i >/dev/null 2>&1
  wineserver -w
fi
# COM12 as well as COM1 (map_com1 restarts the server, which then reads both).
wine reg add 'HKLM\Software\Wine\Ports' /v COM12 /t REG_SZ /d "$line" /f >/dev/null 2>&1
# shellcheck source=tests/win32/com-pair.sh
source "$(dirname "${BASH_SOURCE[0]}")/com-pair.sh"
map_com1 "$line"
# The ports that list probes and the checks open lead where the test put them, and COM200 to
# nothing, or nothing is opened (Wine makes its links as its first program starts).
wine reg query 'HKLM\Software\Wine\Ports' >/dev/null 2>&1
for mapped in "1 $line" "2 /nonexistent/machctl-wine-com2" "3 /nonexistent/machctl-wine-com3" \
  "4 /nonexistent/machctl-wine-com4" "12 $line"; do
  link=$(readlink "$WINEPREFIX/dosdevices/com${mapped%% *}" || true)
  [[ $link == "${mapped#* }" ]] || {
    echo "FAIL: COM${mapped%% *} leads to '$link', not to ${mapped#* }" >&2
    exit 1
  }
done
if [[ -e $WINEPREFIX/dosdevices/com200 ]]; then
  echo "FAIL: COM200 is mapped; the test needs it free" >&2
  exit 1
fi

failed=0
ran=0
fail() {
  failed=$((failed + 1))
  printf 'FAIL: %s\n' "$@" >&2
}

# Each row: the deck's options, then machctl's arguments; a few in text. A transport that sets
# the tape moving runs on a deck that follows a command a second later, so that the timecode
# read after it does not depend on how fast the command ran.
rows=(
  '|--json status'
  '|--json tc'
  '|--json tc --watch --count 3'
  '|--json caps'
  '|--json list'
  '|--json --timecode ltc tc'
  '|--json --status-bytes 3 status'
  '|--json stop'
  '|--json eject'
  '|--json release'
  '|--json standby'
  '|--json pause'
  '|--json edit off'
  '|--json local disable'
  '|--json local enable'
  '|--json in-entry'
  '|--json out-entry'
  '|--json step'
  '|--json step -'
  '|--json jog 10'
  '|--json jog -10'
  '|--json jog 2 --specified'
  '|--json cue 01:00:10:00 --wait'
  '|--json raw 61 0C 01'
  '|--json raw 20 99'
  '--response 1000|--json shuttle 1000000000'
  '--response 1000|--json play'
  '--response 1000|--json ff'
  '--response 1000|--json rew'
  '--response 1000|--json record'
  '--response 1000|--json preroll'
  '--response 1000|--json edit on'
  '--response 1000|--json preview'
  '--response 1000|--json review'
  '--response 1000|--json auto-edit'
  '--response 1000|--json shuttle -2.5'
  '--response 1000|--json var 0.5'
  '--response 1000|--json cue 01:00:10:00'
  '--format pal --start 01:00:00:20|--json jog 10'
  '--format df|--json status'
  '--no-tape|--json jog 10'
  '--format df|--json cue 01:02:00:00'
  '--local|--json play'
  '|status'
  '|jog 10'
  '|raw 61 0C 01'
)
# The list's probed devices are named as each system names them.
normalise() { sed -E 's/"device":("[^"]*"|null)/"device":_/g'; }
for row in "${rows[@]}"; do
  read -ra deck_options <<<"${row%%|*}"
  read -ra arguments <<<"${row#*|}"
  start_deck "${deck_options[@]}"
  expected=$(linux "${arguments[@]}" | normalise)
  start_deck "${deck_options[@]}"
  got=$(windows "${arguments[@]}" | normalise)
  ran=$((ran + 1))
  if [[ $expected == exit* || $expected == *'"failed":"connect"'* || $got != "$expected" ]]; then
    fail "machctl ${row#*|} (deck: ${row%%|*}): Linux and Windows differ" \
      "  Linux:   $expected" "  Windows: $got"
  fi
done
stop_deck

# Refused before anything is opened, in the same words: numbers past 32 bits (a long has 32
# on Windows), ranges, an argument beyond ASCII (UTF-8 on both: the code page of machctl.exe's
# manifest), the help's list of commands.
usage=(
  'play é'
  'jog 99999999999'
  'jog 4294967306'
  'cue 4294967296:00:00:00'
  'cue 01:00:4294967356:00'
  '--port=256 play'
  '--port 4294967297 play'
  '--connect-timeout=60001 status'
  '--link-delay=-1 tc'
  'shuttle 1e'
  'raw 7F20 000102030405060708090A0B0C0D0E0F'
  'tc --watch --count 4294967297'
)
for arguments in "${usage[@]}"; do
  read -ra words <<<"$arguments"
  expected=$(linux --json "${words[@]}")
  got=$(windows --json "${words[@]}")
  ran=$((ran + 1))
  [[ $expected == *'"exit_status":2'* && $got == "$expected" ]] ||
    fail "machctl --json $arguments: Linux and Windows differ" "  Linux:   $expected" "  Windows: $got"
done
commands() { awk '/^Subcommands:/ { on = 1; next } on && /^$/ { exit } on { print $1 }'; }
ran=$((ran + 1))
[[ $(linux --help | commands) == "$(windows --help | commands)" ]] ||
  fail "--help lists other commands on Windows"

# jog 10 lands exactly: the timecode before and after, on one deck.
start_deck --start 01:00:00:20
before=$(windows --json tc)
jogged=$(windows --json jog 10)
after=$(windows --json tc)
ran=$((ran + 1))
[[ $before == *'"text":"01:00:00:20"'* && $jogged == *'"moved":10'* &&
  $jogged == *'"text":"01:00:01:00"'* && $after == *'"text":"01:00:01:00"'* ]] ||
  fail "jog 10 from 01:00:00:20" "  before: $before" "  jog:    $jogged" "  after:  $after"

# Windows' port names: COM12 in any spelling is index 12, the same deck.
for device in COM12 '\\.\com12' com12; do
  got=$(windows --json --device "$device" tc)
  ran=$((ran + 1))
  [[ $got == *'"ok":true'*'"text":"01:00:01:00"'*'exit 0' ]] || fail "--device $device tc" "  $got"
done
stop_deck

# check NAME OUTPUT PATTERN...: each pattern matches OUTPUT.
check() {
  local name=$1 output=$2 pattern
  shift 2
  ran=$((ran + 1))
  for pattern in "$@"; do
    # shellcheck disable=SC2053 # a glob pattern
    [[ $output == $pattern ]] || { fail "$name: no $pattern in" "  $output" && return; }
  done
}
# COM3 is mapped to a path that does not exist: Wine opens it, and it is no serial port.
check "--port 3 (mapped to nowhere)" "$(windows --json --port 3 status)" \
  '*"cause":"not_serial"*' '*"device":"*COM3"*' '*"message":"*COM3*' '*"port":3*' '*exit 1'
# COM200 is in no mapping: the port does not exist.
check "--port 200 (no such port)" "$(windows --json --port 200 status)" \
  '*"cause":"no_such_device"*' '*"device":"*COM200"*' '*"message":"*COM200*' '*exit 1'
check "--device /dev/ttyS0 (no COM port)" "$(windows --json --device /dev/ttyS0 status)" \
  '*"usage_error":*' '*exit 2'
check "--emulate" "$(windows --json --emulate status)" '*machctl-deck.exe*' '*exit 2'
: >"$work/windows.err"
check "the text output" "$(windows --port 3 status)" '*exit 1'
check "--port 3's text message" "$(cat "$work/windows.err")" '*COM3*'

echo "win32-cli: $((ran - failed)) passed, $failed failed"
[[ $failed -eq 0 ]]
