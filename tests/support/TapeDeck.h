// A small simulated tape transport for the jog tests: the tape moves at the commanded speed on
// the virtual clock, and the deck answers status and time sense from it. Knobs make it a deck
// whose tape does not follow the command, follows it the wrong way, never settles, never
// reports a still picture, refuses the pause or the jog, reports a wobbling position, garbles
// or stops answering time sense, turns round mid-run, or stops answering at all.
#ifndef MACHCTL_TESTS_TAPEDECK_H
#define MACHCTL_TESTS_TAPEDECK_H

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/SimPlatform.h"
#include "tests/support/ScriptedDeck.h"

namespace machctl_test {

class TapeDeck {
  public:
    static constexpr double kPlayFramesPerMs = 0.03;  // 30 frames a second

    TapeDeck(long portIndex, double startFrame)
        : device(machctl::sim::AttachDevice(portIndex)), position(startFrame) {
        lastUpdate = machctl::sim::TickCount();
        stillSince = lastUpdate - 1000;  // a still picture from the start
        device->onWrite = [this](machctl::sim::Device& self, const Bytes& frame,
                                 std::uint32_t now) {
            Advance(now);
            frames.push_back({now, frame});
            if (loseLine && static_cast<std::int32_t>(now - lineLostAt) >= 0) {
                return;  // the line is lost
            }
            if (frame[0] == 0x61 && frame[1] == 0x0C && timeRepliesLeft >= 0 &&
                timeRepliesLeft-- == 0) {
                timeRepliesLeft = 0;
                self.Deliver(Bytes(7, 0), now + replyDelayMs);  // time sense fails from now on
                return;
            }
            if (frame[0] == 0x61 && frame[1] == 0x0C && garbledTimeReplies > 0 &&
                static_cast<std::int32_t>(now - garbleFrom) >= 0) {
                --garbledTimeReplies;
                self.Deliver(Bytes(7, 0x55), now + replyDelayMs);
                return;
            }
            if (turnAt != 0 && static_cast<std::int32_t>(now - turnAt) >= 0) {
                follow = -follow;  // the tape turns round
                turnAt = 0;
            }
            self.Deliver(Answer(frame, now), now + replyDelayMs);
        };
    }
    TapeDeck(const TapeDeck&) = delete;
    TapeDeck& operator=(const TapeDeck&) = delete;
    ~TapeDeck() { device->onWrite = nullptr; }

    // The tape as it stands at the current virtual time, in whole frames.
    long Frame() {
        Advance(machctl::sim::TickCount());
        return static_cast<long>(std::floor(position));
    }
    void Play() {
        Advance(machctl::sim::TickCount());
        playing = true;
        speed = playFramesPerMs;
    }
    // Frames of one kind, with the virtual time each was written.
    std::vector<std::uint32_t> TimesOf(const Bytes& frame) const {
        std::vector<std::uint32_t> times;
        for (const auto& f : frames) {
            if (f.second == frame) {
                times.push_back(f.first);
            }
        }
        return times;
    }

    std::shared_ptr<machctl::sim::Device> device;
    double position;
    double follow = 1.0;  // how the tape follows the command: 1, 0 (stuck) or -1
    double playFramesPerMs = kPlayFramesPerMs;  // the deck's own frame clock at play
    bool remote = true;
    bool threaded = true;
    bool neverStill = false;
    double driftAfterPause = 0.0;  // frames per ms the tape keeps moving after a pause
    std::uint32_t stillDelayMs = 150;
    bool refusePause = false;
    bool refuseJog = false;  // NAKs the jog commands 21 11 N and 21 21 N with N > 0
    std::uint32_t replyDelayMs = 2;
    int garbledTimeReplies = 0;  // from garbleFrom on, this many time replies are garbage
    std::uint32_t garbleFrom = 0;
    std::uint32_t turnAt = 0;  // when nonzero: the tape follows the other way from then on
    bool wobble =
        false;  // from wobbleFrom on, time replies 1 or 2 frames ahead, in turn each second
    std::uint32_t wobbleFrom = 0;
    int timeRepliesLeft = -1;  // time sense answered this many more times; -1: always
    double endFrame = 1e12;    // the tape's end
    bool loseLine = false;
    std::uint32_t lineLostAt = 0;  // virtual time the line is lost, when loseLine is set
    std::vector<std::pair<std::uint32_t, Bytes>> frames;

  private:
    void Advance(std::uint32_t now) {
        position +=
            follow * speed * static_cast<double>(static_cast<std::int32_t>(now - lastUpdate));
        if (position < 0) {
            position = 0;
        }
        if (position > endFrame) {
            position = endFrame;
        }
        lastUpdate = now;
    }
    Bytes Answer(const Bytes& frame, std::uint32_t now) {
        if (frame[0] == 0x61 && frame[1] == 0x20) {
            return Status(now);
        }
        if (frame[0] == 0x61 && frame[1] == 0x0C) {
            return Time(now);
        }
        if (frame[0] == 0x20 && frame[1] == 0x01) {
            Play();
        } else if (frame[0] == 0x20 && frame[1] == 0x00) {
            playing = false;
            speed = 0;
        } else if (frame[0] == 0x21 && frame[1] == 0x11 && frame[2] == 0 && refusePause) {
            return kNakReply;
        } else if (frame[0] == 0x21 && (frame[1] == 0x11 || frame[1] == 0x21) && frame[2] != 0 &&
                   refuseJog) {
            return kNakReply;
        } else if (frame[0] == 0x21 && (frame[1] == 0x11 || frame[1] == 0x21)) {
            playing = false;
            const double magnitude = kPlayFramesPerMs * std::pow(10.0, frame[2] / 32.0 - 2.0);
            if (frame[1] == 0x11 && frame[2] == 0) {
                speed = driftAfterPause;  // jog forward at data 0: the still picture
                stillSince = now;
            } else {
                speed = frame[1] == 0x11 ? magnitude : -magnitude;
            }
        }
        return kAckReply;
    }
    Bytes Status(std::uint32_t now) {
        Bytes reply = {0x7F, 0x20};
        reply.resize(17, 0);
        reply[2] = static_cast<unsigned char>((remote ? 0 : 0x01) | (threaded ? 0 : 0x20));
        reply[3] = playing ? 0x01 : 0;
        const bool still = threaded && !playing && speed == driftAfterPause && !neverStill &&
                           static_cast<std::int32_t>(now - stillSince - stillDelayMs) >= 0;
        const bool jogging = !playing && !still && speed != 0;
        reply[4] = static_cast<unsigned char>((still ? 0x02 : 0) | (jogging ? 0x10 : 0));
        return WithChecksum(reply);
    }
    Bytes Time(std::uint32_t now) {
        long frame = static_cast<long>(std::floor(position));
        if (wobble && static_cast<std::int32_t>(now - wobbleFrom) >= 0) {
            frame += 1 + static_cast<long>((now - wobbleFrom) / 1000 % 2);
        }
        auto bcd = [](long v) { return static_cast<unsigned char>((v / 10) * 16 + v % 10); };
        return WithChecksum({0x74, 0x04, bcd(frame % 30), bcd(frame / 30 % 60),
                             bcd(frame / 1800 % 60), bcd(frame / 108000)});
    }

    double speed = 0;
    bool playing = false;
    std::uint32_t lastUpdate = 0;
    std::uint32_t stillSince = 0;
};

}  // namespace machctl_test

#endif
