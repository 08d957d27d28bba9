"""The named values of the C interface: transport states, machine types, capabilities,
timecode formats, video systems, frame rates, time sources and kinds, NAK bits, reply kinds,
the deck monitor's event kinds, continuity verdicts and rates, and the capture lists' and
runs' formats, levels, outcomes, reasons, event kinds, phases and states.

Each prints its name (`print(deck.state())` shows `State.PLAY`, not 0), while comparing and
converting as the number the C interface uses. The words for people come from the library
(`State.label`, `VideoSystem.label`, `TimeKind.label`).
"""

import enum

from . import _library


class _Named:
    """Prints `Class.NAME` (flags: `Class.A|B`) on every Python version: since Python 3.11 an
    IntEnum or IntFlag would print its number."""

    def __str__(self) -> str:
        name = getattr(self, "name", None)
        value = int(self)  # type: ignore[call-overload]
        if name is None or (isinstance(self, enum.Flag) and value == 0):
            members = [member.name for member in type(self)  # type: ignore[attr-defined]
                       if member.value and value & member.value == member.value]
            if not members:
                return f"{type(self).__name__}({value})"
            name = "|".join(members)
        return f"{type(self).__name__}.{name}"

    def __format__(self, spec: str) -> str:
        return format(str(self), spec)


class State(_Named, enum.IntEnum):
    """The transport state of a deck (MACHCTL_STATE_...)."""
    UNKNOWN = -1
    PLAY = 0
    STOP = 1
    REWIND = 2
    FAST_FORWARD = 3
    PAUSE = 4
    SHUTTLE = 5
    JOG = 6
    CUED = 8
    NO_TAPE = 9

    @property
    def label(self) -> str:
        """The library's words for the state: "play", "fast forward", "no tape" ..."""
        return _library.library().machctl_state_name(self.value).decode()


class MachineType(_Named, enum.IntEnum):
    """The kind of machine that answered on a port (MACHCTL_MACHINE_...)."""
    UNKNOWN = 0
    SONY = 1
    GENERIC_DVCR = 2


class Capability(_Named, enum.IntFlag):
    """The transport commands a machine has (MACHCTL_CAPS_...)."""
    PLAY = 0x001
    STOP = 0x002
    REWIND = 0x004
    FAST_FORWARD = 0x008
    PAUSE = 0x010
    FRAME_INC = 0x020
    FRAME_DEC = 0x040
    EJECT = 0x080
    CUE = 0x100
    SHUTTLE = 0x200


class Format(_Named, enum.IntEnum):
    """Timecode formats (MACHCTL_FORMAT_...): 30 fps non-drop, 29.97 fps drop-frame, 25 fps,
    24 fps, and not yet known (counted as non-drop)."""
    NON_DROP = 0
    DROP_FRAME = 1
    FPS_25 = 2
    FPS_24 = 3
    UNDETERMINED = 4

    @property
    def frames_per_second(self) -> int:
        """The frames a second of the format's labels: 25 or 24, else 30 (29.97 fps
        drop-frame labels count 30 a second too)."""
        return {Format.FPS_25: 25, Format.FPS_24: 24}.get(self, 30)


class VideoSystem(_Named, enum.IntEnum):
    """A deck's video system, from its device type (MACHCTL_VIDEO_...)."""
    UNKNOWN = -1
    SYSTEM_525_60 = 0
    SYSTEM_625_50 = 1
    FILM_24 = 2

    @property
    def label(self) -> str:
        """The library's words for it: "525/60", "625/50", "24 fps" or "unknown"."""
        return _library.library().machctl_video_system_name(self.value).decode()


class FrameRate(_Named, enum.IntEnum):
    """The tape's frame rate in frames a second; UNKNOWN counts as 30, as every Sony machine
    does (MACHCTL_FRAME_RATE_UNKNOWN)."""
    UNKNOWN = 0
    FPS_24 = 24
    FPS_25 = 25
    FPS_30 = 30  # 29.97 fps drop-frame too

    @property
    def timecode_format(self) -> "Format":
        """The format a label of this rate is read in: FPS_25, FPS_24, else NON_DROP."""
        return {FrameRate.FPS_25: Format.FPS_25,
                FrameRate.FPS_24: Format.FPS_24}.get(self, Format.NON_DROP)


class TimeSource(_Named, enum.IntEnum):
    """Where a timecode read takes its time from (MACHCTL_TIME_SOURCE_...); AUTO, the
    default, lets the deck choose."""
    LTC = 0x01
    VITC = 0x02
    AUTO = 0x03
    TIMER1 = 0x04
    TIMER2 = 0x08
    LTC_USER_BITS = 0x10
    VITC_USER_BITS = 0x20


class TimeKind(_Named, enum.IntEnum):
    """The kind of time data the deck returned (MACHCTL_TIME_KIND_...)."""
    TIMER1 = 0x00
    TIMER2 = 0x01
    LTC = 0x04
    LTC_USER_BITS = 0x05
    VITC = 0x06
    VITC_USER_BITS = 0x07
    CORRECTED_LTC = 0x14
    HOLD_LTC_USER_BITS = 0x15
    HOLD_VITC = 0x16
    HOLD_VITC_USER_BITS = 0x17

    @property
    def label(self) -> str:
        """The library's words for it: "LTC", "corrected LTC", "hold VITC", "timer-1" ..."""
        return _library.library().machctl_time_kind_name(self.value).decode()


class NakBits(_Named, enum.IntFlag):
    """The error bits of a refusal, a NAK (MACHCTL_NAK_...)."""
    UNDEFINED_COMMAND = 0x01
    CHECKSUM_ERROR = 0x04
    PARITY_ERROR = 0x10
    OVERRUN = 0x20
    FRAMING_ERROR = 0x40
    TIME_OUT = 0x80


class ReplyKind(_Named, enum.IntEnum):
    """What a raw command got back (MACHCTL_REPLY_...)."""
    NONE = 0  #: no complete reply
    ACK = 1
    NAK = 2
    DATA = 3


class EventKind(_Named, enum.IntEnum):
    """The kind of a deck monitor's event (MACHCTL_EVENT_...)."""
    TIMECODE = 1
    TRANSPORT = 2
    SERVO_LOCK = 3
    TAPE = 4
    REMOTE = 5
    NEAR_END_OF_TAPE = 6
    END_OF_TAPE = 7
    REFUSAL = 8
    LINE_LOST = 9
    LINE_BACK = 10
    LISTENER_FAILED = 11

    @property
    def label(self) -> str:
        """The library's words for it: "timecode", "servo lock", "line lost" ..."""
        return _library.library().machctl_event_kind_name(self.value).decode()


class Continuity(_Named, enum.IntEnum):
    """How a timecode reading stands to the one before it (MACHCTL_CONTINUITY_...): FIRST has
    none before it, FOLLOWS is the step the transport predicts, JUMP a step the predicted way
    but not the predicted one, REPEAT the same label where the tape should have moved,
    BACKWARDS a step against the predicted direction."""
    FIRST = 0
    FOLLOWS = 1
    JUMP = 2
    REPEAT = 3
    BACKWARDS = 4

    @property
    def label(self) -> str:
        """The library's words for it: "first", "follows", "jump", "repeat", "backwards"."""
        return _library.library().machctl_continuity_name(self.value).decode()


class MonitorRate(_Named, enum.IntEnum):
    """The frame rate a monitor reads at (MACHCTL_MONITOR_RATE_...): DECK, the tape's (29.97
    when the deck's readings are drop-frame; unknown counts as 30), or a fixed one."""
    DECK = 0
    FPS_24 = 24
    FPS_25 = 25
    FPS_30 = 30
    FPS_29_97 = 2997


class ListFormat(_Named, enum.IntEnum):
    """How a capture list's text is read (MACHCTL_CAPTURE_LIST_...): AUTO tells an edit
    decision list from CSV by its first lines."""
    AUTO = 0
    CSV = 1
    EDL = 2  #: CMX 3600


class FindingLevel(_Named, enum.IntEnum):
    """How grave a capture list's finding is (MACHCTL_CAPTURE_FINDING_...): an ERROR keeps the
    list from running, a WARNING (an overlap) does not."""
    ERROR = 1
    WARNING = 2


class Outcome(_Named, enum.IntEnum):
    """How a clip of a capture run ended (MACHCTL_CAPTURE_OUTCOME_...)."""
    PENDING = 0
    RUNNING = 1
    DONE = 2  #: started at its in-point and stopped at its out-point
    INCOMPLETE = 3  #: started, but ended before its out-point (the reason says why)
    FAILED = 4  #: never started: the cue, the tape or the servo
    SKIPPED = 5  #: not run: done in an earlier run, or the run stopped first

    @property
    def label(self) -> str:
        """The name sidecars write: "done", "incomplete", "failed" ..."""
        return _library.library().machctl_capture_outcome_name(self.value).decode()


class Reason(_Named, enum.IntEnum):
    """Why a clip ended as it did, or why a run paused (MACHCTL_CAPTURE_REASON_...)."""
    NONE = 0
    NO_TAPE = 1
    LOCAL = 2
    CUE_REFUSED = 3
    CUE_TIMEOUT = 4
    NOT_ON_TAPE = 5
    SERVO_UNLOCKED = 6
    BREAK = 7
    END_OF_TAPE = 8
    LINE_LOST = 9
    STOPPED = 10
    DONE_BEFORE = 11
    RUN_STOPPED = 12
    COMMAND_FAILED = 13
    BAD_POINTS = 14
    LATE_START = 15
    LEFT_PLAY = 16

    @property
    def label(self) -> str:
        """The name sidecars write: "no_tape", "local", "cue_refused" ...; "" for NONE."""
        return _library.library().machctl_capture_reason_name(self.value).decode()


class CaptureEventKind(_Named, enum.IntEnum):
    """The kind of a capture run's event (MACHCTL_CAPTURE_EVENT_...)."""
    CLIP_BEGIN = 1
    START = 2  #: start the recorder now
    STOP = 3  #: stop the recorder now
    CLIP_END = 4
    PROGRESS = 5
    NOTE = 6
    PAUSED = 7
    RESUMED = 8
    RUN_END = 9

    @property
    def label(self) -> str:
        """The name the tools write: "clip_begin", "start", "stop" ..."""
        return _library.library().machctl_capture_event_name(self.value).decode()


class Phase(_Named, enum.IntEnum):
    """Where a clip of a capture run stands (MACHCTL_CAPTURE_PHASE_...)."""
    IDLE = 0
    CUEING = 1
    LOCKING = 2
    PREROLL = 3
    RECORDING = 4
    POSTROLL = 5
    PAUSED = 6

    @property
    def label(self) -> str:
        """The name the tools write: "cueing", "recording" ..."""
        return _library.library().machctl_capture_phase_name(self.value).decode()


class RunState(_Named, enum.IntEnum):
    """The state of a capture run (MACHCTL_CAPTURE_RUN_...)."""
    READY = 0
    RUNNING = 1
    PAUSED = 2
    FINISHED = 3
