/** @file */
/// @class CDeckMonitor
/// CDeckMonitor: one thread that watches a deck, frame by frame, and reports what it sees.
///
/// Each frame period of the tape's rate the monitor reads the timecode at the frame's deadline,
/// and every N frames the status half a frame later, each read one exchange under the
/// machine's lock (CSonyDeck::SenseTimeCode, SenseStatus) with a pause after it: a command of
/// another thread waits at most for one exchange, and goes on the line between two reads. The
/// frames are scheduled on the platform's millisecond tick by absolute deadlines (frame n is
/// due at the start plus n periods, in exact fractions of a millisecond), so the reads do not
/// drift from the tape's rate. A read that fails is not asked again: its frame is missed. A
/// read that outlasts its frame (a slow deck, a silent line) skips the deadlines that passed
/// while it ran, which are missed too, and the next read waits for the next deadline; a thread
/// that wakes late reads for the frame that is due and counts the ones before it as missed.
///
/// The deck changes its label on its own frame clock. A read that falls at that change sees the
/// old label or the new one as its timing jitters (a loaded machine, a slow reply), so at play
/// two reads may see the same label and the next one step two. A reading one label off the
/// predicted step (TimeCodeSlipOf) after one that followed is held for one frame, and the
/// schedule moves a quarter of a frame away from the change (later when it stood behind,
/// earlier when ahead). The next reading settles it: when it makes up the slip
/// (MakesUpTimeCodeSlip) the two were the read's jitter, both follow, and the schedule moves a
/// further quarter, so that the reads fall mid-frame; when not, the held reading keeps its
/// verdict (the tape's own repeated label or skipped frame, at the reading that shows it) and
/// the schedule moves back. The held reading goes to the listener with the next one, or when
/// the next read fails, the line is lost or the monitor is stopped. Apart from these moves of
/// a quarter frame the deadlines keep their absolute cadence; a jitter under a quarter of a
/// frame (8 ms at 29.97) never moves a mid-frame read across a change.
///
/// A host that is about to put a command on the line announces it (BeginCommand, and EndCommand
/// when it is over): while an announced command has not ended, a read that falls due does not start
/// but looks again each millisecond, so that a command that is on its way to the machine (from a
/// client, through the host's queue and threads) does not wait behind a read that began in the
/// meantime. A read waits so at most until the next frame's deadline (a frame period); then it goes
/// all the same, and the announcements made until then delay no further read (a jog, or a cue that
/// waits, is monitored as before, its exchanges and the reads taking turns); a command announced
/// after that delays the next read again. A read under way is not affected. A time read that would
/// go more than a quarter frame after its deadline (the frame's label may have changed by then)
/// gives up its frame and waits for the next deadline, so the reads keep their phase; the frames
/// given up are missed frames, counted as those of a late thread, and the reading after them is
/// judged over the frames that passed.
///
/// What the reads show goes to a listener as SDeckEvent records (DeckEvents.h): each reading
/// with its continuity against the last one, changes of the transport and of the status flags,
/// refusals, and the line lost and back. The thread only loops Step, which a host without a
/// thread of its own, or a test on a virtual clock, may call itself.
#ifndef MACHCTL_MONITOR_DECKMONITOR_H
#define MACHCTL_MONITOR_DECKMONITOR_H

#include <cstddef>
#include <cstdint>

#include "machine/Export.h"
#include "monitor/DeckEvents.h"
#include "sony/SonyDeck.h"

/// The frame rate a monitor reads at.
enum EDeckMonitorRate : std::int32_t {
    /// The deck's: the rate of its video system when its device type gave one (GetVideoSystem:
    /// 525/60 is 29.97 whatever its labels count, drop-frame or not; 625/50 is 25; 24), else
    /// the tape's, GetTapeFrameRate (24, 25, or 30, which is 29.97 when the deck's readings are
    /// drop-frame); unknown counts as 30. A host that knows better sets the rate itself.
    eDeckMonitorRateDeck = 0,
    eDeckMonitorRate24 = 24,      ///< 24 frames a second
    eDeckMonitorRate25 = 25,      ///< 25 frames a second
    eDeckMonitorRate30 = 30,      ///< 30 frames a second
    eDeckMonitorRate2997 = 2997,  ///< 30000/1001 frames a second
};

class MACHCTL_API CDeckMonitor {
    /// The layout test reads the private field's offset.
    friend struct DeckMonitorLayoutProbe;

  public:
    /// A stopped monitor of the host's deck, which must outlive it: the tape's rate, the status
    /// every frame, a line time of 1000 ms, no user bits, no listener.
    explicit CDeckMonitor(CSonyDeck& deck);
    /// Stops the thread first.
    ~CDeckMonitor();
    CDeckMonitor(const CDeckMonitor&) = delete;
    CDeckMonitor& operator=(const CDeckMonitor&) = delete;

    /// Starts the thread (nothing when it runs): 0, or MACHERR_OUT_OF_MEMORY when the monitor
    /// or its thread could not be made. The first frame is due at once.
    long Start();
    /// Stops the thread and waits for it, at most a frame period and the read under way; a
    /// reading held for its verdict then goes to the listener, on this thread. Not from the
    /// listener's call, which runs on that thread.
    void Stop();
    /// 1 while the thread runs, else 0.
    unsigned char IsRunning();
    /// The thread's loop body: when a read is due, makes it (the timecode at a frame's deadline,
    /// the status half a frame later when its turn has come) and reports to the listener. Answers
    /// the milliseconds until the next frame is due (0 when it is due already), or 1 while a due
    /// read waits for an announced command. The first call starts the schedule.
    std::uint32_t Step();

    /// The receiver of the events, or null for none. Once it returns, the listener it replaced
    /// is never called again (a call under way ends first), so the host may destroy it then.
    void SetListener(CDeckMonitorListener* listener);

    /// The rate of the reads; a change takes effect from the frame that is due, whose deadline
    /// starts the new schedule.
    ///@{
    void SetFrameRate(EDeckMonitorRate rate);
    EDeckMonitorRate GetFrameRate();
    ///@}
    /// The frame period now in use, in microseconds rounded (33367 at 29.97); 0 before the
    /// first Step.
    std::uint32_t GetFramePeriodMicroseconds();

    /// The status is read every frames frames (from the first frame) (1, the default: every frame;
    /// up to 1000); 0 reads none. MACHERR_INVALID_ARGUMENT outside.
    ///@{
    long SetStatusEvery(int frames);
    int GetStatusEvery();
    ///@}

    /// The line is lost when no good reply (of any thread's exchange) and no refusal of the
    /// monitor's reads has come for this long; 1 to 60000 ms, MACHERR_INVALID_ARGUMENT outside.
    /// The line is checked before and after each read, so it is reported lost at most one
    /// exchange's time after this (docs/reliability.md gives the bound), and back at the
    /// first good reply.
    ///@{
    long SetLineTimeout(std::uint32_t milliseconds);
    std::uint32_t GetLineTimeout();
    ///@}

    /// With eSonyTimeSourceLtcUserBits or eSonyTimeSourceVitcUserBits, each good time reading
    /// is followed by a user-bits reading from that source (one more exchange,
    /// CSonyDeck::SenseUserBits, which leaves the deck's time source setting and its last
    /// time reading, GetLastTimeKind and the rest, as the time reading left them); any other
    /// source reads none (the default).
    ///@{
    void SetUserBitsSource(ESonyTimeSource source);
    ESonyTimeSource GetUserBitsSource();
    ///@}

    /// Counts since the monitor was made: frames with a good time reading, frames missed (a
    /// failed read, or a deadline that passed while a read ran or before a late one, counted at
    /// the next read), and the listener's calls that threw.
    ///@{
    std::uint32_t GetFramesRead();
    std::uint32_t GetMissedFrames();
    std::uint32_t GetListenerFailures();
    ///@}

    /// A command of the host is about to go on the line (BeginCommand) or is over (EndCommand),
    /// from any thread, each a count: while more have begun than ended, a read that falls due
    /// waits for them, at most a frame period (the class comment gives the rules). Cheap (an
    /// atomic count), and never waits. Every
    /// BeginCommand needs its EndCommand, also when the command failed or was never run.
    ///@{
    void BeginCommand();
    void EndCommand();
    ///@}

    /// Allocates from the library's own heap: null when it is exhausted, never a throw.
    static void* operator new(std::size_t bytes) noexcept;
    /// Returns the block to the library's own heap.
    static void operator delete(void* block) noexcept;

  private:
    struct State;
    static void RunThread(void* monitor);
    State* m_State;
};

#endif
