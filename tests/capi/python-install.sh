#!/usr/bin/env bash
# Installs the Python package offline into a fresh virtual environment, as its README says,
# then plays and reads timecode from machctl-deck with the installed package, the library
# found by the system's loader (LD_LIBRARY_PATH), not by MACHCTL_LIBRARY.
#
#   tests/capi/python-install.sh PYTHON LIBRARY_DIR MACHCTL_DECK
set -euo pipefail
python=$1
library_dir=$(cd "$2" && pwd)
deck=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$here/../../python
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A copy: the build writes its own files beside the sources.
cp -r "$source_dir" "$work/source"
"$python" -m venv --system-site-packages "$work/env"
"$work/env/bin/python" -m pip install --quiet --no-build-isolation --no-index "$work/source"
unset MACHCTL_LIBRARY
cd "$work"
LD_LIBRARY_PATH=$library_dir "$work/env/bin/python" -c 'import machctl, sys; sys.exit("site-packages" not in machctl.__file__)'
output=$(LD_LIBRARY_PATH=$library_dir "$here/with-deck.sh" "$deck" -- "$work/env/bin/python" \
  "$here/../../examples/python/play_timecode.py" 1 @DEVICE@)
echo "$output"
[[ $output == *"timecode: 01:00"* ]]
