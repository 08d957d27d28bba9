#!/usr/bin/env bash
# Prints the functions that capi/machctl_c.h declares for a compiler's target, one a line, as
# that compiler's preprocessor sees the header (so POSIX-only functions drop out on Windows).
#
#   capi/list-functions.sh [C_COMPILER]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"${1:-cc}" -E -P -I"$root" -x c "$root/capi/machctl_c.h" |
  grep -oE '\bmachctl_[a-z0-9_]+\(' | tr -d '(' | sort -u
