/// @file
/// The 9-pin block arithmetic a host or tool needs to read and build blocks of its own: the
/// checksum, a block's length from its CMD-1, NAK recognition, the speed law both ways and the
/// video system of a device type. The library's own commands use the same functions.
#ifndef MACHCTL_SONY_SONYBLOCK_H
#define MACHCTL_SONY_SONYBLOCK_H

#include <cstddef>

#include "machine/Export.h"
#include "sony/SonyDeckDefs.h"

/// The checksum of a block: the low 8 bits of the sum of its first length bytes (everything
/// before the checksum itself).
MACHCTL_API unsigned char SonyChecksum(const unsigned char* bytes, std::size_t length);
/// The length of a whole block from its CMD-1: CMD-1, CMD-2, the data count of CMD-1's low
/// nibble (0 to 15) and the checksum, so 3 to 18 bytes.
MACHCTL_API std::size_t SonyBlockLength(unsigned char cmd1);
/// 1 when the length bytes begin with a NAK (11 12 E), with E stored in *nakBits when nakBits
/// is not null; 0 otherwise (also for fewer than three bytes). The checksum is not checked.
MACHCTL_API int SonyIsNak(const unsigned char* bytes, std::size_t length, unsigned char* nakBits);
/// The tape speed, in multiples of play speed, that a speed data byte N asks for by the speed
/// law: 10^(N/32 - 2), so 0 is 0.01x, 32 is 0.1x, 64 is play speed, 255 about 97.9x; within a
/// unit in the last place of the law's value, and always a speed whose data byte is N again.
MACHCTL_API double SonySpeedOfData(unsigned char data);
/// The data byte of a speed magnitude (the sign is the command's, not the byte's): the
/// smallest N whose speed is at least the magnitude, 0 to 255; what Shuttle sends.
MACHCTL_API unsigned char SonySpeedData(double magnitude);
/// The video system of a device type, from the low nibble of its D1 (0 525/60, 1 625/50,
/// 2 24 fps); eSonyVideoSystemUnknown for any other nibble.
MACHCTL_API ESonyVideoSystem SonyVideoSystemOf(unsigned char d1);

/// The speed a jog runs at, in multiples of play speed: Jog shuttles at it (its data byte,
/// SonySpeedData of it, is 0x17, about 0.052x), slow enough to stop on the frame.
const double SONY_JOG_SPEED = 0.05;
/// 1 when the length bytes are a device-type reply (12 11 D1 D2 and its checksum, checked),
/// with D1 and D2 stored in *d1 and *d2 when they are not null; 0 otherwise.
MACHCTL_API int SonyParseDeviceType(const unsigned char* bytes, std::size_t length,
                                    unsigned char* d1, unsigned char* d2);

#endif
