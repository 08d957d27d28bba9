#include "tools/machctl/DeckWorker.h"

#include <cstring>

#include "sony/SonyStatus.h"
#include "tools/Describe.h"
#include "tools/machctl/DeckMachine.h"

namespace machctl_cli {
namespace {

// While the line is lost the connection is made anew this often.
const auto kReconnectEvery = std::chrono::seconds(1);
// The command thread looks at the line this often when it has nothing to run.
const auto kIdleLook = std::chrono::milliseconds(100);

bool CarriesStatus(EDeckEventKind kind) {
    return kind == eDeckEventTransport || DeckEventIsStatusFlag(kind) != 0;
}

}  // namespace

DeckWorker::DeckWorker(CommandMachine& machine, const WatchSettings& settings)
    : m_Machine(machine),
      m_Listener(settings.listener),
      m_Reconnected(settings.reconnected),
      m_Events(*this),
      m_Monitor(machine) {
    m_Monitor.SetFrameRate(settings.rate);
    m_Monitor.SetStatusEvery(settings.statusEvery);
    m_Monitor.SetUserBitsSource(settings.userBits);
    m_Monitor.SetListener(&m_Events);
    m_Monitor.Start();  // without memory for it no reading comes, and the deck shows silent
    m_Thread = std::thread([this] { Run(); });
}

DeckWorker::~DeckWorker() {
    // After Finish the thread is joined or detached, so it is not joinable and is not waited for
    // twice.
    if (m_Thread.joinable()) {
        Finish(std::chrono::hours(1));
    }
}

void DeckWorker::Events::OnEvent(const SDeckEvent& event) {
    {
        std::lock_guard<std::mutex> guard(m_Worker.m_Lock);
        DeckReading& reading = m_Worker.m_Reading;
        if (event.kind == eDeckEventTimeCode) {
            ++reading.readings;
            reading.answering = true;
            reading.lastAnswer = std::chrono::steady_clock::now();
            reading.lastAnswerWallClock = std::time(nullptr);
            reading.timeWord = event.timeCode;
            reading.format = event.format;
            reading.timeKind = event.timeKind;
            reading.colourFrame = event.colourFrame != 0;
        } else if (CarriesStatus(event.kind)) {
            CSonyStatus status;
            std::memcpy(status.m_Data, event.status, sizeof status.m_Data);
            std::memcpy(reading.status, event.status, sizeof reading.status);
            reading.state = event.state;
            reading.remote = status.IsLocalControlSet() == 0;
            reading.standBy = status.IsStandBySet() != 0;
        } else if (event.kind == eDeckEventLineLost) {
            reading.answering = false;
            m_Worker.m_LineLost = true;
        } else if (event.kind == eDeckEventLineBack) {
            m_Worker.m_LineLost = false;
        }
    }
    if (m_Worker.m_Listener != nullptr) {
        m_Worker.m_Listener->OnEvent(event);
    }
}

DeckReading DeckWorker::Reading() {
    std::lock_guard<std::mutex> guard(m_Lock);
    DeckReading reading = m_Reading;
    reading.commandsWaiting = m_Commands.size();
    // A command's exchanges show the deck answers too.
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
    // The monitor starts no read that would put the command behind it (ended when it returns).
    m_Monitor.BeginCommand();
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Commands.emplace_back(name, std::move(command));
    m_Wake.notify_all();
}

bool DeckWorker::Finish(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::unique_lock<std::mutex> guard(m_Lock);
    m_Stop = true;
    m_Wake.notify_all();
    if (!m_Wake.wait_until(guard, deadline, [this] { return m_Ended; })) {
        m_Thread.detach();  // inside a library call; ends with the process
        return false;
    }
    guard.unlock();
    m_Thread.join();
    // The listener first: it is called no more once this returns, whatever the monitor's
    // thread does. That thread may be inside a read a dead line holds for seconds, so it is
    // stopped on a thread of its own and waited for within the bound.
    m_Monitor.SetListener(nullptr);
    std::thread stopper([this] {
        m_Monitor.Stop();
        std::lock_guard<std::mutex> done(m_Lock);
        m_MonitorStopped = true;
        m_Wake.notify_all();
    });
    guard.lock();
    if (!m_Wake.wait_until(guard, deadline, [this] { return m_MonitorStopped; })) {
        stopper.detach();  // ends with the process
        return false;
    }
    guard.unlock();
    stopper.join();
    return true;
}

void DeckWorker::Run() {
    auto lastReconnect = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> guard(m_Lock);
    while (!m_Stop) {
        if (!m_Commands.empty()) {
            auto command = std::move(m_Commands.front());
            m_Commands.pop_front();
            m_Reading.running = command.first;
            guard.unlock();
            const long result = command.second(m_Machine);
            m_Monitor.EndCommand();
            guard.lock();
            m_Reading.running.clear();
            ++m_Reading.commandsDone;
            m_Reading.lastAction =
                command.first + ": " + (result == 0 ? "done" : machctl_tools::CodeName(result));
            continue;
        }
        if (m_LineLost && std::chrono::steady_clock::now() - lastReconnect >= kReconnectEvery) {
            guard.unlock();
            m_Machine.ReleaseHardware();
            const bool connected = m_Machine.EstablishCommunication() != 0;
            if (m_Reconnected) {
                m_Reconnected(connected);
            }
            guard.lock();
            lastReconnect = std::chrono::steady_clock::now();
            continue;
        }
        m_Wake.wait_for(guard, kIdleLook, [this] { return m_Stop || !m_Commands.empty(); });
    }
    // The commands left unrun are announced no more.
    for (; !m_Commands.empty(); m_Commands.pop_front()) {
        m_Monitor.EndCommand();
    }
    m_Ended = true;
    m_Wake.notify_all();
}

}  // namespace machctl_cli
