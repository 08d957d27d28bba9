/*
 * Turns argument text into checked values: whole numbers, decimals, timecodes and command blocks.
 * Each parser walks the characters first and calls a converting function such as strtoll or strtod
 * only on text it has accepted, so the leniency of those functions towards leading blanks,
 * hexadecimal or trailing text never comes into play. A refusal is a false return. The number and
 * timecode parsers then leave their output untouched, while ParseCommandBlock has already cleared
 * its block and puts the reason in error.
 */
#include "tools/machctl/Arguments.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "sony/SonyBlock.h"
#include "timecode/TimeCode.h"

namespace machctl_cli {
namespace {

// An empty remainder is false too, which is how "" and a lone "-" are refused. The cast matters
// because isdigit is undefined for negative char values.
bool AllDigits(const std::string& text, std::size_t from) {
    for (std::size_t i = from; i < text.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
            return false;
        }
    }
    return from < text.size();
}

// One field of a timecode: digits (leading zeros allowed) whose value is at most high, which
// is below 100: the value is read only once the text has at most two significant digits.
bool ParseField(const std::string& text, unsigned high, unsigned char* value) {
    if (!AllDigits(text, 0)) {
        return false;
    }
    // Leading zeros go first: "007" becomes "7", and "000" has no other digit and becomes "0".
    // With at most two digits left, stoul cannot throw.
    const std::size_t first = text.find_first_not_of('0');
    const std::string significant = first == std::string::npos ? "0" : text.substr(first);
    if (significant.size() > 2) {
        return false;
    }
    const unsigned parsed = static_cast<unsigned>(std::stoul(significant));
    if (parsed > high) {
        return false;
    }
    *value = static_cast<unsigned char>(parsed);
    return true;
}

}  // namespace

bool ParseDecimalLong(const std::string& text, long low, long high, long* value) {
    const std::size_t sign = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    if (!AllDigits(text, sign)) {
        return false;
    }
    // strtoll sets errno on overflow but leaves it alone on success, so an old value has to be
    // cleared. Twenty nines are refused this way. The limits are longs, so a value within them
    // survives the cast.
    errno = 0;
    const long long parsed = std::strtoll(text.c_str(), nullptr, 10);
    if (errno != 0 || parsed < low || parsed > high) {
        return false;
    }
    *value = static_cast<long>(parsed);
    return true;
}

bool ParseDecimalDouble(const std::string& text, double* value) {
    std::size_t i = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    int digits = 0;
    int points = 0;
    // Checks the part before any exponent: digits with at most one point. "5." and ".5" pass,
    // while "." and "e5" fail on the digit count below.
    for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
        if (std::isdigit(static_cast<unsigned char>(text[i]))) {
            ++digits;
        } else if (text[i] == '.' && points == 0) {
            ++points;
        } else {
            return false;
        }
    }
    if (digits == 0) {
        return false;
    }
    if (i < text.size()) {  // the exponent: e, a sign or none, and digits
        // sign is 0 or 1 and is added to the index: in "1e-3" the e is at 1, so the digits are
        // checked from 3. "1e" leaves nothing to check and is refused.
        const std::size_t sign = i + 1 < text.size() && (text[i + 1] == '-' || text[i + 1] == '+');
        if (!AllDigits(text, i + 1 + sign)) {
            return false;
        }
    }
    const double parsed = std::strtod(text.c_str(), nullptr);
    // Only overflow is refused: 1e999 is infinite, but 1e-999 comes out finite and passes.
    if (!std::isfinite(parsed)) {
        return false;  // so many digits that the number is infinite
    }
    *value = parsed;
    return true;
}

bool ParseTimeCode(const std::string& text, std::uint32_t* word) {
    const std::size_t kFields = 4;
    const unsigned kHighest[kFields] = {23, 59, 59, 29};
    unsigned char fields[kFields] = {};
    std::size_t start = 0;
    for (std::size_t field = 0; field < kFields; ++field) {
        const bool last = field + 1 == kFields;
        const std::size_t end = last ? text.size() : text.find_first_of(":;", start);
        // A missing separator gives npos and is refused. The last field runs to the end of the
        // text, so in 01:02:03:04:05 it is "04:05" and fails as digits.
        if (end == std::string::npos || (!last && text[end] == ';' && field + 2 != kFields) ||
            !ParseField(text.substr(start, end - start), kHighest[field], &fields[field])) {
            return false;  // ';' only before the frames, as drop-frame labels have it
        }
        start = end + 1;
    }
    // The fields are within range by now. Which separator was typed is not passed on, so
    // 01:02:03;04 and 01:02:03:04 give the same word.
    CTimeCode value;
    value.SetHours(fields[0]);
    value.SetMinutes(fields[1]);
    value.SetSeconds(fields[2]);
    value.SetFrames(fields[3]);
    *word = value.GetEncodedTimeCodeHMSF();
    return true;
}

bool ParseCommandBlock(const std::vector<std::string>& words, std::vector<unsigned char>* block,
                       std::string* error) {
    // SonyBlockLength also counts the checksum, which the user does not type, so 1 is taken off;
    // the limits are 2 and 17 bytes.
    const std::size_t kShortest = SonyBlockLength(0x00) - 1;  // CMD-1, CMD-2
    const std::size_t kLongest = SonyBlockLength(0x0F) - 1;   // and 15 data bytes
    block->clear();
    for (const std::string& word : words) {
        // A C-style 0x before a word's digits is welcome: 0x61 0x0C 0x03, or 0x610C03.
        const std::size_t from =
            word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X') ? 2 : 0;
        const std::string digits = word.substr(from);
        for (char c : digits) {
            if (!std::isxdigit(static_cast<unsigned char>(c))) {
                *error = "'" + word +
                         "' is not hexadecimal bytes: raw takes bytes such as 61 0C 03 (or 0x61 "
                         "0x0C 0x03)";
                return false;
            }
        }
        // Pairs do not span words, so "6 10C" is refused although it has four digits in all.
        if (digits.size() % 2 != 0) {
            *error = "'" + word +
                     "' has an odd number of hex digits: each byte is two, such as 61 0C 03 "
                     "(0C, not C)";
            return false;
        }
        for (std::size_t i = 0; i < digits.size(); i += 2) {
            const std::string pair = digits.substr(i, 2);
            // Tested before each byte is added, so the block never grows past the limit however
            // long the input is.
            if (block->size() == kLongest) {
                *error = "a command block holds at most " + std::to_string(kLongest) +
                         " bytes (CMD-1, CMD-2 and " + std::to_string(kLongest - kShortest) +
                         " data bytes)";
                return false;
            }
            block->push_back(static_cast<unsigned char>(std::strtoul(pair.c_str(), nullptr, 16)));
        }
    }
    if (block->size() < kShortest) {
        *error = "a command block has at least CMD-1 and CMD-2";
        return false;
    }
    // Needs the length check above, since it reads the first byte. For 61 0C 03 the low nibble of
    // 61 announces one data byte and one follows, so it passes; 61 0C alone announces one, has
    // none and is refused.
    const std::size_t counted = SonyBlockLength((*block)[0]) - 1 - kShortest;
    if (counted != block->size() - kShortest) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "CMD-1 %02X says %zu data byte%s follow%s CMD-2, but %zu do: its low "
                      "nibble is the data count",
                      (*block)[0], counted, counted == 1 ? "" : "s", counted == 1 ? "s" : "",
                      block->size() - kShortest);
        *error = text;
        return false;
    }
    return true;
}

}  // namespace machctl_cli
