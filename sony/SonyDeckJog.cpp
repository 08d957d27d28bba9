// CSonyDeck::JogFast: a jog as an operator's jog wheel makes it. The tape is brought to a still
// picture, runs towards the target at a speed that falls with the distance left (fast far off,
// slow near), is stilled a few frames short, and the last frames are frame steps, each one
// confirmed by the timecode before the next. One reading and at most one command a frame, the
// working rule of 9-pin controllers.
#include <cmath>
#include <cstdint>

#include "platform/Platform.h"
#include "sony/SonyBlock.h"
#include "sony/SonyDeck.h"
#include "timecode/FrameRates.h"
#include "timecode/Signed32.h"
#include "timecode/TimeCode.h"

namespace platform = machctl::platform;

namespace {

using machctl::ClampTo32;
using machctl::FramesPerDay;
using machctl::FramesPerSecond;

// Far off the tape runs at most at the protocol's shuttle speed (about 50 x play); nearer, at
// the distance left over a time constant (each frame closes a share of the gap), and never
// faster than a transport that slows down by 50 x play a second could stop in the distance.
const double kTopSpeed = 50.0;
const double kApproachSeconds = 0.15;
const double kDeceleration = 50.0;
// The still is sent when the tape, going on for two frames (a reading late, the deck's
// response) and then slowing down, would come to rest within a frame and a half of the target.
const double kResponseFrames = 2.0;
const double kStillWithin = 1.5;
// Within this many frames of the target the rest is frame steps: on a deck a step takes a
// frame or so, about what a run would need to close the gap and stop.
const std::int64_t kStepFrames = 5;
// Bounds: the still picture must hold within 10 s (a deck coming down from full shuttle), the
// distance left must shrink at least once a second, a step must show within 4 frames, and a
// jog makes at most 6 runs and 12 steps.
const std::uint32_t kStillWaitMs = 10000;
const std::uint32_t kNoProgressMs = 1000;
const int kStepWaitFrames = 4;
const int kRuns = 6;
const int kMostSteps = 12;

std::uint32_t Now() {
    return platform::TickCountMilliseconds();
}

std::uint32_t Since(std::uint32_t tick) {
    return static_cast<std::uint32_t>(Now() - tick);
}

// One fast jog. Positions are counted unwrapped from the first reading: each reading adds its
// difference from the last one, taken the short way round the 24-hour clock, so a run across
// midnight counts on past it.
template <typename Refresh>
class FastJog {
  public:
    FastJog(CSonyDeck& deck, Refresh refresh) : m_Deck(deck), m_Refresh(refresh) {}

    long Run(std::int32_t frames, long* moved) {
        EMachineState state = eMachineStateUnknown;
        long result = m_Refresh(state);
        if (result != 0 || state == eMachineStateNoTape || state == eMachineStateUnknown) {
            return result;  // no tape, or no answer: nothing moves
        }
        if (state != eMachineStatePause) {
            result = StillAndSettle();
        } else {
            result = Read();
        }
        if (result != 0) {
            return result;
        }
        m_Start = m_Position;
        m_Target = m_Position + frames;
        result = Land();
        if (moved != nullptr) {
            *moved = ClampTo32(m_Position - m_Start);
        }
        return result;
    }

  private:
    // Runs and steps until a settled reading shows the target.
    long Land() {
        int steps = 0;
        for (int run = 0; run < kRuns;) {
            const std::int64_t left = m_Target - m_Position;
            if (left == 0) {
                return 0;
            }
            long result = 0;
            if (left >= -kStepFrames && left <= kStepFrames && steps < kMostSteps) {
                ++steps;
                result = Step(left > 0);
            } else {
                ++run;
                result = Approach();
                if (result == 0) {
                    result = StillAndSettle();
                }
            }
            if (result != 0) {
                return result;
            }
        }
        return m_Target == m_Position ? 0 : MACHERR_SHUTTLE_FAILED;
    }

    // Sends the still picture, then reads status and time once a frame until the deck reports
    // the still (or a cue point, where it is still too) and two readings a frame apart agree.
    long StillAndSettle() {
        long result = m_Deck.Pause();
        const std::uint32_t began = Now();
        bool still = false;
        while (result == 0) {
            const std::int64_t before = m_Position;
            const bool hadReading = m_HasReading;
            Pace();
            EMachineState state = eMachineStateUnknown;
            result = m_Refresh(state);
            if (result == 0) {
                result = Read();
            }
            if (result != 0) {
                break;
            }
            const bool wasStill = still;
            still = state == eMachineStatePause || state == eMachineStateCued;
            if (wasStill && still && hadReading && before == m_Position) {
                return 0;
            }
            if (Since(began) >= kStillWaitMs) {
                return MACHERR_SHUTTLE_FAILED;  // the tape never came to rest
            }
        }
        return result;
    }

    // Runs towards the target, a reading a frame, until the tape at the speed it was last seen
    // to move would come to rest near enough for steps; the still command is the caller's. A
    // command or reading that fails ends it, the tape stilled.
    long Approach() {
        double sent = 0.0;
        std::int64_t closest = Distance();
        std::uint32_t closedAt = Now();
        std::int64_t seenAt = m_Position;
        std::uint32_t seenTick = Now();
        double moving = 0.0;  // frames a second between the last two readings
        for (;;) {
            const double rate = FramesPerSecond(m_Format);
            const double left = static_cast<double>(m_Target - m_Position);
            const double response = kResponseFrames / rate;
            const double slowing = kDeceleration * rate;
            // Where a still sent now leaves the tape: on for the response, then slowing down.
            auto coasting = [&](double speed) {
                return speed * response + speed * speed / (2 * slowing);
            };
            const double room = std::fabs(left) - kStillWithin;
            const bool towards = moving == 0.0 || (moving > 0) == (left > 0);
            if (room <= 0 || (towards && coasting(std::fabs(moving)) >= room)) {
                return 0;
            }
            // The distance left over the time constant, but no faster than a speed that would
            // coast through half the room, nor than the top speed.
            const double halfRoom =
                slowing * (std::sqrt(response * response + room / slowing) - response);
            double wanted = std::fmin(std::fabs(left) / kApproachSeconds, halfRoom);
            wanted = std::fmin(wanted / rate, kTopSpeed);
            const double speed = left > 0 ? wanted : -wanted;
            if ((speed > 0) != (sent > 0) ||
                SonySpeedData(std::fabs(speed)) != SonySpeedData(std::fabs(sent))) {
                const long result = m_Deck.Shuttle(speed);
                if (result != 0) {
                    m_Deck.Pause();
                    return result;
                }
                sent = speed;
            }
            Pace();
            const long result = Read();
            if (result != 0) {
                m_Deck.Pause();
                return result;
            }
            const std::uint32_t elapsed = Since(seenTick);
            if (elapsed > 0) {
                moving = static_cast<double>(m_Position - seenAt) * 1000.0 / elapsed;
                seenAt = m_Position;
                seenTick = Now();
            }
            if (Distance() < closest) {
                closest = Distance();
                closedAt = Now();
            } else if (Since(closedAt) >= kNoProgressMs) {
                m_Deck.Pause();
                return MACHERR_SHUTTLE_FAILED;  // the tape does not follow
            }
        }
    }

    // One frame step towards the target, confirmed by a reading that shows the tape moved.
    long Step(bool forward) {
        const std::int64_t before = m_Position;
        long result = forward ? m_Deck.FrameStepForward() : m_Deck.FrameStepReverse();
        for (int frame = 0; result == 0 && frame < kStepWaitFrames; ++frame) {
            Pace();
            result = Read();
            if (result == 0 && m_Position != before) {
                return 0;
            }
        }
        return result != 0 ? result : MACHERR_SHUTTLE_FAILED;  // the deck did not step
    }

    std::int64_t Distance() const {
        const std::int64_t left = m_Target - m_Position;
        return left < 0 ? -left : left;
    }

    // Reads the timecode and moves the unwrapped position by the reading's difference.
    long Read() {
        CTimeCode reading;
        const long result = m_Deck.GetTimeCode(reading);
        if (result != 0) {
            return result;
        }
        m_Format = reading.GetTimeCodeFormat();
        m_PeriodMs = static_cast<std::uint32_t>(std::lround(1000.0 / FramesPerSecond(m_Format)));
        const std::int64_t count = reading.GetTotalFrames();
        if (!m_HasReading) {
            m_HasReading = true;
            m_Position = count;
        } else {
            const std::int64_t day = FramesPerDay(m_Format);
            std::int64_t step = (count - m_Last) % day;
            step += step > day / 2 ? -day : (step <= -day / 2 ? day : 0);
            m_Position += step;
        }
        m_Last = count;
        return 0;
    }

    // Waits for the next frame: one reading and at most one command a frame.
    void Pace() {
        const std::int32_t ahead = machctl::ToSigned32(m_Next - Now());
        if (m_Paced && ahead > 0) {
            platform::SleepMilliseconds(static_cast<std::uint32_t>(ahead));
        }
        m_Paced = true;
        m_Next = Now() + m_PeriodMs;
    }

    CSonyDeck& m_Deck;
    Refresh m_Refresh;
    ETimeCodeFormat m_Format = eTimeCodeFormatNonDrop;
    std::uint32_t m_PeriodMs = 33;
    bool m_HasReading = false;
    std::int64_t m_Last = 0;
    std::int64_t m_Position = 0;
    std::int64_t m_Start = 0;
    std::int64_t m_Target = 0;
    bool m_Paced = false;
    std::uint32_t m_Next = 0;
};

}  // namespace

long CSonyDeck::JogFast(long frames, long* moved) {
    if (moved != nullptr) {
        *moved = 0;
    }
    auto refresh = [this](EMachineState& state) { return RefreshDeviceState(state); };
    FastJog<decltype(refresh)> jog(*this, refresh);
    return jog.Run(ClampTo32(frames), moved);
}
