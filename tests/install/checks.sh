# shellcheck shell=bash
# Sourced by the installation scripts: check TITLE CONDITION evaluates the condition, reports
# it, and counts a failure in $failed; finish_checks WHAT ends the script by that count.
failed=0

check() {
  if eval "$2"; then
    echo "   ok   $1"
  else
    echo "   FAIL $1" >&2
    failed=$((failed + 1))
  fi
}

finish_checks() {
  ((failed == 0)) || { echo "$failed $1 failed" >&2; exit 1; }
}
