#!/usr/bin/env bash
# machctl.exe's ports under Wine: `ports` lists the COM ports of the registry's SERIALCOMM map
# (entries of the test's own added to Wine's), human and --json, in the order of their numbers;
# --device takes COMn and \\.\COMn as port n and refuses other names; an open's failure is
# judged in Windows terms: a port Windows does not know, and ports that open but are no serial
# ports (Wine opens a COM port mapped to a missing path, and one mapped to a regular file, and
# refuses both the serial calls). Every COM port the test could touch is mapped to a path of
# its own first (Wine would map the free ones to /dev/ttyS*); COM200, the port that does not
# exist, is checked to have no mapping at all.
#
# What Wine cannot show: a port held by another program (Wine lets a second program open a COM
# port that one holds) and the friendly names and drivers of installed ports (Wine installs no
# device of the Ports class).
#
#   tests/win32/ports-tests.sh NATIVE_BUILD_DIR WIN32_BUILD_DIR
set -euo pipefail
win32=$(cd "$2" && pwd)
machctl=$win32/bin/machctl.exe
export WINEPREFIX="$win32/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
scratch=$(mktemp -d)
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$scratch"' EXIT

start_server() { wineserver -p 10 >/dev/null 2>&1 || true; }
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  wineboot -i >/dev/null 2>&1
  wineserver -w
fi
start_server

echo "a regular file" >"$scratch/regular"
add_port() {
  wine reg add 'HKLM\Software\Wine\Ports' /v "$1" /t REG_SZ /d "$2" /f >/dev/null 2>&1
}
add_port COM2 "$scratch/regular"
for n in 1 3 4 5 6 7 8 9 10 11 12 13 14 15 16; do
  add_port "COM$n" "/nonexistent/machctl-wine-com$n"
done
wineserver -k >/dev/null 2>&1 || true
wineserver -w
start_server
# The server holds the registry's HARDWARE tree in memory only: the entries stay while it runs.
for entry in 'MachctlTest0 COM42' 'MachctlTest1 COM100'; do
  wine reg add 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v "\\Device\\${entry% *}" /t REG_SZ \
    /d "${entry#* }" /f >/dev/null 2>&1
done
# The ports the checks open lead where the test put them (Wine has made its links by now, its
# programs having started), or nothing is opened.
for mapped in "2 $scratch/regular" "3 /nonexistent/machctl-wine-com3"; do
  link=$WINEPREFIX/dosdevices/com${mapped%% *}
  if [[ $(readlink "$link") != "${mapped#* }" ]]; then
    echo "FAIL: COM${mapped%% *} leads to '$(readlink "$link")', not to ${mapped#* }" >&2
    exit 1
  fi
done
if [[ -e $WINEPREFIX/dosdevices/com200 ]]; then
  echo "FAIL: COM200 is mapped ($(readlink "$WINEPREFIX/dosdevices/com200")); the test needs it free" >&2
  exit 1
fi

failed=0
ran=0
# check NAME FUNCTION: one check, its output shown when it fails.
check() {
  ran=$((ran + 1))
  if output=$("$2" 2>&1); then
    echo "ok   $1"
  else
    failed=$((failed + 1))
    echo "FAIL $1"
    echo "$output" | sed 's/^/     /'
  fi
}
# machctl ARG...: machctl.exe's standard output and standard error, without Windows' line ends;
# its exit status in $scratch/status.
machctl() {
  local status=0
  timeout 60 wine "$machctl" "$@" >"$scratch/raw" 2>&1 || status=$?
  tr -d '\r' <"$scratch/raw"
  echo "$status" >"$scratch/status"
}
# json STATUS EXPRESSION ARG...: machctl --json ARG... ends with exit status STATUS and prints
# an object j of which the Python EXPRESSION is true.
json() {
  local status=$1 expression=$2
  shift 2
  machctl --json "$@" >"$scratch/out"
  python3 - "$scratch/out" "$expression" "$(cat "$scratch/status")" "$status" <<'EOF'
import json, sys
path, expression, status, expected = sys.argv[1:]
lines = [line for line in open(path) if line.startswith("{")]
assert lines, "no JSON in: " + open(path).read()
j = json.loads(lines[-1])
assert eval(expression), f"not {expression}: {j}"
assert status == expected, f"exit status {status}, not {expected}: {j}"
EOF
}

listed_by_number() {
  json 0 "[d['device'] for d in j['devices']][-2:] == ['COM42', 'COM100']" ports &&
    json 0 "(lambda n: n == sorted(n))([int(d['device'][3:]) for d in j['devices']])" ports
}
each_with_its_kernel_device() {
  json 0 "[d for d in j['devices'] if d['device'] == 'COM42'] == [{'device': 'COM42',
    'driver': None, 'by_id': [], 'kernel_device': r'\Device\MachctlTest0'}]" ports
}
human_listing() {
  machctl ports >"$scratch/ports"
  grep -A1 -x 'COM42 *(driver not known)' "$scratch/ports" | grep -qxF '  \Device\MachctlTest0' &&
    [[ $(grep -o '^COM[0-9]*' "$scratch/ports" | tail -n 2 | tr '\n' ' ') == "COM42 COM100 " ]]
}
unknown_port() {
  json 1 "(j['cause'], j['errno'], j['device'], j['port']) == ('no_such_device', 2, 'COM200', 200)" \
    --port 200 status &&
    machctl --port 200 status | grep -qF \
      'no such device: COM200 (port 200) (machctl ports lists the COM ports Windows knows)'
}
device_names_the_port() {
  json 1 "(j['port'], j['cause']) == (200, 'no_such_device')" --device COM200 status &&
    json 1 "(j['port'], j['device']) == (200, 'COM200')" --device '\\.\com200' status
}
regular_file() {
  json 1 "j['cause'] == 'not_serial' and 'COM2 (port 2) is not a serial port' in j['message']" \
    --port 2 status
}
missing_path() {
  json 1 "(j['cause'], j['device']) == ('not_serial', 'COM3')" --port 3 status
}
confined_list() {
  json 0 "(([p['device'] for p in j['probed']], [m['port'] for m in j['machines']]) ==
    ([None] * 5, [-1]))" \
    --device COM200 list
}
refused_names() {
  json 2 "'--device takes a COM port' in j['usage_error'] and '/dev/ttyS0' in j['usage_error']" \
    --device /dev/ttyS0 status &&
    json 2 "\"not 'COM0'\" in j['usage_error']" --device COM0 status &&
    json 2 "'ports run from 1 to 255' in j['usage_error']" --device COM256 status &&
    json 2 "j['usage_error'].startswith('--device takes a COM port')" --device '' status
}
two_ports() {
  json 2 "j['usage_error'].endswith('give one of them')" --port 3 --device COM12 status
}
no_emulation() {
  json 2 "'machctl-deck.exe --tty COMn' in j['usage_error']" --emulate status
}

echo "== machctl.exe ports and port names under Wine ($win32)"
check "ports --json: SERIALCOMM's ports by number, the test's own too" listed_by_number
check "ports --json: each port's kernel device; no driver where none is installed" \
  each_with_its_kernel_device
check "ports: each port, its driver and kernel device, COM42 before COM100" human_listing
check "a port Windows does not know: no_such_device, ERROR_FILE_NOT_FOUND" unknown_port
check "--device COM200 and \\\\.\\com200 are port 200" device_names_the_port
check "a COM port mapped to a regular file is not a serial port" regular_file
check "a COM port mapped to a missing path opens under Wine, and is not a serial port" missing_path
check "list --device COM200 probes none of ports 0 to 4" confined_list
check "--device refuses a name that is no COM port, COM0, COM256 and an empty name" refused_names
check "--device COM12 with --port 3: give one of them" two_ports
check "--emulate: refused, machctl-deck.exe on a virtual COM pair instead" no_emulation

echo "win32-ports: $((ran - failed)) passed, $failed failed"
[[ $failed -eq 0 ]]
