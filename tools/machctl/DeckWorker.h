// The deck watched for the commands that keep watching (the panel, tc --watch, log).
//
// A deck monitor (monitor/DeckMonitor.h) reads the timecode every frame, and the status every
// few frames, on a thread of its own; what it reports is kept here as the last reading, which
// the main thread takes without ever waiting on the line, and is handed on to a listener of the
// command's own. The commands the worker is given run in order on another thread, and go on
// the line between the monitor's reads (each read holds the machine's lock for one exchange);
// the monitor starts no read while a command waits to run or runs, for at most a frame.
// When the line is lost, that thread makes the connection anew once a second.
#ifndef MACHCTL_TOOLS_MACHCTL_DECKWORKER_H
#define MACHCTL_TOOLS_MACHCTL_DECKWORKER_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "machine/MachineDefs.h"
#include "monitor/DeckMonitor.h"
#include "sony/SonyDeckDefs.h"

namespace machctl_cli {

class CommandMachine;

struct DeckReading {
    long readings = 0;  // answered readings so far; a new one when this grows
    bool answering = false;
    std::chrono::steady_clock::time_point lastAnswer;
    std::time_t lastAnswerWallClock = 0;
    std::uint32_t timeWord = 0;
    ETimeCodeFormat format = eTimeCodeFormatUndetermined;
    unsigned char timeKind = SONY_TIME_KIND_NONE;  // the kind the deck returned
    bool colourFrame = false;
    // With status: the state, the flags and the status bytes of the last status read that
    // changed them.
    EMachineState state = eMachineStateUnknown;
    bool remote = false;
    bool standBy = false;
    unsigned char status[16] = {};
    std::string lastAction;  // "play: done", the outcome of the last command run
    std::string running;     // the command under way, if any
    std::size_t commandsWaiting = 0;
    long commandsDone = 0;
};

// How the monitor reads.
struct WatchSettings {
    int statusEvery = 1;  // frames between status reads; 0 reads none
    EDeckMonitorRate rate = eDeckMonitorRateDeck;
    ESonyTimeSource userBits = eSonyTimeSourceAuto;  // a user-bits source: read with each frame
    CDeckMonitorListener* listener = nullptr;        // also given every event, on its thread
    // Called on the command thread after each connection it makes anew once the line was
    // lost, with whether it connected; before the next command runs.
    std::function<void(bool connected)> reconnected;
};

class DeckWorker {
  public:
    DeckWorker(CommandMachine& machine, const WatchSettings& settings);
    ~DeckWorker();

    DeckReading Reading();
    CommandMachine& Machine() { return m_Machine; }
    // Queues a command for the worker; its outcome shows in lastAction under the given name. The
    // monitor is told at once, and defers a read that falls due until the command has run (at
    // most a frame), so the command does not wait behind a read begun before it reached the
    // command thread.
    void Submit(const std::string& name, std::function<long(CommandMachine&)> command);
    // Asks the worker to end and waits for it at most the given time, then stops the monitor
    // (after the read under way). False when the command thread is still inside a library
    // call: the caller must then end the process (EndProcess, which closes the port; the worker
    // connects no more). After it the settings' listener is called no more.
    bool Finish(std::chrono::milliseconds bound);

  private:
    // The monitor's events, taken into the reading and handed on.
    class Events : public CDeckMonitorListener {
      public:
        explicit Events(DeckWorker& worker) : m_Worker(worker) {}
        void OnEvent(const SDeckEvent& event) override;

      private:
        DeckWorker& m_Worker;
    };
    void Run();

    CommandMachine& m_Machine;
    CDeckMonitorListener* const m_Listener;
    const std::function<void(bool)> m_Reconnected;
    std::mutex m_Lock;
    std::condition_variable m_Wake;
    bool m_Stop = false;
    bool m_Ended = false;
    bool m_MonitorStopped = false;
    bool m_LineLost = false;
    DeckReading m_Reading;
    std::deque<std::pair<std::string, std::function<long(CommandMachine&)>>> m_Commands;
    Events m_Events;
    CDeckMonitor m_Monitor;
    std::thread m_Thread;
};

}  // namespace machctl_cli

#endif
