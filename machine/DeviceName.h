// Bounded handling of device names: fixed fields of UTF-16 code units, zero-terminated.
//
// Every write stops one unit before the end of the destination and terminates it, so neither
// an over-long text nor an unterminated source can run past a field. Internal.
#ifndef MACHCTL_MACHINE_DEVICENAME_H
#define MACHCTL_MACHINE_DEVICENAME_H

#include <cstddef>

namespace machctl {

// Units in every device-name field, terminator included.
constexpr std::size_t kDeviceNameUnits = 32;

// Copies the source name up to its terminator, reading at most sourceUnits units.
void CopyDeviceName(unsigned short* target, std::size_t targetUnits, const unsigned short* source,
                    std::size_t sourceUnits);

// Replaces the name with an ASCII text.
void SetDeviceName(unsigned short* target, std::size_t targetUnits, const char* text);

// Appends an ASCII text behind the name's terminator (found within targetUnits).
void AppendToDeviceName(unsigned short* target, std::size_t targetUnits, const char* text);

}  // namespace machctl

#endif
