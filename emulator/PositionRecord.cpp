/*
 * Turns position marks into lines of text and back, and works out from a record read back where
 * the tape stood at a given instant. Marks count time in microseconds, while the text and the
 * queries use nanoseconds, so each crossing scales by 1000. The mode is written and recognised
 * through the same word.
 */
#include "emulator/PositionRecord.h"

#include <cmath>
#include <fstream>

namespace machctl {
namespace emulator {
namespace {

// The transport's name as one word.
std::string ModeWord(Transport mode) {
    std::string word = TransportName(mode);
    // The parser's %31s stops at a space, so a name of two words would shift the fields after it.
    for (char& c : word) {
        c = c == ' ' ? '-' : c;
    }
    return word;
}

}  // namespace

std::string PositionLine(const PositionMark& mark, TapeFormat format) {
    char line[128];
    std::snprintf(line, sizeof line, "%llu %.3f %s %.4f %s",
                  static_cast<unsigned long long>(mark.atUs) * 1000ull, mark.position,
                  ModeWord(mark.mode).c_str(), mark.speed, LabelText(mark.label, format).c_str());
    return line;
}

bool ParsePositionLine(const std::string& line, PositionMark* mark) {
    unsigned long long ns = 0;
    char mode[32] = {};
    char separator = 0;
    char tail = 0;
    PositionMark parsed;
    Label& label = parsed.label;
    // Nine conversions make a good line; a tenth means that text follows the label. A time such as
    // 1500 ns is refused, since a mark holds whole microseconds.
    if (std::sscanf(line.c_str(), "%llu %lf %31s %lf %d:%d:%d%c%d %c", &ns, &parsed.position, mode,
                    &parsed.speed, &label.hours, &label.minutes, &label.seconds, &separator,
                    &label.frames, &tail) != 9 ||
        (separator != ':' && separator != ';') || ns % 1000 != 0) {
        return false;
    }
    parsed.atUs = ns / 1000;
    // Every transport, Cued being the last.
    for (int i = 0; i <= static_cast<int>(Transport::Cued); ++i) {
        const Transport transport = static_cast<Transport>(i);
        if (ModeWord(transport) == mode) {
            parsed.mode = transport;
            *mark = parsed;
            return true;
        }
    }
    return false;
}

void WritePositionMark(std::FILE* out, const PositionMark& mark, TapeFormat format) {
    std::fprintf(out, "%s\n", PositionLine(mark, format).c_str());
    std::fflush(out);
}

bool ReadPositionRecord(const std::string& path, std::vector<PositionMark>* record,
                        std::string* error) {
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read the position record " + path;
        return false;
    }
    record->clear();
    std::string line;
    // An empty line counts as a bad entry too. The entries read before a bad line stay in *record.
    for (int number = 1; std::getline(in, line); ++number) {
        PositionMark mark;
        if (!ParsePositionLine(line, &mark)) {
            *error = path + ":" + std::to_string(number) + ": not an entry of a position record";
            return false;
        }
        record->push_back(mark);
    }
    return true;
}

bool TapeAtTime(const std::vector<PositionMark>& record, std::uint64_t atNs, TapeFormat format,
                TapeAt* at) {
    const PositionMark* last = nullptr;
    for (const PositionMark& mark : record) {
        // Relies on entries in time order; of several at the same time, the last one counts.
        if (mark.atUs * 1000 > atNs) {
            break;
        }
        last = &mark;
    }
    if (last == nullptr) {
        return false;
    }
    const double seconds = static_cast<double>(atNs - last->atUs * 1000) / 1e9;
    at->position = last->position + last->speed * FramesPerSecond(format) * seconds;
    // The label belongs to the whole frame, so the distance runs from that frame's start: from
    // position 100.25 with label count 500, reaching 103.75 gives 503.75.
    at->label = static_cast<double>(CountOf(last->label, format)) +
                (at->position - std::floor(last->position));
    at->mode = last->mode;
    return true;
}

}  // namespace emulator
}  // namespace machctl
