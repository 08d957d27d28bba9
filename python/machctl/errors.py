"""The exceptions of the package, and the library's result codes they are made from.

Every failure the library reports raises a MachctlError, of the class its code belongs to:

- PortError (also an OSError): the serial port could not be opened, set up, written or
  emptied; `errno` is the system's error number when opening failed, `strerror` the system's
  words for it, `filename` the device.
- NoCommunicationError: communication with the deck is not established.
- DeckTimeoutError (also a TimeoutError): the deck did not answer in time, or only in part.
- RefusedError: the deck answered, but not as asked (a NAK: `nak_bits` says why).
- InvalidArgumentError (also a ValueError): an argument missing or out of range, whether the
  package or the library found it.

The codes' names, values and sentences are the library's (`result_codes()`).
"""

import ctypes
import os
import sys
import threading
from typing import Dict, Optional, Type

from . import _library
from .enums import NakBits

_codes: Optional[Dict[str, int]] = None
_codes_lock = threading.Lock()


def result_codes() -> Dict[str, int]:
    """The library's named result codes, by name: {"MACHERR_PLAY_FAILED": -1056964592, ...}."""
    global _codes
    if _codes is None:
        with _codes_lock:
            if _codes is None:
                lib = _library.library()
                named = {}
                for index in range(lib.machctl_code_count()):
                    code = lib.machctl_code_at(index)
                    named[lib.machctl_code_name(code).decode()] = code
                _codes = named
    return dict(_codes)


def code_of(name: str) -> int:
    """The value of the named code ("MACHERR_INVALID_ARGUMENT"); KeyError for a name the
    library does not have."""
    result_codes()
    assert _codes is not None
    return _codes[name]


def _system_error_text(number: int) -> str:
    if sys.platform == "win32":
        return ctypes.FormatError(number).strip()  # type: ignore[attr-defined]
    return os.strerror(number)


class MachctlError(Exception):
    """A failure of the library or of a call to it.

    `code` is the library's result (a negative library code, or a positive system error number
    from opening the port), `name` the code's name ("MACHERR_PLAY_FAILED", or
    "system error 2"), `text` the library's sentence for it, `system_text` the system's words
    for a system error number, `operation` what was being done, `reason` what else is known of
    the cause ("" when nothing), `device` the device file of the port when the deck was given
    one. The message of a system error gives the system's words and the number ("open
    (/dev/ttyUSB0): No such file or directory (system error 2)"), as OSError's does."""

    #: The code that the package's own refusals of this class carry.
    _own_code_name: Optional[str] = None

    def __init__(self, code: Optional[int] = None, operation: str = "", *, reason: str = "",
                 device: Optional[str] = None) -> None:
        self._code = code
        self.operation: str = operation
        self.reason: str = reason
        self.device: Optional[str] = device
        where = operation + (f" ({device})" if device else "")
        parts = [where] if where else []
        if code is not None and code > 0:  # the system's words for its number, as OSError's
            parts.append(f"{self.system_text} ({self.name})")
        elif code is not None:  # the library's failure: its name and sentence
            parts += [self.name, self.text]
        if reason:
            parts.append(reason)
        self._message = ": ".join(parts)
        super().__init__(self._message)

    def __str__(self) -> str:
        return self._message

    @property
    def code(self) -> int:
        """The library's result code (the package's own refusals carry the code the library
        gives the same fault)."""
        if self._code is None:
            self._code = code_of(self._own_code_name or "MACHERR_INVALID_ARGUMENT")
        return self._code

    @property
    def name(self) -> str:
        """The code's name: "MACHERR_PLAY_FAILED", "system error 2", "code 0x..."."""
        raw = _library.library().machctl_code_name(self.code)
        if raw:
            return str(raw.decode())
        return f"system error {self.code}" if self.code > 0 else f"code 0x{self.code & 0xFFFFFFFF:08X}"

    @property
    def system_text(self) -> Optional[str]:
        """For a system error number, the system's words for it ("No such file or
        directory"), or the library's where it chose the number for a network address's open
        ("host not found"); else None."""
        if self.code <= 0:
            return None
        lib = _library.library()
        if self.device and lib.machctl_is_network_address(os.fsencode(self.device)):
            words = lib.machctl_network_error_text(self.code)
            if words:
                return str(words.decode())
        return _system_error_text(self.code)

    @property
    def text(self) -> str:
        """The library's sentence for the code; for a system error, the system's words too."""
        sentence = str(_library.library().machctl_code_text(self.code).decode())
        if self.code > 0:
            sentence += f" {self.system_text}."
        return sentence


class PortError(MachctlError, OSError):
    """The serial port could not be opened, set up, written or emptied; `errno` is the
    system's error number when opening failed (else None), `filename` the device file."""

    def __init__(self, code: Optional[int] = None, operation: str = "", *, reason: str = "",
                 device: Optional[str] = None) -> None:
        super().__init__(code, operation, reason=reason, device=device)
        self.errno = code if code is not None and code > 0 else None
        self.strerror = self.system_text if self.errno is not None else None
        self.filename = device


class NoCommunicationError(MachctlError):
    """Communication with the deck is not established (open() it first)."""


class DeckTimeoutError(MachctlError, TimeoutError):
    """The deck did not answer in time, or its answer was incomplete."""


class RefusedError(MachctlError):
    """The deck answered a command, but not with an acknowledgement: `nak_bits` are the error
    bits of its refusal (NakBits(0) when the answer was no NAK); `reason` says why in words,
    with what the deck's state tells (local mode, no tape)."""

    def __init__(self, code: Optional[int] = None, operation: str = "", *, reason: str = "",
                 device: Optional[str] = None, nak_bits: NakBits = NakBits(0)) -> None:
        super().__init__(code, operation, reason=reason, device=device)
        self.nak_bits: NakBits = nak_bits


class InvalidArgumentError(MachctlError, ValueError):
    """An argument missing or out of range: a value its C type cannot hold, a text that is no
    timecode, a setting the deck cannot take. A ValueError too."""

    _own_code_name = "MACHERR_INVALID_ARGUMENT"


# The library's codes by the class they raise; any other named code raises MachctlError.
_PORT_CODES = frozenset({
    "MACHERR_PORT_SETUP_FAILED", "MACHERR_PORT_NOT_OPEN", "MACHERR_CONFIGURE_FAILED",
    "MACHERR_BUFFER_SIZES_FAILED", "MACHERR_CLOSE_FAILED", "MACHERR_SEND_FAILED",
    "MACHERR_FLUSH_FAILED",
})
_CLASS_OF_CODE: Dict[str, Type[MachctlError]] = {
    "MACHERR_NO_COMMUNICATION": NoCommunicationError,
    "MACHERR_RECEIVE_FAILED": DeckTimeoutError,
    "MACHERR_INVALID_ARGUMENT": InvalidArgumentError,
    # Not a refusal: no complete reply, or a garbled one.
    "MACHERR_RAW_COMMAND_FAILED": MachctlError,
}


def error_class(code: int) -> Type[MachctlError]:
    """The class a library code raises: a system error number or a port code a PortError;
    a command the deck answered but did not acknowledge (a ..._FAILED code) a RefusedError."""
    if code > 0:
        return PortError
    raw = _library.library().machctl_code_name(code)
    name = raw.decode() if raw else ""
    if name in _PORT_CODES:
        return PortError
    if name in _CLASS_OF_CODE:
        return _CLASS_OF_CODE[name]
    return RefusedError if name.endswith("_FAILED") else MachctlError


def check(code: int, operation: str, device: Optional[str] = None) -> None:
    """Raises the error of a library result that is not success."""
    if code != 0:
        raise error_class(code)(code, operation, device=device)
