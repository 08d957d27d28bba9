#!/usr/bin/env bash
# Checks that a built library exports every function of capi/machctl_c.h under its plain,
# unmangled name: a shared object through its dynamic symbols, a DLL through its export table.
#
#   tests/capi/check-exports.sh C_COMPILER LIBRARY
set -euo pipefail
compiler=$1
library=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
declared=$("$here/../../capi/list-functions.sh" "$compiler")
if [[ $library == *.dll ]]; then
  exported=$("${compiler%gcc*}objdump" -p "$library" |
    awk '/\[Ordinal\/Name Pointer\] Table/ {t = 1; next} t && NF == 0 {t = 0} t {print $NF}')
else
  exported=$(nm -D --defined-only "$library" | awk '{print $3}')
fi
missing=$(comm -23 <(echo "$declared") <(echo "$exported" | grep '^machctl_' | sort -u))
if [[ -n $missing ]]; then
  echo "FAIL: $library does not export under their plain names:" $missing >&2
  exit 1
fi
echo "$(echo "$declared" | wc -l) functions of the C interface exported unmangled by $library"
