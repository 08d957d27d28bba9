#!/usr/bin/env bash
# The Debian package: builds it with CPack from a build directory, checks its control data and
# contents, lets apt resolve its dependencies (a simulation: the system stays as it is), then
# unpacks it into a throwaway root and runs the tools from there.
#
#   tests/install/deb-tests.sh BUILD_DIR WORK_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
rm -rf "$2"
mkdir -p "$2"
work=$(cd "$2" && pwd)
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

(cd "$build" && cpack -G DEB -B "$work" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; exit 1; }
deb=$(ls "$work"/machctl_*.deb)
echo "== $(basename "$deb")"
control=$(dpkg-deb -f "$deb")
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
check "package machctl, with the libraries' run-time needs as Depends" \
  'grep -qx "Package: machctl" <<<"$control" &&
   grep -E "^Depends:" <<<"$control" | grep -q libc6 &&
   grep -E "^Depends:" <<<"$control" | grep -q libstdc++6'
for file in usr/bin/machctl usr/bin/machctl-deck usr/include/machctl/sony/SonyMachine.h \
  usr/include/machctl/serial/SerialPortPaths.h usr/share/man/man1/machctl.1 \
  usr/share/man/man1/machctl-deck.1; do
  check "holds /$file" 'grep -qx "./$file" <<<"$contents"'
done
for pattern in 'libmachctl\.so\.0\.[0-9.]+' 'libmachctl_support\.so\.0\.[0-9.]+' \
  'cmake/machctl/machctlConfig\.cmake' 'pkgconfig/machctl\.pc'; do
  check "holds /usr/lib/.../$pattern" 'grep -qE "^\./usr/lib/(.*/)?$pattern$" <<<"$contents"'
done
check "no internal header" '! grep -qE "include/machctl/(platform|emulator|tests|tools)/|DeviceName\.h|Signed32\.h" <<<"$contents"'
check "apt resolves its dependencies (simulated install)" \
  'apt-get install --simulate --no-install-recommends "$deb" >"$work/apt.log" 2>&1'

root=$work/root
dpkg -x "$deb" "$root"
check "machctl --emulate status runs from the unpacked package" \
  'env -u LD_LIBRARY_PATH "$root/usr/bin/machctl" --emulate status 2>/dev/null | grep -q "state: *stop"'
check "it loads the package's own libraries" \
  '[[ $(env -u LD_LIBRARY_PATH ldd "$root/usr/bin/machctl" | awk "/libmachctl.so.0 =>/ {print \$3}" |
       xargs readlink -f) == "$root"/usr/lib/* ]]'
check "machctl-deck --help runs from the unpacked package" \
  '"$root/usr/bin/machctl-deck" --help | grep -q "usage: machctl-deck"'
check "the man pages render" 'man -l "$root/usr/share/man/man1/machctl.1" 2>/dev/null | grep -q "emulate" &&
   man -l "$root/usr/share/man/man1/machctl-deck.1" 2>/dev/null | grep -q "no-tape"'
finish_checks "package checks"
