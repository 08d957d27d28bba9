// The listener's dispatch by kind and the bounded event queue.
#include "monitor/DeckEvents.h"

#include <new>

#include "platform/LibraryHeap.h"
#include "platform/LockScope.h"

namespace platform = machctl::platform;

CDeckMonitorListener::~CDeckMonitorListener() = default;

// The monitor calls this member alone. An override that does not call this body, like the queue's,
// therefore cuts off the members per kind. A kind that is no enumerator is ignored.
void CDeckMonitorListener::OnEvent(const SDeckEvent& event) {
    switch (event.kind) {
        case eDeckEventTimeCode:
            return OnTimeCode(event);
        case eDeckEventTransport:
            return OnTransport(event);
        case eDeckEventServoLock:
            return OnServoLock(event);
        case eDeckEventTape:
            return OnTape(event);
        case eDeckEventRemote:
            return OnRemote(event);
        case eDeckEventNearEndOfTape:
            return OnNearEndOfTape(event);
        case eDeckEventEndOfTape:
            return OnEndOfTape(event);
        case eDeckEventRefusal:
            return OnRefusal(event);
        case eDeckEventLineLost:
            return OnLineLost(event);
        case eDeckEventLineBack:
            return OnLineBack(event);
        case eDeckEventListenerFailed:
            return OnListenerFailed(event);
    }
}

void CDeckMonitorListener::OnTimeCode(const SDeckEvent&) {}
void CDeckMonitorListener::OnTransport(const SDeckEvent&) {}
void CDeckMonitorListener::OnServoLock(const SDeckEvent&) {}
void CDeckMonitorListener::OnTape(const SDeckEvent&) {}
void CDeckMonitorListener::OnRemote(const SDeckEvent&) {}
void CDeckMonitorListener::OnNearEndOfTape(const SDeckEvent&) {}
void CDeckMonitorListener::OnEndOfTape(const SDeckEvent&) {}
void CDeckMonitorListener::OnRefusal(const SDeckEvent&) {}
void CDeckMonitorListener::OnLineLost(const SDeckEvent&) {}
void CDeckMonitorListener::OnLineBack(const SDeckEvent&) {}
void CDeckMonitorListener::OnListenerFailed(const SDeckEvent&) {}

CDeckEventQueue::CDeckEventQueue(std::size_t capacity)
    : m_Lock(platform::CreateRecursiveLock()),
      m_Events(nullptr),
      m_Capacity(0),
      m_First(0),
      m_Count(0),
      m_Dropped(0) {
    const std::size_t wanted = capacity == 0 ? 1 : capacity;
    // Without a lock the queue could not be shared between threads: it then holds nothing.
    if (m_Lock != nullptr && wanted <= static_cast<std::size_t>(-1) / sizeof(SDeckEvent)) {
        // The bound tested above keeps this product from wrapping to a block that is too small.
        m_Events = static_cast<SDeckEvent*>(platform::HeapAllocate(wanted * sizeof(SDeckEvent)));
    }
    // The capacity stays 0 unless the block exists, so OnEvent needs to test only the capacity
    // before it touches m_Events.
    if (m_Events != nullptr) {
        m_Capacity = wanted;
    }
}

// The monitor keeps a plain pointer to its listener, so stop it or give it another listener before
// the queue goes.
CDeckEventQueue::~CDeckEventQueue() {
    platform::HeapRelease(m_Events);
    platform::DestroyLock(m_Lock);
}

void CDeckEventQueue::OnEvent(const SDeckEvent& event) {
    platform::LockScope scope(m_Lock);
    // This must come before the remainders below, which would divide by zero.
    if (m_Capacity == 0) {
        ++m_Dropped;
        return;
    }
    if (m_Count == m_Capacity) {
        // With capacity 3, m_First 2 and m_Count 3, m_First wraps to 0 and the count falls to 2.
        // The new event then goes to slot (0 + 2) % 3 = 2, the one just freed.
        m_First = (m_First + 1) % m_Capacity;  // the oldest makes room
        --m_Count;
        ++m_Dropped;
    }
    m_Events[(m_First + m_Count) % m_Capacity] = event;
    ++m_Count;
}

// Copies the event out under the lock, as a put into a full queue may reuse its slot. A null
// pointer also gives 0 and takes nothing.
unsigned char CDeckEventQueue::Pop(SDeckEvent* event) {
    platform::LockScope scope(m_Lock);
    if (m_Count == 0 || event == nullptr) {
        return 0;
    }
    *event = m_Events[m_First];
    m_First = (m_First + 1) % m_Capacity;
    --m_Count;
    return 1;
}

// The count may be out of date once the lock is released, so with several takers rely on the
// result of Pop.
std::size_t CDeckEventQueue::GetCount() {
    platform::LockScope scope(m_Lock);
    return m_Count;
}

// Needs no lock, because the capacity is not changed after construction.
std::size_t CDeckEventQueue::GetCapacity() {
    return m_Capacity;
}

// Reading does not reset the count, so compare two readings to find recent losses.
std::uint32_t CDeckEventQueue::GetDropped() {
    platform::LockScope scope(m_Lock);
    return m_Dropped;
}

MACHCTL_DEFINE_LIBRARY_HEAP(CDeckEventQueue)
