/*
 * Turns results into what machctl prints: aligned "label: value" lines or one JSON object on a
 * line. A Report collects both forms side by side, because its typed methods go through Add, which
 * puts a JSON value into m_Object and a text into m_Lines. Print then chooses one form by m_Json,
 * so the fields have to be added before it. Strings stay raw until they are printed: TerminalText
 * escapes the text lines, and JsonLine deals with bytes that are not UTF-8. UsageError and Note
 * bypass Report and write directly.
 */
#include "tools/machctl/Output.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "timecode/TimeCode.h"
#include "tools/Describe.h"
#include "tools/host/Clock.h"

namespace machctl_cli {

std::string TerminalText(const std::string& text) {
    std::string shown;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Unsigned, because where char is signed a UTF-8 byte of 0x80 or more would be negative
        // and pass the test for c < 0x20.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Past the end next is 0, which is outside 0x80 to 0x9F, so a final 0xC2 is copied like an
        // ordinary byte.
        const unsigned char next =
            i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        char escape[8];
        if (c == 0x1B) {
            shown += "\\e";
        } else if (c == '\n') {
            shown += "\\n";
        } else if (c == '\r') {
            shown += "\\r";
        } else if (c == '\t') {
            shown += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            shown += escape;
        } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
            std::snprintf(escape, sizeof escape, "\\u%04X", next);
            shown += escape;
            ++i;
        } else {
            shown += static_cast<char>(c);
        }
    }
    return shown;
}

std::string JsonLine(const nlohmann::json& object) {
    // An indent of -1 keeps the object on one line. The library's default error handler would
    // throw on invalid UTF-8 instead of replacing it.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string ClockText(std::time_t when) {
    char text[16];
    const std::tm local = machctl_host::LocalTime(when);
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

std::string WallText(std::chrono::system_clock::time_point when) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    const std::tm utc = machctl_host::UtcTime(seconds);
    char text[40];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    // Continues at the terminator strftime left, so the milliseconds join the same string: a count
    // of 1500 gives second 1 and ".500Z".
    std::snprintf(text + length, sizeof text - length, ".%03dZ", static_cast<int>(ms % 1000));
    return text;
}

std::string SnakeCase(const std::string& words) {
    std::string key;
    for (char c : words) {
        key += (c == ' ' || c == '-') ? '_' : c;
    }
    return key;
}

nlohmann::json TimeCodeJson(CTimeCode& timeCode) {
    return {
        {"text", machctl_tools::TimeCodeText(timeCode)},
        {"hours", timeCode.GetHours()},
        {"minutes", timeCode.GetMinutes()},
        {"seconds", timeCode.GetSeconds()},
        {"frames", timeCode.GetFrames()},
        {"drop_frame", timeCode.GetTimeCodeFormat() == eTimeCodeFormatDropFrame},
    };
}

nlohmann::json CodeJson(long code) {
    // Goes through 32 unsigned bits so that the number is the same whether long has 32 or 64 bits:
    // 0x80004005 gives -2147467259 in both cases.
    const std::int32_t number = static_cast<std::int32_t>(static_cast<std::uint32_t>(code));
    return {{"code", number},
            {"code_name", machctl_tools::CodeIdentifier(code)},
            {"message", machctl_tools::CodeSentence(code)}};
}

Report::Report(bool json, const std::string& command, bool ok)
    : m_Json(json), m_Ok(ok), m_Object(nlohmann::json::object()) {
    m_Object["command"] = command;
    m_Object["ok"] = ok;
}

// Adding a key twice replaces its JSON value but appends a second text line. The label is the key
// with spaces for underscores, "code_name" becoming "code name".
Report& Report::Add(const std::string& key, const nlohmann::json& value, const std::string& text) {
    m_Object[key] = value;
    std::string label = key;
    for (char& c : label) {
        c = c == '_' ? ' ' : c;
    }
    m_Lines.emplace_back(label, text);
    return *this;
}

Report& Report::Text(const std::string& key, const std::string& value) {
    return Add(key, value, value);
}

Report& Report::Flag(const std::string& key, bool value) {
    return Add(key, value, value ? "yes" : "no");
}

Report& Report::Number(const std::string& key, long value) {
    return Add(key, value, std::to_string(value));
}

Report& Report::Word(const std::string& key, const std::string& words) {
    return Add(key, SnakeCase(words), words);
}

Report& Report::TimeCode(const std::string& key, CTimeCode& timeCode) {
    return Add(key, TimeCodeJson(timeCode), machctl_tools::TimeCodeText(timeCode));
}

Report& Report::Code(long code) {
    const nlohmann::json fields = CodeJson(code);
    Add("code", fields["code"], machctl_tools::CodeName(code));
    // Stored directly, not through Add, since the text form already shows the name on its "code"
    // line.
    m_Object["code_name"] = fields["code_name"];
    return Add("message", fields["message"], machctl_tools::CodeSentence(code));
}

void Report::Print() {
    if (m_Json) {
        std::printf("%s\n", JsonLine(m_Object).c_str());
    } else {
        std::FILE* out = m_Ok ? stdout : stderr;
        int width = 9;  // the values line up, at column 11 for the short labels
        for (const auto& line : m_Lines) {
            // The 1 is for the colon: a label of 12 characters makes the width 13, and the values
            // then start at column 15.
            width = std::max(width, static_cast<int>(line.first.size()) + 1);
        }
        for (const auto& line : m_Lines) {
            std::fprintf(out, "%-*s %s\n", width, (line.first + ":").c_str(),
                         TerminalText(line.second).c_str());
        }
    }
    std::fflush(stdout);
    std::fflush(stderr);
}

int UsageError(bool json, const std::string& command, const std::string& message) {
    if (json) {
        nlohmann::json object = {{"command", command},
                                 {"ok", false},
                                 {"usage_error", message},
                                 {"exit_status", kExitUsage}};
        std::printf("%s\n", JsonLine(object).c_str());
        std::fflush(stdout);
    }
    // Written with --json too; stdout then still holds nothing but the object.
    std::fprintf(stderr, "machctl: %s\nRun 'machctl --help' for usage.\n",
                 TerminalText(message).c_str());
    return kExitUsage;
}

void Note(const std::string& message) {
    std::fprintf(stderr, "machctl: %s\n", TerminalText(message).c_str());
    std::fflush(stderr);
}

}  // namespace machctl_cli
