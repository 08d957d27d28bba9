/*
 * The C interface from a program compiled as C: codes, timecodes and argument checks offline,
 * then a deck on port 1 (machctl-deck on a pseudo-terminal, or COM1 under Wine), the extended
 * machine's operations on it, enumeration, reconnecting, a deck monitor's events, capture
 * runs of a three-clip list, and the device side: a host of the test's own fed by hand, the
 * ready model, and (POSIX) a device on a pseudo-terminal driven by a deck of this program.
 *
 *   machctl_capi_test [--device PATH] [offline] [deck] [extended] [enumeration] [reconnect]
 *                     [monitor] [capture] [device] [device_line]
 *
 * With --device (POSIX) port 1 is mapped to PATH and ports 0, 2, 3 and 4 to a path that does
 * not exist; under Wine the test script maps the COM ports. Without groups all run.
 * Port 2 (200 on Windows) must lead nowhere.
 */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 200809L /* nanosleep */
#endif
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <time.h>
#endif

#include "capi/machctl_c.h"

/* Exercises the library through its C header from plain C: a table in main names groups of test
   functions, and the chosen groups run in the table's order. The functions that need handles
   create and free their own, then check returned codes, outputs and memory that must stay
   untouched. Results pass through CHECK into the two counters here, which main prints and turns
   into the exit status. Two patterns recur: a record's size member is set before a call, and
   buffers are pre-filled with odd values to show what a call left alone. The deck groups share the
   machine on port 1, which keeps its state from one group to the next, so order matters. */
static int g_passed;
static int g_failed;

/* Counts and goes on after a failure instead of aborting, so one run reports as many failures as
   it meets. The code after a failed check therefore runs with whatever state the failure left.
   Passes print nothing; they show up in the total at the end. */
static void Check(int ok, const char* what, int line) {
    if (ok) {
        ++g_passed;
    } else {
        ++g_failed;
        printf("FAIL line %d: %s\n", line, what);
    }
}
/* The condition is evaluated once, so calls with side effects may stand inside it. Comparing with
   0 first turns a pointer or a wide integer into a plain 0 or 1 before it is passed as an int. */
#define CHECK(condition) Check((condition) != 0, #condition, __LINE__)
/* Reports the text of the call but not the code it returned; to see the code, call the function
   outside the macro. */
#define CHECK_OK(call) CHECK((call) == MACHCTL_OK)

static const int32_t kDeckPort = 1;
#if defined(_WIN32)
static const int32_t kMissingPort = 200; /* no such COM port, not in Wine's registry either */
#else
static const int32_t kMissingPort = 2; /* mapped to a path that does not exist */
#endif

/* Builds a label without any range check, so that tests can make labels and formats the library
   must refuse. The four fields are cut to 8 bits, so 255 is the largest value that survives: 256
   would arrive as 0. */
static machctl_timecode Timecode(int hours, int minutes, int seconds, int frames, int format) {
    machctl_timecode timecode;
    timecode.hours = (uint8_t)hours;
    timecode.minutes = (uint8_t)minutes;
    timecode.seconds = (uint8_t)seconds;
    timecode.frames = (uint8_t)frames;
    timecode.format = format;
    return timecode;
}

/* Returns the label's frame count, or -1 after counting a failed check when the conversion is
   refused. The -1 survives because a refused conversion leaves its output alone, which Timecodes
   checks. */
static int32_t Frames(const machctl_timecode* timecode) {
    int32_t frames = -1;
    CHECK_OK(machctl_timecode_to_frames(timecode, &frames));
    return frames;
}

/* Needs no device. It pins the numeric value of one code, the spacing of another, the names and
   texts, and the listing, so a renumbered or renamed code is noticed here. */
static void CodesAndStates(void) {
    /* Builds the negative number in steps that stay within int32_t: 0xC10E0010 - 0x80000000 is
       0x410E0010, which fits, and taking 0x7FFFFFFF and then 1 away gives -0x3EF1FFF0, the value
       whose bit pattern is 0xC10E0010. A direct cast of the unsigned constant would depend on the
       compiler's choice for values out of range. */
    CHECK(MACHCTL_ERR_PLAY_FAILED == (int32_t)(0xC10E0010u - 0x80000000u) - 0x7FFFFFFF - 1);
    /* The sign separates two kinds of failure: the library's codes are negative, while a positive
       result is the system's own error number, as the establish on a missing port shows in
       MissingArguments. */
    CHECK(MACHCTL_ERR_PLAY_FAILED < 0);
    CHECK(strcmp(machctl_code_name(MACHCTL_ERR_PLAY_FAILED), "MACHERR_PLAY_FAILED") == 0);
    CHECK(strcmp(machctl_code_name(MACHCTL_ERR_TIMECODE_CHECKSUM), "MACHERR_TIMECODE_CHECKSUM") ==
          0);
    CHECK(strcmp(machctl_code_name(MACHCTL_ERR_INVALID_ARGUMENT), "MACHERR_INVALID_ARGUMENT") == 0);
    CHECK(MACHCTL_ERR_RECORD_FAILED == MACHCTL_ERR_PLAY_FAILED + 0x20);
    CHECK(strcmp(machctl_code_name(MACHCTL_ERR_RECORD_FAILED), "MACHERR_RECORD_FAILED") == 0);
    CHECK(strcmp(machctl_code_name(MACHCTL_ERR_RAW_COMMAND_FAILED), "MACHERR_RAW_COMMAND_FAILED") ==
          0);
    CHECK(strstr(machctl_code_text(MACHCTL_ERR_FRAME_STEP_REVERSE_FAILED), "frame step reverse") !=
          NULL);
    CHECK(strcmp(machctl_code_name(MACHCTL_ERR_CAPTURE_FILE_FAILED),
                 "MACHERR_CAPTURE_FILE_FAILED") == 0);
    /* A number without a code has no name, and the answer is NULL, not a placeholder. Callers have
       to test for it before printing, unlike with machctl_code_text, which answers a general
       sentence. */
    CHECK(machctl_code_name(MACHCTL_CODE(0x0043)) == NULL);
    /* The listing holds every named code once, in order, and nothing past its ends. */
    CHECK(machctl_code_count() == 41);
    /* A new code changes the count above, and one added before the first or after the last changes
       these ends as well. */
    CHECK(machctl_code_at(0) == MACHCTL_ERR_OUT_OF_MEMORY);
    CHECK(machctl_code_at(machctl_code_count() - 1) == MACHCTL_ERR_CAPTURE_FILE_FAILED);
    /* An index outside the listing answers MACHCTL_OK, which is no failure code and so cannot be
       mistaken for an entry. */
    CHECK(machctl_code_at(-1) == MACHCTL_OK && machctl_code_at(machctl_code_count()) == MACHCTL_OK);
    {
        int32_t i;
        for (i = 0; i < machctl_code_count(); ++i) {
            CHECK(machctl_code_name(machctl_code_at(i)) != NULL);
            /* The strict comparison rules out duplicates as well as disorder. The codes are
               compared as signed numbers. For i == 0 the first half is true, so index -1 is not
               asked for. */
            CHECK(i == 0 || machctl_code_at(i) > machctl_code_at(i - 1));
        }
    }
    CHECK(strcmp(machctl_video_system_name(MACHCTL_VIDEO_625_50), "625/50") == 0);
    CHECK(strcmp(machctl_video_system_name(7), "unknown") == 0);
    CHECK(strcmp(machctl_time_kind_name(MACHCTL_TIME_KIND_HOLD_VITC), "hold VITC") == 0);
    CHECK(strcmp(machctl_time_kind_name(0x104), "unknown") == 0);
    /* Success, a system error number and an unassigned code all lack a name, but the two calls of
       machctl_code_text with the same numbers below still return text that can be shown. */
    CHECK(machctl_code_name(MACHCTL_OK) == NULL);
    CHECK(machctl_code_name(2) == NULL);
    CHECK(machctl_code_name(MACHCTL_CODE(0x0001)) == NULL);
    CHECK(strstr(machctl_code_text(MACHCTL_ERR_RECEIVE_FAILED), "did not answer") != NULL);
    CHECK(strstr(machctl_code_text(2), "system's error number") != NULL);
    CHECK(strcmp(machctl_code_text(MACHCTL_CODE(0x0001)), "An unknown failure.") == 0);
    CHECK(strcmp(machctl_state_name(MACHCTL_STATE_FAST_FORWARD), "fast forward") == 0);
    CHECK(strcmp(machctl_state_name(MACHCTL_STATE_NO_TAPE), "no tape") == 0);
    /* States without a name answer the word "unknown" and not NULL, whether the number is
       unassigned, the unknown state itself or far out of range, so the result can be printed
       directly. */
    CHECK(strcmp(machctl_state_name(7), "unknown") == 0);
    CHECK(strcmp(machctl_state_name(MACHCTL_STATE_UNKNOWN), "unknown") == 0);
    CHECK(strcmp(machctl_state_name(1000), "unknown") == 0);
}

/* Covers parsing, frame counts, clock ticks and formatting, including the refusals. All of it is
   arithmetic on values, so it runs offline and in any order. */
static void Timecodes(void) {
    /* One row is one call of the parser and what it must give. The ';' and '.' separators override
       the format passed in: "255:59:59.29" is given as non-drop and comes back as 1, the
       drop-frame value, while "1:02:03:04" keeps the undetermined format it was given. */
    static const struct {
        const char* text;
        /* The format handed to the parser, used for the text when no separator overrides it, and
           checked even then: 5 with ';' is refused. */
        int32_t format;
        machctl_result result;
        /* Compared only when the row expects MACHCTL_OK; the zeros in refused rows are filler. */
        int hours, minutes, seconds, frames, parsedFormat;
    } cases[] = {
        {"01:00:00:00", MACHCTL_FORMAT_NON_DROP, MACHCTL_OK, 1, 0, 0, 0, MACHCTL_FORMAT_NON_DROP},
        {"1:02:03:04", MACHCTL_FORMAT_UNDETERMINED, MACHCTL_OK, 1, 2, 3, 4, 4},
        {"00:01:00;02", MACHCTL_FORMAT_NON_DROP, MACHCTL_OK, 0, 1, 0, 2, MACHCTL_FORMAT_DROP_FRAME},
        {"255:59:59.29", MACHCTL_FORMAT_NON_DROP, MACHCTL_OK, 255, 59, 59, 29, 1},
        {"256:00:00:00", 0, MACHCTL_ERR_INVALID_ARGUMENT, 0, 0, 0, 0, 0},
        {"01:60:00:00", 0, MACHCTL_ERR_INVALID_ARGUMENT, 0, 0, 0, 0, 0},
        {"01:00:00:30", 0, MACHCTL_ERR_INVALID_ARGUMENT, 0, 0, 0, 0, 0},
        {"01:00:00:0", 0, MACHCTL_ERR_INVALID_ARGUMENT, 0, 0, 0, 0, 0},
        {"01:00:00:00x", 0, MACHCTL_ERR_INVALID_ARGUMENT, 0, 0, 0, 0, 0},
        {"01;00:00:00", 0, MACHCTL_ERR_INVALID_ARGUMENT, 0, 0, 0, 0, 0},
        /* Frames below the format's rate; ';' makes any format drop-frame, below 30. */
        {"01:00:00:24", MACHCTL_FORMAT_25, MACHCTL_OK, 1, 0, 0, 24, MACHCTL_FORMAT_25},
        {"01:00:00:25", MACHCTL_FORMAT_25, MACHCTL_ERR_INVALID_ARGUMENT, 0, 0, 0, 0, 0},
        {"01:00:00:23", MACHCTL_FORMAT_24, MACHCTL_OK, 1, 0, 0, 23, MACHCTL_FORMAT_24},
        {"01:00:00:24", MACHCTL_FORMAT_24, MACHCTL_ERR_INVALID_ARGUMENT, 0, 0, 0, 0, 0},
        {"01:00:00;28", MACHCTL_FORMAT_24, MACHCTL_OK, 1, 0, 0, 28, MACHCTL_FORMAT_DROP_FRAME},
        {"", 0, MACHCTL_ERR_INVALID_ARGUMENT, 0, 0, 0, 0, 0},
        /* A field is read as its digits, never wrapped into range: 2^32 is not 0. */
        {"4294967296:00:00:00", 0, MACHCTL_ERR_INVALID_ARGUMENT, 0, 0, 0, 0, 0},
        {"01:00:00:4294967296", 0, MACHCTL_ERR_INVALID_ARGUMENT, 0, 0, 0, 0, 0},
        {"01:4294967296:00:00", 0, MACHCTL_ERR_INVALID_ARGUMENT, 0, 0, 0, 0, 0},
        {"0001:00:00:00", 0, MACHCTL_ERR_INVALID_ARGUMENT, 0, 0, 0, 0, 0},
        /* A format the library does not have, whatever the separator. */
        {"01:00:00:00", -3, MACHCTL_ERR_INVALID_ARGUMENT, 0, 0, 0, 0, 0},
        {"01:00:00:00", 99, MACHCTL_ERR_INVALID_ARGUMENT, 0, 0, 0, 0, 0},
        {"01:00:00;00", 5, MACHCTL_ERR_INVALID_ARGUMENT, 0, 0, 0, 0, 0},
    };
    /* Values on both sides of the known formats. 5 is one past 4, the value the table above
       expects for an undetermined format, so a new format numbered 5 would have to leave this list
       and the table's last row. */
    static const int32_t unknownFormats[] = {-3, -1, 5, 99, INT32_MIN, INT32_MAX};
    size_t i;
    machctl_timecode timecode;
    /* Exactly the longest text: "255:255:255:255" has 15 characters and needs a terminating zero. */
    char text[16];
    uint64_t scr = 0;
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        /* Makes a result that was not written visible. Without the fill, a parser that stored
           nothing could pass with the fields left from the row before; 0xEE is 238, which no row
           expects. */
        memset(&timecode, 0xEE, sizeof timecode);
        CHECK(machctl_timecode_parse(cases[i].text, cases[i].format, &timecode) == cases[i].result);
        if (cases[i].result == MACHCTL_OK) {
            CHECK(timecode.hours == cases[i].hours && timecode.minutes == cases[i].minutes &&
                  timecode.seconds == cases[i].seconds && timecode.frames == cases[i].frames &&
                  timecode.format == cases[i].parsedFormat);
        }
    }

    /* Drop-frame counting through the support library: 00:01:00;02 is frame 1800. */
    timecode = Timecode(0, 1, 0, 2, MACHCTL_FORMAT_DROP_FRAME);
    /* Drop-frame counting leaves out labels 00 and 01 at the start of each minute not divisible by
       ten. By labels this is 60 x 30 + 2 = 1802, less the 2 skipped in minute 1 gives 1800. */
    CHECK(Frames(&timecode) == 1800);
    CHECK_OK(machctl_timecode_from_frames(1800, MACHCTL_FORMAT_DROP_FRAME, &timecode));
    CHECK(timecode.minutes == 1 && timecode.frames == 2 && timecode.format == 1);
    /* Counts past either end clamp. */
    CHECK_OK(machctl_timecode_from_frames(-5, MACHCTL_FORMAT_NON_DROP, &timecode));
    /* A negative count becomes the first label instead of a failure, so callers that subtract
       frames need not guard against going below zero. */
    CHECK(Frames(&timecode) == 0);
    CHECK_OK(machctl_timecode_from_frames(2147483647, MACHCTL_FORMAT_NON_DROP, &timecode));
    /* The last label the hours field can hold is 255:59:59:29, frame 256 x 108000 - 1 = 27647999
       at 30 frames a second. The count given is far beyond it and must stop there instead of
       wrapping the hours. */
    CHECK(timecode.hours == 255 && timecode.minutes == 59 && timecode.frames == 29);

    timecode = Timecode(0, 0, 1, 0, MACHCTL_FORMAT_NON_DROP);
    CHECK_OK(machctl_timecode_to_scr(&timecode, &scr));
    /* The unit is a 27 MHz clock: 30 frames of 900000 ticks make the 27000000 ticks of one second. */
    CHECK(scr == 30u * 900000u);
    CHECK_OK(
        machctl_timecode_from_scr((uint64_t)900900u * 1800u, MACHCTL_FORMAT_DROP_FRAME, &timecode));
    /* A drop-frame frame lasts 1.001 times as long, so 900900 ticks instead of 900000. 1800 such
       frames lead back to 00:01:00;02, the label of frame 1800 above. */
    CHECK(timecode.minutes == 1 && timecode.frames == 2);

    /* 25 and 24 fps count their own frames and ticks. */
    timecode = Timecode(1, 0, 0, 0, MACHCTL_FORMAT_25);
    /* One hour is 3600 x 25 frames. */
    CHECK(Frames(&timecode) == 90000);
    CHECK_OK(machctl_timecode_to_scr(&timecode, &scr));
    /* 97200000000 does not fit in 32 bits, hence the cast before the multiplication. It is 3600
       seconds of 27000000 ticks, with 1080000 ticks to a frame at 25 frames a second. */
    CHECK(scr == (uint64_t)90000u * 1080000u);
    CHECK_OK(machctl_timecode_from_frames(90000 + 30, MACHCTL_FORMAT_25, &timecode));
    /* The 30 frames past the hour are one second of 25 and 5 more; counting them at 30 would have
       given exactly one second. */
    CHECK(timecode.hours == 1 && timecode.seconds == 1 && timecode.frames == 5);
    CHECK_OK(machctl_timecode_from_frames(24 * 60 - 1, MACHCTL_FORMAT_24, &timecode));
    /* Frame 1439 is 59 x 24 + 23, the last one before the minute turns over. */
    CHECK(timecode.minutes == 0 && timecode.seconds == 59 && timecode.frames == 23 &&
          timecode.format == MACHCTL_FORMAT_24);
    CHECK_OK(machctl_timecode_from_scr(1125000u * 25u, MACHCTL_FORMAT_24, &timecode));
    /* At 24 frames a second a frame is 27000000 / 24 = 1125000 ticks, so 25 frames are one second
       and one frame. */
    CHECK(timecode.seconds == 1 && timecode.frames == 1);
    CHECK_OK(machctl_timecode_format(&timecode, text, sizeof text));
    CHECK(strcmp(text, "00:00:01:01") == 0);

    timecode = Timecode(1, 2, 3, 4, MACHCTL_FORMAT_DROP_FRAME);
    CHECK_OK(machctl_timecode_format(&timecode, text, sizeof text));
    /* The ';' stands before the frames alone, so this text parses back to the same drop-frame
       label. */
    CHECK(strcmp(text, "01:02:03;04") == 0);
    /* The formatter prints fields as they stand and checks only the format, so a nonsensical label
       can still be shown in a message. This one also gives the longest text possible. */
    timecode = Timecode(255, 255, 255, 255, MACHCTL_FORMAT_NON_DROP);
    CHECK_OK(machctl_timecode_format(&timecode, text, sizeof text));
    CHECK(strcmp(text, "255:255:255:255") == 0);
    /* One byte short of the longest text. The buffer gets an empty string and no shortened label,
       which could be misread as another time; the deck's name and model calls cut their text
       instead. */
    CHECK(machctl_timecode_format(&timecode, text, 15) == MACHCTL_ERR_INVALID_ARGUMENT);
    CHECK(text[0] == '\0');

    /* Every conversion refuses a format the library does not have, given or in the struct, and
     * writes no result. */
    for (i = 0; i < sizeof unknownFormats / sizeof unknownFormats[0]; ++i) {
        const int32_t format = unknownFormats[i];
        machctl_timecode untouched;
        /* Both outputs start with values a conversion of 01:00:00:00 cannot give, so the check
           after the two refused calls shows that neither was written. */
        int32_t frames = -7;
        memset(&timecode, 0xEE, sizeof timecode);
        /* A copy of the filled record, compared byte for byte after three refused calls that were
           given it as their output. */
        untouched = timecode;
        scr = 7;
        CHECK(machctl_timecode_from_frames(1800, format, &timecode) ==
              MACHCTL_ERR_INVALID_ARGUMENT);
        CHECK(machctl_timecode_from_scr(900000u, format, &timecode) ==
              MACHCTL_ERR_INVALID_ARGUMENT);
        CHECK(machctl_timecode_parse("01:00:00:00", format, &timecode) ==
              MACHCTL_ERR_INVALID_ARGUMENT);
        CHECK(memcmp(&timecode, &untouched, sizeof timecode) == 0);
        /* From here the unknown format arrives inside the struct, the other way it can reach the
           library. */
        timecode = Timecode(1, 0, 0, 0, format);
        CHECK(machctl_timecode_to_frames(&timecode, &frames) == MACHCTL_ERR_INVALID_ARGUMENT);
        CHECK(machctl_timecode_to_scr(&timecode, &scr) == MACHCTL_ERR_INVALID_ARGUMENT);
        CHECK(frames == -7 && scr == 7);
        CHECK(machctl_timecode_format(&timecode, text, sizeof text) ==
              MACHCTL_ERR_INVALID_ARGUMENT);
        /* The text buffer is the exception to leaving outputs alone: it is made an empty string,
           so a caller who ignores the code prints nothing instead of old contents. */
        CHECK(text[0] == '\0');
    }
}

/* Checks null arguments and out-of-range settings, then a deck that has no connection. Nothing
   here needs the machine on port 1; the one attempt to open a port goes to the missing one. */
static void MissingArguments(void) {
    machctl_deck* deck = NULL;
    machctl_timecode timecode;
    machctl_line_health health;
    int32_t state = 0;
    int flag = 0;
    int32_t allowance = -1;
    uint16_t code = 0;
    CHECK(machctl_deck_play(NULL) == MACHCTL_ERR_INVALID_ARGUMENT);
    CHECK(machctl_deck_state(NULL, &state) == MACHCTL_ERR_INVALID_ARGUMENT);
    CHECK(machctl_deck_create(NULL) == MACHCTL_ERR_INVALID_ARGUMENT);
    CHECK(machctl_timecode_to_frames(NULL, &state) == MACHCTL_ERR_INVALID_ARGUMENT);
    CHECK(machctl_timecode_parse(NULL, 0, &timecode) == MACHCTL_ERR_INVALID_ARGUMENT);
    /* Counting and freeing accept NULL, so clean-up code can run on handles that were not created. */
    CHECK(machctl_enumeration_count(NULL) == 0);
    machctl_deck_destroy(NULL);
    machctl_enumeration_free(NULL);
    /* The connect time-out takes 1 to 60000 ms; a refusal leaves it as it was. */
    CHECK(machctl_connect_timeout() == 2000);
    CHECK(machctl_set_connect_timeout(0) == MACHCTL_ERR_INVALID_ARGUMENT);
    CHECK(machctl_set_connect_timeout(60001) == MACHCTL_ERR_INVALID_ARGUMENT);
    CHECK(machctl_connect_timeout() == 2000);
    CHECK_OK(machctl_set_connect_timeout(60000));
    CHECK(machctl_connect_timeout() == 60000);
    CHECK_OK(machctl_set_connect_timeout(2000));

    CHECK_OK(machctl_deck_create(&deck));
    CHECK(machctl_deck_state(deck, NULL) == MACHCTL_ERR_INVALID_ARGUMENT);
    CHECK(machctl_deck_cue(deck, NULL) == MACHCTL_ERR_INVALID_ARGUMENT);
    CHECK(machctl_deck_set_port_index(deck, -1) == MACHCTL_ERR_INVALID_ARGUMENT);
    /* The extended machine's settings take only what the deck can. */
    CHECK(machctl_deck_set_tape_frame_rate(deck, 50) == MACHCTL_ERR_INVALID_ARGUMENT);
    CHECK(machctl_deck_set_status_length(deck, 0) == MACHCTL_ERR_INVALID_ARGUMENT);
    /* The length runs from 1 to 15, although machctl_deck_status_bytes is given room for 16 bytes. */
    CHECK(machctl_deck_set_status_length(deck, 16) == MACHCTL_ERR_INVALID_ARGUMENT);
    CHECK(machctl_deck_set_time_source(deck, 0x40) == MACHCTL_ERR_INVALID_ARGUMENT);
    CHECK(machctl_deck_var(deck, 0.0) == MACHCTL_ERR_INVALID_ARGUMENT);
    CHECK_OK(machctl_deck_status_length(deck, &state));
    /* The default is the longest length allowed, and the two refusals above must not have changed
       it. */
    CHECK(state == 15);
    CHECK_OK(machctl_deck_prompt_replies(deck, &flag));
    CHECK(flag == 1);
    /* The reply allowance: port 1 is local, so its own is 0; a value set reads back, one
     * outside changes nothing. */
    CHECK_OK(machctl_deck_reply_allowance(deck, &allowance));
    CHECK(allowance == 0);
    CHECK_OK(machctl_deck_set_reply_allowance(deck, MACHCTL_REPLY_ALLOWANCE_MAX));
    /* The maximum itself has just been accepted; one more is refused, and the value read back
       below is still the maximum. */
    CHECK(machctl_deck_set_reply_allowance(deck, MACHCTL_REPLY_ALLOWANCE_MAX + 1) ==
          MACHCTL_ERR_INVALID_ARGUMENT);
    CHECK(machctl_deck_set_reply_allowance(deck, -2) == MACHCTL_ERR_INVALID_ARGUMENT);
    CHECK_OK(machctl_deck_reply_allowance(deck, &allowance));
    CHECK(allowance == MACHCTL_REPLY_ALLOWANCE_MAX);
    CHECK(machctl_deck_reply_allowance(deck, NULL) == MACHCTL_ERR_INVALID_ARGUMENT);
    CHECK_OK(machctl_deck_set_reply_allowance(deck, MACHCTL_REPLY_ALLOWANCE_DEFAULT));
    /* The type is learned when communication is established, so a deck that has not connected yet
       has none to report. */
    CHECK(machctl_deck_device_type(deck, &code) == MACHCTL_ERR_DEVICE_TYPE_FAILED);
    CHECK_OK(machctl_deck_line_health(deck, &health));
    /* has_reply tells whether last_reply_tick means anything; a tick of 0 alone would be
       ambiguous. */
    CHECK(health.has_reply == 0 && health.last_reply_tick == 0);
    /* No connection yet: every command fails in its exchange, and the new machine's state. */
    CHECK(machctl_deck_play(deck) == MACHCTL_ERR_PORT_NOT_OPEN);
    CHECK(machctl_deck_timecode(deck, &timecode) == MACHCTL_ERR_PORT_NOT_OPEN);
    /* Asking for the state succeeds even without a port. It answers the state a new machine starts
       with instead of reporting the failed exchange, unlike the timecode call before it. */
    CHECK_OK(machctl_deck_state(deck, &state));
    CHECK(state == MACHCTL_STATE_NO_TAPE);
    /* A port that cannot be opened answers the system's error number. */
    CHECK_OK(machctl_deck_set_port_index(deck, kMissingPort));
    /* Positive means the number comes from the operating system, while the library's own codes are
       negative. Testing for anything but MACHCTL_OK would not show that the system's reason got
       through. */
    CHECK(machctl_deck_establish(deck) > 0);
    machctl_deck_destroy(deck);
}

/* Reads the state until it is the wanted one, a bounded number of times. */
static int Reaches(machctl_deck* deck, int32_t wanted) {
    /* The loop is entered because callers wait for a known state. Waiting for
       MACHCTL_STATE_UNKNOWN would return true at once without reading the deck. */
    int32_t state = MACHCTL_STATE_UNKNOWN;
    int attempt;
    /* The state follows a command after a while, so one read is not enough. There is no pause
       because the reads themselves take up the time, and the limit turns a deck that does not get
       there into a failed check instead of a hang. */
    for (attempt = 0; attempt < 2000 && state != wanted; ++attempt) {
        CHECK_OK(machctl_deck_state(deck, &state));
    }
    return state == wanted;
}

/* Reads with the time source currently set on the handle and counts in the format that came with
   the reading, so two results compare only while both stay the same. */
static int32_t DeckFrames(machctl_deck* deck) {
    machctl_timecode timecode;
    CHECK_OK(machctl_deck_timecode(deck, &timecode));
    return Frames(&timecode);
}

/* Takes the tape through the basic transport commands, waiting for the state after most of them
   because an acknowledged command has not necessarily finished. It ends with the tape released,
   which is why Extended threads it again before stepping frames. */
static void Deck(void) {
    machctl_deck* deck = NULL;
    machctl_timecode timecode, target;
    char name[96];
    uint8_t status[16];
    uint32_t caps = 0;
    int32_t port = 0, start, now, attempt;
    int flag = -1;
    double speed = 0.0;

    CHECK_OK(machctl_deck_create(&deck));
    CHECK_OK(machctl_deck_port_index(deck, &port));
    /* A new handle starts on port 1 without being told. */
    CHECK(port == 1);
    CHECK_OK(machctl_deck_set_port_index(deck, kDeckPort));
    CHECK_OK(machctl_deck_establish(deck));
    /* Establishing a second time on an open connection succeeds and does not fail on the port this
       same handle holds. */
    CHECK_OK(machctl_deck_establish(deck));
    CHECK_OK(machctl_deck_is_established(deck, &flag));
    CHECK(flag == 1);
    CHECK_OK(machctl_deck_device_name(deck, name, sizeof name));
    CHECK(strcmp(name, "Sony") == 0);
    /* Four bytes hold three letters and the zero, so "Sony" is reported as too long but the part
       that fits is still delivered. */
    CHECK(machctl_deck_device_name(deck, name, 4) == MACHCTL_ERR_INVALID_ARGUMENT);
    CHECK(strcmp(name, "Son") == 0);
    CHECK_OK(machctl_deck_capabilities(deck, &caps));
    /* Ten capabilities, bits 0 to 9, all present on this deck. */
    CHECK(caps == 0x3FFu);
    CHECK_OK(machctl_deck_in_remote_mode(deck, &flag));
    CHECK(flag == 1);
    CHECK_OK(machctl_deck_in_standby_mode(deck, &flag));
    CHECK(flag == 1); /* stopped with the tape threaded */
    /* The wait must come before the raw bytes are examined, because the stop bit tested below is
       set only in this state. */
    CHECK(Reaches(deck, MACHCTL_STATE_STOP));
    CHECK_OK(machctl_deck_status_bytes(deck, status));
    CHECK((status[0] & 0x01) == 0 && (status[1] & 0x20) != 0); /* remote, stop */

    /* Play: the state follows and the timecode runs, read in the tape's format. */
    start = DeckFrames(deck);
    CHECK_OK(machctl_deck_play(deck));
    CHECK(Reaches(deck, MACHCTL_STATE_PLAY));
    now = start;
    /* Reads until 5 frames have gone by, about a sixth of a second at 30 frames a second. The
       limit on the reads keeps a stopped tape from looping forever. */
    for (attempt = 0; attempt < 5000 && now - start < 5; ++attempt) {
        now = DeckFrames(deck);
    }
    CHECK(now - start >= 5);
    /* After the reset the handle reports no known format, although the readings taken in play came
       before it. */
    CHECK_OK(machctl_deck_reset_timecode_format(deck));
    CHECK_OK(machctl_deck_timecode_format(deck, &flag));
    CHECK(flag == MACHCTL_FORMAT_UNDETERMINED);

    /* Cue to 01:00:10:00, then jog 5 frames from there. */
    target = Timecode(1, 0, 10, 0, MACHCTL_FORMAT_NON_DROP);
    CHECK_OK(machctl_deck_cue(deck, &target));
    /* Waiting for this state is needed before the exact comparison below, since the tape is still
       travelling when the cue is acknowledged. */
    CHECK(Reaches(deck, MACHCTL_STATE_CUED));
    CHECK_OK(machctl_deck_timecode(deck, &timecode));
    CHECK(timecode.hours == 1 && timecode.minutes == 0 && timecode.seconds == 10 &&
          timecode.frames == 0);
    start = Frames(&target);
    CHECK_OK(machctl_deck_jog(deck, 5));
    now = DeckFrames(deck);
    /* 01:00:10:00 is frame 108300, so 108305 is expected and 108306 accepted: a jog may settle a
       frame further, unlike the frame steps in Extended, which must be exact. */
    CHECK(now >= start + 5 && now <= start + 6);

    CHECK_OK(machctl_deck_shuttle(deck, -2.5));
    CHECK_OK(machctl_deck_shuttle_speed(deck, &speed));
    /* Compared exactly, so the answer has to be the speed asked for and not the one the protocol
       can carry. By the speed law 2.5 lies between data bytes 76 and 77, which stand for about
       2.37 and 2.55. */
    CHECK(speed == -2.5);
    CHECK(Reaches(deck, MACHCTL_STATE_SHUTTLE));
    CHECK_OK(machctl_deck_pause(deck));
    CHECK(Reaches(deck, MACHCTL_STATE_PAUSE));
    CHECK_OK(machctl_deck_fast_forward(deck));
    CHECK(Reaches(deck, MACHCTL_STATE_FAST_FORWARD));
    CHECK_OK(machctl_deck_rewind(deck));
    CHECK(Reaches(deck, MACHCTL_STATE_REWIND));
    CHECK_OK(machctl_deck_stop(deck));
    CHECK(Reaches(deck, MACHCTL_STATE_STOP));
    CHECK_OK(machctl_deck_release_tape(deck));

    CHECK_OK(machctl_deck_release(deck));
    CHECK_OK(machctl_deck_is_established(deck, &flag));
    CHECK(flag == 0);
    /* Releasing closes the line but keeps the handle valid: commands fail with the same code as on
       a deck that has not connected yet. */
    CHECK(machctl_deck_stop(deck) == MACHCTL_ERR_PORT_NOT_OPEN);
    machctl_deck_destroy(deck);
}

/* The extended machine on the default deck: a BVW-75 (20 25) on 525/60 with a 30 fps tape. */
static void Extended(void) {
    /* The low half of the first byte counts the data bytes after the first two: 0x00 has none. The
       checksum is left out because the call adds it. */
    static const uint8_t kDeviceTypeRequest[] = {0x00, 0x11};
    static const uint8_t kUndefinedSense[] = {0x60, 0x0A};
    /* Announces one data byte by its 0x61 but ends after two bytes, so the count and the length
       disagree. */
    static const uint8_t kCountTooLarge[] = {0x61, 0x0C};
    machctl_deck* deck = NULL;
    machctl_time_reading reading;
    machctl_line_health health;
    uint8_t reply[MACHCTL_RAW_BLOCK_MAX], bits = 0;
    /* Starts at a length no reply here has, so a call that did not set it would be noticed. */
    size_t length = 99;
    int32_t kind = -1, value = 0, before;
    uint16_t code = 0;
    char text[128];
    int flag = 0;

    CHECK_OK(machctl_deck_create(&deck));
    CHECK_OK(machctl_deck_set_port_index(deck, kDeckPort));
    CHECK_OK(machctl_deck_establish(deck));

    /* Asked once when communication was established. */
    CHECK_OK(machctl_deck_device_type(deck, &code));
    /* The two data bytes of the reply, 20 and 25, with the first as the high byte. */
    CHECK(code == 0x2025);
    CHECK_OK(machctl_deck_model_name(deck, text, sizeof text));
    CHECK(strcmp(text, "BVW-75") == 0);
    CHECK(machctl_deck_model_name(deck, text, 6) == MACHCTL_ERR_INVALID_ARGUMENT);
    /* Six bytes take five letters and the zero; as with the device name, the text is cut and the
       call still reports the buffer as too small. */
    CHECK(strcmp(text, "BVW-7") == 0);
    CHECK_OK(machctl_deck_video_system(deck, &value));
    CHECK(value == MACHCTL_VIDEO_525_60);
    CHECK_OK(machctl_deck_tape_frame_rate(deck, &value));
    CHECK(value == 30);
    CHECK_OK(machctl_deck_set_tape_frame_rate(deck, 25)); /* the host's rate wins */
    CHECK_OK(machctl_deck_tape_frame_rate(deck, &value));
    CHECK(value == 25);
    /* Withdraws the rate set by the host before the timecode checks below, so that 25 does not
       stay in force for a 30 fps tape. */
    CHECK_OK(machctl_deck_set_tape_frame_rate(deck, MACHCTL_FRAME_RATE_UNKNOWN));
    CHECK_OK(machctl_deck_request_device_type(deck));

    /* A raw block: the checksum added going out, the reply's checked coming back. */
    CHECK_OK(machctl_deck_raw_command(deck, kDeviceTypeRequest, sizeof kDeviceTypeRequest, reply,
                                      sizeof reply, &length, &kind));
    CHECK(length == 5 && kind == MACHCTL_REPLY_DATA);
    /* The reply comes back whole, with its checksum: 12 + 11 + 20 + 25 = 68 in hexadecimal. The
       low half of 0x12 announces the two data bytes. */
    CHECK(reply[0] == 0x12 && reply[1] == 0x11 && reply[2] == 0x20 && reply[3] == 0x25 &&
          reply[4] == 0x68);
    /* A command the deck does not know: a NAK, its bits kept as the last refusal. */
    CHECK_OK(machctl_deck_last_nak_bits(deck, &bits));
    /* The successful block above must not count as a refusal, so there are no bits and the text is
       "none". */
    CHECK(bits == 0);
    CHECK_OK(machctl_deck_last_nak_text(deck, text, sizeof text));
    CHECK(strcmp(text, "none") == 0);
    CHECK_OK(machctl_deck_raw_command(deck, kUndefinedSense, sizeof kUndefinedSense, reply,
                                      sizeof reply, &length, &kind));
    /* A NAK is still a completed exchange, so the call returns MACHCTL_OK. A caller learns of the
       refusal from the kind or from the block itself, not from the code. */
    CHECK(length == 4 && kind == MACHCTL_REPLY_NAK && reply[0] == 0x11 && reply[1] == 0x12 &&
          reply[2] == MACHCTL_NAK_UNDEFINED_COMMAND);
    CHECK_OK(machctl_deck_last_nak_bits(deck, &bits));
    CHECK(bits == MACHCTL_NAK_UNDEFINED_COMMAND);
    CHECK_OK(machctl_deck_last_nak_text(deck, text, sizeof text));
    CHECK(strcmp(text, "undefined command") == 0);
    CHECK(machctl_deck_last_nak_text(deck, text, 6) == MACHCTL_ERR_INVALID_ARGUMENT);
    CHECK(strcmp(text, "undef") == 0);
    /* A block whose count disagrees, a block too short or too long, a reply buffer smaller
     * than the longest block: refused before anything is sent. */
    CHECK(machctl_deck_raw_command(deck, kCountTooLarge, sizeof kCountTooLarge, reply, sizeof reply,
                                   &length, &kind) == MACHCTL_ERR_INVALID_ARGUMENT);
    /* The outputs still held the 4 and the NAK of the exchange before. Clearing them keeps a
       caller from taking an old reply for the answer to a block that was not sent. */
    CHECK(length == 0 && kind == MACHCTL_REPLY_NONE);
    CHECK(machctl_deck_raw_command(deck, kDeviceTypeRequest, 1, reply, sizeof reply, &length,
                                   &kind) == MACHCTL_ERR_INVALID_ARGUMENT);
    CHECK(machctl_deck_raw_command(deck, reply, MACHCTL_RAW_BLOCK_MAX, reply, sizeof reply, &length,
                                   &kind) == MACHCTL_ERR_INVALID_ARGUMENT);
    /* The buffer has to hold the longest possible reply even though the answer to this request has
       5 bytes, because the length is not known until the reply arrives. */
    CHECK(machctl_deck_raw_command(deck, kDeviceTypeRequest, sizeof kDeviceTypeRequest, reply,
                                   MACHCTL_RAW_BLOCK_MAX - 1, &length,
                                   &kind) == MACHCTL_ERR_INVALID_ARGUMENT);

    /* The time source asked and the kind returned. */
    CHECK_OK(machctl_deck_set_time_source(deck, MACHCTL_TIME_SOURCE_LTC));
    CHECK_OK(machctl_deck_time_source(deck, &value));
    CHECK(value == MACHCTL_TIME_SOURCE_LTC);
    /* This reading is also the one that machctl_deck_last_time_reading describes next; setting the
       source alone does not produce a reading. */
    CHECK(DeckFrames(deck) > 0);
    CHECK_OK(machctl_deck_last_time_reading(deck, &reading));
    CHECK(reading.kind == MACHCTL_TIME_KIND_LTC && reading.colour_frame == 0);
    CHECK_OK(machctl_deck_set_time_source(deck, MACHCTL_TIME_SOURCE_VITC_USER_BITS));
    /* Called for the reading it causes. The user bits are no running time, so the count itself is
       not looked at. */
    DeckFrames(deck);
    CHECK_OK(machctl_deck_last_time_reading(deck, &reading));
    CHECK(reading.kind == MACHCTL_TIME_KIND_VITC_USER_BITS);
    /* The frame steps further down compare labels, so the user bits must not remain the source. */
    CHECK_OK(machctl_deck_set_time_source(deck, MACHCTL_TIME_SOURCE_AUTO));

    /* A status length short of bytes 0 to 2: the state is unknown, and with one byte the
     * standby flag of byte 1 too; the remote flag of byte 0 is read. */
    CHECK_OK(machctl_deck_set_status_length(deck, 1));
    CHECK_OK(machctl_deck_state(deck, &value));
    CHECK(value == MACHCTL_STATE_UNKNOWN);
    CHECK_OK(machctl_deck_in_standby_mode(deck, &flag));
    /* -1 means not known, different from a standby flag that is off. A caller testing for non-zero
       would take it for on. */
    CHECK(flag == -1);
    CHECK_OK(machctl_deck_in_remote_mode(deck, &flag));
    CHECK(flag == 1);
    CHECK_OK(machctl_deck_set_status_length(deck, 2));
    CHECK_OK(machctl_deck_state(deck, &value));
    CHECK(value == MACHCTL_STATE_UNKNOWN);
    CHECK_OK(machctl_deck_in_standby_mode(deck, &flag));
    CHECK(flag == 0 || flag == 1);
    /* Restored because the state needs bytes 0 to 2, and the waits below would otherwise see an
       unknown state until they give up. */
    CHECK_OK(machctl_deck_set_status_length(deck, 15));

    /* A label drop-frame counting skips, on a target the host calls drop-frame: refused. */
    {
        /* At the start of minute 2 the frames jump from ;29 to ;02, so 01:02:00;01 names no frame.
           In minute 0 or 10 the same seconds and frames would be a valid label. */
        machctl_timecode skipped = Timecode(1, 2, 0, 1, MACHCTL_FORMAT_DROP_FRAME);
        CHECK(machctl_deck_cue(deck, &skipped) == MACHCTL_ERR_INVALID_ARGUMENT);
    }

    /* Frame steps move exactly one frame each way (from a threaded tape: the deck group
     * leaves it unthreaded). */
    CHECK_OK(machctl_deck_standby_on(deck));
    CHECK_OK(machctl_deck_stop(deck));
    CHECK(Reaches(deck, MACHCTL_STATE_STOP));
    /* The position is taken after the tape has stopped, since a tape still moving would spoil the
       exact comparisons. */
    before = DeckFrames(deck);
    CHECK_OK(machctl_deck_frame_step_forward(deck));
    CHECK(DeckFrames(deck) == before + 1);
    CHECK_OK(machctl_deck_frame_step_reverse(deck));
    CHECK_OK(machctl_deck_frame_step_reverse(deck));
    /* One step forward and two back end one frame before the start, so both directions are shown
       to move and neither is shown to be a mere repeat of the last position. */
    CHECK(DeckFrames(deck) == before - 1);

    /* The edit and record commands, acknowledged. */
    CHECK_OK(machctl_deck_in_entry(deck));
    CHECK_OK(machctl_deck_out_entry(deck));
    CHECK_OK(machctl_deck_preroll(deck));
    CHECK_OK(machctl_deck_preview(deck));
    CHECK_OK(machctl_deck_review(deck));
    CHECK_OK(machctl_deck_auto_edit(deck));
    CHECK_OK(machctl_deck_edit_off(deck));
    CHECK_OK(machctl_deck_record(deck));
    CHECK_OK(machctl_deck_edit_on(deck));
    CHECK_OK(machctl_deck_var(deck, -0.5));
    CHECK_OK(machctl_deck_stop(deck));
    CHECK_OK(machctl_deck_local_disable(deck));
    CHECK_OK(machctl_deck_local_enable(deck));

    /* Prompt replies off: the same answers with the Sony machine's timing. */
    CHECK_OK(machctl_deck_set_prompt_replies(deck, 0));
    CHECK_OK(machctl_deck_prompt_replies(deck, &flag));
    CHECK(flag == 0);
    /* The deck must answer the same label as after the frame steps, so this also needs the edit,
       record and variable-speed commands above to have left the tape there. */
    CHECK(DeckFrames(deck) == before - 1);
    CHECK_OK(machctl_deck_set_prompt_replies(deck, 1));

    /* The line is healthy: the last exchange answered, its reply seconds old at most. */
    CHECK_OK(machctl_deck_line_health(deck, &health));
    CHECK(health.last_exchange == MACHCTL_OK && health.has_reply == 1);
    /* The unsigned difference stays right when the 32-bit tick wraps between the two moments: a
       reply at 0xFFFFFFFB seen at 5 is 10 ticks old. Comparing the ticks themselves would fail
       there. */
    CHECK((uint32_t)(health.now_tick - health.last_reply_tick) < 10000u);
    machctl_deck_destroy(deck);
}

/* Depends on the port mapping: one port leads to a deck and the others nowhere, so exactly one
   machine is found, followed by the closing "None" record. */
static void Enumeration(void) {
    machctl_enumeration* list = NULL;
    machctl_port_record record;
    CHECK_OK(machctl_enumerate(&list));
    CHECK(machctl_enumeration_count(list) == 2);
    CHECK_OK(machctl_enumeration_record(list, 0, &record));
    CHECK(strcmp(record.name_utf8, "Sony (COM1)") == 0);
    /* The UTF-16 name is spot-checked at its ends: "Sony (COM1)" has 11 units, so the bracket is
       at index 10 and the zero at 11. */
    CHECK(record.name_utf16[0] == 'S' && record.name_utf16[10] == ')' &&
          record.name_utf16[11] == 0);
    CHECK(record.port_index == 1 && record.machine_type == MACHCTL_MACHINE_SONY);
    CHECK_OK(machctl_enumeration_record(list, 1, &record));
    CHECK(strcmp(record.name_utf8, "None") == 0);
    /* The entry for no machine has port -1. machctl_deck_set_port_index refuses that value, so a
       host has to treat this choice separately. */
    CHECK(record.port_index == -1 && record.machine_type == MACHCTL_MACHINE_UNKNOWN);
    CHECK(machctl_enumeration_record(list, 2, &record) == MACHCTL_ERR_INVALID_ARGUMENT);
    CHECK(machctl_enumeration_record(list, -1, &record) == MACHCTL_ERR_INVALID_ARGUMENT);
    machctl_enumeration_free(list);
}

/* Passes the one port back and forth between two handles. Each handover works only because the
   other side has let go first, by release or by being destroyed. */
static void Reconnect(void) {
    machctl_deck* deck = NULL;
    machctl_deck* rival = NULL;
    int flag = -1;
    CHECK_OK(machctl_deck_create(&deck));
    CHECK_OK(machctl_deck_create(&rival));
    /* Reacquiring works on a handle that has not been connected before, so it can stand in for the
       first establish. */
    CHECK_OK(machctl_deck_reacquire(deck));
    /* The port is held exclusively: a second handle cannot open it. */
    CHECK(machctl_deck_establish(rival) != MACHCTL_OK);
    CHECK_OK(machctl_deck_release(deck));
    CHECK_OK(machctl_deck_is_established(deck, &flag));
    CHECK(flag == 0);
    CHECK_OK(machctl_deck_establish(rival));
    CHECK_OK(machctl_deck_play(rival));
    /* Destroying a connected deck frees its port too; without that the reacquire below could not
       open it. */
    machctl_deck_destroy(rival);
    CHECK_OK(machctl_deck_reacquire(deck));
    /* Also stops the tape that the rival set playing, so the next group does not find it running. */
    CHECK_OK(machctl_deck_stop(deck));
    machctl_deck_destroy(deck);
}

/* What a monitor's callback saw: counted by kind and, for readings, by verdict. */
typedef struct MonitorTally {
    /* Indexed by event kind, so the size relies on MACHCTL_EVENT_LISTENER_FAILED being the highest
       kind; Tally leaves out anything beyond it. */
    int32_t events[MACHCTL_EVENT_LISTENER_FAILED + 1];
    int32_t verdicts[MACHCTL_CONTINUITY_BACKWARDS + 1];
    int32_t lastFrames; /* the frame count of the last reading */
    int32_t receding;   /* readings whose count was below the one before */
} MonitorTally;

/* Collects without judging: the verdict falls in Monitor, which looks at the tally after it has
   stopped the monitor and no further events arrive. */
static void MACHCTL_C_CALL Tally(const machctl_monitor_event* event, void* user) {
    MonitorTally* tally = (MonitorTally*)user;
    int32_t frames = -1;
    if (event->kind > 0 && event->kind <= MACHCTL_EVENT_LISTENER_FAILED) {
        ++tally->events[event->kind];
    }
    if (event->kind == MACHCTL_EVENT_TIMECODE) {
        if (event->continuity >= 0 && event->continuity <= MACHCTL_CONTINUITY_BACKWARDS) {
            ++tally->verdicts[event->continuity];
        }
        /* The code is not checked here because a failure shows anyway: frames stays -1, which is
           below the last count and is recorded as receding. The first good reading does not count
           as receding, since lastFrames starts at 0. */
        machctl_timecode_to_frames(&event->timecode, &frames);
        tally->receding += frames < tally->lastFrames;
        tally->lastFrames = frames;
    }
}

/* Returns zeros when the call fails, since the record is cleared first. The size has to be set
   after the clearing, as it tells the library how much it may write. */
static machctl_monitor_counts Counts(machctl_monitor* monitor) {
    machctl_monitor_counts counts;
    memset(&counts, 0, sizeof counts);
    counts.size = sizeof counts;
    CHECK_OK(machctl_monitor_get_counts(monitor, &counts));
    return counts;
}

static void Pause(void) {
#if defined(_WIN32)
    Sleep(10);
#else
    /* 10 ms in nanoseconds; an interrupted sleep simply ends early, and the callers loop anyway. */
    const struct timespec pause = {0, 10000000L};
    nanosleep(&pause, NULL);
#endif
}

/* Waits until the monitor has read `frames` more frames (for at most 10 s). */
static void WhileMonitoring(machctl_monitor* monitor, uint32_t frames) {
    /* Counts from the frames read so far, so it works on a monitor that has been running for a
       while. Reading stops counting when the tape or the monitor stands still, and then the check
       at the end fails. */
    const uint32_t until = Counts(monitor).frames_read + frames;
    int pause;
    for (pause = 0; pause < 1000 && Counts(monitor).frames_read < until; ++pause) {
        Pause();
    }
    CHECK(Counts(monitor).frames_read >= until);
}

/* Checks names, defaults, refusals and the empty queue on a monitor that is not started, so no
   deck has to be connected. */
static void MonitorOffline(void) {
    machctl_deck* deck = NULL;
    machctl_monitor* monitor = NULL;
    machctl_monitor_event event;
    machctl_monitor_counts counts;
    int32_t value = -1;
    uint32_t timeout = 0;
    CHECK(strcmp(machctl_event_kind_name(MACHCTL_EVENT_TIMECODE), "timecode") == 0);
    CHECK(strcmp(machctl_event_kind_name(MACHCTL_EVENT_NEAR_END_OF_TAPE), "near end of tape") == 0);
    CHECK(strcmp(machctl_event_kind_name(MACHCTL_EVENT_LISTENER_FAILED), "listener failed") == 0);
    CHECK(strcmp(machctl_event_kind_name(MACHCTL_EVENT_NONE), "none") == 0);
    CHECK(strcmp(machctl_event_kind_name(12), "unknown") == 0);
    CHECK(strcmp(machctl_continuity_name(MACHCTL_CONTINUITY_FOLLOWS), "follows") == 0);
    CHECK(strcmp(machctl_continuity_name(MACHCTL_CONTINUITY_BACKWARDS), "backwards") == 0);
    CHECK(strcmp(machctl_continuity_name(-1), "unknown") == 0);

    CHECK_OK(machctl_deck_create(&deck));
    CHECK(machctl_monitor_create(NULL, 0, &monitor) == MACHCTL_ERR_INVALID_ARGUMENT);
    CHECK(machctl_monitor_create(deck, MACHCTL_MONITOR_QUEUE_MAX + 1, &monitor) ==
          MACHCTL_ERR_INVALID_ARGUMENT);
    CHECK(machctl_monitor_create(deck, 0, NULL) == MACHCTL_ERR_INVALID_ARGUMENT);
    CHECK_OK(machctl_monitor_create(deck, 0, &monitor));
    /* The defaults, and settings outside their ranges refused with nothing changed. */
    CHECK_OK(machctl_monitor_frame_rate(monitor, &value));
    CHECK(value == MACHCTL_MONITOR_RATE_DECK);
    CHECK(machctl_monitor_set_frame_rate(monitor, 29) == MACHCTL_ERR_INVALID_ARGUMENT);
    CHECK_OK(machctl_monitor_set_frame_rate(monitor, MACHCTL_MONITOR_RATE_29_97));
    CHECK_OK(machctl_monitor_frame_rate(monitor, &value));
    CHECK(value == MACHCTL_MONITOR_RATE_29_97);
    CHECK(machctl_monitor_set_status_every(monitor, 1001) == MACHCTL_ERR_INVALID_ARGUMENT);
    CHECK_OK(machctl_monitor_status_every(monitor, &value));
    CHECK(value == 1);
    CHECK(machctl_monitor_set_line_timeout(monitor, 0) == MACHCTL_ERR_INVALID_ARGUMENT);
    CHECK_OK(machctl_monitor_line_timeout(monitor, &timeout));
    CHECK(timeout == 1000);
    /* The setting takes sources that deliver user bits, or 0 for none; a timecode source is
       refused although the deck itself accepts it. */
    CHECK(machctl_monitor_set_user_bits(monitor, MACHCTL_TIME_SOURCE_LTC) ==
          MACHCTL_ERR_INVALID_ARGUMENT);
    CHECK_OK(machctl_monitor_set_user_bits(monitor, MACHCTL_TIME_SOURCE_VITC_USER_BITS));
    CHECK_OK(machctl_monitor_user_bits(monitor, &value));
    CHECK(value == MACHCTL_TIME_SOURCE_VITC_USER_BITS);
    CHECK_OK(machctl_monitor_set_user_bits(monitor, 0));
    CHECK_OK(machctl_monitor_user_bits(monitor, &value));
    CHECK(value == 0);
    CHECK(machctl_monitor_is_running(NULL, &value) == MACHCTL_ERR_INVALID_ARGUMENT);
    CHECK(machctl_monitor_start(NULL) == MACHCTL_ERR_INVALID_ARGUMENT);
    /* A record too small to say what it is; a stopped monitor's empty queue is not waited for. */
    event.size = 8;
    CHECK(machctl_monitor_next_event(monitor, &event, 1000) == MACHCTL_ERR_INVALID_ARGUMENT);
    event.size = sizeof event;
    CHECK(machctl_monitor_next_event(NULL, &event, 0) == MACHCTL_ERR_INVALID_ARGUMENT);
    /* The time-out of a minute is chosen so that a monitor which did wait would be noticed by the
       delay. An empty queue is a success with kind NONE, so callers must look at the kind. */
    CHECK_OK(machctl_monitor_next_event(monitor, &event, 60000));
    /* The size is still the host's own, so the same record can be used for the next call. */
    CHECK(event.kind == MACHCTL_EVENT_NONE && event.size == sizeof event);
    counts.size = 4;
    CHECK(machctl_monitor_get_counts(monitor, &counts) == MACHCTL_ERR_INVALID_ARGUMENT);
    counts = Counts(monitor);
    CHECK(counts.size == sizeof counts && counts.frames_read == 0 && counts.dropped_events == 0);
    machctl_monitor_free(monitor);
    machctl_monitor_free(NULL);
    machctl_deck_destroy(deck);
}

/* Runs three monitors' worth of reading on a playing tape: events by callback, events pulled from
   the queue, and a queue too small for a host that does not pull. The tape has to be playing
   first, or no frame would follow another. */
static void Monitor(void) {
    machctl_deck* deck = NULL;
    machctl_monitor* monitor = NULL;
    machctl_monitor_event event;
    MonitorTally tally;
    machctl_monitor_counts counts;
    int32_t running = 0, pulled = 0, timecodes = 0, last = -1, frames = -1;
    memset(&tally, 0, sizeof tally);
    CHECK_OK(machctl_deck_create(&deck));
    machctl_deck_set_port_index(deck, kDeckPort);
    CHECK_OK(machctl_deck_establish(deck));
    CHECK_OK(machctl_deck_play(deck));
    CHECK(Reaches(deck, MACHCTL_STATE_PLAY));

    /* The callback: every frame's reading, the first of them first, none going back, and (a
     * loaded machine may make the monitor late now and then) most a frame on from the last. */
    CHECK_OK(machctl_monitor_create(deck, 0, &monitor));
    /* Set before the start so that no event can go to the queue or be missed; the comparison with
       frames_read below needs the tally to be complete. */
    CHECK_OK(machctl_monitor_set_callback(monitor, Tally, &tally));
    CHECK_OK(machctl_monitor_start(monitor));
    CHECK_OK(machctl_monitor_is_running(monitor, &running));
    CHECK(running == 1);
    WhileMonitoring(monitor, 30);
    /* Stopping first makes the counts and the tally final, so they can be compared exactly. */
    CHECK_OK(machctl_monitor_stop(monitor));
    counts = Counts(monitor);
    CHECK(tally.events[MACHCTL_EVENT_TIMECODE] == (int32_t)counts.frames_read);
    CHECK(tally.verdicts[MACHCTL_CONTINUITY_FIRST] == 1);
    CHECK(tally.verdicts[MACHCTL_CONTINUITY_BACKWARDS] == 0);
    /* Half is a loose bound on purpose: a delayed reading skips a label and gets another verdict,
       which is no error on a busy machine. */
    CHECK(tally.verdicts[MACHCTL_CONTINUITY_FOLLOWS] >= tally.events[MACHCTL_EVENT_TIMECODE] / 2);
    CHECK(tally.receding == 0);
    /* Events handed to the callback do not also enter the queue; otherwise they would pile up here
       without anyone pulling them. */
    CHECK(counts.dropped_events == 0 && counts.queued_events == 0);

    /* The pull: the same readings from the queue once the callback is gone. */
    CHECK_OK(machctl_monitor_set_callback(monitor, NULL, NULL));
    /* A stopped monitor can be started again. With the callback removed, its events now wait in
       the queue. */
    CHECK_OK(machctl_monitor_start(monitor));
    /* More pulls than wanted readings, because other kinds of events and empty answers use up
       pulls too. Since last starts at -1, the first reading passes the comparison below whatever
       it is. */
    for (pulled = 0; pulled < 200 && timecodes < 20; ++pulled) {
        event.size = sizeof event;
        CHECK_OK(machctl_monitor_next_event(monitor, &event, 1000));
        if (event.kind == MACHCTL_EVENT_TIMECODE) {
            ++timecodes;
            CHECK_OK(machctl_timecode_to_frames(&event.timecode, &frames));
            /* A label seen twice follows only as the monitor's read at the deck's label change,
             * which the next reading makes up. */
            CHECK(frames > last ||
                  (frames == last && event.continuity == MACHCTL_CONTINUITY_FOLLOWS));
            last = frames;
        }
    }
    CHECK(timecodes == 20);
    CHECK_OK(machctl_monitor_stop(monitor));
    /* A record of an older, smaller kind is filled to its size only. */
    memset(&event, 0x5A, sizeof event);
    /* Twelve bytes end before the timecode's format member, as the check below shows: it still
       holds the fill, so nothing was written past the size given. */
    event.size = 12;
    CHECK_OK(machctl_monitor_next_event(monitor, &event, 0));
    CHECK(event.size == 12 && event.timecode.format == 0x5A5A5A5A);
    machctl_monitor_free(monitor);

    /* A host that does not pull: the small queue keeps the newest and counts the rest. */
    CHECK_OK(machctl_monitor_create(deck, 4, &monitor));
    CHECK_OK(machctl_monitor_start(monitor));
    WhileMonitoring(monitor, 20);
    machctl_monitor_stop(monitor);
    counts = Counts(monitor);
    CHECK(counts.queued_events == 4);
    /* At least 20 readings went into a queue for 4, so 16 or more were lost. The bound is open
       upwards because status events may join them and the monitor may read on until the stop. */
    CHECK(counts.dropped_events >= 16);
    machctl_monitor_free(monitor); /* with events left in it */

    CHECK_OK(machctl_deck_stop(deck));
    machctl_deck_destroy(deck);
}

/* A capture list in CSV: a comment, three clips, one with its own preroll. */
static const char kThreeClips[] =
    "name,in,out,preroll\n"
    "# the first reel\n"
    "alpha,01:00:02:00,01:00:03:00,\n"
    "beta,01:00:04:00,01:00:04:15,2.5\n"
    "gamma,01:00:06:00,01:00:06:10,\n";

/* Makes a full-size clip as a host would. Zeroing sets the line to 0, which marks a clip that came
   from no list text, and the default rolls leave preroll and postroll to the run's options. */
static machctl_capture_clip Clip(const char* name, machctl_timecode in, machctl_timecode out) {
    machctl_capture_clip clip;
    memset(&clip, 0, sizeof clip);
    clip.size = sizeof clip;
    snprintf(clip.name, sizeof clip.name, "%s", name);
    clip.in_point = in;
    clip.out_point = out;
    clip.preroll_ms = MACHCTL_CAPTURE_ROLL_DEFAULT;
    clip.postroll_ms = MACHCTL_CAPTURE_ROLL_DEFAULT;
    return clip;
}

/* The finding at index, or one with level 0 when there is none. */
static machctl_capture_finding Finding(machctl_capture_list* list, int32_t index) {
    machctl_capture_finding finding;
    memset(&finding, 0, sizeof finding);
    finding.size = sizeof finding;
    /* The returned code is ignored on purpose, because callers look at the level instead. */
    machctl_capture_list_finding(list, index, &finding);
    return finding;
}

/* Fills lists from text and from a host's records, then checks them against a tape format. No deck
   is involved; the two ways of adding clips must obey the same rules. */
static void CaptureList(void) {
    static const char kDropFrame[] = "name,in,out\nd,01:00:06;00,01:00:06;10\n";
    static const char kBad[] =
        "name,in,out\nalpha,01:00:02:00,01:00:03:00\nbeta,01:00:xx:00,01:00:05:00\n";
    machctl_capture_list* list = NULL;
    machctl_capture_clip clip;
    machctl_capture_finding finding;
    int32_t errors = -1;

    CHECK(machctl_capture_list_create(NULL) == MACHCTL_ERR_INVALID_ARGUMENT);
    CHECK_OK(machctl_capture_list_create(&list));
    CHECK(machctl_capture_list_count(list) == 0 && machctl_capture_list_count(NULL) == 0);
    CHECK(machctl_capture_list_parse_text(NULL, kThreeClips, strlen(kThreeClips), 0) ==
          MACHCTL_ERR_INVALID_ARGUMENT);
    /* 3 is not a list format, and the refusal comes before any text is read, so the good text
       below starts from an empty list. */
    CHECK(machctl_capture_list_parse_text(list, kThreeClips, strlen(kThreeClips), 3) ==
          MACHCTL_ERR_INVALID_ARGUMENT);
    CHECK_OK(machctl_capture_list_parse_text(list, kThreeClips, strlen(kThreeClips),
                                             MACHCTL_CAPTURE_LIST_AUTO));
    CHECK(machctl_capture_list_count(list) == 3);
    clip.size = sizeof clip;
    CHECK_OK(machctl_capture_list_clip(list, 1, &clip));
    /* Line numbers count the lines of the text, not the clips: the header is 1, the comment 2,
       alpha 3 and beta 4, so a message leads to the right place in an editor. */
    CHECK(clip.size == sizeof clip && strcmp(clip.name, "beta") == 0 && clip.line == 4);
    /* A label written with ':' does not say how its tape counts, so the format stays open until
       the clip meets a tape. */
    CHECK(clip.in_point.seconds == 4 && clip.out_point.frames == 15 &&
          clip.in_point.format == MACHCTL_FORMAT_UNDETERMINED);
    /* The 2.5 seconds in the list become 2500 ms, and a column left out becomes the default
       marker. */
    CHECK(clip.preroll_ms == 2500 && clip.postroll_ms == MACHCTL_CAPTURE_ROLL_DEFAULT);
    CHECK(machctl_capture_list_clip(list, 3, &clip) == MACHCTL_ERR_INVALID_ARGUMENT);
    CHECK(machctl_capture_list_clip(list, -1, &clip) == MACHCTL_ERR_INVALID_ARGUMENT);
    /* A record of an earlier, smaller kind is filled to its size; one without the points is
     * refused. */
    memset(&clip, 0x5A, sizeof clip);
    clip.size = (uint32_t)offsetof(machctl_capture_clip, preroll_ms);
    CHECK_OK(machctl_capture_list_clip(list, 0, &clip));
    /* The size given ends where preroll_ms begins, so that member must keep the fill while the
       points before it are delivered. */
    CHECK(clip.size == offsetof(machctl_capture_clip, preroll_ms) && clip.preroll_ms == 0x5A5A5A5A);
    /* A record that ends before the out-point could not describe a clip, so it is refused instead
       of partly filled. */
    clip.size = (uint32_t)offsetof(machctl_capture_clip, out_point);
    CHECK(machctl_capture_list_clip(list, 0, &clip) == MACHCTL_ERR_INVALID_ARGUMENT);

    /* A text with an error adds none of its clips and says which line. */
    CHECK(machctl_capture_list_parse_text(list, kBad, strlen(kBad), MACHCTL_CAPTURE_LIST_CSV) ==
          MACHCTL_ERR_INVALID_ARGUMENT);
    /* Still the three earlier clips: the good alpha line of the bad text was not added either, so
       a caller can correct the text and parse it again without getting duplicates. */
    CHECK(machctl_capture_list_count(list) == 3);
    CHECK(machctl_capture_list_finding_count(list) >= 1);
    finding = Finding(list, 0);
    CHECK(finding.level == MACHCTL_CAPTURE_FINDING_ERROR && finding.line == 3 &&
          finding.text[0] != '\0');
    CHECK(machctl_capture_list_findings_dropped(list) == 0);
    finding.size = (uint32_t)offsetof(machctl_capture_finding, line);
    CHECK(machctl_capture_list_finding(list, 0, &finding) == MACHCTL_ERR_INVALID_ARGUMENT);
    finding.size = sizeof finding;
    CHECK(machctl_capture_list_finding(list, machctl_capture_list_finding_count(list), &finding) ==
          MACHCTL_ERR_INVALID_ARGUMENT);
    /* A file that is not there: an error finding with the system's reason. */
    CHECK_OK(machctl_capture_list_clear(list));
    /* Clearing removes the findings along with the clips, so the next parse starts with finding 0. */
    CHECK(machctl_capture_list_count(list) == 0 && machctl_capture_list_finding_count(list) == 0);
    /* A missing file returns the same code as a faulty text; the system's reason is found in the
       finding alone. */
    CHECK(machctl_capture_list_parse_file(list, "/nonexistent/machctl-list.csv", 0) ==
          MACHCTL_ERR_INVALID_ARGUMENT);
    CHECK(Finding(list, 0).level == MACHCTL_CAPTURE_FINDING_ERROR);
    CHECK(machctl_capture_list_parse_file(list, NULL, 0) == MACHCTL_ERR_INVALID_ARGUMENT);

    /* The drop-frame separator marks a clip of a list. */
    CHECK_OK(machctl_capture_list_parse_text(list, kDropFrame, strlen(kDropFrame),
                                             MACHCTL_CAPTURE_LIST_CSV));
    clip.size = sizeof clip;
    CHECK_OK(machctl_capture_list_clip(list, 0, &clip));
    CHECK(clip.in_point.format == MACHCTL_FORMAT_DROP_FRAME &&
          clip.out_point.format == MACHCTL_FORMAT_DROP_FRAME && clip.out_point.frames == 10);

    /* A host's clips: checked as a list's are, drop-frame when a point says so. */
    CHECK_OK(machctl_capture_list_clear(list));
    clip = Clip("one", Timecode(1, 0, 0, 0, MACHCTL_FORMAT_NON_DROP),
                Timecode(1, 0, 10, 0, MACHCTL_FORMAT_NON_DROP));
    CHECK_OK(machctl_capture_list_add(list, &clip));
    /* Starts at 5 seconds, inside the first clip, which ends at 10, so the check against a tape
       later has an overlap to report. Its two points disagree on purpose: the in-point is
       non-drop, the out-point drop-frame. */
    clip = Clip("two", Timecode(1, 0, 5, 0, MACHCTL_FORMAT_NON_DROP),
                Timecode(1, 1, 0, 2, MACHCTL_FORMAT_DROP_FRAME));
    clip.size = (uint32_t)offsetof(machctl_capture_clip, preroll_ms); /* rolls: the run's */
    /* Lies beyond the size set just before, so it must not be read; the clip taken back from the
       list shows the default instead of 1234. */
    clip.preroll_ms = 1234;
    CHECK_OK(machctl_capture_list_add(list, &clip));
    CHECK(machctl_capture_list_count(list) == 2);
    clip.size = sizeof clip;
    CHECK_OK(machctl_capture_list_clip(list, 1, &clip));
    CHECK(clip.line == 0 && clip.preroll_ms == MACHCTL_CAPTURE_ROLL_DEFAULT &&
          clip.in_point.format == MACHCTL_FORMAT_DROP_FRAME);
    {
        machctl_capture_clip refused[4];
        int i;
        /* Each of these breaks one rule: an hour past 23, an empty name, a format the library does
           not have, and a name that fills its array without a terminating zero. */
        refused[0] = Clip("late", Timecode(24, 0, 0, 0, 0), Timecode(24, 0, 1, 0, 0));
        refused[1] = Clip("", Timecode(1, 0, 0, 0, 0), Timecode(1, 0, 1, 0, 0));
        refused[2] = Clip("odd", Timecode(1, 0, 0, 0, 9), Timecode(1, 0, 1, 0, 0));
        refused[3] = Clip("long", Timecode(1, 0, 0, 0, 0), Timecode(1, 0, 1, 0, 0));
        memset(refused[3].name, 'x', sizeof refused[3].name); /* no terminating zero */
        for (i = 0; i < 4; ++i) {
            CHECK(machctl_capture_list_add(list, &refused[i]) == MACHCTL_ERR_INVALID_ARGUMENT);
        }
        CHECK(machctl_capture_list_add(list, NULL) == MACHCTL_ERR_INVALID_ARGUMENT);
        /* None of the refused clips may have been added, not even in part. */
        CHECK(machctl_capture_list_count(list) == 2);
    }
    /* Against a tape: the overlap warns; on a non-drop tape the drop-frame mark is an error,
     * and 01:01:00;02 stands; on a drop-frame tape it is fine. */
    CHECK_OK(machctl_capture_list_check(list, MACHCTL_FORMAT_NON_DROP, &errors));
    CHECK(errors >= 1);
    CHECK_OK(machctl_capture_list_check(list, MACHCTL_FORMAT_DROP_FRAME, &errors));
    /* The count covers this check alone; the errors of the non-drop check before it remain in the
       findings but are not counted again. */
    CHECK(errors == 0);
    CHECK(machctl_capture_list_check(list, MACHCTL_FORMAT_UNDETERMINED, &errors) ==
          MACHCTL_ERR_INVALID_ARGUMENT);
    {
        int32_t i, warnings = 0;
        for (i = 0; i < machctl_capture_list_finding_count(list); ++i) {
            /* The comparison gives 0 or 1, so the sum counts the warnings. */
            warnings += Finding(list, i).level == MACHCTL_CAPTURE_FINDING_WARNING;
        }
        CHECK(warnings >= 2); /* the overlap, found by each check */
    }
    machctl_capture_list_free(list);
    machctl_capture_list_free(NULL);
}

/* What a capture run's callback saw. */
typedef struct CaptureTally {
    /* Indexed by event kind; MACHCTL_CAPTURE_EVENT_RUN_END has to be the highest kind, and
       TallyCapture drops numbers above it. */
    int32_t events[MACHCTL_CAPTURE_EVENT_RUN_END + 1];
    char order[64]; /* a letter a clip's event: b(egin) s(tart) t(stop) e(nd); r the run's end */
    int32_t clips[64];
    double offsets[8]; /* of each clip's start */
    int32_t outcomes[8];
    char runEnd[MACHCTL_CAPTURE_TEXT_CAPACITY];
    machctl_capture* stopAtStart; /* asks this run to stop at the first start */
    int32_t reentries;            /* events at which stopAtStart's step, run and free were refused */
} CaptureTally;

/* From the run's own callback, the calls that would step or free it are refused, and the
 * handle still answers afterwards. */
static void ReenterCapture(CaptureTally* tally) {
    /* The 7 in wait must survive, which shows that the refusal comes before the output is written. */
    uint32_t wait = 7;
    int32_t state = -1;
    CHECK(machctl_capture_step(tally->stopAtStart, &wait) == MACHCTL_ERR_INVALID_ARGUMENT);
    CHECK(wait == 7);
    CHECK(machctl_capture_run(tally->stopAtStart) == MACHCTL_ERR_INVALID_ARGUMENT);
    machctl_capture_free(tally->stopAtStart);
    /* Asked after the free, so a free that had taken effect would be caught here. The run is
       expected to be in progress, which is why this helper is not called at the run's end. */
    CHECK_OK(machctl_capture_state(tally->stopAtStart, &state, NULL));
    CHECK(state == MACHCTL_CAPTURE_RUN_RUNNING);
    ++tally->reentries;
}

static void MACHCTL_C_CALL TallyCapture(const machctl_capture_event* event, void* user) {
    CaptureTally* tally = (CaptureTally*)user;
    /* The letter for an event is found at its kind's index, with a blank for 0 as kinds start at
       1. Adding or renumbering kinds means changing this string too, because Capture compares the
       letters it yields. */
    static const char kLetters[] = " bstepnPRr";
    /* The next free place, found from the text itself, so the tally has to be zeroed before a run. */
    const size_t at = strlen(tally->order);
    CHECK(event->size == sizeof *event);
    if (event->kind <= 0 || event->kind > MACHCTL_CAPTURE_EVENT_RUN_END) {
        return;
    }
    ++tally->events[event->kind];
    /* Done at progress and notes as well, so the refusals are tried in many phases of the run. */
    if (tally->stopAtStart != NULL && event->kind != MACHCTL_CAPTURE_EVENT_RUN_END) {
        ReenterCapture(tally);
    }
    /* Progress and notes come in numbers that depend on timing, so they would make the expected
       order unpredictable. The length test keeps room for the terminating zero, and clips takes
       the clip number at the same index. */
    if (event->kind != MACHCTL_CAPTURE_EVENT_PROGRESS &&
        event->kind != MACHCTL_CAPTURE_EVENT_NOTE && at + 1 < sizeof tally->order) {
        tally->order[at] = kLetters[event->kind];
        tally->clips[at] = event->clip;
    }
    if (event->clip >= 0 && event->clip < 8) {
        if (event->kind == MACHCTL_CAPTURE_EVENT_START) {
            tally->offsets[event->clip] = event->offset_frames;
            if (tally->stopAtStart != NULL) {
                /* Asking for a stop is allowed from the callback, unlike stepping, running or
                   freeing: it leaves a request that the run acts on by itself. */
                CHECK_OK(machctl_capture_request_stop(tally->stopAtStart));
            }
        }
        if (event->kind == MACHCTL_CAPTURE_EVENT_CLIP_END) {
            tally->outcomes[event->clip] = event->outcome;
        }
    }
    if (event->kind == MACHCTL_CAPTURE_EVENT_RUN_END) {
        /* Copied into the tally so that the text can be examined after the run and after the
           callback has returned. */
        snprintf(tally->runEnd, sizeof tally->runEnd, "%s", event->text);
    }
}

static machctl_capture_counts CaptureCounts(machctl_capture* capture) {
    machctl_capture_counts counts;
    memset(&counts, 0, sizeof counts);
    counts.size = sizeof counts;
    CHECK_OK(machctl_capture_get_counts(capture, &counts));
    return counts;
}

/* Checks names, sidecar names, default options and the refusals, and then a run over an empty
   list, which ends without any command needing a connected deck. */
static void CaptureOffline(void) {
    machctl_deck* deck = NULL;
    machctl_capture_list* list = NULL;
    machctl_capture* capture = NULL;
    machctl_capture_options options;
    machctl_capture_result result;
    CaptureTally tally;
    int32_t state = -1, clip = 7;
    uint32_t wait = 7;

    CHECK(strcmp(machctl_capture_outcome_name(MACHCTL_CAPTURE_OUTCOME_DONE), "done") == 0);
    CHECK(strcmp(machctl_capture_outcome_name(99), "unknown") == 0);
    CHECK(strcmp(machctl_capture_reason_name(MACHCTL_CAPTURE_REASON_NO_TAPE), "no_tape") == 0);
    CHECK(strcmp(machctl_capture_reason_name(MACHCTL_CAPTURE_REASON_NONE), "") == 0);
    CHECK(strcmp(machctl_capture_event_name(MACHCTL_CAPTURE_EVENT_CLIP_BEGIN), "clip_begin") == 0);
    CHECK(strcmp(machctl_capture_phase_name(MACHCTL_CAPTURE_PHASE_CUEING), "cueing") == 0);
    CHECK(strcmp(machctl_capture_phase_name(-1), "unknown") == 0);
    /* The sidecars' names, by the run's own rule, bounded. */
    {
        char name[128];
        /* The clip number gets three digits, and the blank and the slash turn into underscores so
           the name is a single file name. A part above 1 adds ".part2" and so on, which keeps the
           sidecars of one clip apart. */
        CHECK_OK(machctl_capture_sidecar_name(3, "intro 1/2", 1, name, sizeof name));
        CHECK(strcmp(name, "003-intro_1_2.capture.json") == 0);
        CHECK_OK(machctl_capture_sidecar_name(12, "b", 2, name, sizeof name));
        CHECK(strcmp(name, "012-b.part2.capture.json") == 0);
        CHECK(machctl_capture_sidecar_name(3, "intro", 1, name, 10) ==
              MACHCTL_ERR_INVALID_ARGUMENT);
        CHECK(name[0] == '\0');
        CHECK(machctl_capture_sidecar_name(3, NULL, 1, name, sizeof name) ==
              MACHCTL_ERR_INVALID_ARGUMENT);
        /* Fills the buffer again, so that the empty string found after the next two refusals comes
           from them and not from the one before. */
        CHECK_OK(machctl_capture_sidecar_name(12, "b", 2, name, sizeof name));
        CHECK(machctl_capture_sidecar_name(-1, "b", 1, name, sizeof name) ==
              MACHCTL_ERR_INVALID_ARGUMENT);
        CHECK(machctl_capture_sidecar_name(3, "b", 0, name, sizeof name) ==
              MACHCTL_ERR_INVALID_ARGUMENT);
        CHECK(name[0] == '\0');
    }

    /* The defaults, filled to the host's size. */
    memset(&options, 0x5A, sizeof options);
    options.size = (uint32_t)offsetof(machctl_capture_options, handle_frames);
    CHECK_OK(machctl_capture_default_options(&options));
    /* The first two defaults are delivered, while handle_frames, just past the size given, keeps
       its fill. */
    CHECK(options.preroll_ms == 5000 && options.postroll_ms == 1000 &&
          options.handle_frames == 0x5A5A5A5A);
    options.size = sizeof options;
    CHECK_OK(machctl_capture_default_options(&options));
    CHECK(options.cue_timeout_ms == 300000u && options.lock_timeout_ms == 10000u &&
          options.running_frames == 5 && options.keep_going == 0 && options.dry_run == 0 &&
          options.output_directory[0] == '\0');
    options.size = 2;
    CHECK(machctl_capture_default_options(&options) == MACHCTL_ERR_INVALID_ARGUMENT);
    CHECK(machctl_capture_default_options(NULL) == MACHCTL_ERR_INVALID_ARGUMENT);

    CHECK_OK(machctl_deck_create(&deck));
    CHECK_OK(machctl_capture_list_create(&list));
    CHECK(machctl_capture_create(NULL, list, NULL, NULL, NULL, &capture) ==
          MACHCTL_ERR_INVALID_ARGUMENT);
    CHECK(machctl_capture_create(deck, NULL, NULL, NULL, NULL, &capture) ==
          MACHCTL_ERR_INVALID_ARGUMENT);
    CHECK(machctl_capture_create(deck, list, NULL, NULL, NULL, NULL) ==
          MACHCTL_ERR_INVALID_ARGUMENT);
    CHECK(capture == NULL);
    options.size = sizeof options;
    machctl_capture_default_options(&options);
    /* Leaves no terminating zero in the directory, so the library has to look for one within the
       array instead of reading on. */
    memset(options.output_directory, 'd', sizeof options.output_directory);
    CHECK(machctl_capture_create(deck, list, &options, NULL, NULL, &capture) ==
          MACHCTL_ERR_INVALID_ARGUMENT);
    CHECK(capture == NULL);
    CHECK(machctl_capture_step(NULL, &wait) == MACHCTL_ERR_INVALID_ARGUMENT);
    CHECK(machctl_capture_request_stop(NULL) == MACHCTL_ERR_INVALID_ARGUMENT);
    CHECK(machctl_capture_state(NULL, &state, &clip) == MACHCTL_ERR_INVALID_ARGUMENT);

    /* A list without a clip gives a runner whose first step ends the run and says why. */
    memset(&tally, 0, sizeof tally);
    /* Creating a run over an empty list succeeds and NULL options mean the defaults; the missing
       clips are reported when the run is stepped. */
    CHECK_OK(machctl_capture_create(deck, list, NULL, TallyCapture, &tally, &capture));
    CHECK_OK(machctl_capture_state(capture, &state, NULL));
    CHECK(state == MACHCTL_CAPTURE_RUN_READY);
    CHECK(machctl_capture_step(capture, &wait) == MACHCTL_ERR_INVALID_ARGUMENT);
    /* The callback has heard the reason by the time the failing step returns, so a host that only
       watches events learns of it too. */
    CHECK(tally.events[MACHCTL_CAPTURE_EVENT_RUN_END] == 1 && tally.runEnd[0] != '\0');
    /* A finished run is not started again; a new one has to be created. */
    CHECK(machctl_capture_run(capture) == MACHCTL_ERR_INVALID_ARGUMENT);
    CHECK_OK(machctl_capture_state(capture, &state, &clip));
    CHECK(state == MACHCTL_CAPTURE_RUN_FINISHED && clip == -1);
    CHECK(CaptureCounts(capture).clips == 0);
    result.size = sizeof result;
    CHECK(machctl_capture_get_result(capture, 0, &result) == MACHCTL_ERR_INVALID_ARGUMENT);
    machctl_capture_free(capture);
    machctl_capture_free(NULL);
    machctl_capture_list_free(list);
    machctl_deck_destroy(deck);
}

/* The three clips on the deck: each cued, started, stopped and done, in order; then a run the
 * callback stops at its first start. */
static void Capture(void) {
    machctl_deck* deck = NULL;
    machctl_capture_list* list = NULL;
    machctl_capture* capture = NULL;
    machctl_capture_options options;
    machctl_capture_result result;
    machctl_capture_counts counts;
    machctl_timecode start;
    CaptureTally tally;
    int32_t i, frames = -1;

    CHECK_OK(machctl_deck_create(&deck));
    /* unused */
    machctl_deck_set_port_index(deck, kDeckPort);
    CHECK_OK(machctl_deck_establish(deck));
    CHECK_OK(machctl_capture_list_create(&list));
    CHECK_OK(machctl_capture_list_parse_text(list, kThreeClips, strlen(kThreeClips), 0));
    options.size = sizeof options;
    CHECK_OK(machctl_capture_default_options(&options));
    /* Short rolls keep the test quick. They apply to alpha and gamma; beta keeps the 2.5 seconds
       from its own line of the list. */
    options.preroll_ms = 1000;
    options.postroll_ms = 200;
    memset(&tally, 0, sizeof tally);
    CHECK_OK(machctl_capture_create(deck, list, &options, TallyCapture, &tally, &capture));
    machctl_capture_list_free(list); /* the runner has its copy */
    CHECK_OK(machctl_capture_run(capture));
    /* Four letters for each clip, begin, start, stop and end, then one for the run. A retry, an
       extra part or a missed stop would change the string. */
    CHECK(strcmp(tally.order, "bstebstebster") == 0);
    /* Letters 0 to 3 belong to clip 0, 4 to 7 to clip 1 and 8 to 11 to clip 2; the run's end at 12
       has no clip and carries -1. */
    CHECK(tally.clips[0] == 0 && tally.clips[3] == 0 && tally.clips[4] == 1 &&
          tally.clips[11] == 2 && tally.clips[12] == -1);
    for (i = 0; i < 3; ++i) {
        CHECK(tally.outcomes[i] == MACHCTL_CAPTURE_OUTCOME_DONE);
        /* A negative offset would mean that recording began before the in-point. */
        CHECK(tally.offsets[i] >= 0.0);
        memset(&result, 0, sizeof result);
        result.size = sizeof result;
        CHECK_OK(machctl_capture_get_result(capture, i, &result));
        CHECK(result.clip == i && result.outcome == MACHCTL_CAPTURE_OUTCOME_DONE &&
              result.reason == MACHCTL_CAPTURE_REASON_NONE && result.parts == 1 &&
              result.attempts == 1 && result.breaks == 0);
        /* Exact equality of two doubles is right here, since the event and the result must report
           the same stored value and not two calculations of it. */
        CHECK(result.start_offset_frames == tally.offsets[i]);
        /* The list left the format open, so this one comes from the tape. */
        CHECK(result.started_at.format == MACHCTL_FORMAT_NON_DROP);
    }
    /* The first start came at a reading at or past the in-point. */
    CHECK_OK(machctl_capture_get_result(capture, 0, &result));
    CHECK_OK(machctl_timecode_to_frames(&result.started_at, &frames));
    start = Timecode(1, 0, 2, 0, MACHCTL_FORMAT_NON_DROP);
    /* The in-point 01:00:02:00 is frame 3602 x 30 = 108060. */
    CHECK(frames >= Frames(&start));
    CHECK(result.size == sizeof result);
    result.size = (uint32_t)offsetof(machctl_capture_result, outcome);
    CHECK(machctl_capture_get_result(capture, 0, &result) == MACHCTL_ERR_INVALID_ARGUMENT);
    counts = CaptureCounts(capture);
    CHECK(counts.clips == 3 && counts.done == 3 && counts.failed == 0 && counts.skipped == 0);
    CHECK(strstr(tally.runEnd, "3 clips: 3 done") != NULL);
    machctl_capture_free(capture);

    /* Stopped from the callback at the first start: that clip incomplete, the rest skipped. */
    CHECK_OK(machctl_capture_list_create(&list));
    CHECK_OK(machctl_capture_list_parse_text(list, kThreeClips, strlen(kThreeClips), 0));
    memset(&tally, 0, sizeof tally);
    CHECK_OK(machctl_capture_create(deck, list, &options, TallyCapture, &tally, &capture));
    /* Set after the creation because the handle does not exist before. That is early enough, since
       the callback hears nothing until the run is stepped. */
    tally.stopAtStart = capture;
    /* A run stopped by request still returns MACHCTL_OK; what became of the clips is in the
       results. */
    CHECK_OK(machctl_capture_run(capture));
    CHECK(tally.outcomes[0] == MACHCTL_CAPTURE_OUTCOME_INCOMPLETE);
    result.size = sizeof result;
    CHECK_OK(machctl_capture_get_result(capture, 0, &result));
    CHECK(result.reason == MACHCTL_CAPTURE_REASON_STOPPED);
    CHECK_OK(machctl_capture_get_result(capture, 2, &result));
    CHECK(result.outcome == MACHCTL_CAPTURE_OUTCOME_SKIPPED &&
          result.reason == MACHCTL_CAPTURE_REASON_STOPPED && result.parts == 0);
    counts = CaptureCounts(capture);
    /* Every clip is accounted for: the one that was recording and the two that had not begun. */
    CHECK(counts.incomplete == 1 && counts.skipped == 2);
    CHECK(tally.reentries > 4);
    machctl_capture_free(capture);

    /* Freed while its first clip records: the callback gets the stop and the run's end during
     * the free. */
    memset(&tally, 0, sizeof tally);
    CHECK_OK(machctl_capture_create(deck, list, &options, TallyCapture, &tally, &capture));
    /* Steps by hand to catch the run in the middle of a clip, which machctl_capture_run would not
       allow. With pauses of 10 ms the limit allows about 30 seconds for cueing and preroll. */
    for (i = 0; i < 3000 && tally.events[MACHCTL_CAPTURE_EVENT_START] == 0; ++i) {
        CHECK_OK(machctl_capture_step(capture, NULL));
        Pause();
    }
    CHECK(tally.events[MACHCTL_CAPTURE_EVENT_START] == 1 &&
          tally.events[MACHCTL_CAPTURE_EVENT_STOP] == 0);
    /* Because the callback is still called from here, the tally must outlive the run. The list and
       the deck are freed after it. */
    machctl_capture_free(capture);
    CHECK(tally.events[MACHCTL_CAPTURE_EVENT_STOP] == 1 &&
          tally.events[MACHCTL_CAPTURE_EVENT_RUN_END] == 1);
    machctl_capture_list_free(list);
    machctl_deck_destroy(deck);
}

/* ---- The device side ------------------------------------------------------------------------ */

/* A host of the test's own: it records what it was told and answers as the test sets it. */
typedef struct DeviceTally {
    machctl_device* device;         /* the device it answers for */
    machctl_device_command last;    /* the last command */
    int32_t commands;               /* commands told */
    uint8_t refuseWith;             /* NAK bits for every command, 0 to take them */
    int32_t refuseStatus;           /* 1: the status sense is refused */
    int32_t answerSource;           /* the source a time sense is answered with, -1: as asked */
    int32_t reentered;              /* the calls from the callback that were refused */
    uint64_t advancedTo;            /* the last time advanced to */
    int32_t hours;                  /* the label's hours and frames a time sense is answered */
    int32_t frames;                 /* with */
} DeviceTally;

static void MACHCTL_C_CALL TallyAdvance(uint64_t now_us, void* user) {
    ((DeviceTally*)user)->advancedTo = now_us;
}

/* From its own callback a device is neither served, stopped nor freed; its readings work. */
static void ReenterDevice(DeviceTally* tally) {
    /* A valid block, checksum included (20 + 01 = 21), so the refusal below is due to the call's
       timing and not to its contents. */
    static const uint8_t play[] = {0x20, 0x01, 0x21};
    uint8_t out[4];
    size_t taken = 0;
    machctl_device_counts counts;
    counts.size = sizeof counts;
    tally->reentered += machctl_device_receive(tally->device, play, sizeof play, 0) ==
                        MACHCTL_ERR_INVALID_ARGUMENT;
    tally->reentered += machctl_device_take_due(tally->device, 0, out, sizeof out, &taken,
                                                NULL) == MACHCTL_ERR_INVALID_ARGUMENT;
    tally->reentered += machctl_device_stop(tally->device) == MACHCTL_ERR_INVALID_ARGUMENT;
    tally->reentered += machctl_device_close(tally->device) == MACHCTL_ERR_INVALID_ARGUMENT;
    machctl_device_free(tally->device); /* does nothing */
    /* This call must succeed, so one command adds 5 to the counter: four refusals and this
       reading. */
    tally->reentered += machctl_device_get_counts(tally->device, &counts) == MACHCTL_OK;
}

static uint8_t MACHCTL_C_CALL TallyCommand(const machctl_device_command* command, void* user) {
    DeviceTally* tally = (DeviceTally*)user;
    /* The record is copied because DeviceByHand examines it after the callback has returned. */
    tally->last = *command;
    ++tally->commands;
    ReenterDevice(tally);
    return tally->refuseWith;
}

static int32_t MACHCTL_C_CALL TallyStatus(uint8_t* status, void* user) {
    DeviceTally* tally = (DeviceTally*)user;
    int i;
    /* Byte N becomes 0xA0 + N, so a reply shows which status bytes were sent. */
    for (i = 0; i < MACHCTL_DEVICE_STATUS_BYTES; ++i) {
        status[i] = (uint8_t)(0xA0 + i);
    }
    /* Non-zero lets the status go out, 0 turns the sense into a NAK. */
    return !tally->refuseStatus;
}

/* The record arrives with the source that was asked for. Replacing it answers from another source,
   as a deck may when it was left the choice. The hours and frames come from the tally so that
   impossible labels can be tried, and timer 2 is refused by returning 0. */
static int32_t MACHCTL_C_CALL TallyTime(machctl_device_time* time, void* user) {
    DeviceTally* tally = (DeviceTally*)user;
    if (tally->answerSource >= 0) {
        time->source = tally->answerSource;
    }
    time->hours = tally->hours;
    time->minutes = 2;
    time->seconds = 3;
    time->frames = tally->frames;
    time->drop_frame = 1;
    /* Sent lowest byte first, so the reply carries 11 22 33 44. */
    time->user_bits = 0x44332211u;
    return time->source != MACHCTL_DEVICE_TIME_TIMER2;
}

/* The block with its checksum into the device at now_us, and the reply due at once; returns
 * the reply's length. */
static size_t Exchange(machctl_device* device, const uint8_t* bytes, size_t count,
                       uint64_t now_us, uint8_t* reply) {
    /* Has to take the checksum as well, so count may be at most MACHCTL_RAW_BLOCK_MAX - 1; the
       longest block used here has 6 bytes. */
    uint8_t block[MACHCTL_RAW_BLOCK_MAX];
    uint8_t sum = 0;
    size_t i, taken = 0;
    for (i = 0; i < count; ++i) {
        block[i] = bytes[i];
        /* The checksum is the sum of the bytes modulo 256: 24 31 15 10 00 01 gives 7B. */
        sum = (uint8_t)(sum + bytes[i]);
    }
    block[count] = sum;
    CHECK_OK(machctl_device_receive(device, block, count + 1, now_us));
    /* Asks as if a second had passed, by which time any delay the device keeps before replying is
       over. Time is whatever the caller passes in, so nothing is really waited for. */
    CHECK_OK(machctl_device_take_due(device, now_us + 1000000, reply, MACHCTL_RAW_BLOCK_MAX,
                                     &taken, NULL));
    return taken;
}

static int Replied(const uint8_t* reply, size_t length, const uint8_t* expected, size_t count) {
    /* The lengths are compared first, so leftovers of a longer reply before it cannot make a short
       one match. */
    return length == count && memcmp(reply, expected, count) == 0;
}

/* Feeds blocks with made-up times into a device without a line and compares the replies byte for
   byte. The tally is switched between the steps to make the host accept, refuse or answer
   differently, and is put back afterwards, because the counts at the end cover all the blocks. */
static void DeviceByHand(void) {
    static const uint8_t play[] = {0x20, 0x01}, other[] = {0x20, 0x99};
    /* The label follows as frames, seconds, minutes, hours with two decimal digits to a byte: 15
       10 00 01 is 01:00:10:15. */
    static const uint8_t cue[] = {0x24, 0x31, 0x15, 0x10, 0x00, 0x01};
    /* By the speed law the data byte 0x40 is 64, and 10^(64/32 - 2) is 1, play speed. */
    static const uint8_t shuttle[] = {0x21, 0x13, 0x40};
    /* In the status sense 0x23 asks for 3 bytes from byte 2 on, which gives A2 A3 A4 in the
       expected reply. */
    static const uint8_t status[] = {0x61, 0x20, 0x23}, ltc[] = {0x61, 0x0C, 0x01};
    static const uint8_t choice[] = {0x61, 0x0C, 0x03}, timer2[] = {0x61, 0x0C, 0x08};
    static const uint8_t bits[] = {0x61, 0x0C, 0x10}, type[] = {0x00, 0x11};
    static const uint8_t ack[] = {0x10, 0x01, 0x11}, nak[] = {0x11, 0x12, 0x01, 0x24};
    static const uint8_t statusReply[] = {0x73, 0x20, 0xA2, 0xA3, 0xA4, 0x7C};
    /* The frames byte is 0x44 for frame 4: the drop-frame flag adds 0x40 to the digits. The second
       byte names the source that answered, so VITC has 06 in the same place. */
    static const uint8_t ltcReply[] = {0x74, 0x04, 0x44, 0x03, 0x02, 0x01, 0xC2};
    static const uint8_t vitcReply[] = {0x74, 0x06, 0x44, 0x03, 0x02, 0x01, 0xC4};
    static const uint8_t bitsReply[] = {0x74, 0x05, 0x11, 0x22, 0x33, 0x44, 0x23};
    static const uint8_t typeReply[] = {0x12, 0x11, 0x21, 0x30, 0x74};
    /* Hours and frames of labels to be refused, among them the first values past the end, hour 24
       and frame 30. */
    static const int32_t badLabels[][2] = {{99, 4}, {24, 4}, {-1, 4}, {1, 30}, {1, 45}, {1, 200}};
    machctl_device_host host;
    machctl_device_settings settings;
    machctl_device_counts counts;
    machctl_device* device = NULL;
    DeviceTally tally;
    uint8_t reply[MACHCTL_RAW_BLOCK_MAX];
    size_t length;
    uint64_t deadline = 0;
    intptr_t handle = 0;
    int32_t flag = 1;
    size_t i;

    memset(&tally, 0, sizeof tally);
    /* Zeroed memory will not do here, because 0 would count as a source to answer with; only a
       negative value means as asked. */
    tally.answerSource = -1;
    tally.hours = 1;
    tally.frames = 4;
    memset(&host, 0, sizeof host);
    host.size = sizeof host;
    host.advance = TallyAdvance;
    host.command = TallyCommand;
    host.status = TallyStatus;
    host.time = TallyTime;
    host.user = &tally;
    settings.size = sizeof settings;
    CHECK_OK(machctl_device_default_settings(&settings));
    CHECK(settings.size == sizeof settings && settings.device_type[0] == 0x20 &&
          settings.device_type[1] == 0x25 && settings.status_bytes_limit == 15 &&
          settings.nak_partial_blocks == 1 && settings.answers_device_type == 1);

    /* Exactly one of a whole host and a model; settings in range. */
    CHECK(machctl_device_new(NULL, NULL, NULL, &device) == MACHCTL_ERR_INVALID_ARGUMENT);
    host.status = NULL;
    /* Without its status callback a host is incomplete and is refused, while DeviceBridged shows
       that advance and time may be left out. */
    CHECK(machctl_device_new(&host, NULL, NULL, &device) == MACHCTL_ERR_INVALID_ARGUMENT);
    host.status = TallyStatus;
    host.size = 4;
    CHECK(machctl_device_new(&host, NULL, NULL, &device) == MACHCTL_ERR_INVALID_ARGUMENT);
    host.size = sizeof host;
    settings.status_bytes_limit = 16;
    CHECK(machctl_device_new(&host, NULL, &settings, &device) == MACHCTL_ERR_INVALID_ARGUMENT);
    CHECK(device == NULL);
    /* Small enough to matter, yet large enough for the three status bytes asked for below. The
       device type is changed too, so the reply shows the settings and not the defaults. */
    settings.status_bytes_limit = 3;
    settings.device_type[0] = 0x21;
    settings.device_type[1] = 0x30;
    CHECK_OK(machctl_device_new(&host, NULL, &settings, &device));
    /* The command callback calls back into this handle, so it has to be set before the first block
       is fed. */
    tally.device = device;

    /* Without a line: no handle, nothing due, line calls refused. */
    CHECK_OK(machctl_device_is_open(device, &flag));
    CHECK(flag == 0);
    CHECK_OK(machctl_device_poll_handle(device, &handle));
    CHECK(handle == -1);
    CHECK_OK(machctl_device_next_deadline_us(device, &deadline));
    /* The largest time stands for no deadline, so a host can take the minimum over several devices
       without a special case. */
    CHECK(deadline == UINT64_MAX);
    CHECK(machctl_device_start(device) == MACHCTL_ERR_PORT_NOT_OPEN);
    CHECK(machctl_device_service(device) == MACHCTL_ERR_PORT_NOT_OPEN);
    CHECK(machctl_device_open(device, NULL) == MACHCTL_ERR_INVALID_ARGUMENT);

    /* A command goes to the host with its times; its callback's re-entries are refused. */
    length = Exchange(device, play, sizeof play, 5000, reply);
    CHECK(Replied(reply, length, ack, sizeof ack));
    /* The block reaches the host with its checksum, hence length 3 and 0x21 at the end. */
    CHECK(tally.commands == 1 && tally.last.command == MACHCTL_DEVICE_CMD_PLAY &&
          tally.last.size == sizeof tally.last && tally.last.last_byte_us == 5000 &&
          tally.last.block_length == 3 && tally.last.block[2] == 0x21);
    /* The host's clock is brought to the time of the block. Taking the reply a second later did
       not move it. */
    CHECK(tally.advancedTo == 5000);
    CHECK(tally.reentered == 5);
    length = Exchange(device, cue, sizeof cue, 6000, reply);
    CHECK(Replied(reply, length, ack, sizeof ack));
    /* The label is decoded from its digits to plain numbers, and the speed is 0 for a command that
       has none. */
    CHECK(tally.last.command == MACHCTL_DEVICE_CMD_CUE_UP && tally.last.hours == 1 &&
          tally.last.minutes == 0 && tally.last.seconds == 10 && tally.last.frames == 15 &&
          tally.last.speed == 0.0);
    /* The hours were 1 in the cue before it, so 0 here shows that unused members are cleared. The
       speed is compared within a margin because it comes from a power of ten. */
    length = Exchange(device, shuttle, sizeof shuttle, 7000, reply);
    CHECK(tally.last.command == MACHCTL_DEVICE_CMD_SHUTTLE && tally.last.speed > 0.99 &&
          tally.last.speed < 1.01 && tally.last.hours == 0);
    /* Refused with the host's bits; a block the device does not know comes whole. */
    tally.refuseWith = MACHCTL_NAK_UNDEFINED_COMMAND;
    length = Exchange(device, other, sizeof other, 8000, reply);
    CHECK(Replied(reply, length, nak, sizeof nak));
    CHECK(tally.last.command == MACHCTL_DEVICE_CMD_OTHER && tally.last.block[1] == 0x99);
    /* Without this the commands that follow would be refused as well. */
    tally.refuseWith = 0;

    /* Senses: the host's status (at most the limit's bytes), or a refusal; its time data. */
    length = Exchange(device, status, sizeof status, 9000, reply);
    CHECK(Replied(reply, length, statusReply, sizeof statusReply));
    tally.refuseStatus = 1;
    length = Exchange(device, status, sizeof status, 10000, reply);
    CHECK(Replied(reply, length, nak, sizeof nak));
    tally.refuseStatus = 0;
    length = Exchange(device, ltc, sizeof ltc, 11000, reply);
    CHECK(Replied(reply, length, ltcReply, sizeof ltcReply));
    /* The request 0x03 leaves the choice between two sources; the host picks VITC, and the reply
       must name what was given, not what was asked. */
    tally.answerSource = MACHCTL_DEVICE_TIME_VITC;
    length = Exchange(device, choice, sizeof choice, 12000, reply);
    CHECK(Replied(reply, length, vitcReply, sizeof vitcReply));
    tally.answerSource = -1;
    length = Exchange(device, timer2, sizeof timer2, 13000, reply);
    /* TallyTime returns 0 for this source, and the device turns that into the same NAK as a
       refused command. */
    CHECK(Replied(reply, length, nak, sizeof nak));
    length = Exchange(device, bits, sizeof bits, 14000, reply);
    CHECK(Replied(reply, length, bitsReply, sizeof bitsReply));
    /* A label its BCD digits cannot carry is refused, not sent as other digits. */
    for (i = 0; i < sizeof badLabels / sizeof badLabels[0]; ++i) {
        tally.hours = badLabels[i][0];
        tally.frames = badLabels[i][1];
        length = Exchange(device, ltc, sizeof ltc, 14500, reply);
        CHECK(Replied(reply, length, nak, sizeof nak));
    }
    tally.hours = 1;
    tally.frames = 4;
    length = Exchange(device, type, sizeof type, 15000, reply);
    CHECK(Replied(reply, length, typeReply, sizeof typeReply));
    /* The play, the cue, the shuttle and the unknown block. */
    CHECK(tally.commands == 4); /* the senses and the device type are the device's */

    counts.size = sizeof counts;
    CHECK_OK(machctl_device_get_counts(device, &counts));
    /* unused */
    CHECK(counts.size == sizeof counts && counts.blocks == 17 && counts.naks == 9 &&
          counts.abandoned == 0 && counts.overruns == 0);
    /* unused */
    counts.size = 4;
    CHECK(machctl_device_get_counts(device, &counts) == MACHCTL_ERR_INVALID_ARGUMENT);
    machctl_device_free(device);
    machctl_device_free(NULL);
}

/* Two devices served by hand on one thread, the first one's command callback handing its block
 * to the second (a bridge): from the second one's callback the first is neither served, closed
 * nor freed, for it is in the middle of a block too. */
typedef struct DeviceBridge {
    machctl_device* first;
    machctl_device* second;
    int32_t refused; /* the calls on the first from the second's callback that were refused */
} DeviceBridge;

static uint8_t MACHCTL_C_CALL BridgeFirst(const machctl_device_command* command, void* user) {
    DeviceBridge* bridge = (DeviceBridge*)user;
    /* Hands the block on as it came, checksum and arrival time included, from inside the first
       device's callback. The second device may be fed here because it is not busy itself. */
    CHECK_OK(machctl_device_receive(bridge->second, command->block, command->block_length,
                                    command->last_byte_us));
    return 0;
}

static uint8_t MACHCTL_C_CALL BridgeSecond(const machctl_device_command* command, void* user) {
    static const uint8_t play[] = {0x20, 0x01, 0x21};
    DeviceBridge* bridge = (DeviceBridge*)user;
    (void)command;
    /* The two refusals are counted. That the free did nothing shows later, when the first device
       still sends its acknowledgement. */
    bridge->refused += machctl_device_receive(bridge->first, play, sizeof play, 0) ==
                       MACHCTL_ERR_INVALID_ARGUMENT;
    bridge->refused += machctl_device_close(bridge->first) == MACHCTL_ERR_INVALID_ARGUMENT;
    machctl_device_free(bridge->first); /* does nothing */
    return 0;
}

static int32_t MACHCTL_C_CALL BridgeStatus(uint8_t* status, void* user) {
    (void)status;
    (void)user;
    return 1;
}

/* Checks that a device counts as busy through a chain of callbacks on one thread, not just within
   its own callback. */
static void DeviceBridged(void) {
    static const uint8_t play[] = {0x20, 0x01}, ack[] = {0x10, 0x01, 0x11};
    machctl_device_host host;
    DeviceBridge bridge;
    uint8_t reply[MACHCTL_RAW_BLOCK_MAX];
    size_t length;

    memset(&bridge, 0, sizeof bridge);
    memset(&host, 0, sizeof host);
    host.size = sizeof host;
    host.status = BridgeStatus;
    host.user = &bridge;
    host.command = BridgeFirst;
    CHECK_OK(machctl_device_new(&host, NULL, NULL, &bridge.first));
    /* The same record serves both devices with a different command callback, so the test relies on
       the first device having kept its own copy. */
    host.command = BridgeSecond;
    CHECK_OK(machctl_device_new(&host, NULL, NULL, &bridge.second));
    length = Exchange(bridge.first, play, sizeof play, 1000, reply);
    CHECK(Replied(reply, length, ack, sizeof ack));
    CHECK(bridge.refused == 2);
    machctl_device_free(bridge.second);
    machctl_device_free(bridge.first);
}

/* Uses the ready model in place of a host's callbacks, and moves its tape by the times passed in,
   so the position after a second can be checked to the frame. */
static void DeviceModel(void) {
    static const uint8_t play[] = {0x20, 0x01}, ack[] = {0x10, 0x01, 0x11};
    machctl_device_model_settings settings;
    machctl_device_model* model = NULL;
    machctl_device* device = NULL;
    machctl_device_time now;
    machctl_device_host host;
    uint8_t reply[MACHCTL_RAW_BLOCK_MAX];
    char name[64];
    double speed = 0;
    size_t length;

    settings.size = sizeof settings;
    CHECK_OK(machctl_device_model_default_settings(&settings));
    CHECK(settings.format == MACHCTL_FORMAT_NON_DROP && settings.position.hours == 1 &&
          settings.tape_start.minutes == 59 && settings.length_seconds == 7200 &&
          settings.cassette_in == 1 && settings.local == 0);
    settings.format = 9;
    CHECK(machctl_device_model_new(&settings, &model) == MACHCTL_ERR_INVALID_ARGUMENT);
    CHECK(model == NULL);
    settings.format = MACHCTL_FORMAT_25;
    /* The last frame of a second at 25 frames a second; the position is now 01:00:00:24. */
    settings.position.frames = 24;
    CHECK_OK(machctl_device_model_new(&settings, &model));
    memset(&host, 0, sizeof host);
    host.size = sizeof host;
    /* A device has one source of answers. A host given along with a model is refused even when the
       host is empty. */
    CHECK(machctl_device_new(&host, model, NULL, &device) == MACHCTL_ERR_INVALID_ARGUMENT);
    CHECK_OK(machctl_device_new(NULL, model, NULL, &device));

    CHECK_OK(machctl_device_model_transport(model, name, sizeof name));
    CHECK(strcmp(name, "stop") == 0);
    CHECK(machctl_device_model_transport(model, name, 2) == MACHCTL_ERR_INVALID_ARGUMENT);
    length = Exchange(device, play, sizeof play, 1000000, reply);
    CHECK(Replied(reply, length, ack, sizeof ack));
    /* A second of play later the tape has moved on. */
    CHECK_OK(machctl_device_receive(device, NULL, 0, 2000000));
    length = Exchange(device, play, sizeof play, 2000000, reply);
    CHECK_OK(machctl_device_model_transport(model, name, sizeof name));
    CHECK(strcmp(name, "play") == 0);
    CHECK_OK(machctl_device_model_speed(model, &speed));
    CHECK(speed == 1.0);
    now.size = sizeof now;
    CHECK_OK(machctl_device_model_time(model, &now));
    /* One second of play from 01:00:00:24 adds 25 frames and ends at 01:00:01:24. The second play
       came at the same time as the advance and adds nothing. */
    CHECK(now.hours == 1 && now.minutes == 0 && now.seconds == 1 && now.frames == 24);
    /* A host's record of an earlier, smaller version is filled no further than its size. */
    memset(&now, 0x5A, sizeof now);
    now.size = (uint32_t)offsetof(machctl_device_time, minutes);
    CHECK_OK(machctl_device_model_time(model, &now));
    CHECK(now.size == offsetof(machctl_device_time, minutes) && now.hours == 1 &&
          now.minutes == 0x5A5A5A5A && now.user_bits == 0x5A5A5A5Au);
    now.size = 0;
    CHECK(machctl_device_model_time(model, &now) == MACHCTL_ERR_INVALID_ARGUMENT);
    CHECK_OK(machctl_device_model_set_local(model, 1));
    CHECK_OK(machctl_device_model_insert_cassette(model));
    /* The device answers out of the model, so it is freed first. */
    machctl_device_free(device);
    machctl_device_model_free(model);
    CHECK(machctl_device_model_speed(NULL, &speed) == MACHCTL_ERR_INVALID_ARGUMENT);
}

#if !defined(_WIN32)
/* The device on a pseudo-terminal of its own, its thread serving the ready model, driven by a
 * machctl_deck of this same program on that terminal. */
static void DeviceLine(void) {
    machctl_device_model* model = NULL;
    machctl_device* device = NULL;
    machctl_deck* deck = NULL;
    char path[MACHCTL_DEVICE_ADDRESS_CAPACITY], name[64], why[MACHCTL_DEVICE_ADDRESS_CAPACITY];
    int32_t state = -1, running = 0;
    uint16_t type = 0;

    CHECK_OK(machctl_device_model_new(NULL, &model));
    CHECK_OK(machctl_device_new(NULL, model, NULL, &device));
    CHECK(machctl_device_open(device, "/nonexistent/machctl-capi-device") ==
          MACHCTL_ERR_PORT_NOT_OPEN);
    /* The failed open leaves the device usable: its reason can be read, and the next open
       succeeds. */
    CHECK_OK(machctl_device_line_error(device, why, sizeof why));
    CHECK(strstr(why, "machctl-capi-device") != NULL);
    CHECK_OK(machctl_device_open(device, "pty"));
    CHECK_OK(machctl_device_line_path(device, path, sizeof path));
    CHECK(strncmp(path, "/dev/", 5) == 0);
    CHECK(machctl_device_line_path(device, path, 3) == MACHCTL_ERR_INVALID_ARGUMENT);
    /* Read again because the call with 3 bytes was given the same buffer, and the whole path is
       needed for the mapping below. */
    CHECK_OK(machctl_device_line_path(device, path, sizeof path));
    CHECK_OK(machctl_device_start(device));
    CHECK_OK(machctl_device_is_running(device, &running));
    CHECK(running == 1);
    /* While the device's own thread serves the line, serving it from here as well is refused. */
    CHECK(machctl_device_service(device) == MACHCTL_ERR_INVALID_ARGUMENT);

    /* The deck reaches the terminal through a port index, so the mapping must be in place before
       it connects. */
    CHECK_OK(machctl_map_serial_port(3, path));
    CHECK_OK(machctl_deck_create(&deck));
    CHECK_OK(machctl_deck_set_port_index(deck, 3));
    CHECK_OK(machctl_deck_establish(deck));
    CHECK_OK(machctl_deck_device_type(deck, &type));
    CHECK(type == 0x2025);
    CHECK_OK(machctl_deck_play(deck));
    CHECK_OK(machctl_deck_state(deck, &state));
    /* The command went through the deck, the terminal and the device's thread to the model. The
       deck's acknowledged play and state reading come first, so the model has taken the command by
       now. */
    CHECK_OK(machctl_device_model_transport(model, name, sizeof name));
    CHECK(strcmp(name, "play") == 0);
    machctl_deck_destroy(deck);
    /* Leads port 3 nowhere again, as MapPorts does, since the terminal goes away with the device. */
    machctl_map_serial_port(3, "/nonexistent/machctl-capi-test");

    CHECK_OK(machctl_device_stop(device));
    CHECK_OK(machctl_device_is_running(device, &running));
    CHECK(running == 0);
    CHECK_OK(machctl_device_close(device));
    CHECK_OK(machctl_device_line_path(device, path, sizeof path));
    /* After the close there is no line, and the path is an empty string with a successful call. */
    CHECK(path[0] == '\0');
    machctl_device_free(device);
    machctl_device_model_free(model);
}
#endif

/* Returns 0 when ports cannot be mapped on this platform, and main then ends with status 2 before
   any test has run. */
static int MapPorts(const char* device) {
#if defined(_WIN32)
    (void)device;
    printf("--device is for POSIX hosts; Windows names its COM ports\n");
    return 0;
#else
    int32_t index;
    for (index = 0; index <= 4; ++index) {
        /* Maps port 1 to the missing path as well, so the deck's own mapping has to come after the
           loop. */
        CHECK_OK(machctl_map_serial_port(index, "/nonexistent/machctl-capi-test"));
    }
    CHECK_OK(machctl_map_serial_port(kDeckPort, device));
    CHECK(machctl_map_serial_port(-1, device) == MACHCTL_ERR_INVALID_ARGUMENT);
    return 1;
#endif
}

int main(int argc, char** argv) {
    /* Functions that share a name run together when it is chosen, though not next to each other:
       they keep their place in the table. Names given on the command line choose but do not
       reorder. */
    static const struct {
        const char* name;
        void (*run)(void);
    } groups[] = {{"offline", CodesAndStates},   {"offline", Timecodes},
                  {"offline", MissingArguments}, {"deck", Deck},
                  {"extended", Extended},        {"enumeration", Enumeration},
                  {"reconnect", Reconnect},      {"offline", MonitorOffline},
                  {"monitor", Monitor},          {"offline", CaptureList},
                  {"offline", CaptureOffline},   {"capture", Capture},
                  {"device", DeviceByHand},      {"device", DeviceBridged},
                  {"device", DeviceModel},
#if !defined(_WIN32)
                  {"device_line", DeviceLine},
#endif
    };
    int first = 1, named, i;
    size_t g;
    /* The option is recognised as the first argument alone and needs its path; anywhere else it is
       compared with the group names and matches none. */
    if (argc > 2 && strcmp(argv[1], "--device") == 0) {
        if (!MapPorts(argv[2])) {
            return 2;
        }
        first = 3;
    }
    named = argc > first;
    for (g = 0; g < sizeof groups / sizeof groups[0]; ++g) {
        /* With no names every entry runs; otherwise one matching name is enough, and a name given
           twice does not run a group twice. */
        int chosen = !named;
        for (i = first; i < argc; ++i) {
            chosen = chosen || strcmp(argv[i], groups[g].name) == 0;
        }
        if (chosen) {
            groups[g].run();
        }
    }
    printf("capi-c: %d passed, %d failed\n", g_passed, g_failed);
    /* Zero failures are not enough: a run in which nothing passed counts as failed, such as one
       without --device whose only argument matches no group. */
    return g_failed == 0 && g_passed > 0 ? 0 : 1;
}
