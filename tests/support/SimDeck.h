// The deck emulator as a simulated device: every block the library writes reaches the
// emulator at its virtual time, and the reply bytes arrive at the times the emulator gives.
#ifndef MACHCTL_TESTS_SIMDECK_H
#define MACHCTL_TESTS_SIMDECK_H

#include <cstdint>
#include <memory>

#include "emulator/DeckSettings.h"
#include "emulator/EmulatedDeck.h"
#include "platform/SimPlatform.h"

namespace machctl_test {

class SimDeck {
  public:
    explicit SimDeck(long portIndex, const machctl::emulator::DeckSettings& settings = {})
        : deck(settings.config, settings.timing, settings.faults),
          device(machctl::sim::AttachDevice(portIndex)),
          m_LastTick(machctl::sim::TickCount()) {
        device->onWrite = [this](machctl::sim::Device& self, const machctl::sim::Bytes& block,
                                 std::uint32_t now) {
            for (const auto& out : deck.Receive(block.data(), block.size(), NowUs(now))) {
                // Virtual time counts whole milliseconds: a byte arrives at the next one.
                const std::uint64_t arrival = (out.atUs + 999) / 1000;
                self.Deliver({out.byte},
                             m_LastTick + static_cast<std::uint32_t>(arrival - m_ElapsedUs / 1000));
            }
        };
    }
    SimDeck(const SimDeck&) = delete;
    SimDeck& operator=(const SimDeck&) = delete;
    ~SimDeck() { device->onWrite = nullptr; }

    // Brings the model up to the current virtual time.
    machctl::emulator::DeckModel& Model() {
        deck.Model().Advance(NowUs(machctl::sim::TickCount()));
        return deck.Model();
    }

    machctl::emulator::EmulatedDeck deck;
    std::shared_ptr<machctl::sim::Device> device;

  private:
    // The 32-bit virtual tick as a 64-bit microsecond clock, across its wrap.
    std::uint64_t NowUs(std::uint32_t tick) {
        m_ElapsedUs +=
            static_cast<std::uint64_t>(static_cast<std::uint32_t>(tick - m_LastTick)) * 1000;
        m_LastTick = tick;
        return m_ElapsedUs;
    }
    std::uint32_t m_LastTick;
    std::uint64_t m_ElapsedUs = 0;
};

}  // namespace machctl_test

#endif
