"""Arguments that the C types cannot hold, texts with a NUL, unusable devices and timecode
fields out of range: each is refused with InvalidArgumentError (a ValueError) before anything
is sent or opened, never wrapped or truncated on its way to the library."""

import errno
import os

import pytest

import machctl
from machctl import Format, InvalidArgumentError, PortError, State, Timecode
from machctl._arguments import port_device

from conftest import MISSING


@pytest.mark.parametrize("refused", [
    lambda deck: setattr(deck, "status_length", 2**32 + 5),  # would be 5
    lambda deck: setattr(deck, "status_length", 0),
    lambda deck: setattr(deck, "status_length", 16),
    lambda deck: setattr(deck, "time_source", 2**32 + 1),
    lambda deck: setattr(deck, "tape_frame_rate", 2**32 + 25),
    lambda deck: machctl.Deck(port=2**32 + 3),  # would be port 3
    lambda deck: machctl.Deck(port=-1),
    lambda deck: machctl.Deck(port=3, device=""),  # would open the index's own device
    lambda deck: machctl.Deck(port=3, device=b""),
    lambda deck: machctl.Deck(port=3, device="/dev/pts/0\0junk"),
    lambda deck: machctl.Deck(port=3, status_length=2**31),
    lambda deck: setattr(deck, "reply_allowance", 1001),
    lambda deck: setattr(deck, "reply_allowance", -2),
    lambda deck: machctl.Deck(port=3, link_delay=2**32 + 5),  # would be 5
    lambda deck: machctl.map_serial_port(2**32 + 3, MISSING),
    lambda deck: machctl.map_serial_port(3, ""),
    lambda deck: machctl.set_connect_timeout(0),
    lambda deck: machctl.set_connect_timeout(60001),
    lambda deck: machctl.set_connect_timeout(2**32 + 100),  # would be 100
    lambda deck: Timecode.from_scr(-1),  # would be 255:59:59:29
    lambda deck: Timecode.from_scr(2**64),  # would be 00:00:00:00
    lambda deck: Timecode.parse("01:00:00:00", 2**32),
    lambda deck: Timecode.parse("01:00:00:00\0junk"),
    lambda deck: deck.cue("01:00:00:00\0junk"),  # would cue 01:00:00:00
    lambda deck: deck.cue("01:00:00"),
], ids=["status 2^32+5", "status 0", "status 16", "time source 2^32+1", "rate 2^32+25",
        "port 2^32+3", "port -1", "device empty", "device empty bytes", "device with NUL",
        "status 2^31 at creation", "allowance 1001",
        "allowance -2", "link delay 2^32+5 at creation", "map index 2^32+3", "map empty path",
        "connect time-out 0", "connect time-out 60001", "connect time-out 2^32+100", "scr -1", "scr 2^64",
        "format 2^32", "parse with NUL", "cue with NUL", "cue 1:2:3"])
def test_an_argument_out_of_range_is_refused_and_nothing_changes(deck, refused):
    with pytest.raises(InvalidArgumentError) as raised:
        refused(deck)
    assert isinstance(raised.value, ValueError)
    assert raised.value.code == machctl.code_of("MACHERR_INVALID_ARGUMENT")
    assert deck.status_length == 15 and deck.time_source == machctl.TimeSource.AUTO
    assert machctl.connect_timeout() == 2000
    assert deck.reply_allowance == 0
    assert deck.state() == State.STOP  # no cue was sent
    # Index 3 still opens the process's mapping: no device of the refused deck was mapped.
    with pytest.raises(machctl.PortError) as opened:
        machctl.Deck(port=3).open()
    assert opened.value.errno == errno.ENOENT


def test_the_connect_timeout_takes_its_range():
    for taken in (1, 60000, 2000):
        machctl.set_connect_timeout(taken)
        assert machctl.connect_timeout() == taken


@pytest.mark.parametrize("fields", [
    (25, 61, 61, 99), (0, 60, 0, 0), (0, 0, 60, 0), (0, 0, 0, 30), (256, 0, 0, 0), (-1, 0, 0, 0),
    (0, 0, 0, 25, Format.FPS_25), (0, 0, 0, 24, Format.FPS_24), (1.5, 0, 0, 0), (0, 0, 0, 0, 7),
])
def test_a_timecode_checks_its_fields(fields):
    with pytest.raises(ValueError) as raised:
        Timecode(*fields)
    assert isinstance(raised.value, InvalidArgumentError)


def test_the_largest_fields_make_a_timecode():
    assert Timecode(255, 59, 59, 29).frame_count > 0
    assert Timecode(0, 0, 0, 24, Format.FPS_25).frames == 24
    assert Timecode(0, 0, 0, 23, Format.FPS_24).frames == 23


@pytest.mark.parametrize("call", [
    lambda: machctl.Deck(port=1.5), lambda: machctl.Deck(port=True),
    lambda: machctl.Deck(device=5), lambda: Timecode.parse(b"01:00:00:00"),
])
def test_an_argument_of_the_wrong_type_is_a_type_error(call):
    with pytest.raises(TypeError):
        call()


@pytest.mark.parametrize("device, platform, taken", [
    ("rfc2217://10.0.0.5:4001", "win32", True),
    (b"tcp://[::1]:4002", "win32", True),
    ("COM3", "win32", False),
    ("\\\\.\\COM3", "win32", False),
    ("/dev/ttyUSB0", "win32", False),
    ("tcp:/10.0.0.5:4002", "win32", False),
    ("/dev/ttyUSB0", "linux", True),
    ("rfc2217://10.0.0.5:4001", "linux", True),
    ("COM3", "darwin", True),
])
def test_windows_maps_network_addresses_only_and_points_com_ports_to_their_index(device, platform,
                                                                                 taken):
    if taken:
        assert port_device(device, platform) == os.fsencode(device)
        return
    with pytest.raises(InvalidArgumentError) as raised:
        port_device(device, platform)
    assert "port=N for COMN" in str(raised.value)

