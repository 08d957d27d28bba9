#!/usr/bin/env bash
# machctl serve under Wine: machctl.exe serve with a deck on COM1 (the Linux machctl-deck's
# pseudo-terminal, mapped through Wine's registry; COM2 to COM9 mapped to paths that do not
# exist, so no serial device of this machine is opened), driven from Linux:
#  - the npm HyperDeck client (tests/serve/node/hyperdeck-serve.mjs --wine) over loopback, and
#    Ctrl-C (SIGINT) stopping the server cleanly;
#  - the web API's GET of the deck on loopback without a token, and on a listener beyond
#    loopback only with the bearer token, which the server made in %ProgramData%\machctl;
#    --rotate-token replacing it; a token file that others may read refused;
#  - the service: --service refused outside the service manager, --install-service and
#    --remove-service through Wine's service manager, and the service started and stopped by it
#    serving the deck meanwhile, its log in %ProgramData%\machctl\logs.
# The script runs in a network namespace of its own, whose loopback device also carries
# 10.253.0.1: the address beyond loopback, whose listener asks for the token.
#
#   tests/win32/serve-tests.sh NATIVE_BUILD_DIR WIN32_BUILD_DIR
set -euo pipefail
if [[ -z ${MACHCTL_SERVE_NETNS:-} ]]; then
  exec unshare --net env MACHCTL_SERVE_NETNS=1 "$0" "$@"
fi
ip link set lo up
beyond=10.253.0.1
ip addr add "$beyond/32" dev lo

native=$(cd "$1" && pwd)
win32=$(cd "$2" && pwd)
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
export WINEPREFIX="$win32/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
exe="$win32/bin/machctl.exe"
work="$win32/serve-tests"
rm -rf "$work"
mkdir -p "$work"
state="$WINEPREFIX/drive_c/ProgramData/machctl" # %ProgramData%\machctl

# Every process started here ends with the script: the deck, a server, Wine's own.
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill -- "-$pid" 2>/dev/null || kill "$pid" 2>/dev/null || true
  done
  wineserver -k >/dev/null 2>&1 || true
}
trap cleanup EXIT

failed=0
fail() {
  failed=$((failed + 1))
  printf 'FAIL: %s\n' "$@" >&2
}

# A wineserver of this prefix outside the namespace would make the sockets out there: the
# servers here start after it is gone.
wineserver -k >/dev/null 2>&1 || true
wineserver -w
# shellcheck source=tests/win32/com-pair.sh
source "$(dirname "${BASH_SOURCE[0]}")/com-pair.sh"
ensure_prefix
start_native_deck "$work" || { echo "machctl-deck did not start:" && cat "$work/deck.log"; exit 1; } >&2
map_com1 "$pty" # the server reads the mapping again when it starts
# The prefix's own processes (services.exe, winedevice.exe) start with the first program and
# keep its standard handles: that one's go nowhere, so that no pipe below is held open by them.
wine reg query 'HKLM\Software\Wine\Ports' >/dev/null 2>&1

# A pseudo-terminal left with PARODD set refuses a Windows program's odd parity (see
# Win32ComTest.cpp): cleared before each server opens COM1.
clear_parity() { stty -F "$pty" -parodd; }

echo "== --check: the device names of Windows"
# check DEVICE EXPECTED: --check of a one-deck config says EXPECTED (nothing is opened).
check() {
  printf '[[deck]]\nname = "vtr1"\ndevice = "%s"\n' "$1" >"$work/check.toml"
  local said
  said=$(timeout 30 wine "$exe" serve --check "Z:${work//\//\\}\\check.toml" 2>&1 | tr -d '\r') || true
  [[ $said == *"$2"* ]] || fail "--check of device $1: $said"
}
check 'COM1' 'good, 1 deck (vtr1)'
check '\\\\.\\com12' 'good, 1 deck (vtr1)' # the TOML text of \\.\com12
check 'tcp://127.0.0.1:4000' 'good, 1 deck (vtr1)'
check '/dev/ttyUSB0' "is neither a COM port (COM3, "
check 'LPT1' "is neither a COM port (COM3, "

echo "== the HyperDeck client drives machctl.exe serve on COM1 = $pty"
clear_parity
if ! timeout 150 node "$source_dir/tests/serve/node/hyperdeck-serve.mjs" --wine "$exe" COM1; then
  fail "the HyperDeck client through machctl.exe serve"
fi

free_port() {
  python3 -c 'import socket,sys; s = socket.socket(); s.bind((sys.argv[1], 0)); print(s.getsockname()[1])' "$1"
}
near=$(free_port 127.0.0.1)
far=$(free_port "$beyond")
config="$work/serve.toml"
cat >"$config" <<EOF
[server]
http = ["127.0.0.1:$near", "$beyond:$far"]
[[deck]]
name = "vtr1"
device = "COM1"
rate = "30"
hyperdeck = ["127.0.0.1:$(free_port 127.0.0.1)"]
EOF
config_windows="Z:${config//\//\\}"

# serve_in_background LOG: machctl.exe serve on the config, in a process group of its own
# (wine runs the program as a child of its own, and Ctrl-C goes to the group, as a terminal
# sends it) whose leader's pid is $server.
serve_in_background() {
  clear_parity
  setsid wine "$exe" serve "$config_windows" 2>"$1" &
  server=$!
  pids+=("$server")
}
# until_said FILE TEXT: true once the file holds the text, within 20 s.
until_said() {
  for _ in $(seq 400); do
    grep -qF "$2" "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}
# get URL [CURL OPTION...]: the HTTP status, then the body, bounded.
get() {
  curl -s -m 10 -o "$work/body" -w '%{http_code}' "$@" || true
}
# until_answering URL [CURL OPTION...]: true once the deck's view says it answers, within 20 s.
until_answering() {
  for _ in $(seq 200); do
    [[ $(get "$@") == 200 ]] && grep -q '"line":"answering"' "$work/body" && return 0
    sleep 0.1
  done
  return 1
}
# stop_server LOG: Ctrl-C; true when it ends with 0 and said so.
stop_server() {
  kill -INT -- "-$server"
  local status=0
  if ! timeout 20 tail --pid="$server" -f /dev/null; then
    kill -KILL -- "-$server"
  fi
  wait "$server" || status=$?
  [[ $status == 0 ]] && grep -qF "stopping on SIGINT" "$1"
}

echo "== the web API: loopback without a token, $beyond only with the one in %ProgramData%\\machctl"
rm -rf "$state"
serve_in_background "$work/web.log"
until_said "$work/web.log" "listening on $beyond:$far (the token required)" ||
  fail "no web listener on $beyond: $(cat "$work/web.log")"
until_answering "http://127.0.0.1:$near/api/decks/vtr1" ||
  fail "GET /api/decks/vtr1 on loopback: $(cat "$work/body")"
[[ $(get "http://$beyond:$far/api/decks/vtr1") == 401 ]] ||
  fail "GET beyond loopback without the token: not 401"
token=$(head -n 1 "$state/serve.token" 2>/dev/null || true)
[[ $token =~ ^[0-9a-f]{64}$ ]] || fail "no token of 64 hex digits in $state/serve.token"
[[ $(get -H "Authorization: Bearer $token" "http://$beyond:$far/api/decks/vtr1") == 200 ]] &&
  grep -q '"name":"vtr1"' "$work/body" || fail "GET beyond loopback with the token"
stop_server "$work/web.log" || fail "Ctrl-C did not stop the server cleanly: $(cat "$work/web.log")"

rotated=$(wine "$exe" serve --rotate-token "$config_windows" | tr -d '\r')
[[ $rotated == *"a new token is in"*"serve.token"* && $(head -n 1 "$state/serve.token") != "$token" ]] ||
  fail "--rotate-token: $rotated"
token=$(head -n 1 "$state/serve.token")
serve_in_background "$work/rotated.log"
until_said "$work/rotated.log" "the token required" || fail "no server after the rotation"
until_answering "http://$beyond:$far/api/decks/vtr1" -H "Authorization: Bearer $token" ||
  fail "GET with the rotated token"
stop_server "$work/rotated.log" || fail "Ctrl-C after the rotation"

# refused WHAT TEXT: the server does not start, and says TEXT.
refused() {
  local status=0
  timeout 30 wine "$exe" serve "$config_windows" 2>"$work/open.log" || status=$?
  grep -qF "$2" "$work/open.log" && [[ $status != 0 ]] ||
    fail "$1 was taken (exit $status): $(cat "$work/open.log")"
}
# A token file made outside the server, which everyone may read, and a private one that another
# user owns, who could open it to anyone (Wine shows a file without a security descriptor of its
# own by its mode, and one of another Unix user as Anonymous's).
rm -f "$state/serve.token"
printf '%064d\n' 0 >"$state/serve.token"
chmod 644 "$state/serve.token"
refused "a token file that everyone may read" "is not a plain file that only its owner may read"
chmod 600 "$state/serve.token"
chown 65534 "$state/serve.token"
refused "a token file that another user owns" "is not a plain file that only its owner may read"
rm -f "$state/serve.token"
# The token's directory of another user, who could put a token or a link of their own in it.
chown 65534 "$state"
refused "a token directory that another user owns" "is owned by neither this user nor SYSTEM"
chown "$(id -u)" "$state"

echo "== the service: refused outside the service manager, installed, run, stopped, removed"
status=0
said=$(timeout 30 wine "$exe" serve --service "$config_windows" 2>&1 | tr -d '\r') || status=$?
[[ $status == 2 && $said == *"--service is how the service manager starts"* ]] ||
  fail "--service in a console (exit $status): $said"
said=$(timeout 30 wine "$exe" serve --install-service "$config_windows" 2>&1 | tr -d '\r') ||
  fail "--install-service: $said"
[[ $said == *"installed the service machctl-serve for $config_windows"* ]] || fail "--install-service said: $said"
said=$(timeout 30 wine "$exe" serve --install-service "$config_windows" 2>&1 | tr -d '\r') &&
  fail "a second --install-service succeeded"
[[ $said == *"is installed already"* ]] || fail "a second --install-service said: $said"
clear_parity
timeout 60 wine net start machctl-serve >"$work/net-start.log" 2>&1 || fail "net start: $(cat "$work/net-start.log")"
until_answering "http://127.0.0.1:$near/api/decks/vtr1" || fail "the service does not serve the deck"
said=$(timeout 60 wine "$exe" serve --remove-service "$config_windows" 2>&1 | tr -d '\r') ||
  fail "--remove-service: $said"
[[ $said == "stopped and removed the service machctl-serve" ]] || fail "--remove-service said: $said"
log="$state/logs/serve.log"
until_said "$log" "stopping on the service manager's stop" || fail "the service's log: $(cat "$log")"
said=$(timeout 30 wine "$exe" serve --remove-service "$config_windows" 2>&1 | tr -d '\r') &&
  fail "a second --remove-service succeeded"
[[ $said == *"is not installed"* ]] || fail "a second --remove-service said: $said"

[[ $failed == 0 ]] || { echo "serve-tests: $failed failed" >&2; exit 1; }
echo "serve-tests: machctl.exe serve under Wine: the HyperDeck client, the web API and its token, Ctrl-C, the service"
