#!/usr/bin/env bash
# Runs the Win32 build's controller under Wine against the device side on Linux: the native
# build's machctl_device_test_host serves a pseudo-terminal with a scripted deck, COM1 of the
# Wine prefix (the one com-tests.sh made) is mapped to it, and machctl_win32_device_tests runs
# one process a test, PARODD cleared before each (see Win32ComTest.cpp). COM2 to COM9 stay
# mapped to paths that do not exist, as com-tests.sh left them.
#
#   tests/win32/device-tests.sh NATIVE_BUILD_DIR WIN32_BUILD_DIR
set -euo pipefail
native=$(cd "$1" && pwd)
win32=$(cd "$2" && pwd)
export WINEPREFIX="$win32/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
[[ -f $WINEPREFIX/system.reg ]] || { echo "no Wine prefix in $WINEPREFIX: run com-tests.sh first" >&2; exit 1; }

"$native/tests/machctl_device_test_host" >"$win32/device-host.path" 2>"$win32/device-host.log" &
host=$!
trap 'kill "$host" 2>/dev/null || true; wineserver -k >/dev/null 2>&1 || true' EXIT
for _ in $(seq 100); do
  [[ -s $win32/device-host.path ]] && break
  sleep 0.05
done
pty=$(head -n 1 "$win32/device-host.path")
[[ -n $pty ]] || { echo "machctl_device_test_host did not start:" >&2; cat "$win32/device-host.log" >&2; exit 1; }

wine reg add 'HKLM\Software\Wine\Ports' /v COM1 /t REG_SZ /d "$pty" /f >/dev/null 2>&1
for n in 2 3 4 5 6 7 8 9; do
  wine reg add 'HKLM\Software\Wine\Ports' /v "COM$n" /t REG_SZ /d "/nonexistent/machctl-wine-com$n" /f >/dev/null 2>&1
done
wineserver -k >/dev/null 2>&1 || true
wineserver -w
wineserver -p 10 >/dev/null 2>&1 || true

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
echo "win32-device: $((ran - failed)) passed, $failed failed"
[[ $failed -eq 0 && $ran -gt 0 ]]
