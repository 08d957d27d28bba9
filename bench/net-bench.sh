#!/usr/bin/env bash
# The wire bench's network section ("Decks across the network") on stdout:
#
#   bench/net-bench.sh WIRE_BENCH [OPTIONS...]
#
# As root, with vde_switch, wirefilter and ping there, the bench runs in a network namespace of
# a link with a delay of its own (bench/netlink.sh), and the link is taken down when it ends,
# however it ends. Otherwise it runs here, and its rows over an added delay say why not.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
bench=$1
shift
options=(--only net --calls 300 "$@")

missing=""
[[ $(id -u) -eq 0 ]] || missing="not root (network namespaces need it)"
for tool in ip vde_switch wirefilter ping; do
  [[ -n $missing ]] || command -v "$tool" >/dev/null || missing="$tool is not installed"
done
if [[ -n $missing ]]; then
  "$bench" "${options[@]}" --no-link "$missing"
  exit
fi

dir=$(mktemp -d /tmp/mcb-XXXXXX)
trap '"$here/netlink.sh" down "$dir"' EXIT
trap 'exit 130' INT TERM
"$here/netlink.sh" up "$dir"
"$here/netlink.sh" exec "$dir" host "$bench" "${options[@]}" --link "$dir"
