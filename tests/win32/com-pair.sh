# shellcheck shell=bash
# Sourced by the Wine scripts that put a Windows program on COM1 and a native one on the other
# end of a pseudo-terminal (a pair, or the native machctl-deck's own). The caller sets
# WINEPREFIX and keeps the pids it starts in the array pids, to end them on exit.

# ensure_prefix: the prefix of WINEPREFIX, made when it is new.
ensure_prefix() {
  if [[ ! -f $WINEPREFIX/system.reg ]]; then
    wineboot -i >/dev/null 2>&1
    wineserver -w
  fi
}

# start_native_deck DIR: the native machctl-deck (in the caller's build dir native) on a
# pseudo-terminal of its own, its path in DIR/deck.path, its stderr in DIR/deck.log; sets pty to
# the path (within 5 s) or returns 1.
start_native_deck() {
  "$native/machctl-deck" >"$1/deck.path" 2>"$1/deck.log" &
  pids+=($!)
  for _ in $(seq 100); do
    [[ -s $1/deck.path ]] && break
    sleep 0.05
  done
  pty=$(head -n 1 "$1/deck.path")
  [[ -n $pty ]]
}

# map_com1 PATH: COM1 of the prefix opens PATH from the next server on; COM2 to COM9 open paths
# that do not exist, so that no serial device of this machine is opened.
map_com1() {
  wine reg add 'HKLM\Software\Wine\Ports' /v COM1 /t REG_SZ /d "$1" /f >/dev/null 2>&1
  for n in 2 3 4 5 6 7 8 9; do
    wine reg add 'HKLM\Software\Wine\Ports' /v "COM$n" /t REG_SZ \
      /d "/nonexistent/machctl-wine-com$n" /f >/dev/null 2>&1
  done
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w
  wineserver -p 10 >/dev/null 2>&1 || true
}

# start_pty_pair DIR: a socat pty pair linked as DIR/pair-a and DIR/pair-b; sets windows_end
# and linux_end to their paths (within 10 s) or returns 1.
start_pty_pair() {
  rm -f "$1/pair-a" "$1/pair-b"
  socat pty,raw,echo=0,link="$1/pair-a" pty,raw,echo=0,link="$1/pair-b" 2>"$1/socat.log" &
  pids+=($!)
  for _ in $(seq 200); do
    [[ -e $1/pair-a && -e $1/pair-b ]] && break
    sleep 0.05
  done
  [[ -e $1/pair-a && -e $1/pair-b ]] || return 1
  # shellcheck disable=SC2034 # the caller's
  windows_end=$(readlink -f "$1/pair-a")
  # shellcheck disable=SC2034
  linux_end=$(readlink -f "$1/pair-b")
}
