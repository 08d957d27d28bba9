// Capture lists: the CSV and CMX 3600 readers, a host's clips, and the checks of a list against
// the tape's counting.
//
// A text is read line by line (a line ends at LF, CR or CR LF) into clips of its own; only when
// it held no error are they added to the list, so a list is never left half read. Every finding
// quotes the value it is about as printable text: control bytes, the backslash and bytes that
// are not UTF-8 show as escapes, and a long value is cut, so no file can put its own bytes on
// the operator's terminal or overflow a finding.
#include "capture/CaptureList.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "platform/LibraryHeap.h"
#include "platform/Platform.h"
#include "sony/SonyDeckDefs.h"
#include "timecode/FrameRates.h"
#include "timecode/TimeCode.h"

namespace platform = machctl::platform;

namespace {

// The largest file ParseFile reads.
const std::size_t kLongestFile = std::size_t{16} << 20;
// A preroll or postroll: at most ten minutes.
const std::int32_t kLongestRollSeconds = 600;
const std::int32_t kMillisecondsPerSecond = 1000;
// The highest field values the reading takes; the tape's counting narrows the frames.
const unsigned kLastHour = 23;
const unsigned kLastMinute = 59;
const unsigned kLastSecond = 59;
const unsigned kLastFrameLabel = 39;
// The bytes of a value a finding quotes, escapes counted, before it is cut.
const std::size_t kQuotedLength = 40;
const char kCut[] = "...";

// ---- Printable text -------------------------------------------------------------------------

// The length of the UTF-8 sequence at the start of bytes that a terminal shows as a character
// (a well-formed sequence of two to four bytes, not a C1 control), or 0.
std::size_t PrintableSequence(std::string_view bytes) {
    const unsigned char lead = static_cast<unsigned char>(bytes[0]);
    std::size_t length = 0;
    std::uint32_t point = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        point = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        point = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        point = lead & 0x07u;
    } else {
        return 0;
    }
    if (bytes.size() < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = static_cast<unsigned char>(bytes[i]);
        if ((next & 0xC0u) != 0x80u) {
            return 0;
        }
        point = point << 6 | (next & 0x3Fu);
    }
    const std::uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
    const bool surrogate = point >= 0xD800 && point <= 0xDFFF;
    const bool c1Control = point <= 0x9F;
    if (point < kShortest[length] || surrogate || c1Control || point > 0x10FFFF) {
        return 0;
    }
    return length;
}

// The bytes as a finding shows them: control bytes, the backslash and bytes that are no
// printable UTF-8 as \xNN and \\; cut (with "...") after about limit bytes of escaped text,
// never inside an escape or a character.
std::string Printable(std::string_view bytes, std::size_t limit) {
    std::string text;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const unsigned char byte = static_cast<unsigned char>(bytes[at]);
        std::size_t used = 1;
        char unit[8] = {};
        if (byte == '\\') {
            std::snprintf(unit, sizeof unit, "\\\\");
        } else if (byte >= 0x80) {
            used = PrintableSequence(bytes.substr(at));
            if (used == 0) {
                used = 1;
                std::snprintf(unit, sizeof unit, "\\x%02X", byte);
            } else {
                std::memcpy(unit, bytes.data() + at, used);
            }
        } else if (byte < 0x20 || byte == 0x7F) {
            std::snprintf(unit, sizeof unit, "\\x%02X", byte);
        } else {
            unit[0] = static_cast<char>(byte);
        }
        if (text.size() + std::strlen(unit) > limit) {
            return text + kCut;
        }
        text += unit;
        at += used;
    }
    return text;
}

// A value in quotes, as a finding quotes it.
std::string Quoted(std::string_view bytes) {
    return "'" + Printable(bytes, kQuotedLength) + "'";
}

// "01:00:00:00", or "01:00:00;00" for a drop-frame point.
std::string PointText(std::uint32_t word, bool dropFrame) {
    char text[24];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u%c%02u", (word >> 24) & 0xFFu,
                  (word >> 16) & 0xFFu, (word >> 8) & 0xFFu, dropFrame ? ';' : ':', word & 0xFFu);
    return text;
}

std::string Number(long value) {
    char text[24];
    std::snprintf(text, sizeof text, "%ld", value);
    return text;
}

std::string_view Trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameWord(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) {
            return false;
        }
    }
    return true;
}

// The text after a prefix (case ignored), or false when it does not start with it.
bool After(std::string_view text, std::string_view prefix, std::string_view* rest) {
    if (text.size() < prefix.size() || !SameWord(text.substr(0, prefix.size()), prefix)) {
        return false;
    }
    *rest = Trimmed(text.substr(prefix.size()));
    return true;
}

// ---- Values of a clip -----------------------------------------------------------------------

// What is wrong with a clip's name, or "" for a good one.
std::string NameProblem(std::string_view name) {
    if (Trimmed(name).empty()) {
        return "the name is empty";
    }
    if (name.size() >= CAPTURE_NAME_CAPACITY) {
        return "the name " + Quoted(name) + " is " + Number(static_cast<long>(name.size())) +
               " bytes long, more than the " + Number(CAPTURE_NAME_CAPACITY - 1) +
               " a name may have";
    }
    for (std::size_t at = 0; at < name.size(); ++at) {
        const unsigned char byte = static_cast<unsigned char>(name[at]);
        if (byte < 0x20 || byte == 0x7F) {
            return "the name " + Quoted(name) + " holds a control byte (" +
                   Printable(name.substr(at, 1), 4) + ")";
        }
    }
    return {};
}

// What is wrong with a time word's fields as the reading takes them, or "".
std::string WordProblem(const char* what, std::string_view written, std::uint32_t word) {
    struct FieldRange {
        unsigned shift;
        unsigned last;
        const char* unit;
    };
    const FieldRange kFields[] = {{24, kLastHour, "hours"},
                                  {16, kLastMinute, "minutes"},
                                  {8, kLastSecond, "seconds"},
                                  {0, kLastFrameLabel, "frames"}};
    for (const FieldRange& field : kFields) {
        const unsigned value = (word >> field.shift) & 0xFFu;
        if (value > field.last) {
            return std::string(what) + " " + Quoted(written) + " has " + Number(value) + " " +
                   field.unit + " (at most " + Number(field.last) + ")";
        }
    }
    return {};
}

// A point as a list writes it: HH:MM:SS:FF, one or two digits a field, ';' or '.' before the
// frames for drop-frame.
struct Point {
    std::uint32_t word = 0;
    bool dropFrame = false;
};

// Reads a point's shape (four fields of one or two digits); false when it has another.
bool ParsePoint(std::string_view text, Point* point) {
    const std::size_t kFields = 4;
    std::uint32_t word = 0;
    bool dropFrame = false;
    std::size_t at = 0;
    for (std::size_t field = 0; field < kFields; ++field) {
        if (field > 0) {
            const char separator = at < text.size() ? text[at] : '\0';
            if ((separator == ';' || separator == '.') && field + 1 == kFields) {
                dropFrame = true;  // only before the frames, as drop-frame labels have it
            } else if (separator != ':') {
                return false;
            }
            ++at;
        }
        unsigned value = 0;
        std::size_t digits = 0;
        while (at < text.size() && IsDigit(text[at]) && digits < 2) {
            value = value * 10 + static_cast<unsigned>(text[at] - '0');
            ++at;
            ++digits;
        }
        if (digits == 0) {
            return false;
        }
        word = word << 8 | value;
    }
    if (at != text.size()) {
        return false;
    }
    point->word = word;
    point->dropFrame = dropFrame;
    return true;
}

// Reads a point; answers "" or what is wrong with it.
std::string ReadPoint(const char* what, std::string_view text, Point* point) {
    if (text.empty()) {
        return std::string(what) + " is empty";
    }
    if (!ParsePoint(text, point)) {
        return std::string(what) + " " + Quoted(text) +
               " is not a timecode HH:MM:SS:FF (HH:MM:SS;FF for drop-frame)";
    }
    return WordProblem(what, text, point->word);
}

// Reads a preroll or postroll in seconds (5, 2.5; empty for the run's); "" or the problem.
std::string ReadRoll(const char* what, std::string_view text, std::int32_t* milliseconds) {
    if (text.empty()) {
        *milliseconds = CAPTURE_ROLL_DEFAULT;
        return {};
    }
    const std::string notSeconds =
        std::string(what) + " " + Quoted(text) + " is not seconds (such as 5 or 2.5)";
    std::size_t at = 0;
    std::int32_t seconds = 0;
    while (at < text.size() && IsDigit(text[at])) {
        if (seconds <= kLongestRollSeconds) {
            seconds = seconds * 10 + (text[at] - '0');
        }
        ++at;
    }
    if (at == 0) {
        return notSeconds;
    }
    std::int32_t fraction = 0;  // milliseconds; digits past them are dropped
    if (at < text.size() && text[at] == '.') {
        const std::size_t first = ++at;
        std::int32_t scale = kMillisecondsPerSecond;
        while (at < text.size() && IsDigit(text[at])) {
            scale /= 10;
            fraction += (text[at] - '0') * scale;
            ++at;
        }
        if (at == first) {
            return notSeconds;
        }
    }
    if (at != text.size()) {
        return notSeconds;
    }
    if (seconds > kLongestRollSeconds || (seconds == kLongestRollSeconds && fraction > 0)) {
        return std::string(what) + " " + Quoted(text) + " is longer than " +
               Number(kLongestRollSeconds) + " seconds";
    }
    *milliseconds = seconds * kMillisecondsPerSecond + fraction;
    return {};
}

SCaptureClip MakeClip(std::string_view name, const Point& in, const Point& out, std::int32_t line) {
    SCaptureClip clip{};
    std::memcpy(clip.name, name.data(), name.size());  // NameProblem said it fits
    clip.inPoint = in.word;
    clip.outPoint = out.word;
    clip.prerollMs = CAPTURE_ROLL_DEFAULT;
    clip.postrollMs = CAPTURE_ROLL_DEFAULT;
    clip.dropFrame = in.dropFrame || out.dropFrame ? 1 : 0;
    clip.line = line;
    return clip;
}

// ---- Lines ----------------------------------------------------------------------------------

// The lines of a text, each without its end (LF, CR or CR LF), counted from 1.
class Lines {
  public:
    explicit Lines(std::string_view text) : m_Text(text) {
        const std::string_view kByteOrderMark = "\xEF\xBB\xBF";
        if (m_Text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
            m_At = kByteOrderMark.size();
        }
    }
    bool Next(std::string_view* line) {
        if (m_At >= m_Text.size()) {
            return false;
        }
        std::size_t end = m_Text.find_first_of("\r\n", m_At);
        if (end == std::string_view::npos) {
            end = m_Text.size();
        }
        *line = m_Text.substr(m_At, end - m_At);
        m_At = end + (m_Text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
        ++m_Number;
        return true;
    }
    std::int32_t Number() const { return m_Number; }

  private:
    std::string_view m_Text;
    std::size_t m_At = 0;
    std::int32_t m_Number = 0;
};

bool BlankOrComment(std::string_view line) {
    const std::string_view text = Trimmed(line);
    return text.empty() || text[0] == '#';
}

// ---- The list -------------------------------------------------------------------------------

// The list's clips and findings.
struct ListState {
    std::vector<SCaptureClip> clips;
    SCaptureFinding findings[CAPTURE_LIST_MAX_FINDINGS];
    std::size_t findingCount = 0;
    std::uint32_t findingsDropped = 0;

    void Add(ECaptureFindingLevel level, std::int32_t line, std::int32_t clip,
             const std::string& text) {
        if (findingCount == CAPTURE_LIST_MAX_FINDINGS) {
            ++findingsDropped;
            return;
        }
        SCaptureFinding& finding = findings[findingCount++];
        finding.level = level;
        finding.line = line;
        finding.clip = clip;
        std::size_t length = std::min(text.size(), sizeof finding.text - 1);
        while (length < text.size() && length > 0 &&
               (static_cast<unsigned char>(text[length]) & 0xC0u) == 0x80u) {
            --length;  // not inside a character
        }
        std::memcpy(finding.text, text.data(), length);
        finding.text[length] = '\0';
    }
};

// A reading of one text: its clips, kept apart until it is known to hold no error.
class Reading {
  public:
    explicit Reading(ListState& state) : m_State(state) {}

    void Error(std::int32_t line, const std::string& text) {
        ++m_Errors;
        m_State.Add(eCaptureFindingError, line, -1, text);
    }
    void Warning(std::int32_t line, const std::string& text) {
        m_State.Add(eCaptureFindingWarning, line, -1, text);
    }
    // Adds a clip; false (and an error) when the list would hold too many.
    bool Take(const SCaptureClip& clip) {
        if (m_State.clips.size() + m_Clips.size() >= CAPTURE_LIST_MAX_CLIPS) {
            Error(clip.line, "the list holds more than " + Number(CAPTURE_LIST_MAX_CLIPS) +
                                 " clips: this one is past them");
            return false;
        }
        m_Clips.push_back(clip);
        return true;
    }
    // The end of the text: its clips join the list when it held no error.
    long Finish() {
        if (m_Errors == 0 && m_Clips.empty()) {
            Error(0, "the list holds no clip");
        }
        if (m_Errors > 0) {
            return MACHERR_INVALID_ARGUMENT;
        }
        m_State.clips.insert(m_State.clips.end(), m_Clips.begin(), m_Clips.end());
        return 0;
    }

  private:
    ListState& m_State;
    std::vector<SCaptureClip> m_Clips;
    int m_Errors = 0;
};

// ---- CSV ------------------------------------------------------------------------------------

enum CsvColumn { kColumnName, kColumnIn, kColumnOut, kColumnPreroll, kColumnPostroll, kColumns };
const char* const kColumnNames[kColumns] = {"name", "in", "out", "preroll", "postroll"};
const int kNoColumn = -1;

// "name, in, out, preroll, postroll"
std::string ColumnList() {
    std::string list;
    for (const char* name : kColumnNames) {
        list += std::string(list.empty() ? "" : ", ") + name;
    }
    return list;
}

// Splits a CSV line into its fields: "" in a quoted field is a quote; spaces around a field are
// not part of it. Answers "" or what is wrong with the line.
std::string SplitCsv(std::string_view line, std::vector<std::string>* fields) {
    fields->clear();
    std::size_t at = 0;
    for (;;) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) {
            ++at;
        }
        std::string field;
        if (at < line.size() && line[at] == '"') {
            const std::size_t open = at++;
            for (;;) {
                const std::size_t quote = line.find('"', at);
                if (quote == std::string_view::npos) {
                    return "the quote that opens field " + Number(fields->size() + 1) + " (" +
                           Quoted(line.substr(open)) + ") is not closed on its line";
                }
                field.append(line.substr(at, quote - at));
                at = quote + 1;
                if (at < line.size() && line[at] == '"') {
                    field += '"';
                    ++at;
                } else {
                    break;
                }
            }
            while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) {
                ++at;
            }
            if (at < line.size() && line[at] != ',') {
                const std::size_t end = line.find(',', at);
                return "field " + Number(fields->size() + 1) +
                       " has text after its closing quote: " +
                       Quoted(line.substr(open, end == std::string_view::npos ? end : end - open)) +
                       " (a quote inside a quoted field is written \"\")";
            }
        } else {
            const std::size_t end = std::min(line.find(',', at), line.size());
            field.assign(Trimmed(line.substr(at, end - at)));
            at = end;
        }
        fields->push_back(std::move(field));
        if (at >= line.size()) {
            return {};
        }
        ++at;  // the comma
    }
}

class CsvReader {
  public:
    explicit CsvReader(Reading& reading) : m_Reading(reading) {}

    void Read(std::string_view text) {
        Lines lines(text);
        std::string_view line;
        std::vector<std::string> fields;
        bool haveHeader = false;
        while (lines.Next(&line)) {
            if (BlankOrComment(line)) {
                continue;
            }
            const std::string problem = SplitCsv(line, &fields);
            if (!problem.empty()) {
                m_Reading.Error(lines.Number(), problem);
                if (!haveHeader) {
                    return;
                }
                continue;
            }
            if (!haveHeader) {
                if (!ReadHeader(lines.Number(), line, fields)) {
                    return;
                }
                haveHeader = true;
            } else if (!ReadRow(lines.Number(), fields)) {
                return;
            }
        }
    }

  private:
    bool ReadHeader(std::int32_t number, std::string_view line,
                    const std::vector<std::string>& fields) {
        m_Columns.assign(fields.size(), kNoColumn);
        int seen[kColumns];
        std::fill(seen, seen + kColumns, 0);
        bool good = true;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            int column = kNoColumn;
            for (int c = 0; c < kColumns; ++c) {
                if (SameWord(fields[i], kColumnNames[c])) {
                    column = c;
                }
            }
            if (column == kNoColumn) {
                if (!fields[i].empty()) {
                    m_Reading.Warning(number, "column " + Number(i + 1) + " " + Quoted(fields[i]) +
                                                  " is not one the list reads (" + ColumnList() +
                                                  "): it is ignored");
                }
            } else if (seen[column] != 0) {
                m_Reading.Error(number, std::string("the column ") + kColumnNames[column] +
                                            " is named twice (columns " + Number(seen[column]) +
                                            " and " + Number(i + 1) + ")");
                good = false;
            } else {
                seen[column] = static_cast<int>(i + 1);
                m_Columns[i] = column;
            }
        }
        std::vector<const char*> missing;
        for (int c = kColumnName; c <= kColumnOut; ++c) {
            if (seen[c] == 0) {
                missing.push_back(kColumnNames[c]);
            }
        }
        if (!missing.empty()) {
            std::string names;
            for (std::size_t i = 0; i < missing.size(); ++i) {
                names += (i == 0 ? "" : i + 1 == missing.size() ? " or " : ", ");
                names += missing[i];
            }
            m_Reading.Error(number, "the first line must name the columns (" + ColumnList() +
                                        "); " + Quoted(line) + " has no " + names);
            good = false;
        }
        return good;
    }

    // Reads a clip's line; false when the reading must end (the list is full).
    bool ReadRow(std::int32_t number, const std::vector<std::string>& fields) {
        bool empty = true;
        for (const std::string& field : fields) {
            empty = empty && field.empty();
        }
        if (empty) {
            return true;  // a spreadsheet's empty row
        }
        std::string_view values[kColumns];
        std::string problems[kColumns + 1];
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i >= m_Columns.size()) {
                if (!fields[i].empty() && problems[kColumns].empty()) {
                    problems[kColumns] = "field " + Number(i + 1) + " " + Quoted(fields[i]) +
                                         " is past the header's " + Number(m_Columns.size()) +
                                         " columns";
                }
            } else if (m_Columns[i] != kNoColumn) {
                values[m_Columns[i]] = fields[i];
            }
        }
        Point in;
        Point out;
        std::int32_t preroll = CAPTURE_ROLL_DEFAULT;
        std::int32_t postroll = CAPTURE_ROLL_DEFAULT;
        problems[kColumnName] = NameProblem(values[kColumnName]);
        problems[kColumnIn] = ReadPoint("the in-point", values[kColumnIn], &in);
        problems[kColumnOut] = ReadPoint("the out-point", values[kColumnOut], &out);
        problems[kColumnPreroll] = ReadRoll("the preroll", values[kColumnPreroll], &preroll);
        problems[kColumnPostroll] = ReadRoll("the postroll", values[kColumnPostroll], &postroll);
        bool good = true;
        for (const std::string& problem : problems) {
            if (!problem.empty()) {
                m_Reading.Error(number, problem);
                good = false;
            }
        }
        if (good && in.dropFrame != out.dropFrame) {
            m_Reading.Error(number, "the in-point " + Quoted(values[kColumnIn]) +
                                        " and the out-point " + Quoted(values[kColumnOut]) +
                                        " disagree on drop-frame (';' or '.' before the frames)");
            good = false;
        }
        if (!good) {
            return true;
        }
        SCaptureClip clip = MakeClip(values[kColumnName], in, out, number);
        clip.prerollMs = preroll;
        clip.postrollMs = postroll;
        return m_Reading.Take(clip);
    }

    Reading& m_Reading;
    std::vector<int> m_Columns;  // the column of each field, kNoColumn for one not read
};

// ---- CMX 3600 -------------------------------------------------------------------------------

std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    for (;;) {
        at = line.find_first_not_of(" \t", at);
        if (at == std::string_view::npos) {
            return words;
        }
        const std::size_t end = std::min(line.find_first_of(" \t", at), line.size());
        words.push_back(line.substr(at, end - at));
        at = end;
    }
}

bool AllDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), IsDigit);
}

// C (cut), D (dissolve), Wnnn (wipe), K, KB, KO (key).
bool IsTransition(std::string_view word) {
    if (word.size() > 1 && Lower(word[0]) == 'w') {
        return AllDigits(word.substr(1));
    }
    return SameWord(word, "C") || SameWord(word, "D") || SameWord(word, "K") ||
           SameWord(word, "KB") || SameWord(word, "KO");
}

// The reels an edit decision list names for black: nothing on a tape to capture.
bool IsBlack(std::string_view reel) {
    return SameWord(reel, "BL") || SameWord(reel, "BLK") || SameWord(reel, "BLACK");
}

// An event line's words: number, reel, channels, transition, an optional duration, then the
// source in and out and the record in and out.
const std::size_t kEventWords = 8;
const std::size_t kEventWordsWithDuration = 9;
const std::size_t kEventPoints = 4;
const char* const kEventPointNames[kEventPoints] = {"the source in", "the source out",
                                                    "the record in", "the record out"};

bool LooksLikeEvent(std::string_view line) {
    const std::vector<std::string_view> words = Words(line);
    if (words.size() != kEventWords && words.size() != kEventWordsWithDuration) {
        return false;
    }
    Point point;
    for (std::size_t i = words.size() - kEventPoints; i < words.size(); ++i) {
        if (!ParsePoint(words[i], &point)) {
            return false;
        }
    }
    return AllDigits(words[0]) && IsTransition(words[3]);
}

// One line of an event: a source's reel and its in and out.
struct EdlSource {
    std::string reel;
    Point in;
    Point out;
    std::int32_t line = 0;
};

struct EdlName {
    std::string text;
    std::int32_t line = 0;
    bool given = false;
};

struct EdlEvent {
    std::string number;
    std::vector<EdlSource> sources;
    bool dropFrame = false;  // FCM: DROP FRAME was in force
    EdlName from;            // "* FROM CLIP NAME:", the first source's
    EdlName to;              // "* TO CLIP NAME:", a transition's second source's
};

class EdlReader {
  public:
    explicit EdlReader(Reading& reading) : m_Reading(reading) {}

    void Read(std::string_view text) {
        Lines lines(text);
        std::string_view line;
        bool going = true;
        while (going && lines.Next(&line)) {
            const std::string_view words = Trimmed(line);
            std::string_view rest;
            if (words.empty() || After(words, "TITLE:", &rest)) {
                continue;
            }
            if (After(words, "FCM:", &rest)) {
                ReadFrameCountMode(lines.Number(), rest);
            } else if (words[0] == '*') {
                ReadComment(lines.Number(), words.substr(1));
            } else if (IsDigit(words[0])) {
                going = ReadEvent(lines.Number(), words);
            }
            // Other lines (M2 speed changes, AUD, SPLIT:, >>> SOURCE) do not change a source's
            // points.
        }
        if (going) {
            Flush();
        }
    }

  private:
    void ReadFrameCountMode(std::int32_t number, std::string_view mode) {
        if (SameWord(mode, "DROP FRAME")) {
            m_DropFrame = true;
        } else if (SameWord(mode, "NON-DROP FRAME") || SameWord(mode, "NON DROP FRAME")) {
            m_DropFrame = false;
        } else {
            m_Reading.Error(number, "the frame count mode " + Quoted(mode) +
                                        " is neither DROP FRAME nor NON-DROP FRAME");
        }
    }

    void ReadComment(std::int32_t number, std::string_view comment) {
        comment = Trimmed(comment);
        std::string_view name;
        EdlName* into = nullptr;
        if (After(comment, "FROM CLIP NAME:", &name)) {
            into = &m_Event.from;
        } else if (After(comment, "TO CLIP NAME:", &name)) {
            into = &m_Event.to;
        }
        if (into != nullptr && !m_Event.sources.empty()) {
            into->text.assign(name);
            into->line = number;
            into->given = true;
        }
    }

    // Reads an event line: a new event, or another source of the one before (a transition's
    // second line carries its number again). False when the reading must end.
    bool ReadEvent(std::int32_t number, std::string_view line) {
        const std::vector<std::string_view> words = Words(line);
        if (words.size() != kEventWords && words.size() != kEventWordsWithDuration) {
            m_Reading.Error(number, "the event line has " + Number(words.size()) +
                                        " fields, not number, reel, channels, transition, "
                                        "[duration,] source in and out, record in and out");
            return true;
        }
        bool good = true;
        if (!AllDigits(words[0])) {
            m_Reading.Error(number, "the event number " + Quoted(words[0]) + " is not digits");
            good = false;
        }
        if (!IsTransition(words[3])) {
            m_Reading.Error(number, "the transition " + Quoted(words[3]) +
                                        " is none of C, D, Wnnn, K, KB and KO");
            good = false;
        }
        if (words.size() == kEventWordsWithDuration && !AllDigits(words[4])) {
            m_Reading.Error(number, "the transition's duration " + Quoted(words[4]) +
                                        " is not a number of frames");
            good = false;
        }
        Point points[kEventPoints];
        for (std::size_t i = 0; i < kEventPoints; ++i) {
            const std::string problem =
                ReadPoint(kEventPointNames[i], words[words.size() - kEventPoints + i], &points[i]);
            if (!problem.empty()) {
                m_Reading.Error(number, problem);
                good = false;
            }
        }
        if (!good) {
            return true;
        }
        if (m_Event.sources.empty() || m_Event.number != words[0]) {
            if (!Flush()) {
                return false;
            }
            m_Event = EdlEvent();
            m_Event.number.assign(words[0]);
            m_Event.dropFrame = m_DropFrame;
        }
        EdlSource source;
        source.reel.assign(words[1]);
        source.in = points[0];
        source.out = points[1];
        source.line = number;
        m_Event.sources.push_back(source);
        return true;
    }

    // The event read so far becomes a clip: its first source with tape between its in and out
    // (a transition's first line is the outgoing source's last frame, its tape being the event
    // before). A single source is taken as it is, so the check can say what is wrong with it.
    bool Flush() {
        const std::vector<EdlSource>& sources = m_Event.sources;
        if (sources.empty()) {
            return true;
        }
        std::size_t chosen = sources.size();
        std::size_t tapes = 0;
        for (std::size_t i = 0; i < sources.size(); ++i) {
            if (IsBlack(sources[i].reel)) {
                continue;
            }
            ++tapes;
            if (chosen == sources.size() && sources[i].out.word > sources[i].in.word) {
                chosen = i;
            }
        }
        if (chosen == sources.size() && tapes == 1 && sources.size() == 1) {
            chosen = 0;
        }
        if (chosen == sources.size()) {
            m_Reading.Warning(sources[0].line,
                              "event " + Quoted(m_Event.number) +
                                  (tapes == 0 ? " is black: it is not captured"
                                              : " has no source with tape between its in and "
                                                "out: it is not captured"));
            return true;
        }
        const EdlSource& source = sources[chosen];
        const EdlName& given = chosen == 0 ? m_Event.from : m_Event.to;
        const bool named = given.given && !Trimmed(given.text).empty();
        const std::string name = named ? given.text : source.reel + "-" + m_Event.number;
        const std::int32_t nameLine = named ? given.line : source.line;
        const std::string problem = NameProblem(name);
        if (!problem.empty()) {
            m_Reading.Error(nameLine, problem);
            return true;
        }
        SCaptureClip clip = MakeClip(name, source.in, source.out, source.line);
        clip.dropFrame = clip.dropFrame != 0 || m_Event.dropFrame ? 1 : 0;
        return m_Reading.Take(clip);
    }

    Reading& m_Reading;
    bool m_DropFrame = false;
    EdlEvent m_Event;
};

// The format a text is in: an edit decision list when its first line that is not blank is its
// title, its frame count mode or an event, else CSV.
ECaptureListFormat Detect(std::string_view text) {
    Lines lines(text);
    std::string_view line;
    while (lines.Next(&line)) {
        const std::string_view words = Trimmed(line);
        std::string_view rest;
        if (!words.empty()) {
            const bool edl = After(words, "TITLE:", &rest) || After(words, "FCM:", &rest) ||
                             LooksLikeEvent(words);
            return edl ? eCaptureListEdl : eCaptureListCsv;
        }
    }
    return eCaptureListCsv;
}

// The rate a tape's format counts at, in words.
const char* RateWords(ETimeCodeFormat format) {
    if (format == eTimeCodeFormatDropFrame) {
        return "29.97 fps drop-frame";
    }
    if (format == eTimeCodeFormat25) {
        return "25 fps";
    }
    return format == eTimeCodeFormat24 ? "24 fps" : "30 fps";
}

// The labels a second of the format holds: 30 for drop-frame as for 30 fps.
unsigned LabelsASecond(ETimeCodeFormat format) {
    const machctl::FrameRateRatio rate = machctl::FrameRateOf(format);
    return (rate.frames + rate.seconds - 1) / rate.seconds;
}

std::string ClipNamed(const SCaptureClip& clip) {
    return "clip " + Quoted(clip.name);
}

// What is wrong with a host's roll, or "".
std::string RollProblem(const char* what, std::int32_t milliseconds) {
    if (milliseconds == CAPTURE_ROLL_DEFAULT ||
        (milliseconds >= 0 && milliseconds <= kLongestRollSeconds * kMillisecondsPerSecond)) {
        return {};
    }
    return std::string(what) + " of " + Number(milliseconds) + " ms is not from 0 to " +
           Number(kLongestRollSeconds * kMillisecondsPerSecond) + " ms (nor -1 for the run's)";
}

}  // namespace

struct CCaptureList::State : ListState {};

CCaptureList::CCaptureList() : m_State(nullptr) {
    void* block = platform::HeapAllocate(sizeof(State));
    if (block != nullptr) {
        m_State = new (block) State();
    }
}

CCaptureList::~CCaptureList() {
    if (m_State != nullptr) {
        m_State->~State();
        platform::HeapRelease(m_State);
    }
}

MACHCTL_DEFINE_LIBRARY_HEAP(CCaptureList)

long CCaptureList::Parse(const char* text, std::size_t length, ECaptureListFormat format) {
    if (m_State == nullptr) {
        return MACHERR_OUT_OF_MEMORY;
    }
    try {
        Reading reading(*m_State);
        if (text == nullptr && length > 0) {
            reading.Error(0, "no text was given");
        } else {
            const std::string_view view(text == nullptr ? "" : text, length);
            switch (format == eCaptureListAuto ? Detect(view) : format) {
                case eCaptureListCsv:
                    CsvReader(reading).Read(view);
                    break;
                case eCaptureListEdl:
                    EdlReader(reading).Read(view);
                    break;
                default:
                    reading.Error(0, "the list format " + Number(format) +
                                         " is none of auto (0), CSV (1) and EDL (2)");
                    break;
            }
        }
        return reading.Finish();
    } catch (const std::bad_alloc&) {
        return MACHERR_OUT_OF_MEMORY;
    }
}

long CCaptureList::ParseFile(const char* path, ECaptureListFormat format) {
    if (m_State == nullptr) {
        return MACHERR_OUT_OF_MEMORY;
    }
    const std::size_t kQuotedPathLength = 120;
    try {
        std::string content;
        std::string problem;
        if (path == nullptr || *path == '\0') {
            problem = "no file was named";
        } else if (std::FILE* opened = std::fopen(path, "rb")) {
            const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(opened, std::fclose);
            char buffer[1 << 16];
            std::size_t got = 0;
            while (content.size() <= kLongestFile &&
                   (got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
                content.append(buffer, got);
            }
            const int reason = errno;
            if (content.size() > kLongestFile) {
                problem = "'" + Printable(path, kQuotedPathLength) + "' is larger than " +
                          Number(kLongestFile >> 20) + " MiB, too large for a list";
            } else if (std::ferror(file.get())) {
                problem = "cannot read '" + Printable(path, kQuotedPathLength) +
                          "': " + std::strerror(reason);
            }
        } else {
            problem =
                "cannot open '" + Printable(path, kQuotedPathLength) + "': " + std::strerror(errno);
        }
        if (!problem.empty()) {
            Reading reading(*m_State);
            reading.Error(0, problem);
            return reading.Finish();
        }
        return Parse(content.data(), content.size(), format);
    } catch (const std::bad_alloc&) {
        return MACHERR_OUT_OF_MEMORY;
    }
}

long CCaptureList::Add(const SCaptureClip& clip) {
    if (m_State == nullptr) {
        return MACHERR_OUT_OF_MEMORY;
    }
    try {
        Reading reading(*m_State);
        const void* end = std::memchr(clip.name, 0, sizeof clip.name);
        const bool dropFrame = clip.dropFrame != 0;
        const std::string problems[] = {
            end == nullptr ? "the name has no terminating zero in its " +
                                 Number(CAPTURE_NAME_CAPACITY) + " bytes"
                           : NameProblem(std::string_view(
                                 clip.name, static_cast<const char*>(end) - clip.name)),
            WordProblem("the in-point", PointText(clip.inPoint, dropFrame), clip.inPoint),
            WordProblem("the out-point", PointText(clip.outPoint, dropFrame), clip.outPoint),
            RollProblem("the preroll", clip.prerollMs),
            RollProblem("the postroll", clip.postrollMs),
        };
        bool good = true;
        for (const std::string& problem : problems) {
            if (!problem.empty()) {
                reading.Error(0, problem);
                good = false;
            }
        }
        if (good) {
            SCaptureClip taken = clip;
            taken.dropFrame = dropFrame ? 1 : 0;
            taken.line = 0;
            reading.Take(taken);
        }
        return reading.Finish();
    } catch (const std::bad_alloc&) {
        return MACHERR_OUT_OF_MEMORY;
    }
}

void CCaptureList::Clear() {
    if (m_State != nullptr) {
        m_State->clips.clear();
        m_State->findingCount = 0;
        m_State->findingsDropped = 0;
    }
}

std::size_t CCaptureList::GetCount() {
    return m_State == nullptr ? 0 : m_State->clips.size();
}

const SCaptureClip* CCaptureList::GetClip(std::size_t index) {
    return index < GetCount() ? &m_State->clips[index] : nullptr;
}

std::int32_t CCaptureList::Check(ETimeCodeFormat format) {
    if (m_State == nullptr) {
        return 0;
    }
    std::int32_t errors = 0;
    try {
        const std::vector<SCaptureClip>& clips = m_State->clips;
        auto error = [&](const SCaptureClip& clip, std::size_t index, const std::string& text) {
            ++errors;
            m_State->Add(eCaptureFindingError, clip.line, static_cast<std::int32_t>(index), text);
        };
        // The clips whose points are labels of the tape, out after in, as frames.
        struct Span {
            std::int32_t in;
            std::int32_t out;
            std::size_t index;
        };
        std::vector<Span> spans;
        std::vector<bool> good(clips.size(), false);
        for (std::size_t index = 0; index < clips.size(); ++index) {
            const SCaptureClip& clip = clips[index];
            const bool dropFrame = clip.dropFrame != 0;
            const std::uint32_t words[] = {clip.inPoint, clip.outPoint};
            const char* const names[] = {"the in-point", "the out-point"};
            std::int32_t frames[2];
            for (int i = 0; i < 2; ++i) {
                frames[i] = CaptureFrameOf(words[i], format);
                if (frames[i] >= 0) {
                    continue;
                }
                const unsigned labels = LabelsASecond(format);
                const std::string point = PointText(words[i], dropFrame);
                error(clip, index,
                      ClipNamed(clip) + ": " + names[i] + " " + point +
                          " is no label on a tape at " + RateWords(format) +
                          ((words[i] & 0xFFu) >= labels
                               ? ", whose frames are 00 to " + Number(labels - 1)
                               : std::string(format == eTimeCodeFormatDropFrame
                                                 ? ", which skips frames 00 and 01 of every "
                                                   "minute but each tenth"
                                                 : "")));
            }
            if (dropFrame && format != eTimeCodeFormatDropFrame &&
                format != eTimeCodeFormatUndetermined) {
                error(clip, index,
                      ClipNamed(clip) +
                          " is marked drop-frame (';' before the frames), but the "
                          "tape counts " +
                          RateWords(format));
            }
            if (frames[0] >= 0 && frames[1] >= 0) {
                if (frames[1] <= frames[0]) {
                    error(clip, index,
                          ClipNamed(clip) + ": the out-point " +
                              PointText(clip.outPoint, dropFrame) + " is not after the in-point " +
                              PointText(clip.inPoint, dropFrame));
                } else {
                    spans.push_back({frames[0], frames[1], index});
                    good[index] = true;
                }
            }
        }
        auto warning = [&](const SCaptureClip& clip, std::size_t index, const std::string& text) {
            m_State->Add(eCaptureFindingWarning, clip.line, static_cast<std::int32_t>(index), text);
        };
        // In the order they run: a clip that ends before the one before it begins.
        for (std::size_t i = 1; i < spans.size(); ++i) {
            const Span& before = spans[i - 1];
            const Span& after = spans[i];
            if (before.index + 1 == after.index && after.out <= before.in) {
                const SCaptureClip& clip = clips[after.index];
                const SCaptureClip& earlier = clips[before.index];
                warning(clip, after.index,
                        ClipNamed(clip) + " ends at " + PointText(clip.outPoint, clip.dropFrame) +
                            ", before " + ClipNamed(earlier) + " before it begins at " +
                            PointText(earlier.inPoint, earlier.dropFrame) +
                            ": the tape winds back between them");
            }
        }
        // In the tape's order: each clip against the one reaching furthest before it.
        std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
            return a.in != b.in ? a.in < b.in : a.index < b.index;
        });
        for (std::size_t i = 1, reach = 0; i < spans.size(); ++i) {
            if (spans[i].in < spans[reach].out) {
                const SCaptureClip& first = clips[std::min(spans[i].index, spans[reach].index)];
                const SCaptureClip& second = clips[std::max(spans[i].index, spans[reach].index)];
                const std::uint32_t until = spans[i].out < spans[reach].out
                                                ? clips[spans[i].index].outPoint
                                                : clips[spans[reach].index].outPoint;
                warning(second, std::max(spans[i].index, spans[reach].index),
                        "clips " + Quoted(first.name) + " and " + Quoted(second.name) +
                            " overlap from " +
                            PointText(clips[spans[i].index].inPoint, second.dropFrame) + " to " +
                            PointText(until, second.dropFrame));
            }
            if (spans[i].out > spans[reach].out) {
                reach = i;
            }
        }
    } catch (const std::bad_alloc&) {
        ++errors;
        m_State->Add(eCaptureFindingError, 0, -1, "the check ran out of memory");
    }
    return errors;
}

std::size_t CCaptureList::GetFindingCount() {
    return m_State == nullptr ? 0 : m_State->findingCount;
}

const SCaptureFinding* CCaptureList::GetFinding(std::size_t index) {
    return index < GetFindingCount() ? &m_State->findings[index] : nullptr;
}

std::uint32_t CCaptureList::GetFindingsDropped() {
    return m_State == nullptr ? 0 : m_State->findingsDropped;
}

std::int32_t CaptureFrameOf(std::uint32_t timeWord, ETimeCodeFormat format) {
    if ((timeWord >> 24) > kLastHour) {
        return -1;
    }
    // A label the counting has is the one its frame count gives back; the support library
    // owns which labels a format skips and how many frames a second holds.
    CTimeCode label(format);
    label.SetEncodedTimeCodeHMSF(static_cast<long>(timeWord));
    const long frames = label.GetTotalFrames();
    CTimeCode back(static_cast<MachctlFrameCount>(frames), format);
    if (static_cast<std::uint32_t>(back.GetEncodedTimeCodeHMSF()) != timeWord) {
        return -1;
    }
    return static_cast<std::int32_t>(frames);
}
