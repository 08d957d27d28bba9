import errno

import pytest

import machctl
from machctl import (Format, InvalidArgumentError, MachctlError, PortError, RefusedError, State,
                     Timecode)

from conftest import MISSING, reaches


@pytest.mark.parametrize("text, format, expected, printed", [
    ("01:00:00:00", Format.NON_DROP, Timecode(1, 0, 0, 0), "01:00:00:00"),
    ("1:02:03:04", Format.UNDETERMINED, Timecode(1, 2, 3, 4, Format.UNDETERMINED), "01:02:03:04"),
    ("00:01:00.02", Format.NON_DROP, Timecode(0, 1, 0, 2, Format.DROP_FRAME), "00:01:00;02"),
    ("255:59:59:29", Format.NON_DROP, Timecode(255, 59, 59, 29), "255:59:59:29"),
])
def test_timecode_parses_and_prints(text, format, expected, printed):
    parsed = Timecode.parse(text, format)
    assert parsed == expected
    assert str(parsed) == printed


@pytest.mark.parametrize("text", ["", "01:60:00:00", "01:00:00:30", "256:00:00:00", "1:2:3:4",
                                  "1:2:3"])
def test_a_text_that_is_no_timecode_raises_with_the_code(text):
    with pytest.raises(InvalidArgumentError) as raised:
        Timecode.parse(text)
    assert isinstance(raised.value, ValueError)
    assert raised.value.name == "MACHERR_INVALID_ARGUMENT"
    assert raised.value.code == machctl.code_of("MACHERR_INVALID_ARGUMENT")


def test_timecode_counts_through_the_support_library():
    assert Timecode(0, 1, 0, 2, Format.DROP_FRAME).frame_count == 1800
    assert Timecode.from_frame_count(1800, Format.DROP_FRAME) == Timecode(0, 1, 0, 2,
                                                                          Format.DROP_FRAME)
    assert Timecode(1, 0, 0, 0) + 45 == Timecode(1, 0, 1, 15)
    assert Timecode(1, 0, 0, 0) - 1 == Timecode(0, 59, 59, 29)
    assert Timecode(0, 0, 0, 0) - 1 == Timecode(0, 0, 0, 0)  # clamps at the start
    assert Timecode.from_frame_count(2**40) == Timecode(255, 59, 59, 29)
    assert Timecode(0, 0, 1, 0).scr == 30 * 900000
    assert Timecode.from_scr(900900 * 1800, Format.DROP_FRAME).frames == 2
    assert Timecode(0, 0, 0, 29) < Timecode(0, 0, 1, 0)
    assert str(Timecode(1, 2, 3, 4, Format.DROP_FRAME)) == "01:02:03;04"
    with pytest.raises(ValueError):
        Timecode(256)


def test_codes_have_names_and_sentences():
    error = MachctlError(machctl.code_of("MACHERR_PLAY_FAILED"), "play")
    assert error.name == "MACHERR_PLAY_FAILED"
    assert "did not acknowledge play" in error.text
    assert str(error).startswith("play: MACHERR_PLAY_FAILED")
    assert MachctlError(2).name == "system error 2"
    assert State.FAST_FORWARD.label == "fast forward"


def test_a_port_that_cannot_be_opened_raises_the_system_error(start_deck):
    start_deck()
    deck = machctl.Deck(port=2)
    with pytest.raises(PortError) as raised:
        deck.open()
    assert raised.value.code == raised.value.errno == errno.ENOENT
    assert raised.value.name == "system error 2" and isinstance(raised.value, OSError)
    assert raised.value.strerror == "No such file or directory"
    with pytest.raises(PortError) as raised:
        deck.play()
    assert raised.value.name == "MACHERR_PORT_NOT_OPEN"
    # The device given to the deck is in the error, for the user to check, with the system's
    # words and number, as machctl says "no such device: DEVICE".
    with pytest.raises(PortError) as raised:
        machctl.Deck(port=2, device=MISSING + "-device").open()
    assert raised.value.filename == raised.value.device == MISSING + "-device"
    assert str(raised.value) == \
        f"open ({MISSING}-device): No such file or directory (system error 2)"
    # A number the library chose for a network address's open has the library's words, not
    # the system's for that number ("Cannot assign requested address").
    with pytest.raises(PortError) as raised:
        machctl.Deck(device="tcp://host.invalid:4001").open()
    assert raised.value.errno == errno.EADDRNOTAVAIL
    assert raised.value.strerror == "host not found"


def test_a_closed_deck_opens_again(start_deck):
    start_deck()
    deck = machctl.Deck(port=1)
    assert not deck.is_open
    for _ in range(2):
        with deck:
            assert deck.is_open and reaches(deck, State.STOP)
        assert not deck.is_open
        with pytest.raises(PortError) as raised:  # closed, as before it was opened
            deck.play()
        assert raised.value.name == "MACHERR_PORT_NOT_OPEN"
    deck.close()  # closing a closed deck does nothing
    deck.open().play()
    assert reaches(deck, State.PLAY)
    deck.close()


def test_release_and_established_are_deprecated_names(deck):
    with pytest.warns(DeprecationWarning, match="is_open"):
        assert deck.established
    with pytest.warns(DeprecationWarning, match="close"):
        deck.release()
    assert not deck.is_open


def test_deck_plays_cues_jogs_and_reports(deck):
    assert deck.is_open and deck.port_index == 1
    assert deck.device_name == "Sony"
    assert deck.capabilities == machctl.Capability(0x3FF)
    assert deck.in_remote_mode() and reaches(deck, State.STOP)
    start = deck.timecode()
    deck.play()
    assert reaches(deck, State.PLAY)
    assert any((deck.timecode().frame_count - start.frame_count) >= 5 for _ in range(5000))

    deck.cue("01:00:10:00")
    assert reaches(deck, State.CUED)
    assert deck.timecode() == Timecode(1, 0, 10, 0, deck.timecode_format)
    deck.jog(-5)
    assert deck.timecode().frame_count - Timecode(1, 0, 10, 0).frame_count in (-5, -6)

    deck.shuttle(3)
    assert deck.shuttle_speed == 3.0 and reaches(deck, State.SHUTTLE)
    deck.stop()
    assert reaches(deck, State.STOP)
    assert deck.status_bytes()[1] & 0x20  # stop
    deck.close()
    assert not deck.is_open
    deck.reopen()
    deck.eject()
    assert reaches(deck, State.NO_TAPE)


def test_a_deck_in_local_mode_refuses_and_says_so(start_deck):
    start_deck("--local")
    with machctl.Deck(port=1) as deck:
        assert not deck.in_remote_mode()
        assert deck.status_bytes()[0] & 0x01
        with pytest.raises(RefusedError) as raised:
            deck.play()
        assert raised.value.name == "MACHERR_PLAY_FAILED"
        assert raised.value.nak_bits == machctl.NakBits.UNDEFINED_COMMAND
        assert "undefined command" in raised.value.reason and "local mode" in raised.value.reason


def test_a_deck_without_tape_reports_no_tape(start_deck):
    start_deck("--no-tape")
    with machctl.Deck(port=1) as deck:
        assert deck.state() == State.NO_TAPE


def test_enumeration_lists_the_deck_and_a_final_entry(start_deck):
    start_deck()
    ports = machctl.enumerate_ports()
    assert [(p.name, p.port_index, p.machine_type) for p in ports] == [
        ("Sony (COM1)", 1, machctl.MachineType.SONY),
        ("None", -1, machctl.MachineType.UNKNOWN),
    ]
    with machctl.Deck(port=1):
        # Held open: the port is not listed, and nothing else answers.
        assert [p.name for p in machctl.enumerate_ports()] == ["None Available"]


def test_a_device_given_to_the_deck_is_the_decks_alone(start_deck):
    path = start_deck()
    machctl.map_serial_port(3, MISSING)

    def index_3_opens_the_process_mapping():
        with pytest.raises(PortError) as raised:  # the missing path, not the deck's pty
            machctl.Deck(port=3).open()
        return raised.value.errno == errno.ENOENT

    deck = machctl.Deck(port=3, device=path)
    assert deck.device == path
    for _ in range(2):  # and again after a close
        with deck:
            assert deck.state() == State.STOP
            assert index_3_opens_the_process_mapping()
        assert index_3_opens_the_process_mapping()
    deck.reopen()
    assert deck.is_open and index_3_opens_the_process_mapping()
    deck.close()


def test_the_library_is_found_next_to_the_package(tmp_path):
    import os
    import shutil
    import subprocess
    import sys
    from pathlib import Path

    library = Path(os.environ["MACHCTL_LIBRARY"]).resolve()
    package = tmp_path / "machctl"
    shutil.copytree(Path(machctl.__file__).parent, package,
                    ignore=shutil.ignore_patterns("__pycache__"))
    shutil.copy(library, package / "libmachctl.so")
    shutil.copy(library.parent / "libmachctl_support.so", package)
    environment = {k: v for k, v in os.environ.items() if k != "MACHCTL_LIBRARY"}
    environment["PYTHONPATH"] = str(tmp_path)
    found = subprocess.run(
        [sys.executable, "-c", "import machctl._library as l; print(l.library()._name)"],
        env=environment, cwd=tmp_path, capture_output=True, text=True, check=True).stdout.strip()
    assert found == str(package / "libmachctl.so")


def test_two_threads_share_one_deck(deck):
    """ctypes lets go of the interpreter lock during each call, so both threads are in the
    library at once; the machine's lock keeps their exchanges apart."""
    import threading

    deck.play()
    failures = []

    def read(operation):
        try:
            for _ in range(100):
                operation()
        except MachctlError as error:
            failures.append(error)

    threads = [threading.Thread(target=read, args=(deck.timecode,)),
               threading.Thread(target=read, args=(deck.state,))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []
    assert deck.state() == State.PLAY
