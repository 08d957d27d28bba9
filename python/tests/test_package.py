"""The package as Python sees it: imported without the library, its version, its names, its
exceptions, and Ctrl-C during a long call."""

import inspect
import os
import shutil
import signal
import subprocess
import sys
import threading
from pathlib import Path

import pytest

import machctl
from machctl import (Capability, DeckTimeoutError, Format, InvalidArgumentError, MachctlError,
                     NakBits, NoCommunicationError, PortError, RefusedError, State)
from machctl import _version

from conftest import reaches

PACKAGE = Path(machctl.__file__).parent


def run_python(code, environment, cwd):
    return subprocess.run([sys.executable, "-c", code], env=environment, cwd=cwd,
                          capture_output=True, text=True)


@pytest.mark.parametrize("variable", [True, False], ids=["variable set", "variable unset"])
def test_the_package_imports_without_the_library_and_says_where_it_looked(tmp_path, variable):
    shutil.copytree(PACKAGE, tmp_path / "machctl", ignore=shutil.ignore_patterns("__pycache__"))
    environment = {k: v for k, v in os.environ.items()
                   if k not in ("MACHCTL_LIBRARY", "LD_LIBRARY_PATH")}
    environment["PYTHONPATH"] = str(tmp_path)
    missing = tmp_path / "nowhere" / "libmachctl.so"
    if variable:
        environment["MACHCTL_LIBRARY"] = str(missing)
    code = ("import machctl\n"
            "machctl.Timecode(1, 2, 3, 4); print(machctl.State.PLAY)\n"
            "try:\n"
            "    machctl.Deck()\n"
            "except machctl.LibraryNotFoundError as error:\n"
            "    print(error)\n")
    ran = run_python(code, environment, tmp_path)
    assert ran.returncode == 0, ran.stderr
    imported, message = ran.stdout.splitlines()
    assert imported == "State.PLAY"
    assert "MACHCTL_LIBRARY" in message
    if variable:
        assert f"{missing} (from MACHCTL_LIBRARY): not found" in message
    else:
        assert str(tmp_path / "machctl" / "libmachctl.so") in message
        assert "system's loader" in message


def test_the_version_is_the_projects():
    assert machctl.__version__ == _version.project_version(_version.SOURCE_TREE_LISTS)
    assert machctl.__version__[0].isdigit()


@pytest.mark.parametrize("value, printed", [
    (State.PLAY, "State.PLAY"), (State.NO_TAPE, "State.NO_TAPE"), (Format.FPS_25, "Format.FPS_25"),
    (NakBits(0x05), "NakBits.UNDEFINED_COMMAND|CHECKSUM_ERROR"), (NakBits(0), "NakBits(0)"),
    (Capability.CUE, "Capability.CUE"),
])
def test_enums_print_their_names(value, printed):
    assert str(value) == f"{value}" == printed
    assert value == int(value)  # and compare as the C interface's numbers


def test_the_state_prints_its_name(deck, capsys):
    assert reaches(deck, State.STOP)
    print(deck.state())
    assert capsys.readouterr().out == "State.STOP\n"


@pytest.mark.parametrize("name, kind", [
    ("MACHERR_PORT_SETUP_FAILED", PortError), ("MACHERR_PORT_NOT_OPEN", PortError),
    ("MACHERR_SEND_FAILED", PortError), ("MACHERR_NO_COMMUNICATION", NoCommunicationError),
    ("MACHERR_RECEIVE_FAILED", DeckTimeoutError), ("MACHERR_PLAY_FAILED", RefusedError),
    ("MACHERR_RECORD_FAILED", RefusedError), ("MACHERR_DEVICE_TYPE_FAILED", RefusedError),
    ("MACHERR_INVALID_ARGUMENT", InvalidArgumentError),
    ("MACHERR_RAW_COMMAND_FAILED", MachctlError), ("MACHERR_TIMECODE_CHECKSUM", MachctlError),
])
def test_each_code_raises_its_class(name, kind):
    code = machctl.code_of(name)
    assert machctl.errors.error_class(code) is kind
    error = kind(code, "operation")
    assert isinstance(error, MachctlError) and error.name == name
    assert str(error) == f"operation: {name}: {error.text}"


def test_the_classes_are_pythons_too():
    assert machctl.errors.error_class(2) is PortError  # a system error number
    assert issubclass(PortError, OSError) and issubclass(DeckTimeoutError, TimeoutError)
    assert issubclass(InvalidArgumentError, ValueError)
    codes = machctl.result_codes()
    assert len(codes) == len(set(codes.values())) > 30
    assert all(code < 0 for code in codes.values())


def _public_members():
    for name in machctl.__all__:
        value = getattr(machctl, name)
        if inspect.isclass(value) or inspect.isfunction(value):
            yield name, value
        if inspect.isclass(value):
            for member_name, member in vars(value).items():
                if member_name.startswith("_") or not (
                        inspect.isfunction(member) or isinstance(member, (property, classmethod))):
                    continue
                yield f"{name}.{member_name}", member


def test_every_public_member_has_a_docstring():
    undocumented = [name for name, member in _public_members()
                    if not inspect.getdoc(getattr(member, "fget", None) or
                                          getattr(member, "__func__", member))]
    assert undocumented == []


def test_ctrl_c_ends_a_jog_at_once_and_holds_the_tape(deck):
    start = deck.timecode().frame_count
    timer = threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    try:
        # At jog speed most of an hour: a call that held the interpreter until it returned
        # would keep the KeyboardInterrupt that long.
        with pytest.raises(KeyboardInterrupt):
            deck.jog(3000)
    finally:
        timer.cancel()
    # The next call waits for the library's jog to end; the tape was told to pause, short of
    # the target, and stays there.
    assert deck.state() in (State.PAUSE, State.STOP)
    held = deck.timecode().frame_count
    assert held - start < 3000 and all(deck.timecode().frame_count == held for _ in range(20))
    assert deck._unfinished is None and deck.is_open
