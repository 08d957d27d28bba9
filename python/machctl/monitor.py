"""A deck monitor: a thread of the library that reads a deck's timecode every frame and its
status every few frames, and reports what the reads show as typed, frozen events.

Two ways to take them::

    with deck.monitor(on_event=print):      # called on the monitor's thread
        time.sleep(2)

    for event in deck.events():              # pulled from the monitor's queue
        if isinstance(event, machctl.TimecodeEvent):
            print(event.timecode, event.continuity)

An exception out of `on_event` does not end the monitor: it is caught, counted
(`callback_failures`), kept (`last_callback_error`) and handed to `on_error`, which prints it
by default. Events the host does not pull wait in a bounded queue, which drops the oldest when
it is full and counts them (`counts().dropped_events`).
"""

import ctypes
import sys
import threading
import traceback
from dataclasses import dataclass
from typing import (TYPE_CHECKING, Any, Callable, ClassVar, Dict, Iterator, Optional, Type,
                    Union)

from . import _library
from ._arguments import int32, uint32
from ._library import MonitorCountsStruct, MonitorEventStruct
from .enums import Continuity, EventKind, MonitorRate, NakBits, State, TimeKind, TimeSource
from .errors import InvalidArgumentError, check
from .timecode import Timecode

if TYPE_CHECKING:
    from .deck import Deck

#: How long one wait of a pull lasts at most, so that Ctrl-C reaches a waiting host.
_PULL_SLICE_MS = 50


@dataclass(frozen=True)
class MonitorEvent:
    """What every event has: `tick`, the library's millisecond clock (the one of
    LineHealth, wrapping at 2**32) when the reply that showed it came in, or when the monitor
    found it. `kind` says which class it is."""
    kind: ClassVar[EventKind]
    tick: int


@dataclass(frozen=True)
class TimecodeEvent(MonitorEvent):
    """A time reading, one a frame: the timecode in the format the deck tagged it with, its
    kind (LTC, VITC ...), the colour-frame flag, the user bits of this frame when the monitor
    reads them (the four data bytes, the first in the low byte; else None), and its continuity
    against the last reading: the labels it stepped, the step the transport predicts, and the
    frame periods that passed without a reading before it."""
    kind: ClassVar[EventKind] = EventKind.TIMECODE
    timecode: Timecode
    time_kind: Union[TimeKind, int]
    colour_frame: bool
    user_bits: Optional[int]
    continuity: Continuity
    step: int
    expected_step: int
    missed_frames: int


@dataclass(frozen=True)
class TransportEvent(MonitorEvent):
    """The transport state or a bit of status bytes 1 and 2 changed: the state the status
    gives, and the status bytes of the read that showed it."""
    kind: ClassVar[EventKind] = EventKind.TRANSPORT
    state: Union[State, int]
    status: bytes


@dataclass(frozen=True)
class FlagEvent(MonitorEvent):
    """A flag of the status changed to `on`; `status` is the read that showed it."""
    on: bool
    status: bytes


@dataclass(frozen=True)
class ServoLockEvent(FlagEvent):
    """The servo locked (on) or lost its lock."""
    kind: ClassVar[EventKind] = EventKind.SERVO_LOCK


@dataclass(frozen=True)
class TapeEvent(FlagEvent):
    """A tape was threaded (on) or taken out."""
    kind: ClassVar[EventKind] = EventKind.TAPE


@dataclass(frozen=True)
class RemoteEvent(FlagEvent):
    """The deck went to remote (on) or local control."""
    kind: ClassVar[EventKind] = EventKind.REMOTE


@dataclass(frozen=True)
class NearEndOfTapeEvent(FlagEvent):
    """Near the end of the tape: set (on) or clear."""
    kind: ClassVar[EventKind] = EventKind.NEAR_END_OF_TAPE


@dataclass(frozen=True)
class EndOfTapeEvent(FlagEvent):
    """The end of the tape reached (on) or left."""
    kind: ClassVar[EventKind] = EventKind.END_OF_TAPE


@dataclass(frozen=True)
class RefusalEvent(MonitorEvent):
    """The deck refused a read of the monitor with a NAK of these bits."""
    kind: ClassVar[EventKind] = EventKind.REFUSAL
    nak_bits: NakBits


@dataclass(frozen=True)
class LineLostEvent(MonitorEvent):
    """No good reply came within the line time-out: the last exchange's code, and the tick of
    the last good reply (None when none ever came)."""
    kind: ClassVar[EventKind] = EventKind.LINE_LOST
    result: int
    last_good_tick: Optional[int]


@dataclass(frozen=True)
class LineBackEvent(MonitorEvent):
    """A good reply after the line was lost, at `last_good_tick`."""
    kind: ClassVar[EventKind] = EventKind.LINE_BACK
    last_good_tick: Optional[int]


@dataclass(frozen=True)
class ListenerFailedEvent(MonitorEvent):
    """The library's receiver of the events failed in a call (a C++ listener threw): its
    failures so far. A Python callback's exceptions are counted by the Monitor instead."""
    kind: ClassVar[EventKind] = EventKind.LISTENER_FAILED
    failures: int


@dataclass(frozen=True)
class MonitorCounts:
    """A monitor's counts since it was made: frames whose timecode was read, frames due while
    a read was late, events the full queue dropped, events waiting in it now."""
    frames_read: int
    missed_frames: int
    dropped_events: int
    queued_events: int


def _named(kind: Type[Any], value: int) -> Any:
    """The enumeration's member, or the number when the package does not name it."""
    try:
        return kind(value)
    except ValueError:
        return value


def _last_good(record: MonitorEventStruct) -> Optional[int]:
    return record.last_good_tick if record.has_last_good else None


def _timecode_event(record: MonitorEventStruct) -> TimecodeEvent:
    return TimecodeEvent(
        tick=record.tick, timecode=Timecode._from_struct(record.timecode),
        time_kind=_named(TimeKind, record.time_kind), colour_frame=bool(record.colour_frame),
        user_bits=record.user_bits if record.has_user_bits else None,
        continuity=_named(Continuity, record.continuity), step=record.step,
        expected_step=record.expected_step, missed_frames=record.missed_frames)


_FLAG_EVENTS: Dict[int, Type[FlagEvent]] = {
    cls.kind: cls for cls in (ServoLockEvent, TapeEvent, RemoteEvent, NearEndOfTapeEvent,
                              EndOfTapeEvent)}


def event_from_record(record: MonitorEventStruct) -> Optional[MonitorEvent]:
    """The typed event of a record of the C interface; None for a kind this package does not
    know (a newer library's)."""
    kind = record.kind
    if kind == EventKind.TIMECODE:
        return _timecode_event(record)
    if kind == EventKind.TRANSPORT:
        return TransportEvent(tick=record.tick, state=_named(State, record.state),
                              status=bytes(record.status))
    if kind in _FLAG_EVENTS:
        return _FLAG_EVENTS[kind](tick=record.tick, on=bool(record.on),
                                  status=bytes(record.status))
    if kind == EventKind.REFUSAL:
        return RefusalEvent(tick=record.tick, nak_bits=NakBits(record.nak_bits))
    if kind == EventKind.LINE_LOST:
        return LineLostEvent(tick=record.tick, result=record.result,
                             last_good_tick=_last_good(record))
    if kind == EventKind.LINE_BACK:
        return LineBackEvent(tick=record.tick, last_good_tick=_last_good(record))
    if kind == EventKind.LISTENER_FAILED:
        return ListenerFailedEvent(tick=record.tick, failures=record.result)
    return None


def _print_callback_error(error: BaseException) -> None:
    """The default report of a failed on_event: the traceback on stderr."""
    print("machctl monitor: the on_event callback raised (the monitor goes on):",
          file=sys.stderr)
    traceback.print_exception(type(error), error, error.__traceback__, file=sys.stderr)


class Monitor:
    """Watches a deck frame by frame on a thread of the library. Made stopped; start() starts
    it (`with` starts it and stops it at the end), stop() stops it, close() frees it. The deck
    stays alive as long as its monitor; it need not be open yet (a closed deck's monitor
    reports the line lost).

    `frame_rate` is the rate of the reads (MonitorRate.DECK: the tape's), `status_every` reads
    the status every so many frames (0: never; up to 1000), `line_timeout_ms` (1 to 60000)
    says when the line counts as lost, `user_bits` (TimeSource.LTC_USER_BITS or
    VITC_USER_BITS) adds a user-bits read to each frame, `queue_size` (1 to 65536) bounds the
    queue of events not yet pulled.

    With `on_event` every event is handed to it on the monitor's thread, one at a time (it
    should return soon: the next read waits), and none is queued. What it raises is caught
    and counted, and `on_error` (by default: print the traceback to stderr) is called with
    it on that thread. Without `on_event` the events are pulled: next_event(), or iterating the
    monitor, which ends when it is stopped and its queue is empty."""

    def __init__(self, deck: "Deck", *, on_event: Optional[Callable[[MonitorEvent], Any]] = None,
                 on_error: Callable[[BaseException], Any] = _print_callback_error,
                 frame_rate: MonitorRate = MonitorRate.DECK, status_every: int = 1,
                 line_timeout_ms: int = 1000, user_bits: Optional[TimeSource] = None,
                 queue_size: int = _library.MONITOR_QUEUE_DEFAULT) -> None:
        self._handle: Optional[int] = None
        self._deck = deck  # the C monitor reads the deck's handle: it must outlive the monitor
        self._on_event = on_event
        self._on_error = on_error
        self._failures = 0
        self._last_error: Optional[BaseException] = None
        self._callback_thread: Optional[int] = None
        self._stop_after_iteration = False
        size = uint32(queue_size, "queue size")
        if not 1 <= size <= 65536:
            raise InvalidArgumentError(operation="monitor",
                                       reason=f"queue size {queue_size!r} is not 1 to 65536")
        lib = _library.library()
        handle = ctypes.c_void_p()
        check(lib.machctl_monitor_create(deck._handle, size, ctypes.byref(handle)), "monitor")
        self._handle = handle.value
        self.frame_rate = frame_rate
        self.status_every = status_every
        self.line_timeout_ms = line_timeout_ms
        self.user_bits = user_bits
        # The ctypes function object must live as long as the library may call it.
        self._c_callback = _library.MONITOR_CALLBACK(self._deliver) if on_event else None
        if self._c_callback is not None:
            check(lib.machctl_monitor_set_callback(self._handle, self._c_callback, None),
                  "monitor callback")

    # -- lifetime --------------------------------------------------------------------------
    def start(self) -> "Monitor":
        """Starts the thread (nothing when it runs); the first frame is read at once."""
        check(_library.library().machctl_monitor_start(self._live()), "start monitor")
        return self

    def stop(self) -> None:
        """Stops the thread and waits for it (a frame period and the read under way at most);
        queued events stay to be pulled. Not from on_event (RuntimeError)."""
        if self._handle is None:
            return
        if self._callback_thread == threading.get_ident():
            raise RuntimeError("a monitor cannot be stopped from its own on_event callback")
        check(_library.library().machctl_monitor_stop(self._handle), "stop monitor")

    def close(self) -> None:
        """Stops the monitor and frees it; it cannot be started again."""
        if self._handle is not None:
            self.stop()
            handle, self._handle = self._handle, None
            _library.library().machctl_monitor_free(handle)

    @property
    def running(self) -> bool:
        """True while the thread runs."""
        return bool(self._query(_library.library().machctl_monitor_is_running, ctypes.c_int32))

    def __enter__(self) -> "Monitor":
        return self.start()

    def __exit__(self, *exception: Any) -> None:
        self.stop()

    def __del__(self) -> None:
        if getattr(self, "_handle", None) is not None:
            _library.library().machctl_monitor_free(self._handle)
            self._handle = None

    # -- settings --------------------------------------------------------------------------
    @property
    def frame_rate(self) -> MonitorRate:
        """The rate of the reads; a change takes effect from the frame that is due."""
        return _named(MonitorRate, self._query(_library.library().machctl_monitor_frame_rate,
                                               ctypes.c_int32))

    @frame_rate.setter
    def frame_rate(self, rate: MonitorRate) -> None:
        self._set("frame rate", _library.library().machctl_monitor_set_frame_rate,
                  int32(rate, "frame rate"))

    @property
    def status_every(self) -> int:
        """The status is read every so many frames; 0 reads none."""
        return int(self._query(_library.library().machctl_monitor_status_every, ctypes.c_int32))

    @status_every.setter
    def status_every(self, frames: int) -> None:
        self._set("status every", _library.library().machctl_monitor_set_status_every,
                  int32(frames, "status every"))

    @property
    def line_timeout_ms(self) -> int:
        """How long without a good reply the line counts as lost, in milliseconds."""
        return int(self._query(_library.library().machctl_monitor_line_timeout,
                               ctypes.c_uint32))

    @line_timeout_ms.setter
    def line_timeout_ms(self, milliseconds: int) -> None:
        self._set("line timeout", _library.library().machctl_monitor_set_line_timeout,
                  uint32(milliseconds, "line timeout"))

    @property
    def user_bits(self) -> Optional[TimeSource]:
        """The user bits read with each frame (LTC_USER_BITS or VITC_USER_BITS), or None."""
        source = self._query(_library.library().machctl_monitor_user_bits, ctypes.c_int32)
        return TimeSource(source) if source else None

    @user_bits.setter
    def user_bits(self, source: Optional[TimeSource]) -> None:
        self._set("user bits", _library.library().machctl_monitor_set_user_bits,
                  int32(source, "user bits") if source is not None else 0)

    # -- events ----------------------------------------------------------------------------
    def next_event(self, timeout: Optional[float] = None) -> Optional[MonitorEvent]:
        """The oldest queued event. When there is none it waits for one as long as the
        monitor runs, at most `timeout` seconds when given (0: no wait); None when none came
        or the monitor is stopped with an empty queue."""
        if self._c_callback is not None:
            raise InvalidArgumentError(operation="next event",
                                       reason="this monitor hands its events to on_event")
        lib = _library.library()
        left_ms = None if timeout is None else max(0, int(timeout * 1000))
        record = MonitorEventStruct()
        while True:
            wait = _PULL_SLICE_MS if left_ms is None else min(left_ms, _PULL_SLICE_MS)
            record.size = ctypes.sizeof(record)
            check(lib.machctl_monitor_next_event(self._live(), ctypes.byref(record), wait),
                  "next event")
            if record.kind != _library.EVENT_NONE:
                event = event_from_record(record)
                if event is not None:
                    return event
                continue  # a kind of a newer library: skipped
            if left_ms is not None:
                left_ms -= wait
            if not self.running or (left_ms is not None and left_ms <= 0):
                return None

    def __iter__(self) -> Iterator[MonitorEvent]:
        """The events as they come, until the monitor is stopped and its queue is empty. The
        iteration of deck.events() stops its monitor when it ends (a break too)."""
        try:
            while True:
                event = self.next_event()
                if event is None:
                    return
                yield event
        finally:
            if self._stop_after_iteration:
                self.stop()

    # -- counts ----------------------------------------------------------------------------
    def counts(self) -> MonitorCounts:
        """The counts as they are now."""
        record = MonitorCountsStruct()
        record.size = ctypes.sizeof(record)
        check(_library.library().machctl_monitor_get_counts(self._live(), ctypes.byref(record)),
              "monitor counts")
        return MonitorCounts(record.frames_read, record.missed_frames, record.dropped_events,
                             record.queued_events)

    @property
    def callback_failures(self) -> int:
        """How many calls of on_event raised."""
        return self._failures

    @property
    def last_callback_error(self) -> Optional[BaseException]:
        """What on_event raised last, or None."""
        return self._last_error

    def __repr__(self) -> str:
        state = "closed" if self._handle is None else "running" if self.running else "stopped"
        return f"<machctl.Monitor {state} of {self._deck!r}>"

    # -- internals -------------------------------------------------------------------------
    def _deliver(self, record: Any, _user: Any) -> None:
        """The C callback: nothing may escape it into the library's thread."""
        self._callback_thread = threading.get_ident()
        try:
            event = event_from_record(record.contents)
            if event is not None and self._on_event is not None:
                self._on_event(event)
        except BaseException as error:  # noqa: B036 -- the monitor's thread must go on
            self._failures += 1
            self._last_error = error
            try:
                self._on_error(error)
            except BaseException:  # noqa: B036
                pass

    def _live(self) -> int:
        if self._handle is None:
            raise InvalidArgumentError(operation="monitor", reason="the monitor is closed")
        return self._handle

    def _query(self, function: Callable[..., int], ctype: Type[Any]) -> Any:
        value = ctype()
        check(function(self._live(), ctypes.byref(value)), "monitor")
        return value.value

    def _set(self, what: str, function: Callable[..., int], value: int) -> None:
        check(function(self._live(), value), what)
