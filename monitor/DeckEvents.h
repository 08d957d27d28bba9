/// @file
/// What a deck monitor reports: one flat event record, a listener of callbacks, and a queue for
/// hosts that would rather fetch the events than be called.
#ifndef MACHCTL_MONITOR_DECKEVENTS_H
#define MACHCTL_MONITOR_DECKEVENTS_H

#include <cstddef>
#include <cstdint>

#include "machine/Export.h"
#include "machine/MachineDefs.h"
#include "monitor/TimeCodeContinuity.h"

/// The kind of a monitor event, which says which members of SDeckEvent it fills.
enum EDeckEventKind : std::int32_t {
    /// A time reading: timeCode, format, timeKind, colourFrame, userBits (when asked), the
    /// continuity, missedFrames. One that may be a read's jitter comes a frame late, with the
    /// reading that settles its verdict (CDeckMonitor).
    eDeckEventTimeCode = 1,
    /// The transport state or a bit of status bytes 1 and 2 changed: state, status.
    eDeckEventTransport = 2,
    /// The servo lock bit (status byte 2, bit 7): on is 1 when locked, 0 when lost; status.
    eDeckEventServoLock = 3,
    /// A tape threaded (on 1) or taken out (on 0): the tape-out bit of byte 0; status.
    eDeckEventTape = 4,
    /// Remote (on 1) or local (on 0) control: the local bit of byte 0; status.
    eDeckEventRemote = 5,
    /// Near the end of the tape (byte 8, bit 5) set (on 1) or clear (on 0); status.
    eDeckEventNearEndOfTape = 6,
    /// The end of the tape (byte 8, bit 4) reached (on 1) or left (on 0); status.
    eDeckEventEndOfTape = 7,
    /// The deck refused a read of the monitor with a NAK, each time it does: nakBits, result
    /// (the read's code).
    eDeckEventRefusal = 8,
    /// No good reply (nor refusal) within the line time: result (the last exchange's code),
    /// lastGoodTick.
    eDeckEventLineLost = 9,
    /// A good reply after the line was lost: lastGoodTick (the reply that brought it back).
    eDeckEventLineBack = 10,
    /// The listener threw out of a call; result is the number of its failures so far.
    eDeckEventListenerFailed = 11
};

/// 1 for the kinds that report one status flag of their own (servo lock, tape, remote, near
/// end and end of tape), whose events carry the status bytes as eDeckEventTransport's do; else 0.
MACHCTL_API unsigned char DeckEventIsStatusFlag(EDeckEventKind kind);

/// One event of a deck monitor. A plain record, copied as it is; the members its kind does not
/// name are zero.
struct SDeckEvent {
    EDeckEventKind kind;  ///< what happened
    /// The platform's millisecond tick (as GetLastGoodReplyTick gives it) when the reply that
    /// showed it was in, or when the monitor found it.
    std::uint32_t tick;
    std::uint32_t timeCode;  ///< the time word of the reading (CTimeCode::GetEncodedTimeCodeHMSF)
    ETimeCodeFormat format;  ///< the format the deck tagged the reading with
    unsigned char timeKind;  ///< SONY_TIME_KIND_ of the reading
    unsigned char colourFrame;   ///< 1 when the reading's colour-frame flag was set
    unsigned char hasUserBits;   ///< 1 when userBits holds a user-bits reading of this frame
    unsigned char on;            ///< the new value of a flag event
    std::uint32_t userBits;      ///< the four user-bits data bytes, DATA-1 in the low byte
    SDeckContinuity continuity;  ///< the reading against the last one
    /// Frames since the last good reading of the run that had none of their own (the monitor
    /// was late, a read outlasted its frame, or a read failed).
    std::int32_t missedFrames;
    EMachineState state;         ///< the transport state the status gives
    unsigned char status[16];    ///< the status bytes of the status sense that showed it
    unsigned char nakBits;       ///< the error bits of a refusal
    std::int32_t result;         ///< a code or a count, as the kind says
    std::uint32_t lastGoodTick;  ///< the tick of the last good reply
    unsigned char hasLastGood;   ///< 0 when no good reply ever came
};

/// The receiver of a monitor's events, called on the monitor's thread (or the thread that
/// calls CDeckMonitor::Step), one event at a time. A call should return soon: the next reading
/// waits for it. An exception out of it is caught: the monitor counts it, reports it as
/// eDeckEventListenerFailed and goes on.
class MACHCTL_API CDeckMonitorListener {
  public:
    virtual ~CDeckMonitorListener();
    /// Every event. By default it calls the member of the event's kind below.
    virtual void OnEvent(const SDeckEvent& event);

    /// One member a kind, each doing nothing unless overridden.
    ///@{
    virtual void OnTimeCode(const SDeckEvent& event);
    virtual void OnTransport(const SDeckEvent& event);
    virtual void OnServoLock(const SDeckEvent& event);
    virtual void OnTape(const SDeckEvent& event);
    virtual void OnRemote(const SDeckEvent& event);
    virtual void OnNearEndOfTape(const SDeckEvent& event);
    virtual void OnEndOfTape(const SDeckEvent& event);
    virtual void OnRefusal(const SDeckEvent& event);
    virtual void OnLineLost(const SDeckEvent& event);
    virtual void OnLineBack(const SDeckEvent& event);
    virtual void OnListenerFailed(const SDeckEvent& event);
    ///@}
};

/// A bounded queue of events, as a listener: the monitor's thread puts, any thread takes. When
/// it is full the oldest event is dropped to make room and counted.
class MACHCTL_API CDeckEventQueue : public CDeckMonitorListener {
    /// The layout test reads the private fields' offsets.
    friend struct DeckEventQueueLayoutProbe;

  public:
    /// Room for capacity events (at least 1); with no memory for them (or for its lock) every
    /// event is dropped.
    explicit CDeckEventQueue(std::size_t capacity);
    ~CDeckEventQueue() override;
    CDeckEventQueue(const CDeckEventQueue&) = delete;
    CDeckEventQueue& operator=(const CDeckEventQueue&) = delete;

    /// Adds the event, dropping the oldest one when full.
    void OnEvent(const SDeckEvent& event) override;
    /// Takes the oldest event into *event: 1, or 0 when the queue is empty.
    unsigned char Pop(SDeckEvent* event);
    /// Events waiting now.
    std::size_t GetCount();
    /// Events that fitted in it: capacity as made, 0 when there was no memory.
    std::size_t GetCapacity();
    /// Events dropped since it was made.
    std::uint32_t GetDropped();

    /// Allocates from the library's own heap: null when it is exhausted, never a throw.
    static void* operator new(std::size_t bytes) noexcept;
    /// Returns the block to the library's own heap.
    static void operator delete(void* block) noexcept;

  private:
    void* m_Lock;
    SDeckEvent* m_Events;
    std::size_t m_Capacity;
    std::size_t m_First;
    std::size_t m_Count;
    std::uint32_t m_Dropped;
};

#endif
