"""Drive Sony 9-pin video tape machines from Python.

A thin layer over the C interface of libmachctl (ctypes; no compiler needed)::

    import machctl

    with machctl.Deck(port=1) as deck:      # COM1; on POSIX also device="/dev/ttyUSB0"
        deck.play()
        print(deck.state().label, deck.timecode())

The deck is the library's extended Sony machine: besides the transport it reads the device
type and video system, counts 25 and 24 fps tapes in their own rate, keeps the bits of a
refusal, records and edits, steps frames, sends raw command blocks and reports the line's
health. Every failure raises MachctlError, which carries the library's code and its name.
"""

import ctypes
import enum
import sys
from dataclasses import dataclass
from typing import List, Optional, Union

from . import _library
from ._library import LineHealthStruct, PortRecordStruct, TimecodeStruct, TimeReadingStruct

__all__ = [
    "Capability", "Deck", "Format", "FrameRate", "LineHealth", "MachctlError", "MachineType",
    "NakBits", "PortRecord", "RawReply", "ReplyKind", "State", "TimeKind", "TimeReading",
    "TimeSource", "Timecode", "VideoSystem", "enumerate_ports", "map_serial_port",
]
__version__ = "0.1.0"

_lib = _library.load()

INVALID_ARGUMENT = -0x3EF20000 + 0x41
DEVICE_TYPE_FAILED = -0x3EF20000 + 0x3F
_TIME_KIND_NONE = 0xFF


class MachctlError(Exception):
    """A failure the library reported: `code` is its result (a negative library code or a
    positive system error number), `name` the code's name ("MACHERR_PLAY_FAILED", or
    "system error 2"), `text` what it means."""

    def __init__(self, code: int, operation: str = ""):
        self.code = code
        raw = _lib.machctl_code_name(code)
        self.name = raw.decode() if raw else (
            f"system error {code}" if code > 0 else f"code 0x{code & 0xFFFFFFFF:08X}")
        self.text = _lib.machctl_code_text(code).decode()
        self.operation = operation
        prefix = f"{operation}: " if operation else ""
        super().__init__(f"{prefix}{self.name}: {self.text}")


def _check(code: int, operation: str) -> None:
    if code != 0:
        raise MachctlError(code, operation)


class State(enum.IntEnum):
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
        """"play", "fast forward", "no tape" ..."""
        return _lib.machctl_state_name(self.value).decode()


class MachineType(enum.IntEnum):
    UNKNOWN = 0
    SONY = 1
    GENERIC_DVCR = 2


class Capability(enum.IntFlag):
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


class Format(enum.IntEnum):
    """Timecode formats: 30 fps non-drop, 29.97 fps drop-frame, 25 fps, 24 fps, and not yet
    known (counted as non-drop)."""
    NON_DROP = 0
    DROP_FRAME = 1
    FPS_25 = 2
    FPS_24 = 3
    UNDETERMINED = 4


class VideoSystem(enum.IntEnum):
    """A deck's video system, from its device type."""
    UNKNOWN = -1
    SYSTEM_525_60 = 0
    SYSTEM_625_50 = 1
    FILM_24 = 2

    @property
    def label(self) -> str:
        """"525/60", "625/50", "24 fps" or "unknown"."""
        return _lib.machctl_video_system_name(self.value).decode()


class FrameRate(enum.IntEnum):
    """The tape's frame rate; UNKNOWN counts as 30, as every Sony machine does."""
    UNKNOWN = 0
    FPS_24 = 24
    FPS_25 = 25
    FPS_30 = 30  # 29.97 fps drop-frame too


class TimeSource(enum.IntEnum):
    """Where a timecode read takes its time from; AUTO (the default) lets the deck choose."""
    LTC = 0x01
    VITC = 0x02
    AUTO = 0x03
    TIMER1 = 0x04
    TIMER2 = 0x08
    LTC_USER_BITS = 0x10
    VITC_USER_BITS = 0x20


class TimeKind(enum.IntEnum):
    """The kind of time data the deck returned."""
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
        """"LTC", "corrected LTC", "hold VITC", "timer-1" ..."""
        return _lib.machctl_time_kind_name(self.value).decode()


class NakBits(enum.IntFlag):
    """The error bits of a refusal (NAK)."""
    UNDEFINED_COMMAND = 0x01
    CHECKSUM_ERROR = 0x04
    PARITY_ERROR = 0x10
    OVERRUN = 0x20
    FRAMING_ERROR = 0x40
    TIME_OUT = 0x80


class ReplyKind(enum.IntEnum):
    NONE = 0  # no complete reply
    ACK = 1
    NAK = 2
    DATA = 3


@dataclass(frozen=True)
class TimeReading:
    """What the last timecode read returned: its kind, the colour-frame flag, and its four
    data bytes with the first in the low byte (the user bits of a user-bits reading)."""
    kind: TimeKind
    colour_frame: bool
    data: int


@dataclass(frozen=True)
class RawReply:
    """The deck's reply block to a raw command, checksum included."""
    kind: ReplyKind
    block: bytes


@dataclass(frozen=True)
class LineHealth:
    """`last_result` is the last exchange's code (0 when the deck answered, refusals too);
    `last_reply_age_ms` how long ago the last complete reply came, None before one."""
    last_result: int
    last_reply_age_ms: Optional[int]

    @property
    def answering(self) -> bool:
        return self.last_result == 0


@dataclass(frozen=True)
class Timecode:
    """Hours, minutes, seconds and frames with a format. Counts run from 00:00:00:00 to the
    last frame of hour 255; conversions clamp outside that range."""
    hours: int = 0
    minutes: int = 0
    seconds: int = 0
    frames: int = 0
    format: Format = Format.NON_DROP

    def __post_init__(self):
        for field in ("hours", "minutes", "seconds", "frames"):
            if not 0 <= getattr(self, field) <= 255:
                raise ValueError(f"{field} must be 0 to 255")

    @classmethod
    def parse(cls, text: str, format: Format = Format.NON_DROP) -> "Timecode":
        """"01:00:00:00", or "01:00:00;00" for drop-frame."""
        value = TimecodeStruct()
        _check(_lib.machctl_timecode_parse(text.encode(), int(format), ctypes.byref(value)),
               f"timecode {text!r}")
        return cls._from_struct(value)

    @classmethod
    def from_frame_count(cls, count: int, format: Format = Format.NON_DROP) -> "Timecode":
        value = TimecodeStruct()
        _check(_lib.machctl_timecode_from_frames(_clamp32(count), int(format),
                                                 ctypes.byref(value)), "timecode")
        return cls._from_struct(value)

    @classmethod
    def from_scr(cls, scr: int, format: Format = Format.NON_DROP) -> "Timecode":
        """From 27 MHz ticks since 00:00:00:00."""
        value = TimecodeStruct()
        _check(_lib.machctl_timecode_from_scr(scr, int(format), ctypes.byref(value)), "timecode")
        return cls._from_struct(value)

    @property
    def frame_count(self) -> int:
        count = ctypes.c_int32()
        _check(_lib.machctl_timecode_to_frames(ctypes.byref(self._struct()), ctypes.byref(count)),
               "timecode")
        return count.value

    @property
    def scr(self) -> int:
        ticks = ctypes.c_uint64()
        _check(_lib.machctl_timecode_to_scr(ctypes.byref(self._struct()), ctypes.byref(ticks)),
               "timecode")
        return ticks.value

    def __str__(self) -> str:
        text = ctypes.create_string_buffer(16)
        _check(_lib.machctl_timecode_format(ctypes.byref(self._struct()), text, len(text)),
               "timecode")
        return text.value.decode()

    def __add__(self, frames: int) -> "Timecode":
        return Timecode.from_frame_count(self.frame_count + frames, self.format)

    def __sub__(self, frames: int) -> "Timecode":
        return self + -frames

    def __lt__(self, other: "Timecode") -> bool:
        return self.frame_count < other.frame_count

    def __le__(self, other: "Timecode") -> bool:
        return self.frame_count <= other.frame_count

    def _struct(self) -> TimecodeStruct:
        return TimecodeStruct(self.hours, self.minutes, self.seconds, self.frames,
                              int(self.format))

    @classmethod
    def _from_struct(cls, value: TimecodeStruct) -> "Timecode":
        try:
            format = Format(value.format)
        except ValueError:
            format = value.format
        return cls(value.hours, value.minutes, value.seconds, value.frames, format)


_FORMAT_OF_RATE = {FrameRate.FPS_25: Format.FPS_25, FrameRate.FPS_24: Format.FPS_24}


def _clamp32(count: int) -> int:
    return max(-2**31, min(2**31 - 1, count))


@dataclass(frozen=True)
class PortRecord:
    """A port where a machine answered, or the final "None" entry (port_index -1)."""
    name: str
    port_index: int
    machine_type: MachineType


def enumerate_ports() -> List[PortRecord]:
    """Probes the port indices 0 to 4; a port held open by anyone is not listed."""
    handle = ctypes.c_void_p()
    _check(_lib.machctl_enumerate(ctypes.byref(handle)), "enumerate")
    try:
        records = []
        for index in range(_lib.machctl_enumeration_count(handle)):
            record = PortRecordStruct()
            _check(_lib.machctl_enumeration_record(handle, index, ctypes.byref(record)),
                   "enumerate")
            records.append(PortRecord(record.name_utf8.decode("utf-8"), record.port_index,
                                      MachineType(record.machine_type)))
        return records
    finally:
        _lib.machctl_enumeration_free(handle)


def map_serial_port(port_index: int, device: Optional[str]) -> None:
    """POSIX only: the device file that a port index opens; None removes the mapping."""
    if sys.platform == "win32":
        raise NotImplementedError("Windows names its COM ports itself")
    _check(_lib.machctl_map_serial_port(port_index, device.encode() if device else None),
           f"map port {port_index}")


class Deck:
    """A Sony 9-pin machine on a serial port: 0 is the "\\\\.\\EncPort1" device, n COMn.
    On POSIX `device` maps the port index to a device file first; `status_length` (1 to 15)
    is for a deck that returns fewer than 15 status bytes. Use it as a context manager, which
    establishes communication and closes the port at the end, or call open() and close().
    Replies are taken as soon as they are whole (prompt replies, on by default)."""

    def __init__(self, port: int = 1, device: Optional[str] = None,
                 status_length: Optional[int] = None):
        if device is not None:
            map_serial_port(port, device)
        handle = ctypes.c_void_p()
        _check(_lib.machctl_deck_create(ctypes.byref(handle)), "create")
        self._handle = handle
        self._call("set port", _lib.machctl_deck_set_port_index, port)
        if status_length is not None:
            self.status_length = status_length

    # -- lifetime ------------------------------------------------------------------------
    def open(self) -> "Deck":
        """Establishes communication: opens the port, sets 38400 baud 8O1, reads the status."""
        self._call("open", _lib.machctl_deck_establish)
        return self

    def reopen(self) -> "Deck":
        self._call("reopen", _lib.machctl_deck_reacquire)
        return self

    def release(self) -> None:
        """Closes the port; the deck can be opened again."""
        self._call("release", _lib.machctl_deck_release)

    def close(self) -> None:
        """Closes the port and frees the machine; the object is unusable afterwards."""
        if self._handle:
            _lib.machctl_deck_destroy(self._handle)
            self._handle = None

    def __enter__(self) -> "Deck":
        return self.open()

    def __exit__(self, *exception) -> None:
        self.close()

    def __del__(self):
        if getattr(self, "_handle", None):
            self.close()

    # -- transport -----------------------------------------------------------------------
    def play(self) -> None:
        self._call("play", _lib.machctl_deck_play)

    def stop(self) -> None:
        self._call("stop", _lib.machctl_deck_stop)

    def rewind(self) -> None:
        self._call("rewind", _lib.machctl_deck_rewind)

    def fast_forward(self) -> None:
        self._call("fast forward", _lib.machctl_deck_fast_forward)

    def eject(self) -> None:
        self._call("eject", _lib.machctl_deck_eject)

    def release_tape(self) -> None:
        self._call("release tape", _lib.machctl_deck_release_tape)

    def pause(self) -> None:
        self._call("pause", _lib.machctl_deck_pause)

    def shuttle(self, speed: float) -> None:
        """Multiples of play speed, negative is reverse."""
        self._call("shuttle", _lib.machctl_deck_shuttle, float(speed))

    def jog(self, frames: int) -> None:
        """Moves the tape by a number of frames; returns when done."""
        self._call("jog", _lib.machctl_deck_jog, _clamp32(frames))

    def cue(self, target: Union[Timecode, str]) -> None:
        """Commands a cue-up; the state becomes State.CUED when the deck is there. A text is
        read in the tape's rate; a time the tape cannot hold raises MACHERR_INVALID_ARGUMENT."""
        if isinstance(target, str):
            target = Timecode.parse(target, _FORMAT_OF_RATE.get(self.tape_frame_rate,
                                                                Format.NON_DROP))
        self._call("cue", _lib.machctl_deck_cue, ctypes.byref(target._struct()))

    # -- what the deck says --------------------------------------------------------------
    def timecode(self) -> Timecode:
        value = TimecodeStruct()
        self._call("timecode", _lib.machctl_deck_timecode, ctypes.byref(value))
        return Timecode._from_struct(value)

    def state(self) -> State:
        """Asked of the deck; the last known state when it does not answer."""
        return State(self._out("state", _lib.machctl_deck_state, ctypes.c_int32))

    def in_remote_mode(self) -> bool:
        """False when the deck's switch is at local: it then ignores commands."""
        return bool(self._out("remote mode", _lib.machctl_deck_in_remote_mode, ctypes.c_int))

    def in_standby_mode(self) -> bool:
        return bool(self._out("standby", _lib.machctl_deck_in_standby_mode, ctypes.c_int))

    def status_bytes(self) -> bytes:
        """The 16 status data bytes of the last good status reply."""
        data = (ctypes.c_uint8 * 16)()
        self._call("status", _lib.machctl_deck_status_bytes, data)
        return bytes(data)

    @property
    def capabilities(self) -> Capability:
        return Capability(self._out("capabilities", _lib.machctl_deck_capabilities,
                                    ctypes.c_uint32))

    @property
    def established(self) -> bool:
        return bool(self._out("established", _lib.machctl_deck_is_established, ctypes.c_int))

    @property
    def port_index(self) -> int:
        return self._out("port", _lib.machctl_deck_port_index, ctypes.c_int32)

    @property
    def shuttle_speed(self) -> float:
        return self._out("shuttle speed", _lib.machctl_deck_shuttle_speed, ctypes.c_double)

    @property
    def timecode_format(self) -> Format:
        """The tape's format as the timecode reads have shown it."""
        return Format(self._out("format", _lib.machctl_deck_timecode_format, ctypes.c_int32))

    def reset_timecode_format(self) -> None:
        self._call("format", _lib.machctl_deck_reset_timecode_format)

    @property
    def device_name(self) -> str:
        name = ctypes.create_string_buffer(96)
        self._call("name", _lib.machctl_deck_device_name, name, len(name))
        return name.value.decode("utf-8")

    # -- the extended machine: edit and record, frame step, var, local lock ---------------
    def record(self) -> None:
        self._call("record", _lib.machctl_deck_record)

    def standby_on(self) -> None:
        self._call("standby on", _lib.machctl_deck_standby_on)

    def preroll(self) -> None:
        self._call("preroll", _lib.machctl_deck_preroll)

    def edit_on(self) -> None:
        self._call("edit on", _lib.machctl_deck_edit_on)

    def edit_off(self) -> None:
        self._call("edit off", _lib.machctl_deck_edit_off)

    def in_entry(self) -> None:
        """Enters the in point at the current position."""
        self._call("in entry", _lib.machctl_deck_in_entry)

    def out_entry(self) -> None:
        self._call("out entry", _lib.machctl_deck_out_entry)

    def preview(self) -> None:
        self._call("preview", _lib.machctl_deck_preview)

    def review(self) -> None:
        self._call("review", _lib.machctl_deck_review)

    def auto_edit(self) -> None:
        self._call("auto edit", _lib.machctl_deck_auto_edit)

    def frame_step_forward(self) -> None:
        self._call("frame step forward", _lib.machctl_deck_frame_step_forward)

    def frame_step_reverse(self) -> None:
        self._call("frame step reverse", _lib.machctl_deck_frame_step_reverse)

    def var(self, speed: float) -> None:
        """Var speed in multiples of play speed, negative is reverse; not zero."""
        self._call("var", _lib.machctl_deck_var, float(speed))

    def local_disable(self) -> None:
        """Locks the deck's own panel."""
        self._call("local disable", _lib.machctl_deck_local_disable)

    def local_enable(self) -> None:
        self._call("local enable", _lib.machctl_deck_local_enable)

    def raw_command(self, block: bytes) -> RawReply:
        """Sends a command block (CMD-1 with its data count, CMD-2, the data; the checksum is
        added) once and returns the deck's reply block. A NAK is returned, not raised; no
        complete reply raises MACHERR_RAW_COMMAND_FAILED."""
        block = bytes(block)
        sent = (ctypes.c_uint8 * len(block))(*block)
        reply = (ctypes.c_uint8 * _library.RAW_BLOCK_MAX)()
        length = ctypes.c_size_t()
        kind = ctypes.c_int32()
        self._call("raw command", _lib.machctl_deck_raw_command, sent, len(block), reply,
                   len(reply), ctypes.byref(length), ctypes.byref(kind))
        return RawReply(ReplyKind(kind.value), bytes(reply[:length.value]))

    # -- the extended machine: what the deck is ------------------------------------------
    def request_device_type(self) -> None:
        """Asks the device type again (it is asked once when the deck is opened)."""
        self._call("device type", _lib.machctl_deck_request_device_type)

    @property
    def device_type(self) -> Optional[int]:
        """D1 in the high byte, D2 in the low (0x2025); None when the deck gave none."""
        code = ctypes.c_uint16()
        result = _lib.machctl_deck_device_type(self._live("device type"), ctypes.byref(code))
        if result == DEVICE_TYPE_FAILED:
            return None
        _check(result, "device type")
        return code.value

    @property
    def model_name(self) -> Optional[str]:
        """"BVW-75", or None when the device type is not one the library knows."""
        name = ctypes.create_string_buffer(32)
        self._call("model", _lib.machctl_deck_model_name, name, len(name))
        return name.value.decode("utf-8") or None

    @property
    def video_system(self) -> VideoSystem:
        return VideoSystem(self._out("video system", _lib.machctl_deck_video_system,
                                     ctypes.c_int32))

    @property
    def tape_frame_rate(self) -> FrameRate:
        """The tape's rate: the host's when set, else the device type's."""
        return FrameRate(self._out("frame rate", _lib.machctl_deck_tape_frame_rate,
                                   ctypes.c_int32))

    @tape_frame_rate.setter
    def tape_frame_rate(self, rate: FrameRate) -> None:
        self._call("frame rate", _lib.machctl_deck_set_tape_frame_rate, int(rate))

    @property
    def last_nak_bits(self) -> NakBits:
        """The error bits of the last refusal this deck received."""
        return NakBits(self._out("NAK bits", _lib.machctl_deck_last_nak_bits, ctypes.c_uint8))

    @property
    def last_nak_text(self) -> str:
        """"checksum error, undefined command"; "none" before a refusal."""
        text = ctypes.create_string_buffer(128)
        self._call("NAK text", _lib.machctl_deck_last_nak_text, text, len(text))
        return text.value.decode()

    @property
    def status_length(self) -> int:
        return self._out("status length", _lib.machctl_deck_status_length, ctypes.c_int32)

    @status_length.setter
    def status_length(self, count: int) -> None:
        self._call("status length", _lib.machctl_deck_set_status_length, count)

    @property
    def time_source(self) -> TimeSource:
        return TimeSource(self._out("time source", _lib.machctl_deck_time_source,
                                    ctypes.c_int32))

    @time_source.setter
    def time_source(self, source: TimeSource) -> None:
        self._call("time source", _lib.machctl_deck_set_time_source, int(source))

    @property
    def last_time_reading(self) -> Optional[TimeReading]:
        """Of the last successful timecode read; None before one."""
        value = TimeReadingStruct()
        self._call("time reading", _lib.machctl_deck_last_time_reading, ctypes.byref(value))
        if value.kind == _TIME_KIND_NONE:
            return None
        try:
            kind = TimeKind(value.kind)
        except ValueError:
            kind = value.kind  # a kind this package does not name
        return TimeReading(kind, bool(value.colour_frame), value.data)

    # -- the extended machine: the line ----------------------------------------------------
    @property
    def prompt_replies(self) -> bool:
        return bool(self._out("prompt replies", _lib.machctl_deck_prompt_replies, ctypes.c_int))

    @prompt_replies.setter
    def prompt_replies(self, on: bool) -> None:
        """False gives exactly the Sony machine's fixed 10 ms pauses."""
        self._call("prompt replies", _lib.machctl_deck_set_prompt_replies, 1 if on else 0)

    @property
    def line_health(self) -> LineHealth:
        """state() keeps the last state when the deck stops answering; this tells a deck
        that is gone from one that is stopped."""
        value = LineHealthStruct()
        self._call("line health", _lib.machctl_deck_line_health, ctypes.byref(value))
        age = (value.now_tick - value.last_reply_tick) & 0xFFFFFFFF
        return LineHealth(value.last_exchange, age if value.has_reply else None)

    def _live(self, operation):
        if not self._handle:
            raise MachctlError(INVALID_ARGUMENT, operation + " (the deck is closed)")
        return self._handle

    def _call(self, operation, function, *arguments):
        _check(function(self._live(operation), *arguments), operation)

    def _out(self, operation, function, ctype):
        value = ctype()
        self._call(operation, function, ctypes.byref(value))
        return value.value
