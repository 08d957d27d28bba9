/*
 * Captures the clips of a list (CSV or CMX 3600) from the deck, in order: for each clip the
 * library cues the tape, plays it and calls back at the clip's in-point and out-point, where
 * a host starts and stops its recorder; this one prints the moments, and each clip's end.
 * Without a LIST (or with "-") it captures three short clips of its own. Exit status 0 when every
 * clip is done (in this run, or before it by the sidecars a resumed run reads), 1 when one is
 * not, 2 for a list that does not read.
 *
 *   capture_list [PORT] [DEVICE] [LIST] [OUTPUT]   PORT defaults to 1 (COM1); DEVICE (POSIX)
 *                                                  maps it ("-" for none); OUTPUT is the
 *                                                  directory of the sidecars and the summary
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "capi/machctl_c.h"

/* A list of its own: the preroll and postroll columns (seconds) keep it short. */
static const char kClips[] =
    "name,in,out,preroll,postroll\n"
    "opening,01:00:02:00,01:00:03:00,1,0.2\n"
    "interview,01:00:04:00,01:00:04:15,1,0.2\n"
    "closing,01:00:06:00,01:00:06:10,1,0.2\n";

static int Failed(const char* what, machctl_result code) {
    const char* name = machctl_code_name(code);
    fprintf(stderr, "%s: %s (%ld): %s\n", what, name != NULL ? name : "system error", (long)code,
            machctl_code_text(code));
    return 1;
}

/* The run's events, on the thread that runs it: a recorder would be started and stopped here,
 * without waiting for it (the next reading waits for the callback). */
static void MACHCTL_C_CALL OnEvent(const machctl_capture_event* event, void* user) {
    machctl_capture_list* list = (machctl_capture_list*)user;
    machctl_capture_clip clip;
    char timecode[16];
    clip.size = sizeof clip;
    if (event->clip < 0 || machctl_capture_list_clip(list, event->clip, &clip) != MACHCTL_OK) {
        clip.name[0] = '\0';
    }
    machctl_timecode_format(&event->timecode, timecode, sizeof timecode);
    switch (event->kind) {
        case MACHCTL_CAPTURE_EVENT_START:
            printf("start %s at %s, %.2f frames after its in-point\n", clip.name, timecode,
                   event->offset_frames);
            break;
        case MACHCTL_CAPTURE_EVENT_STOP:
            printf("stop %s at %s\n", clip.name, timecode);
            break;
        case MACHCTL_CAPTURE_EVENT_CLIP_END:
            /* The reason in words, when the clip did not simply end done. */
            printf("clip %d of %d, %s: %s%s%s%s\n", (int)event->clip + 1, (int)event->clip_count,
                   clip.name, machctl_capture_outcome_name(event->outcome),
                   event->reason != MACHCTL_CAPTURE_REASON_NONE ? " (" : "",
                   event->reason != MACHCTL_CAPTURE_REASON_NONE ? event->text : "",
                   event->reason != MACHCTL_CAPTURE_REASON_NONE ? ")" : "");
            break;
        case MACHCTL_CAPTURE_EVENT_NOTE:
        case MACHCTL_CAPTURE_EVENT_PAUSED:
        case MACHCTL_CAPTURE_EVENT_RUN_END:
            printf("%s: %s\n", machctl_capture_event_name(event->kind), event->text);
            break;
        default:
            break;
    }
    fflush(stdout);
}

/* True when every clip of the run is done, in it or, skipped by a resumed run, before it. */
static int AllDone(machctl_capture* capture) {
    machctl_capture_counts counts;
    machctl_capture_result result;
    int32_t i;
    counts.size = sizeof counts;
    if (machctl_capture_get_counts(capture, &counts) != MACHCTL_OK || counts.clips == 0) {
        return 0;
    }
    for (i = 0; i < counts.clips; ++i) {
        result.size = sizeof result;
        if (machctl_capture_get_result(capture, i, &result) != MACHCTL_OK ||
            (result.outcome != MACHCTL_CAPTURE_OUTCOME_DONE &&
             result.reason != MACHCTL_CAPTURE_REASON_DONE_BEFORE)) {
            return 0;
        }
    }
    return 1;
}

/* Reads the list; prints each finding as LIST:LINE: text. */
static int ReadList(machctl_capture_list* list, const char* path) {
    machctl_capture_finding finding;
    machctl_result result;
    int32_t i;
    result = path != NULL ? machctl_capture_list_parse_file(list, path, MACHCTL_CAPTURE_LIST_AUTO)
                          : machctl_capture_list_parse_text(list, kClips, strlen(kClips),
                                                            MACHCTL_CAPTURE_LIST_AUTO);
    for (i = 0; i < machctl_capture_list_finding_count(list); ++i) {
        finding.size = sizeof finding;
        machctl_capture_list_finding(list, i, &finding);
        fprintf(stderr, "%s:%d: %s\n", path != NULL ? path : "list", (int)finding.line,
                finding.text);
    }
    return result == MACHCTL_OK;
}

int main(int argc, char** argv) {
    machctl_deck* deck = NULL;
    machctl_capture_list* list = NULL;
    machctl_capture* capture = NULL;
    machctl_capture_options options;
    int done;
    int32_t port = argc > 1 ? (int32_t)atoi(argv[1]) : 1;
    const char* path = argc > 3 && strcmp(argv[3], "-") != 0 ? argv[3] : NULL;
    machctl_result result;

#if !defined(_WIN32)
    if (argc > 2 && strcmp(argv[2], "-") != 0 &&
        (result = machctl_map_serial_port(port, argv[2])) != MACHCTL_OK) {
        return Failed("map port", result);
    }
#endif
    if ((result = machctl_capture_list_create(&list)) != MACHCTL_OK) {
        return Failed("list", result);
    }
    if (!ReadList(list, path)) {
        machctl_capture_list_free(list);
        return 2;
    }
    options.size = sizeof options;
    machctl_capture_default_options(&options);
    if (argc > 4) {
        snprintf(options.output_directory, sizeof options.output_directory, "%s", argv[4]);
    }
    if ((result = machctl_deck_create(&deck)) != MACHCTL_OK) {
        machctl_capture_list_free(list);
        return Failed("create", result);
    }
    machctl_deck_set_port_index(deck, port);
    if ((result = machctl_deck_establish(deck)) != MACHCTL_OK ||
        (result = machctl_capture_create(deck, list, &options, OnEvent, list, &capture)) !=
            MACHCTL_OK ||
        (result = machctl_capture_run(capture)) != MACHCTL_OK) {
        machctl_capture_free(capture);
        machctl_capture_list_free(list);
        machctl_deck_destroy(deck);
        return Failed("capture", result);
    }
    done = AllDone(capture);
    machctl_capture_free(capture);
    machctl_capture_list_free(list);
    machctl_deck_destroy(deck);
    return done ? 0 : 1;
}
