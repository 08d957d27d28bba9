"""The device side: act as a Sony 9-pin deck on a line, for a controller to drive.

A Device decodes the controller's command blocks and answers each in the protocol's time
(ACK, NAK with its error bits, status bytes, time data, the device type); the deck behind it
is a host. The ready one is DeviceModel, a tape transport whose timecode moves along::

    with machctl.Device() as device:         # a DeviceModel of its own
        device.open("pty").start()           # a thread of the library serves the line
        print(device.path)                   # what a controller opens
        ...

A host of the program's own subclasses DeviceHost: command(cmd) answers None (acknowledged)
or NAK bits, status() the status bytes, time(source) a DeviceTime (or a Timecode), or None to
refuse. Its methods are called on the thread that serves the device, one at a time. What they
raise refuses the block (NAK, undefined command) and goes to `on_error` (by default logged to
the "machctl.device" logger); the serving thread goes on.

Three ways to serve: start() (a thread of the library), a loop of the program's own (wait on
fileno() or until next_deadline_us(), then service()), or no line at all (receive() the bytes
that came with their time, take_due() the reply bytes as they fall due).
"""

import ctypes
import enum
import functools
import logging
import threading
import weakref
from dataclasses import dataclass
from typing import Any, Callable, Optional, Set, Tuple, Union

from . import _library
from ._arguments import c_text, int32, uint32, uint64
from ._library import (DeviceCommandStruct, DeviceCountsStruct, DeviceHostStruct,
                       DeviceModelSettingsStruct, DeviceSettingsStruct, DeviceTimeStruct)
from .enums import Format, NakBits
from .errors import InvalidArgumentError, check, error_class
from .timecode import Timecode

_log = logging.getLogger("machctl.device")

#: How many reply bytes one take_due() moves at most by default: a few replies' worth.
_TAKE_DEFAULT = 256


class DeviceCommandKind(enum.IntEnum):
    """What a block from the controller asks (MACHCTL_DEVICE_CMD_...). LOCAL_DISABLE to OTHER
    go to the host's command(); the senses after them the device answers itself."""
    LOCAL_DISABLE = 0  #: 00 0C: the deck's panel is locked
    LOCAL_ENABLE = 1  #: 00 1D: the panel is free again
    STOP = 2  #: 20 00
    PLAY = 3  #: 20 01
    RECORD = 4  #: 20 02
    STANDBY_OFF = 5  #: 20 04
    STANDBY_ON = 6  #: 20 05
    EJECT = 7  #: 20 0F
    FAST_FORWARD = 8  #: 20 10
    FRAME_STEP_FORWARD = 9  #: 20 14
    REWIND = 10  #: 20 20
    FRAME_STEP_REVERSE = 11  #: 20 24
    PREROLL = 12  #: 20 30
    PREVIEW = 13  #: 20 40
    REVIEW = 14  #: 20 41
    AUTO_EDIT = 15  #: 20 42
    EDIT_OFF = 16  #: 20 64
    EDIT_ON = 17  #: 20 65
    JOG = 18  #: 21 x1, 22 x1: speed
    VAR = 19  #: 21 x2, 22 x2: speed
    SHUTTLE = 20  #: 21 x3, 22 x3: speed
    CUE_UP = 21  #: 24 31: point
    IN_ENTRY = 22  #: 40 10
    OUT_ENTRY = 23  #: 40 11
    OTHER = 24  #: a good block the device does not know: block
    DEVICE_TYPE = 25  #: 00 11
    TIME_SENSE = 26  #: 61 0C D
    STATUS_SENSE = 27  #: 61 20
    BAD_CHECKSUM = 28  #: not a command: a block whose checksum did not match
    PARTIAL_BLOCK = 29  #: not a command: a partial block that timed out


class DeviceTimeSource(enum.IntEnum):
    """The time data a time sense asks for, and a host answers (MACHCTL_DEVICE_TIME_...)."""
    LTC = 0  #: D = 01, answered 74 04
    VITC = 1  #: D = 02, answered 74 06
    LTC_OR_VITC = 2  #: D = 03: the host answers LTC or VITC
    TIMER1 = 3  #: D = 04, answered 74 00
    TIMER2 = 4  #: D = 08, answered 74 01
    LTC_USER_BITS = 5  #: D = 10, answered 74 05
    VITC_USER_BITS = 6  #: D = 20, answered 74 07
    LTC_CORRECTED = 7  #: answered 74 14


@dataclass(frozen=True)
class DeviceCommand:
    """One block from the controller, decoded: its kind, when its first and last bytes came
    (microseconds), and what its kind carries: `speed` for jog, var and shuttle (multiples of
    play speed by the speed law, negative in reverse), `point` (hours, minutes, seconds,
    frames) for a cue-up, `time_source` for a time sense, `status_first` and `status_count` for
    a status sense; `block` is the block as received, its checksum included."""
    kind: Union[DeviceCommandKind, int]
    first_byte_us: int
    last_byte_us: int
    speed: float
    point: Optional[Tuple[int, int, int, int]]
    time_source: Optional[DeviceTimeSource]
    status_first: int
    status_count: int
    block: bytes

    @classmethod
    def _from_struct(cls, record: DeviceCommandStruct) -> "DeviceCommand":
        try:
            kind: Union[DeviceCommandKind, int] = DeviceCommandKind(record.command)
        except ValueError:
            kind = record.command
        point = ((record.hours, record.minutes, record.seconds, record.frames)
                 if kind == DeviceCommandKind.CUE_UP else None)
        source = (DeviceTimeSource(record.time_source)
                  if kind == DeviceCommandKind.TIME_SENSE else None)
        return cls(kind=kind, first_byte_us=record.first_byte_us,
                   last_byte_us=record.last_byte_us, speed=record.speed, point=point,
                   time_source=source, status_first=record.status_first,
                   status_count=record.status_count,
                   block=bytes(record.block[:record.block_length]))


@dataclass(frozen=True)
class DeviceTime:
    """Time data for a time sense: the label, its drop-frame and colour-frame flags, the user
    bits (the four binary groups' bytes, DATA-1 in the low byte) for the user-bits sources, and
    the source it answers (None: the one asked; LTC when the deck's choice was asked)."""
    hours: int
    minutes: int
    seconds: int
    frames: int
    drop_frame: bool = False
    colour_frame: bool = False
    user_bits: int = 0
    source: Optional[DeviceTimeSource] = None

    @classmethod
    def of(cls, timecode: Timecode, **flags: Any) -> "DeviceTime":
        """The time data of a Timecode, drop-frame when its format is."""
        flags.setdefault("drop_frame", timecode.format == Format.DROP_FRAME)
        return cls(timecode.hours, timecode.minutes, timecode.seconds, timecode.frames, **flags)


@dataclass(frozen=True)
class DeviceCounts:
    """A device's counts since it was made: blocks decoded (good or not), NAKs sent, partial
    blocks abandoned, replies dropped because too many waited."""
    blocks: int
    naks: int
    abandoned: int
    overruns: int


class DeviceHost:
    """The deck behind a Device: subclass it. Its methods are called on the thread that serves
    the device, one at a time, and should return soon (the reply waits for them)."""

    def advance(self, now_us: int) -> None:
        """Brings the deck to the time of a block (its last byte, in microseconds of the
        device's clock) before the block is answered. Nothing by default."""

    def command(self, command: DeviceCommand) -> Optional[int]:
        """A command (DeviceCommandKind.LOCAL_DISABLE to OTHER): None or 0 acknowledges it,
        NAK bits (NakBits) refuse it. By default every command is refused as undefined."""
        return NakBits.UNDEFINED_COMMAND

    def status(self) -> bytes:
        """The status bytes as they stand, up to 16 (the rest are 0). All 0 by default."""
        return bytes(_library.DEVICE_STATUS_BYTES)

    def time(self, source: DeviceTimeSource) -> Union[DeviceTime, Timecode, None]:
        """The time data of the source asked, or None to refuse the sense (NAK, undefined
        command). None by default."""
        return None


def _default_settings() -> DeviceSettingsStruct:
    settings = DeviceSettingsStruct(size=ctypes.sizeof(DeviceSettingsStruct))
    check(_library.library().machctl_device_default_settings(ctypes.byref(settings)),
          "device settings")
    return settings


class DeviceModel:
    """The ready deck: a tape in the format (Format.NON_DROP, DROP_FRAME, FPS_25 or FPS_24)
    whose first label is `tape_start`, standing at `position`, `length_seconds` long, a
    cassette in or not, the panel at local or remote, with user bits. Its transport is stop,
    play, record, fast forward, rewind, jog, var and shuttle at the speed law, frame steps, a
    cue-up that seeks at fast speed, eject, standby, the panel's lock and the edit modes. Its
    readings may be taken from any thread while a Device serves it."""

    def __init__(self, *, format: Format = Format.NON_DROP,
                 tape_start: Optional[Timecode] = None, position: Optional[Timecode] = None,
                 length_seconds: Optional[int] = None, cassette_in: bool = True,
                 local: bool = False, user_bits: int = 0) -> None:
        self._handle: Optional[int] = None
        lib = _library.library()
        settings = DeviceModelSettingsStruct(size=ctypes.sizeof(DeviceModelSettingsStruct))
        check(lib.machctl_device_model_default_settings(ctypes.byref(settings)),
              "device model settings")
        settings.format = int32(int(format), "format")
        if tape_start is not None:
            settings.tape_start = tape_start._struct()
        if position is not None:
            settings.position = position._struct()
        if length_seconds is not None:
            settings.length_seconds = int32(length_seconds, "tape length")
        settings.cassette_in = 1 if cassette_in else 0
        settings.local = 1 if local else 0
        settings.user_bits = uint32(user_bits, "user bits")
        handle = ctypes.c_void_p()
        check(lib.machctl_device_model_new(ctypes.byref(settings), ctypes.byref(handle)),
              "device model")
        self._handle = handle.value
        self._format = Format(format)
        self._devices = 0  # the devices that serve it and have not been freed
        self._closing = False
        self._finalizer = weakref.finalize(self, lib.machctl_device_model_free, self._handle)

    def time(self) -> Timecode:
        """The timecode at the tape's position, as the model was last advanced to."""
        record = DeviceTimeStruct(size=ctypes.sizeof(DeviceTimeStruct))
        check(_library.library().machctl_device_model_time(self._live(), ctypes.byref(record)),
              "device model time")
        return Timecode(record.hours, record.minutes, record.seconds, record.frames,
                        self._format)

    @property
    def transport(self) -> str:
        """The transport's state in words ("stop", "play", "shuttle", "cueing", "cued" ...)."""
        name = ctypes.create_string_buffer(64)
        check(_library.library().machctl_device_model_transport(self._live(), name, len(name)),
              "device model transport")
        return name.value.decode()

    @property
    def speed(self) -> float:
        """The tape's speed in multiples of play speed, negative in reverse."""
        speed = ctypes.c_double()
        check(_library.library().machctl_device_model_speed(self._live(), ctypes.byref(speed)),
              "device model speed")
        return speed.value

    def set_local(self, local: bool) -> None:
        """The panel's local/remote switch (no effect while a controller locks the panel)."""
        check(_library.library().machctl_device_model_set_local(self._live(), 1 if local else 0),
              "device model local")

    def insert_cassette(self) -> None:
        """A cassette put in after an eject."""
        check(_library.library().machctl_device_model_insert_cassette(self._live()),
              "device model cassette")

    def close(self) -> None:
        """Frees the model; the devices that serve it keep it until they are closed."""
        self._closing = True
        if self._devices == 0:
            self._finalizer()
        self._handle = None

    def _released(self) -> None:
        """A device that served it is freed."""
        self._devices -= 1
        if self._closing and self._devices == 0:
            self._finalizer()

    def __repr__(self) -> str:
        if self._handle is None:
            return "<machctl.DeviceModel closed>"
        return f"<machctl.DeviceModel {self.transport} at {self.time()}>"

    def _live(self) -> int:
        if self._handle is None:
            raise InvalidArgumentError(operation="device model", reason="the model is closed")
        return self._handle


def _log_host_error(error: BaseException) -> None:
    """The default report of a host method that raised: the logger's, with the traceback."""
    _log.error("a device host method raised (the block was refused)", exc_info=error)


class _Calls:
    """The threads in one of a device's C callbacks: a Device closed or whose last reference
    goes inside one (its finalizer then runs on the serving thread, where the library refuses
    to free a device) is freed from a thread of its own. From any other thread it is freed at
    once (the library waits for the callback under way)."""

    def __init__(self) -> None:
        self.threads: Set[int] = set()


def _trampoline(device: "weakref.ReferenceType[Device]", calls: _Calls,
                answer: Callable[[Any], Any], refusal: Any) -> Any:
    """A C callback: it holds the Device weakly, so a dropped one is freed at once, and what
    its thread asks meanwhile is refused."""
    thread = threading.get_ident()
    calls.threads.add(thread)
    try:
        live = device()
        result = refusal if live is None else live._call_host(answer, refusal)
        del live  # a last reference dropped here frees the device while the call is counted
        return result
    finally:
        calls.threads.discard(thread)


def _on_advance(device: "weakref.ReferenceType[Device]", calls: _Calls, now_us: int,
                _user: Any) -> None:
    _trampoline(device, calls, lambda host: host.advance(now_us), None)


def _on_command(device: "weakref.ReferenceType[Device]", calls: _Calls, pointer: Any,
                _user: Any) -> int:
    return int(_trampoline(device, calls, lambda host: _nak_bits(host.command(
        DeviceCommand._from_struct(pointer.contents))), NakBits.UNDEFINED_COMMAND))


def _on_status(device: "weakref.ReferenceType[Device]", calls: _Calls, pointer: Any,
               _user: Any) -> int:
    def give(host: Any) -> int:
        status = bytes(host.status())
        if len(status) > _library.DEVICE_STATUS_BYTES:
            raise InvalidArgumentError(operation="device status",
                                       reason=f"{len(status)} status bytes are more than 16")
        ctypes.memmove(pointer, status, len(status))
        return 1
    return int(_trampoline(device, calls, give, 0))


def _on_time(device: "weakref.ReferenceType[Device]", calls: _Calls, pointer: Any,
             _user: Any) -> int:
    def give(host: Any) -> int:
        record = pointer.contents
        asked = DeviceTimeSource(record.source)
        answer = host.time(asked)
        if answer is None:
            return 0
        if isinstance(answer, Timecode):
            answer = DeviceTime.of(answer)
        if answer.source is not None:
            record.source = DeviceTimeSource(answer.source)
        elif asked == DeviceTimeSource.LTC_OR_VITC:
            record.source = DeviceTimeSource.LTC
        record.hours = int32(answer.hours, "hours")
        record.minutes = int32(answer.minutes, "minutes")
        record.seconds = int32(answer.seconds, "seconds")
        record.frames = int32(answer.frames, "frames")
        record.drop_frame = 1 if answer.drop_frame else 0
        record.colour_frame = 1 if answer.colour_frame else 0
        record.user_bits = uint32(answer.user_bits, "user bits")
        return 1
    return int(_trampoline(device, calls, give, 0))


def _nak_bits(answer: Optional[int]) -> int:
    """A host's answer to a command as the C callback's: 0 acknowledges, else NAK bits."""
    if answer is None:
        return 0
    bits = int(answer)
    if not 0 <= bits <= 0xFF:
        raise InvalidArgumentError(operation="device command",
                                   reason=f"NAK bits {answer!r} are not a byte")
    return bits


def _free_device(handle: int, calls: _Calls, model: Optional[DeviceModel], *used: Any) -> None:
    """Stops and frees a device. The finalizer that calls it holds, with the handle, what the
    device uses until then (its model, or its C callbacks and host record)."""
    if threading.get_ident() in calls.threads:
        threading.Thread(target=_free_device, args=(handle, _Calls(), model, *used),
                         name="machctl device free", daemon=True).start()
        return
    _library.library().machctl_device_free(handle)
    if model is not None:
        model._released()


class Device:
    """A Sony 9-pin deck on a line, answering for `host`: a DeviceHost of the program's own,
    a DeviceModel, or None for a DeviceModel of its own. `device_type` is D1 D2 of the device
    type reply (0x2025; None refuses the request), `status_bytes_limit` the most status bytes
    a reply carries (1 to 15), `reply_delay_us` the time from a block's last byte to its
    reply, `nak_partial_blocks` answers a partial block that timed out with NAK (else it is
    dropped in silence). `on_error` gets what a host method raised (by default it is logged).

    Made without a line: open() one, then start() or serve it from a loop of the program's;
    or receive() and take_due() the bytes by hand. `with` closes it at the end."""

    def __init__(self, host: Union[DeviceHost, DeviceModel, None] = None, *,
                 device_type: Optional[int] = 0x2025, status_bytes_limit: int = 15,
                 reply_delay_us: int = 0, nak_partial_blocks: bool = True,
                 on_error: Callable[[BaseException], Any] = _log_host_error) -> None:
        self._handle: Optional[int] = None
        self._host = host if host is not None else DeviceModel()
        self._on_error = on_error
        self._failures = 0
        self._last_error: Optional[BaseException] = None
        self._interrupted = False
        self._calls = _Calls()
        # The calls that move bytes through the device on a caller's thread (service, receive,
        # take_due) under way, and a close() asked meanwhile (from a host method), which frees
        # the device when the last of them returns.
        self._lock = threading.Lock()
        self._by_hand = 0
        self._close_asked = False
        settings = _default_settings()
        if device_type is not None:
            code = int32(device_type, "device type")
            if not 0 <= code <= 0xFFFF:
                raise InvalidArgumentError(operation="device",
                                           reason=f"device type {device_type!r} is not 2 bytes")
            settings.device_type[0], settings.device_type[1] = code >> 8, code & 0xFF
        settings.answers_device_type = 1 if device_type is not None else 0
        settings.status_bytes_limit = int32(status_bytes_limit, "status bytes limit")
        settings.reply_delay_us = uint32(reply_delay_us, "reply delay")
        settings.nak_partial_blocks = 1 if nak_partial_blocks else 0
        lib = _library.library()
        handle = ctypes.c_void_p()
        model: Optional[DeviceModel] = None
        record: Optional[DeviceHostStruct] = None
        if isinstance(self._host, DeviceModel):
            model = self._host
            check(lib.machctl_device_new(None, model._live(), ctypes.byref(settings),
                                         ctypes.byref(handle)), "device")
            model._devices += 1
        else:
            record = self._host_record(self._host)
            check(lib.machctl_device_new(ctypes.byref(record), None, ctypes.byref(settings),
                                         ctypes.byref(handle)), "device")
        self._handle = handle.value
        self._finalizer = weakref.finalize(self, _free_device, self._handle, self._calls, model,
                                           record)

    def _host_record(self, host: DeviceHost) -> DeviceHostStruct:
        """The C host of a Python one; the record keeps its ctypes callbacks alive. The
        advance callback is left out when the host does not override advance()."""
        me, calls = weakref.ref(self), self._calls
        record = DeviceHostStruct(size=ctypes.sizeof(DeviceHostStruct))
        if getattr(type(host), "advance", DeviceHost.advance) is not DeviceHost.advance:
            record.advance = _library.DEVICE_ADVANCE_CALLBACK(
                functools.partial(_on_advance, me, calls))
        record.command = _library.DEVICE_COMMAND_CALLBACK(functools.partial(_on_command, me, calls))
        record.status = _library.DEVICE_STATUS_CALLBACK(functools.partial(_on_status, me, calls))
        record.time = _library.DEVICE_TIME_CALLBACK(functools.partial(_on_time, me, calls))
        return record

    # -- the line --------------------------------------------------------------------------
    def open(self, address: str = "pty") -> "Device":
        """Opens the line to serve: "pty" (a new pseudo-terminal; `path` names the end a
        controller opens), a terminal's path, a COM port on Windows, or "tcp://HOST:PORT"
        (listens there, on loopback when no host is given, one controller at a time: another
        is turned away; port 0 takes a free one). A line already open is closed first. Raises
        PortError with the system's words when the line cannot be opened."""
        code = _library.library().machctl_device_open(self._live(), c_text(address, "address"))
        if code != 0:
            error = self.line_error
            raise error_class(code)(code, "open device line", reason=error, device=address)
        return self

    def close(self) -> None:
        """Stops the thread, closes the line and frees the device. From a host method called
        by service(), receive() or take_due() the device is freed when that call returns."""
        with self._lock:
            if self._handle is None:
                return
            self._handle = None
            if self._by_hand > 0:
                self._close_asked = True
                return
        self._finalizer()

    @property
    def is_open(self) -> bool:
        """True while a line is open."""
        return bool(self._query(_library.library().machctl_device_is_open, ctypes.c_int32))

    @property
    def path(self) -> str:
        """The path a controller opens: the pty's other end, the listening address, or the
        address given; "" with no line."""
        return self._text(_library.library().machctl_device_line_path,
                          _library.DEVICE_ADDRESS_CAPACITY)

    @property
    def line_error(self) -> str:
        """The system's words for the last failure of the line, or ""."""
        return self._text(_library.library().machctl_device_line_error,
                          _library.DEVICE_ADDRESS_CAPACITY)

    # -- serving ---------------------------------------------------------------------------
    def start(self) -> "Device":
        """Serves the open line on a thread of the library until stop()."""
        check(_library.library().machctl_device_start(self._live()), "start device")
        return self

    def stop(self) -> None:
        """Stops the thread and waits for it. Not from a host method (InvalidArgumentError)."""
        if self._handle is not None:
            check(_library.library().machctl_device_stop(self._handle), "stop device")

    @property
    def running(self) -> bool:
        """True while the library's thread serves the line."""
        return bool(self._query(_library.library().machctl_device_is_running, ctypes.c_int32))

    def poll_handle(self) -> int:
        """What a loop of the program's waits on before service(): a descriptor on POSIX, an
        event handle on Windows; -1 with no line. Ask again each time round."""
        return int(self._query(_library.library().machctl_device_poll_handle, ctypes.c_ssize_t))

    def fileno(self) -> int:
        """The descriptor to select() or poll() on (POSIX); InvalidArgumentError with no line."""
        handle = self.poll_handle()
        if handle < 0:
            raise InvalidArgumentError(operation="device fileno", reason="no line is open")
        return handle

    def service(self) -> None:
        """Reads what came, answers it and writes what fell due, without waiting. Raises on a
        failed line (a tcp:// line then waits for its next controller)."""
        code = self._serve(_library.library().machctl_device_service)
        self._after_host()
        check(code, "service device")

    def next_deadline_us(self) -> Optional[int]:
        """When the next reply byte falls due or a partial block times out, in microseconds of
        now_us()'s clock; None for never."""
        deadline = self._query(_library.library().machctl_device_next_deadline_us,
                               ctypes.c_uint64)
        return None if deadline == 2**64 - 1 else int(deadline)

    @staticmethod
    def now_us() -> int:
        """The clock of a line, in microseconds (CLOCK_MONOTONIC on POSIX)."""
        return int(_library.library().machctl_device_now_us())

    # -- by hand ---------------------------------------------------------------------------
    def receive(self, data: bytes, now_us: Optional[int] = None) -> None:
        """The bytes that arrived at now_us (by default now_us()); b"" lets time pass, which
        times out a partial block."""
        data = bytes(data)
        when = uint64(now_us if now_us is not None else self.now_us(), "time")
        buffer = (ctypes.c_uint8 * max(len(data), 1)).from_buffer_copy(data or b"\0")
        code = self._serve(_library.library().machctl_device_receive, buffer, len(data), when)
        self._after_host()
        check(code, "device receive")

    def take_due(self, now_us: Optional[int] = None, capacity: int = _TAKE_DEFAULT) -> bytes:
        """The reply bytes due by now_us (by default now_us()), at most capacity of them."""
        when = uint64(now_us if now_us is not None else self.now_us(), "time")
        room = uint32(capacity, "capacity")
        out = (ctypes.c_uint8 * max(room, 1))()
        taken = ctypes.c_size_t()
        check(self._serve(_library.library().machctl_device_take_due, when, out, room,
                          ctypes.byref(taken), None), "device take due")
        return bytes(out[:taken.value])

    # -- what it did -----------------------------------------------------------------------
    def counts(self) -> DeviceCounts:
        """The counts as they are now."""
        record = DeviceCountsStruct(size=ctypes.sizeof(DeviceCountsStruct))
        check(_library.library().machctl_device_get_counts(self._live(), ctypes.byref(record)),
              "device counts")
        return DeviceCounts(record.blocks, record.naks, record.abandoned, record.overruns)

    @property
    def host(self) -> Union[DeviceHost, DeviceModel]:
        """The deck it answers for."""
        return self._host

    @property
    def host_failures(self) -> int:
        """How many calls of the host's methods raised."""
        return self._failures

    @property
    def last_host_error(self) -> Optional[BaseException]:
        """What a host method raised last, or None."""
        return self._last_error

    def __enter__(self) -> "Device":
        return self

    def __exit__(self, *exception: Any) -> None:
        self.close()

    def __repr__(self) -> str:
        if self._handle is None:
            return "<machctl.Device closed>"
        state = "running" if self.running else "open" if self.is_open else "without a line"
        return f"<machctl.Device {state}{' at ' + self.path if self.path else ''}>"

    # -- internals -------------------------------------------------------------------------
    def _call_host(self, call: Callable[[Any], Any], refusal: Any) -> Any:
        """Calls the host; what it raises refuses the block and goes to on_error."""
        try:
            return call(self._host)
        except BaseException as error:  # noqa: B036 -- the serving thread must go on
            if isinstance(error, KeyboardInterrupt):
                self._interrupted = True  # raised again when service() or receive() returns
            self._failures += 1
            self._last_error = error
            try:
                self._on_error(error)
            except BaseException:  # noqa: B036
                pass
            return refusal

    def _after_host(self) -> None:
        if self._interrupted:
            self._interrupted = False
            raise KeyboardInterrupt

    def _live(self) -> int:
        if self._handle is None:
            raise InvalidArgumentError(operation="device", reason="the device is closed")
        return self._handle

    def _serve(self, function: Callable[..., int], *arguments: Any) -> int:
        """A call that moves bytes through the device on this thread: a close() from its host
        methods waits until it returns, for the device is in the middle of it."""
        with self._lock:
            handle = self._live()
            self._by_hand += 1
        try:
            return int(function(handle, *arguments))
        finally:
            with self._lock:
                self._by_hand -= 1
                free = self._by_hand == 0 and self._close_asked
            if free:
                self._finalizer()

    def _query(self, function: Callable[..., int], ctype: Any) -> Any:
        value = ctype()
        check(function(self._live(), ctypes.byref(value)), "device")
        return value.value

    def _text(self, function: Callable[..., int], capacity: int) -> str:
        text = ctypes.create_string_buffer(capacity)
        check(function(self._live(), text, capacity), "device")
        return text.value.decode(errors="replace")
