"""Plays the tape and prints the timecode of every frame for a number of frames, as a deck
monitor reports it, with each reading's continuity; then stops.

    python3 monitor_timecode.py [PORT] [DEVICE] [FRAMES]    PORT defaults to 1 (COM1); DEVICE
                                                            (POSIX) maps it; FRAMES 30
"""
import sys

import machctl


def main(argv):
    port = int(argv[1]) if len(argv) > 1 else 1
    device = argv[2] if len(argv) > 2 else None
    frames = int(argv[3]) if len(argv) > 3 else 30
    readings = 0
    try:
        with machctl.Deck(port=port, device=device) as deck:
            deck.play()
            for event in deck.events():  # ends the monitor when the loop ends
                if isinstance(event, machctl.TimecodeEvent):
                    print("timecode", event.timecode, event.continuity.label)
                    readings += 1
                    if readings == frames:
                        break
            deck.stop()
    except machctl.MachctlError as error:
        print(error, file=sys.stderr)
        return 1
    print(f"monitored {readings} frames")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
