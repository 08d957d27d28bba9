// What machctl prints: results as "key: value" lines or as one JSON object a line.
//
// The JSON schema (docs/machctl-json.md): every object has "command" and "ok"; keys are
// snake_case; a failure carries "code" (the result code as a signed 32-bit number),
// "code_name" and "message"; a timecode is an object with "text" and its fields.
#ifndef MACHCTL_TOOLS_MACHCTL_OUTPUT_H
#define MACHCTL_TOOLS_MACHCTL_OUTPUT_H

#include <chrono>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

class CTimeCode;

namespace machctl_cli {

const int kExitOk = 0;
const int kExitMachineFailure = 1;
const int kExitUsage = 2;
// machctl capture: the run ended, and not every clip of it was done.
const int kExitCaptureIncomplete = 3;

// Text for a terminal: control characters shown as escapes, as JSON shows them (\e for ESC,
// \n, \r, \t, else \xNN; the C1 controls of UTF-8 as \uNNNN), so that no device path or
// argument moves the cursor or forges a line.
std::string TerminalText(const std::string& text);

// One JSON object as a line of output; text that is no UTF-8 (a device path, an argument)
// shows U+FFFD where its bytes are not.
std::string JsonLine(const nlohmann::json& object);

// A wall-clock time as HH:MM:SS, local time.
std::string ClockText(std::time_t when);

// UTC, ISO 8601, to the millisecond: 2024-05-01T12:00:00.123Z
std::string WallText(std::chrono::system_clock::time_point when);

// "fast forward" as a key or a value for scripts: "fast_forward".
std::string SnakeCase(const std::string& words);

// A timecode as every JSON object shows it: text, its fields and drop_frame.
nlohmann::json TimeCodeJson(CTimeCode& timeCode);
// A result code's keys: code (signed 32-bit), code_name and message.
nlohmann::json CodeJson(long code);

class Report {
  public:
    Report(bool json, const std::string& command, bool ok);

    Report& Add(const std::string& key, const nlohmann::json& value, const std::string& text);
    Report& Text(const std::string& key, const std::string& value);
    Report& Flag(const std::string& key, bool value);
    Report& Number(const std::string& key, long value);
    // The words of a state or a mode: text as given, JSON in snake_case.
    Report& Word(const std::string& key, const std::string& words);
    Report& TimeCode(const std::string& key, CTimeCode& timeCode);
    // The result code as a number, its name and its meaning.
    Report& Code(long code);
    // Prints the record: results on stdout; a failure's text lines on stderr.
    void Print();

  private:
    bool m_Json;
    bool m_Ok;
    nlohmann::json m_Object;
    std::vector<std::pair<std::string, std::string>> m_Lines;
};

// A usage error: the message (and, with --json, an object on stdout); returns kExitUsage.
int UsageError(bool json, const std::string& command, const std::string& message);

// A message for a person, on stderr; never part of a result.
void Note(const std::string& message);

}  // namespace machctl_cli

#endif
