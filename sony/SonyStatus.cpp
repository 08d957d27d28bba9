/*
 * Keeps the status bytes in one fixed array, which the setters fill a byte at a time and the bit
 * getters mask. Macros generate both sets of methods, the getters from the same list the header
 * declares them from, so declarations and definitions stay in step.
 */
#include "sony/SonyStatus.h"

#include <cstring>

CSonyStatus::CSonyStatus() : m_Data{} {}

CSonyStatus& CSonyStatus::operator=(const CSonyStatus& other) {
    // memmove keeps self-assignment well defined, since source and destination are then the same
    // bytes.
    std::memmove(m_Data, other.m_Data, sizeof m_Data);
    return *this;
}

void CSonyStatus::ResetStatus() {
    std::memset(m_Data, 0, sizeof m_Data);
}

#define MACHCTL_SONY_STATUS_SETTER(digit, index)            \
    void CSonyStatus::SetData##digit(unsigned char value) { \
        m_Data[index] = value;                              \
    }
MACHCTL_SONY_STATUS_SETTER(0, 0)
MACHCTL_SONY_STATUS_SETTER(1, 1)
MACHCTL_SONY_STATUS_SETTER(2, 2)
MACHCTL_SONY_STATUS_SETTER(3, 3)
MACHCTL_SONY_STATUS_SETTER(4, 4)
MACHCTL_SONY_STATUS_SETTER(5, 5)
MACHCTL_SONY_STATUS_SETTER(6, 6)
MACHCTL_SONY_STATUS_SETTER(7, 7)
MACHCTL_SONY_STATUS_SETTER(8, 8)
MACHCTL_SONY_STATUS_SETTER(9, 9)
MACHCTL_SONY_STATUS_SETTER(A, 10)
MACHCTL_SONY_STATUS_SETTER(B, 11)
MACHCTL_SONY_STATUS_SETTER(C, 12)
MACHCTL_SONY_STATUS_SETTER(D, 13)
MACHCTL_SONY_STATUS_SETTER(E, 14)
MACHCTL_SONY_STATUS_SETTER(F, 15)
#undef MACHCTL_SONY_STATUS_SETTER

#define MACHCTL_SONY_STATUS_BIT(name, byte, bit) \
    unsigned char CSonyStatus::name() {          \
        return m_Data[byte] & (1u << (bit));     \
    }
#include "sony/SonyStatusBits.inc"
#undef MACHCTL_SONY_STATUS_BIT
