// libFuzzer target for both ends of the line.
//
// The input is split between the two: the deck emulator is fed it as received bytes (with
// gaps that abandon blocks now and then), and a Sony machine on the simulated backend gets it
// back as its device's replies to a round of commands. Neither may read or write out of
// bounds, whatever arrives; the emulator's own replies must be well-formed blocks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "emulator/Block.h"
#include "emulator/EmulatedDeck.h"
#include "platform/SimPlatform.h"
#include "sony/SonyMachine.h"
#include "timecode/TimeCode.h"

namespace {

void FeedTheDeck(const std::uint8_t* data, std::size_t size) {
    machctl::emulator::EmulatedDeck deck(machctl::emulator::DeckConfig{}, {}, {});
    machctl::emulator::BlockDecoder replies;
    std::uint64_t now = 0;
    for (std::size_t i = 0; i < size; ++i) {
        now += (data[i] & 0x07) == 0x07 ? 11000 : 300;
        for (const auto& out : deck.Receive(&data[i], 1, now)) {
            if (replies.Feed(out.byte, 0) == machctl::emulator::BlockDecoder::Result::BadChecksum) {
                std::abort();  // the deck sent a block with a wrong checksum
            }
        }
    }
}

void AnswerTheMachine(const std::uint8_t* data, std::size_t size) {
    machctl::sim::Reset();
    auto device = machctl::sim::AttachDevice(1);
    std::size_t at = 0;
    device->onWrite = [&](machctl::sim::Device& self, const machctl::sim::Bytes&,
                          std::uint32_t now) {
        // Each frame gets the next slice of the input, its length taken from the input too.
        if (at >= size) {
            return;
        }
        const std::size_t length = data[at++] % 24;
        machctl::sim::Bytes reply;
        for (std::size_t i = 0; i < length && at < size; ++i) {
            reply.push_back(data[at++]);
        }
        self.Deliver(reply, now + 1);
    };
    CSonyMachine machine;
    machine.SetSerialPortIndex(1);
    machine.EstablishCommunication();
    CTimeCode timeCode;
    machine.GetDeviceState();
    machine.GetTimeCode(timeCode);
    machine.Play();
    machine.Shuttle(-3.0);
    machine.Cue(timeCode);
    machine.InStandByMode();
    machine.ReleaseHardware();
    device->onWrite = nullptr;
    machctl::sim::Reset();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FeedTheDeck(data, size);
    AnswerTheMachine(data, size);
    return 0;
}
