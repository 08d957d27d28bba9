// The deck monitor's own thread against the emulator on a pseudo-terminal, on the real clock:
// it reads while another thread sends commands (announced to it), the commands all go
// through, the timecode events arrive on its thread (which sleeps with fine timers, the host's
// thread keeping its own), and Stop ends the thread. No timed assertion: the figures of the
// cadence are the virtual-clock tests' (tests/unit/DeckMonitorTest.cpp).
#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "monitor/DeckMonitor.h"
#include "sony/SonyDeck.h"
#include "tests/support/PtyServedDeck.h"

namespace {

class Counter : public CDeckMonitorListener {
  public:
    void OnTimeCode(const SDeckEvent& event) override {
        ++times;
        lastTimeCode = event.timeCode;
        timerSlackNs = prctl(PR_GET_TIMERSLACK);
    }
    std::atomic<int> times{0};
    std::atomic<int> timerSlackNs{-1};
    std::atomic<std::uint32_t> lastTimeCode{0};
};

TEST(DeckMonitorThreadTest, ReadsOnItsThreadWhileAnotherThreadSendsCommands) {
    const int hostSlack = prctl(PR_GET_TIMERSLACK);
    PtyServedDeck served;
    served.MapAsPort(1);
    served.Serve();
    CSonyDeck deck;
    deck.SetSerialPortIndex(1);
    ASSERT_EQ(deck.EstablishCommunication(), 1);
    Counter counter;
    CDeckEventQueue queue(64);
    CDeckMonitor monitor(deck);
    monitor.SetListener(&counter);
    ASSERT_EQ(monitor.Start(), 0);
    EXPECT_EQ(monitor.IsRunning(), 1);
    ASSERT_EQ(deck.Play(), 0);
    std::thread commands([&] {
        for (int i = 0; i < 40; ++i) {
            monitor.BeginCommand();  // the reads wait for it, from this thread
            EXPECT_EQ(deck.Play(), 0);
            monitor.EndCommand();
            CTimeCode now;
            EXPECT_EQ(deck.GetTimeCode(now), 0);
        }
    });
    commands.join();
    // The reads the commands held back may all come after them on a loaded machine.
    for (int i = 0; i < 10000 && counter.times.load() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Settings change under way; the queue takes over from the listener.
    monitor.SetFrameRate(eDeckMonitorRate25);
    monitor.SetStatusEvery(3);
    monitor.SetListener(&queue);
    SDeckEvent event{};
    while (queue.Pop(&event) == 0 || event.kind != eDeckEventTimeCode) {
        std::this_thread::yield();
    }
    monitor.Stop();
    EXPECT_EQ(monitor.IsRunning(), 0);
    EXPECT_GT(counter.times.load(), 0);
    EXPECT_NE(counter.lastTimeCode.load(), 0u);  // the emulator's tape starts past midnight
    EXPECT_EQ(monitor.GetListenerFailures(), 0u);
    // Its sleeps end within microseconds of their time, and the host's thread was not changed.
    EXPECT_EQ(counter.timerSlackNs.load(), 1000);
    EXPECT_EQ(prctl(PR_GET_TIMERSLACK), hostSlack);
    const std::uint32_t read = monitor.GetFramesRead();
    EXPECT_EQ(monitor.GetFramesRead(), read);  // stopped: nothing more is read
    deck.ReleaseHardware();
}

}  // namespace
