// libFuzzer target: the capture list's readers on whatever a file holds.
//
// The first byte picks the format the rest is read as (its value mod 3: auto, CSV, EDL; '0' to
// '2' in the seeds) and the tape's counting the list is checked against (its value / 3 mod 4).
// Invariants: a text is taken whole (clips, no error) or not at all (an error, no clip); every
// clip taken has a name that fits and holds no control byte, points in range, rolls in range and
// the line it came from; a host may Add each clip taken, and the clips written back as CSV read
// back the same; every finding fits, is printable and names a line of the text; the check counts
// exactly the errors it adds. The sanitizers find the rest.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "capture/CaptureList.h"
#include "sony/SonyDeckDefs.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

const ECaptureListFormat kFormats[] = {eCaptureListAuto, eCaptureListCsv, eCaptureListEdl};
const ETimeCodeFormat kCountings[] = {eTimeCodeFormatNonDrop, eTimeCodeFormatDropFrame,
                                      eTimeCodeFormat25, eTimeCodeFormat24};

bool Printable(const char* text) {
    for (; *text != '\0'; ++text) {
        const unsigned char byte = static_cast<unsigned char>(*text);
        if (byte < 0x20 || byte == 0x7F) {
            return false;
        }
    }
    return true;
}

void CheckFindings(CCaptureList& list, std::size_t from, std::int32_t lines) {
    FUZZ_CHECK(list.GetFindingCount() <= CAPTURE_LIST_MAX_FINDINGS, "findings bounded");
    for (std::size_t i = from; i < list.GetFindingCount(); ++i) {
        const SCaptureFinding& finding = *list.GetFinding(i);
        FUZZ_CHECK(std::memchr(finding.text, 0, sizeof finding.text) != nullptr, "text ends");
        FUZZ_CHECK(finding.text[0] != '\0', "a finding says what");
        FUZZ_CHECK(Printable(finding.text), "a finding is printable");
        FUZZ_CHECK(finding.level == eCaptureFindingError || finding.level == eCaptureFindingWarning,
                   "a finding's level");
        FUZZ_CHECK(finding.line >= 0 && finding.line <= lines, "a finding names a line");
    }
}

void CheckClip(const SCaptureClip& clip, std::int32_t lines) {
    const void* end = std::memchr(clip.name, 0, sizeof clip.name);
    FUZZ_CHECK(end != nullptr && clip.name[0] != '\0', "a name that fits");
    FUZZ_CHECK(Printable(clip.name), "a name without control bytes");
    const unsigned fields[] = {clip.inPoint >> 24,        clip.inPoint >> 16 & 0xFF,
                               clip.inPoint >> 8 & 0xFF,  clip.inPoint & 0xFF,
                               clip.outPoint >> 24,       clip.outPoint >> 16 & 0xFF,
                               clip.outPoint >> 8 & 0xFF, clip.outPoint & 0xFF};
    const unsigned kLast[] = {23, 59, 59, 39};
    for (int i = 0; i < 8; ++i) {
        FUZZ_CHECK(fields[i] <= kLast[i % 4], "a point's fields in range");
    }
    const std::int32_t rolls[] = {clip.prerollMs, clip.postrollMs};
    for (const std::int32_t roll : rolls) {
        FUZZ_CHECK(roll == CAPTURE_ROLL_DEFAULT || (roll >= 0 && roll <= 600000), "a roll");
    }
    FUZZ_CHECK(clip.dropFrame <= 1, "a drop-frame mark");
    FUZZ_CHECK(clip.line >= 1 && clip.line <= lines, "a clip's line");
}

// The clips as a CSV list: the name quoted, the points with the clip's mark, rolls in seconds.
std::string AsCsv(CCaptureList& list) {
    std::string text = "name,in,out,preroll,postroll\n";
    for (std::size_t i = 0; i < list.GetCount(); ++i) {
        const SCaptureClip& clip = *list.GetClip(i);
        text += '"';
        for (const char* c = clip.name; *c != '\0'; ++c) {
            text += *c == '"' ? "\"\"" : std::string(1, *c);
        }
        text += '"';
        const std::uint32_t points[] = {clip.inPoint, clip.outPoint};
        for (const std::uint32_t word : points) {
            char point[24];
            std::snprintf(point, sizeof point, ",%02u:%02u:%02u%c%02u", word >> 24,
                          word >> 16 & 0xFF, word >> 8 & 0xFF, clip.dropFrame ? ';' : ':',
                          word & 0xFF);
            text += point;
        }
        const std::int32_t rolls[] = {clip.prerollMs, clip.postrollMs};
        for (const std::int32_t roll : rolls) {
            char seconds[24] = ",";
            if (roll != CAPTURE_ROLL_DEFAULT) {
                std::snprintf(seconds, sizeof seconds, ",%d.%03d", roll / 1000, roll % 1000);
            }
            text += seconds;
        }
        text += '\n';
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const ECaptureListFormat format = kFormats[input[0] % 3];
    const ETimeCodeFormat counting = kCountings[input[0] / 3 % 4];
    const char* text = reinterpret_cast<const char*>(input + 1);
    const std::size_t length = size - 1;
    // Lines end at LF, CR or CR LF; a text has at least one.
    std::int32_t lines = 1;
    for (std::size_t i = 0; i < length; ++i) {
        lines += text[i] == '\n' || (text[i] == '\r' && (i + 1 == length || text[i + 1] != '\n'));
    }

    CCaptureList list;
    const long result = list.Parse(text, length, format);
    FUZZ_CHECK(result == 0 || result == MACHERR_INVALID_ARGUMENT, "taken or refused");
    CheckFindings(list, 0, lines);
    bool error = false;
    for (std::size_t i = 0; i < list.GetFindingCount(); ++i) {
        error = error || list.GetFinding(i)->level == eCaptureFindingError;
    }
    FUZZ_CHECK(result != 0 || list.GetCount() > 0, "a list taken holds a clip");
    FUZZ_CHECK(result == 0 || list.GetCount() == 0, "a list refused adds no clip");
    FUZZ_CHECK(result == 0 ? !error : error || list.GetFindingsDropped() > 0,
               "refused for an error, and only for one");

    CCaptureList added;
    for (std::size_t i = 0; i < list.GetCount(); ++i) {
        CheckClip(*list.GetClip(i), lines);
        FUZZ_CHECK(added.Add(*list.GetClip(i)) == 0, "a host may add what the reading took");
    }
    if (list.GetCount() > 0) {
        const std::string csv = AsCsv(list);
        CCaptureList again;
        FUZZ_CHECK(again.Parse(csv.data(), csv.size(), eCaptureListCsv) == 0, "CSV reads back");
        FUZZ_CHECK(again.GetCount() == list.GetCount(), "CSV reads back every clip");
        for (std::size_t i = 0; i < list.GetCount(); ++i) {
            const SCaptureClip& a = *list.GetClip(i);
            const SCaptureClip& b = *again.GetClip(i);
            FUZZ_CHECK(std::strcmp(a.name, b.name) == 0 && a.inPoint == b.inPoint &&
                           a.outPoint == b.outPoint && a.prerollMs == b.prerollMs &&
                           a.postrollMs == b.postrollMs && a.dropFrame == b.dropFrame,
                       "CSV reads back the same clip");
        }
    }

    const std::size_t before = list.GetFindingCount();
    const std::uint32_t droppedBefore = list.GetFindingsDropped();
    const std::int32_t errors = list.Check(counting);
    CheckFindings(list, before, lines);
    std::int32_t counted = 0;
    for (std::size_t i = before; i < list.GetFindingCount(); ++i) {
        const SCaptureFinding& finding = *list.GetFinding(i);
        counted += finding.level == eCaptureFindingError;
        FUZZ_CHECK(finding.clip >= 0 && static_cast<std::size_t>(finding.clip) < list.GetCount(),
                   "a check's finding names its clip");
    }
    FUZZ_CHECK(list.GetFindingsDropped() > droppedBefore || counted == errors,
               "the check counts the errors it adds");
    return 0;
}
