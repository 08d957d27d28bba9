// The deck monitor: a schedule of frame deadlines, one read an exchange under the deck's lock,
// and the events the reads give.
#include "monitor/DeckMonitor.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "platform/LibraryHeap.h"
#include "platform/LockScope.h"
#include "platform/Platform.h"
#include "platform/RelaxedAtomic.h"
#include "timecode/FrameRates.h"

namespace platform = machctl::platform;
using machctl::FrameRateOf;
using machctl::FrameRateRatio;

namespace {

const int kMostStatusEvery = 1000;
const std::uint32_t kLongestLineTimeoutMs = 60000;
const std::uint32_t kDefaultLineTimeoutMs = 1000;
// The schedule starts again from the due frame's deadline after this many frames, so that
// the milliseconds since its start never come near the tick's wrap.
const std::int64_t kFramesBeforeRebase = 1 << 20;
// A step reports at most one event of each kind and a refusal of each read.
const std::size_t kMostEventsAStep = 16;
const std::size_t kStatusBytes = sizeof(CSonyStatus::m_Data);
// A read that waits for a host's announced command looks again this often.
const std::uint32_t kCommandLookMs = 1;

// Near the end of the tape: status byte 8, bit 5, a bit without a getter of its own.
const SonyStatusBit kNearEndOfTape = &CSonyStatus::IsData8Bit5Set;

// The status flags reported as events of their own; "on" is the bit, or its inverse.
struct FlagEvent {
    EDeckEventKind kind;
    SonyStatusBit bit;
    bool inverted;
};
const FlagEvent kFlagEvents[] = {
    {eDeckEventServoLock, &CSonyStatus::IsServoLockSet, false},
    {eDeckEventTape, &CSonyStatus::IsTapeUnthreadedSet, true},
    {eDeckEventRemote, &CSonyStatus::IsLocalControlSet, true},
    {eDeckEventNearEndOfTape, kNearEndOfTape, false},
    {eDeckEventEndOfTape, &CSonyStatus::IsEndOfTapeSet, false},
};

// The status bytes that carry the transport's bits, and the servo lock bit among them, which
// has an event of its own.
const int kTransportBytes[] = {1, 2};

void CopyStatus(const unsigned char* bytes, CSonyStatus& status) {
    std::memcpy(status.m_Data, bytes, kStatusBytes);
}

unsigned char ServoLockMask() {
    CSonyStatus all;
    std::memset(all.m_Data, 0xFF, kStatusBytes);
    return all.IsServoLockSet();
}

unsigned char FlagOn(CSonyStatus& status, const FlagEvent& flag) {
    const bool set = (status.*flag.bit)() != 0;
    return set != flag.inverted ? 1 : 0;
}

ETimeCodeFormat FormatOfRate(EDeckMonitorRate rate) {
    switch (rate) {
        case eDeckMonitorRate24:
            return eTimeCodeFormat24;
        case eDeckMonitorRate25:
            return eTimeCodeFormat25;
        case eDeckMonitorRate2997:
            return eTimeCodeFormatDropFrame;
        default:
            return eTimeCodeFormatNonDrop;
    }
}

bool IsMonitorRate(EDeckMonitorRate rate) {
    return rate == eDeckMonitorRateDeck || rate == eDeckMonitorRate24 ||
           rate == eDeckMonitorRate25 || rate == eDeckMonitorRate30 || rate == eDeckMonitorRate2997;
}

// The rate the deck runs at: its video system's when its device type gave one (a 525-line deck
// runs at 29.97 frames a second whatever its labels count), else the tape's: 24 or 25, else
// 30, which is 29.97 when its readings are drop-frame.
FrameRateRatio RateOfDeck(CSonyDeck& deck) {
    switch (deck.GetVideoSystem()) {
        case eSonyVideoSystem525:
            return FrameRateOf(eTimeCodeFormatDropFrame);
        case eSonyVideoSystem625:
            return FrameRateOf(eTimeCodeFormat25);
        case eSonyVideoSystem24:
            return FrameRateOf(eTimeCodeFormat24);
        default:
            break;
    }
    switch (deck.GetTapeFrameRate()) {
        case eSonyFrameRate24:
            return FrameRateOf(eTimeCodeFormat24);
        case eSonyFrameRate25:
            return FrameRateOf(eTimeCodeFormat25);
        default:
            return FrameRateOf(deck.GetCurrentTimeCodeFormat() == eTimeCodeFormatDropFrame
                                   ? eTimeCodeFormatDropFrame
                                   : eTimeCodeFormatNonDrop);
    }
}

// The speed the status predicts, in play speeds: 0 still or stopped, 1 at play, the shuttle
// speed this machine set when the direction agrees, and an infinite speed the way the tape
// runs when its rate is not known (fast forward, rewind, a shuttle set by another controller).
double PredictedSpeed(CSonyStatus& status, double shuttleSpeed) {
    const double unknown = std::numeric_limits<double>::infinity();
    if (status.IsStillSet() != 0) {
        return 0.0;
    }
    if (status.IsShuttleSet() != 0 || status.IsJogSet() != 0 || status.IsVarispeedSet() != 0) {
        const bool reverse = status.IsTapeDirectionBackwardsSet() != 0;
        if (shuttleSpeed != 0 && (shuttleSpeed < 0) == reverse) {
            return shuttleSpeed;
        }
        return reverse ? -unknown : unknown;
    }
    if (status.IsFastForwardSet() != 0) {
        return unknown;
    }
    if (status.IsRewindSet() != 0) {
        return -unknown;
    }
    return status.IsPlaySet() != 0 || status.IsRecSet() != 0 ? 1.0 : 0.0;
}

bool Passed(std::uint32_t now, std::uint32_t deadline) {
    return static_cast<std::int32_t>(now - deadline) >= 0;
}

// The events of one step, kept until its reads are over.
struct Events {
    SDeckEvent list[kMostEventsAStep];
    std::size_t count = 0;

    SDeckEvent& Add(EDeckEventKind kind, std::uint32_t tick) {
        SDeckEvent& event = list[count < kMostEventsAStep ? count++ : kMostEventsAStep - 1];
        event = SDeckEvent{};
        event.kind = kind;
        event.tick = tick;
        return event;
    }
    void Put(const SDeckEvent& event) { Add(event.kind, event.tick) = event; }
};

}  // namespace

unsigned char DeckEventIsStatusFlag(EDeckEventKind kind) {
    for (const FlagEvent& flag : kFlagEvents) {
        if (flag.kind == kind) {
            return 1;
        }
    }
    return 0;
}

struct CDeckMonitor::State {
    explicit State(CSonyDeck& monitored)
        : deck(monitored),
          controlLock(platform::CreateRecursiveLock()),
          stepLock(platform::CreateRecursiveLock()),
          configLock(platform::CreateRecursiveLock()) {}
    ~State() {
        platform::DestroyLock(configLock);
        platform::DestroyLock(stepLock);
        platform::DestroyLock(controlLock);
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    bool Made() const {
        return controlLock != nullptr && stepLock != nullptr && configLock != nullptr;
    }

    CSonyDeck& deck;
    // Start and Stop; one step at a time; the settings and the calls of the listener.
    platform::LockHandle controlLock;
    platform::LockHandle stepLock;
    platform::LockHandle configLock;
    platform::ThreadHandle thread = nullptr;
    std::atomic<bool> stopping{false};
    std::atomic<bool> running{false};

    // Settings, under configLock; a step works with a copy.
    struct Settings {
        CDeckMonitorListener* listener = nullptr;
        EDeckMonitorRate rate = eDeckMonitorRateDeck;
        int statusEvery = 1;
        std::uint32_t lineTimeoutMs = kDefaultLineTimeoutMs;
        ESonyTimeSource userBits = eSonyTimeSourceAuto;
    } settings;

    std::atomic<std::uint32_t> framesRead{0};
    std::atomic<std::uint32_t> missedFrames{0};
    std::atomic<std::uint32_t> listenerFailures{0};
    std::atomic<std::uint32_t> periodUs{0};

    // Commands the host announced and has not ended, and how many it ever announced.
    std::atomic<std::uint32_t> openCommands{0};
    std::atomic<std::uint32_t> announced{0};
    // Under stepLock: a due read waiting for them until waitUntil, the next frame's deadline;
    // the announcements up to spentAt used up a wait and delay no further read. A time read that
    // would go more than a quarter frame late gives up its frame for the next deadline, so
    // that the reads keep their phase against the deck's label change.
    bool waiting = false;
    std::uint32_t waitUntil = 0;
    bool spent = false;
    std::uint32_t spentAt = 0;

    // The schedule, under stepLock: frame n is due at anchor + n x period, the period being
    // periodMs / periodParts milliseconds exactly.
    bool anchored = false;
    std::uint32_t anchor = 0;
    std::int64_t next = 0;
    std::uint64_t periodMs = 0;
    std::uint64_t periodParts = 1;
    // Frames counted across changes of the schedule: of the last read, of the last good time
    // reading, of the last status read. Frames whose deadlines passed while a read ran are
    // skipped (the next read waits for the next deadline) and counted as missed at that read.
    std::int64_t serial = 0;
    std::int64_t skipped = 0;
    std::int64_t timeSerial = 0;
    std::int64_t statusSerial = 0;
    bool statusRead = false;
    std::uint32_t startTick = 0;
    // A status read due half a frame after the time read that asked for it, so that the two
    // exchanges of a frame never follow each other without a pause for other threads' commands.
    bool statusPending = false;
    std::uint32_t statusDeadline = 0;

    // What the reads showed.
    CTimeCodeContinuity continuity;
    // A time reading that slipped after one that followed (or was the first) waits for the
    // next one, which says whether the two were a read's jitter at the deck's label change
    // (both follow) or a break of the tape (the held one keeps its verdict).
    bool followed = false;
    bool holding = false;
    std::int32_t heldSlip = 0;
    SDeckEvent held{};
    bool haveStatus = false;
    unsigned char status[kStatusBytes] = {};
    EMachineState state = eMachineStateUnknown;
    bool lineLost = false;
    // A refusal is an answer too: the line is up while the deck refuses the reads.
    bool refusalSeen = false;
    std::uint32_t refusalTick = 0;

    std::uint32_t Deadline(std::int64_t frame) const {
        return anchor + static_cast<std::uint32_t>(static_cast<std::uint64_t>(frame) * periodMs /
                                                   periodParts);
    }
    // Calls the listener, under configLock; what it throws is counted and reported to it, once.
    void Deliver(const SDeckEvent& event) {
        CDeckMonitorListener* const listener = settings.listener;
        if (listener == nullptr) {
            return;
        }
        try {
            listener->OnEvent(event);
            return;
        } catch (...) {
        }
        const std::uint32_t failures = ++listenerFailures;
        if (event.kind == eDeckEventListenerFailed || settings.listener != listener) {
            return;
        }
        SDeckEvent failed{};
        failed.kind = eDeckEventListenerFailed;
        failed.tick = platform::TickCountMilliseconds();
        failed.result = static_cast<std::int32_t>(failures);
        try {
            listener->OnEvent(failed);
        } catch (...) {
            ++listenerFailures;
        }
    }
    void DeliverAll(const Events& events) {
        platform::LockScope config(configLock);
        for (std::size_t i = 0; i < events.count; ++i) {
            Deliver(events.list[i]);
        }
    }
    // The last frame whose deadline has passed at tick (not before the anchor).
    std::int64_t DueAt(std::uint32_t tick) const {
        // Deadline(k) <= tick exactly when k x periodMs < (elapsed + 1) x periodParts.
        const std::uint64_t elapsed = static_cast<std::uint32_t>(tick - anchor);
        return static_cast<std::int64_t>(((elapsed + 1) * periodParts - 1) / periodMs);
    }
    void Schedule(FrameRateRatio rate, std::uint32_t now);
    // A quarter of the frame period later (slip -1: the reads came before the label changed)
    // or earlier (+1: after it), from the next deadline on.
    void ShiftPhase(std::int32_t slip) {
        const std::uint32_t quarter = QuarterMs();
        anchor += slip < 0 ? quarter : 0u - quarter;
    }
    std::uint32_t QuarterMs() const {
        return static_cast<std::uint32_t>((periodMs + 2 * periodParts) / (4 * periodParts));
    }
    // The held reading, with the verdict it has, goes out: the reading after it was not read,
    // or is not compared with it.
    void Release(Events& events) {
        if (holding) {
            holding = false;
            events.Put(held);
        }
        followed = false;
    }
    void Judge(Events& events, SDeckEvent& reading, double speed);
    void ReadTime(Events& events, const Settings& taken, std::uint32_t now);
    void ReadStatus(Events& events);
    void SkipPassed(std::uint32_t end);
    void NoteRefusal(Events& events, long result, std::uint32_t tick);
    void CheckLine(Events& events, std::uint32_t lineTimeoutMs);
    // Milliseconds until the next read is due, 0 when it is due already.
    std::uint32_t Wait(std::uint32_t now) const {
        std::uint32_t at = Deadline(next);
        if (statusPending && !Passed(statusDeadline, at)) {
            at = statusDeadline;
        }
        return Passed(now, at) ? 0 : at - now;
    }
    // Whether the read due at now waits (waiting: for an announced command, to look again
    // soon; else for the next deadline). It waits while a command is open, at most until the
    // deadline of the frame after the one due at the first look (so each wait ends in a read),
    // once for the announcements made until the wait ends; then a time read more than a
    // quarter frame after the due frame's deadline skips that frame.
    bool WaitsForCommand(std::uint32_t now, bool timeRead) {
        const std::uint32_t made = announced.load();
        if (openCommands.load() > 0 && !(spent && made == spentAt)) {
            if (!waiting) {
                waiting = true;
                waitUntil = Passed(now, anchor) ? Deadline(DueAt(now) + 1) : anchor;
            }
            if (!Passed(now, waitUntil)) {
                return true;
            }
            spent = true;
            spentAt = made;
        }
        if (!waiting) {
            return false;
        }
        waiting = false;
        if (timeRead && now - Deadline(DueAt(now)) > QuarterMs()) {
            SkipPassed(now);
            return true;
        }
        return false;
    }
    void UsePeriod(FrameRateRatio rate) {
        periodMs = 1000ULL * rate.seconds;
        periodParts = rate.frames;
        periodUs =
            static_cast<std::uint32_t>((1000000ULL * rate.seconds + rate.frames / 2) / rate.frames);
    }
};

namespace {

// The events of a status read against the one before.
void NoteStatus(Events& events, std::uint32_t tick, const unsigned char* before, bool first,
                const unsigned char* now, EMachineState oldState, EMachineState newState) {
    const unsigned char servo = ServoLockMask();
    bool transport = first || oldState != newState;
    for (int byte : kTransportBytes) {
        const unsigned char mask = byte == SonyStatusByteOf(&CSonyStatus::IsServoLockSet)
                                       ? static_cast<unsigned char>(~servo)
                                       : 0xFF;
        transport = transport || ((before[byte] ^ now[byte]) & mask) != 0;
    }
    auto fill = [&](SDeckEvent& event) {
        std::memcpy(event.status, now, kStatusBytes);
        event.state = newState;
    };
    if (transport) {
        fill(events.Add(eDeckEventTransport, tick));
    }
    if (first) {
        return;  // the flags' first values are in the transport event's status bytes
    }
    CSonyStatus old;
    CSonyStatus fresh;
    CopyStatus(before, old);
    CopyStatus(now, fresh);
    for (const FlagEvent& flag : kFlagEvents) {
        const unsigned char on = FlagOn(fresh, flag);
        if (on != FlagOn(old, flag)) {
            SDeckEvent& event = events.Add(flag.kind, tick);
            fill(event);
            event.on = on;
        }
    }
}

}  // namespace

void CDeckMonitor::State::Schedule(FrameRateRatio rate, std::uint32_t now) {
    if (!anchored) {
        anchored = true;
        anchor = now;
        next = 0;
        startTick = now;
        statusRead = false;
        statusPending = false;
        skipped = 0;
        timeSerial = serial;  // the first reading of a run has missed nothing
        refusalSeen = false;
        UsePeriod(rate);
    } else if (periodMs != 1000ULL * rate.seconds || periodParts != rate.frames ||
               next >= kFramesBeforeRebase) {
        anchor = Deadline(next);  // the due frame starts the new schedule
        next = 0;
        UsePeriod(rate);
    }
}

void CDeckMonitor::State::ReadTime(Events& events, const Settings& taken, std::uint32_t now) {
    // The frame due now; those before it since the last read are missed, as are the ones
    // skipped after it.
    const std::int64_t due = DueAt(now);
    const std::int64_t late = due - next;
    missedFrames += static_cast<std::uint32_t>(late + skipped);
    skipped = 0;
    serial += late + 1;
    next = due + 1;
    const std::uint32_t half = (Deadline(due + 1) - Deadline(due)) / 2;
    if (taken.statusEvery > 0 && (!statusRead || serial - statusSerial >= taken.statusEvery)) {
        statusRead = true;
        statusSerial = serial;
        statusPending = true;
        statusDeadline = Deadline(due) + half;
    }

    // One exchange for the time, one for the user bits: a read that fails is a missed frame,
    // not asked again.
    CTimeCode reading;
    long result;
    std::uint32_t arrival;
    unsigned char kind = 0;
    unsigned char colourFrame = 0;
    double speed;
    {
        platform::LockScope held(deck.m_Mutex);
        unsigned char refused = 0;
        result = deck.SenseTimeCode(reading, &refused);
        arrival = platform::TickCountMilliseconds();
        kind = deck.GetLastTimeKind();
        colourFrame = deck.LastTimeIsColourFrame();
        speed = PredictedSpeed(deck.m_SonyStatus, deck.GetShuttleSpeed());
        if (refused != 0) {
            NoteRefusal(events, result, arrival);
        }
    }
    unsigned char hasUserBits = 0;
    std::uint32_t userBitsData = 0;
    if (result == 0 && (taken.userBits == eSonyTimeSourceLtcUserBits ||
                        taken.userBits == eSonyTimeSourceVitcUserBits)) {
        // The user bits of the same frame, the next exchange; the time source setting and the
        // last time reading the deck keeps are left as they are.
        platform::LockScope held(deck.m_Mutex);
        unsigned char refused = 0;
        const long bitsResult = deck.SenseUserBits(taken.userBits, &userBitsData, &refused);
        hasUserBits = bitsResult == 0 ? 1 : 0;
        if (refused != 0) {
            NoteRefusal(events, bitsResult, platform::TickCountMilliseconds());
        }
    }
    if (result == 0) {
        ++framesRead;
        SDeckEvent event{};
        event.kind = eDeckEventTimeCode;
        event.tick = arrival;
        event.timeCode = static_cast<std::uint32_t>(reading.GetEncodedTimeCodeHMSF());
        event.format = reading.GetTimeCodeFormat();
        event.timeKind = kind;
        event.colourFrame = colourFrame;
        event.hasUserBits = hasUserBits;
        event.userBits = userBitsData;
        event.continuity =
            continuity.Next(reading, speed, static_cast<std::int32_t>(serial - timeSerial));
        event.missedFrames = static_cast<std::int32_t>(serial - timeSerial - 1);
        timeSerial = serial;
        Judge(events, event, speed);
    } else {
        ++missedFrames;
        Release(events);
    }
    SkipPassed(platform::TickCountMilliseconds());
}

// A reading's verdict against the deck's label change: one that slipped after a reading that
// followed is held and the schedule moved a quarter frame away from the change; the next one
// settles it. When it makes up the slip both follow and the schedule moves on to mid-frame;
// when not, the held one keeps its verdict and the schedule moves back.
void CDeckMonitor::State::Judge(Events& events, SDeckEvent& reading, double speed) {
    if (holding) {
        holding = false;
        if (MakesUpTimeCodeSlip(heldSlip, reading.continuity)) {
            held.continuity.verdict = eDeckContinuityFollows;
            reading.continuity.verdict = eDeckContinuityFollows;
            ShiftPhase(heldSlip);
        } else {
            ShiftPhase(-heldSlip);  // the tape's own break: the reads were off the change
        }
        events.Put(held);
    } else if (followed) {
        heldSlip = TimeCodeSlipOf(reading.continuity, speed);
        if (heldSlip != 0) {
            holding = true;
            held = reading;
            ShiftPhase(heldSlip);
            return;
        }
    }
    // The first reading of a run may be one the jitter moved too.
    followed = reading.continuity.verdict == eDeckContinuityFollows ||
               reading.continuity.verdict == eDeckContinuityFirst;
    events.Put(reading);
}

void CDeckMonitor::State::ReadStatus(Events& events) {
    unsigned char fresh[kStatusBytes];
    EMachineState now;
    long result;
    std::uint32_t tick;
    {
        platform::LockScope held(deck.m_Mutex);
        unsigned char refused = 0;
        result = deck.SenseStatus(&refused);
        tick = platform::TickCountMilliseconds();
        std::memcpy(fresh, deck.m_SonyStatus.m_Data, kStatusBytes);
        now = machctl::RelaxedLoad(deck.m_DeviceState);
        if (refused != 0) {
            NoteRefusal(events, result, tick);
        }
    }
    if (result == 0) {
        NoteStatus(events, tick, status, !haveStatus, fresh, state, now);
        std::memcpy(status, fresh, kStatusBytes);
        state = now;
        haveStatus = true;
    }
    SkipPassed(platform::TickCountMilliseconds());
}

// The deadlines that passed while a read ran (or a time read waited for a command) are
// skipped: the next read waits for the next one, so that every exchange is followed by a pause
// for other threads' commands. A status read whose time has passed goes half a frame after.
void CDeckMonitor::State::SkipPassed(std::uint32_t end) {
    if (!Passed(end, anchor)) {
        return;  // a new schedule that has not begun
    }
    const std::int64_t after = DueAt(end) + 1;
    if (after > next) {
        skipped += after - next;
        serial += after - next;
        next = after;
    }
    if (statusPending && Passed(end, statusDeadline)) {
        statusDeadline = end + (Deadline(next) - Deadline(next - 1)) / 2;
    }
}

// A read the deck refused with a NAK, its bits as the deck kept them. Under the deck's lock.
void CDeckMonitor::State::NoteRefusal(Events& events, long result, std::uint32_t tick) {
    SDeckEvent& event = events.Add(eDeckEventRefusal, tick);
    event.nakBits = deck.GetLastNakBits();
    event.result = static_cast<std::int32_t>(result);
    refusalSeen = true;
    refusalTick = tick;
}

// The line: lost when no good reply (of any thread) and no refusal came for the line time, back
// at the first one after. A reply from before the monitor started does not count.
void CDeckMonitor::State::CheckLine(Events& events, std::uint32_t lineTimeoutMs) {
    const std::uint32_t now = platform::TickCountMilliseconds();
    std::uint32_t good = 0;
    const bool hasGood = deck.GetLastGoodReplyTick(&good) != 0;
    std::uint32_t since = hasGood && Passed(good, startTick) ? good : startTick;
    if (refusalSeen && Passed(refusalTick, since)) {
        since = refusalTick;
    }
    const bool silent = static_cast<std::uint32_t>(now - since) > lineTimeoutMs;
    if (silent && !lineLost) {
        lineLost = true;
        continuity.Reset();  // readings across a lost line are not compared
        Release(events);
        SDeckEvent& event = events.Add(eDeckEventLineLost, now);
        event.result = static_cast<std::int32_t>(deck.GetLastExchangeResult());
        event.lastGoodTick = good;
        event.hasLastGood = hasGood ? 1 : 0;
    } else if (!silent && lineLost) {
        lineLost = false;
        SDeckEvent& event = events.Add(eDeckEventLineBack, now);
        event.lastGoodTick = good;
        event.hasLastGood = 1;
    }
}

CDeckMonitor::CDeckMonitor(CSonyDeck& deck) : m_State(nullptr) {
    void* block = platform::HeapAllocate(sizeof(State));
    if (block == nullptr) {
        return;
    }
    m_State = new (block) State(deck);
    if (!m_State->Made()) {
        m_State->~State();
        platform::HeapRelease(block);
        m_State = nullptr;
    }
}

CDeckMonitor::~CDeckMonitor() {
    if (m_State != nullptr) {
        Stop();
        m_State->~State();
        platform::HeapRelease(m_State);
    }
}

long CDeckMonitor::Start() {
    if (m_State == nullptr) {
        return MACHERR_OUT_OF_MEMORY;
    }
    platform::LockScope control(m_State->controlLock);
    if (m_State->thread != nullptr) {
        return 0;
    }
    {
        // A new run: its schedule starts at its first frame, and the time it was stopped is
        // neither missed frames nor a jump.
        platform::LockScope step(m_State->stepLock);
        m_State->anchored = false;
        m_State->waiting = false;
        m_State->continuity.Reset();
        m_State->followed = false;
    }
    m_State->stopping = false;
    m_State->thread = platform::StartThread(&CDeckMonitor::RunThread, this);
    if (m_State->thread == nullptr) {
        return MACHERR_OUT_OF_MEMORY;
    }
    m_State->running = true;
    return 0;
}

void CDeckMonitor::Stop() {
    if (m_State == nullptr) {
        return;
    }
    platform::LockScope control(m_State->controlLock);
    m_State->stopping = true;
    platform::JoinThread(m_State->thread);
    m_State->thread = nullptr;
    m_State->running = false;
    // A reading still held for its verdict goes out with the one it has.
    platform::LockScope step(m_State->stepLock);
    Events events;
    m_State->Release(events);
    m_State->DeliverAll(events);
}

unsigned char CDeckMonitor::IsRunning() {
    return m_State != nullptr && m_State->running ? 1 : 0;
}

void CDeckMonitor::RunThread(void* monitor) {
    auto* self = static_cast<CDeckMonitor*>(monitor);
    while (!self->m_State->stopping) {
        const std::uint32_t wait = self->Step();
        if (wait > 0 && !self->m_State->stopping) {
            platform::SleepMilliseconds(wait);
        }
    }
}

std::uint32_t CDeckMonitor::Step() {
    if (m_State == nullptr) {
        return 0;
    }
    State& s = *m_State;
    platform::LockScope step(s.stepLock);
    State::Settings settings;
    {
        platform::LockScope config(s.configLock);
        settings = s.settings;
    }
    const FrameRateRatio ratio = settings.rate == eDeckMonitorRateDeck
                                     ? RateOfDeck(s.deck)
                                     : FrameRateOf(FormatOfRate(settings.rate));
    const std::uint32_t now = platform::TickCountMilliseconds();
    s.Schedule(ratio, now);
    Events events;
    // A pending status read is due before the next frame's deadline, which it then precedes.
    // The line is checked before the read (the time may have run out in the pause before it)
    // and after it.
    const bool status = s.statusPending && Passed(now, s.statusDeadline);
    if (!status && !Passed(now, s.Deadline(s.next))) {
        return s.Wait(now);
    }
    // A command about to go on the line goes first; the frames that pass meanwhile are missed.
    if (s.WaitsForCommand(now, !status)) {
        return s.waiting ? kCommandLookMs : s.Wait(now);
    }
    s.CheckLine(events, settings.lineTimeoutMs);
    if (status) {
        s.statusPending = false;
        s.ReadStatus(events);
    } else {
        s.ReadTime(events, settings, now);
    }
    s.CheckLine(events, settings.lineTimeoutMs);
    s.DeliverAll(events);
    return s.Wait(platform::TickCountMilliseconds());
}

void CDeckMonitor::SetListener(CDeckMonitorListener* listener) {
    if (m_State != nullptr) {
        platform::LockScope config(m_State->configLock);
        m_State->settings.listener = listener;
    }
}

void CDeckMonitor::SetFrameRate(EDeckMonitorRate rate) {
    if (m_State != nullptr && IsMonitorRate(rate)) {
        platform::LockScope config(m_State->configLock);
        m_State->settings.rate = rate;
    }
}

EDeckMonitorRate CDeckMonitor::GetFrameRate() {
    if (m_State == nullptr) {
        return eDeckMonitorRateDeck;
    }
    platform::LockScope config(m_State->configLock);
    return m_State->settings.rate;
}

std::uint32_t CDeckMonitor::GetFramePeriodMicroseconds() {
    return m_State == nullptr ? 0 : m_State->periodUs.load();
}

long CDeckMonitor::SetStatusEvery(int frames) {
    if (frames < 0 || frames > kMostStatusEvery) {
        return MACHERR_INVALID_ARGUMENT;
    }
    if (m_State != nullptr) {
        platform::LockScope config(m_State->configLock);
        m_State->settings.statusEvery = frames;
    }
    return 0;
}

int CDeckMonitor::GetStatusEvery() {
    if (m_State == nullptr) {
        return 0;
    }
    platform::LockScope config(m_State->configLock);
    return m_State->settings.statusEvery;
}

long CDeckMonitor::SetLineTimeout(std::uint32_t milliseconds) {
    if (milliseconds < 1 || milliseconds > kLongestLineTimeoutMs) {
        return MACHERR_INVALID_ARGUMENT;
    }
    if (m_State != nullptr) {
        platform::LockScope config(m_State->configLock);
        m_State->settings.lineTimeoutMs = milliseconds;
    }
    return 0;
}

std::uint32_t CDeckMonitor::GetLineTimeout() {
    if (m_State == nullptr) {
        return 0;
    }
    platform::LockScope config(m_State->configLock);
    return m_State->settings.lineTimeoutMs;
}

void CDeckMonitor::SetUserBitsSource(ESonyTimeSource source) {
    if (m_State != nullptr) {
        platform::LockScope config(m_State->configLock);
        m_State->settings.userBits = source;
    }
}

ESonyTimeSource CDeckMonitor::GetUserBitsSource() {
    if (m_State == nullptr) {
        return eSonyTimeSourceAuto;
    }
    platform::LockScope config(m_State->configLock);
    return m_State->settings.userBits;
}

std::uint32_t CDeckMonitor::GetFramesRead() {
    return m_State == nullptr ? 0 : m_State->framesRead.load();
}

std::uint32_t CDeckMonitor::GetMissedFrames() {
    return m_State == nullptr ? 0 : m_State->missedFrames.load();
}

std::uint32_t CDeckMonitor::GetListenerFailures() {
    return m_State == nullptr ? 0 : m_State->listenerFailures.load();
}

void CDeckMonitor::BeginCommand() {
    if (m_State != nullptr) {
        ++m_State->announced;
        ++m_State->openCommands;
    }
}

void CDeckMonitor::EndCommand() {
    if (m_State == nullptr) {
        return;
    }
    // An end without its begin leaves the count at 0.
    std::uint32_t open = m_State->openCommands.load();
    while (open > 0 && !m_State->openCommands.compare_exchange_weak(open, open - 1)) {
    }
}

MACHCTL_DEFINE_LIBRARY_HEAP(CDeckMonitor)
