/// @file
/// A capture list: the clips of a tape to capture, each an in-point and an out-point, read from
/// a CSV file or a CMX 3600 edit decision list, or given one by one by a host; and the checks of
/// a list against the tape's counting before the tape moves.
#ifndef MACHCTL_CAPTURE_CAPTURELIST_H
#define MACHCTL_CAPTURE_CAPTURELIST_H

#include <cstddef>
#include <cstdint>

#include "machine/Export.h"
#include "machine/MachineDefs.h"

/// The room for a clip's name, its terminating zero included: a longer name in a list is a
/// problem of its line, and one given by a host is refused.
const std::size_t CAPTURE_NAME_CAPACITY = 128;
/// The room for a finding's text, its terminating zero included.
const std::size_t CAPTURE_FINDING_TEXT_CAPACITY = 200;
/// The most clips a list holds (a longer list is a problem at the first clip past it).
const std::size_t CAPTURE_LIST_MAX_CLIPS = 10000;
/// The most findings a list keeps; the ones past it are counted (GetFindingsDropped).
const std::size_t CAPTURE_LIST_MAX_FINDINGS = 100;
/// A preroll or postroll of a clip that is not given: the run's own applies.
const std::int32_t CAPTURE_ROLL_DEFAULT = -1;

/// One clip of a list. Its points are time words (CTimeCode::GetEncodedTimeCodeHMSF) as the
/// list writes them; the tape's counting (its rate, drop-frame or not) says which frames they
/// name. The out-point is the first frame after the clip, as an edit decision list's source out
/// is: a clip from 01:00:00:00 to 01:00:10:00 holds ten seconds.
struct SCaptureClip {
    char name[CAPTURE_NAME_CAPACITY];  ///< the clip's name, zero-terminated, never empty
    std::uint32_t inPoint;             ///< the first frame of the clip
    std::uint32_t outPoint;            ///< the first frame after it
    /// Milliseconds of tape to play before the in-point (the servo locks in them), or
    /// CAPTURE_ROLL_DEFAULT for the run's.
    std::int32_t prerollMs;
    /// Milliseconds the deck goes on playing after the out-point before it stops, or
    /// CAPTURE_ROLL_DEFAULT for the run's.
    std::int32_t postrollMs;
    /// 1 when the list wrote a point with the drop-frame separator (01:00:00;00), or an edit
    /// decision list said FCM: DROP FRAME for it; 0 otherwise.
    unsigned char dropFrame;
    std::int32_t line;  ///< the line of the list it came from (from 1), 0 when a host gave it
};

/// How grave a finding is: an error keeps the list from running, a warning does not.
enum ECaptureFindingLevel : std::int32_t {
    eCaptureFindingError = 1,    ///< the list cannot run as it is
    eCaptureFindingWarning = 2,  ///< the list runs, but a person should look (an overlap)
};

/// A problem of a list, found by reading it or checking it against a tape.
struct SCaptureFinding {
    ECaptureFindingLevel level;  ///< error or warning
    std::int32_t line;  ///< the list's line (from 1), 0 for the list as a whole or a host's clip
    std::int32_t clip;  ///< the index of the clip it concerns, -1 for none
    /// What is wrong, in words for the operator, with the value that is wrong in it (as printable
    /// text: a control byte of the file shows as an escape, never as itself), zero-terminated.
    char text[CAPTURE_FINDING_TEXT_CAPACITY];
};

/// The formats a list is read in.
enum ECaptureListFormat : std::int32_t {
    /// Told by the text: an edit decision list when its first line that is not blank starts
    /// with "TITLE:" or its first event line has an edit decision list's fields, else CSV.
    eCaptureListAuto = 0,
    /// CSV: a header line naming the columns name, in, out and optionally preroll and
    /// postroll (in any order, case ignored), then one clip a line. Fields may be quoted ("..."
    /// with "" for a quote); blank lines and lines starting with # are skipped. Points are
    /// HH:MM:SS:FF (';' or '.' before the frames marks drop-frame); a preroll or postroll is
    /// seconds (5, 2.5, at most 600), empty for the run's.
    eCaptureListCsv = 1,
    /// CMX 3600: each event's source in and out are a clip, named from its "* FROM CLIP NAME:"
    /// comment when it has one, else its reel and event number; FCM lines set drop-frame for
    /// the events after them. Transitions other than a cut take the event's first source.
    eCaptureListEdl = 2,
};

/// A list of clips: read from a text, or built by a host. Every clip it holds passed the
/// reading's checks (a name, points that are time words of 0-23 hours, 0-59 minutes and seconds,
/// 0-39 frames); Check then judges them against a tape's counting.
class MACHCTL_API CCaptureList {
    /// The layout test reads the private field's offset.
    friend struct CaptureListLayoutProbe;

  public:
    /// An empty list.
    CCaptureList();
    ~CCaptureList();
    CCaptureList(const CCaptureList&) = delete;
    CCaptureList& operator=(const CCaptureList&) = delete;

    /// Reads clips from a text of the given length (no terminating zero needed) and adds them
    /// to the list. 0 when the text held no error (its warnings are findings all the same);
    /// MACHERR_INVALID_ARGUMENT when it did: each error is a finding with its line, and no clip
    /// of the text is added. MACHERR_OUT_OF_MEMORY when the list could not grow.
    long Parse(const char* text, std::size_t length, ECaptureListFormat format = eCaptureListAuto);
    /// Reads a file as Parse reads a text (a file of more than 16 MiB is an error, as is one
    /// that cannot be read, with the system's reason in the finding).
    long ParseFile(const char* path, ECaptureListFormat format = eCaptureListAuto);
    /// Adds a host's clip (its line is set to 0): 0, MACHERR_INVALID_ARGUMENT for a clip the
    /// reading would refuse (the finding says why), MACHERR_OUT_OF_MEMORY.
    long Add(const SCaptureClip& clip);
    /// Forgets every clip and finding.
    void Clear();

    /// The clips, in the order they run.
    ///@{
    std::size_t GetCount();
    /// The clip at index, or null past the end.
    const SCaptureClip* GetClip(std::size_t index);
    ///@}

    /// Checks the list against a tape's counting (its format: eTimeCodeFormatNonDrop,
    /// eTimeCodeFormatDropFrame, eTimeCodeFormat25, eTimeCodeFormat24), adding findings: an
    /// error for a point the counting has no label for (frames past the rate, a label that
    /// drop-frame skips), for an out-point not after its in-point, and for a drop-frame mark on a
    /// tape that does not count so; a warning for clips that overlap and for a clip that ends
    /// before the one before it begins (the tape winds back between them). Answers the number
    /// of errors found by this check.
    std::int32_t Check(ETimeCodeFormat format);

    /// The findings of the readings and checks since the list was made or cleared, in the
    /// order found, at most CAPTURE_LIST_MAX_FINDINGS.
    ///@{
    std::size_t GetFindingCount();
    /// The finding at index, or null past the end.
    const SCaptureFinding* GetFinding(std::size_t index);
    /// Findings that did not fit.
    std::uint32_t GetFindingsDropped();
    ///@}

    /// Allocates from the library's own heap: null when it is exhausted, never a throw.
    static void* operator new(std::size_t bytes) noexcept;
    /// Returns the block to the library's own heap.
    static void operator delete(void* block) noexcept;

  private:
    struct State;
    State* m_State;
};

/// The frames a clip's point stands for on a tape of the format (CTimeCode's count of frames
/// from 00:00:00:00), or -1 when the format has no such label.
MACHCTL_API std::int32_t CaptureFrameOf(std::uint32_t timeWord, ETimeCodeFormat format);

#endif
