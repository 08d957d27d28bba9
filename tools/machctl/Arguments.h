// The command's arguments as text: numbers, timecodes and command blocks, each checked whole
// as text before it becomes a value, so that nothing wraps or overflows on the way.
#ifndef MACHCTL_TOOLS_MACHCTL_ARGUMENTS_H
#define MACHCTL_TOOLS_MACHCTL_ARGUMENTS_H

#include <cstdint>
#include <string>
#include <vector>

namespace machctl_cli {

// Decimal numbers only: no hexadecimal, no infinity or NaN. A double may have a decimal
// exponent (1e9 is 1000000000), and is refused when too large to be finite.
bool ParseDecimalLong(const std::string& text, long low, long high, long* value);
bool ParseDecimalDouble(const std::string& text, double* value);
// HH:MM:SS:FF (or HH:MM:SS;FF) with hours 0-23, minutes and seconds 0-59, frames 0-29, as the
// time word of a CTimeCode; each field is checked as digits before it is a number.
bool ParseTimeCode(const std::string& text, std::uint32_t* word);
// The bytes of a command block in hexadecimal, "61 0C 03" or "610C03"; false with a message
// when they are no block: not hexadecimal, not 2 to 17 bytes, or a data count (CMD-1's low
// nibble) that differs from the bytes after CMD-2.
bool ParseCommandBlock(const std::vector<std::string>& words, std::vector<unsigned char>* block,
                       std::string* error);

}  // namespace machctl_cli

#endif
