"""Acts as a deck for a controller to drive: the library's ready model (a 30 fps tape standing
at 01:00:00:00) behind a device on a line, served by a thread of the library. Prints the path
a controller opens, then each change of the transport with the tape's timecode, for SECONDS
seconds (0, the default: until Ctrl-C or SIGTERM), then the blocks it answered.

    python3 act_as_deck.py [ADDRESS] [SECONDS]    ADDRESS: "pty" (the default on POSIX), a
                                                  terminal, COM3, tcp://127.0.0.1:9000

    machctl --device /dev/pts/5 play              # the path it printed, from another terminal
"""
import signal
import sys
import time

import machctl


_USAGE = """usage: act_as_deck.py [ADDRESS] [SECONDS]
  ADDRESS  pty (a new pseudo-terminal; the default on POSIX), a terminal, COM3 (the default
           on Windows is COM1), tcp://127.0.0.1:9000
  SECONDS  how long to act as a deck; 0 (the default): until Ctrl-C or SIGTERM"""


def _interrupt(_signal_number, _frame):
    """SIGTERM stops the deck as Ctrl-C does."""
    raise KeyboardInterrupt


def main(argv):
    if len(argv) > 1 and argv[1] in ("-h", "--help"):
        print(_USAGE)
        return 0
    address = argv[1] if len(argv) > 1 else ("COM1" if sys.platform == "win32" else "pty")
    try:
        seconds = float(argv[2]) if len(argv) > 2 else 0
    except ValueError:
        seconds = -1
    if len(argv) > 3 or seconds < 0:
        print(_USAGE, file=sys.stderr)
        return 2
    signal.signal(signal.SIGTERM, _interrupt)
    model = machctl.DeviceModel()
    try:
        with machctl.Device(model) as device:
            device.open(address).start()
            print(device.path, flush=True)
            end = time.monotonic() + seconds
            shown = None
            try:
                while not seconds or time.monotonic() < end:
                    if model.transport != shown:
                        shown = model.transport
                        print(f"transport: {shown} at {model.time()}", flush=True)
                    time.sleep(0.02)
            except KeyboardInterrupt:
                pass
            counts = device.counts()
    except machctl.MachctlError as error:
        print(error, file=sys.stderr)
        return 1
    print(f"answered {counts.blocks} blocks, {counts.naks} NAKs")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
