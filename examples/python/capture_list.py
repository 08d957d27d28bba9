"""Captures the clips of a list (CSV or CMX 3600) from the deck, in order: for each clip the
library cues the tape, plays it and calls the hooks at the clip's in-point and out-point,
where a host starts and stops its recorder; these print the moments, and the run's summary.
Without a LIST (or with "-") it captures three short clips of its own. Ctrl-C stops the run cleanly.
Exit status 0 when every clip is done (in this run, or before it by the sidecars a resumed run
reads), 1 when one is not, 2 for a list that does not read.

    python3 capture_list.py [PORT] [DEVICE] [LIST] [OUTPUT]    PORT defaults to 1 (COM1);
                                DEVICE (POSIX) maps it ("-" for none); OUTPUT is the
                                directory of the sidecars and the summary
"""
import sys

import machctl

# A list of its own: the preroll and postroll columns (seconds) keep it short.
CLIPS = ("name,in,out,preroll,postroll\n"
         "opening,01:00:02:00,01:00:03:00,1,0.2\n"
         "interview,01:00:04:00,01:00:04:15,1,0.2\n"
         "closing,01:00:06:00,01:00:06:10,1,0.2\n")


def start(event):
    # A recorder would be launched here, without waiting for it: the next reading waits.
    print(f"start {event.clip.name} at {event.timecode}, "
          f"{event.offset_frames:.2f} frames after its in-point", flush=True)


def stop(event):
    print(f"stop {event.clip.name} at {event.timecode}", flush=True)


def main(argv):
    port = int(argv[1]) if len(argv) > 1 else 1
    device = argv[2] if len(argv) > 2 and argv[2] != "-" else None
    try:
        clips = (machctl.CaptureList.load(argv[3]) if len(argv) > 3 and argv[3] != "-"
                 else machctl.CaptureList.parse(CLIPS))
    except machctl.CaptureListError as error:
        for finding in error.findings:
            print(f"{error.source}:{finding.line}: {finding.text}", file=sys.stderr)
        return 2
    try:
        with machctl.Deck(port=port, device=device) as deck:
            summary = deck.capture(clips, on_start=start, on_stop=stop,
                                   output=argv[4] if len(argv) > 4 else None)
    except machctl.CaptureInterrupted as interrupted:
        summary = interrupted.summary
    except machctl.MachctlError as error:
        print(error, file=sys.stderr)
        return 1
    for result in summary.results:
        said = f" ({result.text})" if result.reason != machctl.Reason.NONE else ""
        print(f"clip {result.index + 1} of {len(summary.results)}, {result.clip.name}: "
              f"{result.outcome.label}{said}")
    print(summary.text)
    return 0 if summary.all_done else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
