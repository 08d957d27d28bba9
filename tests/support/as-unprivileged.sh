#!/bin/sh
# Runs a command as an unprivileged user (nobody) when the suite runs as root, else as is:
# users are not root, and root passes checks (TIOCEXCL, file modes) that users meet.
# Exits 77 (skipped) when nobody cannot reach the program, as in a build under /root.
if [ "$(id -u)" -eq 0 ]; then
  as_nobody="setpriv --reuid=65534 --regid=65534 --clear-groups --"
  if ! $as_nobody test -x "$1"; then
    echo "skipped: user nobody cannot run $1" >&2
    exit 77
  fi
  exec $as_nobody "$@"
fi
exec "$@"
