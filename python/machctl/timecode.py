"""Timecode values, counted and read by the library's support code."""

import ctypes
from dataclasses import dataclass
from typing import Union

from . import _library
from ._arguments import c_text, clamp32, int32, uint64
from ._library import TimecodeStruct
from .enums import Format
from .errors import InvalidArgumentError, check

#: The largest hours field: counts run to the last frame of hour 255.
_MAX_HOURS = 255


@dataclass(frozen=True)
class Timecode:
    """Hours, minutes, seconds and frames with a format: a frozen value.

    The fields are checked: hours 0 to 255, minutes and seconds 0 to 59, frames below the
    format's rate (30, or 25 and 24); anything else raises InvalidArgumentError, a
    ValueError. Counts run from 00:00:00:00 to the last frame of hour 255; a frame count
    outside that range converts to the nearer end. Ordering and `+`/`-` go by frame count."""

    hours: int = 0
    minutes: int = 0
    seconds: int = 0
    frames: int = 0
    format: Format = Format.NON_DROP

    def __post_init__(self) -> None:
        try:
            object.__setattr__(self, "format", Format(self.format))
        except ValueError:
            raise InvalidArgumentError(
                operation="timecode", reason=f"format {self.format!r} is not a Format") from None
        limits = (("hours", _MAX_HOURS + 1), ("minutes", 60), ("seconds", 60),
                  ("frames", self.format.frames_per_second))
        for field, limit in limits:
            value = getattr(self, field)
            if isinstance(value, bool) or not isinstance(value, int) or not 0 <= value < limit:
                raise InvalidArgumentError(
                    operation="timecode",
                    reason=f"{field} {value!r} is not a whole number from 0 to {limit - 1}")

    @classmethod
    def parse(cls, text: str, format: Format = Format.NON_DROP) -> "Timecode":
        """Reads "01:00:00:00" (one to three digits of hours, two of each field after), or
        "01:00:00;00" for drop-frame (';' or '.' before the frames), in the format given;
        a text that is not one raises InvalidArgumentError (a ValueError)."""
        value = TimecodeStruct()
        check(_library.library().machctl_timecode_parse(
            c_text(text, "timecode"), int32(int(format), "format"), ctypes.byref(value)),
            f"timecode {text!r}")
        return cls._from_struct(value)

    @classmethod
    def from_frame_count(cls, count: int, format: Format = Format.NON_DROP) -> "Timecode":
        """The timecode `count` frames after 00:00:00:00 in the format; a count outside the
        range converts to the nearer end (a negative one to 00:00:00:00)."""
        value = TimecodeStruct()
        clamped = clamp32(count)
        check(_library.library().machctl_timecode_from_frames(
            clamped, int32(int(format), "format"), ctypes.byref(value)), "timecode")
        return cls._from_struct(value)

    @classmethod
    def from_scr(cls, scr: int, format: Format = Format.NON_DROP) -> "Timecode":
        """From an SCR: 27 MHz ticks since 00:00:00:00, 0 to 2**64 - 1 (anything else raises
        InvalidArgumentError); a count past the last frame of hour 255 gives that frame."""
        value = TimecodeStruct()
        check(_library.library().machctl_timecode_from_scr(
            uint64(scr, "SCR"), int32(int(format), "format"), ctypes.byref(value)), "timecode")
        return cls._from_struct(value)

    @property
    def frame_count(self) -> int:
        """The frames from 00:00:00:00 to this timecode, under its format."""
        count = ctypes.c_int32()
        check(_library.library().machctl_timecode_to_frames(ctypes.byref(self._struct()),
                                                            ctypes.byref(count)), "timecode")
        return count.value

    @property
    def scr(self) -> int:
        """This timecode as 27 MHz ticks since 00:00:00:00."""
        ticks = ctypes.c_uint64()
        check(_library.library().machctl_timecode_to_scr(ctypes.byref(self._struct()),
                                                         ctypes.byref(ticks)), "timecode")
        return ticks.value

    def __str__(self) -> str:
        text = ctypes.create_string_buffer(16)
        check(_library.library().machctl_timecode_format(ctypes.byref(self._struct()), text,
                                                         len(text)), "timecode")
        return text.value.decode()

    def __add__(self, frames: int) -> "Timecode":
        return Timecode.from_frame_count(self.frame_count + frames, self.format)

    def __sub__(self, frames: int) -> "Timecode":
        return self + -frames

    def __lt__(self, other: "Timecode") -> bool:
        return self.frame_count < other.frame_count

    def __le__(self, other: "Timecode") -> bool:
        return self.frame_count <= other.frame_count

    def __gt__(self, other: "Timecode") -> bool:
        return self.frame_count > other.frame_count

    def __ge__(self, other: "Timecode") -> bool:
        return self.frame_count >= other.frame_count

    def _struct(self) -> TimecodeStruct:
        return TimecodeStruct(self.hours, self.minutes, self.seconds, self.frames,
                              int(self.format))

    @classmethod
    def _from_struct(cls, value: TimecodeStruct) -> "Timecode":
        """The library's timecode as it gave it: a deck's reading is kept as read, unchecked."""
        made = object.__new__(cls)
        format: Union[Format, int]
        try:
            format = Format(value.format)
        except ValueError:
            format = value.format  # a format this package does not name
        for field, field_value in (("hours", value.hours), ("minutes", value.minutes),
                                   ("seconds", value.seconds), ("frames", value.frames),
                                   ("format", format)):
            object.__setattr__(made, field, field_value)
        return made
