#!/usr/bin/env bash
# machctl.exe capture and log under Wine, against machctl-deck on the Linux side of a
# pseudo-terminal mapped to COM1 (COM2 to COM9 mapped to paths that do not exist):
# 1. capture with hooks run by cmd.exe: the clip's variables over machctl's own (a name of
#    another case included), the hook's output in the OEM code page logged as UTF-8 (a clip
#    named café), a long UTF-8 line in pieces of whole characters, input from NUL while
#    machctl's own input stays open, the hook's output and exit status in capture.log and on
#    stderr, a hook that writes without end named as left running (and still running) and
#    the run ending all the same;
# 2. log to a file (CSV; exists without --append or --force; --append keeps one header) and
#    JSON lines to standard output, the bytes as on Linux (no CR).
#
#   tests/win32/capture-tests.sh NATIVE_BUILD_DIR WIN32_BUILD_DIR
set -euo pipefail
native=$(cd "$1" && pwd)
win32=$(cd "$2" && pwd)
export WINEPREFIX="$win32/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
machctl="$win32/bin/machctl.exe"
work="$win32/capture-test"
rm -rf "$work"
mkdir -p "$work"

# shellcheck source=tests/win32/com-pair.sh
source "$(dirname "${BASH_SOURCE[0]}")/com-pair.sh"

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wineserver -k >/dev/null 2>&1 || true
}
trap cleanup EXIT

failed=0
check() { # check DESCRIPTION COMMAND...: says whether the command holds
  if "${@:2}"; then
    echo "ok: $1"
  else
    echo "FAIL: $1" >&2
    failed=$((failed + 1))
  fi
}
has() { grep -q -F -- "$2" "$1"; }

ensure_prefix
start_native_deck "$work" || { echo "machctl-deck did not start" >&2; exit 1; }
map_com1 "$pty"

win() { winepath -w "$1" 2>/dev/null | tr -d '\r'; }
run() { # run NAME ARGUMENTS...: machctl.exe on COM1, out and err in NAME.out and NAME.err
  local name=$1
  shift
  # A pseudo-terminal keeps PARODD and refuses PARENB: once set, Wine's SetCommState of odd
  # parity fails (see Win32ComTest.cpp); each process starts with it clear.
  stty -F "$pty" -parodd
  set +e
  timeout 120 wine "$machctl" --port 1 "$@" >"$work/$name.out" 2>"$work/$name.err"
  echo $? >"$work/$name.status"
  set -e
  tr -d '\r' <"$work/$name.err" >"$work/$name.text"
}
status() { [[ $(cat "$work/$1.status") == "$2" ]]; }

echo "== capture with cmd.exe hooks, $pty as COM1"
printf 'name,in,out\ncaf\xc3\xa9,01:00:02:00,01:00:02:10\n' >"$work/one.csv"
# machctl's own input a pipe that stays open: a hook that took it would wait on it.
exec 3< <(exec sleep 150)
pids+=($!)
line=$(printf 'y%.0s' $(seq 100))
# A UTF-8 line of 6001 bytes: cut at 4096, its first piece would end within an é.
accents() { printf '\xc3\xa9%.0s' $(seq "$1"); } # accents N: é N times
printf 'x%s%s\n' "$(accents 2047)" "$(accents 953)" >"$work/long.txt"
machctl_clip_name="machctl's own" run capture capture "$(win "$work/one.csv")" \
  --output "$(win "$work/out")" --preroll 1 --postroll 0 --json \
  --on-start 'echo name=%MACHCTL_CLIP_NAME% hook=%MACHCTL_HOOK% in=%MACHCTL_CLIP_IN%& set machctl_clip_n& type '"$(win "$work/long.txt")"'& set /p x=& echo input ended& exit /b 3' \
  --on-stop "for /l %i in (1,1,1000000) do @echo $line" <&3
exec 3<&-
log="$work/out/capture.log"
tr -d '\r' <"$log" >"$work/capture.log.text" 2>/dev/null || true
check "the run ends with its status 0" status capture 0
check "the start hook gets the clip's variables over machctl's own" \
  has "$work/capture.log.text" "clip 1/1 'café' start hook: name=café hook=start in=01:00:02:00"
check "the clip's name takes the place of machctl's own, whatever its case" \
  test "$(grep -c -i -e "start hook: machctl_clip_name=" -e "machctl's own" "$work/capture.log.text")" = 1
check "a long UTF-8 line comes in pieces cut between its characters" \
  test "$(grep -c -x -F -e "clip 1/1 'café' start hook: x$(accents 2047)" \
    -e "clip 1/1 'café' start hook: $(accents 953)" <(cut -d ' ' -f 2- "$work/capture.log.text"))" = 2
check "the start hook's input is NUL" has "$work/capture.log.text" "start hook: input ended"
check "a hook's exit status is logged" \
  has "$work/capture.log.text" "clip 1/1 'café' start hook exited with status 3"
check "capture.log stamps each line with its UTC time" \
  grep -q -E '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}\.[0-9]{3}Z capture ' "$work/capture.log.text"
check "stderr keeps the hooks' lines with --json" has "$work/capture.text" "start hook: name=café"
check "the stop hook's output reaches the log" has "$work/capture.log.text" "stop hook: $line"
summary=$(grep -a '"hooks_left"' "$work/capture.out" | tr -d '\r' | tail -n 1)
left=$(sed -n 's/.*stop hook (pid \([0-9]*\)).*/\1/p' <<<"$summary")
check "the summary names the stop hook left running" test -n "$left"
ends() { wine taskkill /f /pid "$1" >/dev/null 2>&1; }
check "the hook left running runs still (taskkill ends it)" ends "${left:-0}"

echo "== log to a file and to standard output"
csv="$(win "$work/log.csv")"
run log1 log --output "$csv" --format csv --count 5
run log2 log --output "$csv" --format csv --count 5
run log3 log --output "$csv" --format csv --count 3 --append
run log4 log --count 3
frames=$(grep -c '^frame,' "$work/log.csv" || true)
headers=$(grep -c '^kind,t_ms,' "$work/log.csv" || true)
check "log writes a CSV file" status log1 0
check "an existing file is kept without --append or --force" status log2 2
check "the refusal says how to go on" has "$work/log2.text" "exists: give --append to add to it or --force to replace it"
check "--append adds its frames under the one header (8 frames, 1 header)" \
  test "$frames:$headers" = "8:1"
check "the file's lines end in LF alone, as on Linux" test "$(grep -c $'\r' "$work/log.csv" || true)" = 0
check "JSON lines to standard output" status log4 0
check "three frames and the summary on standard output, LF alone" \
  test "$(grep -c '"kind":"frame"' "$work/log4.out"):$(grep -c '"ended_by":"count"' "$work/log4.out"):$(grep -c $'\r' "$work/log4.out" || true)" = "3:1:0"

if ((failed > 0)); then
  for name in capture log1 log2 log3 log4; do
    echo "--- $name: status $(cat "$work/$name.status")"
    head -c 2000 "$work/$name.text"
  done
  echo "--- capture.log"
  grep -v -F "$line" "$work/capture.log.text" | head -n 40 || true
fi
echo "win32-capture: $failed failed"
((failed == 0))
