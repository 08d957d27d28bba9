// A scripted 9-pin peer on a simulated port: it answers status sense with the status bytes
// it holds, time sense with its time reply and every other command with ACK, unless replies
// were scripted for that command. Every frame it receives is kept.
#ifndef MACHCTL_TESTS_SCRIPTEDDECK_H
#define MACHCTL_TESTS_SCRIPTEDDECK_H

#include <array>
#include <deque>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "platform/SimPlatform.h"

namespace machctl_test {

using machctl::sim::Bytes;

inline Bytes WithChecksum(Bytes block) {
    unsigned char sum = 0;
    for (unsigned char byte : block) {
        sum = static_cast<unsigned char>(sum + byte);
    }
    block.push_back(sum);
    return block;
}

const Bytes kAckReply = {0x10, 0x01, 0x11};
const Bytes kNakReply = {0x11, 0x12, 0x01, 0x24};  // undefined command
const Bytes kSilence = {};                         // no reply at all

class ScriptedDeck {
  public:
    explicit ScriptedDeck(long portIndex, std::uint32_t delayMs = 2)
        : device(machctl::sim::AttachDevice(portIndex)), delay(delayMs) {
        device->onWrite = [this](machctl::sim::Device& self, const Bytes& frame,
                                 std::uint32_t now) {
            frames.push_back(frame);
            const Bytes reply = ReplyTo(frame);
            if (!reply.empty()) {
                self.Deliver(reply, now + delay);
            }
        };
    }
    ScriptedDeck(const ScriptedDeck&) = delete;
    ScriptedDeck& operator=(const ScriptedDeck&) = delete;
    ~ScriptedDeck() { device->onWrite = nullptr; }

    // The next replies to a command (its first two bytes), used once each, in order.
    void Script(unsigned char cmd1, unsigned char cmd2, std::vector<Bytes> replies) {
        auto& queue = scripted[{cmd1, cmd2}];
        queue.insert(queue.end(), replies.begin(), replies.end());
    }
    // The status data reply the deck gives for its status bytes.
    Bytes StatusReply() const {
        Bytes reply = {0x7F, 0x20};
        reply.insert(reply.end(), status.begin(), status.end());
        return WithChecksum(reply);
    }
    std::size_t CountFrames(const Bytes& frame) const {
        std::size_t count = 0;
        for (const Bytes& f : frames) {
            count += f == frame ? 1 : 0;
        }
        return count;
    }

    std::shared_ptr<machctl::sim::Device> device;
    std::uint32_t delay;
    std::array<unsigned char, 15> status{};
    Bytes timeReply = WithChecksum({0x74, 0x04, 0x00, 0x00, 0x00, 0x01});  // 01:00:00:00
    std::vector<Bytes> frames;

  private:
    Bytes ReplyTo(const Bytes& frame) {
        if (frame.size() >= 2) {
            auto found = scripted.find({frame[0], frame[1]});
            if (found != scripted.end() && !found->second.empty()) {
                Bytes reply = found->second.front();
                found->second.pop_front();
                return reply;
            }
            if (frame[0] == 0x61 && frame[1] == 0x20) {
                return StatusReply();
            }
            if (frame[0] == 0x61 && frame[1] == 0x0C) {
                return timeReply;
            }
        }
        return kAckReply;
    }
    std::map<std::pair<unsigned char, unsigned char>, std::deque<Bytes>> scripted;
};

}  // namespace machctl_test

#endif
