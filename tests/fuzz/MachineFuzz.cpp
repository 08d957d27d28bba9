// Structured libFuzzer target: the input is a program for a Sony machine on the simulated
// backend and for the deck at the other end of its line.
//
// The first bytes choose the port and the deck (control, cassette, status length, tape
// format), the virtual start time and an allocation that fails. Then each operation byte picks
// a public operation (with its argument from the next bytes), and every block the machine
// writes takes one control byte that shapes the reply: the emulator's own answer, none, cut
// short, one byte changed, bytes of the input's own, late, twice, or a platform primitive that
// fails for the rest of the operation. Time is virtual: nothing sleeps.
//
// Invariants, checked after every operation: the result is 0, a code of the table or a
// positive system error; the virtual time stays within the operation's bound; a port exists
// exactly while communication is established, and the device is open exactly then. The
// sanitizers find the rest (out-of-bounds access, use after free, leaks). The deck emulator is
// also fed the raw input as received bytes; its replies must be well-formed blocks.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "device/DeviceBlock.h"
#include "emulator/DeckSettings.h"
#include "emulator/EmulatedDeck.h"
#include "platform/SimPlatform.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/support/Operations.h"

namespace {

using machctl::sim::Bytes;
using machctl::sim::Primitive;

class Input {
  public:
    Input(const std::uint8_t* data, std::size_t size) : m_Data(data), m_Size(size) {}
    bool Done() const { return m_At >= m_Size; }
    std::uint8_t Byte() { return m_At < m_Size ? m_Data[m_At++] : 0; }
    std::uint32_t Word() {
        std::uint32_t word = 0;
        for (int i = 0; i < 4; ++i) {
            word = word << 8 | Byte();
        }
        return word;
    }

  private:
    const std::uint8_t* m_Data;
    std::size_t m_Size;
    std::size_t m_At = 0;
};

void FeedTheDeck(const std::uint8_t* data, std::size_t size) {
    machctl::emulator::EmulatedDeck deck(machctl::emulator::DeckConfig{}, {}, {});
    machctl::device::BlockDecoder replies;
    std::uint64_t now = 0;
    for (std::size_t i = 0; i < size; ++i) {
        now += (data[i] & 0x07) == 0x07 ? 11000 : 300;  // now and then a gap that ends a block
        for (const auto& out : deck.Receive(&data[i], 1, now)) {
            FUZZ_CHECK(
                replies.Feed(out.byte, 0) != machctl::device::BlockDecoder::Result::BadChecksum,
                "the deck sent a block with a wrong checksum");
        }
    }
}

// Operations per input: longer programs are made of shorter ones that the fuzzer has kept.
const int kMostOperations = 12;
// Reply delays; the first (what a control byte of 0, or the input's end, gives) is a studio
// deck's, so an exchange reads its reply on the second poll, 10 ms on.
const std::uint32_t kDelaysMs[8] = {2, 0, 1, 5, 9, 16, 30, 60};
const Primitive kFailable[] = {
    Primitive::SetQueueSizes, Primitive::Purge,         Primitive::SetTimeouts,
    Primitive::ReadSettings,  Primitive::WriteSettings, Primitive::SetEventMask,
    Primitive::DropDtr,       Primitive::CountQueued,   Primitive::Read,
    Primitive::Write,         Primitive::Close,         Primitive::Open};

// The deck on the simulated device: the emulator answers, and the input decides what of its
// answer reaches the line, and when.
class FuzzedDeck {
  public:
    FuzzedDeck(long portIndex, const machctl::emulator::DeckSettings& settings,
               std::uint64_t timeScale, Input& input)
        : m_Deck(settings.config, settings.timing, {}),
          m_TimeScale(timeScale),
          m_Device(machctl::sim::AttachDevice(portIndex)),
          m_Input(input) {
        m_Device->onWrite = [this](machctl::sim::Device& self, const Bytes& block,
                                   std::uint32_t now) { Answer(self, block, now); };
    }
    FuzzedDeck(const FuzzedDeck&) = delete;
    FuzzedDeck& operator=(const FuzzedDeck&) = delete;
    ~FuzzedDeck() { m_Device->onWrite = nullptr; }

    machctl::sim::Device& Device() { return *m_Device; }
    void ClearFailures() {
        for (Primitive primitive : kFailable) {
            m_Device->Fail(primitive, false);
        }
    }

  private:
    void Answer(machctl::sim::Device& self, const Bytes& block, std::uint32_t now) {
        m_ElapsedUs += static_cast<std::uint64_t>(now - m_LastTick) * 1000 * m_TimeScale;
        m_LastTick = now;
        Bytes reply;
        for (const auto& out : m_Deck.Receive(block.data(), block.size(), m_ElapsedUs)) {
            reply.push_back(out.byte);
        }
        const std::uint8_t control = m_Input.Byte();
        switch (control & 7) {
            case 4:
                reply.clear();
                break;
            case 5:
                reply.resize(reply.empty() ? 0 : m_Input.Byte() % reply.size());
                break;
            case 6:
                if (!reply.empty()) {
                    const std::size_t at = m_Input.Byte() % reply.size();
                    reply[at] = static_cast<unsigned char>(reply[at] ^ (m_Input.Byte() | 1));
                }
                break;
            case 7: {
                reply.resize(m_Input.Byte() % 24);
                for (unsigned char& byte : reply) {
                    byte = m_Input.Byte();
                }
                break;
            }
            default:
                break;
        }
        const std::uint32_t delay = kDelaysMs[(control >> 3) & 7];
        self.Deliver(reply, now + delay);
        if ((control & 0x40) != 0) {
            self.Deliver(reply, now + delay + m_Input.Byte() % 20);  // a late duplicate
        }
        if ((control & 0x80) != 0) {
            self.Fail(kFailable[m_Input.Byte() % (sizeof kFailable / sizeof kFailable[0])]);
        }
    }

    machctl::emulator::EmulatedDeck m_Deck;
    std::uint64_t m_TimeScale;
    std::shared_ptr<machctl::sim::Device> m_Device;
    Input& m_Input;
    std::uint32_t m_LastTick = machctl::sim::TickCount();
    std::uint64_t m_ElapsedUs = 0;
};

// One operation chosen by the input, with its virtual-time bound.
long RunOperation(CSonyMachine& machine, Input& input, const machctl_test::Bounds& bounds,
                  std::uint64_t* bound) {
    const std::uint8_t choice = input.Byte();
    // Jogs read the timecode every millisecond of their run: they come only from 0xF2, and
    // short, to keep the pace.
    static const std::vector<const machctl_test::Operation*> table = [] {
        std::vector<const machctl_test::Operation*> operations;
        for (const auto& operation : machctl_test::Operations()) {
            if (std::string(operation.name).compare(0, 3, "Jog") != 0) {
                operations.push_back(&operation);
            }
        }
        return operations;
    }();
    if (choice < 0xF0) {
        const machctl_test::Operation& operation = *table[choice % table.size()];
        *bound = operation.bound(bounds);
        return operation.run(machine);
    }
    switch (choice) {
        case 0xF0: {
            const double speeds[] = {0.0,
                                     -0.0,
                                     1.0,
                                     -1.0,
                                     1e6,
                                     -1e-9,
                                     std::numeric_limits<double>::quiet_NaN(),
                                     std::numeric_limits<double>::infinity()};
            *bound = bounds.Acknowledged();
            return machine.Shuttle(speeds[input.Byte() % 8] * (1 + input.Byte() / 64.0));
        }
        case 0xF1: {
            CTimeCode target;
            target.SetEncodedTimeCodeHMSF(static_cast<long>(input.Word()));
            *bound = bounds.Acknowledged();
            return machine.Cue(target);
        }
        case 0xF2: {
            const long frames = static_cast<std::int8_t>(input.Byte()) % 4;
            *bound = bounds.Jog(frames);
            return machine.Jog(frames);
        }
        case 0xF3:
            *bound = 0;
            machine.ResetTimeCodeFormatForNextPlay();
            return 0;
        case 0xF4: {
            // The probe of every index; the machine's own port is released first.
            *bound = 5 * machctl_test::Bounds(0).Status();
            machine.QuerryHardware();
            return 0;
        }
        case 0xF5: {
            *bound = 0;
            CSonyMachine copy(machine);
            FUZZ_CHECK(copy.GetSerialPort() == nullptr, "a copy holds no port");
            copy = machine;
            FUZZ_CHECK(copy.GetCommunicationEstablished() == 0, "a copy is idle");
            return 0;
        }
        default:
            *bound = 0;
            machine.SetSerialPortIndex(input.Byte() % 3);
            return 0;
    }
}

void RunProgram(const std::uint8_t* data, std::size_t size) {
    machctl::sim::Reset();
    Input input(data, size);
    const std::uint8_t deckByte = input.Byte();
    const long portIndex = (deckByte & 1) != 0 ? 0 : 1;
    machctl::emulator::DeckSettings settings;
    settings.config.local = (deckByte & 2) != 0;
    settings.config.cassetteIn = (deckByte & 4) == 0;
    settings.config.statusBytesLimit = (deckByte & 8) != 0 ? 10 : 16;
    const machctl::emulator::TapeFormat formats[] = {machctl::emulator::TapeFormat::NonDrop30,
                                                     machctl::emulator::TapeFormat::DropFrame2997,
                                                     machctl::emulator::TapeFormat::Pal25};
    settings.config.format = formats[(deckByte >> 4) % 3];
    // The deck's tape mostly runs fast (a jog reads the timecode every millisecond until the
    // tape gets there); at its true pace now and then.
    const std::uint64_t timeScales[] = {100, 1000, 10, 1};
    const std::uint64_t timeScale = timeScales[deckByte >> 6];
    machctl::sim::SetCallLogging(false);
    machctl::sim::SetTickCount(input.Word());
    const std::uint8_t failing = input.Byte();
    {
        FuzzedDeck deck(portIndex, settings, timeScale, input);
        std::unique_ptr<CSonyMachine> machine(new CSonyMachine);
        if (machine == nullptr) {
            return;
        }
        machine->SetSerialPortIndex(portIndex);
        if ((failing & 0x80) != 0) {
            machctl::sim::FailNthAllocation((failing & 0x0F) + 1u);
        }
        std::uint64_t bound = machctl_test::Bounds(portIndex).Status();
        std::uint32_t start = machctl::sim::TickCount();
        long result = machine->EstablishCommunication() == 1 ? 0 : 1;
        for (int step = 0;; ++step) {
            const std::uint32_t took = machctl::sim::TickCount() - start;
            FUZZ_CHECK(machctl_test::IsValidResult(result), "a result outside the table");
            FUZZ_CHECK(took <= bound, "an operation outside its time bound");
            const bool established = machine->GetCommunicationEstablished() != 0;
            FUZZ_CHECK((machine->GetSerialPort() != nullptr) == established,
                       "a port exists exactly while communication is established");
            FUZZ_CHECK(established || !deck.Device().open, "a device open without communication");
            if (input.Done() || step == kMostOperations) {
                break;
            }
            deck.ClearFailures();
            // Only the deck's port can be established, whatever index is set later.
            const machctl_test::Bounds bounds(portIndex);
            start = machctl::sim::TickCount();
            result = RunOperation(*machine, input, bounds, &bound);
        }
        deck.ClearFailures();
        machine->ReleaseHardware();
        FUZZ_CHECK(!deck.Device().open, "released: the device is closed");
    }
    machctl::sim::Reset();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FeedTheDeck(data, size);
    RunProgram(data, size);
    return 0;
}
