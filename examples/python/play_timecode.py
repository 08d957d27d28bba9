"""Plays the tape, shows the timecode of five frames in turn while it runs, and stops.

    python3 play_timecode.py [PORT] [DEVICE]    PORT defaults to 1 (COM1); DEVICE (POSIX) maps it
"""
import sys

import machctl


def main(argv):
    port = int(argv[1]) if len(argv) > 1 else 1
    device = argv[2] if len(argv) > 2 else None
    try:
        with machctl.Deck(port=port, device=device) as deck:
            deck.play()
            # The deck acknowledges at once; the state follows within a few status reads.
            state = deck.state()
            for _ in range(100):
                if state == machctl.State.PLAY:
                    break
                state = deck.state()
            print("state:", state.label)
            # Five frames in turn: a reading within the frame last shown is made again.
            shown = None
            for _ in range(5):
                for _ in range(100):
                    text = str(deck.timecode())
                    if text != shown:
                        break
                print("timecode:", text)
                shown = text
            deck.stop()
    except machctl.MachctlError as error:
        print(error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
