#!/usr/bin/env bash
# The C interface of the Windows DLL: its export table carries every function of
# capi/machctl_c.h under its plain name; the C test program, cross-built as C, runs under Wine
# against machctl-deck on COM1 (a pseudo-terminal mapped through Wine's registry; COM2 to COM9
# lead to a path that does not exist); and the Windows kit is packed, its C examples built
# from the kit alone as a host builds them (one with the MSVC-style import library) and run,
# and a C++ host of the extended deck built from the kit's headers and import libraries; the
# kit's tools start from its bin/ and answer --version and --help, and the server takes the
# kit's sample config.
#
#   tests/capi/wine-capi.sh NATIVE_BUILD_DIR MINGW_BUILD_DIR [ARCH]     ARCH: x86_64 or i686
set -euo pipefail
native=$(cd "$1" && pwd)
mingw=$(cd "$2" && pwd)
arch=${3:-x86_64}
compiler=$arch-w64-mingw32-gcc
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
dll=$mingw/bin/libmachctl.dll

echo "== export table of $dll: the C interface by its plain names"
"$here/check-exports.sh" "$compiler" "$dll"

export WINEPREFIX="$mingw/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  wineboot -i >/dev/null 2>&1
  wineserver -w
fi
"$native/machctl-deck" >"$mingw/capi-deck.path" 2>"$mingw/capi-deck.log" &
deck=$!
trap 'kill "$deck" 2>/dev/null || true; wineserver -k >/dev/null 2>&1 || true' EXIT
for _ in $(seq 100); do
  [[ -s $mingw/capi-deck.path ]] && break
  sleep 0.05
done
pty=$(head -n 1 "$mingw/capi-deck.path")
[[ -n $pty ]] || { echo "machctl-deck did not start" >&2; exit 1; }
add_port() { wine reg add 'HKLM\Software\Wine\Ports' /v "$1" /t REG_SZ /d "$2" /f >/dev/null 2>&1; }
add_port COM1 "$pty"
for n in 2 3 4 5 6 7 8 9; do
  add_port "COM$n" "/nonexistent/machctl-wine-com$n"
done
# The server reads the mapping again when it starts.
wineserver -k >/dev/null 2>&1 || true
wineserver -w
wineserver -p 10 >/dev/null 2>&1 || true

# A pseudo-terminal takes odd parity only once (see tests/win32/Win32ComTest.cpp), so the
# odd-parity flag is cleared before each program.
# Output goes through a file: Wine's own background processes keep a pipe open.
passed=0
failed=0
# run EXPECTED PROGRAM [ARGS...]: passes when the program exits 0 and says EXPECTED.
run() {
  local expected=$1 output
  shift
  stty -F "$pty" -parodd
  if timeout 120 wine "$@" >"$mingw/capi-run.log" 2>&1 &&
    output=$(tr -d '\r' <"$mingw/capi-run.log") && [[ $output == *"$expected"* ]]; then
    echo "$output" | tail -n 1
    passed=$((passed + 1))
  else
    tr -d '\r' <"$mingw/capi-run.log"
    echo "FAIL: $* (expected '$expected')"
    failed=$((failed + 1))
  fi
}
echo "== the C test program under Wine, COM1 = $pty"
for group in offline deck extended enumeration monitor capture device; do
  run " 0 failed" "$mingw/bin/machctl_capi_test.exe" "$group"
done
echo "== the Windows kit: the C examples built from it alone, run from its bin/"
kit_zip=$("$here/../../packaging/windows/make-kit.sh" "$mingw" "$arch" "$mingw/kit/machctl-$arch.zip")
rm -rf "$mingw/kit/unpacked"
mkdir -p "$mingw/kit/unpacked"
(cd "$mingw/kit/unpacked" && cmake -E tar xf "$kit_zip")
kit=$(echo "$mingw"/kit/unpacked/machctl-*)
"$compiler" -std=c99 -Wall -Wextra -Wpedantic -Werror -I"$kit/include/machctl" \
  "$kit/examples/c/play_timecode.c" "$kit/lib/machctl_c.lib" -o "$kit/bin/kit_play_timecode.exe"
"$compiler" -std=c99 -Wall -Wextra -Wpedantic -Werror -I"$kit/include/machctl" \
  "$kit/examples/c/deck_report.c" "$kit/lib/libmachctl.dll.a" -o "$kit/bin/kit_deck_report.exe"
run "timecode: 01:00" "$kit/bin/kit_play_timecode.exe" 1
# It shows the tape moving: five readings, five frames.
if [[ $(tr -d '\r' <"$mingw/capi-run.log" | grep '^timecode: ' | sort -u | wc -l) -ne 5 ]]; then
  echo "FAIL: play_timecode showed the same frame twice"
  failed=$((failed + 1))
fi
run "port 1: remote mode" "$kit/bin/kit_deck_report.exe" 1
echo "== the Windows kit: the examples that act as a deck, built from it alone"
"$compiler" -std=c99 -Wall -Wextra -Wpedantic -Werror -I"$kit/include/machctl" \
  "$kit/examples/c/act_as_deck.c" "$kit/lib/machctl_c.lib" -o "$kit/bin/kit_act_as_deck_c.exe"
"$arch-w64-mingw32-g++-posix" -std=c++17 -Wall -Wextra -Wpedantic -Werror -I"$kit/include/machctl" \
  "$kit/examples/cpp/act_as_deck.cpp" "$kit/lib/libmachctl.dll.a" \
  "$kit/lib/libmachctl_support.dll.a" -static -o "$kit/bin/kit_act_as_deck_cpp.exe"
echo "   built kit_act_as_deck_c.exe and kit_act_as_deck_cpp.exe"
echo "== the Windows kit: a C++ host of the extended deck built from it alone, run from its bin/"
"$arch-w64-mingw32-g++-posix" -std=c++17 -Wall -Wextra -Wpedantic -Werror -I"$kit/include/machctl" \
  "$here/../win32/KitDeckHost.cpp" "$kit/lib/libmachctl.dll.a" "$kit/lib/libmachctl_support.dll.a" \
  -static -o "$kit/bin/kit_deck_host.exe"
run "timecode 01:00" "$kit/bin/kit_deck_host.exe" 1
echo "== the Windows kit: its tools run from its bin/"
# The same words as the Linux build's.
run "$("$native/machctl" --version)" "$kit/bin/machctl.exe" --version
run "Usage: machctl" "$kit/bin/machctl.exe" --help
run "usage: machctl-deck" "$kit/bin/machctl-deck.exe" --help
# The sample config, in Windows' terms, is one the Windows server takes.
run "good, 1 deck (vtr1)" "$kit/bin/machctl.exe" serve --check "$(winepath -w "$kit/config/serve.toml")"
for file in panel/index.html config/serve.toml docs/machctl.txt docs/machctl-deck.txt docs/windows.md; do
  [[ -s $kit/$file ]] || { echo "FAIL: the kit lacks $file"; failed=$((failed + 1)); }
done
echo "wine-capi: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
