/*
 * Converts UTF-16 names to UTF-8 and copies text into buffers whose size the caller gives. Both
 * public functions terminate the target whenever it has at least one byte, and return false when
 * the text was cut. Utf16ToUtf8 joins surrogate pairs into code points and has EncodeUtf8 turn
 * each into bytes before it checks that they fit.
 */
#include "capi/CapiSupport.h"

#include <cstring>

namespace machctl {
namespace capi {
namespace {

const std::uint32_t kReplacementCharacter = 0xFFFD;

bool IsHighSurrogate(std::uint32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(std::uint32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The UTF-8 bytes of one code point; returns their count (1 to 4).
std::size_t EncodeUtf8(std::uint32_t codePoint, unsigned char bytes[4]) {
    if (codePoint < 0x80) {
        bytes[0] = static_cast<unsigned char>(codePoint);
        return 1;
    }
    if (codePoint < 0x800) {
        bytes[0] = static_cast<unsigned char>(0xC0 | (codePoint >> 6));
        bytes[1] = static_cast<unsigned char>(0x80 | (codePoint & 0x3F));
        return 2;
    }
    if (codePoint < 0x10000) {
        // U+20AC takes this branch and becomes E2 82 AC: its top 4 bits, middle 6 and low 6.
        bytes[0] = static_cast<unsigned char>(0xE0 | (codePoint >> 12));
        bytes[1] = static_cast<unsigned char>(0x80 | ((codePoint >> 6) & 0x3F));
        bytes[2] = static_cast<unsigned char>(0x80 | (codePoint & 0x3F));
        return 3;
    }
    bytes[0] = static_cast<unsigned char>(0xF0 | (codePoint >> 18));
    bytes[1] = static_cast<unsigned char>(0x80 | ((codePoint >> 12) & 0x3F));
    bytes[2] = static_cast<unsigned char>(0x80 | ((codePoint >> 6) & 0x3F));
    bytes[3] = static_cast<unsigned char>(0x80 | (codePoint & 0x3F));
    return 4;
}

}  // namespace

bool Utf16ToUtf8(const std::uint16_t* source, std::size_t sourceUnits, char* target,
                 std::size_t targetSize) {
    if (targetSize == 0) {
        return false;
    }
    std::size_t written = 0;
    for (std::size_t unit = 0; unit < sourceUnits && source[unit] != 0; ++unit) {
        std::uint32_t codePoint = source[unit];
        // The bound is tested before the next unit is read, so a high surrogate in the last place
        // counts as a lone one.
        if (IsHighSurrogate(codePoint) && unit + 1 < sourceUnits &&
            IsLowSurrogate(source[unit + 1])) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step past the
            // low half keeps it from being read again as a lone surrogate.
            codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (source[unit + 1] - 0xDC00u);
            ++unit;
        } else if (IsHighSurrogate(codePoint) || IsLowSurrogate(codePoint)) {
            codePoint = kReplacementCharacter;
        }
        unsigned char bytes[4];
        const std::size_t count = EncodeUtf8(codePoint, bytes);
        // Equality counts as too small because one byte must remain for the terminator. With a
        // target of 4 bytes, a 3-byte character fits at the start and nothing fits after it.
        if (written + count >= targetSize) {
            target[written] = '\0';
            return false;
        }
        for (std::size_t i = 0; i < count; ++i) {
            target[written++] = static_cast<char>(bytes[i]);
        }
    }
    target[written] = '\0';
    return true;
}

bool CopyText(const char* source, char* target, std::size_t targetSize) {
    if (targetSize == 0) {
        return false;
    }
    const std::size_t length = std::strlen(source);
    // Counts bytes, not characters: "hello" into 4 bytes becomes "hel" and the result is false.
    const std::size_t copied = length < targetSize ? length : targetSize - 1;
    std::memcpy(target, source, copied);
    target[copied] = '\0';
    return copied == length;
}

}  // namespace capi
}  // namespace machctl
