/*
 * Acts as a deck for a controller to drive: the library's ready model (a 30 fps tape standing
 * at 01:00:00:00) behind a device on a line, served by a thread of the library. Prints the path
 * a controller opens, then each change of the transport with the tape's timecode, for SECONDS
 * seconds (0, the default: until Ctrl-C or SIGTERM), then the blocks it answered.
 *
 *   act_as_deck [ADDRESS] [SECONDS]    ADDRESS: "pty" (the default on POSIX: a new
 *                                      pseudo-terminal), a terminal, COM3 (Windows: the
 *                                      default is COM1), tcp://127.0.0.1:9000
 *
 *   machctl --device /dev/pts/5 play   # the path it printed, from another terminal
 */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 200809L /* nanosleep */
#endif
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <time.h>
#endif

#include "capi/machctl_c.h"

#if defined(_WIN32)
static const char kDefaultAddress[] = "COM1";
#else
static const char kDefaultAddress[] = "pty";
#endif
/* How often the transport is looked at. */
static const long kLookMs = 20;
static const char kUsage[] =
    "usage: act_as_deck [ADDRESS] [SECONDS]\n"
    "  ADDRESS  pty (a new pseudo-terminal; the default on POSIX), a terminal, COM3 (the\n"
    "           default on Windows is COM1), tcp://127.0.0.1:9000\n"
    "  SECONDS  how long to act as a deck; 0 (the default): until Ctrl-C or SIGTERM\n";

/* Set by Ctrl-C or SIGTERM: the deck stops, closes its line and says what it answered. */
static volatile sig_atomic_t g_Stop = 0;

static void OnSignal(int signal_number) {
    (void)signal_number;
    g_Stop = 1;
}

static void SleepMs(long milliseconds) {
#if defined(_WIN32)
    Sleep((DWORD)milliseconds);
#else
    struct timespec pause;
    pause.tv_sec = milliseconds / 1000;
    pause.tv_nsec = (milliseconds % 1000) * 1000000L;
    nanosleep(&pause, NULL);
#endif
}

static int Failed(const char* what, machctl_result code, machctl_device* device) {
    const char* name = machctl_code_name(code);
    char why[256] = "";
    if (device != NULL) {
        machctl_device_line_error(device, why, sizeof why);
    }
    fprintf(stderr, "%s: %s (%ld): %s%s%s\n", what, name != NULL ? name : "system error",
            (long)code, machctl_code_text(code), why[0] != '\0' ? ": " : "", why);
    return 1;
}

int main(int argc, char** argv) {
    const char* address = argc > 1 ? argv[1] : kDefaultAddress;
    long seconds = 0, looks = 0;
    char* end = NULL;
    machctl_device_model* model = NULL;
    machctl_device* device = NULL;
    machctl_device_time now;
    machctl_device_counts counts;
    char path[MACHCTL_DEVICE_ADDRESS_CAPACITY], transport[64], last[64] = "";
    machctl_result result;

    if (argc > 1 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        fputs(kUsage, stdout);
        return 0;
    }
    if (argc > 2) {
        seconds = strtol(argv[2], &end, 10);
    }
    if (argc > 3 || (end != NULL && (*end != '\0' || end == argv[2] || seconds < 0))) {
        fputs(kUsage, stderr);
        return 2;
    }
    signal(SIGINT, OnSignal);
    signal(SIGTERM, OnSignal);
    if ((result = machctl_device_model_new(NULL, &model)) != MACHCTL_OK ||
        (result = machctl_device_new(NULL, model, NULL, &device)) != MACHCTL_OK) {
        machctl_device_model_free(model);
        return Failed("device", result, NULL);
    }
    if ((result = machctl_device_open(device, address)) != MACHCTL_OK ||
        (result = machctl_device_start(device)) != MACHCTL_OK) {
        Failed(address, result, device);
        machctl_device_free(device);
        machctl_device_model_free(model);
        return 1;
    }
    machctl_device_line_path(device, path, sizeof path);
    printf("%s\n", path);
    fflush(stdout);

    while (!g_Stop && (seconds == 0 || looks * kLookMs < seconds * 1000)) {
        machctl_device_model_transport(model, transport, sizeof transport);
        if (strcmp(transport, last) != 0) {
            now.size = sizeof now;
            machctl_device_model_time(model, &now);
            printf("transport: %s at %02d:%02d:%02d:%02d\n", transport, (int)now.hours,
                   (int)now.minutes, (int)now.seconds, (int)now.frames);
            fflush(stdout);
            memcpy(last, transport, sizeof last);
        }
        SleepMs(kLookMs);
        ++looks;
    }

    counts.size = sizeof counts;
    machctl_device_get_counts(device, &counts);
    printf("answered %lu blocks, %lu NAKs\n", (unsigned long)counts.blocks,
           (unsigned long)counts.naks);
    machctl_device_free(device); /* stops its thread first */
    machctl_device_model_free(model);
    return 0;
}
