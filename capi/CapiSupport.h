// What every source of the C interface shares: the guard that keeps exceptions inside the
// library, result conversion, and bounded text handling. Internal.
#ifndef MACHCTL_CAPI_CAPISUPPORT_H
#define MACHCTL_CAPI_CAPISUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "capi/machctl_c.h"
#include "timecode/Signed32.h"

class CTimeCode;

namespace machctl {
namespace capi {

// A library result (a long, 64 bits wide on LP64) as the 32-bit value it stands for.
inline machctl_result Result(long code) {
    return LowSigned32(code);
}

// Runs the operation and turns anything it throws into a result. The only exceptions the
// library's code and the standard library can raise here are allocation failures.
template <typename Operation>
machctl_result Guarded(Operation operation) noexcept {
    try {
        return operation();
    } catch (...) {
        return MACHCTL_ERR_OUT_OF_MEMORY;
    }
}

// A format the library has: MACHCTL_FORMAT_NON_DROP to MACHCTL_FORMAT_UNDETERMINED. The support
// library would count any other value as 30 fps; the C interface refuses it instead.
inline bool IsKnownFormat(int32_t format) {
    return format >= MACHCTL_FORMAT_NON_DROP && format <= MACHCTL_FORMAT_UNDETERMINED;
}

// Between the C struct and a CTimeCode: fields first, the format last.
void StoreTimeCode(const machctl_timecode& value, CTimeCode* timeCode);
void LoadTimeCode(CTimeCode& timeCode, machctl_timecode* value);

// Copies the first `size` bytes of a record the library filled into the host's record of a
// later or earlier version, and sets its size to them.
template <typename Record>
void CopyOut(const Record& filled, Record* out) {
    const std::size_t size = out->size < sizeof filled ? out->size : sizeof filled;
    std::memcpy(out, &filled, size);
    out->size = static_cast<std::uint32_t>(size);
}

// Lays the first `size` bytes of the host's record (of an earlier or later version) over a
// record of defaults: the members past the host's size keep their defaults.
template <typename Record>
void CopyIn(const Record& given, Record* into) {
    const std::size_t size = given.size < sizeof *into ? given.size : sizeof *into;
    std::memcpy(into, &given, size);
    into->size = sizeof *into;
}

// Writes a UTF-16 name (at most sourceUnits units, up to its terminator) into a UTF-8 buffer
// of the given size, whole characters only, always terminated. A lone surrogate becomes
// U+FFFD. Returns false when the buffer is too small for the whole name (it then holds the
// characters that fit).
bool Utf16ToUtf8(const std::uint16_t* source, std::size_t sourceUnits, char* target,
                 std::size_t targetSize);

// Copies a zero-terminated text into a buffer of the given size, always terminated; returns
// false when the buffer is too small for the whole text (it then holds what fits).
bool CopyText(const char* source, char* target, std::size_t targetSize);

}  // namespace capi
}  // namespace machctl

#endif
