"""The deck monitor through the package: the callback and the pull, against machctl-deck on a
pseudo-terminal. Nothing here is timed: the tests wait for counts, a bounded number of times."""

import ctypes
import time

import pytest

import machctl
from machctl import (Continuity, EventKind, InvalidArgumentError, MonitorRate, NakBits, State,
                     TimecodeEvent, TimeSource)
from machctl._library import MonitorEventStruct
from machctl.monitor import event_from_record

from conftest import reaches


def wait_for_frames(monitor, frames, pauses=1000):
    """Waits until the monitor has read `frames` more frames, 10 ms at a time."""
    until = monitor.counts().frames_read + frames
    for _ in range(pauses):
        if monitor.counts().frames_read >= until:
            return
        time.sleep(0.01)
    pytest.fail(f"the monitor read {monitor.counts().frames_read} of {until} frames")


@pytest.fixture
def playing(deck):
    deck.play()
    assert reaches(deck, State.PLAY)
    return deck


# Each kind's record becomes its class, with the members that kind fills.
@pytest.mark.parametrize("kind, fields, expected", [
    (EventKind.TRANSPORT, {"state": 0}, {"state": State.PLAY}),
    (EventKind.SERVO_LOCK, {"on": 1}, {"on": True}),
    (EventKind.END_OF_TAPE, {"on": 0}, {"on": False}),
    (EventKind.REFUSAL, {"nak_bits": 0x04}, {"nak_bits": NakBits.CHECKSUM_ERROR}),
    (EventKind.LINE_LOST, {"result": -3, "has_last_good": 0}, {"last_good_tick": None}),
    (EventKind.LINE_BACK, {"has_last_good": 1, "last_good_tick": 7}, {"last_good_tick": 7}),
    (EventKind.LISTENER_FAILED, {"result": 2}, {"failures": 2}),
])
def test_each_kind_of_record_is_its_event_class(kind, fields, expected):
    record = MonitorEventStruct(size=ctypes.sizeof(MonitorEventStruct), kind=kind, tick=5,
                                **fields)
    event = event_from_record(record)
    assert event.kind == kind and event.tick == 5
    assert {name: getattr(event, name) for name in expected} == expected
    with pytest.raises(AttributeError):
        event.tick = 6  # frozen
    assert event_from_record(MonitorEventStruct(kind=99)) is None


def test_settings_are_checked_and_kept(deck):
    with pytest.raises(InvalidArgumentError):
        deck.monitor(queue_size=0)
    monitor = deck.monitor(frame_rate=MonitorRate.FPS_25, status_every=0,
                           line_timeout_ms=250, user_bits=TimeSource.LTC_USER_BITS)
    assert (monitor.frame_rate, monitor.status_every, monitor.line_timeout_ms,
            monitor.user_bits) == (MonitorRate.FPS_25, 0, 250, TimeSource.LTC_USER_BITS)
    for setting, value in (("frame_rate", 29), ("status_every", 1001), ("line_timeout_ms", 0),
                           ("user_bits", TimeSource.LTC)):
        with pytest.raises(InvalidArgumentError):
            setattr(monitor, setting, value)
    monitor.close()
    with pytest.raises(InvalidArgumentError):
        monitor.start()


def test_the_callback_gets_every_frame_of_a_playing_deck_in_order(playing):
    readings = []
    with playing.monitor(on_event=readings.append) as monitor:
        wait_for_frames(monitor, 30)
    timecodes = [event for event in readings if isinstance(event, TimecodeEvent)]
    assert len(timecodes) == monitor.counts().frames_read
    verdicts = [event.continuity for event in timecodes]
    assert verdicts[0] == Continuity.FIRST and Continuity.FIRST not in verdicts[1:]
    assert Continuity.BACKWARDS not in verdicts
    # A loaded machine may make the monitor late now and then; most readings follow.
    assert verdicts.count(Continuity.FOLLOWS) >= len(verdicts) // 2
    counts = [event.timecode.frame_count for event in timecodes]
    assert counts == sorted(counts)
    assert monitor.callback_failures == 0 and not monitor.running


def test_a_raising_callback_is_counted_and_the_monitor_goes_on(playing):
    raised, reported = [], []

    def fail_every_third(event):
        if isinstance(event, TimecodeEvent) and len(raised) < 100 and event.tick % 3 == 0:
            raised.append(event)
            raise RuntimeError("a host's fault")

    with playing.monitor(on_event=fail_every_third, on_error=reported.append) as monitor:
        wait_for_frames(monitor, 30)
        assert raised, "no reading fell on a tick divisible by three"
        before = monitor.counts().frames_read
        wait_for_frames(monitor, 5)  # after failures the monitor reads on
        assert monitor.running and monitor.counts().frames_read > before
    assert monitor.callback_failures == len(raised) == len(reported)
    assert isinstance(monitor.last_callback_error, RuntimeError)
    assert all(isinstance(error, RuntimeError) for error in reported)


def test_the_iteration_ends_when_the_monitor_stops(playing):
    events = playing.events()
    timecodes = 0
    for event in events:
        if isinstance(event, TimecodeEvent):
            timecodes += 1
            if timecodes == 10:
                events.stop()  # the queued events still come, then the iteration ends
    assert timecodes >= 10 and not events.running
    assert events.next_event() is None
    # A break ends deck.events() too: its monitor is stopped.
    events = playing.events()
    for event in events:
        break
    assert not events.running


def test_a_host_that_does_not_pull_loses_the_oldest_events_counted(playing):
    monitor = playing.monitor(queue_size=4).start()
    wait_for_frames(monitor, 20)
    monitor.stop()
    counts = monitor.counts()
    assert counts.queued_events == 4 and counts.dropped_events >= 16
    assert len(list(monitor)) == 4  # the newest four, then the stopped monitor's end
    with pytest.raises(InvalidArgumentError):
        playing.monitor(on_event=print).next_event()
