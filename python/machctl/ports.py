"""Serial ports: which port indices answer, which device file or network address an index
opens, and how long the opening of a device server's address may take."""

import contextlib
import ctypes
import threading
from dataclasses import dataclass
from typing import Dict, Iterator, List, Optional

from . import _library
from ._arguments import DevicePath, int32, port_device, uint32
from ._library import PortRecordStruct
from .enums import MachineType
from .errors import check

# The library's port mappings are the process's. This lock is held while a port is opened by
# index through the package, so that a deck's own device, mapped for its opening alone, is
# never seen by another opening; `_mapped` is what map_serial_port set, put back after.
_opening = threading.RLock()
_mapped: Dict[int, bytes] = {}


@dataclass(frozen=True)
class PortRecord:
    """A port where a machine answered, or the final "None" / "None Available" entry
    (port_index -1, machine_type UNKNOWN)."""
    name: str
    port_index: int
    machine_type: MachineType


def enumerate_ports() -> List[PortRecord]:
    """Probes the port indices 0 to 4 and lists where a machine answered, ending in a "None"
    (or "None Available") entry; a port held open by anyone is not listed."""
    lib = _library.library()
    handle = ctypes.c_void_p()
    with _opening:
        check(lib.machctl_enumerate(ctypes.byref(handle)), "enumerate")
    try:
        records = []
        for index in range(lib.machctl_enumeration_count(handle)):
            record = PortRecordStruct()
            check(lib.machctl_enumeration_record(handle, index, ctypes.byref(record)),
                  "enumerate")
            records.append(PortRecord(record.name_utf8.decode("utf-8"), record.port_index,
                                      MachineType(record.machine_type)))
        return records
    finally:
        lib.machctl_enumeration_free(handle)


def map_serial_port(port_index: int, device: Optional[DevicePath]) -> None:
    """The device file or network address that a port index opens for the whole process, from
    now on (enumeration included); None removes the mapping. On Windows a network address only
    (an index not mapped opens COMn). An empty path, one with a NUL in it, or on Windows one that
    is no network address raises InvalidArgumentError. A single deck is better given its own:
    Deck(device=...)."""
    index = int32(port_index, "port index")
    path = port_device(device) if device is not None else None
    with _opening:
        check(_library.library().machctl_map_serial_port(index, path), f"map port {index}")
        if path is None:
            _mapped.pop(index, None)
        else:
            _mapped[index] = path


def set_connect_timeout(milliseconds: int) -> None:
    """How long the opening of a device server's address (rfc2217://, tcp://) may take from
    now on, for the whole process: the host name's lookup and the connection together, and for
    rfc2217:// as long again for the server's answer to the Telnet negotiation (2000 ms until
    set). A time outside 1 to 60000 ms raises InvalidArgumentError, nothing changed."""
    ms = uint32(milliseconds, "connect time-out")
    check(_library.library().machctl_set_connect_timeout(ms), "set the connect time-out")


def connect_timeout() -> int:
    """The connect time-out in milliseconds (set_connect_timeout)."""
    return int(_library.library().machctl_connect_timeout())


@contextlib.contextmanager
def opening(port_index: int, device: Optional[bytes]) -> Iterator[None]:
    """Holds the process's port mappings while a port opens. With a device, the index opens
    that device for this opening alone; the process's own mapping of it is put back after."""
    with _opening:
        if device is None:
            yield
            return
        lib = _library.library()
        check(lib.machctl_map_serial_port(port_index, device), f"map port {port_index}")
        try:
            yield
        finally:
            lib.machctl_map_serial_port(port_index, _mapped.get(port_index))
