"""A Sony 9-pin deck on a serial port: the library's extended Sony machine."""

import ctypes
import os
import threading
import warnings
from dataclasses import dataclass
from typing import Any, Callable, List, Optional, Tuple, Type, Union

from . import _library, ports
from ._arguments import DevicePath, clamp32, int32, port_device
from ._library import LineHealthStruct, TimecodeStruct, TimeReadingStruct
from .enums import (Capability, Format, FrameRate, NakBits, ReplyKind, State, TimeKind,
                    TimeSource, VideoSystem)
from .errors import (DeckTimeoutError, InvalidArgumentError, MachctlError, RefusedError, code_of,
                     error_class)
from .capture import CaptureSummary, capture
from .monitor import Monitor
from .timecode import Timecode

#: How often a thread that waits for a long call looks up, so that Ctrl-C reaches it.
_WAIT_SLICE_S = 0.05
#: How often an interrupted jog is told to pause again until it ends.
_HOLD_PAUSE_S = 0.2
#: Status sense, 61 20 0N as the library sends it: answered 7N 20 with the N status bytes.
_STATUS_SENSE = bytes([0x61, 0x20])
_STATUS_RETURN_GROUP = 0x7

@dataclass(frozen=True)
class TimeReading:
    """What the last timecode read returned: its kind, the colour-frame flag, and its four
    data bytes with the first in the low byte (the user bits of a user-bits reading)."""
    kind: Union[TimeKind, int]
    colour_frame: bool
    data: int


@dataclass(frozen=True)
class RawReply:
    """The deck's reply block to a raw command, checksum included, and what it was."""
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
        """True when the last exchange got an answer."""
        return self.last_result == 0


class Deck:
    """A Sony 9-pin machine on a serial port: port 0 is the "\\\\.\\EncPort1" device, n COMn.

    `device` is the device file or network address ("rfc2217://HOST:PORT", "tcp://HOST:PORT")
    this deck opens, whatever the port index would open; on Windows a network address only,
    the COM ports being opened by their index. The mapping is the deck's own, made for its
    openings alone, so no other deck or enumeration sees it. An empty device, one with a NUL
    in it, or on Windows one that is no network address, raises InvalidArgumentError at once
    and nothing is opened. `status_length` (1 to 15) is for a
    deck that returns fewer than 15 status bytes. `link_delay` sets `reply_allowance`.

    The words are pyserial's: nothing is opened until open() (or `with`, which opens and
    closes); close() closes the port and the deck can be opened again; `is_open` tells.
    Replies are taken as soon as they are whole (`prompt_replies`, on by default).

    A call that can take long (open, reopen, jog) runs in the library on a thread of its own,
    so Ctrl-C ends it at once: the KeyboardInterrupt is raised within a twentieth of a second,
    an interrupted jog is told to pause, an interrupted open is closed when it ends, and the
    deck's next call waits until the library has finished."""

    def __init__(self, port: int = 1, device: Optional[DevicePath] = None,
                 status_length: Optional[int] = None, link_delay: Optional[int] = None) -> None:
        self._handle: Optional[int] = None
        # Set when a long call that Ctrl-C left running ends (an Event: a Thread.join that
        # a KeyboardInterrupt cuts short may leave the thread marked as ended).
        self._unfinished: Optional[threading.Event] = None
        index = int32(port, "port")
        self._device = port_device(device) if device is not None else None
        length = int32(status_length, "status length") if status_length is not None else None
        delay = int32(link_delay, "link delay") if link_delay is not None else None
        lib = _library.library()
        handle = ctypes.c_void_p()
        self._check(lib.machctl_deck_create(ctypes.byref(handle)), "create")
        self._handle = handle.value
        self._call("set port", lib.machctl_deck_set_port_index, index)
        if length is not None:
            self.status_length = length
        if delay is not None:
            self.reply_allowance = delay

    # -- lifetime --------------------------------------------------------------------------
    @property
    def device(self) -> Optional[str]:
        """The device file or network address given to this deck, or None when the port index
        decides."""
        return os.fsdecode(self._device) if self._device is not None else None

    def open(self) -> "Deck":
        """Opens the port and establishes communication: 38400 baud 8O1, a status read, then
        the device type. Does nothing when already open. Raises PortError when the device
        cannot be opened or set up (with the system's error number and the device),
        DeckTimeoutError when no deck answers, or one answers with fewer status bytes than
        status_length asks (its reason then says how many it gives)."""
        try:
            self._connect("open", _library.library().machctl_deck_establish)
        except DeckTimeoutError as timeout:
            reason = self._short_status()
            if not reason:
                raise
            raise DeckTimeoutError(timeout.code, "open", reason=reason,
                                   device=self.device) from None
        return self

    def _short_status(self) -> str:
        """After an opening whose status reads never completed: opens with one status byte and
        asks the status_length in a raw status sense, whose reply says by its own count how
        many bytes the deck gives. The cause in the words machctl gives it, or "" when the
        deck does not answer that way either."""
        asked = self.status_length
        if asked <= 1:
            return ""
        lib = _library.library()
        self.status_length = 1
        try:
            self._connect("open", lib.machctl_deck_establish)
            block = self.raw_command(bytes([*_STATUS_SENSE, asked])).block
        except MachctlError:
            return ""
        finally:
            lib.machctl_deck_release(self._handle)  # closed, as the failed opening left it
            self.status_length = asked
        given = block[0] & 0x0F
        if block[0] >> 4 != _STATUS_RETURN_GROUP or block[1] != _STATUS_SENSE[1] or given >= asked:
            return ""
        return (f"the deck answers, but with {given} status bytes where {asked} were asked: "
                f"status_length={given} asks for as many as it gives")

    def reopen(self) -> "Deck":
        """Establishes communication again (after close(), or a deck that went away)."""
        self._connect("reopen", _library.library().machctl_deck_reacquire)
        return self

    def close(self) -> None:
        """Closes the port and drops DTR. The deck stays usable: open() opens it again.
        Closing a closed deck does nothing."""
        self._call("close", _library.library().machctl_deck_release)

    @property
    def is_open(self) -> bool:
        """True while communication is established; asks nothing of the deck."""
        return bool(self._out("is open", _library.library().machctl_deck_is_established,
                              ctypes.c_int))

    @property
    def established(self) -> bool:
        """Deprecated: is_open."""
        warnings.warn("Deck.established is deprecated: use Deck.is_open", DeprecationWarning,
                      stacklevel=2)
        return self.is_open

    def release(self) -> None:
        """Deprecated: close(), which now means what release() did."""
        warnings.warn("Deck.release() is deprecated: use Deck.close()", DeprecationWarning,
                      stacklevel=2)
        self.close()

    def __enter__(self) -> "Deck":
        return self.open()

    def __exit__(self, *exception: Any) -> None:
        self.close()

    def __del__(self) -> None:
        handle = getattr(self, "_handle", None)
        if handle:
            self._handle = None
            _library.library().machctl_deck_destroy(handle)  # closes the port too

    def __repr__(self) -> str:
        where = f", device={self.device!r}" if self._device is not None else ""
        return f"<machctl.Deck port={self.port_index}{where}>"

    # -- monitoring ------------------------------------------------------------------------
    def monitor(self, **options: Any) -> "Monitor":
        """A stopped Monitor of this deck (machctl.Monitor, with the same options): start()
        it, or use it in `with`."""
        return Monitor(self, **options)

    def events(self, **options: Any) -> "Monitor":
        """A started Monitor of this deck whose events are pulled: iterate it
        (`for event in deck.events():`); the iteration stops the monitor when it ends, and
        stop() (from another thread, or `with`) ends the iteration once the queue is empty.
        The options are Monitor's, on_event aside."""
        if "on_event" in options:
            raise InvalidArgumentError(operation="events",
                                       reason="events() pulls; use monitor(on_event=...)")
        watcher = Monitor(self, **options)
        watcher._stop_after_iteration = True
        return watcher.start()

    def capture(self, clips: Any, **options: Any) -> "CaptureSummary":
        """Captures the clips (a CaptureList, a list file's path, or Clip objects and tuples)
        on this deck, which must be open, and answers the summary: machctl.capture.capture,
        with the same options (on_start, on_stop, output, preroll ...)."""
        return capture(self, clips, **options)

    # -- transport -------------------------------------------------------------------------
    def play(self) -> None:
        """Play; waits for the deck's acknowledgement, as every command does."""
        self._call("play", _library.library().machctl_deck_play)

    def stop(self) -> None:
        """Stop."""
        self._call("stop", _library.library().machctl_deck_stop)

    def rewind(self) -> None:
        """Rewind."""
        self._call("rewind", _library.library().machctl_deck_rewind)

    def fast_forward(self) -> None:
        """Fast forward."""
        self._call("fast forward", _library.library().machctl_deck_fast_forward)

    def eject(self) -> None:
        """Ejects the cassette."""
        self._call("eject", _library.library().machctl_deck_eject)

    def release_tape(self) -> None:
        """Unthreads the tape (tape release)."""
        self._call("release tape", _library.library().machctl_deck_release_tape)

    def pause(self) -> None:
        """A still picture (shuttle at speed 0)."""
        self._call("pause", _library.library().machctl_deck_pause)

    def shuttle(self, speed: float) -> None:
        """Shuttles at `speed` times play speed, negative is reverse; |speed| <= 1 jogs."""
        self._call("shuttle", _library.library().machctl_deck_shuttle, float(speed))

    def jog(self, frames: int) -> None:
        """Moves the tape by a number of frames of the tape's rate and returns when done;
        a count beyond the 32-bit range is that range's end. Ctrl-C pauses the tape and
        raises KeyboardInterrupt at once."""
        lib = _library.library()
        count = clamp32(frames)
        handle = self._handle

        def hold_the_tape(ended: threading.Event) -> None:
            # The library's jog ends at its next once-a-second check that finds the tape
            # still; one that is still on its way to its start shuttles after it, so the
            # pause is sent again until the jog has ended.
            def hold(_deck: "Deck") -> None:
                while True:
                    lib.machctl_deck_pause(handle)
                    if ended.wait(_HOLD_PAUSE_S):
                        return

            # The thread holds the deck, which is not freed while it is in the library.
            threading.Thread(target=hold, name="machctl jog pause", args=(self,)).start()

        self._interruptible("jog", lambda: lib.machctl_deck_jog(handle, count),
                            on_interrupt=hold_the_tape)

    def cue(self, target: Union[Timecode, str]) -> None:
        """Commands a cue-up and returns; the state becomes State.CUED when the deck is
        there. A text is read in the tape's rate, drop-frame once the timecode reads have shown
        a drop-frame tape; a time the tape cannot hold (frames past its rate, a label
        drop-frame counting skips: 01:02:00;00 and ;01, whose next frame is 01:02:00;02)
        raises InvalidArgumentError and nothing is sent."""
        if isinstance(target, str):
            counting = self.tape_frame_rate.timecode_format
            if counting == Format.NON_DROP and self.timecode_format == Format.DROP_FRAME:
                counting = Format.DROP_FRAME
            target = Timecode.parse(target, counting)
        self._call("cue", _library.library().machctl_deck_cue, ctypes.byref(target._struct()))

    # -- what the deck says ----------------------------------------------------------------
    def timecode(self) -> Timecode:
        """The tape timecode from the time source, in the tape's format."""
        value = TimecodeStruct()
        self._call("timecode", _library.library().machctl_deck_timecode, ctypes.byref(value))
        return Timecode._from_struct(value)

    def state(self) -> State:
        """The transport state, asked of the deck; the last known state when it does not
        answer (line_health tells the two apart). UNKNOWN with a status_length below 3, which
        does not read the status bytes that decide it."""
        return State(self._out("state", _library.library().machctl_deck_state, ctypes.c_int32))

    def in_remote_mode(self) -> bool:
        """False when the deck's switch is at local: it then ignores commands. Asks the deck."""
        return bool(self._out("remote mode", _library.library().machctl_deck_in_remote_mode,
                              ctypes.c_int))

    def in_standby_mode(self) -> Optional[bool]:
        """True when the deck is in standby (the tape threaded); asks the deck. None (unknown)
        with a status_length of 1, which does not read the flag's status byte."""
        standby = self._out("standby", _library.library().machctl_deck_in_standby_mode,
                            ctypes.c_int)
        return None if standby < 0 else bool(standby)

    def status_bytes(self) -> bytes:
        """The 16 status data bytes of the last good status reply; those from the status
        length on read 0."""
        data = (ctypes.c_uint8 * 16)()
        self._call("status", _library.library().machctl_deck_status_bytes, data)
        return bytes(data)

    @property
    def capabilities(self) -> Capability:
        """The transport commands the machine has; asks nothing of the deck."""
        return Capability(self._out("capabilities", _library.library().machctl_deck_capabilities,
                                    ctypes.c_uint32))

    @property
    def port_index(self) -> int:
        """The port index: 0 "\\\\.\\EncPort1", n COMn."""
        return self._out("port", _library.library().machctl_deck_port_index, ctypes.c_int32)

    @property
    def shuttle_speed(self) -> float:
        """The speed given to the last shuttle command."""
        return self._out("shuttle speed", _library.library().machctl_deck_shuttle_speed,
                         ctypes.c_double)

    @property
    def timecode_format(self) -> Format:
        """The tape's format as the timecode reads have shown it."""
        return Format(self._out("format", _library.library().machctl_deck_timecode_format,
                                ctypes.c_int32))

    def reset_timecode_format(self) -> None:
        """Forgets the format the reads have shown (a new tape)."""
        self._call("format", _library.library().machctl_deck_reset_timecode_format)

    @property
    def device_name(self) -> str:
        """The machine's name: "Sony"."""
        name = ctypes.create_string_buffer(96)
        self._call("name", _library.library().machctl_deck_device_name, name, len(name))
        return name.value.decode("utf-8")

    # -- the extended machine: edit and record, frame step, var, local lock ----------------
    def record(self) -> None:
        """Record."""
        self._call("record", _library.library().machctl_deck_record)

    def standby_on(self) -> None:
        """Standby on: threads the tape."""
        self._call("standby on", _library.library().machctl_deck_standby_on)

    def preroll(self) -> None:
        """Preroll to the in point."""
        self._call("preroll", _library.library().machctl_deck_preroll)

    def edit_on(self) -> None:
        """Edit on: starts recording at the current position."""
        self._call("edit on", _library.library().machctl_deck_edit_on)

    def edit_off(self) -> None:
        """Edit off: ends the recording, the tape goes on playing."""
        self._call("edit off", _library.library().machctl_deck_edit_off)

    def in_entry(self) -> None:
        """Enters the in point at the current position."""
        self._call("in entry", _library.library().machctl_deck_in_entry)

    def out_entry(self) -> None:
        """Enters the out point at the current position."""
        self._call("out entry", _library.library().machctl_deck_out_entry)

    def preview(self) -> None:
        """Previews the edit between the in and out points."""
        self._call("preview", _library.library().machctl_deck_preview)

    def review(self) -> None:
        """Reviews the edit just made."""
        self._call("review", _library.library().machctl_deck_review)

    def auto_edit(self) -> None:
        """Makes the edit between the in and out points."""
        self._call("auto edit", _library.library().machctl_deck_auto_edit)

    def frame_step_forward(self) -> None:
        """Moves one frame forward."""
        self._call("frame step forward", _library.library().machctl_deck_frame_step_forward)

    def frame_step_reverse(self) -> None:
        """Moves one frame back."""
        self._call("frame step reverse", _library.library().machctl_deck_frame_step_reverse)

    def var(self, speed: float) -> None:
        """Var speed in multiples of play speed, negative is reverse; zero raises
        InvalidArgumentError."""
        self._call("var", _library.library().machctl_deck_var, float(speed))

    def local_disable(self) -> None:
        """Locks the deck's own panel."""
        self._call("local disable", _library.library().machctl_deck_local_disable)

    def local_enable(self) -> None:
        """Unlocks the deck's own panel."""
        self._call("local enable", _library.library().machctl_deck_local_enable)

    def raw_command(self, block: bytes) -> RawReply:
        """Sends a command block (CMD-1 with its data count, CMD-2, the data; the checksum is
        added) once and returns the deck's reply block. A NAK is returned, not raised; a bad
        block raises InvalidArgumentError, no complete reply MachctlError
        (MACHERR_RAW_COMMAND_FAILED)."""
        block = bytes(block)
        sent = (ctypes.c_uint8 * len(block))(*block)
        reply = (ctypes.c_uint8 * _library.RAW_BLOCK_MAX)()
        length = ctypes.c_size_t()
        kind = ctypes.c_int32()
        self._call("raw command", _library.library().machctl_deck_raw_command, sent, len(block),
                   reply, len(reply), ctypes.byref(length), ctypes.byref(kind))
        return RawReply(ReplyKind(kind.value), bytes(reply[:length.value]))

    # -- the extended machine: what the deck is --------------------------------------------
    def request_device_type(self) -> None:
        """Asks the device type again (it is asked once when the deck is opened)."""
        self._call("device type", _library.library().machctl_deck_request_device_type)

    @property
    def device_type(self) -> Optional[int]:
        """D1 in the high byte, D2 in the low (0x2025); None when the deck gave none."""
        code = ctypes.c_uint16()
        self._settle()
        result = _library.library().machctl_deck_device_type(self._handle, ctypes.byref(code))
        if result == code_of("MACHERR_DEVICE_TYPE_FAILED"):
            return None
        self._check(result, "device type")
        return code.value

    @property
    def model_name(self) -> Optional[str]:
        """The model of the device type ("BVW-75"), or None when the library does not know
        it."""
        name = ctypes.create_string_buffer(32)
        self._call("model", _library.library().machctl_deck_model_name, name, len(name))
        return name.value.decode("utf-8") or None

    @property
    def video_system(self) -> VideoSystem:
        """The video system of the device type; UNKNOWN without one."""
        return VideoSystem(self._out("video system", _library.library().machctl_deck_video_system,
                                     ctypes.c_int32))

    @property
    def tape_frame_rate(self) -> FrameRate:
        """The tape's rate: the host's when set, else the device type's. Setting UNKNOWN
        hands the choice back to the device type."""
        return FrameRate(self._out("frame rate", _library.library().machctl_deck_tape_frame_rate,
                                   ctypes.c_int32))

    @tape_frame_rate.setter
    def tape_frame_rate(self, rate: FrameRate) -> None:
        self._call("frame rate", _library.library().machctl_deck_set_tape_frame_rate,
                   int32(rate, "frame rate"))

    @property
    def last_nak_bits(self) -> NakBits:
        """The error bits of the last refusal this deck received."""
        return NakBits(self._out("NAK bits", _library.library().machctl_deck_last_nak_bits,
                                 ctypes.c_uint8))

    @property
    def last_nak_text(self) -> str:
        """The last refusal's bits in words ("checksum error, undefined command"); "none"
        before a refusal."""
        text = ctypes.create_string_buffer(128)
        self._call("NAK text", _library.library().machctl_deck_last_nak_text, text, len(text))
        return text.value.decode()

    @property
    def status_length(self) -> int:
        """The status bytes a status read asks for, 1 to 15 (15 by default); anything else
        raises InvalidArgumentError. Set it before open() for a deck that returns fewer."""
        return self._out("status length", _library.library().machctl_deck_status_length,
                         ctypes.c_int32)

    @status_length.setter
    def status_length(self, count: int) -> None:
        self._call("status length", _library.library().machctl_deck_set_status_length,
                   int32(count, "status length"))

    @property
    def time_source(self) -> TimeSource:
        """Where timecode reads take their time from; AUTO by default."""
        return TimeSource(self._out("time source", _library.library().machctl_deck_time_source,
                                    ctypes.c_int32))

    @time_source.setter
    def time_source(self, source: TimeSource) -> None:
        self._call("time source", _library.library().machctl_deck_set_time_source,
                   int32(source, "time source"))

    @property
    def last_time_reading(self) -> Optional[TimeReading]:
        """Of the last successful timecode read; None before one."""
        value = TimeReadingStruct()
        self._call("time reading", _library.library().machctl_deck_last_time_reading,
                   ctypes.byref(value))
        if value.kind == _library.TIME_KIND_NONE:
            return None
        kind: Union[TimeKind, int]
        try:
            kind = TimeKind(value.kind)
        except ValueError:
            kind = value.kind  # a kind this package does not name
        return TimeReading(kind, bool(value.colour_frame), value.data)

    # -- the extended machine: the line ----------------------------------------------------
    @property
    def prompt_replies(self) -> bool:
        """True (the default): an exchange ends as soon as the whole reply is queued. False
        gives exactly the Sony machine's fixed 10 ms pauses."""
        return bool(self._out("prompt replies", _library.library().machctl_deck_prompt_replies,
                              ctypes.c_int))

    @prompt_replies.setter
    def prompt_replies(self, on: bool) -> None:
        self._call("prompt replies", _library.library().machctl_deck_set_prompt_replies,
                   1 if on else 0)

    @property
    def reply_allowance(self) -> int:
        """Milliseconds (0 to 1000) that the last wait for a reply after each write goes on
        past its 10 ms, for a slow link to a device server: a reply whole within it is taken,
        one later is lost as without it, and a deck that never answers costs it once more each
        write. Attempts and errors stay the same; it counts only with prompt_replies on. None
        (the default; -1 as in C) gives the port's own: 50 ms for a network address (rfc2217://,
        tcp://), 0 for a device file; reading it then gives the milliseconds that applies.
        Anything else raises InvalidArgumentError."""
        with ports.opening(self.port_index, self._device):  # the address this deck opens
            return int(self._out("reply allowance",
                                 _library.library().machctl_deck_reply_allowance,
                                 ctypes.c_int32))

    @reply_allowance.setter
    def reply_allowance(self, milliseconds: Optional[int]) -> None:
        value = (_library.REPLY_ALLOWANCE_DEFAULT if milliseconds is None
                 else int32(milliseconds, "reply allowance"))
        self._call("reply allowance", _library.library().machctl_deck_set_reply_allowance, value)

    @property
    def line_health(self) -> LineHealth:
        """How the line fares: state() keeps the last state when the deck stops answering;
        this tells a deck that is gone from one that is stopped."""
        value = LineHealthStruct()
        self._call("line health", _library.library().machctl_deck_line_health,
                   ctypes.byref(value))
        age = (value.now_tick - value.last_reply_tick) & 0xFFFFFFFF
        return LineHealth(value.last_exchange, age if value.has_reply else None)

    # -- calls into the library ------------------------------------------------------------
    def _settle(self) -> None:
        """Waits for a long call that Ctrl-C left running, so that calls never overlap it."""
        unfinished = self._unfinished
        if unfinished is not None:
            while not unfinished.wait(_WAIT_SLICE_S):
                pass
            self._unfinished = None

    def _call(self, operation: str, function: Callable[..., int], *arguments: Any) -> None:
        self._settle()
        self._check(function(self._handle, *arguments), operation)

    def _out(self, operation: str, function: Callable[..., int], ctype: Type[Any]) -> Any:
        value = ctype()
        self._call(operation, function, ctypes.byref(value))
        return value.value

    def _check(self, code: int, operation: str) -> None:
        if code == 0:
            return
        kind = error_class(code)
        device = self.device
        if kind is RefusedError and self._handle:
            bits, reason = self._refusal()
            raise RefusedError(code, operation, reason=reason, device=device, nak_bits=bits)
        raise kind(code, operation, device=device)

    def _refusal(self) -> Tuple[NakBits, str]:
        """Why the deck did not acknowledge: the NAK's bits, and what its state tells (asked
        of the deck, so after the NAK's bits are read)."""
        lib = _library.library()
        bits = ctypes.c_uint8()
        lib.machctl_deck_last_nak_bits(self._handle, ctypes.byref(bits))
        reasons = []
        if bits.value:
            text = ctypes.create_string_buffer(128)
            lib.machctl_deck_last_nak_text(self._handle, text, len(text))
            reasons.append(f"the deck refused it ({text.value.decode()})")
        remote, state = ctypes.c_int(1), ctypes.c_int32(State.UNKNOWN)
        if lib.machctl_deck_in_remote_mode(self._handle, ctypes.byref(remote)) == 0 and \
                not remote.value:
            reasons.append("the deck is in local mode: set its REMOTE/LOCAL switch to REMOTE")
        elif lib.machctl_deck_state(self._handle, ctypes.byref(state)) == 0 and \
                state.value == State.NO_TAPE:
            reasons.append("there is no tape in the deck, or it is not threaded")
        return NakBits(bits.value), "; ".join(reasons)

    def _connect(self, operation: str, function: Callable[..., int]) -> None:
        """Opens the port on a thread of its own, with the deck's own device mapped for the
        opening alone; an opening Ctrl-C left running is closed when it ends."""
        lib = _library.library()
        handle, device = self._handle, self._device
        self._settle()
        index = self.port_index

        def connect() -> int:
            with ports.opening(index, device):
                return function(handle)

        self._interruptible(operation, connect,
                            undo=lambda code: lib.machctl_deck_release(handle) if code == 0
                            else None)

    def _interruptible(self, operation: str, call: Callable[[], int],
                       on_interrupt: Optional[Callable[[threading.Event], object]] = None,
                       undo: Optional[Callable[[int], object]] = None) -> None:
        """Runs a library call on a thread of its own and waits for it in slices, so that a
        KeyboardInterrupt (or any exception) reaches the waiting thread at once. Then
        `on_interrupt` runs when the call is still going (given the event its end sets),
        `undo` with its result once it has ended; the deck's next call waits for it."""
        self._settle()
        outcome: List[int] = []
        failure: List[BaseException] = []
        ended = threading.Lock()
        interrupted = [False]
        done = threading.Event()

        def run(_deck: "Deck") -> None:
            result: Optional[int] = None
            error: Optional[BaseException] = None
            try:
                result = call()
            except BaseException as raised:  # handed to the waiting thread
                error = raised
            with ended:
                if error is not None:
                    failure.append(error)
                else:
                    outcome.append(result)  # type: ignore[arg-type]
                undo_now = interrupted[0] and result is not None
            if undo_now and undo is not None:
                undo(result)  # type: ignore[arg-type]
            done.set()

        # The thread holds the deck, which is not freed while the call runs; not a daemon, so
        # the interpreter waits for the call before it exits.
        threading.Thread(target=run, name=f"machctl {operation}", args=(self,)).start()
        try:
            while not done.wait(_WAIT_SLICE_S):
                pass
        except BaseException:
            with ended:
                interrupted[0] = True
                finished = bool(outcome or failure)
            if finished:
                if undo is not None and outcome:
                    undo(outcome[0])
            elif on_interrupt is not None:
                on_interrupt(done)
            self._unfinished = done
            raise
        if failure:
            raise failure[0]
        self._check(outcome[0], operation)
