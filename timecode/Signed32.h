// Two's-complement reinterpretation between 32-bit words and signed 32-bit values, without
// relying on implementation-defined conversions. Internal.
#ifndef MACHCTL_TIMECODE_SIGNED32_H
#define MACHCTL_TIMECODE_SIGNED32_H

#include <cstdint>

namespace machctl {

constexpr std::int32_t ToSigned32(std::uint32_t bits) {
    return bits <= 0x7FFFFFFFu ? static_cast<std::int32_t>(bits)
                               : static_cast<std::int32_t>(bits - 0x80000000u) - 0x7FFFFFFF - 1;
}

// The low 32 bits of a long (64 bits wide on some platforms) as a signed 32-bit value.
constexpr std::int32_t LowSigned32(long value) {
    return ToSigned32(static_cast<std::uint32_t>(value));
}

// A wider count as the nearest signed 32-bit value: beyond either end, that end.
constexpr std::int32_t ClampTo32(std::int64_t wide) {
    return wide > INT32_MAX   ? INT32_MAX
           : wide < INT32_MIN ? INT32_MIN
                              : static_cast<std::int32_t>(wide);
}

}  // namespace machctl

#endif
