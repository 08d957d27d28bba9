/*
 * Keeps a deck's readings up to date on a thread of its own, so that the user of the class does
 * not wait for the serial line. Submitted commands run on the same thread, one at a time and ahead
 * of the next reading. m_Lock guards the shared reading, the queue and the flags, and is let go
 * during exchanges with the deck.
 */
#include "tools/machctl/DeckWorker.h"

#include <cstring>

#include "timecode/TimeCode.h"
#include "tools/Describe.h"
#include "tools/machctl/DeckMachine.h"

namespace machctl_cli {
namespace {

// After this many unanswered readings in a row the connection is made anew, once a second.
const int kFailuresBeforeReconnect = 3;

}  // namespace

DeckWorker::DeckWorker(CommandMachine& machine, bool withStatus, std::chrono::milliseconds period)
    : m_Machine(machine), m_WithStatus(withStatus), m_Period(period) {
    // Started in the body, after the initialisers, because Run uses the machine and the period at
    // once.
    m_Thread = std::thread([this] { Run(); });
}

DeckWorker::~DeckWorker() {
    // After Finish the thread is joined or detached, so it is not joinable and is not waited for
    // twice.
    if (m_Thread.joinable()) {
        Finish(std::chrono::hours(1));
    }
}

DeckReading DeckWorker::Reading() {
    std::lock_guard<std::mutex> guard(m_Lock);
    DeckReading reading = m_Reading;
    reading.commandsWaiting = m_Commands.size();
    // A long command (a jog) makes no readings, but its exchanges show the deck answers.
    const auto lastExchange = m_Machine.LastAnswer();
    // The steady time is turned into a wall-clock time by its age: an exchange 3 seconds ago,
    // asked about at 12:00:10, is shown as 12:00:07.
    if (reading.readings > 0 && lastExchange > reading.lastAnswer) {
        const auto now = std::chrono::steady_clock::now();
        reading.lastAnswerWallClock =
            std::time(nullptr) -
            std::chrono::duration_cast<std::chrono::seconds>(now - lastExchange).count();
        reading.lastAnswer = lastExchange;
    }
    return reading;
}

void DeckWorker::Submit(const std::string& name, std::function<long(CommandMachine&)> command) {
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Commands.emplace_back(name, std::move(command));
    m_Wake.notify_all();
}

// The wait gives up the lock, which Run needs in order to see m_Stop and set m_Ended. After false
// the thread still uses this object, so the caller must keep it alive until the process ends.
bool DeckWorker::Finish(std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> guard(m_Lock);
    m_Stop = true;
    m_Wake.notify_all();
    if (!m_Wake.wait_for(guard, bound, [this] { return m_Ended; })) {
        m_Thread.detach();  // inside a library call; ends with the process
        return false;
    }
    guard.unlock();
    m_Thread.join();
    return true;
}

void DeckWorker::ReadOnce() {
    CTimeCode timeCode;
    bool answered = m_Machine.GetTimeCode(timeCode) == 0;
    const unsigned char timeKind = m_Machine.GetLastTimeKind();
    const bool colourFrame = m_Machine.LastTimeIsColourFrame() != 0;
    EMachineState state = eMachineStateUnknown;
    bool remote = false;
    bool standBy = false;
    if (answered && m_WithStatus) {
        state = m_Machine.GetDeviceState();
        remote = m_Machine.InRemoteMode() != 0;
        standBy = m_Machine.InStandByMode() != 0;
        // With status wanted, a timecode alone is not enough: an unknown state makes the whole
        // reading count as a failure.
        answered = state != eMachineStateUnknown;
    }
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Reading.answering = answered;
    // Only the flag and the failure count change, so the values of the last good reading stay on
    // show.
    if (!answered) {
        ++m_Failures;
        return;
    }
    m_Failures = 0;
    ++m_Reading.readings;
    m_Reading.lastAnswer = std::chrono::steady_clock::now();
    m_Reading.lastAnswerWallClock = std::time(nullptr);
    m_Reading.timeWord = timeCode.GetEncodedTimeCodeHMSF();
    m_Reading.format = timeCode.GetTimeCodeFormat();
    m_Reading.timeKind = timeKind;
    m_Reading.colourFrame = colourFrame;
    m_Reading.state = state;
    m_Reading.remote = remote;
    m_Reading.standBy = standBy;
    std::memcpy(m_Reading.status, m_Machine.Status().m_Data, sizeof m_Reading.status);
}

void DeckWorker::Run() {
    auto lastReconnect = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> guard(m_Lock);
    while (!m_Stop) {
        if (!m_Commands.empty()) {
            // Moved out of the queue before the lock is let go, so a Submit during a long command
            // can change the queue freely.
            auto command = std::move(m_Commands.front());
            m_Commands.pop_front();
            m_Reading.running = command.first;
            guard.unlock();
            const long result = command.second(m_Machine);
            guard.lock();
            m_Reading.running.clear();
            ++m_Reading.commandsDone;
            m_Reading.lastAction =
                command.first + ": " + (result == 0 ? "done" : machctl_tools::CodeName(result));
            // Goes back for the next command without a reading between. A stop is seen here too,
            // and commands still queued are then dropped.
            continue;
        }
        const auto started = std::chrono::steady_clock::now();
        // The second condition spaces the attempts: with a 200 ms period, three failures can pass
        // within a second, yet the reconnection waits until a full second has gone by since the
        // last one.
        const bool reconnect = m_Failures >= kFailuresBeforeReconnect &&
                               started - lastReconnect >= std::chrono::seconds(1);
        guard.unlock();
        if (reconnect) {
            lastReconnect = started;
            m_Machine.ReleaseHardware();
            m_Machine.EstablishCommunication();
        }
        ReadOnce();
        guard.lock();
        // Counted from the start of the round, so the reading's own time is part of the period:
        // after 50 ms of a 200 ms period it sleeps for 150. A command or a stop ends the sleep
        // early.
        m_Wake.wait_until(guard, started + m_Period,
                          [this] { return m_Stop || !m_Commands.empty(); });
    }
    m_Ended = true;
    m_Wake.notify_all();
}

}  // namespace machctl_cli
