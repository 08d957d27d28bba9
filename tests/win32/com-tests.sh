#!/usr/bin/env bash
# Runs a Win32 build (64-bit or 32-bit) under Wine: the cross-built unit suite, then the
# COM-port suite against machctl-deck on the Linux side of a pseudo-terminal mapped to COM1
# through Wine's registry. Every other COM port the suite could touch is mapped to a path that
# does not exist, so no serial device of this machine is opened. Each build dir has its own
# Wine prefix, a 64-bit one; Wine runs 32-bit executables in it with its 32-bit loader, as
# 64-bit Windows runs them under WoW64.
#
#   tests/win32/com-tests.sh NATIVE_BUILD_DIR WIN32_BUILD_DIR
set -euo pipefail
native=$(cd "$1" && pwd)
win32=$(cd "$2" && pwd)
export WINEPREFIX="$win32/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

# 32 or 64: the bitness of a Windows executable, from the machine field of its PE header.
executable_bits() {
  local header machine
  header=$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ')
  machine=$(od -An -tx2 -j$((header + 4)) -N2 "$1" | tr -d ' ')
  case $machine in
    014c) echo 32 ;;
    8664) echo 64 ;;
    *) echo "unknown machine $machine" ;;
  esac
}

# The server outlives the wine calls; its own output (an object dump when it is stopped) is
# of no interest here.
start_server() { wineserver -p 10 >/dev/null 2>&1 || true; }

if [[ ! -f $WINEPREFIX/system.reg ]]; then
  echo "== creating a private Wine prefix in $WINEPREFIX"
  wineboot -i >/dev/null 2>&1
  wineserver -w
fi
start_server

echo "== Win32 unit suite under $(executable_bits "$win32/bin/machctl_unit_tests.exe")-bit Wine (32-bit long)"
wine "$win32/bin/machctl_unit_tests.exe"

"$native/machctl-deck" >"$win32/deck.path" 2>"$win32/deck.log" &
deck=$!
trap 'kill "$deck" 2>/dev/null || true; wineserver -k >/dev/null 2>&1 || true' EXIT
for _ in $(seq 100); do
  [[ -s $win32/deck.path ]] && break
  sleep 0.05
done
pty=$(head -n 1 "$win32/deck.path")
[[ -n $pty ]] || { echo "machctl-deck did not start" >&2; exit 1; }

add_port() {
  wine reg add 'HKLM\Software\Wine\Ports' /v "$1" /t REG_SZ /d "$2" /f >/dev/null 2>&1
}
add_port COM1 "$pty"
add_port COM12 "$pty"
for n in 2 3 4 5 6 7 8 9; do
  add_port "COM$n" "/nonexistent/machctl-wine-com$n"
done
# A symlink in dosdevices alone is regenerated: the server must read the mapping again.
wineserver -k >/dev/null 2>&1 || true
wineserver -w
start_server

# One process a test, with PARODD cleared first (see Win32ComTest.cpp).
suite="$win32/bin/machctl_win32_com_tests.exe"
echo "== Win32 COM-port suite under $(executable_bits "$suite")-bit Wine, COM1 = $pty"
failed=0
ran=0
for test in $(wine "$suite" --gtest_list_tests | tr -d '\r' | awk '/^[^ ]/ {suite=$1} /^  / {print suite $1}'); do
  stty -F "$pty" -parodd
  if wine "$suite" --gtest_filter="$test" >"$win32/com-test.log" 2>&1; then
    grep -a -E '^(\[ +OK +\]|timecode read)' "$win32/com-test.log" | tr -d '\r'
  else
    failed=$((failed + 1))
    tr -d '\r' <"$win32/com-test.log"
  fi
  ran=$((ran + 1))
done

# What the Win32 calls set is visible on the Linux side. (A pseudo-terminal forces CS8 and
# clears PARENB itself; odd parity shows as PARODD and the input parity check.)
settings=$(stty -F "$pty" -a)
for expected in "speed 38400 baud" " cs8" " parodd" " inpck" " -crtscts" " -ixon" " -ixoff"; do
  if [[ $settings != *"$expected"* ]]; then
    echo "FAIL: the line settings on $pty lack '$expected':" >&2
    echo "$settings" >&2
    exit 1
  fi
done
echo "== line settings seen on the Linux side: 38400 baud, 8 data bits, odd parity, no flow control"

echo "win32-com: $((ran - failed)) passed, $failed failed"
[[ $failed -eq 0 && $ran -gt 0 ]]

# The network line: a device server on loopback serves the deck's pseudo-terminal on a port the
# system picked, and port 1 of the DLL is mapped to it: Debian's ser2net as RFC 2217 and as raw
# TCP, and pyserial's PortManager (the POSIX suite's tests/net/rfc2217-server.py) as RFC 2217.
# The suite asks for a restart of the server by creating the file MACHCTL_TEST_RESTART names; the
# server's keeper restarts it and removes the file once it listens again. The tests that need no
# device server run with the first.
net_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../net" && pwd)
python=/usr/bin/python3 # Debian's, with python3-serial

# listens PORT: true once something listens on the TCP port, within 10 s.
listens() {
  for _ in $(seq 200); do
    [[ -n $(ss -Hltn "sport = :$1") ]] && return 0
    sleep 0.05
  done
  return 1
}

# keep_device_server MODE PORT REQUEST: the device server of the mode (ser2net-rfc2217,
# ser2net-tcp, pyserial) on the port, started again each time the file REQUEST appears, until
# the keeper gets TERM.
keep_device_server() {
  local mode=$1 port=$2 request=$3 server=""
  launch() {
    if [[ $mode == pyserial ]]; then
      "$python" "$net_dir/rfc2217-server.py" "$pty" "$port" >>"$win32/server-$mode.log" 2>&1 &
    else
      local accepter=tcp
      [[ $mode == ser2net-rfc2217 ]] && accepter="telnet(rfc2217),tcp"
      printf 'connection: &deck\n  accepter: %s,127.0.0.1,%s\n  connector: serialdev,%s,38400o81,local\n' \
        "$accepter" "$port" "$pty" >"$win32/$mode.yaml"
      ser2net -n -d -c "$win32/$mode.yaml" -P "$win32/ser2net.pid" >>"$win32/server-$mode.log" 2>&1 &
    fi
    server=$!
    listens "$port"
  }
  stop() {
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  }
  trap 'stop; exit 0' TERM
  launch || true
  while sleep 0.05; do
    if [[ -e $request ]]; then
      stop
      launch && rm -f "$request"
    fi
  done
}

keeper=""
stop_keeper() {
  [[ -n $keeper ]] || return 0
  kill "$keeper" 2>/dev/null || true
  wait "$keeper" 2>/dev/null || true
  keeper=""
}
trap 'stop_keeper; kill "$deck" 2>/dev/null || true; wineserver -k >/dev/null 2>&1 || true' EXIT
net_suite="$win32/bin/machctl_win32_net_tests.exe"
request=$win32/restart-request
rm -f "$request"
request_windows=$(winepath -w "$request" 2>/dev/null | tr -d '\r')
for mode in ser2net-rfc2217 ser2net-tcp pyserial; do
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  : >"$win32/server-$mode.log"
  keep_device_server "$mode" "$port" "$request" &
  keeper=$!
  listens "$port" || { echo "the $mode server did not start:" && cat "$win32/server-$mode.log"; exit 1; }
  scheme=$([[ $mode == ser2net-tcp ]] && echo tcp || echo rfc2217)
  filter=$([[ $mode == ser2net-rfc2217 ]] && echo '*' || echo 'Win32Net.*')
  echo "== Win32 network suite under $(executable_bits "$net_suite")-bit Wine, port 1 = $scheme://127.0.0.1:$port ($mode)"
  if ! MACHCTL_TEST_ADDRESS="$scheme://127.0.0.1:$port" MACHCTL_TEST_RESTART="$request_windows" \
    wine "$net_suite" --gtest_filter="$filter" >"$win32/net-test.log" 2>&1; then
    tr -d '\r' <"$win32/net-test.log"
    echo "the server's log:" && cat "$win32/server-$mode.log"
    exit 1
  fi
  grep -a -E '^\[ +(OK|PASSED|SKIPPED) +\]' "$win32/net-test.log" | tr -d '\r'
  stop_keeper
done
echo "win32-net: the suite passed through ser2net in RFC 2217 and raw mode and pyserial's PortManager"
