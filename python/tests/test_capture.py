"""Capture lists and runs through the package: lists read, given and checked, and runs of a
three-clip list against machctl-deck on a pseudo-terminal, with Python hooks. Nothing here is
timed: a run ends by itself, and the tests look at what it did."""

import json
import os
import signal
import time
import weakref

import pytest

import machctl
from machctl import (CaptureEventKind, CaptureInterrupted, CaptureList, CaptureListError, Clip,
                     FindingLevel, Format, InvalidArgumentError, ListFormat, Outcome, Reason,
                     RunState, State, Timecode)
from machctl.capture import capture, sidecar_name

from conftest import reaches

THREE_CLIPS = ("name,in,out,preroll\n"
               "# the first reel\n"
               "alpha,01:00:02:00,01:00:03:00,\n"
               "beta,01:00:04:00,01:00:04:15,1.5\n"
               "gamma,01:00:06:00,01:00:06:10,\n")
# Short rolls, so a run of the three clips takes seconds.
QUICK = {"preroll": 1.0, "postroll": 0.2}


def test_a_list_reads_its_clips_from_a_text_or_a_file(tmp_path):
    clips = CaptureList.parse(THREE_CLIPS)
    assert len(clips) == 3 and [clip.name for clip in clips] == ["alpha", "beta", "gamma"]
    beta = clips[1]
    assert (str(beta.in_point), str(beta.out_point), beta.preroll, beta.postroll, beta.line) == \
        ("01:00:04:00", "01:00:04:15", 1.5, None, 4)
    assert not beta.drop_frame and clips.findings == []
    path = tmp_path / "reel.csv"
    path.write_text(THREE_CLIPS)
    assert CaptureList.load(path).clips == clips.clips
    edl = ("TITLE: REEL 12\nFCM: NON-DROP FRAME\n\n"
           "001  TAPE12   V     C        01:00:02:00 01:00:03:00 00:00:00:00 00:00:01:00\n"
           "* FROM CLIP NAME: opening\n")
    read = CaptureList.parse(edl, ListFormat.EDL)
    assert [(clip.name, str(clip.in_point)) for clip in read] == [("opening", "01:00:02:00")]


@pytest.mark.parametrize("text, line", [
    ("name,in,out\nalpha,01:00:02:00,01:00:03:00\nbeta,01:00:xx:00,01:00:05:00\n", 3),
    ("name,in,out\nalpha,25:00:00:00,25:00:01:00\n", 2),
    ("name,out\nalpha,01:00:02:00\n", 1),
])
def test_a_bad_list_says_which_line(tmp_path, text, line):
    with pytest.raises(CaptureListError) as raised:
        CaptureList.parse(text)
    errors = [found for found in raised.value.findings if found.level == FindingLevel.ERROR]
    assert errors and errors[0].line == line and errors[0].text
    assert f"line {line}: error: " in str(raised.value)
    assert isinstance(raised.value, InvalidArgumentError)
    missing = tmp_path / "missing.csv"
    with pytest.raises(CaptureListError) as raised:
        CaptureList.load(missing)
    assert str(missing) in str(raised.value)


def test_a_hosts_clips_are_checked_as_a_lists_are():
    clips = CaptureList.from_clips([
        ("one", "01:00:00:00", "01:00:10:00"),
        Clip("two", Timecode(1, 0, 5, 0), "01:01:00;02", preroll=2),
    ])
    two = clips[1]
    assert two.drop_frame and two.line == 0 and two.preroll == 2.0
    for refused in (("late", "24:00:00:00", "24:00:01:00"), ("", "01:00:00:00", "01:00:01:00"),
                    ("x" * 128, "01:00:00:00", "01:00:01:00")):
        with pytest.raises(InvalidArgumentError):
            clips.add(refused)
    with pytest.raises(InvalidArgumentError):
        Clip.of(("only a name",))
    assert sidecar_name(12, "take 1/2", 2) == "012-take_1_2.part2.capture.json"
    assert len(clips) == 2
    # The overlap warns on any tape; the drop-frame mark is an error on a non-drop one only.
    non_drop = clips.check(Format.NON_DROP)
    assert {found.level for found in non_drop} == {FindingLevel.ERROR, FindingLevel.WARNING}
    assert all(found.level == FindingLevel.WARNING for found in clips.check(Format.DROP_FRAME))


def test_three_clips_run_with_python_hooks_and_sidecars(deck, tmp_path):
    calls, kinds, reported = [], [], []

    def on_start(event):
        calls.append(("start", event.index, event.clip.name, event.part))
        assert event.sidecar == tmp_path / sidecar_name(event.index, event.clip.name)
        assert event.kind == CaptureEventKind.START and event.offset_frames >= 0
        if event.clip.name == "beta":
            raise RuntimeError("a recorder that would not start")

    def on_stop(event):
        calls.append(("stop", event.index, event.clip.name, event.part))

    summary = deck.capture(CaptureList.parse(THREE_CLIPS), output=tmp_path,
                                 on_start=on_start, on_stop=on_stop,
                                 on_event=lambda event: kinds.append(event.kind),
                                 on_error=reported.append, **QUICK)
    names = ["alpha", "beta", "gamma"]
    assert calls == [(hook, index, name, 1) for index, name in enumerate(names)
                     for hook in ("start", "stop")]
    # The hook that raised was noted, and the run went on.
    assert [failure.event.index for failure in summary.hook_failures] == [1]
    assert isinstance(reported[0], RuntimeError)
    assert summary.all_done and (summary.done, summary.failed, summary.skipped) == (3, 0, 0)
    assert summary.text.startswith("3 clips: 3 done")
    assert kinds.count(CaptureEventKind.CLIP_END) == 3 and kinds[-1] == CaptureEventKind.RUN_END
    for result in summary.results:
        assert result.outcome == Outcome.DONE and result.reason == Reason.NONE
        assert result.parts == 1 and result.started_at >= result.clip.in_point
        assert result.sidecar.is_file()
    # A sidecar a clip, and the run's summary, as JSON.
    sidecars = sorted(tmp_path.glob("*.capture.json"))
    assert [path.name[:4] for path in sidecars] == ["000-", "001-", "002-"]
    for path, name in zip(sidecars, names):
        sidecar = json.loads(path.read_text())
        assert (sidecar["clip"]["name"], sidecar["outcome"]) == (name, "done")
    assert json.loads(summary.summary_file.read_text())["counts"]["done"] == 3

    # Resumed: the sidecars say every clip is done, so none runs and no hook is called.
    calls.clear()
    again = capture(deck, CaptureList.parse(THREE_CLIPS), output=tmp_path, resume=True,
                    on_start=on_start, on_stop=on_stop, **QUICK)
    assert calls == [] and again.skipped == 3
    assert {result.reason for result in again.results} == {Reason.DONE_BEFORE}
    # Done before counts as done, and each keeps the sidecar that says so.
    assert again.all_done
    assert [result.sidecar for result in again.results] == \
        [result.sidecar for result in summary.results]


def test_ctrl_c_stops_the_run_cleanly_and_keeps_the_summary(deck, tmp_path):
    def interrupt(event):
        os.kill(os.getpid(), signal.SIGINT)

    with pytest.raises(CaptureInterrupted) as raised:
        deck.capture(CaptureList.parse(THREE_CLIPS), on_start=interrupt, output=tmp_path,
                     **QUICK)
    summary = raised.value.summary
    results = summary.results
    assert isinstance(raised.value, KeyboardInterrupt) and not summary.all_done
    assert (results[0].outcome, results[0].reason) == (Outcome.INCOMPLETE, Reason.STOPPED)
    assert [result.outcome for result in results[1:]] == [Outcome.SKIPPED] * 2
    # The incomplete clip's sidecar was written; the clips the stop left have none.
    assert results[0].sidecar.is_file()
    assert [result.sidecar for result in results[1:]] == [None, None]
    assert reaches(deck, State.STOP)


def test_a_hook_cannot_step_or_close_its_run_and_its_ctrl_c_reaches_the_hosts_loop(deck):
    refused = []

    def on_start(event):
        for call in (run.step, run.run, run.close):
            try:
                call()
            except InvalidArgumentError as error:
                refused.append(error.reason)
        raise KeyboardInterrupt

    with machctl.Capture(deck, CaptureList.parse(THREE_CLIPS), on_start=on_start,
                         **QUICK) as run:
        with pytest.raises(KeyboardInterrupt):
            for _ in range(3000):
                time.sleep(run.step())
        for _ in range(3000):
            if run.state == RunState.FINISHED:
                break
            time.sleep(run.step())
        results = run.summary().results
    assert len(refused) == 3 and all("hook" in reason for reason in refused)
    assert (results[0].outcome, results[0].reason) == (Outcome.INCOMPLETE, Reason.STOPPED)
    assert [result.outcome for result in results[1:]] == [Outcome.SKIPPED] * 2


def test_a_dropped_run_is_freed_and_stopped_at_once(deck):
    started = []
    run = machctl.Capture(deck, CaptureList.parse(THREE_CLIPS), on_start=started.append, **QUICK)
    for _ in range(3000):
        if started:
            break
        time.sleep(run.step())
    assert started and deck.state() == State.PLAY
    dropped = weakref.ref(run)
    del run  # no cycle holds it: freed here, not by a later collection
    assert dropped() is None
    assert reaches(deck, State.STOP)


def test_a_dry_run_in_a_hosts_own_loop_checks_the_list_without_moving_the_tape(deck):
    before = deck.timecode()
    clips = CaptureList.from_clips([("marked", "01:00:02;00", "01:00:03;00")])
    started = []
    with machctl.Capture(deck, clips, dry_run=True, on_start=started.append) as run:
        for _ in range(1000):
            if run.state == RunState.FINISHED:
                break
            time.sleep(run.step())
        summary = run.summary()
    assert started == [] and summary.notes  # the drop-frame mark on a non-drop tape
    assert summary.results[0].outcome != Outcome.DONE
    assert deck.timecode() == before and deck.state() != State.PLAY


def test_a_run_that_cannot_start_says_why(deck):
    with pytest.raises(InvalidArgumentError) as raised:
        deck.capture([], **QUICK)
    assert raised.value.reason
    with pytest.raises(InvalidArgumentError):
        deck.capture(CaptureList.parse(THREE_CLIPS), preroll=-1)
    with pytest.raises(InvalidArgumentError):
        deck.capture(CaptureList.parse(THREE_CLIPS), output="d" * 1024)
