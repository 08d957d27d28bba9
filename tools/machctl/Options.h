// The command line: global options, one command and its arguments, checked before anything
// is sent.
#ifndef MACHCTL_TOOLS_MACHCTL_OPTIONS_H
#define MACHCTL_TOOLS_MACHCTL_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include "sony/SonyDeckDefs.h"

namespace machctl_cli {

// Enumeration probes these port indices, 0 to 4.
const long kProbedPorts = 5;

struct Options {
    long port = 1;
    std::string device;  // --device PATH: the only device file the command opens
    bool emulate = false;
    std::string emulateOptions;
    bool json = false;
    // How the machine talks to the deck
    ESonyTimeSource timeSource = eSonyTimeSourceAuto;  // --timecode
    int statusBytes = 15;                              // --status-bytes
    bool fixedTiming = false;                          // --fixed-timing: prompt replies off
    std::string command;
    // tc
    bool watch = false;
    long count = 0;  // readings before tc --watch ends; 0: until stopped
    // shuttle, var, jog, cue, step, edit, local and raw, parsed once
    std::string argument;  // step's + or -, edit's on or off, local's disable or enable
    std::vector<std::string> rawWords;
    std::vector<unsigned char> rawBlock;  // raw: the command block, without its checksum
    double speed = 0;
    long frames = 0;
    std::uint32_t targetWord = 0;  // the cue target's time word
    bool wait = false;             // cue --wait
    long timeoutSeconds = 120;     // the bound of cue --wait
};

// Parses the command line. Returns -1 when the command should run, else the exit status
// (help and --version printed: 0; a usage error reported: 2).
int ParseCommandLine(int argc, char** argv, Options* options);

// Decimal numbers only: no hexadecimal, no exponent, no infinity or NaN.
bool ParseDecimalLong(const std::string& text, long low, long high, long* value);
bool ParseDecimalDouble(const std::string& text, double* value);
// The bytes of a command block in hexadecimal, "61 0C 03" or "610C03"; false with a message
// when they are no block: not hexadecimal, not 2 to 17 bytes, or a data count (CMD-1's low
// nibble) that differs from the bytes after CMD-2.
bool ParseCommandBlock(const std::vector<std::string>& words, std::vector<unsigned char>* block,
                       std::string* error);

}  // namespace machctl_cli

#endif
