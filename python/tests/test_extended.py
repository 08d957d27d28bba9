"""The extended machine through the package, against machctl-deck personalities."""

import pytest

import machctl
from machctl import (DeckTimeoutError, Format, FrameRate, InvalidArgumentError,
                     NakBits, RefusedError, ReplyKind, State, TimeKind, TimeSource, Timecode,
                     VideoSystem)

from conftest import reaches


# A 30 fps tape's format is the drop-frame flag of its first reading: non-drop at once.
@pytest.mark.parametrize("personality, code, model, system, rate, format", [
    ("studio", 0x2025, "BVW-75", VideoSystem.SYSTEM_525_60, FrameRate.FPS_30, Format.NON_DROP),
    ("pal-deck", 0x2125, "BVW-75", VideoSystem.SYSTEM_625_50, FrameRate.FPS_25, Format.FPS_25),
    ("film-deck", 0x3210, "DVR-2000", VideoSystem.FILM_24, FrameRate.FPS_24, Format.FPS_24),
])
def test_the_device_type_gives_model_video_system_and_rate(start_deck, personality, code,
                                                            model, system, rate, format):
    start_deck("--personality", personality)
    with machctl.Deck(port=1) as deck:
        assert deck.device_type == code and deck.model_name == model
        assert deck.video_system == system and deck.tape_frame_rate == rate
        assert deck.timecode().format == format


def test_a_deck_without_a_device_type_is_a_deck_all_the_same(start_deck):
    start_deck("--personality", "no-device-type")
    with machctl.Deck(port=1) as deck:
        assert deck.device_type is None and deck.model_name is None
        assert deck.video_system == VideoSystem.UNKNOWN
        assert deck.tape_frame_rate == FrameRate.UNKNOWN
        assert deck.last_nak_bits == NakBits.UNDEFINED_COMMAND
        with pytest.raises(RefusedError) as raised:
            deck.request_device_type()
        assert raised.value.name == "MACHERR_DEVICE_TYPE_FAILED"
        assert raised.value.nak_bits == NakBits.UNDEFINED_COMMAND
        deck.tape_frame_rate = FrameRate.FPS_25  # the host's word
        assert deck.timecode().format == Format.FPS_25


def test_jog_and_cue_count_25_frames_a_second_on_a_625_deck(start_deck):
    start_deck("--personality", "pal-deck")
    with machctl.Deck(port=1) as deck:
        deck.cue("01:00:00:20")
        assert reaches(deck, State.CUED)
        deck.jog(10)
        landed = deck.timecode()
        assert landed.format == Format.FPS_25
        # 01:00:01:05 in a 25 fps count; a 30 fps count would have stopped at 01:00:01:00.
        target = Timecode(1, 0, 1, 5, Format.FPS_25)
        assert landed.frame_count - target.frame_count in (0, 1)
        with pytest.raises(InvalidArgumentError) as raised:
            deck.cue("01:00:05:27")
        assert raised.value.name == "MACHERR_INVALID_ARGUMENT"
        with pytest.raises(InvalidArgumentError) as raised:  # refused by the machine, nothing sent
            deck.cue(Timecode(1, 0, 5, 25, Format.NON_DROP))
        assert raised.value.name == "MACHERR_INVALID_ARGUMENT"
        deck.cue("01:00:05:24")
        assert reaches(deck, State.CUED)
        assert deck.timecode() == Timecode(1, 0, 5, 24, Format.FPS_25)
        assert deck.last_time_reading.colour_frame  # the pal-deck frames its colour


def test_a_cue_to_a_label_drop_frame_counting_skips_is_refused(start_deck):
    start_deck("--format", "df")
    with machctl.Deck(port=1) as deck:
        assert deck.timecode().format == Format.DROP_FRAME
        for label in ("01:02:00:00", "01:02:00;01", Timecode(1, 2, 0, 0, Format.DROP_FRAME)):
            with pytest.raises(InvalidArgumentError):
                deck.cue(label)
        deck.cue("01:02:00:02")
        assert reaches(deck, State.CUED)
        assert deck.timecode() == Timecode(1, 2, 0, 2, Format.DROP_FRAME)


@pytest.mark.parametrize("length, standby", [(1, None), (2, False)])  # playing: not standby
def test_a_short_status_length_leaves_the_state_unknown(start_deck, length, standby):
    start_deck("--personality", f"short-status-{length}")
    with machctl.Deck(port=1, status_length=length) as deck:
        deck.play()
        assert deck.state() == State.UNKNOWN
        assert deck.in_standby_mode() is standby
        assert deck.in_remote_mode()


def test_raw_commands_return_data_and_naks_with_their_text(deck):
    reply = deck.raw_command(b"\x00\x11")
    assert reply.kind == ReplyKind.DATA and reply.block == bytes([0x12, 0x11, 0x20, 0x25, 0x68])
    assert deck.last_nak_bits == 0 and deck.last_nak_text == "none"
    reply = deck.raw_command(b"\x60\x0a")
    assert reply.kind == ReplyKind.NAK and reply.block[:3] == b"\x11\x12\x01"
    assert deck.last_nak_bits == NakBits.UNDEFINED_COMMAND
    assert deck.last_nak_text == "undefined command"
    assert deck.raw_command(b"\x20\x01").kind == ReplyKind.ACK  # play
    assert reaches(deck, State.PLAY)
    for bad in (b"", b"\x61", b"\x61\x0c", bytes([0x2F, 0x01]) + bytes(14)):
        with pytest.raises(InvalidArgumentError) as raised:
            deck.raw_command(bad)
        assert raised.value.name == "MACHERR_INVALID_ARGUMENT"


def test_a_refusal_keeps_its_bits_and_the_command_its_code(start_deck):
    start_deck("--local")
    with machctl.Deck(port=1) as deck:
        for command, name in ((deck.record, "RECORD"), (deck.edit_on, "EDIT_ON"),
                              (deck.frame_step_forward, "FRAME_STEP_FORWARD"),
                              (lambda: deck.var(0.5), "VAR")):
            with pytest.raises(RefusedError) as raised:
                command()
            assert raised.value.name == f"MACHERR_{name}_FAILED"
            assert raised.value.nak_bits == NakBits.UNDEFINED_COMMAND
            assert "local mode" in str(raised.value)
        assert deck.last_nak_text == "undefined command"


@pytest.mark.parametrize("count", [1, 9, 10, 15])
def test_a_short_status_deck_is_read_with_its_own_length(start_deck, count):
    start_deck("--personality", f"short-status-{count}")
    if count < 15:
        with pytest.raises(DeckTimeoutError) as raised:
            machctl.Deck(port=1).open()  # the 15 bytes asked for never come
        # The cause machctl names: how many the deck gives.
        assert f"with {count} status bytes where 15 were asked: status_length={count}" in \
            str(raised.value)
    with machctl.Deck(port=1, status_length=count) as deck:
        assert deck.status_length == count
        deck.state()
        assert deck.status_bytes()[count:] == bytes(16 - count)
        if count >= 2:
            assert reaches(deck, State.STOP)  # the stop bit is in byte 1


def test_time_sources_and_the_kinds_returned(deck):
    assert deck.time_source == TimeSource.AUTO
    for source, kind in ((TimeSource.LTC, TimeKind.LTC), (TimeSource.VITC, TimeKind.VITC),
                         (TimeSource.TIMER1, TimeKind.TIMER1),
                         (TimeSource.LTC_USER_BITS, TimeKind.LTC_USER_BITS)):
        deck.time_source = source
        deck.timecode()
        assert deck.last_time_reading.kind == kind
        assert not deck.last_time_reading.colour_frame
    assert TimeKind.CORRECTED_LTC.label == "corrected LTC"


def test_frame_steps_edits_and_the_line(deck):
    assert deck.prompt_replies and deck.line_health.answering
    start = deck.timecode().frame_count
    deck.frame_step_forward()
    assert deck.timecode().frame_count == start + 1
    deck.frame_step_reverse()
    deck.frame_step_reverse()
    assert deck.timecode().frame_count == start - 1
    assert deck.reply_allowance == 0  # a pseudo-terminal: no allowance of its own
    deck.reply_allowance = 1000
    assert deck.reply_allowance == 1000
    deck.reply_allowance = None
    assert deck.reply_allowance == 0
    # A device server's address has one of its own, before the deck opens it too.
    assert machctl.Deck(port=3, device="tcp://127.0.0.1:9").reply_allowance == 50
    assert machctl.Deck(port=3, device="tcp://127.0.0.1:9", link_delay=0).reply_allowance == 0
    deck.prompt_replies = False
    assert not deck.prompt_replies
    for command in (deck.in_entry, deck.out_entry, deck.preroll, deck.preview, deck.review,
                    deck.auto_edit, deck.edit_off, deck.record, deck.edit_on, deck.stop,
                    deck.standby_on, deck.local_disable, deck.local_enable):
        command()
    deck.var(-0.5)
    with pytest.raises(InvalidArgumentError, match="MACHERR_INVALID_ARGUMENT"):
        deck.var(0)
    health = deck.line_health
    assert health.answering and 0 <= health.last_reply_age_ms < 10000


def test_a_deck_that_is_gone_is_told_from_one_that_is_stopped(start_deck):
    start_deck()
    with machctl.Deck(port=1) as deck:
        assert reaches(deck, State.STOP) and deck.line_health.answering
        start_deck.processes[-1].kill()
        start_deck.processes[-1].wait(timeout=10)
        assert deck.state() == State.STOP  # the last state, as every Sony machine keeps it
        health = deck.line_health
        assert not health.answering and health.last_reply_age_ms is not None
