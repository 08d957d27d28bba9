/*
 * The C interface from a program compiled as C: codes, timecodes and argument checks offline,
 * then a deck on port 1 (machctl-deck on a pseudo-terminal, or COM1 under Wine), enumeration,
 * and reconnecting.
 *
 *   machctl_capi_test [--device PATH] [offline] [deck] [enumeration] [reconnect]
 *
 * With --device (POSIX) port 1 is mapped to PATH and ports 0, 2, 3 and 4 to a path that does
 * not exist; under Wine the test script maps the COM ports. Without groups all four run.
 * Port 2 (200 on Windows) must lead nowhere.
 */
#include <stdio.h>
#include <string.h>

#include "capi/machctl_c.h"

static int g_passed;
static int g_failed;

static void Check(int ok, const char* what, int line) {
    if (ok) {
        ++g_passed;
    } else {
        ++g_failed;
        printf("FAIL line %d: %s\n", line, what);
    }
}
#define CHECK(condition) Check((condition) != 0, #condition, __LINE__)
#define CHECK_OK(call) CHECK((call) == MACHCTL_OK)

static const int32_t kDeckPort = 1;
#if defined(_WIN32)
static const int32_t kMissingPort = 200; /* no such COM port, not in Wine's registry either */
#else
static const int32_t kMissingPort = 2; /* mapped to a path that does not exist */
#endif

static machctl_timecode Timecode(int hours, int minutes, int seconds, int frames, int format) {
    machctl_timecode timecode;
    timecode.hours = (uint8_t)hours;
    timecode.minutes = (uint8_t)minutes;
    timecode.seconds = (uint8_t)seconds;
    timecode.frames = (uint8_t)frames;
    timecode.format = format;
    return timecode;
}

static int32_t Frames(const machctl_timecode* timecode) {
    int32_t frames = -1;
    CHECK_OK(machctl_timecode_to_frames(timecode, &frames));
    return frames;
}

static void CodesAndStates(void) {
    CHECK(MACHCTL_ERR_PLAY_FAILED == (int32_t)(0xC10E0010u - 0x80000000u) - 0x7FFFFFFF - 1);
    CHECK(MACHCTL_ERR_PLAY_FAILED < 0);
    CHECK(strcmp(machctl_code_name(MACHCTL_ERR_PLAY_FAILED), "MACHERR_PLAY_FAILED") == 0);
    CHECK(strcmp(machctl_code_name(MACHCTL_ERR_TIMECODE_CHECKSUM), "MACHERR_TIMECODE_CHECKSUM") ==
          0);
    CHECK(strcmp(machctl_code_name(MACHCTL_ERR_INVALID_ARGUMENT), "MACHERR_INVALID_ARGUMENT") == 0);
    CHECK(machctl_code_name(MACHCTL_OK) == NULL);
    CHECK(machctl_code_name(2) == NULL);
    CHECK(machctl_code_name(MACHCTL_CODE(0x0001)) == NULL);
    CHECK(strstr(machctl_code_text(MACHCTL_ERR_RECEIVE_FAILED), "did not answer") != NULL);
    CHECK(strstr(machctl_code_text(2), "system's error number") != NULL);
    CHECK(strcmp(machctl_code_text(MACHCTL_CODE(0x0001)), "An unknown failure.") == 0);
    CHECK(strcmp(machctl_state_name(MACHCTL_STATE_FAST_FORWARD), "fast forward") == 0);
    CHECK(strcmp(machctl_state_name(MACHCTL_STATE_NO_TAPE), "no tape") == 0);
    CHECK(strcmp(machctl_state_name(7), "unknown") == 0);
    CHECK(strcmp(machctl_state_name(MACHCTL_STATE_UNKNOWN), "unknown") == 0);
    CHECK(strcmp(machctl_state_name(1000), "unknown") == 0);
}

static void Timecodes(void) {
    static const struct {
        const char* text;
        int32_t format;
        machctl_result result;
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
        {"", 0, MACHCTL_ERR_INVALID_ARGUMENT, 0, 0, 0, 0, 0},
    };
    size_t i;
    machctl_timecode timecode;
    char text[16];
    uint64_t scr = 0;
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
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
    CHECK(Frames(&timecode) == 1800);
    CHECK_OK(machctl_timecode_from_frames(1800, MACHCTL_FORMAT_DROP_FRAME, &timecode));
    CHECK(timecode.minutes == 1 && timecode.frames == 2 && timecode.format == 1);
    /* Counts past either end clamp. */
    CHECK_OK(machctl_timecode_from_frames(-5, MACHCTL_FORMAT_NON_DROP, &timecode));
    CHECK(Frames(&timecode) == 0);
    CHECK_OK(machctl_timecode_from_frames(2147483647, MACHCTL_FORMAT_NON_DROP, &timecode));
    CHECK(timecode.hours == 255 && timecode.minutes == 59 && timecode.frames == 29);

    timecode = Timecode(0, 0, 1, 0, MACHCTL_FORMAT_NON_DROP);
    CHECK_OK(machctl_timecode_to_scr(&timecode, &scr));
    CHECK(scr == 30u * 900000u);
    CHECK_OK(
        machctl_timecode_from_scr((uint64_t)900900u * 1800u, MACHCTL_FORMAT_DROP_FRAME, &timecode));
    CHECK(timecode.minutes == 1 && timecode.frames == 2);

    timecode = Timecode(1, 2, 3, 4, MACHCTL_FORMAT_DROP_FRAME);
    CHECK_OK(machctl_timecode_format(&timecode, text, sizeof text));
    CHECK(strcmp(text, "01:02:03;04") == 0);
    timecode = Timecode(255, 255, 255, 255, MACHCTL_FORMAT_NON_DROP);
    CHECK_OK(machctl_timecode_format(&timecode, text, sizeof text));
    CHECK(strcmp(text, "255:255:255:255") == 0);
    CHECK(machctl_timecode_format(&timecode, text, 15) == MACHCTL_ERR_INVALID_ARGUMENT);
    CHECK(text[0] == '\0');
}

static void MissingArguments(void) {
    machctl_deck* deck = NULL;
    machctl_timecode timecode;
    int32_t state = 0;
    CHECK(machctl_deck_play(NULL) == MACHCTL_ERR_INVALID_ARGUMENT);
    CHECK(machctl_deck_state(NULL, &state) == MACHCTL_ERR_INVALID_ARGUMENT);
    CHECK(machctl_deck_create(NULL) == MACHCTL_ERR_INVALID_ARGUMENT);
    CHECK(machctl_timecode_to_frames(NULL, &state) == MACHCTL_ERR_INVALID_ARGUMENT);
    CHECK(machctl_timecode_parse(NULL, 0, &timecode) == MACHCTL_ERR_INVALID_ARGUMENT);
    CHECK(machctl_enumeration_count(NULL) == 0);
    machctl_deck_destroy(NULL);
    machctl_enumeration_free(NULL);

    CHECK_OK(machctl_deck_create(&deck));
    CHECK(machctl_deck_state(deck, NULL) == MACHCTL_ERR_INVALID_ARGUMENT);
    CHECK(machctl_deck_cue(deck, NULL) == MACHCTL_ERR_INVALID_ARGUMENT);
    CHECK(machctl_deck_set_port_index(deck, -1) == MACHCTL_ERR_INVALID_ARGUMENT);
    /* No connection yet: every command fails in its exchange, and the new machine's state. */
    CHECK(machctl_deck_play(deck) == MACHCTL_ERR_PORT_NOT_OPEN);
    CHECK(machctl_deck_timecode(deck, &timecode) == MACHCTL_ERR_PORT_NOT_OPEN);
    CHECK_OK(machctl_deck_state(deck, &state));
    CHECK(state == MACHCTL_STATE_NO_TAPE);
    /* A port that cannot be opened answers the system's error number. */
    CHECK_OK(machctl_deck_set_port_index(deck, kMissingPort));
    CHECK(machctl_deck_establish(deck) > 0);
    machctl_deck_destroy(deck);
}

/* Reads the state until it is the wanted one, a bounded number of times. */
static int Reaches(machctl_deck* deck, int32_t wanted) {
    int32_t state = MACHCTL_STATE_UNKNOWN;
    int attempt;
    for (attempt = 0; attempt < 2000 && state != wanted; ++attempt) {
        CHECK_OK(machctl_deck_state(deck, &state));
    }
    return state == wanted;
}

static int32_t DeckFrames(machctl_deck* deck) {
    machctl_timecode timecode;
    CHECK_OK(machctl_deck_timecode(deck, &timecode));
    return Frames(&timecode);
}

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
    CHECK(port == 1);
    CHECK_OK(machctl_deck_set_port_index(deck, kDeckPort));
    CHECK_OK(machctl_deck_establish(deck));
    CHECK_OK(machctl_deck_establish(deck));
    CHECK_OK(machctl_deck_is_established(deck, &flag));
    CHECK(flag == 1);
    CHECK_OK(machctl_deck_device_name(deck, name, sizeof name));
    CHECK(strcmp(name, "Sony") == 0);
    CHECK(machctl_deck_device_name(deck, name, 4) == MACHCTL_ERR_INVALID_ARGUMENT);
    CHECK(strcmp(name, "Son") == 0);
    CHECK_OK(machctl_deck_capabilities(deck, &caps));
    CHECK(caps == 0x3FFu);
    CHECK_OK(machctl_deck_in_remote_mode(deck, &flag));
    CHECK(flag == 1);
    CHECK_OK(machctl_deck_in_standby_mode(deck, &flag));
    CHECK(flag == 1); /* stopped with the tape threaded */
    CHECK(Reaches(deck, MACHCTL_STATE_STOP));
    CHECK_OK(machctl_deck_status_bytes(deck, status));
    CHECK((status[0] & 0x01) == 0 && (status[1] & 0x20) != 0); /* remote, stop */

    /* Play: the state follows and the timecode runs, read in the tape's format. */
    start = DeckFrames(deck);
    CHECK_OK(machctl_deck_play(deck));
    CHECK(Reaches(deck, MACHCTL_STATE_PLAY));
    now = start;
    for (attempt = 0; attempt < 5000 && now - start < 5; ++attempt) {
        now = DeckFrames(deck);
    }
    CHECK(now - start >= 5);
    CHECK_OK(machctl_deck_reset_timecode_format(deck));
    CHECK_OK(machctl_deck_timecode_format(deck, &flag));
    CHECK(flag == MACHCTL_FORMAT_UNDETERMINED);

    /* Cue to 01:00:10:00, then jog 5 frames from there. */
    target = Timecode(1, 0, 10, 0, MACHCTL_FORMAT_NON_DROP);
    CHECK_OK(machctl_deck_cue(deck, &target));
    CHECK(Reaches(deck, MACHCTL_STATE_CUED));
    CHECK_OK(machctl_deck_timecode(deck, &timecode));
    CHECK(timecode.hours == 1 && timecode.minutes == 0 && timecode.seconds == 10 &&
          timecode.frames == 0);
    start = Frames(&target);
    CHECK_OK(machctl_deck_jog(deck, 5));
    now = DeckFrames(deck);
    CHECK(now >= start + 5 && now <= start + 6);

    CHECK_OK(machctl_deck_shuttle(deck, -2.5));
    CHECK_OK(machctl_deck_shuttle_speed(deck, &speed));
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
    CHECK(machctl_deck_stop(deck) == MACHCTL_ERR_PORT_NOT_OPEN);
    machctl_deck_destroy(deck);
}

static void Enumeration(void) {
    machctl_enumeration* list = NULL;
    machctl_port_record record;
    CHECK_OK(machctl_enumerate(&list));
    CHECK(machctl_enumeration_count(list) == 2);
    CHECK_OK(machctl_enumeration_record(list, 0, &record));
    CHECK(strcmp(record.name_utf8, "Sony (COM1)") == 0);
    CHECK(record.name_utf16[0] == 'S' && record.name_utf16[10] == ')' &&
          record.name_utf16[11] == 0);
    CHECK(record.port_index == 1 && record.machine_type == MACHCTL_MACHINE_SONY);
    CHECK_OK(machctl_enumeration_record(list, 1, &record));
    CHECK(strcmp(record.name_utf8, "None") == 0);
    CHECK(record.port_index == -1 && record.machine_type == MACHCTL_MACHINE_UNKNOWN);
    CHECK(machctl_enumeration_record(list, 2, &record) == MACHCTL_ERR_INVALID_ARGUMENT);
    CHECK(machctl_enumeration_record(list, -1, &record) == MACHCTL_ERR_INVALID_ARGUMENT);
    machctl_enumeration_free(list);
}

static void Reconnect(void) {
    machctl_deck* deck = NULL;
    machctl_deck* rival = NULL;
    int flag = -1;
    CHECK_OK(machctl_deck_create(&deck));
    CHECK_OK(machctl_deck_create(&rival));
    CHECK_OK(machctl_deck_reacquire(deck));
    /* The port is held exclusively: a second handle cannot open it. */
    CHECK(machctl_deck_establish(rival) != MACHCTL_OK);
    CHECK_OK(machctl_deck_release(deck));
    CHECK_OK(machctl_deck_is_established(deck, &flag));
    CHECK(flag == 0);
    CHECK_OK(machctl_deck_establish(rival));
    CHECK_OK(machctl_deck_play(rival));
    machctl_deck_destroy(rival);
    CHECK_OK(machctl_deck_reacquire(deck));
    CHECK_OK(machctl_deck_stop(deck));
    machctl_deck_destroy(deck);
}

static int MapPorts(const char* device) {
#if defined(_WIN32)
    (void)device;
    printf("--device is for POSIX hosts; Windows names its COM ports\n");
    return 0;
#else
    int32_t index;
    for (index = 0; index <= 4; ++index) {
        CHECK_OK(machctl_map_serial_port(index, "/nonexistent/machctl-capi-test"));
    }
    CHECK_OK(machctl_map_serial_port(kDeckPort, device));
    CHECK(machctl_map_serial_port(-1, device) == MACHCTL_ERR_INVALID_ARGUMENT);
    return 1;
#endif
}

int main(int argc, char** argv) {
    static const struct {
        const char* name;
        void (*run)(void);
    } groups[] = {{"offline", CodesAndStates},   {"offline", Timecodes},
                  {"offline", MissingArguments}, {"deck", Deck},
                  {"enumeration", Enumeration},  {"reconnect", Reconnect}};
    int first = 1, named, i;
    size_t g;
    if (argc > 2 && strcmp(argv[1], "--device") == 0) {
        if (!MapPorts(argv[2])) {
            return 2;
        }
        first = 3;
    }
    named = argc > first;
    for (g = 0; g < sizeof groups / sizeof groups[0]; ++g) {
        int chosen = !named;
        for (i = first; i < argc; ++i) {
            chosen = chosen || strcmp(argv[i], groups[g].name) == 0;
        }
        if (chosen) {
            groups[g].run();
        }
    }
    printf("capi-c: %d passed, %d failed\n", g_passed, g_failed);
    return g_failed == 0 && g_passed > 0 ? 0 : 1;
}
