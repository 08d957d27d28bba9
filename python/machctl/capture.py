"""Capture lists and runs: the clips of a tape, each an in-point and an out-point, captured in
order by a recorder that Python hooks start and stop at the clips' points::

    clips = machctl.CaptureList.load("reel-12.csv")   # name,in,out[,preroll,postroll], or an EDL
    with machctl.Deck(port=1) as deck:
        summary = deck.capture(clips, output="reel-12",   # machctl.capture.capture(deck, ...)
                               on_start=lambda event: recorder.start(event.clip.name),
                               on_stop=lambda event: recorder.stop())
    print(summary.text)                                # "3 clips: 3 done, 0 failed, ..."

For each clip the library cues the deck to the in-point less the preroll, plays, waits for the
servo to lock and the timecode to run on, calls `on_start` at the in-point (less the handles)
and `on_stop` at the out-point (plus the handles), then stops the tape and goes on. Each hook
gets the CaptureEvent: the clip, its index and part, the timecode read and how far the tape
stood from the point, in frames. A hook should start or stop the recorder and return at once:
the next reading waits for it. What a hook (or `on_event`) raises is kept in the summary's
`hook_failures`, handed to `on_error` (by default: printed) and the run goes on.

With an output directory the library writes a JSON sidecar a clip and capture-summary.json;
`resume=True` skips the clips whose sidecars say they were done. Ctrl-C stops the run cleanly
(the clip under way ends incomplete, the tape stops, the rest are skipped) and then raises
CaptureInterrupted, a KeyboardInterrupt that carries the summary.
"""

import ctypes
import functools
import os
import sys
import time
import traceback
import weakref
from dataclasses import dataclass, field
from pathlib import Path
from typing import (TYPE_CHECKING, Any, Callable, Iterable, Iterator, List, Optional, Sequence,
                    Tuple, Union)

from . import _library
from ._arguments import c_text, int32, uint32
from ._library import (CaptureClipStruct, CaptureCountsStruct, CaptureEventStruct,
                       CaptureFindingStruct, CaptureOptionsStruct, CaptureResultStruct,
                       TimecodeStruct)
from .enums import (CaptureEventKind, FindingLevel, Format, ListFormat, Outcome, Phase, Reason,
                    RunState)
from .errors import InvalidArgumentError, check, code_of, error_class
from .timecode import Timecode

if TYPE_CHECKING:
    from .deck import Deck

#: What a point may be given as: a Timecode, or its text ("01:00:00:00", "01:00:00;00").
PointLike = Union[Timecode, str]
#: What a clip may be given as: a Clip, or (name, in, out[, preroll, postroll]).
ClipLike = Union["Clip", Sequence[Any]]
#: What a path may be given as.
PathLike = Union[str, "os.PathLike[str]"]
#: The room a sidecar's file name needs at most, its terminating zero included.
_SIDECAR_NAME_ROOM = 128


def _named(kind: Any, value: int) -> Any:
    """The enumeration's member, or the number when the package does not name it."""
    try:
        return kind(value)
    except ValueError:
        return value


def _point(value: PointLike, what: str) -> Timecode:
    """A clip's point: a Timecode as given, or a text read with the drop-frame mark it has."""
    if isinstance(value, Timecode):
        return value
    if isinstance(value, str):
        return Timecode.parse(value, Format.UNDETERMINED)
    raise TypeError(f"a clip's {what} must be a Timecode or a str, not {type(value).__name__}")


def _seconds_to_ms(seconds: Optional[float], what: str) -> int:
    """Seconds as whole milliseconds for the C interface; None is the run's own."""
    if seconds is None:
        return _library.CAPTURE_ROLL_DEFAULT
    if isinstance(seconds, bool) or not isinstance(seconds, (int, float)) or seconds < 0:
        raise InvalidArgumentError(operation=what, reason=f"{seconds!r} is not a number of "
                                   "seconds from 0")
    return int32(round(seconds * 1000), what)


def _ms_to_seconds(milliseconds: int) -> Optional[float]:
    return None if milliseconds == _library.CAPTURE_ROLL_DEFAULT else milliseconds / 1000


def _text(raw: bytes) -> str:
    return raw.decode("utf-8", "replace")


def sidecar_name(index: int, name: str, part: int = 1) -> str:
    """The file name of a clip part's sidecar in a run's output directory, as the run writes
    it: "003-intro.capture.json" for the clip at index 3, part 1; later parts add ".part2" ...;
    the name's characters outside A-Z a-z 0-9 . _ - become '_'."""
    text = ctypes.create_string_buffer(_SIDECAR_NAME_ROOM)
    check(_library.library().machctl_capture_sidecar_name(
        int32(index, "clip index"), c_text(name, "clip name"), int32(part, "part"), text,
        len(text)), "sidecar name")
    return text.value.decode()


@dataclass(frozen=True)
class Clip:
    """One clip of a capture list: its name, its in-point (the first frame) and its out-point
    (the first frame after it, as an edit decision list's source out is), its own preroll and
    postroll in seconds (None: the run's), and the line of the list it came from (0 for one a
    host gave). Points may be given as text: "01:00:00;00" marks a drop-frame point; the
    tape's counting decides what the others name."""
    name: str
    in_point: PointLike
    out_point: PointLike
    preroll: Optional[float] = None
    postroll: Optional[float] = None
    line: int = 0

    def __post_init__(self) -> None:
        if not isinstance(self.name, str):
            raise TypeError(f"a clip's name must be a str, not {type(self.name).__name__}")
        object.__setattr__(self, "in_point", _point(self.in_point, "in-point"))
        object.__setattr__(self, "out_point", _point(self.out_point, "out-point"))

    @property
    def drop_frame(self) -> bool:
        """True when a point is marked drop-frame."""
        return Format.DROP_FRAME in (self.in_point.format, self.out_point.format)  # type: ignore

    @classmethod
    def of(cls, clip: ClipLike) -> "Clip":
        """A Clip as given, or one of (name, in, out[, preroll, postroll])."""
        if isinstance(clip, Clip):
            return clip
        if isinstance(clip, (str, bytes)) or not 3 <= len(clip) <= 5:
            raise InvalidArgumentError(operation="clip", reason=f"{clip!r} is not a Clip nor "
                                       "(name, in, out[, preroll, postroll])")
        return cls(*clip)

    def _struct(self) -> CaptureClipStruct:
        record = CaptureClipStruct(size=ctypes.sizeof(CaptureClipStruct))
        name = c_text(self.name, "clip name")
        if len(name) >= _library.CAPTURE_NAME_CAPACITY:
            raise InvalidArgumentError(
                operation="clip", reason=f"the name {self.name!r} is longer than "
                f"{_library.CAPTURE_NAME_CAPACITY - 1} bytes")
        record.name = name
        record.in_point = self.in_point._struct()  # type: ignore[union-attr]
        record.out_point = self.out_point._struct()  # type: ignore[union-attr]
        record.preroll_ms = _seconds_to_ms(self.preroll, "preroll")
        record.postroll_ms = _seconds_to_ms(self.postroll, "postroll")
        return record

    @classmethod
    def _from_struct(cls, record: CaptureClipStruct) -> "Clip":
        return cls(_text(record.name), Timecode._from_struct(record.in_point),
                   Timecode._from_struct(record.out_point), _ms_to_seconds(record.preroll_ms),
                   _ms_to_seconds(record.postroll_ms), record.line)


@dataclass(frozen=True)
class Finding:
    """A problem of a list, found reading it or checking it against a tape: its level, the
    list's line (0 for the list as a whole or a host's clip), the index of the clip it
    concerns (None for none) and what is wrong, in words."""
    level: FindingLevel
    line: int
    clip: Optional[int]
    text: str

    def __str__(self) -> str:
        where = f"line {self.line}: " if self.line else ""
        return f"{where}{self.level.name.lower()}: {self.text}"


class CaptureListError(InvalidArgumentError):
    """A capture list that did not read: `findings` holds its errors (and warnings), each with
    its line; `source` is the file or "text"."""

    def __init__(self, source: str, findings: Sequence[Finding]) -> None:
        self.findings: List[Finding] = list(findings)
        self.source = source
        errors = [str(found) for found in self.findings if found.level == FindingLevel.ERROR]
        super().__init__(operation=f"capture list {source}",
                         reason="; ".join(errors) or "no clip could be read")


class CaptureList:
    """The clips of a tape to capture, in the order they run: read from a CSV file (a header
    naming the columns name, in, out and optionally preroll and postroll in seconds), or a
    CMX 3600 edit decision list (each event's source in and out), or given by the host.
    Every clip it holds passed the reading's checks; check() judges them against a tape."""

    def __init__(self, clips: Iterable[ClipLike] = ()) -> None:
        self._handle: Optional[int] = None
        handle = ctypes.c_void_p()
        check(_library.library().machctl_capture_list_create(ctypes.byref(handle)),
              "capture list")
        self._handle = handle.value
        for clip in clips:
            self.add(clip)

    @classmethod
    def load(cls, path: PathLike, format: ListFormat = ListFormat.AUTO) -> "CaptureList":
        """Reads a list file; raises CaptureListError with each error's line when it has any
        (no clip of it is kept)."""
        made = cls()
        made._read(os.fspath(path), lambda lib: lib.machctl_capture_list_parse_file(
            made._handle, os.fsencode(path), int32(format, "list format")))
        return made

    @classmethod
    def parse(cls, text: str, format: ListFormat = ListFormat.AUTO) -> "CaptureList":
        """Reads a list from a text, as load() reads a file."""
        encoded = text.encode() if isinstance(text, str) else text
        made = cls()
        made._read("text", lambda lib: lib.machctl_capture_list_parse_text(
            made._handle, encoded, len(encoded), int32(format, "list format")))
        return made

    @classmethod
    def from_clips(cls, clips: Iterable[ClipLike]) -> "CaptureList":
        """A list of the host's clips: Clip objects or (name, in, out[, preroll, postroll])."""
        return cls(clips)

    def add(self, clip: ClipLike) -> Clip:
        """Adds a clip at the end; raises InvalidArgumentError, with the library's words, for
        one the reading would refuse (hours past 23, frames past 39, an empty name)."""
        made = Clip.of(clip)
        lib = _library.library()
        before = lib.machctl_capture_list_finding_count(self._live())
        code = lib.machctl_capture_list_add(self._live(), ctypes.byref(made._struct()))
        if code != 0:
            said = [found.text for found in self.findings[before:]]
            raise InvalidArgumentError(code, f"capture list clip {made.name!r}",
                                       reason="; ".join(said))
        return made

    def check(self, format: Format) -> List[Finding]:
        """Checks the clips against a tape counted in the format (NON_DROP, DROP_FRAME, FPS_25,
        FPS_24): labels it does not have, out-points not after their in-points, drop-frame
        marks on a tape that does not count so (errors), overlaps (warnings). Answers the
        findings of this check; they stay in `findings` too."""
        before = len(self.findings)
        check(_library.library().machctl_capture_list_check(
            self._live(), int32(format, "format"), None), "capture list check")
        return self.findings[before:]

    @property
    def clips(self) -> List[Clip]:
        """The clips, in the order they run."""
        lib = _library.library()
        record = CaptureClipStruct()
        clips = []
        for index in range(lib.machctl_capture_list_count(self._live())):
            record.size = ctypes.sizeof(record)
            check(lib.machctl_capture_list_clip(self._handle, index, ctypes.byref(record)),
                  "capture list clip")
            clips.append(Clip._from_struct(record))
        return clips

    @property
    def findings(self) -> List[Finding]:
        """The findings of the readings and checks so far (at most 100 are kept:
        `findings_dropped` counts the rest)."""
        lib = _library.library()
        record = CaptureFindingStruct()
        found = []
        for index in range(lib.machctl_capture_list_finding_count(self._live())):
            record.size = ctypes.sizeof(record)
            check(lib.machctl_capture_list_finding(self._handle, index, ctypes.byref(record)),
                  "capture list finding")
            found.append(Finding(_named(FindingLevel, record.level), record.line,
                                 record.clip if record.clip >= 0 else None, _text(record.text)))
        return found

    @property
    def findings_dropped(self) -> int:
        """Findings that did not fit."""
        return int(_library.library().machctl_capture_list_findings_dropped(self._live()))

    def __len__(self) -> int:
        return int(_library.library().machctl_capture_list_count(self._live()))

    def __iter__(self) -> Iterator[Clip]:
        return iter(self.clips)

    def __getitem__(self, index: int) -> Clip:
        return self.clips[index]

    def __repr__(self) -> str:
        return f"<machctl.CaptureList of {len(self)} clips>"

    def __del__(self) -> None:
        if getattr(self, "_handle", None) is not None:
            _library.library().machctl_capture_list_free(self._handle)
            self._handle = None

    def _live(self) -> int:
        if self._handle is None:
            raise InvalidArgumentError(operation="capture list", reason="the list is freed")
        return self._handle

    def _read(self, source: str, parse: Callable[[Any], int]) -> None:
        code = parse(_library.library())
        if code == code_of("MACHERR_INVALID_ARGUMENT") and self.findings:
            raise CaptureListError(source, self.findings)
        check(code, f"capture list {source}")


@dataclass(frozen=True)
class CaptureEvent:
    """One event of a capture run. `kind` says which members it fills; the others are 0 (or
    None): `index` the clip's index (-1 for the run) and `clip` the clip itself, `part` (2,
    3 ... for the parts a timecode break split off), `clip_count`, `tick` (the library's
    millisecond clock), `timecode` the last reading and `target` the point the clip heads for,
    `offset_frames` how far the tape stood from the point when a start or stop was told (0.4:
    four tenths of a frame after it), `phase`, `frames_to_point`, `clip_fraction` and
    `run_fraction` (0 to 1) for progress, `outcome` and `reason` of a clip's end (a stop's and
    a pause's reason too), and `text`, the words for the log. `sidecar` is the clip part's sidecar in the output
    directory (None for the run's events, or without an output directory)."""
    kind: Union[CaptureEventKind, int]
    index: int
    clip: Optional[Clip]
    part: int
    clip_count: int
    tick: int
    timecode: Timecode
    target: Timecode
    offset_frames: float
    phase: Union[Phase, int]
    frames_to_point: int
    clip_fraction: float
    run_fraction: float
    outcome: Union[Outcome, int]
    reason: Union[Reason, int]
    text: str
    sidecar: Optional[Path] = None


@dataclass(frozen=True)
class ClipResult:
    """What became of a clip (its last part's outcome stands for it): the outcome and reason
    (`text` in words), the parts started and cues sent, the readings at the first start and
    the last stop (None without one) and their offsets from the points in frames, the breaks,
    repeats, servo unlocks, refusals and missed frames inside it, whether a person should
    look at it, and its last part's sidecar: the file the run wrote or would write for it, a
    failed clip's and one done before (resume) included (None for a clip the run never came
    to, or without an output directory)."""
    index: int
    clip: Clip
    outcome: Union[Outcome, int]
    reason: Union[Reason, int]
    parts: int
    attempts: int
    started_at: Optional[Timecode]
    stopped_at: Optional[Timecode]
    start_offset_frames: float
    stop_offset_frames: float
    breaks: int
    repeats: int
    servo_unlocks: int
    refusals: int
    missed_frames: int
    needs_review: bool
    text: str
    sidecar: Optional[Path] = None

    @property
    def done(self) -> bool:
        """True when the clip started at its in-point and stopped at its out-point."""
        return self.outcome == Outcome.DONE

    @property
    def done_before(self) -> bool:
        """True when a resumed run skipped the clip, its sidecar saying it was done."""
        return self.outcome == Outcome.SKIPPED and self.reason == Reason.DONE_BEFORE


@dataclass(frozen=True)
class HookFailure:
    """A hook (on_start, on_stop, on_event) that raised: the event it was given, what it
    raised."""
    event: CaptureEvent
    error: BaseException


@dataclass(frozen=True)
class CaptureSummary:
    """The end of a run: each clip's result, the counts, the run's one line ("3 clips: 2 done,
    1 failed, 0 incomplete, 0 skipped"), the notes it made (retries, breaks, a dry run's
    findings), the hooks that raised, and the output directory (None without one)."""
    results: Tuple[ClipResult, ...]
    done: int
    incomplete: int
    failed: int
    skipped: int
    text: str
    notes: Tuple[str, ...] = ()
    hook_failures: Tuple[HookFailure, ...] = ()
    output: Optional[Path] = None

    @property
    def all_done(self) -> bool:
        """True when every clip is done, in this run or (resume) before it; a dry run, which
        runs none, is not."""
        return bool(self.results) and all(result.done or result.done_before
                                          for result in self.results)

    @property
    def needs_review(self) -> Tuple[ClipResult, ...]:
        """The clips a person should look at."""
        return tuple(result for result in self.results if result.needs_review)

    @property
    def summary_file(self) -> Optional[Path]:
        """The run's summary JSON in the output directory, or None without one."""
        return self.output / "capture-summary.json" if self.output is not None else None


class CaptureInterrupted(KeyboardInterrupt):
    """Ctrl-C stopped a capture run, which ended cleanly first: `summary` tells what it did."""

    def __init__(self, summary: CaptureSummary) -> None:
        super().__init__(summary.text)
        self.summary = summary


def _print_hook_error(error: BaseException) -> None:
    """The default report of a hook that raised: the traceback on stderr."""
    print("machctl capture: a hook raised (the run goes on):", file=sys.stderr)
    traceback.print_exception(type(error), error, error.__traceback__, file=sys.stderr)


Hook = Callable[[CaptureEvent], Any]


@dataclass
class _Hooks:
    on_start: Optional[Hook]
    on_stop: Optional[Hook]
    on_event: Optional[Hook]
    on_error: Callable[[BaseException], Any]
    failures: List[HookFailure] = field(default_factory=list)
    notes: List[str] = field(default_factory=list)
    run_end: str = ""
    interrupted: bool = False
    delivering: bool = False  # a hook of the run is being called


def _trampoline(run: "weakref.ReferenceType[Capture]", pointer: Any, user: Any) -> None:
    """The C callback of a run: it holds the Capture weakly, so a dropped one is freed at once
    (and its finalizer ends the run); the events of that end find no Capture and are let go."""
    capture = run()
    if capture is not None:
        capture._deliver(pointer, user)


def _free_run(handle: int, *_used: Any) -> None:
    """Ends a run under way and frees it. The finalizer that calls it holds, with the handle,
    what the runner uses until then (its C callback, the deck), so they outlive it."""
    _library.library().machctl_capture_free(handle)


def _clips_of(clips: Union[CaptureList, PathLike, Iterable[ClipLike]]) -> CaptureList:
    if isinstance(clips, CaptureList):
        return clips
    if isinstance(clips, (str, os.PathLike)):
        return CaptureList.load(clips)
    return CaptureList(clips)


class Capture:
    """A capture run of a list on a deck (open, and outliving the run), made ready: run() runs
    it to its end on this thread, or a host's loop calls step() and sleeps what it answers.
    The options are capture()'s. The deck is the run's while it runs: no other thread may
    command it."""

    def __init__(self, deck: "Deck", clips: Union[CaptureList, PathLike, Iterable[ClipLike]], *,
                 on_start: Optional[Hook] = None, on_stop: Optional[Hook] = None,
                 on_event: Optional[Hook] = None,
                 on_error: Callable[[BaseException], Any] = _print_hook_error,
                 output: Optional[PathLike] = None, preroll: float = 5.0, postroll: float = 1.0,
                 handles: int = 0, cue_timeout: float = 300.0, lock_timeout: float = 10.0,
                 running_frames: int = 5, keep_going: bool = False,
                 split_on_break: bool = False, resume: bool = False, rewind: bool = False,
                 dry_run: bool = False, device: Optional[str] = None) -> None:
        self._handle: Optional[int] = None
        self._deck = deck  # the runner commands the deck's handle: it must outlive the run
        clip_list = _clips_of(clips)
        self._clips = clip_list.clips
        self._output = Path(output) if output is not None else None
        self._hooks = _Hooks(on_start, on_stop, on_event, on_error)
        lib = _library.library()
        options = CaptureOptionsStruct(size=ctypes.sizeof(CaptureOptionsStruct))
        check(lib.machctl_capture_default_options(ctypes.byref(options)), "capture options")
        options.preroll_ms = _seconds_to_ms(preroll, "preroll")
        options.postroll_ms = _seconds_to_ms(postroll, "postroll")
        options.handle_frames = int32(handles, "handles")
        options.cue_timeout_ms = uint32(round(cue_timeout * 1000), "cue timeout")
        options.lock_timeout_ms = uint32(round(lock_timeout * 1000), "lock timeout")
        options.running_frames = int32(running_frames, "running frames")
        for name, flag in (("keep_going", keep_going), ("split_on_break", split_on_break),
                           ("resume", resume), ("rewind", rewind), ("dry_run", dry_run)):
            setattr(options, name, 1 if flag else 0)
        options.output_directory = self._fitting(
            os.fsencode(self._output) if self._output is not None else b"",
            _library.CAPTURE_PATH_CAPACITY, "output directory")
        options.device = self._fitting(
            c_text(device if device is not None else deck.device or "", "device"),
            _library.CAPTURE_NAME_CAPACITY, "device")
        # The ctypes function object must live as long as the library may call it: the
        # finalizer holds it until the runner is freed. It holds the Capture weakly, so no
        # cycle keeps a dropped Capture (and its tape playing) for the cyclic collector.
        callback = _library.CAPTURE_CALLBACK(functools.partial(_trampoline, weakref.ref(self)))
        deck._settle()
        handle = ctypes.c_void_p()
        check(lib.machctl_capture_create(deck._handle, clip_list._live(), ctypes.byref(options),
                                         callback, None, ctypes.byref(handle)),
              "capture")
        self._handle = handle.value
        self._finalizer = weakref.finalize(self, _free_run, self._handle, callback, deck)

    # -- running ---------------------------------------------------------------------------
    def step(self) -> float:
        """One step of the run: reads the deck when a reading is due, moves the clip on and
        calls the hooks. Answers the seconds until the next step is due. Raises
        InvalidArgumentError, with the reason, for a run that could not start (options out of
        range, a list without a clip), or from a hook of this run. A Ctrl-C (or a hook's
        KeyboardInterrupt) during the step asks the run to stop, then raises KeyboardInterrupt:
        the steps after it end the run cleanly."""
        self._not_from_hook("step")
        wait = ctypes.c_uint32()
        code = _library.library().machctl_capture_step(self._live(), ctypes.byref(wait))
        if self._hooks.interrupted:
            self._hooks.interrupted = False
            self.request_stop()
            raise KeyboardInterrupt
        if code != 0:  # the run's end event said why
            raise error_class(code)(code, "capture", reason=self._hooks.run_end)
        return wait.value / 1000

    def run(self) -> CaptureSummary:
        """Runs to the end and answers the summary. Ctrl-C (or a hook's KeyboardInterrupt)
        stops the run cleanly, then raises CaptureInterrupted with the summary. Not from a hook
        of this run (InvalidArgumentError)."""
        self._not_from_hook("run")
        interrupted = False
        while True:
            try:
                if self.state == RunState.FINISHED:
                    break
                wait = self.step()
                if wait > 0:
                    time.sleep(wait)
            except KeyboardInterrupt:
                # The run ends at its next step: the clip under way incomplete, the tape
                # stopped, the rest skipped; a second Ctrl-C does not cut that short.
                interrupted = True
                self.request_stop()
        summary = self.summary()
        if interrupted:
            raise CaptureInterrupted(summary)
        return summary

    def request_stop(self) -> None:
        """Asks the run to end at its next step (from any thread)."""
        check(_library.library().machctl_capture_request_stop(self._live()), "capture stop")

    # -- what it did -----------------------------------------------------------------------
    @property
    def state(self) -> RunState:
        """READY, RUNNING, PAUSED (waiting for the deck) or FINISHED."""
        state = ctypes.c_int32()
        check(_library.library().machctl_capture_state(self._live(), ctypes.byref(state), None),
              "capture state")
        return _named(RunState, state.value)

    @property
    def current_clip(self) -> Optional[int]:
        """The index of the clip under way or next; None before the first and after the
        last."""
        clip = ctypes.c_int32()
        check(_library.library().machctl_capture_state(self._live(), None, ctypes.byref(clip)),
              "capture state")
        return clip.value if clip.value >= 0 else None

    def results(self) -> List[ClipResult]:
        """What became of each clip so far."""
        lib = _library.library()
        record = CaptureResultStruct()
        results = []
        for index, clip in enumerate(self._clips):
            record.size = ctypes.sizeof(record)
            check(lib.machctl_capture_get_result(self._live(), index, ctypes.byref(record)),
                  "capture result")
            results.append(ClipResult(
                index=index, clip=clip, outcome=_named(Outcome, record.outcome),
                reason=_named(Reason, record.reason), parts=record.parts,
                attempts=record.attempts,
                started_at=self._reading(record.started_at, record.parts),
                stopped_at=self._reading(record.stopped_at, record.parts),
                start_offset_frames=record.start_offset_frames,
                stop_offset_frames=record.stop_offset_frames, breaks=record.breaks,
                repeats=record.repeats, servo_unlocks=record.servo_unlocks,
                refusals=record.refusals, missed_frames=record.missed_frames,
                needs_review=bool(record.needs_review), text=_text(record.text),
                sidecar=self._sidecar(index, record.parts) if self._has_sidecar(record) else None))
        return results

    def summary(self) -> CaptureSummary:
        """The results and counts so far, with the run's line once it has ended."""
        counts = CaptureCountsStruct(size=ctypes.sizeof(CaptureCountsStruct))
        check(_library.library().machctl_capture_get_counts(self._live(), ctypes.byref(counts)),
              "capture counts")
        return CaptureSummary(tuple(self.results()), counts.done, counts.incomplete,
                              counts.failed, counts.skipped, self._hooks.run_end,
                              tuple(self._hooks.notes), tuple(self._hooks.failures),
                              self._output)

    @property
    def hook_failures(self) -> List[HookFailure]:
        """The hooks that raised so far."""
        return list(self._hooks.failures)

    # -- lifetime --------------------------------------------------------------------------
    def close(self) -> None:
        """Ends a run under way (as request_stop does: the hooks get its stop and end) and
        frees the runner. Not from a hook of this run (InvalidArgumentError): request_stop()
        there, close() after the step. A Capture dropped without close() is ended and freed
        then, its hooks no longer called."""
        self._not_from_hook("close")
        if self._handle is not None:
            self._finalizer()
            self._handle = None

    def __enter__(self) -> "Capture":
        return self

    def __exit__(self, *exception: Any) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self._handle is None else self.state.name.lower()
        return f"<machctl.Capture {state}, {len(self._clips)} clips on {self._deck!r}>"

    # -- internals -------------------------------------------------------------------------
    def _live(self) -> int:
        if self._handle is None:
            raise InvalidArgumentError(operation="capture", reason="the run is closed")
        return self._handle

    def _not_from_hook(self, what: str) -> None:
        """Refuses a call that would step or free the run while one of its hooks is called:
        the runner is in the middle of its step."""
        if self._hooks.delivering:
            raise InvalidArgumentError(operation=f"capture {what}", reason=(
                f"{what}() cannot be called from a hook of the same run; request_stop() can"))

    @staticmethod
    def _fitting(value: bytes, capacity: int, what: str) -> bytes:
        if len(value) >= capacity or b"\0" in value:
            raise InvalidArgumentError(operation="capture", reason=f"the {what} {value!r} is "
                                       f"longer than {capacity - 1} bytes or holds a NUL")
        return value

    @staticmethod
    def _reading(value: TimecodeStruct, parts: int) -> Optional[Timecode]:
        return Timecode._from_struct(value) if parts > 0 else None

    def _event(self, record: CaptureEventStruct) -> CaptureEvent:
        index = record.clip
        clip = self._clips[index] if 0 <= index < len(self._clips) else None
        return CaptureEvent(
            kind=_named(CaptureEventKind, record.kind), index=index, clip=clip,
            part=record.part, clip_count=record.clip_count, tick=record.tick,
            timecode=Timecode._from_struct(record.timecode),
            target=Timecode._from_struct(record.target), offset_frames=record.offset_frames,
            phase=_named(Phase, record.phase), frames_to_point=record.frames_to_point,
            clip_fraction=record.clip_fraction, run_fraction=record.run_fraction,
            outcome=_named(Outcome, record.outcome), reason=_named(Reason, record.reason),
            text=_text(record.text),
            sidecar=self._sidecar(index, record.part) if clip is not None else None)

    @staticmethod
    def _has_sidecar(record: CaptureResultStruct) -> bool:
        """True when the run wrote or named the clip's sidecar: every clip it came to, a
        resumed run's done ones too, not those a stop left."""
        if record.outcome == Outcome.PENDING:
            return False
        return not (record.outcome == Outcome.SKIPPED and
                    record.reason in (Reason.RUN_STOPPED, Reason.STOPPED))

    def _sidecar(self, index: int, part: int) -> Optional[Path]:
        """A clip part's sidecar in the output directory, None without one."""
        if self._output is None:
            return None
        return self._output / sidecar_name(index, self._clips[index].name, max(part, 1))

    def _deliver(self, pointer: Any, _user: Any) -> None:
        """The C callback: nothing may escape it into the library."""
        hooks = self._hooks
        hooks.delivering = True
        try:
            self._call_hooks(pointer)
        finally:
            hooks.delivering = False

    def _call_hooks(self, pointer: Any) -> None:
        hooks = self._hooks
        try:
            record = pointer.contents
            kind = record.kind
            if kind == CaptureEventKind.NOTE:
                hooks.notes.append(_text(record.text))
            elif kind == CaptureEventKind.RUN_END:
                hooks.run_end = _text(record.text)
            chosen = [hook for hook in (
                hooks.on_start if kind == CaptureEventKind.START else None,
                hooks.on_stop if kind == CaptureEventKind.STOP else None,
                hooks.on_event) if hook is not None]
            if not chosen:
                return
            event = self._event(record)
        except BaseException as error:  # noqa: B036 -- a KeyboardInterrupt between bytecodes
            self._hook_failed(None, error)
            return
        for hook in chosen:
            try:
                hook(event)
            except BaseException as error:  # noqa: B036 -- the run goes on
                self._hook_failed(event, error)

    def _hook_failed(self, event: Optional[CaptureEvent], error: BaseException) -> None:
        hooks = self._hooks
        if isinstance(error, KeyboardInterrupt):
            # Ctrl-C while a hook ran: the run stops at its next step, as from the loop.
            hooks.interrupted = True
            return
        if event is not None:
            hooks.failures.append(HookFailure(event, error))
        try:
            hooks.on_error(error)
        except BaseException:  # noqa: B036
            pass


def capture(deck: "Deck", clips: Union[CaptureList, PathLike, Iterable[ClipLike]], *,
            on_start: Optional[Hook] = None, on_stop: Optional[Hook] = None,
            on_event: Optional[Hook] = None,
            on_error: Callable[[BaseException], Any] = _print_hook_error,
            output: Optional[PathLike] = None, preroll: float = 5.0, postroll: float = 1.0,
            handles: int = 0, cue_timeout: float = 300.0, lock_timeout: float = 10.0,
            running_frames: int = 5, keep_going: bool = False, split_on_break: bool = False,
            resume: bool = False, rewind: bool = False, dry_run: bool = False,
            device: Optional[str] = None) -> CaptureSummary:
    """Captures the clips (a CaptureList, a list file's path, or Clip objects and tuples) on
    the open deck, in order, and answers the summary.

    `on_start` is called at each clip's in-point less `handles` frames, `on_stop` at its
    out-point plus them, `on_event` with every event (progress at most five a second); each
    gets the CaptureEvent and should return at once. What they raise goes to `on_error` (by
    default printed) and into the summary's hook_failures; the run goes on. `preroll` and
    `postroll` are seconds, for the clips without their own; `cue_timeout` and `lock_timeout`
    seconds a cue-up and the servo's lock may take; `running_frames` the readings that must
    follow one another before a start. A clip that fails stops the run unless `keep_going`;
    `split_on_break` ends a clip's part at a timecode break and starts a new one; `output` is
    the directory for the sidecars and the summary (none without it), `resume` skips the clips
    its sidecars say are done; `rewind` rewinds at the end; `dry_run` checks the list against
    the tape (the findings are the summary's notes) without moving it; `device` names the
    deck in the sidecars (by default the deck's device). Ctrl-C stops the run cleanly and
    raises CaptureInterrupted with the summary."""
    with Capture(deck, clips, on_start=on_start, on_stop=on_stop, on_event=on_event,
                 on_error=on_error, output=output, preroll=preroll, postroll=postroll,
                 handles=handles, cue_timeout=cue_timeout, lock_timeout=lock_timeout,
                 running_frames=running_frames, keep_going=keep_going,
                 split_on_break=split_on_break, resume=resume, rewind=rewind, dry_run=dry_run,
                 device=device) as run:
        return run.run()
