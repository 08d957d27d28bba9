#!/usr/bin/env bash
# Installs the Python package offline into a fresh virtual environment, as its README says,
# from a source tree nobody may write to (the build runs outside it), then checks the
# installed version against the project's and plays and reads timecode from machctl-deck
# with the installed package, the library found by the system's loader (LD_LIBRARY_PATH),
# not by MACHCTL_LIBRARY. As root the install runs as nobody: root writes anywhere.
#
#   python/tests/install-check.sh PYTHON LIBRARY_DIR MACHCTL_DECK
set -euo pipefail
python=$1
library_dir=$(cd "$2" && pwd)
deck=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
project=$here/../..
work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
chmod 755 "$work"
# The source tree, read-only: the project's CMakeLists.txt holds the version.
mkdir "$work/tree" "$work/home"
cp "$project/CMakeLists.txt" "$work/tree/"
cp -r "$project/python" "$work/tree/python"
find "$work/tree" -name __pycache__ -prune -exec rm -rf {} +
chmod -R a-w "$work/tree"
as_user=()
if [[ $(id -u) -eq 0 ]]; then
  chown 65534:65534 "$work/home"
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
fi
"${as_user[@]}" env HOME="$work/home" TMPDIR="$work/home" sh -c '
  "$1" -m venv --system-site-packages "$2/env" &&
  "$2/env/bin/python" -m pip install --quiet --no-build-isolation --no-index "$3"' \
  sh "$python" "$work/home" "$work/tree/python"
env=$work/home/env/bin/python
unset MACHCTL_LIBRARY
cd "$work"
version=$(sed -n 's/^project(machctl VERSION \([^ )]*\).*/\1/p' "$project/CMakeLists.txt")
installed=$(LD_LIBRARY_PATH=$library_dir "$env" -c \
  'import machctl; assert "site-packages" in machctl.__file__; print(machctl.__version__)')
[[ -n $version && $installed == "$version" ]] || {
  echo "installed version '$installed', project version '$version'" >&2
  exit 1
}
output=$(LD_LIBRARY_PATH=$library_dir "$project/tests/capi/with-deck.sh" "$deck" -- "$env" \
  "$project/examples/python/play_timecode.py" 1 @DEVICE@)
echo "$output"
[[ $output == *"timecode: 01:00"* ]]
