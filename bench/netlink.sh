#!/usr/bin/env bash
# A link with a delay of its own between two network namespaces this script makes, for the
# network section of the wire bench. Root only. The kernel here has no netem: the delay is
# vde's wirefilter between two tap devices, one in each namespace:
#
#   host ns: tap mcb-a  <->  vde_switch (hub)  <->  wirefilter -d MS  <->  tap mcb-b :deck ns
#
# Only the two namespaces' own addresses are used (HOST_ADDRESS, DECK_ADDRESS below): nothing
# leaves them. State (names, process ids, logs) lives in DIR, which `down` removes.
#
#   netlink.sh up DIR          make the namespaces and the link, with no delay
#   netlink.sh delay DIR MS    MS ms each way from now on (0: none); the filter is started anew
#   netlink.sh ping DIR        the round trip, "min avg max" in ms, of 20 pings host -> deck
#   netlink.sh exec DIR host|deck COMMAND...   COMMAND in that namespace, in this process
#   netlink.sh down DIR        stop the switch and the filter, remove the namespaces and DIR
set -euo pipefail

HOST_ADDRESS=10.217.0.1
DECK_ADDRESS=10.217.0.2
PREFIX=30

command=${1:?usage: netlink.sh up|delay|ping|exec|down DIR ...}
dir=${2:?usage: netlink.sh $command DIR ...}
shift 2

# The namespaces' names: one pair per DIR, so that runs side by side do not meet.
names() {
  local tag
  tag=$(basename "$dir")
  host_ns="machctl-${tag}-host"
  deck_ns="machctl-${tag}-deck"
}
names

# stop_group FILE: ends the process group whose id FILE holds (a group this script started).
stop_group() {
  [[ -s $1 ]] || return 0
  kill -TERM -- "-$(cat "$1")" 2>/dev/null || true
  rm -f "$1"
}

# stop_pid FILE: ends the process whose id FILE holds.
stop_pid() {
  [[ -s $1 ]] || return 0
  kill -TERM "$(cat "$1")" 2>/dev/null || true
  rm -f "$1"
}

# start_filter MS: wirefilter from the switch to the deck's tap, MS ms each way. It runs in a
# session of its own whose id goes to DIR/filter.pgid.
start_filter() {
  local delay=()
  (($1 > 0)) && delay=(-d "$1")
  ip netns exec "$deck_ns" setsid -f sh -c 'echo $$ >"$1"; shift; sleep infinity | exec "$@"' \
    sh "$dir/filter.pgid" wirefilter -v "$dir/switch:tap://mcb-b" "${delay[@]}" \
    </dev/null >"$dir/filter.log" 2>&1
  # The filter is on the link once a ping goes through (the first may be lost to ARP).
  local tries
  for tries in $(seq 50); do
    ip netns exec "$host_ns" ping -q -c 1 -W 1 "$DECK_ADDRESS" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "netlink: no ping through the filter ($(cat "$dir/filter.log"))" >&2
  return 1
}

case "$command" in
  up)
    mkdir -p "$dir"
    ip netns add "$host_ns"
    ip netns add "$deck_ns"
    ip -n "$host_ns" link set lo up
    ip -n "$deck_ns" link set lo up
    ip -n "$host_ns" tuntap add dev mcb-a mode tap
    ip -n "$deck_ns" tuntap add dev mcb-b mode tap
    ip -n "$host_ns" address add "$HOST_ADDRESS/$PREFIX" dev mcb-a
    ip -n "$deck_ns" address add "$DECK_ADDRESS/$PREFIX" dev mcb-b
    ip -n "$host_ns" link set mcb-a up
    ip -n "$deck_ns" link set mcb-b up
    ip netns exec "$host_ns" vde_switch --daemon --hub --tap mcb-a --sock "$dir/switch" \
      --pidfile "$dir/switch.pid" </dev/null >"$dir/switch.log" 2>&1
    for _ in $(seq 50); do
      [[ -S $dir/switch/ctl ]] && break
      sleep 0.1
    done
    echo "$DECK_ADDRESS" >"$dir/deck-address"
    start_filter 0
    ;;
  delay)
    stop_group "$dir/filter.pgid"
    start_filter "${1:?usage: netlink.sh delay DIR MS}"
    ;;
  ping)
    ip netns exec "$host_ns" ping -q -n -c 20 -i 0.05 "$DECK_ADDRESS" |
      sed -n 's|^rtt [^=]*= \([0-9.]*\)/\([0-9.]*\)/\([0-9.]*\)/.*|\1 \2 \3|p'
    ;;
  exec)
    side=${1:?usage: netlink.sh exec DIR host|deck COMMAND...}
    shift
    [[ $side == host ]] && ns=$host_ns || ns=$deck_ns
    exec ip netns exec "$ns" "$@"
    ;;
  down)
    stop_group "$dir/filter.pgid"
    stop_pid "$dir/switch.pid"
    ip netns del "$host_ns" 2>/dev/null || true
    ip netns del "$deck_ns" 2>/dev/null || true
    rm -rf "$dir"
    ;;
  *)
    echo "netlink: unknown command $command" >&2
    exit 2
    ;;
esac
