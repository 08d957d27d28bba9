/*
 * machctl_c.h: the C interface of the machine-control library.
 *
 * Plain C (C89 with <stdint.h>, C99, and C++), exported under these names without decoration
 * from libmachctl (libmachctl.so.N, libmachctl.dll), callable from any compiler and from
 * languages with a C foreign-function interface (C#, Delphi, Python's ctypes). No C++ type
 * crosses it and no exception leaves it.
 *
 * A machctl_deck is an opaque handle on a Sony 9-pin machine. Every operation returns a
 * machctl_result: 0 (MACHCTL_OK) is success; the library's own codes are negative
 * (MACHCTL_ERR_..., the values of the C++ interface's MACHERR_... codes); opening a port may
 * instead give the operating system's error number, a positive value. machctl_code_name and
 * machctl_code_text say what a code means.
 *
 * A handle is as thread-safe as the machine it drives: each command holds the machine's lock,
 * so commands from several threads never interleave on the line; releasing or re-establishing
 * the connection must not overlap a command on the same handle. Different handles share
 * nothing. The library starts no threads.
 */
#ifndef MACHCTL_C_H
#define MACHCTL_C_H

#include <stddef.h>
#include <stdint.h>

#if defined(MACHCTL_STATIC_LINK)
#define MACHCTL_C_API
#elif defined(_WIN32)
#if defined(MACHCTL_BUILDING_LIBRARY)
#define MACHCTL_C_API __declspec(dllexport)
#else
#define MACHCTL_C_API __declspec(dllimport)
#endif
#else
#define MACHCTL_C_API __attribute__((visibility("default")))
#endif

/* The C calling convention on every target, 32-bit Windows included. */
#if defined(_WIN32)
#define MACHCTL_C_CALL __cdecl
#else
#define MACHCTL_C_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Result codes ------------------------------------------------------------------------ */

typedef int32_t machctl_result;

/* 0xC10E0000 | condition, as the negative 32-bit value it is. */
#define MACHCTL_CODE(condition) ((machctl_result)(-0x3EF20000L + (condition)))

#define MACHCTL_OK 0
#define MACHCTL_ERR_OUT_OF_MEMORY MACHCTL_CODE(0x0002)
#define MACHCTL_ERR_PORT_SETUP_FAILED MACHCTL_CODE(0x0003)
#define MACHCTL_ERR_PORT_NOT_OPEN MACHCTL_CODE(0x0004)
#define MACHCTL_ERR_CONFIGURE_FAILED MACHCTL_CODE(0x0007)
#define MACHCTL_ERR_BUFFER_SIZES_FAILED MACHCTL_CODE(0x0008)
#define MACHCTL_ERR_CLOSE_FAILED MACHCTL_CODE(0x0009)
#define MACHCTL_ERR_SEND_FAILED MACHCTL_CODE(0x000A)
#define MACHCTL_ERR_RECEIVE_FAILED MACHCTL_CODE(0x000B)
#define MACHCTL_ERR_NO_COMMUNICATION MACHCTL_CODE(0x000C)
#define MACHCTL_ERR_NOT_SUPPORTED MACHCTL_CODE(0x000D)
#define MACHCTL_ERR_FLUSH_FAILED MACHCTL_CODE(0x000E)
#define MACHCTL_ERR_PLAY_FAILED MACHCTL_CODE(0x0010)
#define MACHCTL_ERR_STOP_FAILED MACHCTL_CODE(0x0011)
#define MACHCTL_ERR_REWIND_FAILED MACHCTL_CODE(0x0012)
#define MACHCTL_ERR_FAST_FORWARD_FAILED MACHCTL_CODE(0x0013)
#define MACHCTL_ERR_EJECT_FAILED MACHCTL_CODE(0x0014)
#define MACHCTL_ERR_SHUTTLE_FAILED MACHCTL_CODE(0x0015)
#define MACHCTL_ERR_TIMECODE_FAILED MACHCTL_CODE(0x0016)
#define MACHCTL_ERR_RELEASE_TAPE_FAILED MACHCTL_CODE(0x0017)
#define MACHCTL_ERR_STATUS_FAILED MACHCTL_CODE(0x0018)
#define MACHCTL_ERR_CUE_FAILED MACHCTL_CODE(0x0019)
#define MACHCTL_ERR_TIMECODE_CHECKSUM MACHCTL_CODE(0x0020)
/* An argument missing or out of range: a null handle or pointer, an index out of range, a
 * buffer too small, a text that is not a timecode (MACHERR_INVALID_ARGUMENT). */
#define MACHCTL_ERR_INVALID_ARGUMENT MACHCTL_CODE(0x0041)

/* The code's name ("MACHERR_PLAY_FAILED"), or NULL for a code of no name (success, a system
 * error number, an unknown value). The texts are static. */
MACHCTL_C_API const char* MACHCTL_C_CALL machctl_code_name(machctl_result code);
/* One sentence saying what the code means; never NULL. */
MACHCTL_C_API const char* MACHCTL_C_CALL machctl_code_text(machctl_result code);

/* ---- Transport states, machine types, capabilities, timecode formats --------------------- */

#define MACHCTL_STATE_UNKNOWN (-1)
#define MACHCTL_STATE_PLAY 0
#define MACHCTL_STATE_STOP 1
#define MACHCTL_STATE_REWIND 2
#define MACHCTL_STATE_FAST_FORWARD 3
#define MACHCTL_STATE_PAUSE 4
#define MACHCTL_STATE_SHUTTLE 5
#define MACHCTL_STATE_JOG 6
#define MACHCTL_STATE_CUED 8
#define MACHCTL_STATE_NO_TAPE 9

/* "play", "fast forward", "no tape" ...; "unknown" for any other value. Static. */
MACHCTL_C_API const char* MACHCTL_C_CALL machctl_state_name(int32_t state);

#define MACHCTL_MACHINE_UNKNOWN 0
#define MACHCTL_MACHINE_SONY 1
#define MACHCTL_MACHINE_GENERIC_DVCR 2

#define MACHCTL_CAPS_PLAY 0x001u
#define MACHCTL_CAPS_STOP 0x002u
#define MACHCTL_CAPS_REWIND 0x004u
#define MACHCTL_CAPS_FAST_FORWARD 0x008u
#define MACHCTL_CAPS_PAUSE 0x010u
#define MACHCTL_CAPS_FRAME_INC 0x020u
#define MACHCTL_CAPS_FRAME_DEC 0x040u
#define MACHCTL_CAPS_EJECT 0x080u
#define MACHCTL_CAPS_CUE 0x100u
#define MACHCTL_CAPS_SHUTTLE 0x200u

/* 0: 30 fps non-drop; 1: 29.97 fps drop-frame; 4: undetermined, counted as 0. */
#define MACHCTL_FORMAT_NON_DROP 0
#define MACHCTL_FORMAT_DROP_FRAME 1
#define MACHCTL_FORMAT_UNDETERMINED 4

/* ---- Timecode ---------------------------------------------------------------------------- */

/* A timecode: plain (not BCD) fields, stored as given, and the format that gives them a frame
 * count. Counts run from 0 (00:00:00:00) to the last frame of hour 255; conversions from a
 * count or an SCR outside that range clamp to the nearer end. */
typedef struct machctl_timecode {
    uint8_t hours;
    uint8_t minutes;
    uint8_t seconds;
    uint8_t frames;
    int32_t format;
} machctl_timecode;

MACHCTL_C_API machctl_result MACHCTL_C_CALL
machctl_timecode_to_frames(const machctl_timecode* timecode, int32_t* frames);
MACHCTL_C_API machctl_result MACHCTL_C_CALL
machctl_timecode_from_frames(int32_t frames, int32_t format, machctl_timecode* timecode);
/* An SCR counts 27 MHz ticks: 900,000 a frame at 30 fps, 900,900 at 29.97 fps. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL
machctl_timecode_to_scr(const machctl_timecode* timecode, uint64_t* scr);
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_timecode_from_scr(uint64_t scr, int32_t format,
                                                                      machctl_timecode* timecode);
/* "HH:MM:SS:FF", with ';' before the frames in drop-frame; a field of 100 or more takes three
 * digits. Needs 13 bytes for a timecode that its format can count (up to "255:59:59:29"), 16
 * for any field values; MACHCTL_ERR_INVALID_ARGUMENT (and an empty text) when smaller. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL
machctl_timecode_format(const machctl_timecode* timecode, char* text, size_t size);
/* Reads "H:MM:SS:FF" or "HH:MM:SS;FF" (one to three digits of hours up to 255, two digits
 * each after, minutes and seconds below 60, frames below 30); ';' or '.' before the frames
 * makes it drop-frame, else the format is the one given. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_timecode_parse(const char* text, int32_t format,
                                                                   machctl_timecode* timecode);

/* ---- Enumeration ------------------------------------------------------------------------- */

/* One port where a machine answered, or the final "None" / "None Available" entry (port
 * index -1, type MACHCTL_MACHINE_UNKNOWN). Names are zero-terminated in both encodings. */
typedef struct machctl_port_record {
    char name_utf8[96];
    uint16_t name_utf16[32];
    int32_t port_index;
    int32_t machine_type;
} machctl_port_record;

typedef struct machctl_enumeration machctl_enumeration;

/* Probes the port indices 0 to 4 (a port held open by anyone is not listed) and returns the
 * list, which the caller frees with machctl_enumeration_free. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_enumerate(machctl_enumeration** enumeration);
MACHCTL_C_API int32_t MACHCTL_C_CALL
machctl_enumeration_count(const machctl_enumeration* enumeration);
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_enumeration_record(
    const machctl_enumeration* enumeration, int32_t index, machctl_port_record* record);
MACHCTL_C_API void MACHCTL_C_CALL machctl_enumeration_free(machctl_enumeration* enumeration);

#if !defined(_WIN32)
/* POSIX only: the device file that a port index opens (a USB adapter, a pseudo-terminal); a
 * NULL or empty path removes the mapping. Otherwise index n opens /dev/comN when it exists,
 * else /dev/ttyS(n-1), and index 0 /dev/encport1. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_map_serial_port(int32_t port_index,
                                                                    const char* path);
#endif

/* ---- A machine --------------------------------------------------------------------------- */

typedef struct machctl_deck machctl_deck;

/* An idle Sony 9-pin machine, port index 1 (COM1); nothing is sent. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_create(machctl_deck** deck);
/* Closes the port and frees the handle, which no thread may use afterwards. NULL is ignored. */
MACHCTL_C_API void MACHCTL_C_CALL machctl_deck_destroy(machctl_deck* deck);

/* 0 is the "\\.\EncPort1" device, n from 1 up the comm port COMn; a negative index is
 * MACHCTL_ERR_INVALID_ARGUMENT. An established connection keeps its port; the index is used by
 * the next machctl_deck_establish. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_set_port_index(machctl_deck* deck,
                                                                        int32_t port_index);
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_port_index(machctl_deck* deck,
                                                                    int32_t* port_index);

/* Opens the port, sets 38400 baud 8O1 and reads the status once. Fails with why: the system's
 * error number when the device cannot be opened, the port's code when it cannot be set up,
 * the status read's code when no deck answers. Succeeds at once when already established. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_establish(machctl_deck* deck);
/* Closes the port and drops DTR. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_release(machctl_deck* deck);
/* Establishes communication again, with the same results as machctl_deck_establish. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_reacquire(machctl_deck* deck);
/* 1 while communication is established, else 0; asks nothing of the machine. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_is_established(machctl_deck* deck,
                                                                        int* established);

/* Transport commands: each waits for the deck's acknowledgement (three attempts). */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_play(machctl_deck* deck);
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_stop(machctl_deck* deck);
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_rewind(machctl_deck* deck);
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_fast_forward(machctl_deck* deck);
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_eject(machctl_deck* deck);
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_release_tape(machctl_deck* deck);
/* Shuttle at speed 0: a still picture. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_pause(machctl_deck* deck);
/* Multiples of play speed, negative is reverse: |speed| <= 1 jogs, above it shuttles. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_shuttle(machctl_deck* deck, double speed);
/* Moves the tape by a signed number of frames under timecode control; returns when done. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_jog(machctl_deck* deck, int32_t frames);
/* Commands a cue-up to the target; does not wait for it (the state becomes
 * MACHCTL_STATE_CUED). */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_cue(machctl_deck* deck,
                                                             const machctl_timecode* target);

/* The tape timecode (LTC or VITC, whichever the deck has), with the tape's format as the
 * replies show it (MACHCTL_FORMAT_UNDETERMINED until they do). */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_timecode(machctl_deck* deck,
                                                                  machctl_timecode* timecode);
/* The format the timecode reads found since the last reset, and the reset. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_timecode_format(machctl_deck* deck,
                                                                         int32_t* format);
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_reset_timecode_format(machctl_deck* deck);

/* The transport state (MACHCTL_STATE_...), asked of the deck with its confirming reads. When
 * the reads fail the last known state is reported: the result is 0 all the same. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_state(machctl_deck* deck, int32_t* state);
/* 1 when the deck accepts remote control (not in local mode), else 0; asked of the deck. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_in_remote_mode(machctl_deck* deck,
                                                                        int* remote);
/* 1 when the deck is in standby, else 0; asked of the deck. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_in_standby_mode(machctl_deck* deck,
                                                                         int* standby);
/* The 16 status data bytes of the last good status reply, as the protocol numbers them
 * (byte 0 bit 0 local control, byte 1 bit 4 eject, byte 0 bit 5 tape unthreaded ...). */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_status_bytes(machctl_deck* deck,
                                                                      uint8_t bytes[16]);
/* The speed given to the last shuttle command. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_shuttle_speed(machctl_deck* deck,
                                                                       double* speed);
/* The capability word (MACHCTL_CAPS_...); sends nothing. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_capabilities(machctl_deck* deck,
                                                                      uint32_t* caps);
/* The machine's device name ("Sony") as UTF-8; needs 96 bytes at most. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_device_name(machctl_deck* deck, char* name,
                                                                     size_t size);

#ifdef __cplusplus
}
#endif

#endif
