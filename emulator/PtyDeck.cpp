/*
 * Runs an emulated deck against the real clock: its line is opened first, then served in a loop of
 * service and wait until the stop flag is set. While serving, a tracer may stand between the deck
 * and the caller's observer, printing the traffic and handing it on.
 */
#include "emulator/PtyDeck.h"

#include <utility>

#include "emulator/DeckLine.h"

namespace machctl {
namespace emulator {
namespace {

void PrintBytes(std::FILE* out, const char* arrow, const Bytes& bytes) {
    std::fprintf(out, "%s", arrow);
    for (unsigned char byte : bytes) {
        std::fprintf(out, " %02X", byte);
    }
}

// Prints each command and its reply, and passes the traffic on to the runner's observer.
class Tracer : public LineObserver {
  public:
    Tracer(EmulatedDeck& deck, std::FILE* trace, LineObserver* observer)
        : m_Deck(deck), m_Trace(trace), m_Observer(observer) {}

    void OnCommand(const Bytes& command, std::uint64_t firstByteNs) override {
        if (m_Trace != nullptr) {
            PrintBytes(m_Trace, "<-", command);
            // The deck has answered by the time it calls here, so LastReply belongs to this
            // command.
            PrintBytes(m_Trace, "   ->", m_Deck.LastReply());
            std::fprintf(m_Trace, "   (%s, %s)\n", TransportName(m_Deck.Model().Mode()),
                         m_Deck.Model().TimecodeText().c_str());
            std::fflush(m_Trace);
        }
        if (m_Observer != nullptr) {
            m_Observer->OnCommand(command, firstByteNs);
        }
    }
    void OnReplyEnd(const Bytes& reply, std::uint64_t lastByteNs) override {
        if (m_Observer != nullptr) {
            m_Observer->OnReplyEnd(reply, lastByteNs);
        }
    }

  private:
    EmulatedDeck& m_Deck;
    std::FILE* m_Trace;
    LineObserver* m_Observer;
};

}  // namespace

void RecordPositions(EmulatedDeck& deck, std::function<void(const PositionMark&)> listener) {
    // The model is brought up to the clock before the listener is set, so this catching up is not
    // reported to the new listener.
    deck.Model().Advance(MonotonicNs() / 1000u);
    deck.Model().SetPositionListener(std::move(listener));
}

bool OpenDeckLine(EmulatedDeck& deck, const std::string& address, std::string* error) {
    CSonyDevice& device = deck.Device();
    if (device.Open(address.c_str()) != 0) {
        *error = device.LineError();
        return false;
    }
    deck.PaceArrivals(address == "pty");
    return true;
}

void ServeDeck(EmulatedDeck& deck, const std::atomic<bool>& stop, std::FILE* trace,
               LineObserver* observer) {
    CSonyDevice& device = deck.Device();
    Tracer tracer(deck, trace, observer);
    deck.SetObserver(trace != nullptr || observer != nullptr ? &tracer : nullptr);
    DeckLineWait wait;
    while (!stop) {
        // A failed service does not end the loop; the wait is told of it instead. The stop flag is
        // read once a round, so stopping takes effect after the current wait returns.
        const bool failed = device.Service() != 0;
        wait.Wait(device.PollHandle(), device.NextDeadlineUs(), failed);
    }
    // The tracer lives on this stack frame, and the deck outlives it, so the deck must let go of
    // the pointer here.
    deck.SetObserver(nullptr);
}

}  // namespace emulator
}  // namespace machctl
