// Words for what the library reports: result codes, transport states, timecodes.
#ifndef MACHCTL_TOOLS_DESCRIBE_H
#define MACHCTL_TOOLS_DESCRIBE_H

#include <string>

#include "machine/MachineDefs.h"

class CTimeCode;

namespace machctl_tools {

// "MACHERR_PLAY_FAILED (0xC10E0010)", or "system error 2".
std::string CodeName(long code);
// The code's identifier alone: "MACHERR_PLAY_FAILED", "ENOENT", or "unknown".
std::string CodeIdentifier(long code);
// One sentence saying what the code means.
std::string CodeSentence(long code);
const char* StateName(EMachineState state);
std::string TimeCodeText(CTimeCode& timeCode);
const char* FormatName(ETimeCodeFormat format);
// The error bits of a NAK in words: "checksum error, undefined command", "none" for 0.
std::string NakText(unsigned char bits);
// A deck's device type in words: "BVW-75 (21 25, 625/50)", or "an unknown model (40 12,
// 525/60)".
std::string DeviceTypeText(unsigned char d1, unsigned char d2);
// A device-name field (UTF-16, at most 32 units) as text; units outside ASCII become '?'.
std::string DeviceNameText(const unsigned short* name);

}  // namespace machctl_tools

#endif
