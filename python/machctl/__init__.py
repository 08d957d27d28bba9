"""Drive Sony 9-pin video tape machines from Python.

A thin layer over the C interface of libmachctl (ctypes; no compiler needed)::

    import machctl

    with machctl.Deck(port=1) as deck:      # COM1; on POSIX also device="/dev/ttyUSB0"
        deck.play()
        print(deck.state().label, deck.timecode())

Every failure raises MachctlError, which carries the library's code and its name.
"""

import ctypes
import enum
import sys
from dataclasses import dataclass
from typing import List, Optional, Union

from . import _library
from ._library import PortRecordStruct, TimecodeStruct

__all__ = [
    "Capability", "Deck", "Format", "MachctlError", "MachineType", "PortRecord", "State",
    "Timecode", "enumerate_ports", "map_serial_port",
]
__version__ = "0.1.0"

_lib = _library.load()

INVALID_ARGUMENT = -0x3EF20000 + 0x41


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
    """Timecode formats: 30 fps non-drop, 29.97 fps drop-frame, and not yet known (counted
    as non-drop)."""
    NON_DROP = 0
    DROP_FRAME = 1
    UNDETERMINED = 4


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
    On POSIX `device` maps the port index to a device file first. Use it as a context
    manager, which establishes communication and closes the port at the end, or call
    open() and close()."""

    def __init__(self, port: int = 1, device: Optional[str] = None):
        if device is not None:
            map_serial_port(port, device)
        handle = ctypes.c_void_p()
        _check(_lib.machctl_deck_create(ctypes.byref(handle)), "create")
        self._handle = handle
        self._call("set port", _lib.machctl_deck_set_port_index, port)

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
        """Commands a cue-up; the state becomes State.CUED when the deck is there."""
        if isinstance(target, str):
            target = Timecode.parse(target)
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

    def _call(self, operation, function, *arguments):
        if not self._handle:
            raise MachctlError(INVALID_ARGUMENT, operation + " (the deck is closed)")
        _check(function(self._handle, *arguments), operation)

    def _out(self, operation, function, ctype):
        value = ctype()
        self._call(operation, function, ctypes.byref(value))
        return value.value
