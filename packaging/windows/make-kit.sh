#!/usr/bin/env bash
# Packs the Windows kit from a mingw-w64 build: bin/ (the DLLs, the tools machctl.exe and
# machctl-deck.exe, and the example programs), lib/ (GNU import libraries; for the C interface
# also a .def and an MSVC-style import library made by dlltool), include/machctl/ (the public
# headers), examples/, python/ (the ctypes package), panel/ (machctl serve's browser panel),
# config/ (a sample serve.toml), docs/ (the tools' manual pages as text and their documents)
# and README.md for Windows hosts.
#
#   packaging/windows/make-kit.sh MINGW_BUILD_DIR ARCH OUTPUT.zip
#
# ARCH is the build's processor as mingw-w64 names it: x86_64 or i686.
set -euo pipefail
build=$(cd "$1" && pwd)
arch=$2
output=$3
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
tools=$arch-w64-mingw32
case $arch in
  x86_64) machine=i386:x86-64 ;;
  i686) machine=i386 ;;
  *) echo "unknown ARCH '$arch' (x86_64 or i686)" >&2; exit 2 ;;
esac
version=$(sed -n 's/^project(machctl VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
name=machctl-$version-windows-$arch
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
kit=$stage/$name
mkdir -p "$kit/bin" "$kit/lib" "$kit/include/machctl" "$kit/examples"

cp "$build"/bin/libmachctl.dll "$build"/bin/libmachctl_support.dll "$kit/bin/"
# The tools, linked statically with the library; they need the support DLL beside them. Their
# debugging symbols (most of machctl.exe's size: Asio and Beast) stay in the build.
for program in machctl machctl-deck; do
  "$tools-strip" -o "$kit/bin/$program.exe" "$build/bin/$program.exe"
done
for program in play_timecode deck_report act_as_deck; do
  [[ -f $build/bin/$program.exe ]] && cp "$build/bin/$program.exe" "$kit/bin/"
done
cp "$build"/libmachctl.dll.a "$build"/libmachctl_support.dll.a "$kit/lib/"

# The C interface alone, for any compiler: its functions by name, and an import library of
# the MSVC kind (lib.exe reads the .def as well: lib /def:machctl_c.def /machine:x64).
{
  echo "LIBRARY libmachctl.dll"
  echo "EXPORTS"
  "$root/capi/list-functions.sh" "$tools-gcc" | sed 's/^/    /'
} >"$kit/lib/machctl_c.def"
"$tools-dlltool" -m "$machine" -d "$kit/lib/machctl_c.def" -D libmachctl.dll \
  -l "$kit/lib/machctl_c.lib"

# The public headers, exactly those the install puts under include/machctl: the build's
# configure step lists them (cmake/Install.cmake), so the platform seam, the emulator, the tools
# and the headers marked internal stay inside, and the POSIX port mapping is left out.
headers=$build/machctl-public-headers.txt
[[ -s $headers ]] || { echo "$headers is missing: configure $build again" >&2; exit 1; }
mapfile -t public <"$headers"
for header in "${public[@]}"; do
  mkdir -p "$kit/include/machctl/$(dirname "$header")"
  cp "$root/$header" "$kit/include/machctl/$header"
done
# Whatever those headers include is in the kit too.
(cd "$kit/include/machctl" && sed -n 's/^#include "\(.*\)"/\1/p' "${public[@]}" | sort -u |
  while read -r included; do
    [[ -f $included ]] || { echo "the kit's headers include $included, which it lacks" >&2; exit 1; }
  done)
cp -r "$root/examples/c" "$root/examples/python" "$kit/examples/"
# The C++ example that stands alone: a deck of its own on a COM port.
mkdir -p "$kit/examples/cpp"
cp "$root/examples/cpp/act_as_deck.cpp" "$kit/examples/cpp/"
python3 "$root/python/_build/backend.py" export "$kit/python"  # buildable, with its version
find "$kit" -name __pycache__ -prune -exec rm -rf {} +
cp "$root/packaging/windows/README.md" "$kit/README.md"

# machctl serve's panel and a sample config; the manual pages as plain text, and the documents
# the tools' help points to.
mkdir -p "$kit/panel" "$kit/config" "$kit/docs"
cp "$root"/tools/serve/panel/* "$kit/panel/"
# The sample in Windows' terms: the service and its reload, the token's folder, a COM port.
sed -e '/^# `machctl serve --check FILE`/,/describes every key\.$/c\
# `machctl serve --check FILE` says what is wrong with a file, with the line; the service\
# (machctl serve --install-service FILE) reads the file it was installed with, and\
# `sc control machctl-serve paramchange` applies a change while the decks that did not change\
# keep running. docs\\serve.md (in the kit) describes every key.' \
  -e 's|^token_file = "/var/lib/machctl/serve.token"|token_file = "C:/ProgramData/machctl/serve.token"|' \
  -e 's|^device = "/dev/ttyUSB0" |device = "COM1"         |' \
  "$root/tools/serve/serve.toml" | sed 's/$/\r/' >"$kit/config/serve.toml"
if grep -q '/var/\|/dev/\|/etc/\|systemctl' "$kit/config/serve.toml"; then
  echo "the kit's serve.toml still holds Linux paths: packaging/windows/make-kit.sh" >&2
  exit 1
fi
for page in "$root"/docs/man/*.1; do
  MANWIDTH=80 man -l -E ascii "$page" 2>/dev/null | col -bx >"$kit/docs/$(basename "$page" .1).txt"
done
cp "$root"/docs/{windows,serve,serve-json,machctl-json,capture,device}.md "$kit/docs/"

mkdir -p "$(dirname "$output")"
output=$(cd "$(dirname "$output")" && pwd)/$(basename "$output")
rm -f "$output"
(cd "$stage" && cmake -E tar cf "$output" --format=zip "$name")
echo "$output"
