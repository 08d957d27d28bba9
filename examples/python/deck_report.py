"""Says whether the deck will take commands: remote or local mode, tape or no tape; and what
the deck is, when it gives its device type.
Exit status 0 when the deck is ready, 3 when it is in local mode or has no tape.

    python3 deck_report.py [PORT] [DEVICE]    PORT defaults to 1 (COM1); DEVICE (POSIX) maps it
"""
import sys

import machctl


def main(argv):
    port = int(argv[1]) if len(argv) > 1 else 1
    device = argv[2] if len(argv) > 2 else None
    try:
        with machctl.Deck(port=port, device=device) as deck:
            device_type, model, video = deck.device_type, deck.model_name, deck.video_system
            remote = deck.in_remote_mode()
            state = deck.state()
    except machctl.MachctlError as error:
        # Nothing answers: the system's error number, or no reply on the line.
        print(f"no deck on port {port}: {error.text}", file=sys.stderr)
        return 1
    no_tape = state == machctl.State.NO_TAPE
    if device_type is not None:
        print(f"deck: {model or 'unknown model'} (device type {device_type:04X}), {video.label}")
    print(f"port {port}: {'remote' if remote else 'local'} mode, {state.label}")
    if not remote:
        print("the deck ignores commands: set its REMOTE/LOCAL switch to REMOTE")
    if no_tape:
        print("insert a cassette")
    return 0 if remote and not no_tape else 3


if __name__ == "__main__":
    sys.exit(main(sys.argv))
