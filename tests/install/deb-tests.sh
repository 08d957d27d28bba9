#!/usr/bin/env bash
# The Debian package: builds it with CPack from a Release build directory (./run deb's
# build/deb-release), checks its control data and contents (stripped binaries, the docs, the
# copyright and changelog), runs lintian (no error), lets apt resolve its dependencies (a
# simulation: the system stays as it is), then unpacks it into a throwaway root and runs the
# tools from there; machctl serve's service: its conffile, its user, its unit (systemd-analyze
# verify, as root in CI, with no running systemd) and its sample config.
#
#   tests/install/deb-tests.sh BUILD_DIR WORK_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
rm -rf "$2"
mkdir -p "$2"
work=$(cd "$2" && pwd)
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

check "the package comes from a Release build, as the README builds it" \
  'grep -qx "CMAKE_BUILD_TYPE:STRING=Release" "$build/CMakeCache.txt"'
(cd "$build" && cpack -G DEB -B "$work" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; exit 1; }
deb=$(ls "$work"/machctl_*.deb)
control=$(dpkg-deb -f "$deb")
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
echo "== $(basename "$deb"): Installed-Size $(dpkg-deb -f "$deb" Installed-Size) KiB"
check "package machctl, with the libraries' run-time needs as Depends" \
  'grep -qx "Package: machctl" <<<"$control" &&
   grep -E "^Depends:" <<<"$control" | grep -q libc6 &&
   grep -E "^Depends:" <<<"$control" | grep -q libstdc++6'
doc=usr/share/doc/machctl
for file in usr/bin/machctl usr/bin/machctl-deck usr/include/machctl/sony/SonyMachine.h \
  usr/include/machctl/serial/SerialPortPaths.h usr/share/man/man1/machctl.1.gz \
  usr/share/man/man1/machctl-deck.1.gz $doc/README.md $doc/machctl-json.md $doc/reliability.md \
  $doc/reliability-figures.md $doc/device.md $doc/copyright $doc/changelog.gz \
  $doc/serve.md $doc/examples/serve.toml etc/machctl/serve.toml \
  usr/lib/systemd/system/machctl-serve.service usr/share/machctl/panel/index.html \
  usr/share/machctl/panel/panel.js usr/share/machctl/panel/panel.css; do
  check "holds /$file" 'grep -qx "./$file" <<<"$contents"'
done
for pattern in 'libmachctl\.so\.0\.[0-9.]+' 'libmachctl_support\.so\.0\.[0-9.]+' \
  'cmake/machctl/machctlConfig\.cmake' 'pkgconfig/machctl\.pc'; do
  check "holds /usr/lib/.../$pattern" 'grep -qE "^\./usr/lib/(.*/)?$pattern$" <<<"$contents"'
done
check "no internal header" '! grep -qE "include/machctl/(platform|emulator|tests|tools)/|DeviceName\.h|Signed32\.h" <<<"$contents"'
lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1 && lintian_failed=0 || lintian_failed=1
grep -E '^[EWX]:' "$work/lintian.log" | sed 's/^/      /' || true
check "lintian finds no error (warnings above, in $work/lintian.log)" '((lintian_failed == 0))'
# machctl serve's service: the config kept as the admin edits it, the user made by the postinst.
check "/etc/machctl/serve.toml is its one conffile" \
  '[[ $(dpkg-deb --info "$deb" conffiles) == /etc/machctl/serve.toml ]]'
check "the postinst creates the machctl system user in group dialout, home off /home" \
  'dpkg-deb --info "$deb" postinst | tr "\n" " " |
     grep -qE "adduser --system [^;]*--ingroup dialout --home /var/lib/machctl [^;]* machctl " &&
   grep -E "^Depends:" <<<"$control" | grep -qw adduser'
check "apt resolves its dependencies (simulated install)" \
  'apt-get install --simulate --no-install-recommends "$deb" >"$work/apt.log" 2>&1'

root=$work/root
dpkg -x "$deb" "$root"
mapfile -t binaries < <(find "$root/usr/bin" "$root/usr/lib" -type f \( -path "$root/usr/bin/*" -o \
  -name 'libmachctl*.so.*' \) | sort)
for binary in "${binaries[@]}"; do
  check "${binary#"$root"} is stripped" 'file -b "$binary" | grep -qE "ELF.*, stripped$"'
done
check "the two tools and the two libraries among them" '((${#binaries[@]} == 4))'
# gzip -9n: best compression, neither the file's name nor its time stored.
for file in "$root/$doc/changelog.gz" "$root"/usr/share/man/man1/*.gz; do
  check "${file#"$root"} is gzip -9n" \
    '[[ $(file -b "$file") == "gzip compressed data, max compression, from Unix"* ]] &&
     ! file -b "$file" | grep -qE "was \"|last modified"'
done
version=$(dpkg-deb -f "$deb" Version)
check "the changelog's latest entry is the package's version ($version)" \
  '[[ $(zcat "$root/$doc/changelog.gz" | dpkg-parsechangelog -l - -S Version) == "$version" ]]'
check "the copyright file is in Debian's machine-readable format" \
  '[[ $(head -n 1 "$root/$doc/copyright") == "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ]]'
check "machctl --emulate status runs from the unpacked package" \
  'env -u LD_LIBRARY_PATH "$root/usr/bin/machctl" --emulate status 2>/dev/null | grep -q "state: *stop"'
check "it loads the package's own libraries" \
  '[[ $(env -u LD_LIBRARY_PATH ldd "$root/usr/bin/machctl" | awk "/libmachctl.so.0 =>/ {print \$3}" |
       xargs readlink -f) == "$root"/usr/lib/* ]]'
check "machctl-deck --help runs from the unpacked package" \
  '"$root/usr/bin/machctl-deck" --help | grep -q "usage: machctl-deck"'
unit=$root/usr/lib/systemd/system/machctl-serve.service
check "the unit runs the package's machctl on /etc/machctl/serve.toml as machctl:dialout" \
  'grep -qx "ExecStart=/usr/bin/machctl serve /etc/machctl/serve.toml" "$unit" &&
   grep -qx "User=machctl" "$unit" && grep -qx "Group=dialout" "$unit" &&
   grep -qx "StateDirectory=machctl" "$unit"'
# systemd-analyze verify loads the unit in a manager of its own (no running systemd needed) over
# the unpacked tree, which holds the package's machctl; the system's kill, which the reload
# runs, is put beside it, as a merged /usr has it. Any message is a fault.
ln -s usr/bin "$root/bin"
cp /usr/bin/kill "$root/usr/bin/kill"
check "systemd-analyze verify finds nothing to say of the unit" \
  '[[ -z $(systemd-analyze verify --root="$root" --recursive-errors=no --man=no "$unit" 2>&1) ]]'
rm "$root/bin" "$root/usr/bin/kill"
check "machctl serve --check accepts the sample config" \
  'env -u LD_LIBRARY_PATH "$root/usr/bin/machctl" serve --check "$root/etc/machctl/serve.toml" >/dev/null'
check "the man pages render" 'man -l "$root/usr/share/man/man1/machctl.1.gz" 2>/dev/null | grep -q "emulate" &&
   man -l "$root/usr/share/man/man1/machctl-deck.1.gz" 2>/dev/null | grep -q "no-tape"'
finish_checks "package checks"
