// libFuzzer target: machctl's argument parsing, from the text of one argument to a whole
// command line.
//
// The first byte ('0' to '4' in the seeds) picks what the rest of the input is: a timecode, the
// words of a raw block (split at spaces), a whole number, a decimal speed, or a command line (its
// words split at newlines). Invariants: a timecode taken has its fields in range and reads back the
// same from its own text; a block taken is 2 to 17 bytes whose CMD-1 counts its data, and a refused
// one says why; a number taken is within its bounds and reads back from its own text; a speed taken
// is finite; a command line ends as a usage error, a help text or a command of the table whose
// argument was converted. The sanitizers find the rest.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sony/SonyBlock.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tools/machctl/Arguments.h"
#include "tools/machctl/CommandTable.h"
#include "tools/machctl/Options.h"

namespace {

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> words;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find(separator, start)) != std::string::npos;
         start = end + 1) {
        words.push_back(text.substr(start, end - start));
    }
    words.push_back(text.substr(start));
    return words;
}

void TimeCode(const std::string& text) {
    std::uint32_t word = 0;
    if (!machctl_cli::ParseTimeCode(text, &word)) {
        return;
    }
    const unsigned hours = word >> 24, minutes = (word >> 16) & 0xFF;
    const unsigned seconds = (word >> 8) & 0xFF, frames = word & 0xFF;
    FUZZ_CHECK(hours <= 23 && minutes <= 59 && seconds <= 59 && frames <= 29, "timecode range");
    char again[16];
    std::snprintf(again, sizeof again, "%02u:%02u:%02u:%02u", hours, minutes, seconds, frames);
    std::uint32_t reread = 0;
    FUZZ_CHECK(machctl_cli::ParseTimeCode(again, &reread) && reread == word, "timecode reread");
}

void Block(const std::string& text) {
    std::vector<unsigned char> block;
    std::string error;
    if (!machctl_cli::ParseCommandBlock(Split(text, ' '), &block, &error)) {
        FUZZ_CHECK(!error.empty(), "a refused block says why");
        return;
    }
    FUZZ_CHECK(block.size() >= 2 && block.size() <= 17, "block size");
    FUZZ_CHECK(SonyBlockLength(block[0]) == block.size() + 1, "CMD-1 counts the data");
}

void Whole(const std::string& text) {
    long value = 0;
    if (!machctl_cli::ParseDecimalLong(text, INT32_MIN, INT32_MAX, &value)) {
        return;
    }
    FUZZ_CHECK(value >= INT32_MIN && value <= INT32_MAX, "number range");
    long reread = 0;
    FUZZ_CHECK(
        machctl_cli::ParseDecimalLong(std::to_string(value), INT32_MIN, INT32_MAX, &reread) &&
            reread == value,
        "number reread");
}

void Speed(const std::string& text) {
    double speed = 0;
    if (machctl_cli::ParseDecimalDouble(text, &speed)) {
        FUZZ_CHECK(std::isfinite(speed), "a finite speed");
    }
}

void CommandLine(const std::string& text) {
    std::vector<std::string> words = Split(text, '\n');
    words.insert(words.begin(), "machctl");
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(&word[0]);
    }
    argv.push_back(nullptr);
    machctl_cli::Options options;
    const int parsed =
        machctl_cli::ParseCommandLine(static_cast<int>(words.size()), argv.data(), &options);
    FUZZ_CHECK(parsed == -1 || parsed == 0 || parsed == 2, "exit status of the parser");
    if (parsed != -1) {
        return;
    }
    FUZZ_CHECK(options.row != nullptr && options.command == options.row->name, "a table row");
    FUZZ_CHECK(options.row->words.empty() || options.transport != nullptr, "a transport's word");
    FUZZ_CHECK(std::isfinite(options.speed), "a finite speed");
    FUZZ_CHECK(options.statusBytes >= 1 && options.statusBytes <= 15, "status bytes");
    FUZZ_CHECK(options.port >= 0 && options.port <= 255, "port index");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The parser prints usage errors and help; the fuzzer's own messages go to stderr's copy.
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, STDOUT_FILENO);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (static_cast<unsigned char>(data[0] - '0') % 5) {  // seeds begin with '0' to '4'

        case 0:
            TimeCode(text);
            break;
        case 1:
            Block(text);
            break;
        case 2:
            Whole(text);
            break;
        case 3:
            Speed(text);
            break;
        default:
            CommandLine(text);
            break;
    }
    return 0;
}
