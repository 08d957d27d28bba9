// Plays the tape and prints the timecode of every frame for a number of frames, as a deck
// monitor reports it on its own thread, with each reading's continuity; then stops.
//
//   monitor_timecode PORT [FRAMES]     FRAMES defaults to 30
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "ExampleHost.h"
#include "monitor/DeckEventNames.h"
#include "monitor/DeckMonitor.h"
#include "sony/SonyDeck.h"

// Called on the monitor's thread for each event; prints the readings.
class TimeCodePrinter : public CDeckMonitorListener {
  public:
    std::atomic<long> m_Readings{0};

    void OnTimeCode(const SDeckEvent& event) override {
        CTimeCode reading(event.format);
        reading.SetEncodedTimeCodeHMSF(static_cast<long>(event.timeCode));
        std::printf("timecode %s %s\n", TimeCodeText(reading).c_str(),
                    DeckContinuityName(event.continuity.verdict));
        ++m_Readings;
    }
};

int main(int argc, char** argv) {
    CSonyDeck deck;
    if (!ConnectToDeck(deck, argc, argv)) {
        return 1;
    }
    const long frames = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 30;
    if (deck.Play() != 0) {
        std::printf("the deck refused play\n");
        return 1;
    }
    TimeCodePrinter printer;
    CDeckMonitor monitor(deck);
    monitor.SetListener(&printer);
    if (monitor.Start() != 0) {
        return 1;
    }
    for (int wait = 0; wait < 1000 && printer.m_Readings < frames; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    monitor.Stop();
    deck.Stop();
    std::printf("monitored %lu frames, %lu missed\n",
                static_cast<unsigned long>(monitor.GetFramesRead()),
                static_cast<unsigned long>(monitor.GetMissedFrames()));
    return printer.m_Readings >= frames ? 0 : 1;
}
