#!/usr/bin/env bash
# The server's part of ./run demo: machctl serve on an emulated deck (machctl-deck on a
# pseudo-terminal), the panel's address, the decks as GET /api/decks gives them once the deck
# answers, then the server and the deck stopped. Every wait is bounded; the server listens on
# its default ports, on loopback.
#
#   scripts/serve-demo.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
# The panel's files as the source tree has them: the build is not installed.
panel=$(cd "$(dirname "${BASH_SOURCE[0]}")/../tools/serve/panel" && pwd)
work=$build/serve-demo
mkdir -p "$work"
http_port=8093
hyperdeck_port=9993

deck_pid="" serve_pid=""
stop() {
  local pid
  for pid in $serve_pid $deck_pid; do
    kill -TERM "$pid" 2>/dev/null || continue
    # SIGTERM closes every port and client; a process that is still there after 5 s is killed.
    for _ in {1..50}; do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
trap stop EXIT

# The path of a run before is gone first: the deck's own is waited for.
rm -f "$work/deck.path"
"$build/machctl-deck" >"$work/deck.path" 2>"$work/deck.log" &
deck_pid=$!
for _ in {1..50}; do
  [[ -s $work/deck.path ]] && break
  sleep 0.1
done
pty=$(head -n 1 "$work/deck.path")
[[ -n $pty ]] || { echo "machctl-deck did not start: $(cat "$work/deck.log")" >&2; exit 1; }

cat >"$work/serve.toml" <<EOF
[server]
http = ["127.0.0.1:$http_port"]
panel = "$panel"

[[deck]]
name = "demo"
device = "$pty"
hyperdeck = ["127.0.0.1:$hyperdeck_port"]
EOF
echo "== machctl serve $work/serve.toml (the emulated deck on $pty)"
"$build/machctl" serve "$work/serve.toml" 2>"$work/serve.log" &
serve_pid=$!

# get PATH: the body of an HTTP GET on the server, or nothing when it does not answer in 2 s.
get() {
  local reply
  { exec 3<>"/dev/tcp/127.0.0.1/$http_port"; } 2>/dev/null || return 1
  printf 'GET %s HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nConnection: close\r\n\r\n' "$1" "$http_port" >&3
  reply=$(timeout 2 cat <&3) || true
  exec 3<&-
  printf '%s\n' "${reply#*$'\r\n\r\n'}"
}

decks=""
for _ in {1..100}; do
  kill -0 "$serve_pid" 2>/dev/null || { echo "machctl serve ended:" >&2; cat "$work/serve.log" >&2; exit 1; }
  decks=$(get /api/decks) || decks=""
  [[ $decks == *'"answering"'* ]] && break
  sleep 0.1
done
[[ -n $decks ]] || { echo "machctl serve did not answer on port $http_port:" >&2; cat "$work/serve.log" >&2; exit 1; }
echo "== GET http://127.0.0.1:$http_port/api/decks"
echo "$decks"
echo "== the panel: http://127.0.0.1:$http_port/ and the HyperDeck protocol: 127.0.0.1:$hyperdeck_port"
echo "   (machctl serve $work/serve.toml serves them until Ctrl-C; the demo stops it now)"
