// Capture lists: the CSV and CMX 3600 readers on good lists and on bad ones (each bad input's
// line and message, the bad value shown printable), a host's clips, the checks against a tape's
// counting, the frames of a point, and the limits no file may pass.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "capture/CaptureList.h"
#include "platform/SimPlatform.h"
#include "sony/SonyDeckDefs.h"

namespace {

// Packs a point with the hours in the top byte and the frames in the lowest, so Word(1, 2, 0, 0)
// is 0x01020000. Nothing is checked or masked: the tests rely on that to build points such as
// minute 60 or hour 255, but a part above 255 would spill into its neighbour.
std::uint32_t Word(unsigned h, unsigned m, unsigned s, unsigned f) {
    return h << 24 | m << 16 | s << 8 | f;
}

// Every finding is printable: no control byte of a file reaches the operator's terminal.
void ExpectPrintable(CCaptureList& list) {
    // Bytes from 0x80 up pass on purpose, since good UTF-8 characters are shown as they are; C0
    // control bytes and DEL fail. The checks are EXPECTs, so one run shows the other bad bytes and
    // findings too.
    for (std::size_t i = 0; i < list.GetFindingCount(); ++i) {
        const SCaptureFinding* finding = list.GetFinding(i);
        const std::size_t length = std::strlen(finding->text);
        EXPECT_LT(length, CAPTURE_FINDING_TEXT_CAPACITY);
        for (std::size_t at = 0; at < length; ++at) {
            // Without the cast, a UTF-8 byte such as 0xC3 is negative where char is signed and
            // would fail the comparison with 0x20.
            const unsigned char byte = static_cast<unsigned char>(finding->text[at]);
            EXPECT_TRUE(byte >= 0x20 && byte != 0x7F) << finding->text;
        }
    }
}

// The first finding of the level, or null.
const SCaptureFinding* First(CCaptureList& list, ECaptureFindingLevel level) {
    // Goes by index, so the result is the earliest finding of that level. Findings of the other
    // level may stand before it, which is why the callers don't simply take finding 0.
    for (std::size_t i = 0; i < list.GetFindingCount(); ++i) {
        if (list.GetFinding(i)->level == level) {
            return list.GetFinding(i);
        }
    }
    return nullptr;
}

// A clip as the reading should leave it: points packed as Word packs them, rolls in milliseconds.
// The order of the fields matters, because the tables below fill them by position.
struct ExpectedClip {
    // Null stands for the longest name that fits, CAPTURE_NAME_CAPACITY - 1 times 'n'. Its length
    // hangs on a constant, so the test builds it at the comparison.
    const char* name;
    std::uint32_t in;
    std::uint32_t out;
    std::int32_t prerollMs;
    std::int32_t postrollMs;
    // 1 when the points carry ';' or '.' before the frames, or when an FCM: DROP FRAME line came
    // before the event; otherwise 0.
    int dropFrame;
    // Counted from 1 over the lines of the text, with comments, blank lines and empty rows
    // included. For an edit decision list it is the event's line, not that of the comment that
    // names the clip.
    std::int32_t line;
};

// A text that must be taken whole. Warnings are allowed and counted, because they don't make Parse
// fail.
struct GoodCase {
    const char* what;
    std::string text;
    ECaptureListFormat format;
    std::vector<ExpectedClip> clips;
    int warnings;
};

// What a clip holds when its list gives no roll, whether the field is empty or the column is
// absent.
const std::int32_t kDefault = CAPTURE_ROLL_DEFAULT;

const GoodCase kGoodCases[] = {
    {"CSV: header, comment, blank line, rolls in seconds",
     "name,in,out,preroll,postroll\n"
     "# tape 12, side A\n"
     "\n"
     "intro,01:00:00:00,01:00:10:00,,\n"
     "interview,01:02:00:00,01:05:30:12,2.5,10\n",
     eCaptureListAuto,
     {{"intro", Word(1, 0, 0, 0), Word(1, 0, 10, 0), kDefault, kDefault, 0, 4},
      {"interview", Word(1, 2, 0, 0), Word(1, 5, 30, 12), 2500, 10000, 0, 5}},
     0},
    {"CSV: columns in another order and case, spaces around fields, no rolls",
     "Out , NAME,In\r\n 01:00:10:00 , a ,01:00:00:00\r\n",
     eCaptureListCsv,
     {{"a", Word(1, 0, 0, 0), Word(1, 0, 10, 0), kDefault, kDefault, 0, 2}},
     0},
    {"CSV: quoted names keep commas, quotes and inner spaces",
     "name,in,out\n\"Smith, J. \"\"Jack\"\"\",00:00:01:00,00:00:02:00\n\" two  "
     "\",0:0:3:0,0:0:4:0\n",
     eCaptureListAuto,
     {{"Smith, J. \"Jack\"", Word(0, 0, 1, 0), Word(0, 0, 2, 0), kDefault, kDefault, 0, 2},
      {" two  ", Word(0, 0, 3, 0), Word(0, 0, 4, 0), kDefault, kDefault, 0, 3}},
     0},
    {"CSV: drop-frame by ';' or '.', a byte order mark, CR line ends, an empty row",
     "\xEF\xBB\xBFname,in,out\r,,\rdf,00:10:00;00,00:11:00;02\rdot,01:00:00.00,01:00:01.00",
     eCaptureListAuto,
     {{"df", Word(0, 10, 0, 0), Word(0, 11, 0, 2), kDefault, kDefault, 1, 3},
      {"dot", Word(1, 0, 0, 0), Word(1, 0, 1, 0), kDefault, kDefault, 1, 4}},
     0},
    {"CSV: a column it does not read is ignored with a warning; the longest name fits",
     "name,notes,in,out,postroll\n" + std::string(CAPTURE_NAME_CAPACITY - 1, 'n') +
         ",\"fine, \"\"ok\"\"\",23:59:59:00,23:59:59:39,600\n",
     eCaptureListAuto,
     {{nullptr, Word(23, 59, 59, 0), Word(23, 59, 59, 39), kDefault, 600000, 0, 2}},
     1},
    {"EDL: names from comments or reel and event, a dissolve's incoming source, black and "
     "audio-only lines, FCM for the events after it",
     "TITLE: TAPE 12 SELECTS\n"
     "FCM: NON-DROP FRAME\n"
     "\n"
     "001  BL       V     C        00:00:00:00 00:00:05:00 01:00:00:00 01:00:05:00\n"
     "002  TAPE12   V     C        01:00:00:00 01:00:10:00 01:00:05:00 01:00:15:00\n"
     "* FROM CLIP NAME:  opening titles\n"
     "M2   TAPE12       050.0                01:00:00:00\n"
     "003  TAPE12   AA/V  C        01:10:00:00 01:10:00:00 01:00:15:00 01:00:15:00\n"
     "003  TAPE13   AA/V  D    030 02:00:00:00 02:00:20:00 01:00:15:00 01:00:35:00\n"
     "* FROM CLIP NAME: outgoing\n"
     "* TO CLIP NAME: incoming\n"
     "FCM: DROP FRAME\n"
     "004  TAPE13   A     C        02:10:00:00 02:10:05:00 01:00:35:00 01:00:40:00\n"
     "005  AX       V     W001 015 03:00:00;00 03:00:01;00 01:00:40;00 01:00:41;00\n",
     eCaptureListAuto,
     {{"opening titles", Word(1, 0, 0, 0), Word(1, 0, 10, 0), kDefault, kDefault, 0, 5},
      {"incoming", Word(2, 0, 0, 0), Word(2, 0, 20, 0), kDefault, kDefault, 0, 9},
      {"TAPE13-004", Word(2, 10, 0, 0), Word(2, 10, 5, 0), kDefault, kDefault, 1, 13},
      {"AX-005", Word(3, 0, 0, 0), Word(3, 0, 1, 0), kDefault, kDefault, 1, 14}},
     1},
    {"EDL without a title, told by its first event line; a clip name left empty; a lone event "
     "of no length stays",
     "1 R1 V C 00:00:10:00 00:00:20:00 00:00:00:00 00:00:10:00\n"
     "* FROM CLIP NAME:\n"
     "2 R1 V C 00:00:30:00 00:00:30:00 00:00:10:00 00:00:10:00\n",
     eCaptureListAuto,
     {{"R1-1", Word(0, 0, 10, 0), Word(0, 0, 20, 0), kDefault, kDefault, 0, 1},
      {"R1-2", Word(0, 0, 30, 0), Word(0, 0, 30, 0), kDefault, kDefault, 0, 3}},
     0},
};

// Checks the clips field by field, then that what was found is the expected number of warnings and
// no error.
TEST(CaptureList, ReadsGoodLists) {
    for (const GoodCase& c : kGoodCases) {
        SCOPED_TRACE(c.what);
        CCaptureList list;
        // The count is asked first because GetFinding gives null past the last finding, and a
        // failed Parse without findings would then crash the test instead of failing it.
        ASSERT_EQ(list.Parse(c.text.data(), c.text.size(), c.format), 0)
            << (list.GetFindingCount() > 0 ? list.GetFinding(0)->text : "");
        // Has to be an ASSERT: the loop reads GetClip(i) for the expected number of clips, and a
        // shorter list would give null there.
        ASSERT_EQ(list.GetCount(), c.clips.size());
        for (std::size_t i = 0; i < c.clips.size(); ++i) {
            const ExpectedClip& want = c.clips[i];
            const SCaptureClip& got = *list.GetClip(i);
            SCOPED_TRACE(got.name);
            const std::string name =
                want.name != nullptr ? want.name : std::string(CAPTURE_NAME_CAPACITY - 1, 'n');
            // The std::string on the right makes this compare the characters. Two char pointers
            // would be compared by address.
            EXPECT_EQ(got.name, name);
            EXPECT_EQ(got.inPoint, want.in);
            EXPECT_EQ(got.outPoint, want.out);
            EXPECT_EQ(got.prerollMs, want.prerollMs);
            EXPECT_EQ(got.postrollMs, want.postrollMs);
            EXPECT_EQ(got.dropFrame, want.dropFrame);
            EXPECT_EQ(got.line, want.line);
        }
        // One past the last clip is null, so a caller may walk the list until null.
        EXPECT_EQ(list.GetClip(c.clips.size()), nullptr);
        EXPECT_EQ(static_cast<int>(list.GetFindingCount()), c.warnings);
        EXPECT_EQ(First(list, eCaptureFindingError), nullptr);
    }
}

// A text that must be refused. Its first error is compared by line and by a part of its message,
// so a row can leave out the long or repeated parts of the wording.
struct BadCase {
    const char* what;
    std::string text;
    // 0 where the problem belongs to no single line, as with a list that holds no clip or an
    // unknown format.
    std::int32_t line;
    const char* message;  // the first error's text holds it
};

const std::string kCsvHeader = "name,in,out,preroll,postroll\n";
const std::string kGoodRow = "good,01:00:00:00,01:00:10:00\n";

const BadCase kBadCases[] = {
    // The header.
    {"CSV: no out column", "name,in,end\nx,1:0:0:0,1:0:1:0\n", 1,
     "the first line must name the columns (name, in, out, preroll, postroll); 'name,in,end' "
     "has no out"},
    {"CSV: a list without a header", "clip1,01:00:00:00,01:00:10:00\n", 1,
     "'clip1,01:00:00:00,01:00:10:00' has no name, in or out"},
    {"CSV: a column named twice", "# a comment\nname,in,out,IN\n", 2,
     "the column in is named twice (columns 2 and 4)"},
    {"CSV: nothing but a header", kCsvHeader + "\n# none yet\n", 0, "the list holds no clip"},
    {"empty text", "", 0, "the list holds no clip"},
    // Points.
    {"CSV: three fields", kCsvHeader + kGoodRow + "a,01:00:00,01:00:10:00\n", 3,
     "the in-point '01:00:00' is not a timecode HH:MM:SS:FF (HH:MM:SS;FF for drop-frame)"},
    {"CSV: drop-frame mark before the seconds", kCsvHeader + "a,01:00;00:00,01:00:10:00\n", 2,
     "the in-point '01:00;00:00' is not a timecode"},
    {"CSV: three digits", kCsvHeader + "a,01:00:00:000,01:00:10:00\n", 2,
     "the in-point '01:00:00:000' is not a timecode"},
    {"CSV: a sign", kCsvHeader + "a,-1:00:00:00,01:00:10:00\n", 2,
     "the in-point '-1:00:00:00' is not a timecode"},
    {"CSV: 24 hours", kCsvHeader + "a,24:00:00:00,01:00:10:00\n", 2,
     "the in-point '24:00:00:00' has 24 hours (at most 23)"},
    {"CSV: 60 minutes", kCsvHeader + "a,00:00:00:00,01:60:10:00\n", 2,
     "the out-point '01:60:10:00' has 60 minutes (at most 59)"},
    {"CSV: 61 seconds", kCsvHeader + "a,01:00:61:00,01:00:10:00\n", 2,
     "the in-point '01:00:61:00' has 61 seconds (at most 59)"},
    {"CSV: frame 40", kCsvHeader + "a,01:00:00:40,01:00:10:00\n", 2,
     "the in-point '01:00:00:40' has 40 frames (at most 39)"},
    {"CSV: an empty out-point", kCsvHeader + "a,01:00:00:00,\n", 2, "the out-point is empty"},
    {"CSV: a missing out-point", kCsvHeader + "a,01:00:00:00\n", 2, "the out-point is empty"},
    {"CSV: drop-frame in one point only", kCsvHeader + "a,01:00:00;00,01:00:10:00\n", 2,
     "the in-point '01:00:00;00' and the out-point '01:00:10:00' disagree on drop-frame"},
    // Names.
    {"CSV: an empty name", kCsvHeader + kGoodRow + "  ,01:00:00:00,01:00:10:00\n", 3,
     "the name is empty"},
    {"CSV: a name of spaces in quotes", kCsvHeader + "\"   \",01:00:00:00,01:00:10:00\n", 2,
     "the name is empty"},
    {"CSV: a name one byte too long",
     kCsvHeader + std::string(CAPTURE_NAME_CAPACITY, 'x') + ",01:00:00:00,01:00:10:00\n", 2,
     "' is 128 bytes long, more than the 127 a name may have"},
    {"CSV: a name with a tab", kCsvHeader + "\"a\tb\",01:00:00:00,01:00:10:00\n", 2,
     "the name 'a\\x09b' holds a control byte (\\x09)"},
    // Rolls.
    {"CSV: a preroll of words", kCsvHeader + "a,01:00:00:00,01:00:10:00,five\n", 2,
     "the preroll 'five' is not seconds (such as 5 or 2.5)"},
    {"CSV: a negative postroll", kCsvHeader + "a,01:00:00:00,01:00:10:00,,-1\n", 2,
     "the postroll '-1' is not seconds"},
    {"CSV: a preroll with a unit", kCsvHeader + "a,01:00:00:00,01:00:10:00,5s\n", 2,
     "the preroll '5s' is not seconds"},
    {"CSV: a bare decimal point", kCsvHeader + "a,01:00:00:00,01:00:10:00,5.\n", 2,
     "the preroll '5.' is not seconds"},
    {"CSV: a preroll past ten minutes", kCsvHeader + "a,01:00:00:00,01:00:10:00,600.5\n", 2,
     "the preroll '600.5' is longer than 600 seconds"},
    {"CSV: a preroll of many digits",
     kCsvHeader + "a,01:00:00:00,01:00:10:00,99999999999999999999\n", 2,
     "the preroll '99999999999999999999' is longer than 600 seconds"},
    // Fields.
    {"CSV: a quote not closed", kCsvHeader + "\"a,01:00:00:00,01:00:10:00\n", 2,
     "the quote that opens field 1 ('\"a,01:00:00:00,01:00:10:00') is not closed on its line"},
    {"CSV: text after a closing quote", kCsvHeader + "\"a\"b,01:00:00:00,01:00:10:00\n", 2,
     "field 1 has text after its closing quote: '\"a\"b' (a quote inside a quoted field is "
     "written \"\")"},
    {"CSV: a field past the header", "name,in,out\na,01:00:00:00,01:00:10:00,,x\n", 2,
     "field 5 'x' is past the header's 3 columns"},
    // Edit decision lists.
    {"EDL: an event line short of a field",
     "TITLE: X\n001  R1  V  C  01:00:00:00 01:00:10:00 00:00:00:00\n", 2,
     "the event line has 7 fields, not number, reel, channels, transition, [duration,] source "
     "in and out, record in and out"},
    {"EDL: an unknown transition",
     "TITLE: X\n001  R1  V  X  01:00:00:00 01:00:10:00 00:00:00:00 00:00:10:00\n", 2,
     "the transition 'X' is none of C, D, Wnnn, K, KB and KO"},
    {"EDL: a duration that is no number",
     "TITLE: X\n001  R1  V  D  3O 01:00:00:00 01:00:10:00 00:00:00:00 00:00:10:00\n", 2,
     "the transition's duration '3O' is not a number of frames"},
    {"EDL: an event number with a letter",
     "TITLE: X\n1x  R1  V  C  01:00:00:00 01:00:10:00 00:00:00:00 00:00:10:00\n", 2,
     "the event number '1x' is not digits"},
    {"EDL: a bad source out",
     "TITLE: X\n\n001  R1  V  C  01:00:00:00 01:00:70:00 00:00:00:00 00:00:10:00\n", 3,
     "the source out '01:00:70:00' has 70 seconds (at most 59)"},
    {"EDL: a bad record in", "TITLE: X\n001  R1  V  C  01:00:00:00 01:00:10:00 0000 00:00:10:00\n",
     2, "the record in '0000' is not a timecode"},
    {"EDL: an unknown frame count mode", "TITLE: X\nFCM: 25 FPS\n", 2,
     "the frame count mode '25 FPS' is neither DROP FRAME nor NON-DROP FRAME"},
    {"EDL: a clip name that does not fit",
     "TITLE: X\n001  R1  V  C  01:00:00:00 01:00:10:00 00:00:00:00 00:00:10:00\n"
     "* FROM CLIP NAME: " +
         std::string(200, 'c') + "\n",
     3, "' is 200 bytes long, more than the 127 a name may have"},
    {"EDL: a reel name that does not fit (no clip name comment)",
     "TITLE: X\n001 " + std::string(130, 'r') +
         " V C 01:00:00:00 01:00:10:00 00:00:00:00 00:00:10:00\n",
     2, "' is 134 bytes long"},
    {"EDL: a clip name with an escape sequence",
     "TITLE: X\n001  R1  V  C  01:00:00:00 01:00:10:00 00:00:00:00 00:00:10:00\n"
     "* FROM CLIP NAME: a\x1B]0;owned\x07\n",
     3, "the name 'a\\x1B]0;owned\\x07' holds a control byte (\\x1B)"},
    {"unknown format", kCsvHeader + kGoodRow, 0,
     "the list format 7 is none of auto (0), CSV (1) and EDL (2)"},
};

// The result code alone would not tell one problem from another, so each row also pins the line
// and the wording the operator sees.
TEST(CaptureList, RefusesBadListsWithTheLineAndTheValue) {
    for (const BadCase& c : kBadCases) {
        SCOPED_TRACE(c.what);
        CCaptureList list;
        // The row is picked by its label: if "unknown format" is renamed in the table, its good
        // text is read as CSV and the case fails. The value 7 is cast because the enum has no such
        // member.
        const ECaptureListFormat format = std::string(c.what) == "unknown format"
                                              ? static_cast<ECaptureListFormat>(7)
                                              : eCaptureListAuto;
        EXPECT_EQ(list.Parse(c.text.data(), c.text.size(), format), MACHERR_INVALID_ARGUMENT);
        EXPECT_EQ(list.GetCount(), 0u);  // the good lines of a bad text are not taken either
        // Takes the first error and not finding 0, so a warning given earlier in the same text
        // would not disturb the case.
        const SCaptureFinding* error = First(list, eCaptureFindingError);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->line, c.line);
        // No clip of a refused text enters the list, so there is no index to give. Findings from
        // Check do carry one.
        EXPECT_EQ(error->clip, -1);
        EXPECT_NE(std::string(error->text).find(c.message), std::string::npos) << error->text;
        ExpectPrintable(list);
    }
}

// One bad field doesn't stop the reading of its line, so an operator can mend a row in one go. The
// fields stand in the order name, in, out, preroll, postroll, and the findings follow it.
TEST(CaptureList, ReportsEveryProblemOfALine) {
    // Four of the five fields are bad. The preroll 7 is good and must not be reported. The quoted
    // empty name keeps the row from starting with a bare comma.
    const std::string text = kCsvHeader + "\"\",1:0:0:99,xx,7,700\n";
    CCaptureList list;
    EXPECT_EQ(list.Parse(text.data(), text.size()), MACHERR_INVALID_ARGUMENT);
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < list.GetFindingCount(); ++i) {
        EXPECT_EQ(list.GetFinding(i)->line, 2);
        texts.push_back(list.GetFinding(i)->text);
    }
    // Compares the whole texts as a list, which also pins their order and shows that nothing else
    // was reported.
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "the name is empty", "the in-point '1:0:0:99' has 99 frames (at most 39)",
                         "the out-point 'xx' is not a timecode HH:MM:SS:FF (HH:MM:SS;FF for "
                         "drop-frame)",
                         "the postroll '700' is longer than 600 seconds"}));
}

// A value is quoted printable: control bytes, the backslash and bytes that are no UTF-8 as
// escapes, characters as they are, a long value cut at a whole character.
TEST(CaptureList, QuotesBadValuesPrintable) {
    // The bytes as they stand in the field, and how the message must show them between its quotes.
    struct Case {
        std::string value;
        std::string shown;
    };
    // The first value needs its length given, or the string would end at the zero byte. The C1
    // value is split in two literals because a hex escape takes in the digits after it, and
    // "\x9B31" would be one escape. Values are cut after 40 bytes: 60 z's show 40, but 39 z's and
    // a two-byte é would make 41, so the cut falls before the é.
    const Case kCases[] = {
        {std::string("a\0b", 3), "a\\x00b"},
        {"\x1B[2J\x7F", "\\x1B[2J\\x7F"},
        {"back\\slash", "back\\\\slash"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},  // é
        {"\xC2\x9B"
         "31m",
         "\\xC2\\x9B31m"},                                               // U+009B, a C1 control
        {"\xC0\xAF\xFF\xED\xA0\x80", "\\xC0\\xAF\\xFF\\xED\\xA0\\x80"},  // overlong, surrogate
        {"\xE2\x82", "\\xE2\\x82"},                                      // a character cut short
        {std::string(60, 'z'), std::string(40, 'z') + "..."},
        {std::string(39, 'z') + "\xC3\xA9", std::string(39, 'z') + "..."},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.shown);
        // The value sits in the out-point of a row that is good otherwise, so one finding is
        // expected. None of the values holds a comma, a quote or a line end, which would change
        // the fields of the row.
        const std::string text = kCsvHeader + "a,01:00:00:00," + c.value + "\n";
        CCaptureList list;
        EXPECT_EQ(list.Parse(text.data(), text.size()), MACHERR_INVALID_ARGUMENT);
        ASSERT_EQ(list.GetFindingCount(), 1u);
        EXPECT_EQ(std::string(list.GetFinding(0)->text),
                  "the out-point '" + c.shown +
                      "' is not a timecode HH:MM:SS:FF (HH:MM:SS;FF for drop-frame)");
        ExpectPrintable(list);
    }
}

// Clips and findings pile up over several calls until Clear. A refused text adds its findings but
// leaves the clips of earlier texts alone, and lists of both formats may go into one object.
TEST(CaptureList, ParsesAddToTheListAndClearForgets) {
    CCaptureList list;
    const std::string first = kCsvHeader + kGoodRow;
    const std::string edl = "TITLE: B\n001 R V C 02:00:00:00 02:00:01:00 00:00:00:00 00:00:01:00\n";
    ASSERT_EQ(list.Parse(first.data(), first.size()), 0);
    ASSERT_EQ(list.Parse(edl.data(), edl.size()), 0);
    // Neither 1 nor 2 is a timecode, so this one row gives two findings.
    const std::string bad = kCsvHeader + "x,1,2\n";
    EXPECT_EQ(list.Parse(bad.data(), bad.size()), MACHERR_INVALID_ARGUMENT);
    ASSERT_EQ(list.GetCount(), 2u);
    EXPECT_STREQ(list.GetClip(0)->name, "good");
    EXPECT_STREQ(list.GetClip(1)->name, "R-001");
    EXPECT_EQ(list.GetFindingCount(), 2u);  // the bad text's two points
    list.Clear();
    EXPECT_EQ(list.GetCount(), 0u);
    EXPECT_EQ(list.GetFindingCount(), 0u);
    EXPECT_EQ(list.GetFinding(0), nullptr);
    // Null with length 0 counts as an empty text and gets the finding that the list holds no clip.
    // Null with a length is a different fault with its own message, which is read at index 1
    // because the first finding is still there.
    EXPECT_EQ(list.Parse(nullptr, 0), MACHERR_INVALID_ARGUMENT);  // no clip
    EXPECT_EQ(list.Parse(nullptr, 5), MACHERR_INVALID_ARGUMENT);
    EXPECT_STREQ(list.GetFinding(1)->text, "no text was given");
}

// Builds a clip as a host would fill it in. The braces zero the fields that aren't set below, so
// dropFrame starts at 0.
SCaptureClip HostClip(const char* name, std::uint32_t in, std::uint32_t out) {
    SCaptureClip clip{};
    // Cuts a name that is too long and always ends it with a zero, so a name without a terminator
    // can't be made here; the test that needs one overwrites the field itself.
    std::snprintf(clip.name, sizeof clip.name, "%s", name);
    clip.inPoint = in;
    clip.outPoint = out;
    clip.prerollMs = CAPTURE_ROLL_DEFAULT;
    clip.postrollMs = CAPTURE_ROLL_DEFAULT;
    // Something other than 0, so that a test can see Add replace it: a host's clip has no line in
    // a list.
    clip.line = 99;
    return clip;
}

TEST(CaptureList, AddTakesAHostsClipAsTheReadingWould) {
    CCaptureList list;
    SCaptureClip good = HostClip("host", Word(1, 0, 0, 0), Word(1, 0, 1, 0));
    good.dropFrame = 7;
    good.prerollMs = 600000;
    ASSERT_EQ(list.Add(good), 0);
    EXPECT_EQ(list.GetClip(0)->line, 0);
    EXPECT_EQ(list.GetClip(0)->dropFrame, 1);
    EXPECT_EQ(list.GetClip(0)->prerollMs, 600000);

    struct Case {
        const char* what;
        SCaptureClip clip;
        const char* message;
    };
    SCaptureClip unterminated = good;
    // Fills the whole field, its last byte included, so reading this name as a C string would run
    // past its end.
    std::memset(unterminated.name, 'u', sizeof unterminated.name);
    SCaptureClip shortRoll = good;
    // One below -1, which stands for the run's own roll and is accepted.
    shortRoll.prerollMs = -2;
    SCaptureClip longRoll = good;
    longRoll.postrollMs = 600001;
    // A host gives numbers and not text, so the point in a message is written out from the packed
    // word: minute 60 shows as 01:60:00:00, and hour 255, the most a byte can hold, with three
    // digits.
    const Case kCases[] = {
        {"no terminating zero", unterminated, "the name has no terminating zero in its 128 bytes"},
        {"an empty name", HostClip("", Word(1, 0, 0, 0), Word(1, 0, 1, 0)), "the name is empty"},
        {"a control byte", HostClip("a\nb", Word(1, 0, 0, 0), Word(1, 0, 1, 0)),
         "the name 'a\\x0Ab' holds a control byte (\\x0A)"},
        {"minute 60", HostClip("m", Word(1, 60, 0, 0), Word(1, 0, 1, 0)),
         "the in-point '01:60:00:00' has 60 minutes (at most 59)"},
        {"hour 255", HostClip("h", Word(1, 0, 0, 0), Word(255, 0, 0, 0)),
         "the out-point '255:00:00:00' has 255 hours (at most 23)"},
        {"a preroll below -1", shortRoll,
         "the preroll of -2 ms is not from 0 to 600000 ms (nor -1 for the run's)"},
        {"a postroll past ten minutes", longRoll, "the postroll of 600001 ms is not from 0"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // Empties the list between cases, because findings pile up and exactly one is expected
        // below.
        list.Clear();
        EXPECT_EQ(list.Add(c.clip), MACHERR_INVALID_ARGUMENT);
        EXPECT_EQ(list.GetCount(), 0u);
        ASSERT_EQ(list.GetFindingCount(), 1u);
        EXPECT_EQ(list.GetFinding(0)->line, 0);
        EXPECT_NE(std::string(list.GetFinding(0)->text).find(c.message), std::string::npos)
            << list.GetFinding(0)->text;
        ExpectPrintable(list);
    }
}

// Turns a label into the number of frames since 00:00:00:00 in the given counting, or -1 when a
// tape counted that way has no such label.
TEST(CaptureList, FrameOfAPointCountsAsTheTapeDoes) {
    struct Case {
        std::uint32_t word;
        ETimeCodeFormat format;
        std::int32_t frames;
    };
    // Drop-frame leaves out two labels in each minute but every tenth: an hour has 54 such
    // minutes, so 108000 - 108 = 107892. Likewise 00:01:00;02 is 1802 - 2 = 1800, right after
    // frame 1799, and ten minutes are 18000 - 18 = 17982. Only labels are skipped, so 00 and 01 at
    // minutes 1 and 9 give -1. With the counting undetermined, frame 29 is still 29.
    const Case kCases[] = {
        {Word(1, 0, 0, 0), eTimeCodeFormatNonDrop, 108000},
        {Word(1, 0, 0, 0), eTimeCodeFormatDropFrame, 107892},
        {Word(1, 0, 0, 0), eTimeCodeFormat25, 90000},
        {Word(1, 0, 0, 0), eTimeCodeFormat24, 86400},
        {Word(23, 59, 59, 29), eTimeCodeFormatNonDrop, 2591999},
        {Word(0, 0, 0, 29), eTimeCodeFormatUndetermined, 29},
        {Word(0, 1, 0, 2), eTimeCodeFormatDropFrame, 1800},
        {Word(0, 10, 0, 0), eTimeCodeFormatDropFrame, 17982},
        {Word(0, 1, 0, 0), eTimeCodeFormatDropFrame, -1},  // drop-frame skips 00 and 01
        {Word(0, 9, 0, 1), eTimeCodeFormatDropFrame, -1},
        {Word(0, 0, 0, 30), eTimeCodeFormatNonDrop, -1},
        {Word(0, 0, 0, 25), eTimeCodeFormat25, -1},
        {Word(0, 0, 0, 24), eTimeCodeFormat24, -1},
        {Word(0, 0, 60, 0), eTimeCodeFormatNonDrop, -1},
        {Word(0, 60, 0, 0), eTimeCodeFormatNonDrop, -1},
        {Word(24, 0, 0, 0), eTimeCodeFormatNonDrop, -1},
        {0xFFFFFFFFu, eTimeCodeFormatNonDrop, -1},
    };
    for (const Case& c : kCases) {
        // In hexadecimal each part of the point is two digits of the word, so a failing case can
        // be read from its trace.
        SCOPED_TRACE(testing::Message() << std::hex << c.word << " format " << c.format);
        EXPECT_EQ(CaptureFrameOf(c.word, c.format), c.frames);
    }
}

// The clips go in through Add and are then checked against one counting. errors is what Check must
// return; the findings beyond that number are warnings.
struct CheckCase {
    const char* what;
    ETimeCodeFormat format;
    std::vector<SCaptureClip> clips;
    int errors;
    std::vector<std::string> findings;  // every finding's text, in order
};

// Works on a copy, so a HostClip call can be wrapped in place in the table.
SCaptureClip Drop(SCaptureClip clip) {
    clip.dropFrame = 1;
    return clip;
}

TEST(CaptureList, ChecksTheListAgainstTheTapesCounting) {
    const std::uint32_t kIn = Word(1, 0, 0, 0);
    const std::uint32_t kOut = Word(1, 0, 10, 0);
    // An out-point isn't part of its clip, so clips that touch don't overlap. An overlap runs from
    // the later in-point to the earlier out-point: 'long' and 'across' share 01:00:50:00 to
    // 01:01:00:00. Winding back is judged against the clip just before: 'inside' ends before
    // 'later' begins, while 'across' begins after 'inside' ends. The same clip twice overlaps but
    // winds nothing back by this rule. Where 'a' and 'b' have bad out-points, no wind-back is
    // reported, though 'b' ends before the in-point of 'a'.
    const CheckCase kCases[] = {
        {"touching clips in order",
         eTimeCodeFormat25,
         {HostClip("a", kIn, kOut), HostClip("b", kOut, Word(1, 0, 20, 0))},
         0,
         {}},
        {"frame 25 at 25 fps",
         eTimeCodeFormat25,
         {HostClip("a", Word(1, 0, 0, 25), kOut)},
         1,
         {"clip 'a': the in-point 01:00:00:25 is no label on a tape at 25 fps, whose frames "
          "are 00 to 24"}},
        {"frame 24 at 24 fps, out-point",
         eTimeCodeFormat24,
         {HostClip("a", kIn, Word(1, 0, 10, 24))},
         1,
         {"clip 'a': the out-point 01:00:10:24 is no label on a tape at 24 fps, whose frames "
          "are 00 to 23"}},
        {"a label drop-frame skips",
         eTimeCodeFormatDropFrame,
         {Drop(HostClip("a", Word(0, 1, 0, 0), Word(0, 2, 0, 2)))},
         1,
         {"clip 'a': the in-point 00:01:00;00 is no label on a tape at 29.97 fps drop-frame, "
          "which skips frames 00 and 01 of every minute but each tenth"}},
        {"an unmarked point on a drop-frame tape is its label",
         eTimeCodeFormatDropFrame,
         {HostClip("a", Word(0, 10, 0, 0), Word(0, 11, 0, 2))},
         0,
         {}},
        {"a drop-frame mark on a 25 fps tape",
         eTimeCodeFormat25,
         {Drop(HostClip("a", kIn, kOut))},
         1,
         {"clip 'a' is marked drop-frame (';' before the frames), but the tape counts 25 fps"}},
        {"a drop-frame mark on a 30 fps tape",
         eTimeCodeFormatNonDrop,
         {Drop(HostClip("a", kIn, kOut))},
         1,
         {"clip 'a' is marked drop-frame (';' before the frames), but the tape counts 30 fps"}},
        {"out-point at the in-point",
         eTimeCodeFormatNonDrop,
         {HostClip("a", kOut, kIn), HostClip("b", kIn, kIn)},
         2,
         {"clip 'a': the out-point 01:00:00:00 is not after the in-point 01:00:10:00",
          "clip 'b': the out-point 01:00:00:00 is not after the in-point 01:00:00:00"}},
        {"overlaps, with a clip between",
         eTimeCodeFormatNonDrop,
         {HostClip("long", kIn, Word(1, 1, 0, 0)),
          HostClip("later", Word(1, 2, 0, 0), Word(1, 3, 0, 0)),
          HostClip("inside", Word(1, 0, 20, 0), Word(1, 0, 30, 0)),
          HostClip("across", Word(1, 0, 50, 0), Word(1, 1, 10, 0))},
         0,
         {"clip 'inside' ends at 01:00:30:00, before clip 'later' before it begins at 01:02:00:00: "
          "the tape winds back between them",
          "clips 'long' and 'inside' overlap from 01:00:20:00 to 01:00:30:00",
          "clips 'long' and 'across' overlap from 01:00:50:00 to 01:01:00:00"}},
        {"the same clip twice",
         eTimeCodeFormatNonDrop,
         {HostClip("a", kIn, kOut), HostClip("a again", kIn, kOut)},
         0,
         {"clips 'a' and 'a again' overlap from 01:00:00:00 to 01:00:10:00"}},
    };
    for (const CheckCase& c : kCases) {
        SCOPED_TRACE(c.what);
        CCaptureList list;
        for (const SCaptureClip& clip : c.clips) {
            // Succeeds even for frame 25 or a skipped label: Add doesn't know the tape, so such
            // points are refused by Check alone.
            ASSERT_EQ(list.Add(clip), 0);
        }
        // The result counts errors. Overlaps and winding back are warnings and leave it at 0.
        EXPECT_EQ(list.Check(c.format), c.errors);
        std::vector<std::string> texts;
        int errors = 0;
        for (std::size_t i = 0; i < list.GetFindingCount(); ++i) {
            const SCaptureFinding& finding = *list.GetFinding(i);
            texts.push_back(finding.text);
            errors += finding.level == eCaptureFindingError;
            ASSERT_NE(list.GetClip(finding.clip), nullptr);
            // For a finding about two clips the index names just one of them, but the text must
            // hold that clip's name in either case.
            EXPECT_NE(texts.back().find(list.GetClip(finding.clip)->name), std::string::npos);
        }
        EXPECT_EQ(texts, c.findings);
        EXPECT_EQ(errors, c.errors);
    }
    // A tape whose counting is not told yet does not judge drop-frame marks.
    CCaptureList list;
    // The same marked clip gave an error at 25 and 30 fps above.
    ASSERT_EQ(list.Add(Drop(HostClip("a", kIn, kOut))), 0);
    EXPECT_EQ(list.Check(eTimeCodeFormatUndetermined), 0);
}

TEST(CaptureList, CheckFindingsNameTheListsLine) {
    const std::string text = kCsvHeader +
                             "a,01:00:00:00,01:00:10:00\n\n"
                             "b,01:00:00:25,01:00:05:00\n"
                             "c,01:00:05:00,01:00:15:00\n";
    CCaptureList list;
    ASSERT_EQ(list.Parse(text.data(), text.size()), 0);
    EXPECT_EQ(list.Check(eTimeCodeFormat25), 1);
    ASSERT_EQ(list.GetFindingCount(), 2u);
    EXPECT_EQ(list.GetFinding(0)->level, eCaptureFindingError);
    EXPECT_EQ(list.GetFinding(0)->line, 4);
    EXPECT_EQ(list.GetFinding(0)->clip, 1);
    EXPECT_EQ(list.GetFinding(1)->level, eCaptureFindingWarning);
    EXPECT_EQ(list.GetFinding(1)->line, 5);
    EXPECT_EQ(list.GetFinding(1)->clip, 2);
    EXPECT_STREQ(list.GetFinding(1)->text,
                 "clips 'a' and 'c' overlap from 01:00:05:00 to 01:00:10:00");
}

TEST(CaptureList, KeepsToItsLimits) {
    // Findings past the most kept are counted, not kept.
    std::string text = kCsvHeader;
    // Each of these lines has one bad field and so gives one finding, which puts exactly 50 past
    // the limit.
    const std::size_t kBadLines = CAPTURE_LIST_MAX_FINDINGS + 50;
    for (std::size_t i = 0; i < kBadLines; ++i) {
        text += "a,bad,01:00:00:00\n";
    }
    CCaptureList list;
    EXPECT_EQ(list.Parse(text.data(), text.size()), MACHERR_INVALID_ARGUMENT);
    EXPECT_EQ(list.GetFindingCount(), CAPTURE_LIST_MAX_FINDINGS);
    EXPECT_EQ(list.GetFindingsDropped(), 50u);
    EXPECT_EQ(list.GetFinding(CAPTURE_LIST_MAX_FINDINGS - 1)->line,
              static_cast<std::int32_t>(CAPTURE_LIST_MAX_FINDINGS + 1));

    // A list one clip too long is a problem at that clip, whatever the list held before.
    list.Clear();
    // This one clip takes a place, so the text below, which would just fill an empty list, has one
    // clip too many.
    ASSERT_EQ(list.Add(HostClip("first", Word(0, 0, 0, 0), Word(0, 0, 0, 1))), 0);
    text = kCsvHeader;
    for (std::size_t i = 1; i <= CAPTURE_LIST_MAX_CLIPS; ++i) {
        text += "c," + std::string("01:00:00:00,01:00:00:01\n");
    }
    EXPECT_EQ(list.Parse(text.data(), text.size()), MACHERR_INVALID_ARGUMENT);
    // The whole text is taken back, not cut at the limit; the clip from before stays.
    EXPECT_EQ(list.GetCount(), 1u);
    ASSERT_EQ(list.GetFindingCount(), 1u);
    EXPECT_EQ(list.GetFinding(0)->line, static_cast<std::int32_t>(CAPTURE_LIST_MAX_CLIPS + 1));
    EXPECT_STREQ(list.GetFinding(0)->text,
                 "the list holds more than 10000 clips: this one is past them");
    // Shows that the refused clips use up no room. After Clear the same text fits exactly, and one
    // more Add is refused.
    EXPECT_EQ(list.Add(HostClip("one more", Word(0, 0, 0, 0), Word(0, 0, 0, 1))), 0);
    list.Clear();
    ASSERT_EQ(list.Parse(text.data(), text.size()), 0);
    EXPECT_EQ(list.GetCount(), CAPTURE_LIST_MAX_CLIPS);
    EXPECT_EQ(list.Add(HostClip("past", Word(0, 0, 0, 0), Word(0, 0, 0, 1))),
              MACHERR_INVALID_ARGUMENT);
}

// Gives each test a directory of its own, with a random number in its name so that runs at the
// same time are unlikely to share one. TearDown also runs after a failed ASSERT, so the large file
// isn't left behind.
class CaptureListFile : public testing::Test {
  protected:
    void SetUp() override {
        m_Directory = std::filesystem::temp_directory_path() /
                      ("mcl-" + std::to_string(std::random_device()()));
        std::filesystem::create_directories(m_Directory);
    }
    void TearDown() override { std::filesystem::remove_all(m_Directory); }
    std::string Write(const char* name, const std::string& content) {
        const std::filesystem::path path = m_Directory / name;
        // Binary mode keeps "\r\n" and other bytes as given on platforms that translate line ends.
        // The stream is a temporary, so the file is flushed and closed before its path is
        // returned.
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }
    std::filesystem::path m_Directory;
};

TEST_F(CaptureListFile, ReadsAFile) {
    const std::string path = Write("tape12.edl",
                                   "TITLE: T\r\n001 R V C 01:00:00:00 01:00:01:00 "
                                   "00:00:00:00 00:00:01:00\r\n");
    CCaptureList list;
    ASSERT_EQ(list.ParseFile(path.c_str()), 0);
    ASSERT_EQ(list.GetCount(), 1u);
    EXPECT_EQ(list.GetClip(0)->line, 2);
}

TEST_F(CaptureListFile, SaysWhyAFileCannotBeRead) {
    // This file isn't created. The escape byte in its name must come out as \x1B, because a path
    // is quoted in a finding just as a bad value is.
    const std::string missing = (m_Directory / "no\x1Bsuch.csv").string();
    // 16 << 20 is 16 MiB, and the header's 29 bytes take the file past the limit. Its second line
    // is a comment, so size is the fault to report, not content.
    const std::string large = Write("large.csv", kCsvHeader + std::string(16 << 20, '#'));
    const std::string directory = m_Directory.string();
    struct Case {
        const char* what;
        const char* path;
        const char* message;
    };
    // The paths point into the strings above, which must outlive the table. The first two messages
    // stop early because what follows may differ from system to system. Null and an empty path get
    // the same answer.
    const Case kCases[] = {
        {"missing", missing.c_str(), "no\\x1Bsuch.csv': "},
        {"a directory", directory.c_str(), "cannot "},
        {"larger than 16 MiB", large.c_str(), "large.csv' is larger than 16 MiB, too large"},
        {"no name", "", "no file was named"},
        {"null", nullptr, "no file was named"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        CCaptureList list;
        EXPECT_EQ(list.ParseFile(c.path), MACHERR_INVALID_ARGUMENT);
        ASSERT_EQ(list.GetFindingCount(), 1u);
        const std::string text = list.GetFinding(0)->text;
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
        EXPECT_EQ(list.GetFinding(0)->line, 0);
        ExpectPrintable(list);
    }
}

// Covers two failures: the list object itself can't be allocated, and the object exists but its
// inner state doesn't. In the second case the methods must still be callable.
TEST(CaptureList, AListWithoutMemorySaysSo) {
    machctl::sim::Reset();
    machctl::sim::FailNthAllocation(1);
    // new has to give null here and not throw, so a host must test the pointer before using it.
    EXPECT_EQ(new CCaptureList(), nullptr);
    // Set again because the failure above used up the first setting; this one meets the allocation
    // made inside the constructor.
    machctl::sim::FailNthAllocation(1);
    CCaptureList list;  // its state could not be made
    const std::string text = kCsvHeader + kGoodRow;
    // The text is good, so the code tells lack of memory from a bad list. ParseFile below gives
    // the same code for a file the test never made.
    EXPECT_EQ(list.Parse(text.data(), text.size()), MACHERR_OUT_OF_MEMORY);
    EXPECT_EQ(list.Add(HostClip("a", Word(1, 0, 0, 0), Word(1, 0, 1, 0))), MACHERR_OUT_OF_MEMORY);
    EXPECT_EQ(list.ParseFile("list.csv"), MACHERR_OUT_OF_MEMORY);
    EXPECT_EQ(list.GetCount(), 0u);
    EXPECT_EQ(list.GetClip(0), nullptr);
    // Without state there are no clips and so no errors. A 0 from Check is therefore no proof that
    // a list was read; since no finding can be kept either, the codes of Parse, Add and ParseFile
    // are the sign of the failure.
    EXPECT_EQ(list.Check(eTimeCodeFormat25), 0);
    EXPECT_EQ(list.GetFindingCount(), 0u);
    EXPECT_EQ(list.GetFindingsDropped(), 0u);
    list.Clear();
    // Puts the simulated platform back, so that no allocation failure set here reaches a later
    // test.
    machctl::sim::Reset();
}

}  // namespace
