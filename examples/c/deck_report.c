/*
 * Says whether the deck will take commands: remote or local mode, tape or no tape; and what
 * the deck is, when it gives its device type.
 * Exit status 0 when the deck is ready, 3 when it is in local mode or has no tape.
 *
 *   deck_report [PORT] [DEVICE]      PORT defaults to 1 (COM1); DEVICE (POSIX) maps it
 */
#include <stdio.h>
#include <stdlib.h>

#include "capi/machctl_c.h"

int main(int argc, char** argv) {
    machctl_deck* deck = NULL;
    int32_t port = argc > 1 ? (int32_t)atoi(argv[1]) : 1, state = MACHCTL_STATE_UNKNOWN;
    int remote = 0, ready;
    int32_t video = MACHCTL_VIDEO_UNKNOWN;
    uint16_t type = 0;
    char model[32] = "";
    machctl_result result;

#if !defined(_WIN32)
    if (argc > 2) {
        machctl_map_serial_port(port, argv[2]);
    }
#endif
    if ((result = machctl_deck_create(&deck)) != MACHCTL_OK) {
        fprintf(stderr, "create: %s\n", machctl_code_text(result));
        return 1;
    }
    machctl_deck_set_port_index(deck, port);
    if ((result = machctl_deck_establish(deck)) != MACHCTL_OK) {
        /* Nothing answers: the system's error number, or no reply on the line. */
        fprintf(stderr, "no deck on port %ld: %s\n", (long)port, machctl_code_text(result));
        machctl_deck_destroy(deck);
        return 1;
    }
    if (machctl_deck_device_type(deck, &type) == MACHCTL_OK) {
        machctl_deck_model_name(deck, model, sizeof model);
        machctl_deck_video_system(deck, &video);
        printf("deck: %s (device type %04X), %s\n", model[0] ? model : "unknown model",
               (unsigned)type, machctl_video_system_name(video));
    }
    machctl_deck_in_remote_mode(deck, &remote);
    machctl_deck_state(deck, &state);
    printf("port %ld: %s mode, %s\n", (long)port, remote ? "remote" : "local",
           state == MACHCTL_STATE_NO_TAPE ? "no tape" : machctl_state_name(state));
    if (!remote) {
        printf("the deck ignores commands: set its REMOTE/LOCAL switch to REMOTE\n");
    }
    if (state == MACHCTL_STATE_NO_TAPE) {
        printf("insert a cassette\n");
    }
    ready = remote && state != MACHCTL_STATE_NO_TAPE;
    machctl_deck_destroy(deck);
    return ready ? 0 : 3;
}
