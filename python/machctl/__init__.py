"""Drive Sony 9-pin video tape machines from Python.

A thin layer over the C interface of libmachctl (ctypes; no compiler needed)::

    import machctl

    with machctl.Deck(port=1) as deck:      # COM1; on POSIX also device="/dev/ttyUSB0"
        deck.play()
        print(deck.state(), deck.timecode())

The deck is the library's extended Sony machine: besides the transport it reads the device
type and video system, counts 25 and 24 fps tapes in their own rate, keeps the bits of a
refusal, records and edits, steps frames, sends raw command blocks and reports the line's
health. Failures raise MachctlError or one of its classes (PortError, NoCommunicationError,
DeckTimeoutError, RefusedError, InvalidArgumentError), which carry the library's code.

The library is loaded on first use, not at import: from MACHCTL_LIBRARY when it is set, else
beside this package, else through the system's loader; LibraryNotFoundError names each place.
"""

from ._library import LIBRARY_VARIABLE, LibraryNotFoundError
from . import _version
from .deck import Deck, LineHealth, RawReply, TimeReading
from .enums import (Capability, Format, FrameRate, MachineType, NakBits, ReplyKind, State,
                    TimeKind, TimeSource, VideoSystem)
from .errors import (DeckTimeoutError, InvalidArgumentError, MachctlError, NoCommunicationError,
                     PortError, RefusedError, code_of, result_codes)
from .ports import (PortRecord, connect_timeout, enumerate_ports, map_serial_port,
                    set_connect_timeout)
from .timecode import Timecode

__all__ = [
    "Capability", "Deck", "DeckTimeoutError", "Format", "FrameRate", "InvalidArgumentError",
    "LIBRARY_VARIABLE", "LibraryNotFoundError", "LineHealth", "MachctlError", "MachineType",
    "NakBits", "NoCommunicationError", "PortError", "PortRecord", "RawReply", "RefusedError",
    "ReplyKind", "State", "TimeKind", "TimeReading", "TimeSource", "Timecode", "VideoSystem",
    "code_of", "connect_timeout", "enumerate_ports", "map_serial_port", "result_codes",
    "set_connect_timeout",
]

#: The package's version: the project's (CMakeLists.txt), carried into a built package.
__version__: str = _version.version()
