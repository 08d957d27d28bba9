/**
 * @file
 * machctl_c.h: the C interface of the machine-control library.
 *
 * Plain C (C89 with <stdint.h>, C99, and C++), exported under these names without decoration
 * from libmachctl (libmachctl.so.N, libmachctl.dll), callable from any compiler and from
 * languages with a C foreign-function interface (C#, Delphi, Python's ctypes). No C++ type
 * crosses it and no exception leaves it.
 *
 * A machctl_deck is an opaque handle on a Sony 9-pin machine: the extended machine of the C++
 * interface (CSonyDeck), so besides what every Sony machine does it reads the deck's device
 * type and video system, counts 25 and 24 fps tapes in their own rate, keeps the bits of a
 * refusal, reads decks with fewer than 15 status bytes, chooses its time source, sends the
 * record and edit commands, frame step, var speed, local disable and enable, passes raw
 * command blocks, and tells a deck that is gone from one that is stopped. It uses prompt
 * replies by default: an exchange ends as soon as the deck's whole reply is queued instead of
 * always pausing 10 ms after a read that cannot yet complete (machctl_deck_set_prompt_replies
 * turns them off for exactly the Sony machine's timing). Every operation returns a
 * machctl_result: 0 (MACHCTL_OK) is success; the library's own codes are negative
 * (MACHCTL_ERR_..., the values of the C++ interface's MACHERR_... codes); opening a port may
 * instead give the operating system's error number, a positive value. machctl_code_name and
 * machctl_code_text say what a code means.
 *
 * A handle is as thread-safe as the machine it drives: each command holds the machine's lock,
 * so commands from several threads never interleave on the line, and the extended machine's
 * settings and readings are taken under the same lock. Releasing or re-establishing the
 * connection takes that lock too: a release from one thread waits for the exchange another
 * thread is running, and a command that starts after it fails with MACHCTL_ERR_PORT_NOT_OPEN
 * (a jog at its next exchange). Only machctl_deck_destroy must not overlap another call on the
 * handle. Different handles share nothing. The library starts no threads but a monitor's
 * (machctl_monitor_start) and a device's (machctl_device_start).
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

/** What every operation returns: MACHCTL_OK, a MACHCTL_ERR_... code, or a system error number. */
typedef int32_t machctl_result;

/** 0xC10E0000 | condition, as the negative 32-bit value it is. */
#define MACHCTL_CODE(condition) ((machctl_result)(-0x3EF20000L + (condition)))

/* The codes of the library's table (machine/MachineCodes.inc, which holds their names and
 * sentences), as macros so that a host may test for one with #ifdef or use it in #if; the
 * library's build checks each row of the table against its C name here. */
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
/** The extended operations: each command fails with its own code after its last refused or
 * unanswered attempt. */
#define MACHCTL_ERR_RECORD_FAILED MACHCTL_CODE(0x0030)
#define MACHCTL_ERR_STANDBY_ON_FAILED MACHCTL_CODE(0x0031)
#define MACHCTL_ERR_PREROLL_FAILED MACHCTL_CODE(0x0032)
#define MACHCTL_ERR_EDIT_ON_FAILED MACHCTL_CODE(0x0033)
#define MACHCTL_ERR_EDIT_OFF_FAILED MACHCTL_CODE(0x0034)
#define MACHCTL_ERR_IN_ENTRY_FAILED MACHCTL_CODE(0x0035)
#define MACHCTL_ERR_OUT_ENTRY_FAILED MACHCTL_CODE(0x0036)
#define MACHCTL_ERR_PREVIEW_FAILED MACHCTL_CODE(0x0037)
#define MACHCTL_ERR_REVIEW_FAILED MACHCTL_CODE(0x0038)
#define MACHCTL_ERR_AUTO_EDIT_FAILED MACHCTL_CODE(0x0039)
#define MACHCTL_ERR_FRAME_STEP_FORWARD_FAILED MACHCTL_CODE(0x003A)
#define MACHCTL_ERR_FRAME_STEP_REVERSE_FAILED MACHCTL_CODE(0x003B)
#define MACHCTL_ERR_VAR_FAILED MACHCTL_CODE(0x003C)
#define MACHCTL_ERR_LOCAL_DISABLE_FAILED MACHCTL_CODE(0x003D)
#define MACHCTL_ERR_LOCAL_ENABLE_FAILED MACHCTL_CODE(0x003E)
#define MACHCTL_ERR_DEVICE_TYPE_FAILED MACHCTL_CODE(0x003F)
/** A raw command block got no complete reply, or one with a wrong checksum. */
#define MACHCTL_ERR_RAW_COMMAND_FAILED MACHCTL_CODE(0x0040)
/** An argument missing or out of range: a null handle or pointer, an index out of range, a
 * buffer too small, a text that is not a timecode, a setting the deck cannot take, a cue
 * point the tape's frame rate cannot hold (MACHERR_INVALID_ARGUMENT). */
#define MACHCTL_ERR_INVALID_ARGUMENT MACHCTL_CODE(0x0041)
/** A capture run's sidecar or summary file could not be written (MACHERR_CAPTURE_FILE_FAILED). */
#define MACHCTL_ERR_CAPTURE_FILE_FAILED MACHCTL_CODE(0x0042)

/** The code's name ("MACHERR_PLAY_FAILED"), or NULL for a code of no name (success, a system
 * error number, an unknown value). The texts are static. */
MACHCTL_C_API const char* MACHCTL_C_CALL machctl_code_name(machctl_result code);
/** One sentence saying what the code means; never NULL. */
MACHCTL_C_API const char* MACHCTL_C_CALL machctl_code_text(machctl_result code);
/** How many codes have a name, so that a binding can list them: machctl_code_at(0) to
 * machctl_code_at(count - 1). */
MACHCTL_C_API int32_t MACHCTL_C_CALL machctl_code_count(void);
/** The index-th named code, in the order of their values' conditions; MACHCTL_OK for an index
 * outside 0 to machctl_code_count() - 1. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_code_at(int32_t index);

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

/** "play", "fast forward", "no tape" ...; "unknown" for any other value. Static. */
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

/** 0: 30 fps non-drop; 1: 29.97 fps drop-frame; 2: 25 fps; 3: 24 fps; 4: undetermined,
 * counted as 0. */
#define MACHCTL_FORMAT_NON_DROP 0
#define MACHCTL_FORMAT_DROP_FRAME 1
#define MACHCTL_FORMAT_25 2
#define MACHCTL_FORMAT_24 3
#define MACHCTL_FORMAT_UNDETERMINED 4

/* ---- Timecode ---------------------------------------------------------------------------- */

/** A timecode: plain (not BCD) fields, stored as given, and the format that gives them a frame
 * count. Counts run from 0 (00:00:00:00) to the last frame of hour 255; conversions from a
 * count or an SCR outside that range clamp to the nearer end. The conversions below refuse a
 * format other than MACHCTL_FORMAT_NON_DROP to MACHCTL_FORMAT_UNDETERMINED, given or in the
 * struct, with MACHCTL_ERR_INVALID_ARGUMENT, and then write nothing. */
typedef struct machctl_timecode {
    uint8_t hours;   /**< 0 to 255 */
    uint8_t minutes; /**< below 60 in a timecode its format can count */
    uint8_t seconds; /**< below 60 likewise */
    uint8_t frames;  /**< below the format's rate likewise */
    int32_t format;  /**< MACHCTL_FORMAT_... */
} machctl_timecode;

/** The frame count of a timecode under its format, and the timecode of a count. */
/** @{ */
MACHCTL_C_API machctl_result MACHCTL_C_CALL
machctl_timecode_to_frames(const machctl_timecode* timecode, int32_t* frames);
MACHCTL_C_API machctl_result MACHCTL_C_CALL
machctl_timecode_from_frames(int32_t frames, int32_t format, machctl_timecode* timecode);
/** @} */
/** An SCR counts 27 MHz ticks: 900,000 a frame at 30 fps, 900,900 at 29.97 fps, 1,080,000 at
 * 25 fps and 1,125,000 at 24 fps. */
/** @{ */
MACHCTL_C_API machctl_result MACHCTL_C_CALL
machctl_timecode_to_scr(const machctl_timecode* timecode, uint64_t* scr);
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_timecode_from_scr(uint64_t scr, int32_t format,
                                                                      machctl_timecode* timecode);
/** @} */
/** "HH:MM:SS:FF", with ';' before the frames in drop-frame; a field of 100 or more takes three
 * digits. Needs 13 bytes for a timecode that its format can count (up to "255:59:59:29"), 16
 * for any field values; MACHCTL_ERR_INVALID_ARGUMENT (and an empty text) when smaller. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL
machctl_timecode_format(const machctl_timecode* timecode, char* text, size_t size);
/** Reads "H:MM:SS:FF" or "HH:MM:SS;FF" (one to three digits of hours up to 255, two digits
 * each after, minutes and seconds below 60, frames below the format's rate: 30, or 25 and 24
 * for MACHCTL_FORMAT_25 and MACHCTL_FORMAT_24); ';' or '.' before the frames makes it
 * drop-frame, else the format is the one given. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_timecode_parse(const char* text, int32_t format,
                                                                   machctl_timecode* timecode);

/* ---- Enumeration ------------------------------------------------------------------------- */

/** One port where a machine answered, or the final "None" / "None Available" entry (port
 * index -1, type MACHCTL_MACHINE_UNKNOWN). Names are zero-terminated in both encodings. */
typedef struct machctl_port_record {
    char name_utf8[96];      /**< "Sony (COM1)", "None" */
    uint16_t name_utf16[32]; /**< the same name */
    int32_t port_index;      /**< -1 for the final entry */
    int32_t machine_type;    /**< MACHCTL_MACHINE_... */
} machctl_port_record;

/** The list machctl_enumerate found: an opaque handle. */
typedef struct machctl_enumeration machctl_enumeration;

/** Probes the port indices 0 to 4 (a port held open by anyone is not listed) and returns the
 * list, which the caller frees with machctl_enumeration_free. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_enumerate(machctl_enumeration** enumeration);
/** The number of records, the final entry included; 0 for NULL. */
MACHCTL_C_API int32_t MACHCTL_C_CALL
machctl_enumeration_count(const machctl_enumeration* enumeration);
/** Copies record `index` (0 to the count less one) into *record. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_enumeration_record(
    const machctl_enumeration* enumeration, int32_t index, machctl_port_record* record);
/** Frees the list; NULL is ignored. */
MACHCTL_C_API void MACHCTL_C_CALL machctl_enumeration_free(machctl_enumeration* enumeration);

/** What a port index opens: on POSIX a device file (a USB adapter, a pseudo-terminal) or a
 * network address, on Windows a network address only (MACHCTL_ERR_INVALID_ARGUMENT for any
 * other path); a NULL or empty path removes the mapping. A network address is a device
 * server's serial port, "rfc2217://HOST:PORT" (RFC 2217) or "tcp://HOST:PORT" (raw bytes).
 * Otherwise, on POSIX, index n opens /dev/comN when it exists, else /dev/ttyS(n-1), and index
 * 0 /dev/encport1; on Windows an index opens its system name. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_map_serial_port(int32_t port_index,
                                                                    const char* path);
/** Sets the connect time-out of every network address opened from now on, in every thread:
 * how long the host name's lookup and the connection may take together (2000 ms until set),
 * and for "rfc2217://" how long the server then has to answer the Telnet negotiation.
 * MACHCTL_ERR_INVALID_ARGUMENT, nothing changed, for a time outside 1 to 60000 ms. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_set_connect_timeout(uint32_t milliseconds);
/** The connect time-out in milliseconds. */
MACHCTL_C_API uint32_t MACHCTL_C_CALL machctl_connect_timeout(void);
/** 1 when the path is a network address ("rfc2217://..." or "tcp://..."), else 0 (NULL too). */
MACHCTL_C_API int32_t MACHCTL_C_CALL machctl_is_network_address(const char* path);
/** Words for a system error number that the open of a network address gave where the library
 * chose a number with no words of its own for it ("host not found" rather than the system's
 * words for that number); NULL for any other number, whose system words stand. */
MACHCTL_C_API const char* MACHCTL_C_CALL machctl_network_error_text(int32_t error);

/* ---- A machine --------------------------------------------------------------------------- */

/** The handle on one machine: the extended Sony machine, as the top of this file says. */
typedef struct machctl_deck machctl_deck;

/** An idle machine, port index 1 (COM1), prompt replies on; nothing is sent. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_create(machctl_deck** deck);
/** Closes the port and frees the handle, which no thread may use afterwards. NULL is ignored. */
MACHCTL_C_API void MACHCTL_C_CALL machctl_deck_destroy(machctl_deck* deck);

/** 0 is the "\\.\EncPort1" device, n from 1 up the comm port COMn; a negative index is
 * MACHCTL_ERR_INVALID_ARGUMENT. An established connection keeps its port; the index is used by
 * the next machctl_deck_establish. */
/** @{ */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_set_port_index(machctl_deck* deck,
                                                                        int32_t port_index);
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_port_index(machctl_deck* deck,
                                                                    int32_t* port_index);
/** @} */

/** Opens the port, sets 38400 baud 8O1, reads the status once (machctl_deck_set_status_length
 * bytes), then asks the device type (a deck that refuses it is established all the same).
 * Fails with why: the system's
 * error number when the device cannot be opened, the port's code when it cannot be set up,
 * the status read's code when no deck answers. Succeeds at once when already established. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_establish(machctl_deck* deck);
/** Closes the port and drops DTR. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_release(machctl_deck* deck);
/** Establishes communication again, with the same results as machctl_deck_establish. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_reacquire(machctl_deck* deck);
/** 1 while communication is established, else 0; asks nothing of the machine. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_is_established(machctl_deck* deck,
                                                                        int* established);

/** Transport commands: each waits for the deck's acknowledgement (three attempts). */
/** @{ */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_play(machctl_deck* deck);
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_stop(machctl_deck* deck);
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_rewind(machctl_deck* deck);
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_fast_forward(machctl_deck* deck);
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_eject(machctl_deck* deck);
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_release_tape(machctl_deck* deck);
/** @} */
/** Shuttle at speed 0: a still picture. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_pause(machctl_deck* deck);
/** Multiples of play speed, negative is reverse: |speed| <= 1 jogs, above it shuttles. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_shuttle(machctl_deck* deck, double speed);
/** Moves the tape by a signed number of frames under timecode control; returns when done. The
 * frames are the tape's (25 a second on a 625/50 deck: +10 from 01:00:00:20 is 01:00:01:05). */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_jog(machctl_deck* deck, int32_t frames);
/** Commands a cue-up to the target; does not wait for it (the state becomes
 * MACHCTL_STATE_CUED). When the tape's frame rate is known, a time it cannot hold (frames past
 * the rate, hours past 23) is MACHCTL_ERR_INVALID_ARGUMENT and nothing is sent; so is a label
 * drop-frame counting skips (01:02:00;00 and ;01: the next frame is 01:02:00;02) when the tape
 * is known to be drop-frame, from an earlier timecode read's flag or a target of format
 * MACHCTL_FORMAT_DROP_FRAME. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_cue(machctl_deck* deck,
                                                             const machctl_timecode* target);

/** The tape timecode from the time source (by default LTC or VITC, whichever the deck has),
 * with the tape's format: MACHCTL_FORMAT_25 or MACHCTL_FORMAT_24 on a tape of that rate; on a
 * 30 fps tape the drop-frame flag of the first LTC or VITC read gives drop-frame or non-drop;
 * else as the replies show it (MACHCTL_FORMAT_UNDETERMINED until they do). */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_timecode(machctl_deck* deck,
                                                                  machctl_timecode* timecode);
/** The format the timecode reads found since the last reset, and the reset. */
/** @{ */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_timecode_format(machctl_deck* deck,
                                                                         int32_t* format);
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_reset_timecode_format(machctl_deck* deck);
/** @} */

/** The transport state (MACHCTL_STATE_...), asked of the deck with its confirming reads. When
 * the reads fail the last known state is reported: the result is 0 all the same. With a status
 * length below 3 the bytes that decide it are not read: MACHCTL_STATE_UNKNOWN. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_state(machctl_deck* deck, int32_t* state);
/** 1 when the deck accepts remote control (not in local mode), else 0; asked of the deck. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_in_remote_mode(machctl_deck* deck,
                                                                        int* remote);
/** 1 when the deck is in standby, else 0; asked of the deck. -1 (unknown) with a status length
 * of 1, which does not read byte 1, where the flag is. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_in_standby_mode(machctl_deck* deck,
                                                                         int* standby);
/** The 16 status data bytes of the last good status reply, as the protocol numbers them
 * (byte 0 bit 0 local control, byte 1 bit 4 eject, byte 0 bit 5 tape unthreaded ...); the
 * bytes from the status length on read 0. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_status_bytes(machctl_deck* deck,
                                                                      uint8_t bytes[16]);
/** The speed given to the last shuttle command. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_shuttle_speed(machctl_deck* deck,
                                                                       double* speed);
/** The capability word (MACHCTL_CAPS_...); sends nothing. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_capabilities(machctl_deck* deck,
                                                                      uint32_t* caps);
/** The machine's device name ("Sony") as UTF-8; needs 96 bytes at most. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_device_name(machctl_deck* deck, char* name,
                                                                     size_t size);

/* ---- The extended machine: device type and frame rate ----------------------------------- */

#define MACHCTL_VIDEO_UNKNOWN (-1)
#define MACHCTL_VIDEO_525_60 0
#define MACHCTL_VIDEO_625_50 1
#define MACHCTL_VIDEO_24 2

/** "525/60", "625/50", "24 fps" or "unknown". Static. */
MACHCTL_C_API const char* MACHCTL_C_CALL machctl_video_system_name(int32_t system);

/** Asks the device type again (00 11, answered 12 11 D1 D2); MACHCTL_ERR_DEVICE_TYPE_FAILED
 * when no attempt of three got one. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_request_device_type(machctl_deck* deck);
/** The device type, D1 in the high byte and D2 in the low (0x2025 for D1 20, D2 25);
 * MACHCTL_ERR_DEVICE_TYPE_FAILED when the deck has given none since communication was
 * established. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_device_type(machctl_deck* deck,
                                                                     uint16_t* code);
/** The model of the device type ("BVW-75") as UTF-8, or an empty text when the code is not one
 * the library knows or there is none; needs 32 bytes at most. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_model_name(machctl_deck* deck, char* name,
                                                                    size_t size);
/** MACHCTL_VIDEO_..., from the low nibble of D1; MACHCTL_VIDEO_UNKNOWN without a device type. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_video_system(machctl_deck* deck,
                                                                      int32_t* system);

/** The tape's frame rate in frames a second: 24, 25 or 30 (29.97 drop-frame counts as 30), or
 * MACHCTL_FRAME_RATE_UNKNOWN, where the machine counts as the Sony machine does (30). */
#define MACHCTL_FRAME_RATE_UNKNOWN 0

/** The host's rate wins over the one the device type gives; MACHCTL_FRAME_RATE_UNKNOWN hands the
 * choice back to the device type. Any other value is MACHCTL_ERR_INVALID_ARGUMENT. */
/** @{ */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_set_tape_frame_rate(machctl_deck* deck,
                                                                             int32_t rate);
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_tape_frame_rate(machctl_deck* deck,
                                                                         int32_t* rate);
/** @} */

/* ---- Refusals, status length, time source ------------------------------------------------ */

/** NAK error bits (11 12 E). */
#define MACHCTL_NAK_UNDEFINED_COMMAND 0x01u
#define MACHCTL_NAK_CHECKSUM_ERROR 0x04u
#define MACHCTL_NAK_PARITY_ERROR 0x10u
#define MACHCTL_NAK_OVERRUN 0x20u
#define MACHCTL_NAK_FRAMING_ERROR 0x40u
#define MACHCTL_NAK_TIME_OUT 0x80u

/** The error bits of the last NAK any exchange of this handle received; 0 before one. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_last_nak_bits(machctl_deck* deck,
                                                                       uint8_t* bits);
/** Those bits as text, most serious first ("checksum error, undefined command"; "none" for 0);
 * needs 128 bytes at most. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_last_nak_text(machctl_deck* deck,
                                                                       char* text, size_t size);

/** The status bytes a status read asks for (61 20 0N), 1 to 15 (default 15); set it before
 * establishing with a deck that returns fewer. Outside: MACHCTL_ERR_INVALID_ARGUMENT. */
/** @{ */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_set_status_length(machctl_deck* deck,
                                                                           int32_t count);
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_status_length(machctl_deck* deck,
                                                                       int32_t* count);
/** @} */

/** Time sources of a timecode read (the D of 61 0C D). */
#define MACHCTL_TIME_SOURCE_LTC 0x01
#define MACHCTL_TIME_SOURCE_VITC 0x02
#define MACHCTL_TIME_SOURCE_AUTO 0x03 /* the deck's choice, the default */
#define MACHCTL_TIME_SOURCE_TIMER1 0x04
#define MACHCTL_TIME_SOURCE_TIMER2 0x08
#define MACHCTL_TIME_SOURCE_LTC_USER_BITS 0x10
#define MACHCTL_TIME_SOURCE_VITC_USER_BITS 0x20

/** Any other value is MACHCTL_ERR_INVALID_ARGUMENT. */
/** @{ */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_set_time_source(machctl_deck* deck,
                                                                         int32_t source);
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_time_source(machctl_deck* deck,
                                                                     int32_t* source);
/** @} */

/** The kind of time data a deck returned: CMD-2 of its 74 xx reply. */
#define MACHCTL_TIME_KIND_NONE 0xFF /* no reading yet */
#define MACHCTL_TIME_KIND_TIMER1 0x00
#define MACHCTL_TIME_KIND_TIMER2 0x01
#define MACHCTL_TIME_KIND_LTC 0x04
#define MACHCTL_TIME_KIND_LTC_USER_BITS 0x05
#define MACHCTL_TIME_KIND_VITC 0x06
#define MACHCTL_TIME_KIND_VITC_USER_BITS 0x07
#define MACHCTL_TIME_KIND_CORRECTED_LTC 0x14
#define MACHCTL_TIME_KIND_HOLD_LTC_USER_BITS 0x15
#define MACHCTL_TIME_KIND_HOLD_VITC 0x16
#define MACHCTL_TIME_KIND_HOLD_VITC_USER_BITS 0x17

/** "LTC", "VITC", "corrected LTC", "hold VITC", "timer-1" ..., or "unknown". Static. */
MACHCTL_C_API const char* MACHCTL_C_CALL machctl_time_kind_name(int32_t kind);

/** What the last successful timecode read returned, all of one reading. */
typedef struct machctl_time_reading {
    int32_t kind;         /**< MACHCTL_TIME_KIND_... */
    int32_t colour_frame; /**< 1 when bit 7 of the frames byte was set */
    uint32_t data;        /**< the four data bytes, DATA-1 in the low byte (the user bits) */
} machctl_time_reading;

/** The last successful reading's (kind MACHCTL_TIME_KIND_NONE before one). */
MACHCTL_C_API machctl_result MACHCTL_C_CALL
machctl_deck_last_time_reading(machctl_deck* deck, machctl_time_reading* reading);

/* ---- More transport ---------------------------------------------------------------------- */

/** Each waits for the deck's acknowledgement (three attempts) and fails with its own code:
 * record 20 02, standby on 20 05, preroll 20 30, edit on 20 65, edit off 20 64, in entry
 * 40 10, out entry 40 11, preview 20 40, review 20 41, auto edit 20 42, frame step forward
 * 20 14 and reverse 20 24, local disable 00 0C (the deck's panel is locked) and enable 00 1D. */
/** @{ */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_record(machctl_deck* deck);
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_standby_on(machctl_deck* deck);
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_preroll(machctl_deck* deck);
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_edit_on(machctl_deck* deck);
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_edit_off(machctl_deck* deck);
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_in_entry(machctl_deck* deck);
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_out_entry(machctl_deck* deck);
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_preview(machctl_deck* deck);
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_review(machctl_deck* deck);
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_auto_edit(machctl_deck* deck);
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_frame_step_forward(machctl_deck* deck);
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_frame_step_reverse(machctl_deck* deck);
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_local_disable(machctl_deck* deck);
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_local_enable(machctl_deck* deck);
/** @} */
/** Var speed, multiples of play speed by the shuttle's speed law, negative is reverse (21 12 N,
 * 21 22 N); a speed of zero or not a number is MACHCTL_ERR_INVALID_ARGUMENT. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_var(machctl_deck* deck, double speed);

/* ---- Raw command blocks ------------------------------------------------------------------ */

/** The longest block: CMD-1, CMD-2, 15 data bytes and the checksum. */
#define MACHCTL_RAW_BLOCK_MAX 18

/** What a raw command got back. */
#define MACHCTL_REPLY_NONE 0 /* no complete reply */
#define MACHCTL_REPLY_ACK 1  /* 10 01 */
#define MACHCTL_REPLY_NAK 2  /* 11 12 E; the NAK bits are kept as well */
#define MACHCTL_REPLY_DATA 3 /* any other block */

/** Sends a command block (CMD-1 with its data count in the low nibble, CMD-2, the data: 2 to 17
 * bytes, the count matching; no checksum, which is added) once, under the handle's lock, and
 * reads the deck's reply block by its own data count. reply needs room for
 * MACHCTL_RAW_BLOCK_MAX bytes; it gets the whole reply, checksum included, its length in
 * *reply_length and what it was in *kind (MACHCTL_REPLY_...). A bad block or a smaller reply
 * buffer is MACHCTL_ERR_INVALID_ARGUMENT and sends nothing; no complete reply or a wrong
 * checksum is MACHCTL_ERR_RAW_COMMAND_FAILED. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL
machctl_deck_raw_command(machctl_deck* deck, const uint8_t* block, size_t length, uint8_t* reply,
                         size_t reply_size, size_t* reply_length, int32_t* kind);

/* ---- Prompt replies and the line's health ------------------------------------------------ */

/** 1 (the handle's default): after each read that cannot yet complete, the exchange waits until
 * the whole reply is queued or 10 ms have passed, and a reply whole when the last pause after a
 * write ends is read then instead of being purged before the command is written again. 0: it
 * always pauses 10 ms, the Sony machine's timing. Every reply the 10 ms timing takes is taken
 * with prompt replies too, with no more writes and no more time; the codes are the same. */
/** @{ */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_set_prompt_replies(machctl_deck* deck,
                                                                            int on);
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_prompt_replies(machctl_deck* deck,
                                                                        int* on);
/** @} */

/** The port's own reply allowance (below). */
#define MACHCTL_REPLY_ALLOWANCE_DEFAULT (-1)
/** The longest reply allowance, in milliseconds. */
#define MACHCTL_REPLY_ALLOWANCE_MAX 1000

/** The reply allowance, in milliseconds: with prompt replies on, the last pause after a write,
 * where the 10 ms timing gives the reply up, waits up to 10 ms plus the allowance for the whole
 * reply, for a device server whose network and packing delay outlast the five 10 ms polls. A
 * reply whole within it is taken; attempts and codes stay the same, and a deck that never
 * answers costs the allowance once more each write. MACHCTL_REPLY_ALLOWANCE_DEFAULT (the
 * handle's default) gives the port's own: the library's network allowance for a port index
 * mapped to a network address (docs/network.md), 0 for a local device. 0 to
 * MACHCTL_REPLY_ALLOWANCE_MAX, or the default; anything else is MACHCTL_ERR_INVALID_ARGUMENT
 * and changes nothing. machctl_deck_reply_allowance gives the milliseconds in effect for the
 * handle's port: as it was opened while the handle is established, else as its index maps
 * now. */
/** @{ */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_set_reply_allowance(machctl_deck* deck,
                                                                             int32_t milliseconds);
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_reply_allowance(machctl_deck* deck,
                                                                         int32_t* milliseconds);
/** @} */

/** How the line fares. machctl_deck_state keeps the last state when reads fail; this tells a
 * deck that is gone from one that is stopped. Ticks are milliseconds of one clock that wraps
 * modulo 2^32: now_tick - last_reply_tick (in uint32_t) is the reply's age. */
typedef struct machctl_line_health {
    machctl_result last_exchange; /**< of the last exchange: 0 when the deck answered, NAKs too */
    int32_t has_reply;            /**< 1 once a complete reply came since the handle was made */
    uint32_t last_reply_tick;     /**< when the last complete reply came (0 without one) */
    uint32_t now_tick;            /**< the clock when this was read */
} machctl_line_health;

/** The line's health as it is now. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_deck_line_health(machctl_deck* deck,
                                                                     machctl_line_health* health);

/* ---- The deck monitor -------------------------------------------------------------------- */

/** A monitor watches a deck frame by frame on a thread of its own, the library's one: each
 * frame period of the tape's rate it reads the timecode, and every N frames the status, one
 * exchange under the deck's lock at a time (commands of other threads go on the line between
 * two reads), and reports what the reads show as events: each reading with its continuity
 * against the last one, changes of the transport and of the status flags, refusals, the line
 * lost and back. The events go to the host's callback when one is set, else into the
 * monitor's bounded queue, which the host empties with machctl_monitor_next_event (when it is
 * full the oldest event is dropped, and counted). The handle is opaque; every call on it but
 * machctl_monitor_free may come from any thread. */
typedef struct machctl_monitor machctl_monitor;

/** The kinds of event (machctl_monitor_event.kind), which say which members an event fills;
 * the members its kind does not name are 0. */
/** No event: what machctl_monitor_next_event gives when none came within its time. */
#define MACHCTL_EVENT_NONE 0
/** A time reading: timecode, time_kind, colour_frame, user bits (when asked), continuity,
 * step, expected_step, missed_frames. */
#define MACHCTL_EVENT_TIMECODE 1
/** The transport state or a bit of status bytes 1 and 2 changed: state, status. */
#define MACHCTL_EVENT_TRANSPORT 2
/** The servo lock (status byte 2, bit 7): on 1 when locked, 0 when lost; status. */
#define MACHCTL_EVENT_SERVO_LOCK 3
/** A tape threaded (on 1) or taken out (on 0); status. */
#define MACHCTL_EVENT_TAPE 4
/** Remote (on 1) or local (on 0) control; status. */
#define MACHCTL_EVENT_REMOTE 5
/** Near the end of the tape (byte 8, bit 5) set (on 1) or clear (on 0); status. */
#define MACHCTL_EVENT_NEAR_END_OF_TAPE 6
/** The end of the tape (byte 8, bit 4) reached (on 1) or left (on 0); status. */
#define MACHCTL_EVENT_END_OF_TAPE 7
/** The deck refused a read of the monitor: nak_bits (MACHCTL_NAK_...). */
#define MACHCTL_EVENT_REFUSAL 8
/** No good reply within the line time-out: result (the last exchange's code), last_good_tick,
 * has_last_good. */
#define MACHCTL_EVENT_LINE_LOST 9
/** A good reply after the line was lost: last_good_tick (of that reply), has_last_good. */
#define MACHCTL_EVENT_LINE_BACK 10
/** The receiver of the events failed in a call (a C++ listener threw): result is the number of
 * its failures so far. A C callback cannot fail so. */
#define MACHCTL_EVENT_LISTENER_FAILED 11

/** The kind's name ("timecode", "servo lock", "line lost" ...; "none" for MACHCTL_EVENT_NONE),
 * "unknown" for any other value. Static. */
MACHCTL_C_API const char* MACHCTL_C_CALL machctl_event_kind_name(int32_t kind);

/** How a timecode reading stands to the one before it (machctl_monitor_event.continuity). */
#define MACHCTL_CONTINUITY_FIRST 0     /**< no reading before it to compare with */
#define MACHCTL_CONTINUITY_FOLLOWS 1   /**< the step the transport predicts */
#define MACHCTL_CONTINUITY_JUMP 2      /**< a step the predicted way, but not the predicted one */
#define MACHCTL_CONTINUITY_REPEAT 3    /**< the same label where the tape should have moved */
#define MACHCTL_CONTINUITY_BACKWARDS 4 /**< a step against the predicted direction */

/** The verdict's name ("first", "follows", "jump", "repeat", "backwards"), "unknown" for any
 * other value. Static. */
MACHCTL_C_API const char* MACHCTL_C_CALL machctl_continuity_name(int32_t verdict);

/** One event of a monitor: a plain record of fixed-width members. It may grow at its end in a
 * later version of the library, never change what it has: size says how many of its bytes are
 * filled, so a host reads a member only when its offset lies below size. */
typedef struct machctl_monitor_event {
    /** The bytes of the record: before a pull the host sets it to the size of its own record
     * (sizeof(machctl_monitor_event)); the library fills at most that many and sets it to the
     * bytes it filled. An event given to a callback has the library's size. */
    uint32_t size;
    int32_t kind; /**< MACHCTL_EVENT_... */
    /** The library's millisecond tick (as in machctl_line_health) when the reply that showed
     * it was in, or when the monitor found it. */
    uint32_t tick;
    machctl_timecode timecode; /**< the reading, in the format the deck tagged it with */
    int32_t time_kind;         /**< MACHCTL_TIME_KIND_... of the reading */
    int32_t colour_frame;      /**< 1 when the reading's colour-frame flag was set */
    int32_t has_user_bits;     /**< 1 when user_bits holds a user-bits reading of this frame */
    uint32_t user_bits;        /**< the four user-bits data bytes, DATA-1 in the low byte */
    int32_t continuity;        /**< MACHCTL_CONTINUITY_...: the reading against the last one */
    /** Labels from the last reading to this one, counted in the reading's format, the short
     * way round the 24-hour clock. */
    int32_t step;
    int32_t expected_step; /**< the step the transport predicts */
    /** Frame periods that passed without a reading before this one (the monitor was late). */
    int32_t missed_frames;
    int32_t on;              /**< the new value of a flag event: 1 or 0 */
    int32_t state;           /**< MACHCTL_STATE_...: the transport state the status gives */
    uint8_t status[16];      /**< the status bytes of the status read that showed it */
    int32_t nak_bits;        /**< the error bits of a refusal (MACHCTL_NAK_...) */
    int32_t result;          /**< a code or a count, as the kind says */
    int32_t has_last_good;   /**< 0 when no good reply ever came */
    uint32_t last_good_tick; /**< the tick of the last good reply */
} machctl_monitor_event;

/** The host's receiver of events, called on the monitor's thread, one event at a time: the
 * event is valid during the call only. A call should return soon (the next reading waits for
 * it) and must not stop or free the monitor; it may use the deck. */
typedef void(MACHCTL_C_CALL* machctl_monitor_callback)(const machctl_monitor_event* event,
                                                       void* user);

/** The queue capacity machctl_monitor_create gives for 0. */
#define MACHCTL_MONITOR_QUEUE_DEFAULT 256
/** The largest queue capacity. */
#define MACHCTL_MONITOR_QUEUE_MAX 65536

/** A stopped monitor of the deck, which must outlive it, with a queue of queue_capacity events
 * (1 to MACHCTL_MONITOR_QUEUE_MAX; 0 gives MACHCTL_MONITOR_QUEUE_DEFAULT): the tape's rate,
 * the status every frame, a line time-out of 1000 ms, no user bits, no callback. The deck
 * needs no connection yet; the monitor reads whatever it is connected to, and reports a line
 * lost while it is not. Free it with machctl_monitor_free. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_monitor_create(machctl_deck* deck,
                                                                   uint32_t queue_capacity,
                                                                   machctl_monitor** monitor);
/** Stops the monitor and frees it; NULL is ignored. Not from the monitor's callback. */
MACHCTL_C_API void MACHCTL_C_CALL machctl_monitor_free(machctl_monitor* monitor);

/** Starts the thread (nothing when it runs); the first frame is due at once.
 * MACHCTL_ERR_OUT_OF_MEMORY when the thread could not be made. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_monitor_start(machctl_monitor* monitor);
/** Stops the thread and waits for it: at most a frame period and the read under way. The
 * events queued stay to be pulled. Not from the monitor's callback. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_monitor_stop(machctl_monitor* monitor);
/** 1 while the thread runs, else 0. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_monitor_is_running(machctl_monitor* monitor,
                                                                       int32_t* running);

/** The rates a monitor reads at: the tape's (machctl_deck_tape_frame_rate, with 29.97 when the
 * deck's readings are drop-frame; unknown counts as 30), or a fixed one. */
#define MACHCTL_MONITOR_RATE_DECK 0
#define MACHCTL_MONITOR_RATE_24 24
#define MACHCTL_MONITOR_RATE_25 25
#define MACHCTL_MONITOR_RATE_30 30
#define MACHCTL_MONITOR_RATE_29_97 2997 /**< 30000/1001 frames a second */

/** The rate of the reads (MACHCTL_MONITOR_RATE_...; any other value is
 * MACHCTL_ERR_INVALID_ARGUMENT); a change takes effect from the frame that is due. */
/** @{ */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_monitor_set_frame_rate(machctl_monitor* monitor,
                                                                           int32_t rate);
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_monitor_frame_rate(machctl_monitor* monitor,
                                                                       int32_t* rate);
/** @} */
/** The status is read every `frames` frames (1, the default: every frame; up to 1000); 0 reads
 * none. MACHCTL_ERR_INVALID_ARGUMENT outside. */
/** @{ */
MACHCTL_C_API machctl_result MACHCTL_C_CALL
machctl_monitor_set_status_every(machctl_monitor* monitor, int32_t frames);
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_monitor_status_every(machctl_monitor* monitor,
                                                                         int32_t* frames);
/** @} */
/** The line is lost when no good reply (of any thread's exchange) has come for this long: 1 to
 * 60000 ms, MACHCTL_ERR_INVALID_ARGUMENT outside. */
/** @{ */
MACHCTL_C_API machctl_result MACHCTL_C_CALL
machctl_monitor_set_line_timeout(machctl_monitor* monitor, uint32_t milliseconds);
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_monitor_line_timeout(machctl_monitor* monitor,
                                                                         uint32_t* milliseconds);
/** @} */
/** The user bits read after each time reading: MACHCTL_TIME_SOURCE_LTC_USER_BITS or
 * MACHCTL_TIME_SOURCE_VITC_USER_BITS (one more exchange a frame; the deck's time source is set
 * for it and put back), or 0 for none (the default). Any other value is
 * MACHCTL_ERR_INVALID_ARGUMENT. */
/** @{ */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_monitor_set_user_bits(machctl_monitor* monitor,
                                                                          int32_t source);
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_monitor_user_bits(machctl_monitor* monitor,
                                                                      int32_t* source);
/** @} */

/** Sets the receiver of the events, or with NULL takes it away (the events then go to the
 * queue again). Once it returns, the callback it replaced is never called again (a call under
 * way ends first), so the host may free what `user` points to. Not from the callback. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_monitor_set_callback(
    machctl_monitor* monitor, machctl_monitor_callback callback, void* user);

/** Takes the oldest queued event into *event, whose size the host has set (above). When the
 * queue is empty it waits up to timeout_ms milliseconds for one, in steps of a millisecond, as
 * long as the monitor runs (0 does not wait; a stopped monitor's queue is not waited for).
 * Without an event the result is MACHCTL_OK all the same and the kind MACHCTL_EVENT_NONE, so a
 * host's loop pulls with a bounded wait and looks at its own state between pulls. A size
 * below the first three members (12 bytes) is MACHCTL_ERR_INVALID_ARGUMENT. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_monitor_next_event(machctl_monitor* monitor,
                                                                       machctl_monitor_event* event,
                                                                       uint32_t timeout_ms);

/** A monitor's counts since it was made. Like the event, it may grow at its end. */
typedef struct machctl_monitor_counts {
    /** Set by the host to the size of its record; the library fills at most that many bytes
     * and sets it to the bytes it filled. */
    uint32_t size;
    uint32_t frames_read;       /**< frames whose timecode was read */
    uint32_t missed_frames;     /**< frames due while a read was late */
    uint32_t dropped_events;    /**< events the full queue dropped */
    uint32_t queued_events;     /**< events waiting in the queue now */
    uint32_t listener_failures; /**< calls of the receiver that failed (see above) */
} machctl_monitor_counts;

/** The counts as they are now. A size below 8 bytes is MACHCTL_ERR_INVALID_ARGUMENT. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL
machctl_monitor_get_counts(machctl_monitor* monitor, machctl_monitor_counts* counts);

/* ---- Capture lists --------------------------------------------------------------------- */

/** A capture list: the clips of a tape to capture, each an in-point and an out-point, read from
 * a CSV file (a header naming the columns name, in, out and optionally preroll and postroll,
 * then a clip a line) or a CMX 3600 edit decision list (each event's source in and out), or
 * added one by one by the host. The handle is opaque; one thread uses it at a time. */
typedef struct machctl_capture_list machctl_capture_list;

/** The room for a clip's name, its terminating zero included. */
#define MACHCTL_CAPTURE_NAME_CAPACITY 128
/** The room for a finding's text, its terminating zero included. */
#define MACHCTL_CAPTURE_FINDING_TEXT_CAPACITY 200
/** The most clips a list holds. */
#define MACHCTL_CAPTURE_LIST_MAX_CLIPS 10000
/** A clip's preroll or postroll that the list does not give: the run's own applies. */
#define MACHCTL_CAPTURE_ROLL_DEFAULT (-1)

/** How a list's text is read (machctl_capture_list_parse_text and _parse_file). */
/** An edit decision list when its first line that is not blank starts with "TITLE:" or its
 * first event line has an edit decision list's fields, else CSV. */
#define MACHCTL_CAPTURE_LIST_AUTO 0
#define MACHCTL_CAPTURE_LIST_CSV 1 /**< CSV with a header line */
#define MACHCTL_CAPTURE_LIST_EDL 2 /**< CMX 3600 */

/** One clip of a list: a plain record of fixed-width members, which may grow at its end in a
 * later version of the library. The points are labels as the list writes them; the tape's
 * counting says which frames they name. The out-point is the first frame after the clip, as
 * an edit decision list's source out is. */
typedef struct machctl_capture_clip {
    /** The bytes of the record: the host sets it to sizeof(machctl_capture_clip) before it
     * gives or takes a clip; the library reads or fills at most that many and, taking, sets it
     * to the bytes it filled. */
    uint32_t size;
    char name[MACHCTL_CAPTURE_NAME_CAPACITY]; /**< zero-terminated UTF-8, never empty */
    /** The first frame of the clip. Its format is MACHCTL_FORMAT_DROP_FRAME when the list
     * marked the point drop-frame (01:00:00;00, or FCM: DROP FRAME), else
     * MACHCTL_FORMAT_UNDETERMINED: the tape decides. A host's clip is drop-frame when either
     * point's format is MACHCTL_FORMAT_DROP_FRAME. */
    machctl_timecode in_point;
    machctl_timecode out_point; /**< the first frame after the clip, its format as in_point's */
    /** Milliseconds of tape before the in-point, or MACHCTL_CAPTURE_ROLL_DEFAULT for the run's
     * (as for a record too small to hold it). */
    int32_t preroll_ms;
    /** Milliseconds the deck plays on after the out-point, or MACHCTL_CAPTURE_ROLL_DEFAULT. */
    int32_t postroll_ms;
    int32_t line; /**< the list's line it came from (from 1), 0 for a host's clip */
} machctl_capture_clip;

/** How grave a finding is. */
#define MACHCTL_CAPTURE_FINDING_ERROR 1   /**< the list cannot run as it is */
#define MACHCTL_CAPTURE_FINDING_WARNING 2 /**< it runs, but a person should look (an overlap) */

/** A problem of a list, found by reading it or checking it against a tape's counting. It may
 * grow at its end, as the clip record may. */
typedef struct machctl_capture_finding {
    uint32_t size; /**< set by the host to its record's size; the library sets the bytes filled */
    int32_t level; /**< MACHCTL_CAPTURE_FINDING_... */
    int32_t line;  /**< the list's line (from 1), 0 for the list as a whole or a host's clip */
    int32_t clip;  /**< the index of the clip it concerns, -1 for none */
    /** What is wrong, in words for the operator, with the value that is wrong (a control byte
     * of the file shown as an escape), zero-terminated. */
    char text[MACHCTL_CAPTURE_FINDING_TEXT_CAPACITY];
} machctl_capture_finding;

/** An empty list, which the caller frees with machctl_capture_list_free. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL
machctl_capture_list_create(machctl_capture_list** list);
/** Frees the list; NULL is ignored. A runner made from it has its own copy. */
MACHCTL_C_API void MACHCTL_C_CALL machctl_capture_list_free(machctl_capture_list* list);
/** Reads clips from a text of `length` bytes (no terminating zero needed) and adds them:
 * MACHCTL_OK when the text held no error (its warnings are findings all the same);
 * MACHCTL_ERR_INVALID_ARGUMENT when it did (each error is a finding with its line, and no clip
 * of the text is added), or for an unknown format; MACHCTL_ERR_OUT_OF_MEMORY. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_capture_list_parse_text(
    machctl_capture_list* list, const char* text, size_t length, int32_t format);
/** Reads a file as parse_text reads a text; a file that cannot be read, or of more than 16 MiB,
 * is an error finding with the system's reason. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL
machctl_capture_list_parse_file(machctl_capture_list* list, const char* path, int32_t format);
/** Adds a host's clip (its line becomes 0): MACHCTL_ERR_INVALID_ARGUMENT for a record smaller
 * than its members up to out_point, a format outside MACHCTL_FORMAT_..., a name that does not
 * fit, or a clip the reading would refuse (a finding says why). */
MACHCTL_C_API machctl_result MACHCTL_C_CALL
machctl_capture_list_add(machctl_capture_list* list, const machctl_capture_clip* clip);
/** Forgets every clip and finding. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_capture_list_clear(machctl_capture_list* list);
/** Checks the list against a tape's counting (MACHCTL_FORMAT_NON_DROP to MACHCTL_FORMAT_24),
 * adding findings: an error for a label the counting does not have, an out-point not after
 * its in-point, a drop-frame mark on a tape that does not count so; a warning for clips that
 * overlap or run backwards. *errors (may be NULL) gets the errors this check found. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_capture_list_check(machctl_capture_list* list,
                                                                       int32_t format,
                                                                       int32_t* errors);
/** The number of clips, in the order they run; 0 for NULL. */
MACHCTL_C_API int32_t MACHCTL_C_CALL machctl_capture_list_count(machctl_capture_list* list);
/** Copies clip `index` (0 to the count less one) into *clip, whose size the host has set; a
 * size below the members up to out_point is MACHCTL_ERR_INVALID_ARGUMENT. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_capture_list_clip(machctl_capture_list* list,
                                                                      int32_t index,
                                                                      machctl_capture_clip* clip);
/** The findings of the readings and checks since the list was made or cleared, in the order
 * found (at most 100 are kept; machctl_capture_list_findings_dropped counts the rest); 0 for
 * NULL. */
/** @{ */
MACHCTL_C_API int32_t MACHCTL_C_CALL machctl_capture_list_finding_count(machctl_capture_list* list);
MACHCTL_C_API uint32_t MACHCTL_C_CALL
machctl_capture_list_findings_dropped(machctl_capture_list* list);
/** @} */
/** Copies finding `index` into *finding, whose size the host has set (at least the members up
 * to clip). */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_capture_list_finding(
    machctl_capture_list* list, int32_t index, machctl_capture_finding* finding);

/* ---- Capture runs ------------------------------------------------------------------------ */

/** A runner of a capture list on a deck, clip after clip: it cues the deck to the in-point
 * less the preroll, waits for cue-up complete, plays, waits for the servo to lock and the
 * timecode to run on, tells the host to start its recorder at the in-point less the handles
 * (MACHCTL_CAPTURE_EVENT_START) and to stop it at the out-point plus the handles
 * (MACHCTL_CAPTURE_EVENT_STOP), plays the postroll, stops the tape and goes on to the next
 * clip. It reads the deck frame by frame through a monitor of its own, on the thread that
 * steps it (machctl_capture_run, or the host's loop of machctl_capture_step), and calls the
 * host's callback there, so that thread is the one that uses the deck while it runs.
 *
 * Real tapes' troubles end a clip with a reason in words: no tape (the run stops), local mode
 * or the line lost (the run pauses until the deck is back, or the host stops it), a cue
 * refused or never completed, a servo that never locks (each tried once more, then the clip
 * fails and the run stops, or goes on with keep_going), an in-point not on the tape, a
 * timecode break (recorded; with split_on_break a new part starts there), the tape's end.
 * With an output directory it writes a JSON sidecar a clip part and the run's summary
 * (capture-summary.json); with resume it skips the clips whose sidecars say they were done.
 *
 * The handle is opaque. machctl_capture_request_stop may come from any thread; every other
 * call from the thread that steps it. Its callback runs in the middle of a step: there it may
 * ask for the state, results and counts and request a stop, but machctl_capture_step and
 * machctl_capture_run answer MACHCTL_ERR_INVALID_ARGUMENT and machctl_capture_free does
 * nothing. */
typedef struct machctl_capture machctl_capture;

/** The room for a run's output directory, its terminating zero included. */
#define MACHCTL_CAPTURE_PATH_CAPACITY 1024
/** The room for an event's or a result's text, its terminating zero included. */
#define MACHCTL_CAPTURE_TEXT_CAPACITY 256

/** How a run goes. machctl_capture_default_options fills the defaults; a record may grow at
 * its end in a later version, and a member past the host's size takes its default. */
typedef struct machctl_capture_options {
    /** Set by the host to the size of its record (sizeof(machctl_capture_options)). */
    uint32_t size;
    int32_t preroll_ms;  /**< before the in-point, for a clip without its own (5000) */
    int32_t postroll_ms; /**< after the out-point, for a clip without its own (1000) */
    /** Frames before the in-point the start is told, and after the out-point the stop (0). */
    int32_t handle_frames;
    uint32_t cue_timeout_ms; /**< how long a cue-up may take before it is tried again (300 s) */
    /** How long after play the servo may take to lock and the timecode to run on, and at the
     * latest the in-point less the handles, before the clip is cued again (10 s). */
    uint32_t lock_timeout_ms;
    /** Readings at play that must follow one another, servo locked, before a start (5). */
    int32_t running_frames;
    int32_t keep_going;     /**< 1: a clip that fails is skipped and the run goes on (0) */
    int32_t split_on_break; /**< 1: a timecode break ends the clip's part, a new one starts (0) */
    int32_t resume;         /**< 1: skip the clips the output directory's sidecars say are done */
    int32_t rewind;         /**< 1: rewind the tape when the run ends (0) */
    int32_t dry_run;        /**< 1: check the list against the tape and end, the tape unmoved */
    /** The directory of the sidecars and the summary, zero-terminated UTF-8; empty for none. */
    char output_directory[MACHCTL_CAPTURE_PATH_CAPACITY];
    /** The device the deck is on as the sidecars name it (informational), zero-terminated. */
    char device[MACHCTL_CAPTURE_NAME_CAPACITY];
} machctl_capture_options;

/** Fills *options with the defaults, at most options->size bytes (set it first; a size below
 * 4 bytes is MACHCTL_ERR_INVALID_ARGUMENT), and sets size to the bytes filled. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL
machctl_capture_default_options(machctl_capture_options* options);

/** How a clip ended (machctl_capture_result.outcome, machctl_capture_event.outcome): pending
 * (not run yet), running, done (started at its in-point, stopped at its out-point), incomplete
 * (started, but ended before its out-point), failed (never started: the cue, the tape or the
 * servo), skipped (not run: done in an earlier run, or the run stopped first). */
#define MACHCTL_CAPTURE_OUTCOME_PENDING 0
#define MACHCTL_CAPTURE_OUTCOME_RUNNING 1
#define MACHCTL_CAPTURE_OUTCOME_DONE 2
#define MACHCTL_CAPTURE_OUTCOME_INCOMPLETE 3
#define MACHCTL_CAPTURE_OUTCOME_FAILED 4
#define MACHCTL_CAPTURE_OUTCOME_SKIPPED 5

/** Why a clip ended as it did, or why the run paused. */
#define MACHCTL_CAPTURE_REASON_NONE 0           /**< done, or not ended yet */
#define MACHCTL_CAPTURE_REASON_NO_TAPE 1        /**< no cassette in the deck */
#define MACHCTL_CAPTURE_REASON_LOCAL 2          /**< the deck's switch is at local */
#define MACHCTL_CAPTURE_REASON_CUE_REFUSED 3    /**< the deck refused the cue, twice */
#define MACHCTL_CAPTURE_REASON_CUE_TIMEOUT 4    /**< cue-up never completed, twice */
#define MACHCTL_CAPTURE_REASON_NOT_ON_TAPE 5    /**< the in-point is not on the tape */
#define MACHCTL_CAPTURE_REASON_SERVO_UNLOCKED 6 /**< no servo lock or running code, twice */
#define MACHCTL_CAPTURE_REASON_BREAK 7          /**< a timecode break ended the part */
#define MACHCTL_CAPTURE_REASON_END_OF_TAPE 8    /**< the tape ended inside the clip */
#define MACHCTL_CAPTURE_REASON_LINE_LOST 9      /**< the deck stopped answering */
#define MACHCTL_CAPTURE_REASON_STOPPED 10       /**< the host stopped the run */
#define MACHCTL_CAPTURE_REASON_DONE_BEFORE 11   /**< resume: a sidecar says it was done */
#define MACHCTL_CAPTURE_REASON_RUN_STOPPED 12   /**< an earlier clip's failure stopped the run */
/** A transport command failed (the text gives the code). */
#define MACHCTL_CAPTURE_REASON_COMMAND_FAILED 13
/** The clip's points make no clip on this tape: a point its counting has no label for, or an
 * out-point not after the in-point. */
#define MACHCTL_CAPTURE_REASON_BAD_POINTS 14
/** The in-point's label never came at play (a break or a damaged stretch over it): the start
 * came late. */
#define MACHCTL_CAPTURE_REASON_LATE_START 15
/** The deck left play inside the clip (its panel, another controller). */
#define MACHCTL_CAPTURE_REASON_LEFT_PLAY 16

/** The kinds of event (machctl_capture_event.kind), which say which members an event fills. */
/** A clip, or a new part of it, begins: clip, part, target (the preroll point). */
#define MACHCTL_CAPTURE_EVENT_CLIP_BEGIN 1
/** The in-point less the handles is here: start the recorder now. clip, part, timecode (the
 * last reading), offset_frames. */
#define MACHCTL_CAPTURE_EVENT_START 2
/** The out-point plus the handles, a break, the tape's end, a lost line or the host's stop:
 * stop the recorder now. clip, part, timecode, offset_frames (at the out-point; 0 when it
 * ended elsewhere), reason. */
#define MACHCTL_CAPTURE_EVENT_STOP 3
/** The clip is over: clip, part, outcome, reason, text. */
#define MACHCTL_CAPTURE_EVENT_CLIP_END 4
/** A reading, at most five a second: clip, part, timecode, phase, frames_to_point,
 * clip_fraction, run_fraction. */
#define MACHCTL_CAPTURE_EVENT_PROGRESS 5
/** Something for the log (a retry, a break, a repeat, a servo unlock, a refusal, a finding of
 * a dry run): clip, part, timecode, text. */
#define MACHCTL_CAPTURE_EVENT_NOTE 6
/** The run waits for the deck: reason (local or line lost), text. */
#define MACHCTL_CAPTURE_EVENT_PAUSED 7
/** The run goes on after a pause. */
#define MACHCTL_CAPTURE_EVENT_RESUMED 8
/** The run is over: text (a one-line summary, or why it could not start). */
#define MACHCTL_CAPTURE_EVENT_RUN_END 9

/** Where a clip stands (machctl_capture_event.phase). */
#define MACHCTL_CAPTURE_PHASE_IDLE 0      /**< between clips */
#define MACHCTL_CAPTURE_PHASE_CUEING 1    /**< winding to the preroll point */
#define MACHCTL_CAPTURE_PHASE_LOCKING 2   /**< playing, waiting for the servo and the timecode */
#define MACHCTL_CAPTURE_PHASE_PREROLL 3   /**< locked, before the in-point */
#define MACHCTL_CAPTURE_PHASE_RECORDING 4 /**< started, before the out-point */
#define MACHCTL_CAPTURE_PHASE_POSTROLL 5  /**< stopped, playing on before the tape stops */
#define MACHCTL_CAPTURE_PHASE_PAUSED 6    /**< waiting for the deck */

/** The state of a run (machctl_capture_state). */
#define MACHCTL_CAPTURE_RUN_READY 0    /**< made, not stepped yet */
#define MACHCTL_CAPTURE_RUN_RUNNING 1  /**< under way */
#define MACHCTL_CAPTURE_RUN_PAUSED 2   /**< waiting for the deck */
#define MACHCTL_CAPTURE_RUN_FINISHED 3 /**< every clip had its turn, or the run stopped */

/** The names sidecars and tools write: of an outcome ("done", "incomplete", "failed" ...), of
 * a reason ("no_tape", "local", "cue_refused" ...; "" for none), of an event kind
 * ("clip_begin", "start", "stop" ...) and of a phase ("cueing" ...); "unknown" for any other
 * value. Static. */
/** @{ */
MACHCTL_C_API const char* MACHCTL_C_CALL machctl_capture_outcome_name(int32_t outcome);
MACHCTL_C_API const char* MACHCTL_C_CALL machctl_capture_reason_name(int32_t reason);
MACHCTL_C_API const char* MACHCTL_C_CALL machctl_capture_event_name(int32_t kind);
MACHCTL_C_API const char* MACHCTL_C_CALL machctl_capture_phase_name(int32_t phase);
/** @} */

/** The file name of a clip part's sidecar in the output directory, as the run writes it
 * ("003-intro.capture.json" for the clip at index 3, part 1; later parts add ".part2" ...;
 * the name's bytes outside A-Z a-z 0-9 . _ - become '_'), zero-terminated into name, which
 * needs 128 bytes at most: MACHCTL_ERR_INVALID_ARGUMENT for an index below 0, a part below 1, a
 * NULL text or a name that does not fit (name is then empty). */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_capture_sidecar_name(int32_t index,
                                                                         const char* clip_name,
                                                                         int32_t part, char* name,
                                                                         size_t size);

/** One event of a run: a plain record of fixed-width members (its doubles at offsets that are
 * multiples of 8, so every compiler lays it out alike), which may grow at its end; the
 * members its kind does not name are 0. Timecodes are in the tape's format as the deck reads
 * it (MACHCTL_FORMAT_UNDETERMINED before the first reading). */
typedef struct machctl_capture_event {
    uint32_t size;             /**< the bytes of the record: the library's size */
    int32_t kind;              /**< MACHCTL_CAPTURE_EVENT_... */
    int32_t clip;              /**< the clip's index in the list, -1 for the run */
    int32_t part;              /**< 1, then 2, 3 ... for the parts a break split off */
    int32_t clip_count;        /**< the clips of the run */
    uint32_t tick;             /**< the library's millisecond tick (as machctl_line_health's) */
    machctl_timecode timecode; /**< the last reading */
    machctl_timecode target;   /**< the point the clip heads for (the preroll point cueing) */
    /** The tape's position when the event was told, in frames from its point (0.4: four tenths
     * of a frame after it). */
    double offset_frames;
    int32_t phase;           /**< MACHCTL_CAPTURE_PHASE_... */
    int32_t frames_to_point; /**< frames to the next point (in, or out when recording) */
    double clip_fraction;    /**< 0 to 1 of the clip recorded */
    double run_fraction;     /**< 0 to 1 of the run's clips over */
    int32_t outcome;         /**< MACHCTL_CAPTURE_OUTCOME_... of a clip's end */
    int32_t reason;          /**< MACHCTL_CAPTURE_REASON_... of a stop, an end or a pause */
    char text[MACHCTL_CAPTURE_TEXT_CAPACITY]; /**< words for the log, zero-terminated */
} machctl_capture_event;

/** The host's receiver of a run's events, called on the thread that steps the run: the event
 * is valid during the call only. A start or a stop should launch or signal the recorder and
 * return at once (the next reading waits). It may call machctl_capture_request_stop and the
 * calls that read the run, not step or free it (see machctl_capture). machctl_capture_free of a
 * run under way calls it too, with the stop and the run's end, so `user` must outlive that
 * call. */
typedef void(MACHCTL_C_CALL* machctl_capture_callback)(const machctl_capture_event* event,
                                                       void* user);

/** What became of one clip (the last part's outcome stands for the clip); it may grow at its
 * end. */
typedef struct machctl_capture_result {
    uint32_t size;   /**< set by the host to its record's size; the library sets the bytes filled */
    int32_t clip;    /**< the clip's index in the list */
    int32_t outcome; /**< MACHCTL_CAPTURE_OUTCOME_... */
    int32_t reason;  /**< MACHCTL_CAPTURE_REASON_... */
    int32_t parts;   /**< parts started (0 when it never started) */
    int32_t attempts;      /**< cues sent for it */
    int32_t breaks;        /**< timecode jumps and backward steps inside it */
    int32_t repeats;       /**< repeated labels inside it */
    int32_t servo_unlocks; /**< times the servo unlocked inside it */
    int32_t refusals;      /**< NAKs while it ran */
    int32_t missed_frames; /**< frames the monitor did not read inside it */
    /** 1 when a person should look at it: a break, a repeat, an unlock, missed frames, or it
     * did not end done. */
    int32_t needs_review;
    machctl_timecode started_at; /**< the reading at the (first) start; all 0 without one */
    machctl_timecode stopped_at; /**< the reading at the (last) stop; all 0 without one */
    double start_offset_frames;  /**< the first start's offset from its point */
    double stop_offset_frames;   /**< the last stop's offset from its point */
    char text[MACHCTL_CAPTURE_TEXT_CAPACITY]; /**< the reason in words, zero-terminated */
} machctl_capture_result;

/** A run's counts of clips; it may grow at its end. */
typedef struct machctl_capture_counts {
    uint32_t size; /**< set by the host to its record's size; the library sets the bytes filled */
    int32_t clips; /**< the clips of the run */
    int32_t done;  /**< done */
    int32_t incomplete; /**< started and ended before their out-points */
    int32_t failed;     /**< never started */
    int32_t skipped;    /**< not run */
} machctl_capture_counts;

/** A runner of the list's clips (copied: the list may be freed) on the deck, which must be
 * connected and outlive the runner, with the options (NULL: the defaults; a record smaller
 * than 4 bytes, or a text member without its terminating zero, is
 * MACHCTL_ERR_INVALID_ARGUMENT) and the callback (may be NULL). Options out of range or a
 * list without a clip still give a runner: its first step ends the run with a
 * MACHCTL_CAPTURE_EVENT_RUN_END that says why, and returns MACHCTL_ERR_INVALID_ARGUMENT, as
 * machctl_capture_run does. Free it with machctl_capture_free. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_capture_create(
    machctl_deck* deck, machctl_capture_list* list, const machctl_capture_options* options,
    machctl_capture_callback callback, void* user, machctl_capture** capture);
/** Ends a run under way as machctl_capture_request_stop does (the callback gets its stop and
 * run's end events during this call), then frees the runner; NULL is ignored. From the run's
 * own callback it is refused: it does nothing, and the host frees the runner after the step. */
MACHCTL_C_API void MACHCTL_C_CALL machctl_capture_free(machctl_capture* capture);
/** The run's loop body: reads the deck when a reading is due, moves the clip on and calls the
 * callback. *wait_ms (may be NULL) gets the milliseconds until the next step is due (0: at
 * once). MACHCTL_OK, or the code of a runner that could not start (see create);
 * MACHCTL_ERR_INVALID_ARGUMENT from the run's own callback. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_capture_step(machctl_capture* capture,
                                                                 uint32_t* wait_ms);
/** Steps the run on this thread, sleeping between the steps, until it is finished: MACHCTL_OK,
 * or the code of a runner that could not start; MACHCTL_ERR_INVALID_ARGUMENT from the run's own
 * callback. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_capture_run(machctl_capture* capture);
/** Asks the run to end, from any thread (a signal's handler too): at the next step a clip
 * under way is stopped (MACHCTL_CAPTURE_EVENT_STOP, incomplete), the tape is stopped and the
 * clips left are skipped. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_capture_request_stop(machctl_capture* capture);
/** The run's state (MACHCTL_CAPTURE_RUN_...) and the clip under way
 * or next (-1 before the first and after the last); either pointer may be NULL. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_capture_state(machctl_capture* capture,
                                                                  int32_t* state, int32_t* clip);
/** What became of clip `index` so far, into *result, whose size the host has set (at least the
 * members up to reason); MACHCTL_ERR_INVALID_ARGUMENT past the last clip. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL
machctl_capture_get_result(machctl_capture* capture, int32_t index, machctl_capture_result* result);
/** The run's counts so far, into *counts, whose size the host has set (at least 8 bytes). */
MACHCTL_C_API machctl_result MACHCTL_C_CALL
machctl_capture_get_counts(machctl_capture* capture, machctl_capture_counts* counts);

/* ---- The device side: acting as a deck --------------------------------------------------- */

/** A device serves one line as a Sony 9-pin deck: it decodes the controller's command blocks
 * and answers each in the protocol's time (ACK, NAK with its error bits, status data of the
 * length asked, time data of the source asked, the device type of the settings), and tells the
 * host what the controller asks for. The deck behind it is either the host's own, a
 * machctl_device_host of callbacks, or the library's ready model (machctl_device_model): a tape
 * transport whose timecode moves along with its speed.
 *
 * Three ways to run it, one at a time, by one thread:
 * - machctl_device_open a line, then machctl_device_start: a thread of the library serves it
 *   until machctl_device_stop.
 * - machctl_device_open a line and serve it from the host's own loop: wait until the handle of
 *   machctl_device_poll_handle is ready or the time of machctl_device_next_deadline_us comes,
 *   then call machctl_device_service.
 * - No line: machctl_device_receive gives the device the bytes that arrived and their time,
 *   machctl_device_take_due hands back the reply bytes as they fall due.
 * The host's callbacks come on the thread that serves the device, one at a time. From them the
 * calls that serve, stop or free the same device are refused (see each); its readings are
 * allowed. Times are microseconds of a monotonic clock: machctl_device_now_us on a line, the
 * host's own with machctl_device_receive. Serving a block allocates nothing. */
typedef struct machctl_device machctl_device;
/** The ready deck: a tape transport (stop, play, record, fast forward, rewind, jog, var and
 * shuttle at the protocol's speed law, frame steps, a cue-up that seeks at fast speed, eject,
 * standby, the panel's local switch and its lock, the edit modes), status bytes in the
 * protocol's layout, and timecode (LTC, VITC and the timers read the same count) that advances
 * with the tape. Its readings may come from any thread while a device serves it. */
typedef struct machctl_device_model machctl_device_model;

/** The status bytes a deck keeps; a status sense asks for up to 15 of them from any. */
#define MACHCTL_DEVICE_STATUS_BYTES 16
/** The room a line's path needs, its terminating zero included. */
#define MACHCTL_DEVICE_ADDRESS_CAPACITY 512

/** What a block from the controller asks (machctl_device_command.command). The commands from
 * MACHCTL_DEVICE_CMD_LOCAL_DISABLE to MACHCTL_DEVICE_CMD_OTHER go to the host's command
 * callback; the device answers the senses after them itself, from the host's status and time
 * data. A host refuses a command with NAK error bits (MACHCTL_NAK_..., above). */
#define MACHCTL_DEVICE_CMD_LOCAL_DISABLE 0       /**< 00 0C: the deck's panel is locked */
#define MACHCTL_DEVICE_CMD_LOCAL_ENABLE 1        /**< 00 1D: the panel is free again */
#define MACHCTL_DEVICE_CMD_STOP 2                /**< 20 00 */
#define MACHCTL_DEVICE_CMD_PLAY 3                /**< 20 01 */
#define MACHCTL_DEVICE_CMD_RECORD 4              /**< 20 02 */
#define MACHCTL_DEVICE_CMD_STANDBY_OFF 5         /**< 20 04 */
#define MACHCTL_DEVICE_CMD_STANDBY_ON 6          /**< 20 05 */
#define MACHCTL_DEVICE_CMD_EJECT 7               /**< 20 0F */
#define MACHCTL_DEVICE_CMD_FAST_FORWARD 8        /**< 20 10 */
#define MACHCTL_DEVICE_CMD_FRAME_STEP_FORWARD 9  /**< 20 14 */
#define MACHCTL_DEVICE_CMD_REWIND 10             /**< 20 20 */
#define MACHCTL_DEVICE_CMD_FRAME_STEP_REVERSE 11 /**< 20 24 */
#define MACHCTL_DEVICE_CMD_PREROLL 12            /**< 20 30 */
#define MACHCTL_DEVICE_CMD_PREVIEW 13            /**< 20 40 */
#define MACHCTL_DEVICE_CMD_REVIEW 14             /**< 20 41 */
#define MACHCTL_DEVICE_CMD_AUTO_EDIT 15          /**< 20 42 */
#define MACHCTL_DEVICE_CMD_EDIT_OFF 16           /**< 20 64 */
#define MACHCTL_DEVICE_CMD_EDIT_ON 17            /**< 20 65 */
#define MACHCTL_DEVICE_CMD_JOG 18                /**< 21 11 N, 21 21 N; 22 x1 N N: speed */
#define MACHCTL_DEVICE_CMD_VAR 19                /**< 21 12 N, 21 22 N; 22 x2 N N: speed */
#define MACHCTL_DEVICE_CMD_SHUTTLE 20            /**< 21 13 N, 21 23 N; 22 x3 N N: speed */
#define MACHCTL_DEVICE_CMD_CUE_UP 21             /**< 24 31 F S M H: hours ... frames */
#define MACHCTL_DEVICE_CMD_IN_ENTRY 22           /**< 40 10 */
#define MACHCTL_DEVICE_CMD_OUT_ENTRY 23          /**< 40 11 */
/** A good block the device does not know (a known one with the wrong data count too): its
 * bytes are in the record; the host acknowledges it or refuses it (0x01 is the usual). */
#define MACHCTL_DEVICE_CMD_OTHER 24
#define MACHCTL_DEVICE_CMD_DEVICE_TYPE 25  /**< 00 11: answered 12 11 D1 D2 */
#define MACHCTL_DEVICE_CMD_TIME_SENSE 26   /**< 61 0C D: answered 74 kk F S M H */
#define MACHCTL_DEVICE_CMD_STATUS_SENSE 27 /**< 61 20 (first << 4 | count): answered 7N 20 */
/** Not a command: a block whose checksum did not match (answered NAK, checksum error). */
#define MACHCTL_DEVICE_CMD_BAD_CHECKSUM 28
/** Not a command: a partial block whose next byte did not come within 10 ms. */
#define MACHCTL_DEVICE_CMD_PARTIAL_BLOCK 29

/** The time data a time sense asks for (61 0C D) and a host answers
 * (machctl_device_time.source). */
#define MACHCTL_DEVICE_TIME_LTC 0            /**< D = 01, answered 74 04 */
#define MACHCTL_DEVICE_TIME_VITC 1           /**< D = 02, answered 74 06 */
#define MACHCTL_DEVICE_TIME_LTC_OR_VITC 2    /**< D = 03: the host answers LTC or VITC */
#define MACHCTL_DEVICE_TIME_TIMER1 3         /**< D = 04, answered 74 00 */
#define MACHCTL_DEVICE_TIME_TIMER2 4         /**< D = 08, answered 74 01 */
#define MACHCTL_DEVICE_TIME_LTC_USER_BITS 5  /**< D = 10, answered 74 05 */
#define MACHCTL_DEVICE_TIME_VITC_USER_BITS 6 /**< D = 20, answered 74 07 */
#define MACHCTL_DEVICE_TIME_LTC_CORRECTED 7  /**< answered 74 14 (no D asks it) */

/** One block from the controller, decoded: a plain record of fixed-width members, its 64-bit
 * ones at offsets that are multiples of 8 and its size a multiple of 8, so every compiler of a
 * target lays it out alike. It may grow at its end: size is the library's. The members its
 * command does not use are 0. */
typedef struct machctl_device_command {
    uint32_t size;          /**< the bytes of the record */
    int32_t command;        /**< MACHCTL_DEVICE_CMD_... */
    uint64_t first_byte_us; /**< when the block's first byte arrived */
    uint64_t last_byte_us;  /**< when its last byte arrived */
    /** Jog, var, shuttle: multiples of play speed by the protocol's speed law, negative in
     * reverse (jog forward at data 0 is the still picture, 0). */
    double speed;
    int32_t hours;         /**< cue up: the point, from its BCD bytes (flag bits left out) */
    int32_t minutes;       /**< cue up */
    int32_t seconds;       /**< cue up */
    int32_t frames;        /**< cue up */
    int32_t time_source;   /**< time sense: MACHCTL_DEVICE_TIME_... asked */
    int32_t status_first;  /**< status sense: the first status byte asked for */
    int32_t status_count;  /**< status sense: how many (0 to 15) */
    uint32_t block_length; /**< the bytes of block */
    uint8_t block[MACHCTL_RAW_BLOCK_MAX]; /**< the block as received, its checksum included */
    uint8_t reserved[6];                  /**< 0 */
} machctl_device_command;

/** The time data a host gives for a time sense; it may grow at its end. */
typedef struct machctl_device_time {
    uint32_t size; /**< the bytes of the record: the library's */
    /** On the way in the source asked (MACHCTL_DEVICE_TIME_...); the host may answer another
     * (for MACHCTL_DEVICE_TIME_LTC_OR_VITC: LTC, VITC or LTC_CORRECTED), which names the reply. */
    int32_t source;
    int32_t hours;        /**< sent as two BCD digits, like the rest */
    int32_t minutes;      /**< minutes */
    int32_t seconds;      /**< seconds */
    int32_t frames;       /**< frames */
    int32_t drop_frame;   /**< 1: bit 6 of the frames byte */
    int32_t colour_frame; /**< 1: bit 7 of the frames byte */
    /** The user-bits sources: the four binary groups' bytes, DATA-1 in the low byte. */
    uint32_t user_bits;
} machctl_device_time;

/** How a device answers; it may grow at its end. */
typedef struct machctl_device_settings {
    uint32_t size;               /**< set by the host to its record's size */
    uint8_t device_type[2];      /**< D1 D2 of the device type reply (20 25) */
    uint8_t answers_device_type; /**< 0: the device type request is refused (1) */
    uint8_t nak_partial_blocks;  /**< 1: a partial block is answered NAK, time-out (1) */
    int32_t status_bytes_limit;  /**< the most status bytes one reply carries, 1 to 15 (15) */
    uint32_t reply_delay_us;     /**< from a block's last byte to its reply's first (0) */
} machctl_device_settings;

/** Fills *settings with the defaults, at most settings->size bytes (set it first; a size
 * below 4 bytes is MACHCTL_ERR_INVALID_ARGUMENT), and sets size to the bytes filled. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL
machctl_device_default_settings(machctl_device_settings* settings);

/** The host's deck: its callbacks, called on the thread that serves the device, each with the
 * host's `user`. NULL for advance or time is allowed (nothing is advanced; every time sense is
 * refused); command and status are required. */
/** @{ */
/** Brings the deck to the time of a block (its last byte), before the block is answered. */
typedef void(MACHCTL_C_CALL* machctl_device_advance_callback)(uint64_t now_us, void* user);
/** A command (MACHCTL_DEVICE_CMD_LOCAL_DISABLE to _OTHER), valid during the call only: 0
 * acknowledges it, else the NAK error bits to refuse it with. */
typedef uint8_t(MACHCTL_C_CALL* machctl_device_command_callback)(
    const machctl_device_command* command, void* user);
/** The status bytes as they stand into status (MACHCTL_DEVICE_STATUS_BYTES of them, all zero on
 * the way in): 1 gives them, 0 refuses the status sense (NAK, undefined command). */
typedef int32_t(MACHCTL_C_CALL* machctl_device_status_callback)(uint8_t* status, void* user);
/** The time data of time->source into *time: 1 gives it, 0 refuses the time sense (NAK,
 * undefined command). A label outside 00:00:00:00 to 23:59:59:29 (other than for the user-bits
 * sources) is refused the same way. */
typedef int32_t(MACHCTL_C_CALL* machctl_device_time_callback)(machctl_device_time* time,
                                                              void* user);
/** @} */

/** A host of callbacks; it may grow at its end. */
typedef struct machctl_device_host {
    uint32_t size; /**< set by the host to its record's size (sizeof(machctl_device_host)) */
    machctl_device_advance_callback advance; /**< may be NULL */
    machctl_device_command_callback command; /**< required */
    machctl_device_status_callback status;   /**< required */
    machctl_device_time_callback time;       /**< may be NULL */
    void* user;                              /**< given to each callback */
} machctl_device_host;

/** A device with no line, answering for the host as the settings say (NULL: the defaults).
 * Give exactly one of host (copied; `user` must outlive the device) and model (which must
 * outlive the device). MACHCTL_ERR_INVALID_ARGUMENT for both or neither, a host record smaller
 * than sizeof(machctl_device_host) or without command or status, settings smaller than 4 bytes or
 * with a status_bytes_limit outside 1 to 15; MACHCTL_ERR_OUT_OF_MEMORY. Free it with
 * machctl_device_free. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL
machctl_device_new(const machctl_device_host* host, machctl_device_model* model,
                   const machctl_device_settings* settings, machctl_device** device);
/** Stops its thread, closes its line and frees it; NULL is ignored. From its own callbacks it
 * is refused: it does nothing. */
MACHCTL_C_API void MACHCTL_C_CALL machctl_device_free(machctl_device* device);

/** Opens the line to serve (a line already open is closed first): on POSIX a terminal's path
 * ("/dev/ttyUSB0"), "pty" (a new pseudo-terminal, whose slave machctl_device_line_path names)
 * or "tcp://HOST:PORT" (listens there, loopback when no host is given; one controller at a
 * time, another that comes meanwhile is turned away; port 0 takes a free one, which the line
 * path gives); on Windows a COM port ("COM3", "\\.\COM12"). A terminal or COM port is set raw,
 * 38400 baud, 8 data bits, odd parity, one stop bit; a "pty" raw alone (a pseudo-terminal has
 * no parity of its own). MACHCTL_ERR_INVALID_ARGUMENT (a
 * NULL device or address, an address of MACHCTL_DEVICE_ADDRESS_CAPACITY bytes or more or of no
 * kind above; from its own callbacks), MACHCTL_ERR_PORT_NOT_OPEN (the system refused it:
 * machctl_device_line_error says why), MACHCTL_ERR_OUT_OF_MEMORY. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_device_open(machctl_device* device,
                                                                const char* address);
/** Stops the thread and closes the line (nothing when none is open);
 * MACHCTL_ERR_INVALID_ARGUMENT from its own callbacks. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_device_close(machctl_device* device);
/** 1 while a line is open, else 0. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_device_is_open(machctl_device* device,
                                                                   int32_t* open);
/** The path a controller opens (the pty's slave, the listening address, or the address given;
 * empty with no line), zero-terminated into path: MACHCTL_ERR_INVALID_ARGUMENT (and what fits)
 * when size is too small; MACHCTL_DEVICE_ADDRESS_CAPACITY bytes always do. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_device_line_path(machctl_device* device,
                                                                     char* path, size_t size);
/** The system's words for the last failure of the open or of the line (empty for none),
 * zero-terminated into text; MACHCTL_ERR_INVALID_ARGUMENT (and what fits) when it is too
 * small. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_device_line_error(machctl_device* device,
                                                                      char* text, size_t size);

/** Serves the open line on a thread of the library until machctl_device_stop (nothing when it
 * runs): MACHCTL_ERR_PORT_NOT_OPEN with no line, MACHCTL_ERR_OUT_OF_MEMORY when no thread
 * could be made, MACHCTL_ERR_INVALID_ARGUMENT from its own callbacks. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_device_start(machctl_device* device);
/** Stops the thread and waits for it (a few milliseconds); MACHCTL_ERR_INVALID_ARGUMENT from
 * its own callbacks. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_device_stop(machctl_device* device);
/** 1 while the thread runs, else 0. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_device_is_running(machctl_device* device,
                                                                      int32_t* running);

/** For the host's own loop: what to wait on before machctl_device_service. On POSIX a
 * descriptor that polls readable when bytes (or a controller) arrive, on Windows an event
 * handle signalled then; -1 with no line. It may change after a service (a tcp:// line
 * between controllers): ask again each time round. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_device_poll_handle(machctl_device* device,
                                                                       intptr_t* handle);
/** Reads what has arrived, answers it and writes what has fallen due, without waiting:
 * MACHCTL_ERR_PORT_NOT_OPEN with no line, MACHCTL_ERR_RECEIVE_FAILED or MACHCTL_ERR_SEND_FAILED
 * when the line failed (machctl_device_line_error says why; a tcp:// line then waits for the
 * next controller), MACHCTL_ERR_INVALID_ARGUMENT from its own callbacks or while its thread
 * serves it. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_device_service(machctl_device* device);
/** When the next reply byte falls due or a partial block times out, in microseconds of the
 * device's clock; UINT64_MAX for never. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_device_next_deadline_us(machctl_device* device,
                                                                            uint64_t* deadline);
/** The clock of a line, in microseconds (CLOCK_MONOTONIC on POSIX). */
MACHCTL_C_API uint64_t MACHCTL_C_CALL machctl_device_now_us(void);

/** For a host that moves the bytes itself: the count bytes that arrived at now_us (count 0:
 * only time passing, which times out a partial block) go to the decoder, and what they complete
 * is answered and queued. MACHCTL_ERR_INVALID_ARGUMENT for NULL bytes with a count, from its
 * own callbacks, or while its thread serves it. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_device_receive(machctl_device* device,
                                                                   const uint8_t* bytes,
                                                                   size_t count, uint64_t now_us);
/** Moves up to capacity reply bytes due by now_us into out (each one's due time into due_us
 * when it is not NULL: room for capacity of them) and their count into *taken.
 * MACHCTL_ERR_INVALID_ARGUMENT for a NULL out or taken, from its own callbacks, or while its
 * thread serves it. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_device_take_due(machctl_device* device,
                                                                    uint64_t now_us, uint8_t* out,
                                                                    size_t capacity, size_t* taken,
                                                                    uint64_t* due_us);

/** A device's counts since it was made; it may grow at its end. */
typedef struct machctl_device_counts {
    uint32_t size;   /**< set by the host to its record's size; the library sets the bytes filled */
    uint32_t blocks; /**< blocks decoded, good or not */
    uint32_t naks;   /**< NAKs sent */
    uint32_t abandoned; /**< partial blocks abandoned */
    uint32_t overruns;  /**< replies dropped because too many waited */
} machctl_device_counts;

/** The counts as they are now; a size below 8 bytes is MACHCTL_ERR_INVALID_ARGUMENT. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL
machctl_device_get_counts(machctl_device* device, machctl_device_counts* counts);

/** The tape a model starts with; it may grow at its end. Formats are MACHCTL_FORMAT_NON_DROP
 * (30 fps), _DROP_FRAME (29.97), _25 and _24; the timecodes' own format members are not read. */
typedef struct machctl_device_model_settings {
    uint32_t size;               /**< set by the host to its record's size */
    int32_t format;              /**< MACHCTL_FORMAT_NON_DROP */
    machctl_timecode tape_start; /**< the first label on the tape (00:59:00:00) */
    machctl_timecode position;   /**< where the tape stands (01:00:00:00) */
    int32_t length_seconds;      /**< how long the tape runs (7200) */
    int32_t cassette_in;         /**< 0: no tape until machctl_device_model_insert_cassette (1) */
    int32_t local;               /**< 1: the panel's switch at local (0) */
    uint32_t user_bits;          /**< the binary groups, DATA-1 in the low byte (0) */
} machctl_device_model_settings;

/** Fills *settings with the defaults, at most settings->size bytes (at least 4), and sets size
 * to the bytes filled; MACHCTL_ERR_INVALID_ARGUMENT for a smaller record. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL
machctl_device_model_default_settings(machctl_device_model_settings* settings);
/** A model of the settings (NULL: the defaults). MACHCTL_ERR_INVALID_ARGUMENT for settings it
 * cannot hold (a record below 4 bytes, a format outside the four, a label the counting skips,
 * a position off the tape) and MACHCTL_ERR_OUT_OF_MEMORY, with *model NULL. Free it with
 * machctl_device_model_free after the devices that serve it. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_device_model_new(
    const machctl_device_model_settings* settings, machctl_device_model** model);
/** Frees the model; NULL is ignored. */
MACHCTL_C_API void MACHCTL_C_CALL machctl_device_model_free(machctl_device_model* model);
/** The timecode at the tape's position, as the model was last advanced to (source
 * MACHCTL_DEVICE_TIME_LTC), into at most time->size bytes (set it first; below 4 bytes is
 * MACHCTL_ERR_INVALID_ARGUMENT), with size set to the bytes filled. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_device_model_time(machctl_device_model* model,
                                                                      machctl_device_time* time);
/** The transport's state in words ("stop", "play", "shuttle", "cueing", "cued" ...),
 * zero-terminated into name; MACHCTL_ERR_INVALID_ARGUMENT (and what fits) when it is too
 * small. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL
machctl_device_model_transport(machctl_device_model* model, char* name, size_t size);
/** The tape's speed in multiples of play speed, negative in reverse. */
MACHCTL_C_API machctl_result MACHCTL_C_CALL machctl_device_model_speed(machctl_device_model* model,
                                                                       double* speed);
/** The panel: its local switch (1 local, 0 remote; no effect while a controller locks the
 * panel), and a cassette put in after an eject. */
/** @{ */
MACHCTL_C_API machctl_result MACHCTL_C_CALL
machctl_device_model_set_local(machctl_device_model* model, int32_t local);
MACHCTL_C_API machctl_result MACHCTL_C_CALL
machctl_device_model_insert_cassette(machctl_device_model* model);
/** @} */

#ifdef __cplusplus
}
#endif

#endif
