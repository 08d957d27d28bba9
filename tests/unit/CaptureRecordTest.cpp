// The capture runner's records, read back as a script reads them (nlohmann-json): a sidecar
// carries every field with its timecodes, names and texts escaped whatever their bytes; the
// summary counts and lists the clips; the files are written whole and renamed into place, and
// a directory that refuses them says why; a resume believes only a whole sidecar of its own
// version that says done for the same points (the part written last), never a broken one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <system_error>

#include "capture/CaptureRecord.h"

namespace {

namespace fs = std::filesystem;
using machctl::capture::ClipRecord;
using machctl::capture::FrameEntry;
using machctl::capture::kSummaryFileName;
using machctl::capture::MarkEntry;
using machctl::capture::RunSummary;
using machctl::capture::RunSummaryJson;
using machctl::capture::SidecarFileName;
using machctl::capture::SidecarJson;
using machctl::capture::SidecarSaysDone;
using machctl::capture::UnlockEntry;
using machctl::capture::WriteRunSummary;
using machctl::capture::WriteSidecar;
using nlohmann::json;

// Packs a timecode into one word, a byte per field with hours highest, so Word(1, 0, 0, 0) is
// 0x01000000, or 16777216. Nothing is masked: a field above 255 would spill into the one above it.
std::uint32_t Word(unsigned hours, unsigned minutes, unsigned seconds, unsigned frames) {
    return hours << 24 | minutes << 16 | seconds << 8 | frames;
}

// Builds a clip from zeroed memory and copies at most one byte less than the name field holds, so
// the last byte stays zero and the name ends even when a longer one is cut. A zero byte inside the
// name would end it early for a reader of C strings.
SCaptureClip Clip(const std::string& name, std::uint32_t in, std::uint32_t out) {
    SCaptureClip clip{};
    std::memcpy(clip.name, name.data(), std::min(name.size(), sizeof clip.name - 1));
    clip.inPoint = in;
    clip.outPoint = out;
    clip.prerollMs = CAPTURE_ROLL_DEFAULT;
    clip.postrollMs = CAPTURE_ROLL_DEFAULT;
    return clip;
}

// 2026-12-31T23:59:59.123Z.
const std::int64_t kNewYearsEveMs = 1798761599123;

// A clip of 29.97 drop-frame tape with something in every list of its record.
ClipRecord FullRecord() {
    // The values differ from field to field where they can, so that a swapped pair shows up in the
    // JSON. Tests copy this record and change what they need; many of their expected texts and
    // counts rest on it, so a change here reaches well beyond one test.
    ClipRecord record;
    record.clip = Clip("intro", Word(1, 0, 0, 0), Word(1, 0, 10, 0));
    record.clip.line = 4;
    record.clip.dropFrame = 1;
    record.index = 2;
    record.part = 1;
    record.deckModel = "BVW-75";
    record.device = "/dev/pts/3";
    record.format = eTimeCodeFormatDropFrame;
    record.prerollMs = 5000;
    record.postrollMs = 1000;
    record.handleFrames = 2;
    // A point is given as whether it was reached, its timecode, its tick, its wall clock in
    // milliseconds and its offset in frames. The stop lies 10100 ms after the start on the wall
    // clock: 23:59:59.123 becomes 00:00:09.223 of the next year, which takes the formatter over
    // every calendar carry.
    record.started = {true, Word(0, 59, 59, 28), 1000, kNewYearsEveMs, 0.25};
    record.stopped = {true, Word(1, 0, 10, 2), 11100, kNewYearsEveMs + 10100, -0.5};
    record.outcome = eCaptureOutcomeDone;
    record.attempts = 2;
    record.missedFrames = 2;
    // The last number of an entry is the count of frames missed before it. Only the third has one,
    // so these three frames give a single entry in the sidecar's "missed" list.
    record.frames = {{1000, Word(0, 59, 59, 28), eDeckContinuityFirst, 0},
                     {1033, Word(0, 59, 59, 29), eDeckContinuityFollows, 0},
                     {1133, Word(1, 0, 0, 4), eDeckContinuityJump, 2}};
    // The timecode before the break comes first here and the one at the break second; the JSON
    // names them "before" and "at".
    record.marks = {{1133, Word(0, 59, 59, 29), Word(1, 0, 0, 4), eDeckContinuityJump, 3, 1}};
    // The first unlock was locked again at tick 1300. The second never was, and its zeros are mere
    // fillers that must come out as null.
    record.unlocks = {{1200, Word(1, 0, 0, 6), 1300, Word(1, 0, 0, 9), true},
                      {1400, Word(1, 0, 0, 12), 0, 0, false}};
    record.refusals = {{1500, Word(1, 0, 0, 15), 0x80}};
    record.retries = {{400, "cue", "the deck refused the cue"}};
    return record;
}

// The test's own directory, gone after it.
class CaptureRecordFiles : public ::testing::Test {
  protected:
    // The directory name joins the test's name and a random number, so tests running side by side
    // do not share files. create_directories returns true only when it made something, so a
    // directory already there fails the assertion, and a fatal failure here keeps the test body
    // from running.
    void SetUp() override {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::random_device random;
        directory = fs::temp_directory_path() / (std::string("machctl-record-") + test->name() +
                                                 "-" + std::to_string(random()));
        ASSERT_TRUE(fs::create_directories(directory));
    }
    // The overload with an error code does not throw for a file system error, so a directory that
    // cannot be removed does not turn a passed test into a failed one.
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(directory, ignored);
    }

    std::string Dir() const { return directory.string(); }
    // Reads the bytes as they are, with no newline translation. A file that cannot be opened gives
    // an empty string rather than an error, so callers must compare with content that is not
    // empty, or parse it, which throws on empty text.
    std::string Read(const std::string& name) const {
        std::ifstream file(directory / name, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    // Replaces the file with exactly these bytes, zero bytes included. The stream is a temporary
    // that closes at the end of the statement, so the text is on file before the caller has it
    // read.
    void Put(const std::string& name, const std::string& text) const {
        std::ofstream(directory / name, std::ios::binary) << text;
    }
    // Writes the record and shows the writer's own reason if that fails. The assertion leaves only
    // this helper: the calling test is marked failed but runs on.
    void Write(const ClipRecord& record) const {
        std::string failure;
        ASSERT_EQ(WriteSidecar(Dir().c_str(), record, &failure), 0) << failure;
    }

    // Made in SetUp and removed in TearDown; the paths the tests use are built from it.
    fs::path directory;
};

// Collects an object's member names, so that one comparison catches a missing member as well as an
// extra one.
std::set<std::string> KeysOf(const json& object) {
    std::set<std::string> keys;
    for (auto member = object.begin(); member != object.end(); ++member) {
        keys.insert(member.key());
    }
    return keys;
}

// The text goes through a real JSON parser, which throws on malformed output, so layout and member
// order are free here while names, types and values are not.
TEST(CaptureRecord, SidecarCarriesEveryField) {
    const json sidecar = json::parse(SidecarJson(FullRecord()));
    // The set must match exactly: a field added to the sidecar has to be added here too, together
    // with a check of its value.
    EXPECT_EQ(KeysOf(sidecar),
              (std::set<std::string>{"machctl_capture", "clip", "outcome", "reason", "reason_text",
                                     "deck", "format", "fps", "rate", "attempts", "started",
                                     "stopped", "missed_frames", "marks", "unlocks", "refusals",
                                     "retries", "frames", "missed"}));
    EXPECT_EQ(sidecar["machctl_capture"], 1);
    // Comparing whole objects pins the members of the nested ones as well, since KeysOf looks only
    // at the top level.
    EXPECT_EQ(sidecar["clip"], json::parse(R"({"index": 2, "part": 1, "name": "intro",
        "in": "01:00:00;00", "out": "01:00:10;00", "preroll_ms": 5000, "postroll_ms": 1000,
        "handle_frames": 2, "line": 4, "drop_frame": true})"));
    EXPECT_EQ(sidecar["outcome"], "done");
    EXPECT_EQ(sidecar["reason"], "");
    EXPECT_EQ(sidecar["reason_text"], "");
    EXPECT_EQ(sidecar["deck"], json::parse(R"({"model": "BVW-75", "device": "/dev/pts/3"})"));
    EXPECT_EQ(sidecar["format"], "drop_frame");
    // "fps" is the rounded decimal 29.97, while "rate" keeps the exact fraction: 30000/1001 is
    // 29.97002997... A reader that counts over a long tape needs the fraction.
    EXPECT_DOUBLE_EQ(sidecar["fps"].get<double>(), 29.97);
    EXPECT_EQ(sidecar["rate"], "30000/1001");
    EXPECT_EQ(sidecar["attempts"], 2);
    EXPECT_EQ(sidecar["started"], json::parse(R"({"timecode": "00:59:59;28", "tick_ms": 1000,
        "wall": "2026-12-31T23:59:59.123Z", "offset_frames": 0.25})"));
    EXPECT_EQ(sidecar["stopped"], json::parse(R"({"timecode": "01:00:10;02", "tick_ms": 11100,
        "wall": "2027-01-01T00:00:09.223Z", "offset_frames": -0.5})"));
    EXPECT_EQ(sidecar["missed_frames"], 2);
    EXPECT_EQ(sidecar["frames"], json::parse(R"([[1000, "00:59:59;28", "first"],
        [1033, "00:59:59;29", "follows"], [1133, "01:00:00;04", "jump"]])"));
    // This list is drawn from the frames: the third one carries 2 missed frames, and "at" is the
    // timecode of that frame, the first one seen after the gap.
    EXPECT_EQ(
        sidecar["missed"],
        json::parse(R"([{"kind": "missed", "tick_ms": 1133, "at": "01:00:00;04", "frames": 2}])"));
    EXPECT_EQ(sidecar["marks"], json::parse(R"([{"kind": "jump", "tick_ms": 1133,
        "at": "01:00:00;04", "before": "00:59:59;29", "step": 3, "expected": 1}])"));
    // An unlock without a relock has null for tick and timecode, so a reader cannot take the
    // record's zeros for tick 0 and 00:00:00;00.
    EXPECT_EQ(sidecar["unlocks"], json::parse(R"([
        {"kind": "unlock", "tick_ms": 1200, "at": "01:00:00;06", "relocked": true,
         "relock_tick_ms": 1300, "relocked_at": "01:00:00;09"},
        {"kind": "unlock", "tick_ms": 1400, "at": "01:00:00;12", "relocked": false,
         "relock_tick_ms": null, "relocked_at": null}])"));
    EXPECT_EQ(sidecar["refusals"],
              json::parse(R"([{"tick_ms": 1500, "timecode": "01:00:00;15", "nak_bits": 128}])"));
    EXPECT_EQ(sidecar["retries"], json::parse(R"([{"tick_ms": 400, "what": "cue",
        "reason": "the deck refused the cue"}])"));
}

TEST(CaptureRecord, FormatsTimesAndOffsetsAlike) {
    // The rate's separator, each format's name and rate, and the wall clock's calendar.
    const struct {
        ETimeCodeFormat format;
        const char* name;
        const char* rate;
        const char* timecode;
    } formats[] = {{eTimeCodeFormatNonDrop, "non_drop", "30/1", "01:02:03:04"},
                   {eTimeCodeFormatDropFrame, "drop_frame", "30000/1001", "01:02:03;04"},
                   {eTimeCodeFormat25, "25_fps", "25/1", "01:02:03:04"},
                   {eTimeCodeFormat24, "24_fps", "24/1", "01:02:03:04"}};
    for (const auto& format : formats) {
        // Apart from the clip and the format the record keeps its defaults, so this also shows
        // that a record with empty lists and no points reached gives valid JSON.
        ClipRecord record;
        record.clip = Clip("a", Word(1, 2, 3, 4), Word(1, 2, 4, 0));
        record.format = format.format;
        const json sidecar = json::parse(SidecarJson(record));
        EXPECT_EQ(sidecar["format"], format.name);
        EXPECT_EQ(sidecar["rate"], format.rate);
        EXPECT_EQ(sidecar["clip"]["in"], format.timecode);
    }
    // Edges of the calendar: the epoch, one millisecond before it, where rounding must go down to
    // 23:59:59.999 and not toward zero, the leap day of 2000, a century year that has one because
    // 400 divides it, and the last millisecond with a four-digit year.
    const struct {
        std::int64_t wallMs;
        const char* wall;
    } walls[] = {{0, "1970-01-01T00:00:00.000Z"},
                 {-1, "1969-12-31T23:59:59.999Z"},
                 {951782400000, "2000-02-29T00:00:00.000Z"},
                 {kNewYearsEveMs, "2026-12-31T23:59:59.123Z"},
                 {253402300799999, "9999-12-31T23:59:59.999Z"}};
    for (const auto& wall : walls) {
        ClipRecord record;
        record.clip = Clip("a", 0, 1);
        record.started = {true, 0, 0, wall.wallMs, 0};
        EXPECT_EQ(json::parse(SidecarJson(record))["started"]["wall"], wall.wall);
    }
    // An offset that is no number is null, and a point not reached is null.
    ClipRecord record = FullRecord();
    // JSON has no spelling for NaN, so printing it as a number would leave a sidecar that no
    // strict parser reads. Only the offset turns null; the point's timecode is still written, as
    // the last check shows.
    record.started.offsetFrames = NAN;
    // The flag alone decides: the stop's timecode, ticks and offset are still filled in from
    // FullRecord, yet the whole point must be null.
    record.stopped.set = false;
    const json sidecar = json::parse(SidecarJson(record));
    EXPECT_TRUE(sidecar["started"]["offset_frames"].is_null());
    EXPECT_TRUE(sidecar["stopped"].is_null());
    EXPECT_EQ(sidecar["started"]["timecode"], "00:59:59;28");
}

TEST(CaptureRecord, EscapesEveryStringWhateverItsBytes) {
    // U+FFFD, the replacement character, in UTF-8. The cases expect one for each bad byte, not one
    // for each bad sequence: the three bytes of the surrogate give three of them.
    const char kReplacement[] = "\xEF\xBF\xBD";
    const struct {
        std::string bytes;
        std::string read;
    } cases[] = {
        {"say \"hi\"", "say \"hi\""},
        {"back\\slash /", "back\\slash /"},
        {std::string("\x01\x1F\n\t\x7F", 5), std::string("\x01\x1F\n\t\x7F", 5)},
        {"\x1B[2J", "\x1B[2J"},  // a terminal's escape stays an escape in the text
        {"Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAC", "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAC"},
        {"bad\xFF", std::string("bad") + kReplacement},
        {"\xC0\xAF", std::string(kReplacement) + kReplacement},                     // overlong
        {"\xED\xA0\x80", std::string(kReplacement) + kReplacement + kReplacement},  // surrogate
        {"cut \xE2\x82", std::string("cut ") + kReplacement + kReplacement},
    };
    for (const auto& text : cases) {
        ClipRecord record = FullRecord();
        // The same bytes go into the name, the reason, the deck's model, the device and a retry's
        // reason, so a string written without the escaping fails whichever field it is in.
        record.clip = Clip(text.bytes, 0, 1);
        record.reasonText = text.bytes;
        record.deckModel = text.bytes;
        record.device = text.bytes;
        record.retries[0].reason = text.bytes;
        const std::string sidecar = SidecarJson(record);
        for (char c : sidecar) {
            // Looks at the raw text before any parsing: no control byte may appear but the
            // newlines of the layout. The cast matters where char is signed, since bytes of UTF-8
            // from 0x80 up would be negative there and fail the comparison.
            EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 || c == '\n') << int(c);
        }
        // The parser rejects invalid UTF-8 and raw control characters, newlines included, inside
        // strings. A byte that slipped through unescaped therefore throws here instead of reaching
        // the comparisons.
        const json read = json::parse(sidecar);
        EXPECT_EQ(read["clip"]["name"], text.read);
        EXPECT_EQ(read["reason_text"], text.read);
        EXPECT_EQ(read["deck"]["model"], text.read);
        EXPECT_EQ(read["deck"]["device"], text.read);
        EXPECT_EQ(read["retries"][0]["reason"], text.read);

        // The summary is given a clip but no result for it, so its writer has to cope with a
        // results list shorter than the clips.
        RunSummary summary;
        summary.device = text.bytes;
        summary.deckModel = text.bytes;
        summary.clips = {record};
        const json run = json::parse(RunSummaryJson(summary));
        EXPECT_EQ(run["device"], text.read);
        EXPECT_EQ(run["clips"][0]["name"], text.read);
    }
    ClipRecord record;
    record.clip = Clip(std::string("a\x01", 2), 0, 1);
    EXPECT_NE(SidecarJson(record).find(R"("a\u0001")"), std::string::npos);
}

TEST(CaptureRecord, SidecarFileNames) {
    // The index is padded to at least three digits but not cut, so 1234 keeps all four. Part 1 has
    // no suffix; later parts do. Separators, spaces, quotes and the bytes of the accented letter
    // each become an underscore, so its two bytes give two. Dots stay, but without a slash "../up"
    // turns into ".._up" and cannot leave the directory. The name is held to 64 characters.
    const struct {
        std::int32_t index;
        std::string name;
        std::int32_t part;
        std::string fileName;
    } cases[] = {
        {3, "name", 1, "003-name.capture.json"},
        {0, "Reel_1.take-2", 1, "000-Reel_1.take-2.capture.json"},
        {12, "x", 2, "012-x.part2.capture.json"},
        {12, "x", 13, "012-x.part13.capture.json"},
        {1234, "x", 1, "1234-x.capture.json"},
        {7, "../up", 1, "007-.._up.capture.json"},
        {7, "a b/c\\d:e\"", 1, "007-a_b_c_d_e_.capture.json"},
        {7, "Caf\xC3\xA9", 1, "007-Caf__.capture.json"},
        {7, std::string(100, 'n'), 1, "007-" + std::string(64, 'n') + ".capture.json"},
    };
    for (const auto& clip : cases) {
        EXPECT_EQ(SidecarFileName(clip.index, clip.name.c_str(), clip.part), clip.fileName);
    }
}

TEST_F(CaptureRecordFiles, SidecarIsWrittenWholeAndReplaced) {
    ClipRecord record = FullRecord();
    // The first write says running and the second done, with the same index, name and part, so
    // both go to one file name and the second has to replace the first.
    record.outcome = eCaptureOutcomeRunning;
    Write(record);
    const std::string name = SidecarFileName(record.index, record.clip.name, record.part);
    // Byte for byte what SidecarJson gives, so the tests that check only the text hold for the
    // file too.
    EXPECT_EQ(Read(name), SidecarJson(record));
    record.outcome = eCaptureOutcomeDone;
    Write(record);  // over the one there
    EXPECT_EQ(json::parse(Read(name))["outcome"], "done");
    // Nothing but the sidecar is left in the directory.
    std::set<std::string> files;
    // A listing catches a leftover temporary whatever it is called. The summary is written after
    // this, as it would otherwise be in the set.
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
        files.insert(entry.path().filename().string());
    }
    EXPECT_EQ(files, std::set<std::string>{name});

    RunSummary summary;
    summary.clips = {record};
    std::string failure;
    ASSERT_EQ(WriteRunSummary(Dir().c_str(), summary, &failure), 0) << failure;
    EXPECT_EQ(Read(kSummaryFileName), RunSummaryJson(summary));
}

TEST_F(CaptureRecordFiles, DirectoryThatRefusesTheFileSaysWhy) {
    const ClipRecord record = FullRecord();
    const std::string name = SidecarFileName(record.index, record.clip.name, record.part);
    std::string failure;

    // A directory that is not there: the system's reason, with the file's path.
    const std::string missing = (directory / "gone").string();
    EXPECT_EQ(WriteSidecar(missing.c_str(), record, &failure), MACHERR_CAPTURE_FILE_FAILED);
    EXPECT_NE(failure.find(missing), std::string::npos) << failure;
    // The generic category's message for ENOENT is the system's own wording, so the check does not
    // depend on one platform's text.
    EXPECT_NE(failure.find(std::generic_category().message(ENOENT)), std::string::npos) << failure;
    RunSummary summary;
    EXPECT_EQ(WriteRunSummary(missing.c_str(), summary, &failure), MACHERR_CAPTURE_FILE_FAILED);
    EXPECT_NE(failure.find(kSummaryFileName), std::string::npos) << failure;

    // The sidecar's place taken by a directory: the rename fails, and no temporary is left.
    fs::create_directory(directory / name);
    failure.clear();
    EXPECT_EQ(WriteSidecar(Dir().c_str(), record, &failure), MACHERR_CAPTURE_FILE_FAILED);
    // rfind from position 0 can match only at the start, so this asks whether the text begins with
    // the words. They show that the temporary was written and the last step failed.
    EXPECT_EQ(failure.rfind("cannot rename ", 0), 0u) << failure;
    // Relies on the temporary being the sidecar's name plus ".tmp" in the same directory. If the
    // writer names it otherwise, this passes without testing anything and must change along with
    // it.
    EXPECT_FALSE(fs::exists(directory / (name + ".tmp")));

    // No directory, or a path longer than a runner takes.
    EXPECT_EQ(WriteSidecar("", record, &failure), MACHERR_INVALID_ARGUMENT);
    // The failure text is optional: with a null pointer for it, the refusal must come back as the
    // code alone.
    EXPECT_EQ(WriteSidecar(nullptr, record, nullptr), MACHERR_INVALID_ARGUMENT);
    // The directory's path comes to the capacity less 19, so it would fit by itself. With
    // "/002-intro.capture.json", 23 characters more, it is 4 over, which shows that the whole path
    // is measured. The directory does not exist either, yet the answer is an invalid argument and
    // not a failed file. The subtraction is unsigned, so Dir() must be at least 20 shorter than
    // the capacity.
    const std::string deep =
        Dir() + "/" + std::string(CAPTURE_PATH_CAPACITY - Dir().size() - 20, 'd');
    EXPECT_EQ(WriteSidecar(deep.c_str(), record, &failure), MACHERR_INVALID_ARGUMENT);
    EXPECT_NE(failure.find("too long"), std::string::npos) << failure;
}

TEST_F(CaptureRecordFiles, ResumeBelievesADoneSidecarForTheSamePoints) {
    const ClipRecord done = FullRecord();
    const SCaptureClip& clip = done.clip;
    EXPECT_FALSE(SidecarSaysDone(Dir().c_str(), done.index, clip));  // none yet
    Write(done);
    EXPECT_TRUE(SidecarSaysDone(Dir().c_str(), done.index, clip));
    // Trailing slash, same directory.
    EXPECT_TRUE(SidecarSaysDone((Dir() + "/").c_str(), done.index, clip));

    // Each case changes one thing and keeps the rest, the name included. The points differ by a
    // single frame, so a near match is not enough. Index 3 belongs to another file name,
    // 003-intro.capture.json, which was not written.
    const struct {
        const char* what;
        std::uint32_t in;
        std::uint32_t out;
        std::int32_t index;
    } others[] = {{"another in-point", Word(1, 0, 0, 1), clip.outPoint, done.index},
                  {"another out-point", clip.inPoint, Word(1, 0, 9, 29), done.index},
                  {"another index", clip.inPoint, clip.outPoint, done.index + 1}};
    for (const auto& other : others) {
        SCaptureClip asked = clip;
        asked.inPoint = other.in;
        asked.outPoint = other.out;
        EXPECT_FALSE(SidecarSaysDone(Dir().c_str(), other.index, asked)) << other.what;
    }

    for (ECaptureOutcome outcome : {eCaptureOutcomeRunning, eCaptureOutcomeIncomplete,
                                    eCaptureOutcomeFailed, eCaptureOutcomeSkipped}) {
        ClipRecord record = done;
        record.outcome = outcome;
        // Index, name and part are unchanged, so each write replaces the done sidecar and the
        // previous outcome; the question is then put to this outcome alone.
        Write(record);
        EXPECT_FALSE(SidecarSaysDone(Dir().c_str(), done.index, clip))
            << CaptureOutcomeName(outcome);
    }
    // No directory means nothing to resume from: the answer is no, not an error.
    EXPECT_FALSE(SidecarSaysDone(nullptr, done.index, clip));
    EXPECT_FALSE(SidecarSaysDone("", done.index, clip));
}

TEST_F(CaptureRecordFiles, ResumeReadsThePartWrittenLast) {
    ClipRecord part = FullRecord();
    part.outcome = eCaptureOutcomeIncomplete;
    part.reason = eCaptureReasonBreak;
    Write(part);
    part.part = 2;
    part.outcome = eCaptureOutcomeDone;
    part.reason = eCaptureReasonNone;
    Write(part);
    // Part 1 still says incomplete, but part 2 was written after it and says done, so the clip
    // counts as done.
    EXPECT_TRUE(SidecarSaysDone(Dir().c_str(), part.index, part.clip));

    // A later run wrote part 1 again and failed: the earlier run's part 2 no longer counts.
    const fs::path second = directory / SidecarFileName(part.index, part.clip.name, 2);
    // The order of the parts is told by the files' write times. Setting part 2 back an hour makes
    // part 1 clearly the newer one; two writes in quick succession could otherwise carry the same
    // time.
    fs::last_write_time(second, fs::last_write_time(second) - std::chrono::hours(1));
    part.part = 1;
    part.outcome = eCaptureOutcomeFailed;
    Write(part);
    EXPECT_FALSE(SidecarSaysDone(Dir().c_str(), part.index, part.clip));
}

TEST_F(CaptureRecordFiles, ResumeNeverBelievesABrokenSidecar) {
    const ClipRecord record = FullRecord();
    const std::string name = SidecarFileName(record.index, record.clip.name, record.part);
    const std::string whole = SidecarJson(record);
    // Puts the text where the reader looks for this clip's part 1, over whatever the last call
    // left, and asks whether it counts as done.
    auto saysDone = [&](const std::string& text) {
        Put(name, text);
        return SidecarSaysDone(Dir().c_str(), record.index, record.clip);
    };
    // The untouched text must be believed first; without that, the refusals below would prove
    // nothing about the damage.
    ASSERT_TRUE(saysDone(whole));
    // Cut anywhere: never done (the last byte is the newline after the document).
    for (std::size_t length = 0; length + 1 < whole.size(); ++length) {
        ASSERT_FALSE(saysDone(whole.substr(0, length))) << length;
    }
    // What follows the document, or a byte changed inside it.
    EXPECT_FALSE(saysDone(whole + "{}"));
    // A zero byte has to count as trailing content, which a reader that treats the file as a C
    // string would miss. It is built by count because the literal "\0" would append nothing.
    EXPECT_FALSE(saysDone(whole + std::string(1, '\0')));
    std::string raw = whole;
    // A raw control character within a string is not valid JSON, so the document is refused
    // although its length and structure are unchanged.
    raw[raw.find("intro")] = '\x01';
    EXPECT_FALSE(saysDone(raw));

    // Another version, or values of another type.
    std::string later = whole;
    // The 20 is the length of the text searched for, and the search needs the writer's exact
    // spacing. Should the layout change, find returns npos and replace throws, so the test fails
    // loudly instead of testing an unaltered sidecar.
    later.replace(later.find("\"machctl_capture\": 1"), 20, "\"machctl_capture\": 2");
    EXPECT_FALSE(saysDone(later));
    const std::string in = "\"in\": \"01:00:00;00\"";
    std::string number = whole;
    // 16777216 is the very word of 01:00:00;00, so the value is right and only its type is wrong:
    // the reader wants a timecode as text.
    number.replace(number.find(in), in.size(), "\"in\": 16777216");
    EXPECT_FALSE(saysDone(number));

    // Any JSON layout of the same facts is read; values too long for the reader are not
    // taken for shorter ones, and nesting deeper than a record's own is refused.
    const std::string facts = R"("clip": {"out": "01:00:10:00", "index": 2, "in": "01:00:00.00"})";
    // Members come in another order, one the reader does not know has to be skipped with all its
    // nesting and escapes, and the version comes last. The facts also write their frames after a
    // colon and a point, yet match the drop-frame clip, so the separator does not decide.
    EXPECT_TRUE(saysDone(R"({"x": [[{"y": null}], true, -1.5e3, "\u00e9\"\\"], )" + facts +
                         R"(, "outcome": "done", "machctl_capture": 1})"));
    // A reader that kept only the start of an overlong value could see "done" here, and in the
    // next case a version of 1 in a 1 followed by 40 zeros.
    EXPECT_FALSE(saysDone("{" + facts + R"(, "outcome": "done)" + std::string(5000, 'e') +
                          R"(", "machctl_capture": 1})"));
    EXPECT_FALSE(saysDone("{" + facts + R"(, "outcome": "done", "machctl_capture": 1)" +
                          std::string(40, '0') + "}"));
    // The brackets balance, so this is valid JSON and only its depth is wrong. A reader that
    // recursed without a limit would run out of stack; the few levels under "x" above are still
    // accepted.
    EXPECT_FALSE(saysDone("{" + facts + R"(, "outcome": "done", "machctl_capture": 1, "deep": )" +
                          std::string(100000, '[') + std::string(100000, ']') + "}"));
    EXPECT_FALSE(saysDone(""));
    EXPECT_FALSE(saysDone("\xFF\xFE garbage"));
}

TEST(CaptureRecord, SummaryCountsAndListsTheClips) {
    ClipRecord done = FullRecord();
    done.index = 0;
    done.clip = Clip("a", Word(1, 0, 0, 0), Word(1, 0, 10, 0));
    ClipRecord failed = done;
    failed.index = 1;
    failed.clip = Clip("b", Word(1, 1, 0, 0), Word(1, 1, 10, 0));
    failed.outcome = eCaptureOutcomeFailed;
    failed.reason = eCaptureReasonCueRefused;
    failed.marks.clear();
    failed.unlocks.clear();
    failed.frames.clear();
    // Copied from the failed clip, so its lists are empty as well; the record after it in turn
    // keeps the name "c" and takes index 3.
    ClipRecord skipped = failed;
    skipped.index = 2;
    skipped.clip = Clip("c", Word(1, 2, 0, 0), Word(1, 2, 10, 0));
    skipped.outcome = eCaptureOutcomeSkipped;
    skipped.reason = eCaptureReasonRunStopped;
    ClipRecord before = skipped;
    before.index = 3;
    // Skipped like the clip before it, but for having been done in an earlier run, so the summary
    // is to name that run's sidecar, where a clip the run never got to has null.
    before.reason = eCaptureReasonDoneBefore;

    SCaptureResult doneResult{};
    doneResult.outcome = eCaptureOutcomeDone;
    doneResult.parts = 1;
    doneResult.attempts = 2;
    doneResult.startedAt = Word(0, 59, 59, 28);
    doneResult.stoppedAt = Word(1, 0, 10, 2);
    doneResult.startOffsetFrames = 0.25;
    doneResult.stopOffsetFrames = -0.5;
    doneResult.breaks = 1;
    doneResult.servoUnlocks = 2;
    doneResult.refusals = 1;
    doneResult.missedFrames = 2;
    doneResult.needsReview = 1;
    SCaptureResult failedResult{};
    failedResult.outcome = eCaptureOutcomeFailed;
    failedResult.reason = eCaptureReasonCueRefused;
    failedResult.attempts = 2;
    failedResult.needsReview = 1;
    // strcpy does not look at the size of the field, so a longer message here must still fit it
    // with its closing zero.
    std::strcpy(failedResult.text, "the deck refused the cue to 01:00:55;00 twice");
    SCaptureResult skippedResult{};
    skippedResult.outcome = eCaptureOutcomeSkipped;
    skippedResult.reason = eCaptureReasonRunStopped;
    SCaptureResult beforeResult = skippedResult;
    beforeResult.reason = eCaptureReasonDoneBefore;

    RunSummary summary;
    summary.device = "/dev/pts/3";
    summary.deckModel = "BVW-75";
    summary.format = eTimeCodeFormatDropFrame;
    summary.startedWallMs = kNewYearsEveMs;
    summary.endedWallMs = kNewYearsEveMs + 60000;
    summary.clips = {done, failed, skipped, before};
    // Results go with clips by position, so the two lists must be in the same order.
    summary.results = {doneResult, failedResult, skippedResult, beforeResult};
    const json run = json::parse(RunSummaryJson(summary));

    EXPECT_EQ(run["machctl_capture"], 1);
    EXPECT_EQ(run["device"], "/dev/pts/3");
    EXPECT_EQ(run["deck"]["model"], "BVW-75");
    EXPECT_EQ(run["format"], "drop_frame");
    EXPECT_EQ(run["started"], "2026-12-31T23:59:59.123Z");
    EXPECT_EQ(run["ended"], "2027-01-01T00:00:59.123Z");
    // Both skipped clips count as skipped whatever their reason. The two to review are the done
    // clip and the failed one, whose results set needsReview.
    EXPECT_EQ(run["counts"], json::parse(R"({"clips": 4, "done": 1, "incomplete": 0,
        "failed": 1, "skipped": 2, "needs_review": 2})"));
    // Fatal on purpose: indexing past the end of a const JSON array is undefined, so the checks
    // below may run only when all four clips are there.
    ASSERT_EQ(run["clips"].size(), 4u);
    json first = run["clips"][0];
    const json review = first["review"];
    // The review list is taken out and compared on its own, which leaves the rest of the entry to
    // be matched exactly, extra members included.
    first.erase("review");
    EXPECT_EQ(first, json::parse(R"({"index": 0, "name": "a", "in": "01:00:00;00",
        "out": "01:00:10;00", "outcome": "done", "reason": "", "text": "",
        "sidecar": "000-a.capture.json", "parts": 1, "attempts": 2,
        "started": {"timecode": "00:59:59;28", "offset_frames": 0.25},
        "stopped": {"timecode": "01:00:10;02", "offset_frames": -0.5},
        "breaks": 1, "repeats": 0, "servo_unlocks": 2, "refusals": 1, "missed_frames": 2,
        "needs_review": true, "review_more": 0})"));
    // The stretches to look at again are the sidecar's marks, unlocks and gaps.
    const json sidecar = json::parse(SidecarJson(done));
    // Arrays compare in order, so the review list must hold marks, then unlocks, then gaps, and is
    // not sorted by tick: here the ticks run 1133, 1200, 1400, 1133. That is 1 mark, 2 unlocks and
    // 1 gap, four in all.
    json stretches = sidecar["marks"];
    stretches.insert(stretches.end(), sidecar["unlocks"].begin(), sidecar["unlocks"].end());
    stretches.insert(stretches.end(), sidecar["missed"].begin(), sidecar["missed"].end());
    EXPECT_EQ(stretches.size(), 4u);
    EXPECT_EQ(review, stretches);
    const json& refused = run["clips"][1];
    EXPECT_EQ(refused["outcome"], "failed");
    EXPECT_EQ(refused["reason"], "cue_refused");
    EXPECT_EQ(refused["text"], "the deck refused the cue to 01:00:55;00 twice");
    EXPECT_EQ(refused["sidecar"], "001-b.capture.json");
    // The record was copied from the done clip and still has its start and stop set, while the
    // failed result holds no times; null shows that the summary does not take these points from
    // the record.
    EXPECT_TRUE(refused["started"].is_null());
    EXPECT_TRUE(refused["stopped"].is_null());
    EXPECT_TRUE(run["clips"][2]["sidecar"].is_null());            // never run
    EXPECT_EQ(run["clips"][3]["sidecar"], "003-c.capture.json");  // an earlier run's

    // A tape with a break at every frame: the summary lists the first stretches, its
    // sidecar all of them.
    done.marks.assign(150, done.marks[0]);
    summary.clips = {done};
    summary.results = {doneResult};
    const json many = json::parse(RunSummaryJson(summary));
    EXPECT_EQ(many["clips"][0]["review"].size(), 100u);
    // With 150 marks, 2 unlocks and 1 gap there are 153 stretches; 100 are listed and the other 53
    // only counted.
    EXPECT_EQ(many["clips"][0]["review_more"], 53);
}

TEST(CaptureRecord, NamesAndDefaults) {
    const SCaptureOptions options = CaptureDefaultOptions();
    EXPECT_EQ(options.size, sizeof(SCaptureOptions));
    EXPECT_EQ(options.prerollMs, 5000);
    EXPECT_EQ(options.postrollMs, 1000);
    EXPECT_EQ(options.handleFrames, 0);
    EXPECT_EQ(options.cueTimeoutMs, 300000u);
    EXPECT_EQ(options.lockTimeoutMs, 10000u);
    EXPECT_EQ(options.runningFrames, 5);
    // The flags are joined with a bitwise or, which is 0 only if each of them is 0, so one check
    // covers all five.
    EXPECT_EQ(
        options.keepGoing | options.splitOnBreak | options.resume | options.rewind | options.dryRun,
        0);
    EXPECT_STREQ(options.outputDirectory, "");
    EXPECT_STREQ(options.device, "");

    // Every member has its own word; a value outside the enumeration has one too.
    std::set<std::string> outcomes;
    // The loop runs from the first member to the last by number. A member added past the end needs
    // the bound moved here, and its word added to the set.
    for (int outcome = eCaptureOutcomePending; outcome <= eCaptureOutcomeSkipped; ++outcome) {
        outcomes.insert(CaptureOutcomeName(static_cast<ECaptureOutcome>(outcome)));
    }
    EXPECT_EQ(outcomes, (std::set<std::string>{"pending", "running", "done", "incomplete", "failed",
                                               "skipped"}));
    std::set<std::string> reasons;
    for (int reason = eCaptureReasonNone; reason <= eCaptureReasonCommandFailed; ++reason) {
        reasons.insert(CaptureReasonName(static_cast<ECaptureReason>(reason)));
    }
    // Fourteen different words for the reasons, the empty one of eCaptureReasonNone among them;
    // two reasons sharing a word would shrink the set and fail.
    EXPECT_EQ(reasons.size(), 14u);
    EXPECT_STREQ(CaptureReasonName(eCaptureReasonNone), "");
    EXPECT_STREQ(CaptureReasonName(eCaptureReasonCueRefused), "cue_refused");
    std::set<std::string> events;
    for (int kind = eCaptureEventClipBegin; kind <= eCaptureEventRunEnd; ++kind) {
        events.insert(CaptureEventName(static_cast<ECaptureEventKind>(kind)));
    }
    EXPECT_EQ(events.size(), 9u);
    EXPECT_STREQ(CaptureEventName(eCaptureEventClipBegin), "clip_begin");
    std::set<std::string> phases;
    for (int phase = eCapturePhaseIdle; phase <= eCapturePhasePaused; ++phase) {
        phases.insert(CapturePhaseName(static_cast<ECapturePhase>(phase)));
    }
    EXPECT_EQ(phases.size(), 7u);
    EXPECT_STREQ(CaptureOutcomeName(static_cast<ECaptureOutcome>(99)), "unknown");
    EXPECT_STREQ(CaptureReasonName(static_cast<ECaptureReason>(99)), "unknown");
}

}  // namespace
