// The deck monitor of the C interface: a CDeckMonitor over the handle's deck, whose events go
// to the host's callback or into a bounded queue the host pulls from.
#include <cstddef>
#include <cstring>

#include "capi/CapiDeck.h"
#include "monitor/DeckEventNames.h"
#include "monitor/DeckMonitor.h"
#include "platform/Platform.h"
#include "timecode/TimeCode.h"

// The C names carry the values of the monitor's enumerations.
static_assert(MACHCTL_EVENT_TIMECODE == eDeckEventTimeCode &&
                  MACHCTL_EVENT_TRANSPORT == eDeckEventTransport &&
                  MACHCTL_EVENT_SERVO_LOCK == eDeckEventServoLock &&
                  MACHCTL_EVENT_TAPE == eDeckEventTape &&
                  MACHCTL_EVENT_REMOTE == eDeckEventRemote &&
                  MACHCTL_EVENT_NEAR_END_OF_TAPE == eDeckEventNearEndOfTape &&
                  MACHCTL_EVENT_END_OF_TAPE == eDeckEventEndOfTape &&
                  MACHCTL_EVENT_REFUSAL == eDeckEventRefusal &&
                  MACHCTL_EVENT_LINE_LOST == eDeckEventLineLost &&
                  MACHCTL_EVENT_LINE_BACK == eDeckEventLineBack &&
                  MACHCTL_EVENT_LISTENER_FAILED == eDeckEventListenerFailed,
              "event kinds differ");
// ToC hands the verdict out as a plain integer and machctl_continuity_name casts it back, so the
// two sets of numbers must stay equal.
static_assert(MACHCTL_CONTINUITY_FIRST == eDeckContinuityFirst &&
                  MACHCTL_CONTINUITY_FOLLOWS == eDeckContinuityFollows &&
                  MACHCTL_CONTINUITY_JUMP == eDeckContinuityJump &&
                  MACHCTL_CONTINUITY_REPEAT == eDeckContinuityRepeat &&
                  MACHCTL_CONTINUITY_BACKWARDS == eDeckContinuityBackwards,
              "continuity verdicts differ");
// machctl_monitor_set_frame_rate casts the host's number straight to the enumeration and
// machctl_monitor_frame_rate returns the enumerator's value; no table translates between them.
static_assert(MACHCTL_MONITOR_RATE_DECK == eDeckMonitorRateDeck &&
                  MACHCTL_MONITOR_RATE_24 == eDeckMonitorRate24 &&
                  MACHCTL_MONITOR_RATE_25 == eDeckMonitorRate25 &&
                  MACHCTL_MONITOR_RATE_30 == eDeckMonitorRate30 &&
                  MACHCTL_MONITOR_RATE_29_97 == eDeckMonitorRate2997,
              "monitor rates differ");

namespace {

using machctl::capi::CopyOut;
using machctl::capi::Guarded;
using machctl::capi::Result;

// The members an event record must have for a pull: size, kind and tick.
const std::size_t kLeastEventSize = offsetof(machctl_monitor_event, timecode);
// The members a counts record must have: size and frames read.
const std::size_t kLeastCountsSize = offsetof(machctl_monitor_counts, missed_frames);

// Turns the monitor's event into the C record. The record is cleared first, so for every kind but
// a timecode reading the timecode member goes out as 0; the other members are copied from the
// event whatever its kind.
void ToC(const SDeckEvent& from, machctl_monitor_event* to) {
    std::memset(to, 0, sizeof *to);
    to->size = sizeof *to;
    to->kind = from.kind;
    to->tick = from.tick;
    if (from.kind == eDeckEventTimeCode) {
        // The event carries its label in encoded form. A CTimeCode of the reading's own format
        // unpacks it, and LoadTimeCode then takes the plain fields and the format from there.
        CTimeCode reading(from.format);
        reading.SetEncodedTimeCodeHMSF(static_cast<long>(from.timeCode));
        machctl::capi::LoadTimeCode(reading, &to->timecode);
    }
    to->time_kind = from.timeKind;
    to->colour_frame = from.colourFrame;
    to->has_user_bits = from.hasUserBits;
    to->user_bits = from.userBits;
    to->continuity = from.continuity.verdict;
    to->step = from.continuity.step;
    to->expected_step = from.continuity.expected;
    to->missed_frames = from.missedFrames;
    to->on = from.on;
    to->state = from.state;
    // The copy below is sized by the destination, so this check is what keeps it from reading past
    // the event's own array.
    static_assert(sizeof to->status == sizeof from.status, "16 status bytes");
    std::memcpy(to->status, from.status, sizeof to->status);
    to->nak_bits = from.nakBits;
    to->result = from.result;
    to->has_last_good = from.hasLastGood;
    to->last_good_tick = from.lastGoodTick;
}

// Hands each event to the host's C function; set only while it is not the monitor's listener.
class CallbackListener final : public CDeckMonitorListener {
  public:
    // OnEvent calls this without testing for null, so it must hold a function before the object
    // becomes the monitor's listener; machctl_monitor_set_callback keeps that order.
    machctl_monitor_callback m_Callback = nullptr;
    void* m_User = nullptr;

    // The record lives on this stack frame, so the host's pointer to it dies when the callback
    // returns. It is passed whole, with the library's full size, because a callback has no record
    // of its own to state a size for.
    void OnEvent(const SDeckEvent& event) override {
        machctl_monitor_event record;
        ToC(event, &record);
        m_Callback(&record, m_User);
    }
};

}  // namespace

// What the opaque handle points to: the monitor together with both listeners it can be given, so
// that switching between queue and callback allocates nothing here.
struct machctl_monitor {
    explicit machctl_monitor(machctl_deck& deck, std::size_t capacity)
        : m_Queue(capacity), m_Monitor(deck) {}

    CDeckEventQueue m_Queue;
    CallbackListener m_Callback;
    // Declared last so that it is destroyed first: it may still point to the queue or the callback
    // listener, and both must outlive it.
    CDeckMonitor m_Monitor;

    // The library's own heap, as the classes inside it use.
    static void* operator new(std::size_t bytes) noexcept {
        // As this operator is noexcept, a null from it makes the new-expression give null without
        // running the constructor. That is why machctl_monitor_create tests the pointer instead of
        // relying on an exception.
        return machctl::platform::HeapAllocate(bytes);
    }
    static void operator delete(void* block) noexcept { machctl::platform::HeapRelease(block); }
};

namespace {

// The way in for the calls that take a monitor handle, machctl_monitor_free apart. A null handle
// is refused before the operation runs, and an exception inside it becomes a result through
// Guarded.
template <typename Operation>
machctl_result OnMonitor(machctl_monitor* monitor, Operation operation) {
    if (monitor == nullptr) {
        return MACHCTL_ERR_INVALID_ARGUMENT;
    }
    return Guarded([&] { return operation(*monitor); });
}

// Reads one setting or state into *out. Both pointers are checked before the query runs, so a
// refused call leaves *out as it was.
template <typename Out, typename Query>
machctl_result QueryMonitor(machctl_monitor* monitor, Out* out, Query query) {
    if (out == nullptr) {
        return MACHCTL_ERR_INVALID_ARGUMENT;
    }
    return OnMonitor(monitor, [&](machctl_monitor& watcher) {
        *out = query(watcher.m_Monitor);
        return MACHCTL_OK;
    });
}

// Serves both directions: machctl_monitor_set_user_bits refuses other sources with it, and
// machctl_monitor_user_bits reports other sources as 0.
bool IsUserBitsSource(std::int32_t source) {
    return source == eSonyTimeSourceLtcUserBits || source == eSonyTimeSourceVitcUserBits;
}

}  // namespace

extern "C" {

const char* MACHCTL_C_CALL machctl_event_kind_name(int32_t kind) {
    // This value is not among those matched to the monitor's enumeration above, so it gets its
    // name here. For the rest a null name becomes "unknown", so the host never receives null.
    if (kind == MACHCTL_EVENT_NONE) {
        return "none";
    }
    const char* name = DeckEventKindName(static_cast<EDeckEventKind>(kind));
    return name != nullptr ? name : "unknown";
}

const char* MACHCTL_C_CALL machctl_continuity_name(int32_t verdict) {
    const char* name = DeckContinuityName(static_cast<EDeckContinuity>(verdict));
    return name != nullptr ? name : "unknown";
}

machctl_result MACHCTL_C_CALL machctl_monitor_create(machctl_deck* deck, uint32_t queue_capacity,
                                                     machctl_monitor** monitor) {
    // These checks come before *monitor is touched, so a refused argument leaves the host's
    // pointer unchanged; after them it is null until the monitor is complete. A capacity of 65536
    // passes and 65537 does not.
    if (deck == nullptr || monitor == nullptr || queue_capacity > MACHCTL_MONITOR_QUEUE_MAX) {
        return MACHCTL_ERR_INVALID_ARGUMENT;
    }
    *monitor = nullptr;
    const std::size_t capacity =
        queue_capacity == 0 ? MACHCTL_MONITOR_QUEUE_DEFAULT : queue_capacity;
    return Guarded([&] {
        machctl_monitor* made = new machctl_monitor(*deck, capacity);
        // The queue holds nothing without the memory for its events.
        if (made == nullptr || made->m_Queue.GetCapacity() == 0) {
            // Deleting null does nothing, so this one branch serves both a failed handle and a
            // handle whose queue got no memory.
            delete made;
            return MACHCTL_ERR_OUT_OF_MEMORY;
        }
        // The queue is the listener from the outset, so a monitor started without a callback
        // already has a place for its events. The host gets the handle only after this.
        made->m_Monitor.SetListener(&made->m_Queue);
        *monitor = made;
        return MACHCTL_OK;
    });
}

void MACHCTL_C_CALL machctl_monitor_free(machctl_monitor* monitor) {
    if (monitor != nullptr) {
        // The monitor's thread uses the listeners inside this block, so it must have ended before
        // the block is destroyed.
        monitor->m_Monitor.Stop();
        delete monitor;
    }
}

machctl_result MACHCTL_C_CALL machctl_monitor_start(machctl_monitor* monitor) {
    // Start gives a long; Result brings it down to the 32-bit code the C interface returns.
    return OnMonitor(monitor,
                     [](machctl_monitor& watcher) { return Result(watcher.m_Monitor.Start()); });
}

machctl_result MACHCTL_C_CALL machctl_monitor_stop(machctl_monitor* monitor) {
    return OnMonitor(monitor, [](machctl_monitor& watcher) {
        watcher.m_Monitor.Stop();
        return MACHCTL_OK;
    });
}

machctl_result MACHCTL_C_CALL machctl_monitor_is_running(machctl_monitor* monitor,
                                                         int32_t* running) {
    // The braces let this compile only if the value converts to int32_t without narrowing.
    return QueryMonitor(monitor, running,
                        [](CDeckMonitor& watcher) { return int32_t{watcher.IsRunning()}; });
}

machctl_result MACHCTL_C_CALL machctl_monitor_set_frame_rate(machctl_monitor* monitor,
                                                             int32_t rate) {
    // The rate is checked before the handle, and only listed values reach the cast below: 2997
    // passes, while 29 is refused.
    switch (rate) {
        case MACHCTL_MONITOR_RATE_DECK:
        case MACHCTL_MONITOR_RATE_24:
        case MACHCTL_MONITOR_RATE_25:
        case MACHCTL_MONITOR_RATE_30:
        case MACHCTL_MONITOR_RATE_29_97:
            break;
        default:
            return MACHCTL_ERR_INVALID_ARGUMENT;
    }
    return OnMonitor(monitor, [&](machctl_monitor& watcher) {
        watcher.m_Monitor.SetFrameRate(static_cast<EDeckMonitorRate>(rate));
        return MACHCTL_OK;
    });
}

machctl_result MACHCTL_C_CALL machctl_monitor_frame_rate(machctl_monitor* monitor, int32_t* rate) {
    return QueryMonitor(monitor, rate,
                        [](CDeckMonitor& watcher) { return int32_t{watcher.GetFrameRate()}; });
}

machctl_result MACHCTL_C_CALL machctl_monitor_set_status_every(machctl_monitor* monitor,
                                                               int32_t frames) {
    // No range is tested here: SetStatusEvery judges the number and its code goes back to the
    // host.
    return OnMonitor(monitor, [&](machctl_monitor& watcher) {
        return Result(watcher.m_Monitor.SetStatusEvery(frames));
    });
}

machctl_result MACHCTL_C_CALL machctl_monitor_status_every(machctl_monitor* monitor,
                                                           int32_t* frames) {
    return QueryMonitor(monitor, frames,
                        [](CDeckMonitor& watcher) { return int32_t{watcher.GetStatusEvery()}; });
}

machctl_result MACHCTL_C_CALL machctl_monitor_set_line_timeout(machctl_monitor* monitor,
                                                               uint32_t milliseconds) {
    // As with the status interval, the range is left to the monitor's setter and its code is
    // passed on.
    return OnMonitor(monitor, [&](machctl_monitor& watcher) {
        return Result(watcher.m_Monitor.SetLineTimeout(milliseconds));
    });
}

machctl_result MACHCTL_C_CALL machctl_monitor_line_timeout(machctl_monitor* monitor,
                                                           uint32_t* milliseconds) {
    return QueryMonitor(monitor, milliseconds,
                        [](CDeckMonitor& watcher) { return watcher.GetLineTimeout(); });
}

machctl_result MACHCTL_C_CALL machctl_monitor_set_user_bits(machctl_monitor* monitor,
                                                            int32_t source) {
    // In the C interface 0 stands for no user bits, so it is let through beside the two user-bits
    // sources; any other time source is refused.
    if (source != 0 && !IsUserBitsSource(source)) {
        return MACHCTL_ERR_INVALID_ARGUMENT;
    }
    return OnMonitor(monitor, [&](machctl_monitor& watcher) {
        // The monitor reads no user bits for a source that is not a user-bits one.
        watcher.m_Monitor.SetUserBitsSource(source != 0 ? static_cast<ESonyTimeSource>(source)
                                                        : eSonyTimeSourceAuto);
        return MACHCTL_OK;
    });
}

machctl_result MACHCTL_C_CALL machctl_monitor_user_bits(machctl_monitor* monitor, int32_t* source) {
    return QueryMonitor(monitor, source, [](CDeckMonitor& watcher) {
        // Undoes the mapping of the setter: after a set of 0 the monitor holds
        // eSonyTimeSourceAuto, and the host must read back 0, not that internal value.
        const int32_t set = watcher.GetUserBitsSource();
        return IsUserBitsSource(set) ? set : 0;
    });
}

machctl_result MACHCTL_C_CALL machctl_monitor_set_callback(machctl_monitor* monitor,
                                                           machctl_monitor_callback callback,
                                                           void* user) {
    return OnMonitor(monitor, [&](machctl_monitor& watcher) {
        // The queue takes the events while the callback changes: once SetListener returns the
        // callback listener is no longer called.
        watcher.m_Monitor.SetListener(&watcher.m_Queue);
        // With a null callback the switch to the queue above is the whole job. Events that arrive
        // during a change of callback stay in the queue until they are pulled; they are not
        // replayed to the new callback.
        if (callback != nullptr) {
            // Function and user pointer are both written before the listener is installed, so no
            // event can meet the new function with the old pointer.
            watcher.m_Callback.m_Callback = callback;
            watcher.m_Callback.m_User = user;
            watcher.m_Monitor.SetListener(&watcher.m_Callback);
        }
        return MACHCTL_OK;
    });
}

machctl_result MACHCTL_C_CALL machctl_monitor_next_event(machctl_monitor* monitor,
                                                         machctl_monitor_event* event,
                                                         uint32_t timeout_ms) {
    // The host's size is read before anything is written. Requiring size, kind and tick means that
    // even the smallest accepted record can tell an event from MACHCTL_EVENT_NONE.
    if (event == nullptr || event->size < kLeastEventSize) {
        return MACHCTL_ERR_INVALID_ARGUMENT;
    }
    return OnMonitor(monitor, [&](machctl_monitor& watcher) {
        const uint32_t start = machctl::platform::TickCountMilliseconds();
        SDeckEvent taken;
        machctl_monitor_event filled;
        for (;;) {
            // The queue is tried before the stop and time-out tests, so a stopped monitor's
            // remaining events can still be drained, and a time-out of 0 still takes an event that
            // is waiting.
            if (watcher.m_Queue.Pop(&taken) != 0) {
                ToC(taken, &filled);
                break;
            }
            // The unsigned difference stays right when the clock wraps: from start 0xFFFFFFF0 to
            // now 0x00000010 it gives 32 ms. With timeout_ms 0 the test is true on the first
            // round.
            if (watcher.m_Monitor.IsRunning() == 0 ||
                machctl::platform::TickCountMilliseconds() - start >= timeout_ms) {
                std::memset(&filled, 0, sizeof filled);
                filled.size = sizeof filled;
                filled.kind = MACHCTL_EVENT_NONE;
                break;
            }
            // The wait is a poll, and its end is measured on the clock, not by counting rounds, so
            // a sleep that overruns costs tries and does not add up to a longer time-out.
            machctl::platform::SleepMilliseconds(1);
        }
        // Writes no more than the smaller of the two records: a host that gave size 12 gets size,
        // kind and tick and reads 12 back, and a larger host record keeps its bytes past the
        // library's size.
        CopyOut(filled, event);
        return MACHCTL_OK;
    });
}

machctl_result MACHCTL_C_CALL machctl_monitor_get_counts(machctl_monitor* monitor,
                                                         machctl_monitor_counts* counts) {
    if (counts == nullptr || counts->size < kLeastCountsSize) {
        return MACHCTL_ERR_INVALID_ARGUMENT;
    }
    return OnMonitor(monitor, [&](machctl_monitor& watcher) {
        // The record is not cleared first, so every member must be assigned below, one added later
        // included. The values come from separate calls, so on a running monitor they need not
        // belong to one instant.
        machctl_monitor_counts filled;
        filled.size = sizeof filled;
        filled.frames_read = watcher.m_Monitor.GetFramesRead();
        filled.missed_frames = watcher.m_Monitor.GetMissedFrames();
        filled.dropped_events = watcher.m_Queue.GetDropped();
        filled.queued_events = static_cast<uint32_t>(watcher.m_Queue.GetCount());
        filled.listener_failures = watcher.m_Monitor.GetListenerFailures();
        CopyOut(filled, counts);
        return MACHCTL_OK;
    });
}

}  // extern "C"
