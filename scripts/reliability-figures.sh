#!/usr/bin/env bash
# Produces docs/reliability-figures.md: each bound of the fault matrix beside the worst case
# measured under every fault, personality and hostile deck (virtual time, sim backend), the
# real-time cost of device loss and return over pseudo-terminals, and the last fuzzer run.
#
#   scripts/reliability-figures.sh [BUILD_DIR]   (default build/release, built with the tests)
#
# The fuzzer's figures come from build/fuzz/last-run.log, which `./run fuzz SECONDS` leaves.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build=${1:-build/release}
out=docs/reliability-figures.md
figures=$(mktemp)
trap 'rm -f "$figures"' EXIT

MACHCTL_FIGURES=1 "$build/tests/machctl_unit_tests" --gtest_filter='FaultMatrix.*:HostileDeckTest.*' |
  grep '^FIGURE ' | sed 's/^FIGURE //' >"$figures"
loss=$("$build/tests/machctl_pty_tests" --gtest_filter='DeviceLossTest.*:PtyThreadTest.*' |
  sed -n 's/^\[       OK \] \([A-Za-z.]*\) (\([0-9]*\) ms)$/| `\1` | \2 ms |/p')

value() { grep -F -- "$1 " "$figures" | tail -n 1 | awk '{print $NF}'; }

{
  echo "# Reliability figures"
  echo
  echo "Produced by \`scripts/reliability-figures.sh\` on $(date -u +%Y-%m-%d) from commit"
  echo "$(git rev-parse --short HEAD). Virtual milliseconds on the simulated backend unless said otherwise."
  echo
  echo "## Each operation: bound and worst case under the fault matrix"
  echo
  echo "| operation | bound, port 1 | worst, port 1 | bound, port 0 | worst, port 0 |"
  echo "|---|---:|---:|---:|---:|"
  grep '^bound .*@port1 ' "$figures" | grep -v line-death | while read -r _ name _; do
    op=${name%@port1}
    echo "| $op | $(value "bound $op@port1") | $(value "matrix $op@port1") |" \
      "$(value "bound $op@port0") | $(value "matrix $op@port0") |"
  done
  echo
  echo "## A line that dies in the middle of an operation"
  echo
  echo "From the first command the line lost to the operation's return, over every point of"
  echo "every operation: bound $(value 'bound line-death@port1') ms, worst $(value 'line-death worst') ms."
  echo
  echo "## The hostile deck"
  echo
  echo "Floods, noise, trickles, 255-byte replies, late duplicates and echoes against every"
  echo "operation: the slowest took $(value 'hostile worst-share-permille') thousandths of its bound."
  echo
  echo "| deck | slowest operation | ms |"
  echo "|---|---|---:|"
  grep '^hostile ' "$figures" | grep -v worst-share | sed 's/^hostile //' |
    awk '{ms=$NF; $NF=""; split($0, p, " x "); d=p[1]; o=p[2]; sub(/ +$/, "", o);
          if (!(d in best) || ms+0 > best[d]+0) { best[d]=ms; what[d]=o }; order[d]=1 }
         END { for (d in order) printf "| %s | %s | %s |\n", d, what[d], best[d] }' | sort
  echo
  echo "## Device loss and threads over pseudo-terminals (real time)"
  echo
  echo "| test | real time |"
  echo "|---|---:|"
  echo "$loss"
  echo
  echo "## The fuzzer"
  echo
  log=build/fuzz/last-run.log
  if [[ -f $log ]] && grep -q '^Done ' "$log"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    echo "Last run (\`./run fuzz SECONDS\`, ASan+UBSan, leaks checked after every input):"
    echo "$(grep '^Done ' "$log" | tail -n 1); $runs executions, $rate a second, no invariant broken."
  else
    echo "No finished run recorded: \`./run fuzz SECONDS\` leaves build/fuzz/last-run.log."
  fi
} >"$out"
echo "wrote $out"
