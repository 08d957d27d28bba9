#!/usr/bin/env bash
# Builds the C++ and the C examples against an installed machctl, once through find_package
# and once through pkg-config, each in a clean build directory (the C examples' project has no
# C++ in it), and runs each build's examples against the installed machctl-deck on a
# pseudo-terminal.
#
#   examples/run-examples.sh PREFIX WORK_DIR
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
prefix=$(cd "$1" && pwd)
mkdir -p "$2"
work=$(cd "$2" && pwd)
deck_program="$prefix/bin/machctl-deck"
failed=0

# start_deck [machctl-deck options]: sets $deck (pid) and $pty (the deck's terminal).
start_deck() {
  "$deck_program" "$@" >"$work/deck.path" 2>"$work/deck.log" &
  deck=$!
  for _ in $(seq 100); do
    [[ -s $work/deck.path ]] && break
    sleep 0.05
  done
  pty=$(head -n 1 "$work/deck.path")
  [[ -n $pty ]] || { echo "machctl-deck did not start" >&2; cat "$work/deck.log" >&2; exit 1; }
}

stop_deck() {
  kill "$deck" 2>/dev/null || true
  wait "$deck" 2>/dev/null || true
}
trap stop_deck EXIT

# expect EXIT_STATUS PATTERN DECK_OPTIONS -- COMMAND...: runs COMMAND against a fresh deck
# ({pty} in it becomes the deck's terminal) and checks its exit status and output (PATTERN may
# span lines).
expect() {
  local status=$1 pattern=$2 options=()
  shift 2
  while [[ $1 != -- ]]; do
    options+=("$1")
    shift
  done
  shift
  start_deck "${options[@]}"
  local command=("${@//\{pty\}/$pty}") output actual=0
  output=$(timeout 60 "${command[@]}" 2>&1) || actual=$?
  stop_deck
  if [[ $actual -eq $status ]] && grep -qzE "$pattern" <<<"$output"; then
    echo "   ok   ${command[0]##*/} ${command[*]:1}: $(tail -n 1 <<<"$output")"
  else
    echo "   FAIL ${command[*]} (exit $actual, expected $status and /$pattern/):" >&2
    sed 's/^/        /' <<<"$output" >&2
    failed=$((failed + 1))
  fi
}

# act_as_deck TIMECODE COMMAND...: runs an example that acts as a deck on a new pseudo-terminal
# (it prints the path first), drives it with the installed machctl (status, play, status, tc),
# stops it with SIGTERM and checks what machctl read, what the example said it was told and
# that it stopped cleanly (exit 0, its count of blocks answered); --help prints its usage.
act_as_deck() {
  local timecode=$1 example=("${@:2}") device path output said status=0 stopped=0 usage
  usage=$("${example[@]}" --help 2>&1) || usage="(exit $?) $usage"
  "${example[@]}" pty 60 >"$work/act.out" 2>"$work/act.log" &
  device=$!
  for _ in $(seq 100); do
    [[ -s $work/act.out ]] && break
    sleep 0.05
  done
  path=$(head -n 1 "$work/act.out")
  output=$({
    timeout 20 "$prefix/bin/machctl" --device "$path" status &&
      timeout 20 "$prefix/bin/machctl" --device "$path" play &&
      timeout 20 "$prefix/bin/machctl" --device "$path" status &&
      timeout 20 "$prefix/bin/machctl" --device "$path" tc
  } 2>&1) || status=$?
  # It looks at its deck a few times a second: give it the time to tell of the play.
  for _ in $(seq 100); do
    tail -n +2 "$work/act.out" | grep -qE '(^| )play' && break
    sleep 0.05
  done
  kill "$device" 2>/dev/null || true
  wait "$device" 2>/dev/null || stopped=$?
  said=$(tail -n +2 "$work/act.out")
  if [[ -n $path && $status -eq 0 && $stopped -eq 0 && $usage == usage:* ]] &&
    grep -qzE "state: +stop.*done: +play.*state: +play.*timecode: +$timecode" <<<"$output" &&
    grep -qE '(^| )play' <<<"$said" && grep -qE '^answered [1-9][0-9]* blocks' <<<"$said"; then
    echo "   ok   ${example[-1]##*/} on $path: $(grep '^timecode:' <<<"$output" | tail -n 1)"
  else
    echo "   FAIL ${example[*]} on '$path' (machctl exit $status, example exit $stopped):" >&2
    sed 's/^/        usage: /' <<<"$usage" >&2
    sed 's/^/        /' <<<"$output" >&2
    sed 's/^/        /' "$work/act.log" >&2
    sed 's/^/        said: /' <<<"$said" >&2
    failed=$((failed + 1))
  fi
}

# The machine's own serial devices stay untouched: every index enumeration probes is mapped.
unprobed=(0=/nonexistent/machctl-example 2=/nonexistent/machctl-example
  3=/nonexistent/machctl-example 4=/nonexistent/machctl-example)

run_cxx_examples() {
  local bin=$1
  expect 0 'connected to port 1: state 1, remote yes' -- "$bin/enumerate" "${unprobed[@]}" '1={pty}'
  expect 1 'no deck answered' -- "$bin/enumerate" "${unprobed[@]}" 1=/nonexistent/machctl-example
  expect 2 'usage: .*INDEX=PATH' -- "$bin/enumerate" COM1
  expect 0 'played [0-9]+ frames from 01:00:00:00' -- "$bin/play_timecode" '{pty}'
  expect 0 'played [0-9]+ frames from 00:59:59;20' --format df --start 00:59:59:20 -- \
    "$bin/play_timecode" '{pty}'
  expect 0 'cue-up complete at 01:00:10:15' -- "$bin/cue" '{pty}' 01:00:10:15
  expect 0 'to 01:00:00:10: 10 frames' -- "$bin/jog" '{pty}' 10
  expect 0 'to 00:59:59:25: -5 frames' -- "$bin/jog" '{pty}' -5
  expect 3 'refused by the deck, it is in local mode, it has no tape' --local --no-tape -- \
    "$bin/local_no_tape" '{pty}'
  expect 0 'play: acknowledged' -- "$bin/local_no_tape" '{pty}'
  expect 0 'timecode 01:00:0.*monitored [0-9]+ frames' -- "$bin/monitor_timecode" '{pty}' 30
  act_as_deck '10:00:0' "$bin/act_as_deck"
}

# The C examples map their one port, the one they open, to the deck or to a missing path.
run_c_examples() {
  local bin=$1
  expect 0 'state: play.*timecode: 01:00:0' -- "$bin/play_timecode" 1 '{pty}'
  expect 1 'play: system error \(2\): The serial device could not be opened' -- \
    "$bin/play_timecode" 1 /nonexistent/machctl-example
  expect 0 'port 1: remote mode, stop' -- "$bin/deck_report" 1 '{pty}'
  expect 3 'port 1: local mode.*REMOTE/LOCAL switch' --local -- "$bin/deck_report" 1 '{pty}'
  expect 3 'remote mode, no tape.*insert a cassette' --no-tape -- "$bin/deck_report" 1 '{pty}'
  expect 0 'deck: BVW-75 \(device type 2125\), 625/50' --personality pal-deck -- \
    "$bin/deck_report" 1 '{pty}'
  expect 0 'timecode 01:00:0.*monitored [0-9]+ frames' -- "$bin/monitor_timecode" 1 '{pty}' 30
  expect 0 'start opening at 01:00:02.*3 clips: 3 done' -- "$bin/capture_list" 1 '{pty}'
  expect 2 'missing.csv:0: ' -- "$bin/capture_list" 1 '{pty}' "$work/missing.csv"
  act_as_deck '01:00:0' "$bin/act_as_deck"
}

# build_examples DIR LANGUAGE FIND [cmake options]: a clean build of one language's examples.
build_examples() {
  local dir=$work/$1 language=$2 find=$3
  shift 3
  rm -rf "$dir"
  cmake -S "$here" -B "$dir" -DMACHCTL_EXAMPLES="$language" -DMACHCTL_FIND="$find" "$@" >/dev/null
  cmake --build "$dir" -j 4 >/dev/null
}

pc_path="$(dirname "$(find "$prefix" -name machctl.pc | head -n 1)")"
for language in CXX C; do
  echo "== $language examples through find_package(machctl), prefix $prefix"
  build_examples "package-$language" "$language" package -DCMAKE_PREFIX_PATH="$prefix"
  "run_${language,,}_examples" "$work/package-$language"
  echo "== $language examples through pkg-config (machctl.pc)"
  PKG_CONFIG_PATH=$pc_path build_examples "pkg-config-$language" "$language" pkg-config
  "run_${language,,}_examples" "$work/pkg-config-$language"
done

echo "== the Python example that acts as a deck, over the installed library"
libmachctl=$(find "$prefix" -name 'libmachctl.so.0' | head -n 1)
act_as_deck '01:00:0' env PYTHONPATH="$here/../python" MACHCTL_LIBRARY="$libmachctl" \
  python3 "$here/python/act_as_deck.py"

((failed == 0)) || { echo "$failed example runs failed" >&2; exit 1; }
