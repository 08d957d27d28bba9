#!/bin/sh
# Runs a command as an unprivileged user (nobody) when the suite runs as root, else as is:
# users are not root, and root passes checks (TIOCEXCL, file modes) that users meet.
if [ "$(id -u)" -eq 0 ]; then
  exec setpriv --reuid=65534 --regid=65534 --clear-groups -- "$@"
fi
exec "$@"
