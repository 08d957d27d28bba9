// The deck's exchanges on a thread of their own, for the commands that keep watching.
//
// The worker reads the timecode (and, for the panel, the status) over and over and runs the
// commands it is given, in order; the main thread reads what it found without ever waiting
// on the line. When the deck stops answering, the worker keeps asking and reconnects by
// itself; the main thread sees how long ago the last answer came.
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
    // With status: the state, the flags and the status bytes of the same reading.
    EMachineState state = eMachineStateUnknown;
    bool remote = false;
    bool standBy = false;
    unsigned char status[16] = {};
    std::string lastAction;  // "play: done", the outcome of the last command run
    std::string running;     // the command under way, if any
    std::size_t commandsWaiting = 0;
    long commandsDone = 0;
};

class DeckWorker {
  public:
    DeckWorker(CommandMachine& machine, bool withStatus, std::chrono::milliseconds period);
    ~DeckWorker();

    DeckReading Reading();
    CommandMachine& Machine() { return m_Machine; }
    // Queues a command for the worker; its outcome shows in lastAction under the given name.
    void Submit(const std::string& name, std::function<long(CommandMachine&)> command);
    // Asks the worker to end and waits for it at most the given time. False when it is still
    // inside a library call: the caller must then end the process (EndProcess, which closes the
    // port; the worker connects no more).
    bool Finish(std::chrono::milliseconds bound);

  private:
    void Run();
    void ReadOnce();

    CommandMachine& m_Machine;
    const bool m_WithStatus;
    const std::chrono::milliseconds m_Period;
    std::mutex m_Lock;
    std::condition_variable m_Wake;
    bool m_Stop = false;
    bool m_Ended = false;
    DeckReading m_Reading;
    std::deque<std::pair<std::string, std::function<long(CommandMachine&)>>> m_Commands;
    int m_Failures = 0;
    std::thread m_Thread;
};

}  // namespace machctl_cli

#endif
