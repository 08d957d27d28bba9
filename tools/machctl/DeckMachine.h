// The machine the command drives, made in one place.
//
// CommandMachine adds to the library's Sony machine only what the command needs of its own:
// the status record of the last status sense, the last frame sent (to show which speed byte
// went out), when the deck last answered, and a switch that refuses every further exchange of other
// threads, so that a long operation stopped on a worker thread sends nothing more while this thread
// stops the tape. The machine is the extended Sony machine (device type, frame rate, NAK reasons,
// status length, time source, the edit transport, raw blocks); DeckBase names it here only.
#ifndef MACHCTL_TOOLS_MACHCTL_DECKMACHINE_H
#define MACHCTL_TOOLS_MACHCTL_DECKMACHINE_H

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "sony/SonyDeck.h"

namespace machctl_cli {

using DeckBase = CSonyDeck;

class CommandMachine : public DeckBase {
  public:
    // From now on only the calling thread exchanges frames; the others' exchanges fail at once.
    void KeepLineForThisThread();
    // Before the process ends: keeps the line for this thread and closes the port through the
    // library, which gives up the exclusive hold (TIOCEXCL) that would otherwise turn away
    // every later user of the device. An exchange under way ends first (both take the
    // machine's lock); no thread connects again after it.
    void ReleaseForGood();
    // Holds a still picture, as a jog begins (a pause, then until the readings stop changing;
    // nothing when the tape already stands still), and reads the timecode there: the point a
    // jog's frames count from.
    long HoldStill(CTimeCode& still);
    // Connects, unless the machine was released for good.
    unsigned char EstablishCommunication() override;
    CSonyStatus& Status() { return m_SonyStatus; }
    // The last frame this machine sent, checksum included.
    std::vector<unsigned char> LastFrame();
    // When an exchange last got its reply, whichever thread made it; the epoch when never.
    std::chrono::steady_clock::time_point LastAnswer();
    // The error bits when the last exchange's reply was a NAK, -1 when it was not.
    int LastRefusal() { return m_LastRefusal; }
    // The code of the last exchange that failed, 0 when none has.
    long LastFailure() { return m_LastFailure; }
    // The speed of the last variable-speed block sent (jog, var or shuttle: 21 cc N), in
    // multiples of play, negative in reverse; 0 before any and for the still picture.
    double LastCommandedSpeed() { return m_LastCommandedSpeed; }

  protected:
    long SendCommandSync(long sendLength, unsigned char* frame, long replyLength,
                         unsigned char* reply) override;

  private:
    std::atomic<bool> m_LineKept{false};
    std::thread::id m_Keeper;
    std::mutex m_FrameLock;
    std::vector<unsigned char> m_LastFrame;
    std::atomic<std::chrono::steady_clock::rep> m_LastAnswer{0};
    std::atomic<int> m_LastRefusal{-1};
    std::atomic<long> m_LastFailure{0};
    std::atomic<double> m_LastCommandedSpeed{0};
    // Taken before the machine's lock by connecting and by the release for good, so that a
    // worker's reconnection cannot open the port again once it is closed for good.
    std::mutex m_EndLock;
    bool m_Ended = false;
};

// Null when the library is out of memory.
std::unique_ptr<CommandMachine> CreateMachine();

}  // namespace machctl_cli

#endif
