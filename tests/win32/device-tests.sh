#!/usr/bin/env bash
# The device side across Wine, both ways, with the scripted deck of DeviceTestHost.cpp:
# 1. the DLL's controller (machctl_win32_device_tests) on COM1, mapped to the pseudo-terminal
#    that the native machctl_device_test_host serves; one process a test, PARODD cleared
#    before each (see Win32ComTest.cpp);
# 2. the DLL's device side (machctl_win32_device_host) serving COM1, mapped to one end of a
#    socat pty pair, and the native machctl command as the controller on the other end.
# It uses the Wine prefix com-tests.sh made; COM2 to COM9 stay mapped to paths that do not
# exist.
#
#   tests/win32/device-tests.sh NATIVE_BUILD_DIR WIN32_BUILD_DIR
set -euo pipefail
native=$(cd "$1" && pwd)
win32=$(cd "$2" && pwd)
export WINEPREFIX="$win32/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
[[ -f $WINEPREFIX/system.reg ]] || { echo "no Wine prefix in $WINEPREFIX: run com-tests.sh first" >&2; exit 1; }

pids=()
cleanup() {
  exec 3>&- 4>&- 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wineserver -k >/dev/null 2>&1 || true
}
trap cleanup EXIT

# map_com1, start_pty_pair
# shellcheck source=tests/win32/com-pair.sh
source "$(dirname "${BASH_SOURCE[0]}")/com-pair.sh"

# first_line FILE: the first line of FILE once it has one (within 10 s), without a CR.
first_line() {
  for _ in $(seq 200); do
    [[ -s $1 ]] && break
    sleep 0.05
  done
  head -n 1 "$1" | tr -d '\r'
}

# 1. The DLL's controller against the native device. The host serves until its input closes.
rm -f "$win32/device-host.in" && mkfifo "$win32/device-host.in"
"$native/tests/machctl_device_test_host" <"$win32/device-host.in" >"$win32/device-host.path" \
  2>"$win32/device-host.log" &
pids+=($!)
exec 3>"$win32/device-host.in"
pty=$(first_line "$win32/device-host.path")
[[ -n $pty ]] || { echo "machctl_device_test_host did not start:" >&2; cat "$win32/device-host.log" >&2; exit 1; }
map_com1 "$pty"
suite="$win32/bin/machctl_win32_device_tests.exe"
echo "== the DLL's controller under Wine against the device side on Linux, COM1 = $pty"
failed=0
ran=0
for test in $(wine "$suite" --gtest_list_tests | tr -d '\r' | awk '/^[^ ]/ {suite=$1} /^  / {print suite $1}'); do
  stty -F "$pty" -parodd
  if wine "$suite" --gtest_filter="$test" >"$win32/device-test.log" 2>&1; then
    grep -a -E '^\[ +OK +\]' "$win32/device-test.log" | tr -d '\r'
  else
    failed=$((failed + 1))
    tr -d '\r' <"$win32/device-test.log"
    echo "the device host's log:" && cat "$win32/device-host.log"
  fi
  ran=$((ran + 1))
done
exec 3>&-
echo "win32-device controller: $((ran - failed)) passed, $failed failed"
[[ $failed -eq 0 && $ran -gt 0 ]]

# 2. The DLL's device side against the native controller, across a pty pair.
start_pty_pair "$win32" || { echo "socat made no pty pair: $(cat "$win32/socat.log")" >&2; exit 1; }
map_com1 "$windows_end"
fail() {
  echo "FAIL: $1" >&2
  echo "the Win32 device host's log:" >&2 && tr -d '\r' <"$win32/win-host.log" >&2
  exit 1
}
machctl=("$native/machctl" --device "$linux_end")
# Served on the device's own thread, then from a loop of the host's own whose thread stays
# while the main thread closes the device: Close must end the waits that thread left pending.
for serving in thread loop; do
  stty -F "$windows_end" -parodd  # as the suites above: a set PARODD refuses odd parity
  rm -f "$win32/win-host.in" && mkfifo "$win32/win-host.in"
  wine "$win32/bin/machctl_win32_device_host.exe" COM1 "$serving" <"$win32/win-host.in" \
    >"$win32/win-host.path" 2>"$win32/win-host.log" &
  pids+=($!)
  exec 4>"$win32/win-host.in"
  served=$(first_line "$win32/win-host.path")
  [[ $served == COM1 ]] || fail "the Win32 device host did not start"
  echo "== the DLL's device side under Wine on COM1 = $windows_end ($serving)," \
    "the machctl command on $linux_end"
  status=$("${machctl[@]}" status) || fail "status: $status"
  for expected in "device type:     20 2E" "state:           stop" "timecode:        01:04:03:04" \
    "time kind:       VITC"; do
    [[ $status == *"$expected"* ]] || fail "status lacks '$expected': $status"
  done
  "${machctl[@]}" play >/dev/null || fail "play was refused"
  if "${machctl[@]}" record >"$win32/record.out" 2>&1; then fail "record was acknowledged"; fi
  grep -q "nak bits: undefined command" "$win32/record.out" || fail "record: $(cat "$win32/record.out")"
  tc=$("${machctl[@]}" --timecode timer1 tc) || fail "tc: $tc"
  [[ $tc == *"01:05:03:04"* ]] || fail "timer-1 reads $tc"
  exec 4>&-
  for _ in $(seq 200); do
    [[ $(sed -n 2p "$win32/win-host.path" | tr -d '\r') == closed ]] && break
    sleep 0.05
  done
  [[ $(sed -n 2p "$win32/win-host.path" | tr -d '\r') == closed ]] ||
    fail "Close did not come back within 10 s"
  echo "win32-device serving ($serving): status, play, a refused record and timer-1" \
    "answered from COM1, and closed"
done
