// The capture runner's records: the sidecar of a clip and the run's summary, JSON written by
// hand (every string escaped, every number formatted into a bounded buffer, the same text
// whatever the host's locale), each file written whole beside its place and renamed over it;
// and the reading back of a sidecar for a run that resumes, a streaming check of the whole
// document that keeps only the few values it compares, in buffers of their own size.
#include "capture/CaptureRecord.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>

#include "monitor/DeckEventNames.h"
#include "timecode/FrameRates.h"

namespace machctl {
namespace capture {

namespace {

// A sidecar's file name keeps at most this many bytes of the clip's name.
const std::size_t kMostNameBytes = 64;
// The suffix is part of the name that a resuming run looks up, so changing it would hide the
// sidecars already written.
const char kSidecarSuffix[] = ".capture.json";
// Added to the full path of the target, so the temporary file lies in the same directory and the
// rename does not have to cross file systems.
const char kTemporarySuffix[] = ".tmp";
// The parts a resuming run looks for, at most (they are numbered from 1 without a gap).
const std::int32_t kMostParts = 65535;
// The summary lists at most this many stretches of a clip to look at again (its sidecar has
// them all) and counts the others.
const std::size_t kMostReviewEntries = 100;
// Six plain characters, already escaped. They are appended to the output directly, because
// AppendJsonString would double the backslash.
const char kReplacementCharacter[] = "\\ufffd";

// The length of a text in a fixed room. Without a zero in the room the answer is the capacity
// itself, which the path checks take as too long and the name writers take as a text that fills
// its room.
std::size_t BoundedLength(const char* text, std::size_t capacity) {
    if (text == nullptr) {
        return 0;
    }
    const void* end = std::memchr(text, '\0', capacity);
    return end == nullptr ? capacity
                          : static_cast<std::size_t>(static_cast<const char*>(end) - text);
}

// The length of the UTF-8 sequence that starts the bytes (at most left of them), or 0 when
// they start none: a stray continuation byte, a sequence cut short, an overlong form, a
// surrogate or a code point past U+10FFFF.
std::size_t Utf8SequenceLength(const unsigned char* bytes, std::size_t left) {
    // Reads the first byte without a test, so left must be at least 1; the loop in
    // AppendJsonString ensures that.
    const unsigned char lead = bytes[0];
    std::size_t length = 0;
    std::uint32_t point = 0;
    std::uint32_t least = 0;
    if (lead < 0x80) {
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        point = lead & 0x1Fu;
        // The smallest code point that needs this many bytes. It exposes overlong forms: C0 80
        // decodes to 0, which is below 0x80, and is refused.
        least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        point = lead & 0x0Fu;
        least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        point = lead & 0x07u;
        least = 0x10000;
    } else {
        // A continuation byte (0x80 to 0xBF) or a byte from 0xF8 up cannot start a sequence.
        return 0;
    }
    // Tested before the loop, which would otherwise read past the end of a text cut in the middle
    // of a character.
    if (length > left) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((bytes[i] & 0xC0) != 0x80) {
            return 0;
        }
        // A continuation byte adds six bits. E2 82 AC starts with 0x2, becomes 0x82 and then
        // 0x20AC, which is at least 0x800 and so is accepted with length 3.
        point = (point << 6) | (bytes[i] & 0x3Fu);
    }
    if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
        return 0;
    }
    return length;
}

// A JSON string of the bytes: quote and backslash escaped, control bytes (and DEL) as \u00XX,
// valid UTF-8 as it is, and a byte that is no UTF-8 as U+FFFD, so the text is always JSON.
void AppendJsonString(std::string& out, const char* text, std::size_t length) {
    // Unsigned, because a plain char may be negative from 0x80 up and would then pass the test for
    // control bytes below 0x20.
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    out += '"';
    std::size_t i = 0;
    while (i < length) {
        const unsigned char byte = bytes[i];
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += static_cast<char>(byte);
            ++i;
        } else if (byte < 0x20 || byte == 0x7F) {
            // The escape takes six characters and the terminating zero, so eight bytes are enough.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(byte));
            out += escape;
            ++i;
        } else {
            const std::size_t sequence = Utf8SequenceLength(bytes + i, length - i);
            if (sequence == 0) {
                out += kReplacementCharacter;
                // Moves on by a single byte, so that the next one is judged by itself: C3 followed
                // by 'A' gives the replacement character and then A, and the letter is not lost.
                ++i;
            } else {
                out.append(text + i, sequence);
                i += sequence;
            }
        }
    }
    out += '"';
}

// Fixed words for the records. A value that is none of the four formats gives "undetermined",
// never null.
const char* FormatKey(ETimeCodeFormat format) {
    if (format == eTimeCodeFormat25) {
        return "25_fps";
    }
    if (format == eTimeCodeFormat24) {
        return "24_fps";
    }
    if (format == eTimeCodeFormatDropFrame) {
        return "drop_frame";
    }
    return format == eTimeCodeFormatNonDrop ? "non_drop" : "undetermined";
}

// Days since 1970-01-01 as a civil date (the proleptic Gregorian calendar).
void CivilFromDays(std::int64_t days, std::int64_t* year, unsigned* month, unsigned* day) {
    // The year is counted from March, which puts the leap day at its end. Day 0 shifts to 719468:
    // era 4, day 135080 of the era, year 369 of the era, day 306 of that year. That is month 10
    // from March, so January 1, and 369 + 1600 + 1 is 1970.
    const std::int64_t shifted = days + 719468;  // from 0000-03-01
    // Division in C++ rounds toward zero. Taking off 146096 first makes a negative day fall into
    // the era before, so dayOfEra stays between 0 and 146096.
    const std::int64_t era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
    const std::int64_t dayOfEra = shifted - era * 146097;
    // Takes the leap days out of the count, so that dividing by 365 gives whole years from 0 to
    // 399.
    const std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // From March on, the month lengths repeat every five months with 153 days in total, so this
    // linear formula finds the month without a table.
    const std::int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
    *day = static_cast<unsigned>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
    *month = static_cast<unsigned>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
    *year = yearOfEra + era * 400 + (*month <= 2 ? 1 : 0);
}

// JSON text written member by member: commas, and a line of its own for each member of an
// object or array opened multiline, indented two spaces a level.
class JsonText {
  public:
    // Keeps a reference: the string must outlive the writer, and whatever it already holds stays
    // in front of the new text.
    explicit JsonText(std::string& out) : m_Out(out) {}

    void Open(char bracket, bool multiline) {
        // Must run before the depth goes up, since the comma or new line before the bracket
        // belongs to the enclosing container.
        BeforeValue();
        m_Out += bracket;
        // The records nest four levels deep at most.
        Level& level = m_Levels[m_Depth++];
        level.close = bracket == '{' ? '}' : ']';
        level.multiline = multiline;
        level.empty = true;
    }
    // Needs an Open to match it. The depth drops first, so the closing bracket is indented like
    // the line that opened it. A multiline container without members closes on the same line, as
    // [] or {}.
    void Close() {
        const Level level = m_Levels[--m_Depth];
        if (level.multiline && !level.empty) {
            NewLine();
        }
        m_Out += level.close;
    }
    // Exactly one value or Open must follow a key. The flag tells that value to stay behind the
    // colon without a comma or a new line.
    void Key(const char* key) {
        Separate();
        AppendJsonString(m_Out, key, std::strlen(key));
        m_Out += ": ";
        m_AfterKey = true;
    }
    void String(const char* text, std::size_t length) {
        BeforeValue();
        AppendJsonString(m_Out, text, length);
    }
    void String(const std::string& text) { String(text.data(), text.size()); }
    void String(const char* text) { String(text, std::strlen(text)); }
    void Int(std::int64_t value) {
        // The longest 64-bit value has 20 characters with its sign, so the buffer cannot cut one.
        char text[24];
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
        Raw(text);
    }
    // Three decimals, whatever the locale's decimal point; null when not finite (or too large
    // for a frame count).
    void Fixed(double value) {
        // The limit also keeps the product below within long long: 1e15 times 1000 is 1e18, and
        // the type reaches about 9.2e18.
        if (!std::isfinite(value) || std::fabs(value) > 1e15) {
            Null();
            return;
        }
        // Rounding to whole thousandths first lets a carry reach the integer part: 1.9996 becomes
        // 2000 and is written 2.000. From here on only integers are printed, which have no decimal
        // point for a locale to change.
        const long long thousandths = std::llround(value * 1000);
        const unsigned long long magnitude =
            thousandths < 0 ? 0ull - static_cast<unsigned long long>(thousandths)
                            : static_cast<unsigned long long>(thousandths);
        char text[32];
        // The sign is printed apart from the magnitude, as the integer part alone would lose it:
        // -0.5 is -500 thousandths, and 500 / 1000 is 0, yet the text is -0.500.
        std::snprintf(text, sizeof text, "%s%llu.%03u", thousandths < 0 ? "-" : "",
                      magnitude / 1000, static_cast<unsigned>(magnitude % 1000));
        Raw(text);
    }
    void Bool(bool value) { Raw(value ? "true" : "false"); }
    // An object's member: its key, then its value.
    void Int(const char* key, std::int64_t value) {
        Key(key);
        Int(value);
    }
    void String(const char* key, const char* text, std::size_t length) {
        Key(key);
        String(text, length);
    }
    void String(const char* key, const char* text) { String(key, text, std::strlen(text)); }
    void String(const char* key, const std::string& text) { String(key, text.data(), text.size()); }
    void Fixed(const char* key, double value) {
        Key(key);
        Fixed(value);
    }
    void Bool(const char* key, bool value) {
        Key(key);
        Bool(value);
    }
    void TimeCode(const char* key, std::uint32_t timeWord, ETimeCodeFormat format) {
        Key(key);
        TimeCode(timeWord, format);
    }
    void Wall(const char* key, std::int64_t wallMs) {
        Key(key);
        Wall(wallMs);
    }
    void Null() { Raw("null"); }
    void TimeCode(std::uint32_t timeWord, ETimeCodeFormat format) {
        String(FormatTimeCode(timeWord, format).text);
    }
    // ISO 8601, UTC, to the millisecond: "2024-05-01T12:00:00.123Z".
    void Wall(std::int64_t wallMs) {
        const std::int64_t msADay = 86400000;
        // Rounds down for times before 1970 too. For -1 the quotient is 0 and the correction makes
        // it day -1, leaving 86399999 ms of that day: 1969-12-31T23:59:59.999Z.
        const std::int64_t days = wallMs / msADay - (wallMs % msADay < 0 ? 1 : 0);
        const std::int64_t msOfDay = wallMs - days * msADay;
        std::int64_t year = 0;
        unsigned month = 0;
        unsigned day = 0;
        CivilFromDays(days, &year, &month, &day);
        char text[48];
        std::snprintf(
            text, sizeof text, "%04lld-%02u-%02uT%02u:%02u:%02u.%03uZ",
            static_cast<long long>(year), month, day, static_cast<unsigned>(msOfDay / 3600000),
            static_cast<unsigned>(msOfDay / 60000 % 60), static_cast<unsigned>(msOfDay / 1000 % 60),
            static_cast<unsigned>(msOfDay % 1000));
        String(text);
    }

  private:
    // What Close and Separate need to know of an open container: the bracket that ends it, whether
    // members get lines of their own, and whether one was written yet.
    struct Level {
        char close;
        bool multiline;
        bool empty;
    };

    // Writes the text without quotes or escapes, so it must already be a JSON number, true, false
    // or null.
    void Raw(const char* text) {
        BeforeValue();
        m_Out += text;
    }
    // A value after a key needs nothing in front of it, nor does the outermost value. Any other
    // value is an array's item and is separated from the one before.
    void BeforeValue() {
        if (m_AfterKey) {
            m_AfterKey = false;
        } else if (m_Depth > 0) {
            Separate();
        }
    }
    // Needs an open container, as it looks at the innermost level. The comma goes in front of a
    // further member and not behind the last one, so a writer need not know which member is the
    // last.
    void Separate() {
        Level& level = m_Levels[m_Depth - 1];
        if (!level.empty) {
            m_Out += ',';
        }
        if (level.multiline) {
            NewLine();
        } else if (!level.empty) {
            m_Out += ' ';
        }
        level.empty = false;
    }
    void NewLine() {
        m_Out += '\n';
        // Indents by the current depth, so Separate gets the members' indent and Close, which has
        // lowered the depth already, gets that of the container.
        m_Out.append(2 * static_cast<std::size_t>(m_Depth), ' ');
    }

    std::string& m_Out;
    // Open takes the next slot without testing for room. The deepest nesting here is the
    // summary's, five levels: the document, its clips, a clip, its review and one stretch. A
    // writer that nests deeper has to stay within eight.
    Level m_Levels[8] = {};
    int m_Depth = 0;
    bool m_AfterKey = false;
};

// Turns a null name into a word, since the text goes on to strlen.
const char* VerdictName(EDeckContinuity verdict) {
    const char* name = DeckContinuityName(verdict);
    return name != nullptr ? name : "unknown";
}

// A resuming run accepts a sidecar only with exactly this version, so raising kRecordVersion makes
// it capture again the clips recorded under an older one.
void WriteVersion(JsonText& json) {
    json.Int("machctl_capture", kRecordVersion);
}

// The decimal rate is rounded to three places, so the ratio is written beside it as text, for a
// reader that needs it exactly.
void WriteFormat(JsonText& json, ETimeCodeFormat format) {
    const FrameRateRatio rate = FrameRateOf(format);
    json.String("format", FormatKey(format));
    json.Fixed("fps", FramesPerSecond(format));
    json.Key("rate");
    char text[24];
    std::snprintf(text, sizeof text, "%u/%u", static_cast<unsigned>(rate.frames),
                  static_cast<unsigned>(rate.seconds));
    json.String(text);
}

// The length is bounded by the array, so a name without a terminating zero is not read past its
// end.
void WriteClipName(JsonText& json, const SCaptureClip& clip) {
    json.String("name", clip.name, BoundedLength(clip.name, sizeof clip.name));
}

// A point that was never set is written as null under its key, so a reader finds the key in either
// case and cannot take zeros for a real time.
void WritePoint(JsonText& json, const char* key, const PointTime& point, ETimeCodeFormat format) {
    json.Key(key);
    if (!point.set) {
        json.Null();
        return;
    }
    json.Open('{', false);
    json.TimeCode("timecode", point.timeWord, format);
    json.Int("tick_ms", point.tick);
    json.Wall("wall", point.wallMs);
    json.Fixed("offset_frames", point.offsetFrames);
    json.Close();
}

// In a sidecar this has to be called while the outermost object is the open one, because the
// resume takes "outcome" from there and ignores it deeper down.
void WriteOutcome(JsonText& json, ECaptureOutcome outcome, ECaptureReason reason) {
    json.String("outcome", CaptureOutcomeName(outcome));
    json.String("reason", CaptureReasonName(reason));
}

// A reading that did not follow, an unlock, and a reading after frames without one: the
// sidecar's lists and the summary's stretches to look at again, each with its kind, its tick
// and the timecode it was at.
void OpenStretch(JsonText& json, const char* kind, std::uint32_t tick, std::uint32_t at,
                 ETimeCodeFormat format) {
    // The object stays open on return: the caller adds the members of its own kind and must then
    // call Close.
    json.Open('{', false);
    json.String("kind", kind);
    json.Int("tick_ms", tick);
    json.TimeCode("at", at, format);
}

// The "at" of a mark is the timecode after the jump and "before" the one ahead of it, so both ends
// of the jump can be looked up on the tape.
void WriteMark(JsonText& json, const MarkEntry& mark, ETimeCodeFormat format) {
    OpenStretch(json, VerdictName(mark.verdict), mark.tick, mark.after, format);
    json.TimeCode("before", mark.before, format);
    json.Int("step", mark.step);
    json.Int("expected", mark.expected);
    json.Close();
}

void WriteUnlock(JsonText& json, const UnlockEntry& unlock, ETimeCodeFormat format) {
    OpenStretch(json, "unlock", unlock.tick, unlock.at, format);
    json.Bool("relocked", unlock.relocked);
    json.Key("relock_tick_ms");
    // Both relock keys are written even when the servo did not lock again, with null in them, so
    // that every unlock has the same members.
    if (unlock.relocked) {
        json.Int(unlock.relockTick);
    } else {
        json.Null();
    }
    json.Key("relocked_at");
    if (unlock.relocked) {
        json.TimeCode(unlock.relockedAt, format);
    } else {
        json.Null();
    }
    json.Close();
}

// A gap has no entry of its own: it is the missed count of the reading that ended it, so "at" is
// the first timecode read after the gap.
void WriteGap(JsonText& json, const FrameEntry& frame, ETimeCodeFormat format) {
    OpenStretch(json, "missed", frame.tick, frame.timeWord, format);
    json.Int("frames", frame.missed);
    json.Close();
}

// A list of the record's entries, one a line, as write writes each.
template <typename Entry, typename Write>
void WriteList(JsonText& json, const char* key, const std::vector<Entry>& entries, Write write) {
    // Commas are placed when a value is written, not for each turn of the loop. A write function
    // may therefore skip an entry, as the one for "missed" does, without leaving a stray comma.
    json.Key(key);
    json.Open('[', true);
    for (const Entry& entry : entries) {
        write(entry);
    }
    json.Close();
}

void WriteEntries(JsonText& json, const ClipRecord& record) {
    const ETimeCodeFormat format = record.format;
    WriteList(json, "marks", record.marks,
              [&](const MarkEntry& mark) { WriteMark(json, mark, format); });
    WriteList(json, "unlocks", record.unlocks,
              [&](const UnlockEntry& unlock) { WriteUnlock(json, unlock, format); });
    WriteList(json, "refusals", record.refusals, [&](const RefusalEntry& refusal) {
        json.Open('{', false);
        json.Int("tick_ms", refusal.tick);
        json.TimeCode("timecode", refusal.timeWord, format);
        json.Int("nak_bits", refusal.nakBits);
        json.Close();
    });
    WriteList(json, "retries", record.retries, [&](const RetryEntry& retry) {
        json.Open('{', false);
        json.Int("tick_ms", retry.tick);
        json.String("what", retry.what);
        json.String("reason", retry.reason);
        json.Close();
    });
    // The frames are gone through twice: here for the few that follow a gap, then below for the
    // full list.
    WriteList(json, "missed", record.frames, [&](const FrameEntry& frame) {
        if (frame.missed > 0) {
            WriteGap(json, frame, format);
        }
    });
    // A frame is a short array of tick, timecode and verdict without keys, which keeps the file
    // small where a clip has thousands of them.
    WriteList(json, "frames", record.frames, [&](const FrameEntry& frame) {
        json.Open('[', false);
        json.Int(frame.tick);
        json.TimeCode(frame.timeWord, format);
        json.String(VerdictName(frame.verdict));
        json.Close();
    });
}

// The stretches of a clip that a person should look at again, for the summary: the record's
// marks, unlocks and gaps, at most kMostReviewEntries, the others counted.
void WriteReview(JsonText& json, const ClipRecord& record) {
    // Marks come first, then unlocks, then gaps, all sharing the same room. With 120 marks and 5
    // gaps, the first 100 marks are listed and review_more is 25, so none of the gaps shows.
    std::size_t listed = 0;
    std::size_t more = 0;
    // Asking for room also counts the entry, as listed or as left out, so it must be called once
    // for each stretch and not merely to look.
    auto room = [&]() {
        if (listed == kMostReviewEntries) {
            ++more;
            return false;
        }
        ++listed;
        return true;
    };
    json.Key("review");
    json.Open('[', true);
    for (const MarkEntry& mark : record.marks) {
        if (room()) {
            WriteMark(json, mark, record.format);
        }
    }
    for (const UnlockEntry& unlock : record.unlocks) {
        if (room()) {
            WriteUnlock(json, unlock, record.format);
        }
    }
    for (const FrameEntry& frame : record.frames) {
        // The missed count has to be tested first: otherwise ordinary frames would use up the room
        // and be counted in review_more.
        if (frame.missed > 0 && room()) {
            WriteGap(json, frame, record.format);
        }
    }
    json.Close();
    json.Int("review_more", static_cast<std::int64_t>(more));
}

// Whether the clip's sidecar was written: it began, or an earlier run's sidecar says it is
// done.
bool HasSidecar(ECaptureOutcome outcome, ECaptureReason reason) {
    // A pending clip has not begun. A skipped one has a file only when an earlier run finished it;
    // with any other reason nothing was written for it.
    if (outcome == eCaptureOutcomePending) {
        return false;
    }
    return outcome != eCaptureOutcomeSkipped || reason == eCaptureReasonDoneBefore;
}

// A start or stop of a result: null when no part started.
void WriteResultPoint(JsonText& json, const char* key, const SCaptureResult& result,
                      std::uint32_t timeWord, double offsetFrames, ETimeCodeFormat format) {
    json.Key(key);
    // The number of parts decides and not the timecode, because 00:00:00:00 is a valid label and
    // cannot stand for "not started".
    if (result.parts <= 0) {
        json.Null();
        return;
    }
    json.Open('{', false);
    json.TimeCode("timecode", timeWord, format);
    json.Fixed("offset_frames", offsetFrames);
    json.Close();
}

// Either pointer may be null, when one of the summary's lists is shorter than the other. What both
// could tell is taken from the result first, then from the record.
void WriteSummaryClip(JsonText& json, std::size_t index, const ClipRecord* record,
                      const SCaptureResult* result) {
    const ECaptureOutcome outcome = result != nullptr   ? result->outcome
                                    : record != nullptr ? record->outcome
                                                        : eCaptureOutcomePending;
    const ECaptureReason reason = result != nullptr   ? result->reason
                                  : record != nullptr ? record->reason
                                                      : eCaptureReasonNone;
    // Without a record the format is not known here, and the result's timecodes are written in the
    // non-drop form.
    const ETimeCodeFormat format = record != nullptr ? record->format : eTimeCodeFormatNonDrop;
    json.Open('{', true);
    // The record's own index goes before the position in the list, as it is the one that the
    // sidecar's name is built from.
    json.Int("index", record != nullptr ? record->index : static_cast<std::int64_t>(index));
    if (record != nullptr) {
        WriteClipName(json, record->clip);
        json.TimeCode("in", record->clip.inPoint, format);
        json.TimeCode("out", record->clip.outPoint, format);
    }
    WriteOutcome(json, outcome, reason);
    json.Key("text");
    if (result != nullptr) {
        json.String(result->text, BoundedLength(result->text, sizeof result->text));
    } else {
        json.String(record != nullptr ? record->reasonText : std::string());
    }
    json.Key("sidecar");
    if (record != nullptr && HasSidecar(outcome, reason)) {
        // Built by the same function and from the same values as when the sidecar was saved, so
        // the name matches the file. It has no directory, which leaves the summary valid when the
        // whole directory is moved.
        json.String(SidecarFileName(record->index, record->clip.name, record->part));
    } else {
        json.Null();
    }
    if (result != nullptr) {
        json.Int("parts", result->parts);
        json.Int("attempts", result->attempts);
        WriteResultPoint(json, "started", *result, result->startedAt, result->startOffsetFrames,
                         format);
        WriteResultPoint(json, "stopped", *result, result->stoppedAt, result->stopOffsetFrames,
                         format);
        json.Int("breaks", result->breaks);
        json.Int("repeats", result->repeats);
        json.Int("servo_unlocks", result->servoUnlocks);
        json.Int("refusals", result->refusals);
        json.Int("missed_frames", result->missedFrames);
        json.Bool("needs_review", result->needsReview != 0);
    }
    if (record != nullptr) {
        WriteReview(json, *record);
    }
    json.Close();
}

// The length must not be 0, since back() of an empty string is undefined; the callers rule that
// out first. Either kind of slash counts as an ending: "out" becomes "out/", while "out/" stays as
// it is.
std::string DirectoryPrefix(const char* directory, std::size_t length) {
    std::string prefix(directory, length);
    if (prefix.back() != '/' && prefix.back() != '\\') {
        prefix += '/';
    }
    return prefix;
}

// A caller that does not want the text passes null, and the failure is then told by the return
// code alone.
void SetFailure(std::string* failure, const std::string& text) {
    if (failure != nullptr) {
        *failure = text;
    }
}

// Writes the text whole to a temporary file beside the file, then renames it over the file.
long WriteWhole(const char* directory, const std::string& fileName, const std::string& text,
                std::string* failure) {
    // A length equal to the capacity means that no terminating zero was found within it, so the
    // path is refused and not cut.
    const std::size_t length = BoundedLength(directory, CAPTURE_PATH_CAPACITY);
    if (length == 0 || length == CAPTURE_PATH_CAPACITY) {
        SetFailure(failure, "no output directory, or one of more than " +
                                std::to_string(CAPTURE_PATH_CAPACITY - 1) + " bytes");
        return MACHERR_INVALID_ARGUMENT;
    }
    const std::string path = DirectoryPrefix(directory, length) + fileName;
    const std::string temporary = path + kTemporarySuffix;
    // The temporary path is the longer of the two, so testing it covers the final one. Equality is
    // refused too, to leave room for a terminating zero.
    if (temporary.size() >= CAPTURE_PATH_CAPACITY) {
        SetFailure(failure, "the path " + path + " is too long");
        return MACHERR_INVALID_ARGUMENT;
    }
    // Binary mode keeps the line ends as they were built on every platform. A temporary file left
    // by an interrupted run is emptied and used again.
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) {
        // Saved at once, because building the message below may allocate and change errno.
        const int error = errno;
        SetFailure(failure,
                   "cannot create " + temporary + ": " + std::generic_category().message(error));
        return MACHERR_CAPTURE_FILE_FAILED;
    }
    int error = 0;
    if (std::fwrite(text.data(), 1, text.size(), file) != text.size()) {
        // The C standard does not require a failed write to set errno. Falling back to EIO keeps
        // the error from being 0, which would read as success further down.
        error = errno != 0 ? errno : EIO;
    }
    // A full disk may show only as the buffered bytes go out.
    if (std::fclose(file) != 0 && error == 0) {
        error = errno != 0 ? errno : EIO;
    }
    if (error != 0) {
        // Only the temporary file is removed. A file from an earlier run under the final name has
        // not been touched.
        std::remove(temporary.c_str());
        SetFailure(failure,
                   "cannot write " + temporary + ": " + std::generic_category().message(error));
        return MACHERR_CAPTURE_FILE_FAILED;
    }
    std::error_code renamed;
    // An existing file of that name is replaced in one step, so a reader finds the old text or the
    // new one but no half of either. The overload with an error code reports a failure here
    // instead of throwing it.
    std::filesystem::rename(temporary, path, renamed);
    if (renamed) {
        std::remove(temporary.c_str());
        SetFailure(failure,
                   "cannot rename " + temporary + " to " + path + ": " + renamed.message());
        return MACHERR_CAPTURE_FILE_FAILED;
    }
    return 0;
}

// The time word of "HH:MM:SS:FF" (';' or '.' may stand before the frames; a field of one to
// three digits up to 255), or false.
bool ParseTimeWord(const char* text, std::uint32_t* word) {
    // Gathers the fields from the highest byte down: "01:00:10:00" gives 0x01000A00.
    std::uint32_t value = 0;
    for (int field = 0; field < 4; ++field) {
        if (field > 0) {
            // In a text that ends early this reads its terminating zero, which is no separator, so
            // the function returns before looking any further.
            const char separator = *text++;
            if (separator != ':' && !(field == 3 && (separator == ';' || separator == '.'))) {
                return false;
            }
        }
        unsigned number = 0;
        int digits = 0;
        // Stops after three digits, so the number stays small. A fourth digit is then met where a
        // separator or the end must be, and the text is refused.
        while (*text >= '0' && *text <= '9' && digits < 3) {
            number = number * 10 + static_cast<unsigned>(*text++ - '0');
            ++digits;
        }
        // A field has one byte in the word, hence the limit of 255. Whether it is a possible hour
        // or minute is not tested, as the word is merely compared with a clip's point.
        if (digits == 0 || number > 255) {
            return false;
        }
        value = (value << 8) | number;
    }
    if (*text != '\0') {
        return false;
    }
    *word = value;
    return true;
}

// A string or number value kept by the reader, cut to its buffer (fits says whether it was).
struct Kept {
    // The values compared are short, so a longer one need not be stored whole: 31 characters and
    // the zero fit.
    char text[32];
    std::size_t length;
    // False as well in a value that was never started, so a member absent from the file fails the
    // comparisons just as one that was cut does.
    bool fits;
    // Tells the text "1" from the number 1, whose kept characters are the same.
    bool isString;
    bool isNumber;
};

// What a resume needs of a sidecar.
struct SidecarFacts {
    // The braces zero each value, which is what makes a missing member fail its comparison.
    Kept version{};
    Kept outcome{};
    Kept index{};
    Kept in{};
    Kept out{};
};

// Reads a JSON document from a file in a buffer of its own, checking all of it and keeping
// the values of SidecarFacts. Nesting deeper than the records' own is refused.
class SidecarReader {
  public:
    // The file is borrowed: it must be open for reading, and the caller closes it.
    explicit SidecarReader(std::FILE* file) : m_File(file) {}

    // True when the file is one JSON object with nothing but white space around it. The facts may
    // be partly filled when the answer is false, so they count only after true.
    bool Read(SidecarFacts& facts) {
        SkipSpace();
        if (Peek() != '{' || !Object(1, Section::Top, facts)) {
            return false;
        }
        SkipSpace();
        return Peek() == kEnd;
    }

  private:
    // Says which object a key stands in, so that an "index" or "outcome" elsewhere in the document
    // is not taken for the one wanted.
    enum class Section { Top, Clip, Other };
    // Cannot be mistaken for a byte of the file, because the buffer is unsigned and gives 0 to
    // 255.
    static const int kEnd = -1;
    // Objects and arrays are read by recursion, so this bounds the stack that a deeply nested file
    // can use.
    static const int kMostDepth = 16;

    int Peek() {
        // Refills the buffer when all of it is used, and leaves the byte in place for Next. A read
        // that yields nothing counts as the end, whether the file ended or failed.
        if (m_Position == m_Length) {
            m_Length = std::fread(m_Buffer, 1, sizeof m_Buffer, m_File);
            m_Position = 0;
            if (m_Length == 0) {
                return kEnd;
            }
        }
        return m_Buffer[m_Position];
    }
    int Next() {
        const int c = Peek();
        // The end is not stepped over, so the position never passes the length and later calls go
        // on answering kEnd.
        if (c != kEnd) {
            ++m_Position;
        }
        return c;
    }
    void SkipSpace() {
        for (int c = Peek(); c == ' ' || c == '\t' || c == '\n' || c == '\r'; c = Peek()) {
            Next();
        }
    }
    static void Keep(Kept* kept, int c) {
        // Null stands for a value that is checked but not wanted, which lets the same code read
        // both kinds.
        if (kept == nullptr) {
            return;
        }
        // Leaves a byte for the zero, so the text is terminated after every character kept.
        if (kept->length + 1 < sizeof kept->text) {
            kept->text[kept->length++] = static_cast<char>(c);
            kept->text[kept->length] = '\0';
        } else {
            kept->fits = false;
        }
    }
    static Kept* Start(Kept* kept) {
        if (kept != nullptr) {
            *kept = Kept{};
            kept->fits = true;
        }
        return kept;
    }
    // The member's value goes where the section keeps it, or nowhere.
    static Kept* Place(Section section, const Kept& key, SidecarFacts& facts) {
        // A key that was cut is longer than any name looked for here.
        if (!key.fits) {
            return nullptr;
        }
        if (section == Section::Top) {
            if (std::strcmp(key.text, "machctl_capture") == 0) {
                return &facts.version;
            }
            if (std::strcmp(key.text, "outcome") == 0) {
                return &facts.outcome;
            }
        } else if (section == Section::Clip) {
            if (std::strcmp(key.text, "index") == 0) {
                return &facts.index;
            }
            if (std::strcmp(key.text, "in") == 0) {
                return &facts.in;
            }
            if (std::strcmp(key.text, "out") == 0) {
                return &facts.out;
            }
        }
        return nullptr;
    }

    // The members of an object or the items of an array between its brackets, each read by
    // item.
    template <typename Item>
    bool Container(int depth, char open, char close, Item item) {
        // The depth is tested before the bracket is taken, and it grows by one for each container
        // inside another.
        if (depth > kMostDepth || Next() != open) {
            return false;
        }
        SkipSpace();
        // An empty container is settled here. In the loop an item has to follow, so the trailing
        // comma in [1,] is refused when the item finds a bracket.
        if (Peek() == close) {
            Next();
            return true;
        }
        for (;;) {
            SkipSpace();
            if (!item()) {
                return false;
            }
            SkipSpace();
            const int c = Next();
            if (c == close) {
                return true;
            }
            if (c != ',') {
                return false;
            }
        }
    }
    bool Object(int depth, Section section, SidecarFacts& facts) {
        return Container(depth, '{', '}', [&] {
            Kept key;
            // String takes the first character without looking at it, so the quote has to be seen
            // beforehand.
            if (Peek() != '"' || !String(Start(&key))) {
                return false;
            }
            SkipSpace();
            if (Next() != ':') {
                return false;
            }
            SkipSpace();
            // Only an object called "clip" directly in the outermost one opens the section whose
            // index and points are kept. A "clip" of another type is checked like any other value.
            if (section == Section::Top && key.fits && std::strcmp(key.text, "clip") == 0 &&
                Peek() == '{') {
                return Object(depth + 1, Section::Clip, facts);
            }
            return Value(depth, Place(section, key, facts), facts);
        });
    }
    bool Array(int depth, SidecarFacts& facts) {
        // Items get no place to be kept, so the long list of frames is checked without being
        // stored.
        return Container(depth, '[', ']', [&] { return Value(depth, nullptr, facts); });
    }
    // A value inside a container of the depth; a string or number is kept when asked.
    bool Value(int depth, Kept* kept, SidecarFacts& facts) {
        // The first character settles which kind of value follows. None of the calls needs to go
        // back in the file, which a streaming reader could not do.
        const int c = Peek();
        if (c == '{') {
            return Object(depth + 1, Section::Other, facts);
        }
        if (c == '[') {
            return Array(depth + 1, facts);
        }
        if (c == '"') {
            return String(Start(kept));
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            return Number(Start(kept));
        }
        return Literal("true") || Literal("false") || Literal("null");
    }
    bool Literal(const char* word) {
        // Looks at the first letter without taking it, so that a value starting with another one
        // is left for the next word to try.
        if (Peek() != word[0]) {
            return false;
        }
        for (; *word != '\0'; ++word) {
            if (Next() != *word) {
                return false;
            }
        }
        return true;
    }
    static bool IsHex(int c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    }
    bool String(Kept* kept) {
        if (kept != nullptr) {
            kept->isString = true;
        }
        Next();  // the opening quote
        for (;;) {
            int c = Next();
            // JSON does not allow a bare control byte in a string. The end of the file is refused
            // here too, which stops the loop on a file cut short.
            if (c == kEnd || c < 0x20) {
                return false;
            }
            if (c == '"') {
                return true;
            }
            if (c == '\\') {
                c = Next();
                if (c == 'u') {
                    // Exactly four hexadecimal digits must follow; a surrogate pair is simply read
                    // as two escapes.
                    for (int i = 0; i < 4; ++i) {
                        if (!IsHex(Next())) {
                            return false;
                        }
                    }
                    // Only ASCII values are compared: an escaped code point matches none.
                    c = '?';
                } else if (std::strchr("\"\\/bfnrt", c) == nullptr || c == '\0') {
                    // The zero has its own test because strchr also finds the terminating zero of
                    // the list it searches.
                    return false;
                }
            }
            Keep(kept, c);
        }
    }
    bool Digits(Kept* kept) {
        int digits = 0;
        for (int c = Peek(); c >= '0' && c <= '9'; c = Peek()) {
            Keep(kept, Next());
            ++digits;
        }
        // At least one digit is required, which is what refuses "-", "1." and "1e".
        return digits > 0;
    }
    bool Number(Kept* kept) {
        if (kept != nullptr) {
            kept->isNumber = true;
        }
        if (Peek() == '-') {
            Keep(kept, Next());
        }
        // After a leading zero no further digit is taken. In 01 the 1 is left for the container,
        // which expects a comma or its bracket and refuses the document.
        if (Peek() == '0') {
            Keep(kept, Next());
        } else if (!Digits(kept)) {
            return false;
        }
        if (Peek() == '.') {
            Keep(kept, Next());
            if (!Digits(kept)) {
                return false;
            }
        }
        if (Peek() == 'e' || Peek() == 'E') {
            Keep(kept, Next());
            if (Peek() == '+' || Peek() == '-') {
                Keep(kept, Next());
            }
            if (!Digits(kept)) {
                return false;
            }
        }
        return true;
    }

    // Read from its current position and never moved back.
    std::FILE* m_File;
    // The whole document passes through this buffer, so the memory used does not grow with the
    // number of frames in it.
    unsigned char m_Buffer[4096];
    std::size_t m_Length = 0;
    std::size_t m_Position = 0;
};

// Compares the characters as written and not the value: a version given as 1.0 does not match 1.
bool KeptIs(const Kept& kept, bool isString, const char* text) {
    return kept.fits && kept.isString == isString && std::strcmp(kept.text, text) == 0;
}

// Compares time words, so the separator before the frames makes no difference: 01:00:00;00 and
// 01:00:00:00 are the same point.
bool KeptPoint(const Kept& kept, std::uint32_t point) {
    std::uint32_t word = 0;
    return kept.fits && kept.isString && ParseTimeWord(kept.text, &word) && word == point;
}

// The index and both points must match the clip, so a sidecar left over from an edited list does
// not pass. Its name and rolls are not compared. A file that cannot be opened is simply not done.
bool FileSaysDone(const std::string& path, std::int32_t index, const SCaptureClip& clip) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    SidecarFacts facts;
    const bool read = SidecarReader(file).Read(facts);
    std::fclose(file);
    // The result of the reading comes first: a document that breaks off or has a mistake anywhere
    // counts as not done, even if all the values wanted came before that place.
    return read && KeptIs(facts.version, false, std::to_string(kRecordVersion).c_str()) &&
           KeptIs(facts.index, false, std::to_string(index).c_str()) &&
           KeptIs(facts.outcome, true, CaptureOutcomeName(eCaptureOutcomeDone)) &&
           KeptPoint(facts.in, clip.inPoint) && KeptPoint(facts.out, clip.outPoint);
}

}  // namespace

TimeCodeText FormatTimeCode(std::uint32_t timeWord, ETimeCodeFormat format) {
    TimeCodeText formatted;
    // Two digits are the least width, not the most: a byte of 100 or more prints three. The word
    // 0x01000A00 gives "01:00:10:00", or "01:00:10;00" for drop-frame.
    std::snprintf(
        formatted.text, sizeof formatted.text, "%02u:%02u:%02u%c%02u",
        static_cast<unsigned>(timeWord >> 24), static_cast<unsigned>(timeWord >> 16 & 0xFF),
        static_cast<unsigned>(timeWord >> 8 & 0xFF), format == eTimeCodeFormatDropFrame ? ';' : ':',
        static_cast<unsigned>(timeWord & 0xFF));
    return formatted;
}

std::string SidecarFileName(std::int32_t index, const char* name, std::int32_t part) {
    // Index 7, name "Reel 1/A" and part 2 give "007-Reel_1_A.part2.capture.json". The index in
    // front keeps two clips apart when their names become equal by the cut or the replacements.
    char number[16];
    std::snprintf(number, sizeof number, "%03ld-", static_cast<long>(index));
    std::string fileName = number;
    const std::size_t length = BoundedLength(name, kMostNameBytes);
    for (std::size_t i = 0; i < length; ++i) {
        const char c = name[i];
        const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        // Slashes, spaces and bytes beyond ASCII become underscores, so a name cannot lead into
        // another directory. A letter of two UTF-8 bytes gives two of them.
        fileName += kept ? c : '_';
    }
    // The first part carries no number, so a clip captured in one go has the plain name. The
    // buffer just fits the largest number: five characters, ten digits and the zero.
    if (part > 1) {
        std::snprintf(number, sizeof number, ".part%ld", static_cast<long>(part));
        fileName += number;
    }
    return fileName + kSidecarSuffix;
}

std::string SidecarJson(const ClipRecord& record) {
    std::string text;
    // About 40 bytes a frame: one allocation for a clip's frames.
    text.reserve(2048 + 40 * record.frames.size());
    JsonText json(text);
    json.Open('{', true);
    WriteVersion(json);
    json.Key("clip");
    // The resume looks for "clip" here and for "index", "in" and "out" inside it, so these keys
    // and their place must stay as long as the version does.
    json.Open('{', false);
    json.Int("index", record.index);
    json.Int("part", record.part);
    WriteClipName(json, record.clip);
    json.TimeCode("in", record.clip.inPoint, record.format);
    json.TimeCode("out", record.clip.outPoint, record.format);
    json.Int("preroll_ms", record.prerollMs);
    json.Int("postroll_ms", record.postrollMs);
    json.Int("handle_frames", record.handleFrames);
    json.Int("line", record.clip.line);
    json.Bool("drop_frame", record.clip.dropFrame != 0);
    json.Close();
    WriteOutcome(json, record.outcome, record.reason);
    json.String("reason_text", record.reasonText);
    json.Key("deck");
    json.Open('{', false);
    json.String("model", record.deckModel);
    json.String("device", record.device);
    json.Close();
    WriteFormat(json, record.format);
    json.Int("attempts", record.attempts);
    WritePoint(json, "started", record.started, record.format);
    WritePoint(json, "stopped", record.stopped, record.format);
    json.Int("missed_frames", record.missedFrames);
    WriteEntries(json, record);
    json.Close();
    // Added to the string directly, as the writer has closed its outermost object by then.
    text += '\n';
    return text;
}

long WriteSidecar(const char* directory, const ClipRecord& record, std::string* failure) {
    // Building the name and the text may run out of memory. That becomes a return code and does
    // not leave the function as an exception; the failure text is left as it was.
    try {
        return WriteWhole(directory, SidecarFileName(record.index, record.clip.name, record.part),
                          SidecarJson(record), failure);
    } catch (const std::bad_alloc&) {
        return MACHERR_OUT_OF_MEMORY;
    }
}

bool SidecarSaysDone(const char* directory, std::int32_t index, const SCaptureClip& clip) {
    // Any doubt answers false: a bad path, no file, a broken file or no memory. The cost is a clip
    // captured once more, where a wrong true would leave it out.
    try {
        const std::size_t length = BoundedLength(directory, CAPTURE_PATH_CAPACITY);
        if (length == 0 || length == CAPTURE_PATH_CAPACITY) {
            return false;
        }
        const std::string prefix = DirectoryPrefix(directory, length);
        // The part written last speaks for the clip (a later run may have rewritten part 1
        // after an earlier one split the clip); of parts written at the same moment, the later.
        std::string newest;
        std::filesystem::file_time_type newestTime;
        // Ends at the first number without a file. With parts 1 and 3 present and 2 gone, part 3
        // is not looked at.
        for (std::int32_t part = 1; part <= kMostParts; ++part) {
            const std::string path = prefix + SidecarFileName(index, clip.name, part);
            std::error_code missing;
            const std::filesystem::file_time_type written =
                std::filesystem::last_write_time(path, missing);
            // Any error in getting the time counts as a missing part, not just a file that does
            // not exist.
            if (missing) {
                break;
            }
            // The empty path marks the first turn, when there is no time to compare with yet. As
            // the parts come in rising order, "or equal" gives a tie to the later one.
            if (newest.empty() || written >= newestTime) {
                newest = path;
                newestTime = written;
            }
        }
        // Just the newest part is opened. If part 1 says done and a newer part 2 says incomplete,
        // the clip is not done.
        return !newest.empty() && FileSaysDone(newest, index, clip);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

std::string RunSummaryJson(const RunSummary& summary) {
    // The outcome is used as an index, so an outcome added to the enumeration with a value of 6 or
    // more needs a larger array; the test in the loop leaves such a value uncounted.
    std::int32_t counts[6] = {};  // by ECaptureOutcome
    std::int32_t needsReview = 0;
    // The two lists may differ in length, and every position that either has is counted and
    // written. Past the end of the results the loop is thus still within the clips.
    const std::size_t clips = std::max(summary.clips.size(), summary.results.size());
    for (std::size_t i = 0; i < clips; ++i) {
        // The result goes before the record, as in WriteSummaryClip, so that the counts agree with
        // the outcomes listed below them.
        const ECaptureOutcome outcome =
            i < summary.results.size() ? summary.results[i].outcome : summary.clips[i].outcome;
        if (outcome >= 0 && static_cast<std::size_t>(outcome) < sizeof counts / sizeof counts[0]) {
            ++counts[outcome];
        }
        if (i < summary.results.size() && summary.results[i].needsReview != 0) {
            ++needsReview;
        }
    }
    std::string text;
    JsonText json(text);
    json.Open('{', true);
    WriteVersion(json);
    json.String("device", summary.device);
    json.Key("deck");
    json.Open('{', false);
    json.String("model", summary.deckModel);
    json.Close();
    WriteFormat(json, summary.format);
    json.Wall("started", summary.startedWallMs);
    json.Wall("ended", summary.endedWallMs);
    json.Key("counts");
    json.Open('{', false);
    // The counts after it need not add up to this one, since pending and running clips are not
    // listed: 10 clips with 6 done, 1 failed and 3 pending show 10, 6 and 1.
    json.Int("clips", static_cast<std::int64_t>(clips));
    json.Int("done", counts[eCaptureOutcomeDone]);
    json.Int("incomplete", counts[eCaptureOutcomeIncomplete]);
    json.Int("failed", counts[eCaptureOutcomeFailed]);
    json.Int("skipped", counts[eCaptureOutcomeSkipped]);
    json.Int("needs_review", needsReview);
    json.Close();
    json.Key("clips");
    json.Open('[', true);
    for (std::size_t i = 0; i < clips; ++i) {
        // A list that has no entry at this position is passed as null, and the clip is written
        // from the other one.
        WriteSummaryClip(json, i, i < summary.clips.size() ? &summary.clips[i] : nullptr,
                         i < summary.results.size() ? &summary.results[i] : nullptr);
    }
    json.Close();
    json.Close();
    text += '\n';
    return text;
}

long PrepareDirectory(const char* directory, std::string* failure) {
    // Making the directory does not prove that files can be written in it, so a small file goes
    // through the same steps as a sidecar: create, write, close and rename.
    try {
        const std::size_t length = BoundedLength(directory, CAPTURE_PATH_CAPACITY);
        // A length that does not pass is not reported here: WriteWhole below makes the same test
        // and gives the error and its text.
        if (length > 0 && length < CAPTURE_PATH_CAPACITY) {
            std::error_code made;
            // Makes missing parent directories as well, and a directory that already exists is no
            // error.
            std::filesystem::create_directories(std::string(directory, length), made);
            if (made) {
                SetFailure(failure, "cannot make the directory " + std::string(directory, length) +
                                        ": " + made.message());
                return MACHERR_CAPTURE_FILE_FAILED;
            }
        }
        // A file written as the sidecars are, then taken away again.
        const long written = WriteWhole(directory, kProbeFileName, std::string(), failure);
        if (written == 0) {
            // The prefix can be built without a further test, because a successful write shows
            // that the length was neither 0 nor too long.
            std::remove((DirectoryPrefix(directory, length) + kProbeFileName).c_str());
        }
        return written;
    } catch (const std::bad_alloc&) {
        return MACHERR_OUT_OF_MEMORY;
    }
}

long WriteRunSummary(const char* directory, const RunSummary& summary, std::string* failure) {
    // The file name is the same for every run, so a summary already in the directory is replaced,
    // and it stays whole if this write fails.
    try {
        return WriteWhole(directory, kSummaryFileName, RunSummaryJson(summary), failure);
    } catch (const std::bad_alloc&) {
        return MACHERR_OUT_OF_MEMORY;
    }
}

}  // namespace capture
}  // namespace machctl
