"""Drive Sony 9-pin video tape machines from Python.

A thin layer over the C interface of libmachctl (ctypes; no compiler needed)::

    import machctl

    with machctl.Deck(port=1) as deck:      # COM1; on POSIX also device="/dev/ttyUSB0"
        deck.play()
        print(deck.state(), deck.timecode())

The deck is the library's extended Sony machine: besides the transport it reads the device
type and video system, counts 25 and 24 fps tapes in their own rate, keeps the bits of a
refusal, records and edits, steps frames, sends raw command blocks and reports the line's
health. A Monitor (`deck.monitor(on_event=...)`, `for event in deck.events():`) reads the
timecode every frame on a thread of the library and reports typed events.
`deck.capture("reel.csv", on_start=..., on_stop=...)` (machctl.capture) runs a capture list
(CSV or CMX 3600), calling the hooks at each clip's in and out points, with a JSON sidecar a
clip. A Device (machctl.device) acts as a deck on a line for a controller to drive, answering
for a DeviceHost of the program's own or the ready DeviceModel. Failures raise MachctlError
or one of its classes (PortError, NoCommunicationError, DeckTimeoutError, RefusedError,
InvalidArgumentError), which carry the library's code.

The library is loaded on first use, not at import: from MACHCTL_LIBRARY when it is set, else
beside this package, else through the system's loader; LibraryNotFoundError names each place.
"""

from ._library import LIBRARY_VARIABLE, LibraryNotFoundError
from . import _version
from .capture import (Capture, CaptureEvent, CaptureInterrupted, CaptureList, CaptureListError,
                      CaptureSummary, Clip, ClipResult, Finding, HookFailure)
from .deck import Deck, LineHealth, RawReply, TimeReading
from .device import (Device, DeviceCommand, DeviceCommandKind, DeviceCounts, DeviceHost,
                     DeviceModel, DeviceTime, DeviceTimeSource)
from .enums import (Capability, CaptureEventKind, Continuity, EventKind, FindingLevel, Format,
                    FrameRate, ListFormat, MachineType, MonitorRate, NakBits, Outcome, Phase,
                    Reason, ReplyKind, RunState, State, TimeKind, TimeSource, VideoSystem)
from .errors import (DeckTimeoutError, InvalidArgumentError, MachctlError, NoCommunicationError,
                     PortError, RefusedError, code_of, result_codes)
from .monitor import (EndOfTapeEvent, FlagEvent, LineBackEvent, LineLostEvent,
                      ListenerFailedEvent, Monitor, MonitorCounts, MonitorEvent,
                      NearEndOfTapeEvent, RefusalEvent, RemoteEvent, ServoLockEvent, TapeEvent,
                      TimecodeEvent, TransportEvent)
from .ports import (PortRecord, connect_timeout, enumerate_ports, map_serial_port,
                    set_connect_timeout)
from .timecode import Timecode

__all__ = [
    "Capability", "Capture", "CaptureEvent", "CaptureEventKind", "CaptureInterrupted",
    "CaptureList", "CaptureListError", "CaptureSummary", "Clip", "ClipResult", "Continuity",
    "Deck", "DeckTimeoutError", "Device", "DeviceCommand", "DeviceCommandKind", "DeviceCounts",
    "DeviceHost", "DeviceModel", "DeviceTime", "DeviceTimeSource", "EndOfTapeEvent", "EventKind", "Finding", "FindingLevel",
    "FlagEvent", "Format", "FrameRate", "HookFailure", "InvalidArgumentError", "LIBRARY_VARIABLE",
    "LibraryNotFoundError", "LineBackEvent", "LineHealth", "LineLostEvent", "ListFormat",
    "ListenerFailedEvent", "MachctlError", "MachineType", "Monitor", "MonitorCounts",
    "MonitorEvent", "MonitorRate", "NakBits", "NearEndOfTapeEvent", "NoCommunicationError",
    "Outcome", "Phase", "PortError", "PortRecord", "RawReply", "Reason", "RefusalEvent",
    "RefusedError", "RemoteEvent", "ReplyKind", "RunState", "ServoLockEvent", "State", "TapeEvent",
    "TimeKind", "TimeReading", "TimeSource", "Timecode", "TimecodeEvent", "TransportEvent",
    "VideoSystem", "code_of", "connect_timeout", "enumerate_ports", "map_serial_port",
    "result_codes", "set_connect_timeout",
]

#: The package's version: the project's (CMakeLists.txt), carried into a built package.
__version__: str = _version.version()
