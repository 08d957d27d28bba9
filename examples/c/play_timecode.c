/*
 * Plays the tape, shows the timecode of five frames in turn while it runs, and stops.
 *
 *   play_timecode [PORT] [DEVICE]     PORT defaults to 1 (COM1); DEVICE (POSIX) maps it
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "capi/machctl_c.h"

static int Failed(const char* what, machctl_result code) {
    const char* name = machctl_code_name(code);
    fprintf(stderr, "%s: %s (%ld): %s\n", what, name != NULL ? name : "system error", (long)code,
            machctl_code_text(code));
    return 1;
}

int main(int argc, char** argv) {
    machctl_deck* deck = NULL;
    machctl_timecode timecode;
    char text[16] = "", shown[16];
    int32_t port = argc > 1 ? (int32_t)atoi(argv[1]) : 1, state = 0;
    machctl_result result;
    int read, tries;

#if !defined(_WIN32)
    if (argc > 2 && (result = machctl_map_serial_port(port, argv[2])) != MACHCTL_OK) {
        return Failed("map port", result);
    }
#endif
    if ((result = machctl_deck_create(&deck)) != MACHCTL_OK) {
        return Failed("create", result);
    }
    machctl_deck_set_port_index(deck, port);
    if ((result = machctl_deck_establish(deck)) != MACHCTL_OK ||
        (result = machctl_deck_play(deck)) != MACHCTL_OK) {
        machctl_deck_destroy(deck);
        return Failed("play", result);
    }
    /* The deck acknowledges at once; the state follows within a few status reads. */
    for (read = 0; read < 100 && state != MACHCTL_STATE_PLAY; ++read) {
        machctl_deck_state(deck, &state);
    }
    printf("state: %s\n", machctl_state_name(state));
    /* Five frames in turn: a reading within the frame last shown is made again. */
    shown[0] = '\0';
    for (read = 0; read < 5; ++read) {
        for (tries = 0; tries < 100 && strcmp(text, shown) == 0; ++tries) {
            if ((result = machctl_deck_timecode(deck, &timecode)) != MACHCTL_OK) {
                machctl_deck_destroy(deck);
                return Failed("timecode", result);
            }
            machctl_timecode_format(&timecode, text, sizeof text);
        }
        printf("timecode: %s\n", text);
        strcpy(shown, text);
    }
    result = machctl_deck_stop(deck);
    machctl_deck_destroy(deck);
    return result == MACHCTL_OK ? 0 : Failed("stop", result);
}
