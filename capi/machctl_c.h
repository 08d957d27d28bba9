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
 * (machctl_monitor_start).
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

#ifdef __cplusplus
}
#endif

#endif
