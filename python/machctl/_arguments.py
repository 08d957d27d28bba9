"""Arguments on their way to the C interface: a value its C type cannot hold, a text with a
NUL in it (C would read it short) or an unusable device path is refused here, before ctypes
would wrap or truncate it, with InvalidArgumentError (a ValueError); a value of the wrong type
raises TypeError."""

import operator
import os
import sys
from typing import Union

from . import _library
from .errors import InvalidArgumentError

_INT32_MIN, _INT32_MAX = -2**31, 2**31 - 1
_UINT32_MAX = 2**32 - 1
_UINT64_MAX = 2**64 - 1

#: What a device argument may be: a path as text, bytes or a path object.
DevicePath = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


def _integer(value: object, what: str, low: int, high: int) -> int:
    if isinstance(value, bool):
        raise TypeError(f"{what} must be an integer, not a bool")
    number = operator.index(value)  # type: ignore[arg-type]
    if not low <= number <= high:
        raise InvalidArgumentError(operation=what,
                                   reason=f"{number} is outside {low} to {high}")
    return number


def int32(value: object, what: str) -> int:
    """The value as a 32-bit signed integer, or InvalidArgumentError."""
    return _integer(value, what, _INT32_MIN, _INT32_MAX)


def uint32(value: object, what: str) -> int:
    """The value as a 32-bit unsigned integer, or InvalidArgumentError."""
    return _integer(value, what, 0, _UINT32_MAX)


def uint64(value: object, what: str) -> int:
    """The value as a 64-bit unsigned integer, or InvalidArgumentError."""
    return _integer(value, what, 0, _UINT64_MAX)


def clamp32(value: object) -> int:
    """An integer count held to the 32-bit range, for the counts whose ends mean "as far as
    it goes" (a frame count, a jog)."""
    if isinstance(value, bool):
        raise TypeError("a count must be an integer, not a bool")
    return max(_INT32_MIN, min(_INT32_MAX, operator.index(value)))  # type: ignore[arg-type]


def c_text(text: object, what: str) -> bytes:
    """A text for the C interface, as UTF-8; one with a NUL in it is refused."""
    if not isinstance(text, str):
        raise TypeError(f"{what} must be a str, not {type(text).__name__}")
    if "\0" in text:
        raise InvalidArgumentError(operation=what, reason=f"{text!r} has a NUL character in it")
    return text.encode("utf-8")


def device_path(device: DevicePath) -> bytes:
    """A device file for a port: not empty, no NUL in it (else InvalidArgumentError)."""
    path = os.fsencode(device)
    if not path:
        raise InvalidArgumentError(operation="device",
                                   reason="the device path is empty: give the device's file")
    if b"\0" in path:
        raise InvalidArgumentError(operation="device",
                                   reason=f"{device!r} has a NUL character in it")
    return path


def port_device(device: DevicePath, platform: str = sys.platform) -> bytes:
    """What a port index is mapped to for `device` on the platform (sys.platform's words): on
    POSIX a device file or a network address; on Windows, which names its COM ports itself, a
    network address only, and anything else raises InvalidArgumentError saying to give the
    port index (port=N opens COMN)."""
    path = device_path(device)
    if platform == "win32" and not _library.library().machctl_is_network_address(path):
        raise InvalidArgumentError(
            operation="device",
            reason=(f"{device!r} is no network address, and Windows opens its COM ports by "
                    "their index: give port=N for COMN (device= takes rfc2217://HOST:PORT or "
                    "tcp://HOST:PORT there)"))
    return path
