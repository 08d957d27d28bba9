/*
 * Plays the tape and prints the timecode of every frame for a number of frames, pulled from a
 * deck monitor's queue, with each reading's continuity; then stops.
 *
 *   monitor_timecode [PORT] [DEVICE] [FRAMES]   PORT defaults to 1 (COM1); DEVICE (POSIX) maps
 *                                               it; FRAMES defaults to 30
 */
#include <stdio.h>
#include <stdlib.h>

#include "capi/machctl_c.h"

static int Failed(const char* what, machctl_result code) {
    const char* name = machctl_code_name(code);
    fprintf(stderr, "%s: %s (%ld): %s\n", what, name != NULL ? name : "system error", (long)code,
            machctl_code_text(code));
    return 1;
}

int main(int argc, char** argv) {
    machctl_deck* deck = NULL;
    machctl_monitor* monitor = NULL;
    machctl_monitor_event event;
    machctl_monitor_counts counts;
    char text[16];
    int32_t port = argc > 1 ? (int32_t)atoi(argv[1]) : 1;
    long frames = argc > 3 ? atol(argv[3]) : 30, readings = 0;
    machctl_result result;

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
        (result = machctl_deck_play(deck)) != MACHCTL_OK ||
        (result = machctl_monitor_create(deck, 0, &monitor)) != MACHCTL_OK ||
        (result = machctl_monitor_start(monitor)) != MACHCTL_OK) {
        machctl_monitor_free(monitor);
        machctl_deck_destroy(deck);
        return Failed("monitor", result);
    }
    /* Each pull waits up to a second; a loop of the host's own could look up in between. */
    while (readings < frames) {
        event.size = sizeof event;
        if (machctl_monitor_next_event(monitor, &event, 1000) != MACHCTL_OK ||
            event.kind == MACHCTL_EVENT_NONE) {
            break;
        }
        if (event.kind == MACHCTL_EVENT_TIMECODE) {
            machctl_timecode_format(&event.timecode, text, sizeof text);
            printf("timecode %s %s\n", text, machctl_continuity_name(event.continuity));
            ++readings;
        }
    }
    machctl_monitor_stop(monitor);
    counts.size = sizeof counts;
    machctl_monitor_get_counts(monitor, &counts);
    printf("monitored %lu frames, %lu missed\n", (unsigned long)counts.frames_read,
           (unsigned long)counts.missed_frames);
    machctl_monitor_free(monitor);
    machctl_deck_stop(deck);
    machctl_deck_destroy(deck);
    return readings >= frames ? 0 : 1;
}
