#!/usr/bin/env bash
# Checks that the C interface names exactly the codes of the library's table, with the same
# conditions: the library's build checks each row against its C name, this the other way round,
# so that a C name without a row (and so without a name or a sentence) fails too.
#
#   tests/capi/check-codes.sh
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
header=$(sed -nE 's/^#define MACHCTL_ERR_([A-Z0-9_]+) MACHCTL_CODE\((0x[0-9A-F]{4})\)$/\1 \2/p' \
  "$root/capi/machctl_c.h")
table=$(sed -nE 's/^MACHCTL_(MACHINE|SONY_DECK)_CODE\((0x[0-9A-F]{4}), ([A-Z0-9_]+),.*/\3 \2/p' \
  "$root/machine/MachineCodes.inc")
if [[ $header != "$table" ]]; then
  echo "FAIL: the C names (<) and the table (>) differ:" >&2
  diff <(echo "$header") <(echo "$table") >&2 || true
  exit 1
fi
echo "$(echo "$table" | wc -l) codes named alike by capi/machctl_c.h and machine/MachineCodes.inc"
