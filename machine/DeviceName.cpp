/*
 * Copies, sets and appends names in fixed fields, cutting whatever does not fit. The exported
 * functions turn away a zero-sized target and settle the start position, so the shared append loop
 * always has a unit left for the terminator.
 */
#include "machine/DeviceName.h"

namespace machctl {
namespace {

// Answers units itself when no zero is found, which callers must handle before using it as an
// index.
std::size_t TerminatedLength(const unsigned short* name, std::size_t units) {
    std::size_t length = 0;
    while (length < units && name[length] != 0) {
        ++length;
    }
    return length;
}

// Requires at < targetUnits, since the closing zero is written even when no character fits.
void AppendAscii(unsigned short* target, std::size_t targetUnits, std::size_t at,
                 const char* text) {
    while (at + 1 < targetUnits && *text != '\0') {
        // Without the cast, a negative char such as 0x80 would widen to 0xFF80.
        target[at++] = static_cast<unsigned char>(*text++);
    }
    target[at] = 0;
}

}  // namespace

void CopyDeviceName(unsigned short* target, std::size_t targetUnits, const unsigned short* source,
                    std::size_t sourceUnits) {
    if (targetUnits == 0) {
        return;
    }
    std::size_t length = TerminatedLength(source, sourceUnits);
    if (length > targetUnits - 1) {
        length = targetUnits - 1;
    }
    for (std::size_t i = 0; i < length; ++i) {
        target[i] = source[i];
    }
    target[length] = 0;
}

void SetDeviceName(unsigned short* target, std::size_t targetUnits, const char* text) {
    if (targetUnits != 0) {
        AppendAscii(target, targetUnits, 0, text);
    }
}

void AppendToDeviceName(unsigned short* target, std::size_t targetUnits, const char* text) {
    if (targetUnits == 0) {
        return;
    }
    std::size_t at = TerminatedLength(target, targetUnits);
    if (at == targetUnits) {
        at = targetUnits - 1;  // an unterminated field is cut, then terminated
    }
    AppendAscii(target, targetUnits, at, text);
}

}  // namespace machctl
