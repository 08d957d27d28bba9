"""The device side through the package: a Python host fed raw bytes by hand (on times the test
gives), and the same host and the ready model on a pseudo-terminal, driven by the library's
own controller (machctl.Deck), served by the library's thread or by a loop of the test's."""

import gc
import os
import select
import sys
import threading
import weakref

import pytest

import machctl
from machctl import (Device, DeviceCommandKind, DeviceHost, DeviceModel, DeviceTime,
                     DeviceTimeSource, Format, InvalidArgumentError, NakBits, RefusedError,
                     State, Timecode)

ACK = bytes([0x10, 0x01, 0x11])
NAK_UNDEFINED = bytes([0x11, 0x12, 0x01, 0x24])
needs_pty = pytest.mark.skipif(sys.platform == "win32", reason="pseudo-terminals are POSIX")


def block(*data):
    """A command block with its checksum."""
    return bytes(data) + bytes([sum(data) & 0xFF])


class Server(DeviceHost):
    """A playout server of the test's own: play and stop, a clip standing at 10:00:00:00,
    status bytes that show play or stop; other commands as the test says."""

    def __init__(self):
        self.told = []
        self.playing = False
        self.answer = None  # what command() gives for a command it does not know
        self.fail = None  # what a method raises, when set

    def command(self, command):
        self._maybe_fail()
        self.told.append(command)
        if command.kind == DeviceCommandKind.PLAY:
            self.playing = True
        elif command.kind == DeviceCommandKind.STOP:
            self.playing = False
        else:
            return self.answer
        return None

    def status(self):
        self._maybe_fail()
        return bytes([0, 0x01 if self.playing else 0x20, 0x80 if self.playing else 0])

    def time(self, source):
        self._maybe_fail()
        if source in (DeviceTimeSource.TIMER1, DeviceTimeSource.TIMER2):
            return None
        if source == DeviceTimeSource.LTC_USER_BITS:
            return DeviceTime(0, 0, 0, 0, user_bits=0x44332211)
        return Timecode(10, 0, 0, 0)

    def _maybe_fail(self):
        if self.fail is not None:
            raise self.fail


@pytest.fixture
def server():
    return Server()


@pytest.fixture
def by_hand(server):
    errors = []
    device = Device(server, device_type=0x2130, status_bytes_limit=4, on_error=errors.append)
    device.errors = errors
    yield device
    device.close()


def exchange(device, data, now_us):
    device.receive(data, now_us)
    return device.take_due(now_us + 1_000_000)


# The answers for the host's calls, byte for byte.
@pytest.mark.parametrize("request_, reply", [
    (block(0x20, 0x01), ACK),                                        # play
    (block(0x20, 0x99), ACK),                                        # other, answer None
    (block(0x61, 0x20, 0x03), bytes([0x73, 0x20, 0, 0x20, 0, 0xB3])),  # status 0 to 2
    (block(0x61, 0x20, 0x08), bytes([0x74, 0x20, 0, 0x20, 0, 0, 0xB4])),  # the limit is 4
    (block(0x61, 0x0C, 0x01), bytes([0x74, 0x04, 0, 0, 0, 0x10, 0x88])),  # LTC 10:00:00:00
    (block(0x61, 0x0C, 0x03), bytes([0x74, 0x04, 0, 0, 0, 0x10, 0x88])),  # choice: LTC
    (block(0x61, 0x0C, 0x10), bytes([0x74, 0x05, 0x11, 0x22, 0x33, 0x44, 0x23])),
    (block(0x61, 0x0C, 0x04), NAK_UNDEFINED),                        # timer-1 refused
    (block(0x00, 0x11), bytes([0x12, 0x11, 0x21, 0x30, 0x74])),       # device type
    (block(0x20, 0x01)[:-1] + b"\x00", bytes([0x11, 0x12, 0x04, 0x27])),  # bad checksum
])
def test_a_python_host_answers_raw_blocks(by_hand, request_, reply):
    assert exchange(by_hand, request_, 5000) == reply
    assert by_hand.errors == []


def test_commands_reach_the_host_decoded_and_refusals_carry_its_bits(by_hand, server):
    assert exchange(by_hand, block(0x24, 0x31, 0x15, 0x10, 0x00, 0x01), 7000) == ACK
    cue = server.told[-1]
    assert cue.kind == DeviceCommandKind.CUE_UP and cue.point == (1, 0, 10, 15)
    assert cue.last_byte_us == 7000 and cue.block == block(0x24, 0x31, 0x15, 0x10, 0x00, 0x01)
    exchange(by_hand, block(0x21, 0x23, 0x40), 8000)
    assert server.told[-1].kind == DeviceCommandKind.SHUTTLE
    assert server.told[-1].speed == pytest.approx(-1.0)
    server.answer = NakBits.UNDEFINED_COMMAND | NakBits.TIME_OUT
    assert exchange(by_hand, block(0x20, 0x02), 9000) == bytes([0x11, 0x12, 0x81, 0xA4])
    assert server.told[-1].kind == DeviceCommandKind.RECORD
    counts = by_hand.counts()
    assert (counts.blocks, counts.naks, counts.abandoned) == (3, 1, 0)


def test_what_a_host_method_raises_refuses_the_block_and_goes_to_on_error(by_hand, server):
    server.fail = RuntimeError("the clip is gone")
    for request_ in (block(0x20, 0x01), block(0x61, 0x20, 0x03), block(0x61, 0x0C, 0x01)):
        assert exchange(by_hand, request_, 5000) == NAK_UNDEFINED
    assert [str(error) for error in by_hand.errors] == ["the clip is gone"] * 3
    assert by_hand.host_failures == 3 and by_hand.last_host_error is server.fail
    # Answers the C side cannot take are failures too.
    server.fail = None
    server.answer = 0x100
    assert exchange(by_hand, block(0x20, 0x02), 6000) == NAK_UNDEFINED
    server.status = lambda: bytes(17)
    assert exchange(by_hand, block(0x61, 0x20, 0x01), 7000) == NAK_UNDEFINED
    assert all(isinstance(error, InvalidArgumentError) for error in by_hand.errors[3:])
    # The device goes on: a good block is answered.
    assert exchange(by_hand, block(0x20, 0x00), 8000) == ACK


def test_a_partial_block_times_out_at_its_deadline(by_hand):
    by_hand.receive(bytes([0x20]), 1000)
    assert by_hand.next_deadline_us() is not None
    assert by_hand.take_due(1000) == b""
    by_hand.receive(b"", 1000 + 10_001)
    assert by_hand.take_due(20_000) == bytes([0x11, 0x12, 0x80, 0xA3])
    assert by_hand.counts().abandoned == 1


def test_a_host_cannot_serve_or_stop_its_device_from_its_calls(server):
    refused = []

    class Reentering(Server):
        def command(self, command):
            for call in (lambda: device.receive(block(0x20, 0x00), 1),
                         lambda: device.take_due(1), device.stop):
                try:
                    call()
                except InvalidArgumentError:
                    refused.append(call)
            return None

    device = Device(Reentering())
    assert exchange(device, block(0x20, 0x01), 1000) == ACK
    assert len(refused) == 3
    device.close()
    with pytest.raises(InvalidArgumentError):
        device.counts()


def test_a_host_that_closes_its_device_by_hand_frees_it_when_the_call_returns(server):
    class Closing(Server):
        def command(self, command):
            device.close()
            # Were it freed now, from another thread, the device would go on in freed memory.
            for thread in threading.enumerate():
                if thread is not threading.current_thread() and thread.daemon:
                    thread.join(10)
            return super().command(command)

    device = Device(Closing())
    device.receive(block(0x20, 0x01) + block(0x20, 0x00), 1000)
    assert [told.kind for told in device.host.told] == [DeviceCommandKind.PLAY,
                                                       DeviceCommandKind.STOP]
    with pytest.raises(InvalidArgumentError):
        device.take_due(2000)


def test_take_due_refuses_a_capacity_its_buffer_cannot_hold(by_hand):
    by_hand.receive(block(0x20, 0x01) * 4, 1000)
    with pytest.raises(InvalidArgumentError):
        by_hand.take_due(2_000_000, capacity=-1)
    assert by_hand.take_due(2_000_000, capacity=4) == ACK + ACK[:1]


def test_a_dropped_device_is_freed(server):
    device = Device(server)
    gone = weakref.ref(device)
    del device
    gc.collect()
    assert gone() is None


def test_settings_are_checked():
    with pytest.raises(InvalidArgumentError):
        Device(status_bytes_limit=16)
    with pytest.raises(InvalidArgumentError):
        Device(device_type=0x10000)
    with pytest.raises(InvalidArgumentError):
        DeviceModel(format=9)
    device = Device(device_type=None)
    assert exchange(device, block(0x00, 0x11), 1000) == NAK_UNDEFINED
    device.close()


def test_the_ready_model_moves_its_tape_by_hand():
    model = DeviceModel(format=Format.FPS_25, position=Timecode(1, 0, 0, 24, Format.FPS_25))
    with Device(model) as device:
        assert model.transport == "stop"
        assert exchange(device, block(0x20, 0x01), 1_000_000) == ACK
        exchange(device, block(0x61, 0x20, 0x01), 2_000_000)
        assert model.transport == "play" and model.speed == 1.0
        assert model.time() == Timecode(1, 0, 1, 24, Format.FPS_25)
    model.close()


# -- on a pseudo-terminal, driven by the library's controller -------------------------------

def controlled(path):
    return machctl.Deck(device=path)


@needs_pty
def test_the_librarys_controller_drives_a_python_host_served_by_the_library(server):
    with Device(server, device_type=0x2125) as device:
        device.open("pty").start()
        assert device.running and device.path.startswith("/dev/")
        with controlled(device.path) as deck:
            assert deck.device_type == 0x2125
            deck.play()
            assert server.playing and deck.state() == State.PLAY
            assert deck.timecode() == Timecode(10, 0, 0, 0, Format.FPS_25)
            server.answer = NakBits.UNDEFINED_COMMAND
            with pytest.raises(RefusedError) as refused:
                deck.record()
            assert refused.value.nak_bits == NakBits.UNDEFINED_COMMAND
            deck.stop()
            assert deck.state() == State.STOP
        device.stop()
        assert not device.running
    kinds = [command.kind for command in server.told]
    assert kinds[:1] == [DeviceCommandKind.PLAY] and DeviceCommandKind.RECORD in kinds


@needs_pty
def test_a_loop_of_the_programs_own_serves_the_ready_model():
    model = DeviceModel()
    device = Device(model).open("pty")
    done = threading.Event()

    def serve():
        while not done.is_set():
            select.select([device.fileno()], [], [], 0.005)
            device.service()

    loop = threading.Thread(target=serve)
    loop.start()
    try:
        with controlled(device.path) as deck:
            deck.play()
            assert deck.state() == State.PLAY
            assert model.transport == "play"
            assert deck.timecode().hours == 1
    finally:
        done.set()
        loop.join(timeout=10)
    assert device.counts().blocks > 0
    device.close()
    assert not loop.is_alive()


@needs_pty
def test_a_line_that_cannot_be_opened_says_why():
    with Device() as device:
        with pytest.raises(machctl.MachctlError) as failed:
            device.open("/nonexistent/machctl-device")
        assert failed.value.reason and not device.is_open
        with pytest.raises(machctl.MachctlError):
            device.start()


class Slow(Server):
    """A server whose command() tells it has begun, then waits for the test (at most `hold`
    seconds)."""

    def __init__(self, hold):
        super().__init__()
        self.hold = hold
        self.entered, self.release = threading.Event(), threading.Event()

    def command(self, command):
        self.entered.set()
        self.release.wait(self.hold)
        return super().command(command)


@needs_pty
def test_a_device_dropped_while_its_thread_calls_the_host_is_stopped_and_freed():
    slow = Slow(hold=10)
    entered, release = slow.entered, slow.release
    device = Device(slow).open("pty").start()
    gone = weakref.ref(device)
    with controlled(device.path) as deck:
        def play():
            try:
                deck.play()
            except machctl.MachctlError:
                pass  # the line may close before the answer goes out

        player = threading.Thread(target=play)
        player.start()
        assert entered.wait(10)
        del device  # the serving thread's call holds the last reference
        gc.collect()
        release.set()  # the last reference goes on the serving thread, inside its callback
        player.join(timeout=10)
        for _ in range(1000):
            if gone() is None:
                break
            threading.Event().wait(0.01)
        assert gone() is None
        # Stopped and closed: nobody answers on the line any more.
        with pytest.raises(machctl.MachctlError):
            deck.stop()


@needs_pty
def test_close_from_another_thread_while_the_host_is_called_stops_and_closes_first():
    slow = Slow(hold=0.2)
    entered, release = slow.entered, slow.release
    device = Device(slow).open("pty").start()
    line = os.open(device.path, os.O_RDWR | os.O_NOCTTY)
    try:
        os.write(line, block(0x20, 0x01))
        assert entered.wait(10)
        device.close()  # the library waits for the host's call, then closes the line
        with pytest.raises(OSError):
            os.write(line, block(0x20, 0x00))
    finally:
        release.set()
        os.close(line)
