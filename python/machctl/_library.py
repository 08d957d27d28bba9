"""Finds libmachctl on first use and declares its C interface (capi/machctl_c.h) to ctypes.

Nothing here runs at import: `library()` loads the library the first time a caller needs it,
so that `import machctl` works on a machine without it, and a missing library is reported by
the call that needed it, with every place that was tried.
"""

import ctypes
import ctypes.util
import os
import sys
import threading
from pathlib import Path
from typing import Any, Dict, Iterator, List, Optional, Sequence, Tuple

#: The environment variable that names the library's file, in place of the search.
LIBRARY_VARIABLE = "MACHCTL_LIBRARY"

if sys.platform == "win32":
    _NAMES: Tuple[str, ...] = ("libmachctl.dll", "machctl.dll")
    _SUPPORT_NAMES: Tuple[str, ...] = ("libmachctl_support.dll",)
elif sys.platform == "darwin":
    _NAMES = ("libmachctl.0.dylib", "libmachctl.dylib")
    _SUPPORT_NAMES = ("libmachctl_support.0.dylib", "libmachctl_support.dylib")
else:
    _NAMES = ("libmachctl.so.0", "libmachctl.so")
    _SUPPORT_NAMES = ("libmachctl_support.so.0", "libmachctl_support.so")

#: The folder of this package, where an installation may place the library.
PACKAGE_DIRECTORY = Path(__file__).resolve().parent


class LibraryNotFoundError(OSError):
    """libmachctl could not be loaded. `places` lists what was tried, each with why it failed;
    `variable` is the environment variable that names the library's file instead."""

    def __init__(self, places: Sequence[str]) -> None:
        self.places: List[str] = list(places)
        self.variable: str = LIBRARY_VARIABLE
        super().__init__(
            "libmachctl could not be loaded; looked at: " + "; ".join(self.places)
            + f". Set {LIBRARY_VARIABLE} to the library's file, place it beside the package in "
            f"{PACKAGE_DIRECTORY}, or install it where the system's loader finds it.")


class TimecodeStruct(ctypes.Structure):
    """machctl_timecode."""
    _fields_ = [
        ("hours", ctypes.c_uint8),
        ("minutes", ctypes.c_uint8),
        ("seconds", ctypes.c_uint8),
        ("frames", ctypes.c_uint8),
        ("format", ctypes.c_int32),
    ]


class PortRecordStruct(ctypes.Structure):
    """machctl_port_record."""
    _fields_ = [
        ("name_utf8", ctypes.c_char * 96),
        ("name_utf16", ctypes.c_uint16 * 32),
        ("port_index", ctypes.c_int32),
        ("machine_type", ctypes.c_int32),
    ]


class TimeReadingStruct(ctypes.Structure):
    """machctl_time_reading."""
    _fields_ = [
        ("kind", ctypes.c_int32),
        ("colour_frame", ctypes.c_int32),
        ("data", ctypes.c_uint32),
    ]


class LineHealthStruct(ctypes.Structure):
    """machctl_line_health."""
    _fields_ = [
        ("last_exchange", ctypes.c_int32),
        ("has_reply", ctypes.c_int32),
        ("last_reply_tick", ctypes.c_uint32),
        ("now_tick", ctypes.c_uint32),
    ]


class MonitorEventStruct(ctypes.Structure):
    """machctl_monitor_event."""
    _fields_ = [
        ("size", ctypes.c_uint32),
        ("kind", ctypes.c_int32),
        ("tick", ctypes.c_uint32),
        ("timecode", TimecodeStruct),
        ("time_kind", ctypes.c_int32),
        ("colour_frame", ctypes.c_int32),
        ("has_user_bits", ctypes.c_int32),
        ("user_bits", ctypes.c_uint32),
        ("continuity", ctypes.c_int32),
        ("step", ctypes.c_int32),
        ("expected_step", ctypes.c_int32),
        ("missed_frames", ctypes.c_int32),
        ("on", ctypes.c_int32),
        ("state", ctypes.c_int32),
        ("status", ctypes.c_uint8 * 16),
        ("nak_bits", ctypes.c_int32),
        ("result", ctypes.c_int32),
        ("has_last_good", ctypes.c_int32),
        ("last_good_tick", ctypes.c_uint32),
    ]


class MonitorCountsStruct(ctypes.Structure):
    """machctl_monitor_counts."""
    _fields_ = [
        ("size", ctypes.c_uint32),
        ("frames_read", ctypes.c_uint32),
        ("missed_frames", ctypes.c_uint32),
        ("dropped_events", ctypes.c_uint32),
        ("queued_events", ctypes.c_uint32),
        ("listener_failures", ctypes.c_uint32),
    ]


#: MACHCTL_CAPTURE_NAME_CAPACITY, _FINDING_TEXT_CAPACITY, _PATH_CAPACITY, _TEXT_CAPACITY: the
#: rooms of the capture records' texts, their terminating zeros included.
CAPTURE_NAME_CAPACITY = 128
CAPTURE_FINDING_TEXT_CAPACITY = 200
CAPTURE_PATH_CAPACITY = 1024
CAPTURE_TEXT_CAPACITY = 256
#: MACHCTL_CAPTURE_ROLL_DEFAULT: a clip's preroll or postroll that is the run's.
CAPTURE_ROLL_DEFAULT = -1


class CaptureClipStruct(ctypes.Structure):
    """machctl_capture_clip."""
    _fields_ = [
        ("size", ctypes.c_uint32),
        ("name", ctypes.c_char * CAPTURE_NAME_CAPACITY),
        ("in_point", TimecodeStruct),
        ("out_point", TimecodeStruct),
        ("preroll_ms", ctypes.c_int32),
        ("postroll_ms", ctypes.c_int32),
        ("line", ctypes.c_int32),
    ]


class CaptureFindingStruct(ctypes.Structure):
    """machctl_capture_finding."""
    _fields_ = [
        ("size", ctypes.c_uint32),
        ("level", ctypes.c_int32),
        ("line", ctypes.c_int32),
        ("clip", ctypes.c_int32),
        ("text", ctypes.c_char * CAPTURE_FINDING_TEXT_CAPACITY),
    ]


class CaptureOptionsStruct(ctypes.Structure):
    """machctl_capture_options."""
    _fields_ = [
        ("size", ctypes.c_uint32),
        ("preroll_ms", ctypes.c_int32),
        ("postroll_ms", ctypes.c_int32),
        ("handle_frames", ctypes.c_int32),
        ("cue_timeout_ms", ctypes.c_uint32),
        ("lock_timeout_ms", ctypes.c_uint32),
        ("running_frames", ctypes.c_int32),
        ("keep_going", ctypes.c_int32),
        ("split_on_break", ctypes.c_int32),
        ("resume", ctypes.c_int32),
        ("rewind", ctypes.c_int32),
        ("dry_run", ctypes.c_int32),
        ("output_directory", ctypes.c_char * CAPTURE_PATH_CAPACITY),
        ("device", ctypes.c_char * CAPTURE_NAME_CAPACITY),
    ]


class CaptureEventStruct(ctypes.Structure):
    """machctl_capture_event."""
    _fields_ = [
        ("size", ctypes.c_uint32),
        ("kind", ctypes.c_int32),
        ("clip", ctypes.c_int32),
        ("part", ctypes.c_int32),
        ("clip_count", ctypes.c_int32),
        ("tick", ctypes.c_uint32),
        ("timecode", TimecodeStruct),
        ("target", TimecodeStruct),
        ("offset_frames", ctypes.c_double),
        ("phase", ctypes.c_int32),
        ("frames_to_point", ctypes.c_int32),
        ("clip_fraction", ctypes.c_double),
        ("run_fraction", ctypes.c_double),
        ("outcome", ctypes.c_int32),
        ("reason", ctypes.c_int32),
        ("text", ctypes.c_char * CAPTURE_TEXT_CAPACITY),
    ]


class CaptureResultStruct(ctypes.Structure):
    """machctl_capture_result."""
    _fields_ = [
        ("size", ctypes.c_uint32),
        ("clip", ctypes.c_int32),
        ("outcome", ctypes.c_int32),
        ("reason", ctypes.c_int32),
        ("parts", ctypes.c_int32),
        ("attempts", ctypes.c_int32),
        ("breaks", ctypes.c_int32),
        ("repeats", ctypes.c_int32),
        ("servo_unlocks", ctypes.c_int32),
        ("refusals", ctypes.c_int32),
        ("missed_frames", ctypes.c_int32),
        ("needs_review", ctypes.c_int32),
        ("started_at", TimecodeStruct),
        ("stopped_at", TimecodeStruct),
        ("start_offset_frames", ctypes.c_double),
        ("stop_offset_frames", ctypes.c_double),
        ("text", ctypes.c_char * CAPTURE_TEXT_CAPACITY),
    ]


class CaptureCountsStruct(ctypes.Structure):
    """machctl_capture_counts."""
    _fields_ = [
        ("size", ctypes.c_uint32),
        ("clips", ctypes.c_int32),
        ("done", ctypes.c_int32),
        ("incomplete", ctypes.c_int32),
        ("failed", ctypes.c_int32),
        ("skipped", ctypes.c_int32),
    ]


#: machctl_capture_callback (__cdecl on every target): called on the thread that steps the run.
CAPTURE_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.POINTER(CaptureEventStruct), ctypes.c_void_p)

#: machctl_monitor_callback (__cdecl on every target): called on the monitor's thread, where
#: ctypes takes the GIL for it.
MONITOR_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.POINTER(MonitorEventStruct), ctypes.c_void_p)
#: MACHCTL_EVENT_NONE: no event within the wait.
EVENT_NONE = 0
#: MACHCTL_MONITOR_QUEUE_DEFAULT: the queue capacity of 0.
MONITOR_QUEUE_DEFAULT = 256

#: MACHCTL_RAW_BLOCK_MAX: the longest block, CMD-1, CMD-2, 15 data bytes and the checksum.
RAW_BLOCK_MAX = 18
#: MACHCTL_REPLY_ALLOWANCE_DEFAULT: the port's own reply allowance.
REPLY_ALLOWANCE_DEFAULT = -1
#: MACHCTL_TIME_KIND_NONE: no timecode reading yet.
TIME_KIND_NONE = 0xFF


#: MACHCTL_DEVICE_STATUS_BYTES: the status bytes a deck keeps.
DEVICE_STATUS_BYTES = 16
#: MACHCTL_DEVICE_ADDRESS_CAPACITY: the room of a device's line path, its zero included.
DEVICE_ADDRESS_CAPACITY = 512


class DeviceCommandStruct(ctypes.Structure):
    """machctl_device_command."""
    _fields_ = [
        ("size", ctypes.c_uint32),
        ("command", ctypes.c_int32),
        ("first_byte_us", ctypes.c_uint64),
        ("last_byte_us", ctypes.c_uint64),
        ("speed", ctypes.c_double),
        ("hours", ctypes.c_int32),
        ("minutes", ctypes.c_int32),
        ("seconds", ctypes.c_int32),
        ("frames", ctypes.c_int32),
        ("time_source", ctypes.c_int32),
        ("status_first", ctypes.c_int32),
        ("status_count", ctypes.c_int32),
        ("block_length", ctypes.c_uint32),
        ("block", ctypes.c_uint8 * RAW_BLOCK_MAX),
        ("reserved", ctypes.c_uint8 * 6),
    ]


class DeviceTimeStruct(ctypes.Structure):
    """machctl_device_time."""
    _fields_ = [
        ("size", ctypes.c_uint32),
        ("source", ctypes.c_int32),
        ("hours", ctypes.c_int32),
        ("minutes", ctypes.c_int32),
        ("seconds", ctypes.c_int32),
        ("frames", ctypes.c_int32),
        ("drop_frame", ctypes.c_int32),
        ("colour_frame", ctypes.c_int32),
        ("user_bits", ctypes.c_uint32),
    ]


class DeviceSettingsStruct(ctypes.Structure):
    """machctl_device_settings."""
    _fields_ = [
        ("size", ctypes.c_uint32),
        ("device_type", ctypes.c_uint8 * 2),
        ("answers_device_type", ctypes.c_uint8),
        ("nak_partial_blocks", ctypes.c_uint8),
        ("status_bytes_limit", ctypes.c_int32),
        ("reply_delay_us", ctypes.c_uint32),
    ]


class DeviceCountsStruct(ctypes.Structure):
    """machctl_device_counts."""
    _fields_ = [
        ("size", ctypes.c_uint32),
        ("blocks", ctypes.c_uint32),
        ("naks", ctypes.c_uint32),
        ("abandoned", ctypes.c_uint32),
        ("overruns", ctypes.c_uint32),
    ]


class DeviceModelSettingsStruct(ctypes.Structure):
    """machctl_device_model_settings."""
    _fields_ = [
        ("size", ctypes.c_uint32),
        ("format", ctypes.c_int32),
        ("tape_start", TimecodeStruct),
        ("position", TimecodeStruct),
        ("length_seconds", ctypes.c_int32),
        ("cassette_in", ctypes.c_int32),
        ("local", ctypes.c_int32),
        ("user_bits", ctypes.c_uint32),
    ]


#: The callbacks of machctl_device_host (__cdecl on every target), called on the thread that
#: serves the device, where ctypes takes the GIL for them.
DEVICE_ADVANCE_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_uint64, ctypes.c_void_p)
DEVICE_COMMAND_CALLBACK = ctypes.CFUNCTYPE(ctypes.c_uint8, ctypes.POINTER(DeviceCommandStruct),
                                           ctypes.c_void_p)
DEVICE_STATUS_CALLBACK = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.POINTER(ctypes.c_uint8),
                                          ctypes.c_void_p)
DEVICE_TIME_CALLBACK = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.POINTER(DeviceTimeStruct),
                                        ctypes.c_void_p)


class DeviceHostStruct(ctypes.Structure):
    """machctl_device_host."""
    _fields_ = [
        ("size", ctypes.c_uint32),
        ("advance", DEVICE_ADVANCE_CALLBACK),
        ("command", DEVICE_COMMAND_CALLBACK),
        ("status", DEVICE_STATUS_CALLBACK),
        ("time", DEVICE_TIME_CALLBACK),
        ("user", ctypes.c_void_p),
    ]

_loaded: Optional[ctypes.CDLL] = None
_loading = threading.Lock()
# Windows keeps a folder in the DLL search only while its cookie lives.
_dll_directories: List[Any] = []


def library() -> ctypes.CDLL:
    """The loaded library, declared; loads it on the first call. Raises LibraryNotFoundError."""
    global _loaded
    if _loaded is None:
        with _loading:
            if _loaded is None:
                loaded = _load()
                _declare(loaded)
                _loaded = loaded
    return _loaded


def _add_dll_directory(folder: Path) -> None:
    """Windows (Python 3.8 and later no longer search PATH for a DLL's dependencies): the
    folder of the library joins the DLL search, so that the support library beside it loads."""
    if sys.platform == "win32" and hasattr(os, "add_dll_directory"):
        _dll_directories.append(os.add_dll_directory(str(folder)))


def _load_file(path: Path) -> ctypes.CDLL:
    """Loads the library from a file, with the support library beside it loaded first, so
    that the library's dependency on it resolves wherever the two were put."""
    _add_dll_directory(path.resolve().parent)
    for name in _SUPPORT_NAMES:
        if (path.parent / name).is_file():
            ctypes.CDLL(str(path.parent / name), mode=ctypes.RTLD_GLOBAL)
            break
    return ctypes.CDLL(str(path))


def _candidates() -> Iterator[Tuple[str, Optional[Path], str]]:
    """Where the library is looked for, in order, as (what the error calls the place, the file
    to load or None, the name for the system's loader): the environment variable alone when it
    is set; else beside this package, then the system's loader (on Windows, the folders of
    PATH, which Python no longer searches for DLLs by itself)."""
    explicit = os.environ.get(LIBRARY_VARIABLE)
    if explicit:
        yield f"{explicit} (from {LIBRARY_VARIABLE})", Path(explicit), ""
        return
    for name in _NAMES:
        yield str(PACKAGE_DIRECTORY / name), PACKAGE_DIRECTORY / name, ""
    for name in _NAMES:
        if sys.platform == "win32":
            found = ctypes.util.find_library(name)
            yield f"{name} on PATH", Path(found) if found else None, ""
        else:
            yield f"{name} through the system's loader", None, name


def _load() -> ctypes.CDLL:
    failures = []
    for place, path, name in _candidates():
        try:
            if name:
                return ctypes.CDLL(name)
            if path is None or not path.is_file():
                failures.append(f"{place}: not found")
                continue
            return _load_file(path)
        except OSError as error:
            failures.append(f"{place}: {error}")
    raise LibraryNotFoundError(failures)


def _declare(lib: ctypes.CDLL) -> None:
    result = ctypes.c_int32
    deck = monitor = ctypes.c_void_p
    i32, u32, u64 = ctypes.c_int32, ctypes.c_uint32, ctypes.c_uint64
    timecode_p = ctypes.POINTER(TimecodeStruct)
    signatures: Dict[str, Tuple[Any, List[Any]]] = {
        "machctl_code_name": (ctypes.c_char_p, [result]),
        "machctl_code_text": (ctypes.c_char_p, [result]),
        "machctl_code_count": (i32, []),
        "machctl_code_at": (result, [i32]),
        "machctl_state_name": (ctypes.c_char_p, [i32]),
        "machctl_timecode_to_frames": (result, [timecode_p, ctypes.POINTER(i32)]),
        "machctl_timecode_from_frames": (result, [i32, i32, timecode_p]),
        "machctl_timecode_to_scr": (result, [timecode_p, ctypes.POINTER(u64)]),
        "machctl_timecode_from_scr": (result, [u64, i32, timecode_p]),
        "machctl_timecode_format": (result, [timecode_p, ctypes.c_char_p, ctypes.c_size_t]),
        "machctl_timecode_parse": (result, [ctypes.c_char_p, i32, timecode_p]),
        "machctl_enumerate": (result, [ctypes.POINTER(ctypes.c_void_p)]),
        "machctl_enumeration_count": (i32, [ctypes.c_void_p]),
        "machctl_enumeration_record": (
            result,
            [ctypes.c_void_p, i32, ctypes.POINTER(PortRecordStruct)],
        ),
        "machctl_enumeration_free": (None, [ctypes.c_void_p]),
        "machctl_deck_create": (result, [ctypes.POINTER(ctypes.c_void_p)]),
        "machctl_deck_destroy": (None, [deck]),
        "machctl_deck_set_port_index": (result, [deck, i32]),
        "machctl_deck_port_index": (result, [deck, ctypes.POINTER(i32)]),
        "machctl_deck_is_established": (result, [deck, ctypes.POINTER(ctypes.c_int)]),
        "machctl_deck_shuttle": (result, [deck, ctypes.c_double]),
        "machctl_deck_jog": (result, [deck, i32]),
        "machctl_deck_cue": (result, [deck, timecode_p]),
        "machctl_deck_timecode": (result, [deck, timecode_p]),
        "machctl_deck_timecode_format": (result, [deck, ctypes.POINTER(i32)]),
        "machctl_deck_state": (result, [deck, ctypes.POINTER(i32)]),
        "machctl_deck_in_remote_mode": (result, [deck, ctypes.POINTER(ctypes.c_int)]),
        "machctl_deck_in_standby_mode": (result, [deck, ctypes.POINTER(ctypes.c_int)]),
        "machctl_deck_status_bytes": (result, [deck, ctypes.c_uint8 * 16]),
        "machctl_deck_shuttle_speed": (result, [deck, ctypes.POINTER(ctypes.c_double)]),
        "machctl_deck_capabilities": (result, [deck, ctypes.POINTER(u32)]),
        "machctl_deck_device_name": (result, [deck, ctypes.c_char_p, ctypes.c_size_t]),
        # The extended machine.
        "machctl_video_system_name": (ctypes.c_char_p, [i32]),
        "machctl_time_kind_name": (ctypes.c_char_p, [i32]),
        "machctl_deck_device_type": (result, [deck, ctypes.POINTER(ctypes.c_uint16)]),
        "machctl_deck_model_name": (result, [deck, ctypes.c_char_p, ctypes.c_size_t]),
        "machctl_deck_last_nak_bits": (result, [deck, ctypes.POINTER(ctypes.c_uint8)]),
        "machctl_deck_last_nak_text": (result, [deck, ctypes.c_char_p, ctypes.c_size_t]),
        "machctl_deck_last_time_reading": (result, [deck, ctypes.POINTER(TimeReadingStruct)]),
        "machctl_deck_var": (result, [deck, ctypes.c_double]),
        "machctl_deck_raw_command": (
            result,
            [deck, ctypes.POINTER(ctypes.c_uint8), ctypes.c_size_t,
             ctypes.POINTER(ctypes.c_uint8), ctypes.c_size_t, ctypes.POINTER(ctypes.c_size_t),
             ctypes.POINTER(i32)],
        ),
        "machctl_deck_set_prompt_replies": (result, [deck, ctypes.c_int]),
        "machctl_deck_prompt_replies": (result, [deck, ctypes.POINTER(ctypes.c_int)]),
        "machctl_deck_set_reply_allowance": (result, [deck, ctypes.c_int32]),
        "machctl_deck_reply_allowance": (result, [deck, ctypes.POINTER(ctypes.c_int32)]),
        "machctl_deck_line_health": (result, [deck, ctypes.POINTER(LineHealthStruct)]),
        # The deck monitor.
        "machctl_event_kind_name": (ctypes.c_char_p, [i32]),
        "machctl_continuity_name": (ctypes.c_char_p, [i32]),
        "machctl_monitor_create": (result, [deck, u32, ctypes.POINTER(ctypes.c_void_p)]),
        "machctl_monitor_free": (None, [monitor]),
        "machctl_monitor_start": (result, [monitor]),
        "machctl_monitor_stop": (result, [monitor]),
        "machctl_monitor_is_running": (result, [monitor, ctypes.POINTER(i32)]),
        "machctl_monitor_set_line_timeout": (result, [monitor, u32]),
        "machctl_monitor_line_timeout": (result, [monitor, ctypes.POINTER(u32)]),
        "machctl_monitor_set_callback": (result, [monitor, MONITOR_CALLBACK, ctypes.c_void_p]),
        "machctl_monitor_next_event": (
            result, [monitor, ctypes.POINTER(MonitorEventStruct), u32]),
        "machctl_monitor_get_counts": (result, [monitor, ctypes.POINTER(MonitorCountsStruct)]),
    }
    # Capture lists and runs.
    capture_list = capture = ctypes.c_void_p
    signatures.update({
        "machctl_capture_list_create": (result, [ctypes.POINTER(ctypes.c_void_p)]),
        "machctl_capture_list_free": (None, [capture_list]),
        "machctl_capture_list_parse_text": (
            result, [capture_list, ctypes.c_char_p, ctypes.c_size_t, i32]),
        "machctl_capture_list_parse_file": (result, [capture_list, ctypes.c_char_p, i32]),
        "machctl_capture_list_add": (result, [capture_list, ctypes.POINTER(CaptureClipStruct)]),
        "machctl_capture_list_clear": (result, [capture_list]),
        "machctl_capture_list_check": (result, [capture_list, i32, ctypes.POINTER(i32)]),
        "machctl_capture_list_count": (i32, [capture_list]),
        "machctl_capture_list_clip": (
            result, [capture_list, i32, ctypes.POINTER(CaptureClipStruct)]),
        "machctl_capture_list_finding_count": (i32, [capture_list]),
        "machctl_capture_list_findings_dropped": (u32, [capture_list]),
        "machctl_capture_list_finding": (
            result, [capture_list, i32, ctypes.POINTER(CaptureFindingStruct)]),
        "machctl_capture_default_options": (result, [ctypes.POINTER(CaptureOptionsStruct)]),
        "machctl_capture_create": (
            result, [deck, capture_list, ctypes.POINTER(CaptureOptionsStruct), CAPTURE_CALLBACK,
                     ctypes.c_void_p, ctypes.POINTER(ctypes.c_void_p)]),
        "machctl_capture_free": (None, [capture]),
        "machctl_capture_step": (result, [capture, ctypes.POINTER(u32)]),
        "machctl_capture_run": (result, [capture]),
        "machctl_capture_request_stop": (result, [capture]),
        "machctl_capture_state": (result, [capture, ctypes.POINTER(i32), ctypes.POINTER(i32)]),
        "machctl_capture_get_result": (
            result, [capture, i32, ctypes.POINTER(CaptureResultStruct)]),
        "machctl_capture_get_counts": (result, [capture, ctypes.POINTER(CaptureCountsStruct)]),
    })
    signatures["machctl_capture_sidecar_name"] = (
        result, [i32, ctypes.c_char_p, i32, ctypes.c_char_p, ctypes.c_size_t])
    for name in ("outcome", "reason", "event", "phase"):
        signatures[f"machctl_capture_{name}_name"] = (ctypes.c_char_p, [i32])
    for name in ("frame_rate", "status_every", "user_bits"):
        signatures["machctl_monitor_set_" + name] = (result, [monitor, i32])
        signatures["machctl_monitor_" + name] = (result, [monitor, ctypes.POINTER(i32)])
    for name in (
        "establish", "release", "reacquire", "reset_timecode_format", "play", "stop", "rewind",
        "fast_forward", "eject", "release_tape", "pause",
        "request_device_type", "record", "standby_on", "preroll", "edit_on", "edit_off",
        "in_entry", "out_entry", "preview", "review", "auto_edit", "frame_step_forward",
        "frame_step_reverse", "local_disable", "local_enable",
    ):
        signatures["machctl_deck_" + name] = (result, [deck])
    # Settings of one 32-bit value, and their readings.
    for name in ("tape_frame_rate", "status_length", "time_source"):
        signatures["machctl_deck_set_" + name] = (result, [deck, i32])
        signatures["machctl_deck_" + name] = (result, [deck, ctypes.POINTER(i32)])
    signatures["machctl_deck_video_system"] = (result, [deck, ctypes.POINTER(i32)])
    signatures["machctl_set_connect_timeout"] = (result, [ctypes.c_uint32])
    signatures["machctl_connect_timeout"] = (ctypes.c_uint32, [])
    signatures["machctl_map_serial_port"] = (result, [i32, ctypes.c_char_p])
    signatures["machctl_is_network_address"] = (i32, [ctypes.c_char_p])
    signatures["machctl_network_error_text"] = (ctypes.c_char_p, [i32])
    # The device side.
    device = model = ctypes.c_void_p
    signatures.update({
        "machctl_device_default_settings": (result, [ctypes.POINTER(DeviceSettingsStruct)]),
        "machctl_device_new": (
            result, [ctypes.POINTER(DeviceHostStruct), model,
                     ctypes.POINTER(DeviceSettingsStruct), ctypes.POINTER(ctypes.c_void_p)]),
        "machctl_device_free": (None, [device]),
        "machctl_device_open": (result, [device, ctypes.c_char_p]),
        "machctl_device_is_open": (result, [device, ctypes.POINTER(i32)]),
        "machctl_device_line_path": (result, [device, ctypes.c_char_p, ctypes.c_size_t]),
        "machctl_device_line_error": (result, [device, ctypes.c_char_p, ctypes.c_size_t]),
        "machctl_device_is_running": (result, [device, ctypes.POINTER(i32)]),
        "machctl_device_poll_handle": (result, [device, ctypes.POINTER(ctypes.c_ssize_t)]),
        "machctl_device_next_deadline_us": (result, [device, ctypes.POINTER(u64)]),
        "machctl_device_now_us": (u64, []),
        "machctl_device_receive": (
            result, [device, ctypes.POINTER(ctypes.c_uint8), ctypes.c_size_t, u64]),
        "machctl_device_take_due": (
            result, [device, u64, ctypes.POINTER(ctypes.c_uint8), ctypes.c_size_t,
                     ctypes.POINTER(ctypes.c_size_t), ctypes.POINTER(u64)]),
        "machctl_device_get_counts": (result, [device, ctypes.POINTER(DeviceCountsStruct)]),
        "machctl_device_model_default_settings": (
            result, [ctypes.POINTER(DeviceModelSettingsStruct)]),
        "machctl_device_model_new": (
            result, [ctypes.POINTER(DeviceModelSettingsStruct), ctypes.POINTER(ctypes.c_void_p)]),
        "machctl_device_model_free": (None, [model]),
        "machctl_device_model_time": (result, [model, ctypes.POINTER(DeviceTimeStruct)]),
        "machctl_device_model_transport": (result, [model, ctypes.c_char_p, ctypes.c_size_t]),
        "machctl_device_model_speed": (result, [model, ctypes.POINTER(ctypes.c_double)]),
        "machctl_device_model_set_local": (result, [model, i32]),
        "machctl_device_model_insert_cassette": (result, [model]),
    })
    for name in ("close", "start", "stop", "service"):
        signatures["machctl_device_" + name] = (result, [device])
    for name, (restype, argtypes) in signatures.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes
