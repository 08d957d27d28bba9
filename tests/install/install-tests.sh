#!/usr/bin/env bash
# What a host outside this tree meets: installs a build into a fresh prefix and checks the
# layout (public headers only, each compiling alone; versioned SONAMEs; the CMake package and
# machctl.pc; tools that run from the prefix), builds an example with add_subdirectory, then
# builds and runs the C++ and C examples against the prefix (examples/run-examples.sh).
#
#   tests/install/install-tests.sh BUILD_DIR WORK_DIR
set -euo pipefail
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(cd "$1" && pwd)
rm -rf "$2"
mkdir -p "$2"
work=$(cd "$2" && pwd)
prefix=$work/prefix
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

echo "== cmake --install into $prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
include=$prefix/include/machctl
libdir=$(dirname "$(find "$prefix" -name libmachctl.so | head -n 1)")
version=$(sed -n 's/^project(machctl VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")

check "headers only of the subsystem folders" \
  '[[ -z $(ls "$include" | grep -vxE "machine|serial|serial_machine|sony|timecode|monitor|capture|device|capi") ]]'
# The source tree marks its internal headers "Internal." or "Internal:" in their opening comment.
internal=$(cd "$source_dir" && grep -l '^//.*Internal[.:]' machine/*.h serial/*.h serial_machine/*.h \
  sony/*.h timecode/*.h monitor/*.h capture/*.h device/*.h 2>/dev/null || true)
check "no internal header installed ($(echo $internal))" \
  '! (cd "$include" && ls $internal 2>/dev/null | grep -q .)'
check "the POSIX port mapping is installed" '[[ -f $include/serial/SerialPortPaths.h ]]'
headers=$(cd "$include" && find . -name '*.h' | sort)
alone=0
for header in $headers; do
  echo "#include \"${header#./}\"" | c++ -std=c++17 -Wall -Wextra -Wpedantic -Werror -fsyntax-only \
    -I "$include" -x c++ - || { echo "      ${header#./} does not compile alone" >&2; alone=1; }
done
check "each of the $(wc -w <<<"$headers") headers compiles alone" '((alone == 0))'
# A plain C host: the C interface's header alone, as C89 with <stdint.h>, no C++ compiler.
check "capi/machctl_c.h compiles alone as C89 (cc -std=c89 -pedantic)" \
  'echo "#include \"capi/machctl_c.h\"" | cc -std=c89 -pedantic -Wall -Wextra -Werror -c \
     -I "$include" -x c - -o "$work/header-c89.o"'

for library in machctl machctl_support; do
  check "lib$library.so -> lib$library.so.0 (SONAME) -> lib$library.so.$version" \
    '[[ $(readlink "$libdir/lib$library.so") == lib$library.so.0 &&
       $(readlink "$libdir/lib$library.so.0") == lib$library.so.$version ]] &&
     readelf -d "$libdir/lib$library.so.$version" | grep -q "SONAME.*\[lib$library.so.0\]"'
done
check "the CMake package and machctl.pc" \
  '[[ -f $libdir/cmake/machctl/machctlConfig.cmake && -f $libdir/cmake/machctl/machctlConfigVersion.cmake ]] &&
   [[ $(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --modversion machctl) == "$version" ]]'
check "man pages for machctl and machctl-deck" \
  '[[ -f $prefix/share/man/man1/machctl.1 && -f $prefix/share/man/man1/machctl-deck.1 ]]'
# The tools find the installed libraries through their RPATH, not through the build tree.
check "machctl from the prefix loads the prefix's libraries" \
  '[[ $(env -u LD_LIBRARY_PATH ldd "$prefix/bin/machctl" | awk "/libmachctl.so.0 =>/ {print \$3}" |
       xargs readlink -f) == "$libdir/libmachctl.so.$version" ]]'
check "machctl --emulate status runs from the prefix" \
  'env -u LD_LIBRARY_PATH "$prefix/bin/machctl" --emulate status 2>/dev/null | grep -q "state: *stop"'

echo "== add_subdirectory: machctl::machctl without the test suite"
check "a host project builds the jog example from source" \
  'cmake -S "$source_dir/tests/install/subdirectory" -B "$work/subdirectory" \
     -DMACHCTL_SOURCE_DIR="$source_dir" >/dev/null && cmake --build "$work/subdirectory" -j 4 >/dev/null'

echo "== find_package(machctl) and machctl::support alone"
check "a timecode host links the support library alone" \
  'cmake -S "$source_dir/tests/install/support-only" -B "$work/support-only" \
     -DCMAKE_PREFIX_PATH="$prefix" >/dev/null && cmake --build "$work/support-only" >/dev/null &&
   ! readelf -d "$work/support-only/frames" | grep -q "\[libmachctl.so" &&
   [[ $("$work/support-only/frames") == "1798 frames, SCR 1619818200" ]]'

"$source_dir/examples/run-examples.sh" "$prefix" "$work/examples" || failed=$((failed + 1))
finish_checks "installation checks"
