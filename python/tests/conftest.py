"""Fixtures: machctl-deck on a pseudo-terminal (MACHCTL_DECK names the program), mapped to
port 1, with ports 0 and 2 to 4 mapped to a path that does not exist so that no serial
device of this machine is opened."""

import os
import subprocess

import pytest

import machctl

MISSING = "/nonexistent/machctl-python-test"


@pytest.fixture
def start_deck():
    decks = []

    def start(*options):
        program = os.environ.get("MACHCTL_DECK")
        if not program:
            pytest.skip("MACHCTL_DECK does not name machctl-deck")
        process = subprocess.Popen([program, *options], stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, text=True)
        decks.append(process)
        path = process.stdout.readline().strip()
        assert path, "machctl-deck did not start"
        for index in range(5):
            machctl.map_serial_port(index, MISSING)
        machctl.map_serial_port(1, path)
        return path

    start.processes = decks
    yield start
    for process in decks:
        process.terminate()
        process.wait(timeout=10)
    for index in range(5):
        machctl.map_serial_port(index, None)


@pytest.fixture
def deck(start_deck):
    start_deck()
    with machctl.Deck(port=1) as opened:
        yield opened


def reaches(deck, wanted, reads=2000):
    """Reads the state until it is the wanted one, a bounded number of times."""
    for _ in range(reads):
        if deck.state() == wanted:
            return True
    return False
