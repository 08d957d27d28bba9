#!/usr/bin/env bash
# Runs a command against machctl-deck on a pseudo-terminal: starts the deck with the given
# options, replaces @DEVICE@ in the command with the deck's path, runs the command and stops
# the deck. The command's exit status is the script's.
#
#   tests/capi/with-deck.sh MACHCTL_DECK [DECK OPTIONS...] -- COMMAND [ARGS...]
set -euo pipefail
deck_exe=$1
shift
deck_options=()
while (($#)) && [[ $1 != -- ]]; do
  deck_options+=("$1")
  shift
done
shift
workdir=$(mktemp -d)
"$deck_exe" "${deck_options[@]}" >"$workdir/path" 2>"$workdir/log" &
deck=$!
trap 'kill "$deck" 2>/dev/null || true; wait "$deck" 2>/dev/null || true; rm -rf "$workdir"' EXIT
for _ in $(seq 200); do
  [[ -s $workdir/path ]] && break
  sleep 0.05
done
device=$(head -n 1 "$workdir/path")
[[ -n $device ]] || { echo "machctl-deck did not start:" >&2; cat "$workdir/log" >&2; exit 1; }
command=()
for argument in "$@"; do
  command+=("${argument//@DEVICE@/$device}")
done
"${command[@]}"
