#include "sony/SonyMachine.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "machine/DeviceName.h"
#include "platform/LibraryHeap.h"
#include "platform/LockScope.h"
#include "platform/Platform.h"
#include "platform/RelaxedAtomic.h"
#include "sony/SonyBlock.h"
#include "sony/SonyCommands.h"
#include "timecode/Signed32.h"
#include "timecode/TimeCode.h"

namespace platform = machctl::platform;

MACHCTL_DEFINE_LIBRARY_HEAP(CSonyMachine)

namespace {

using namespace machctl::sony;
using machctl::ClampTo32;

const unsigned char kStatusSenseBlock[] = {kSense, kStatusSense,
                                           static_cast<unsigned char>(kLongestStatus)};
const unsigned char kCurrentTimeSenseBlock[] = {kSense, kCurrentTimeSense,
                                                static_cast<unsigned char>(eSonyTimeSourceAuto)};

// Time data: the largest frames byte a drop-frame reply may carry without its flag.
const unsigned char kLargestUndecidedFrames = 0x24;  // above it a tape cannot be drop-frame

const std::uint32_t kJogCheckMs = 1000;
// Bringing a moving tape to a still picture: questions 100 ms apart for at most ten seconds
// (enough for a deck coming down from full shuttle), then 10 agreeing pairs of timecode reads
// in a row, for at most another ten seconds.
const std::uint32_t kPausePollMs = 100;
const std::uint32_t kPauseWaitMs = 10000;
const std::uint32_t kSettlingPauseMs = 100;
const int kSettledPairs = 10;
const std::uint32_t kSettlingWaitMs = 10000;
// The longest one frame of a jog takes: the jog speed (speed data 0x17, 0.052 x play) at 24
// frames a second, the slowest rate a deck runs, moves a frame in 796 ms; 0.05 x play gives
// 834 ms. A jog of n frames runs its loop for at most n times this plus one check.
const std::uint64_t kJogMsPerFrame = 834;

std::int32_t CountOf(CTimeCode& value) {
    return machctl::LowSigned32(value.GetTotalFrames());
}

// The tick count has reached the deadline, across its 2^32 wrap.
bool Reached(std::uint32_t deadline) {
    return machctl::ToSigned32(platform::TickCountMilliseconds() - deadline) >= 0;
}

// Milliseconds since construction, counted in 64 bits across the tick count's wrap (asked at
// least once every 49 days).
class ElapsedTime {
  public:
    ElapsedTime() : m_Last(platform::TickCountMilliseconds()) {}
    std::uint64_t Milliseconds() {
        const std::uint32_t now = platform::TickCountMilliseconds();
        m_Total += static_cast<std::uint32_t>(now - m_Last);
        m_Last = now;
        return m_Total;
    }

  private:
    std::uint32_t m_Last;
    std::uint64_t m_Total = 0;
};

}  // namespace

CSonyMachine::CSonyMachine() : m_ReplyBuffer{}, m_CommandBuffer{} {
    m_SonyStatus.ResetStatus();
    m_SerialMachineType = eSerialMachineSony;
    machctl::SetDeviceName(m_NameOfDevice, machctl::kDeviceNameUnits, "Sony");
    m_Mutex = platform::CreateRecursiveLock();
}

CSonyMachine::CSonyMachine(const CSonyMachine& other) : CSerialMachine(other) {
    m_SonyStatus = other.m_SonyStatus;
    std::memcpy(m_ReplyBuffer, other.m_ReplyBuffer, sizeof m_ReplyBuffer);
    std::memcpy(m_CommandBuffer, other.m_CommandBuffer, sizeof m_CommandBuffer);
    m_Mutex = platform::CreateRecursiveLock();  // two machines never share a lock
}

CSonyMachine& CSonyMachine::operator=(const CSonyMachine& other) {
    if (this != &other) {
        CSerialMachine::operator=(other);
        std::memcpy(m_ReplyBuffer, other.m_ReplyBuffer, sizeof m_ReplyBuffer);
        std::memcpy(m_CommandBuffer, other.m_CommandBuffer, sizeof m_CommandBuffer);
        m_SonyStatus = other.m_SonyStatus;
    }
    return *this;
}

CSonyMachine::~CSonyMachine() {
    {
        // A transaction another thread is running on this machine ends first.
        platform::LockScope scope(m_Mutex);
    }
    platform::DestroyLock(m_Mutex);
}

unsigned char CSonyMachine::EstablishCommunication() {
    platform::LockScope scope(m_Mutex);
    return CSerialMachine::EstablishCommunication();
}

unsigned char CSonyMachine::ReAcquirePort() {
    platform::LockScope scope(m_Mutex);
    return CSerialMachine::ReAcquirePort();
}

void CSonyMachine::ReleasePort() {
    platform::LockScope scope(m_Mutex);
    CSerialMachine::ReleasePort();
}

long CSonyMachine::ConfigureSerialPort() {
    if (m_SerialPort == nullptr) {
        return MACHERR_PORT_NOT_OPEN;
    }
    m_SerialPort->SetSerialPortBufferSizes(1024, 1024);  // a refusal does not stop the set-up
    return m_SerialPort->ConfigureSerialPort(eSpeed38400, eParityOdd, eStopBitsOne, eDataBits8);
}

long CSonyMachine::Transact(const unsigned char* command, long commandLength, Reply reply,
                            long replyLength, int attempts, long refusalCode, CTimeCode* timeCode) {
    // A machine whose lock could not be made runs nothing unguarded.
    return platform::WithLock(m_Mutex, MACHERR_OUT_OF_MEMORY, [&] {
        std::memcpy(m_CommandBuffer, command, static_cast<std::size_t>(commandLength));
        ComputeCheckSum(m_CommandBuffer, commandLength, &m_CommandBuffer[commandLength]);
        long result = 0;
        for (int left = attempts; left > 0; --left) {
            PrepareReply(reply);
            result =
                SendCommandSync(commandLength + 1, m_CommandBuffer, replyLength, m_ReplyBuffer);
            if (result == 0) {
                result = JudgeReply(reply, refusalCode, timeCode);
                if (result == 0) {
                    break;
                }
            }
        }
        return result;
    });
}

void CSonyMachine::PrepareReply(Reply reply) {
    switch (reply) {
        case Reply::Acknowledgement:
        case Reply::StatusData:
            // A read that gets fewer bytes than asked (possible on index 0) must not find a
            // previous reply's bytes and take them for an answer.
            std::memset(m_ReplyBuffer, 0, sizeof m_ReplyBuffer);
            break;
        case Reply::TimeData:
            m_ReplyBuffer[0] = m_ReplyBuffer[1] = m_ReplyBuffer[2] = m_ReplyBuffer[3] = 0;
            m_ReplyBuffer[5] = 0;
            m_ReplyBuffer[6] = 0x7F;
            break;
    }
}

long CSonyMachine::JudgeReply(Reply reply, long refusalCode, CTimeCode* timeCode) {
    switch (reply) {
        case Reply::Acknowledgement:
            return m_ReplyBuffer[0] == kAck[0] && m_ReplyBuffer[1] == kAck[1] ? 0 : refusalCode;
        case Reply::StatusData:
            return TakeStatusReply();
        case Reply::TimeData:
            return TakeTimeReply(*timeCode);
    }
    return refusalCode;
}

long CSonyMachine::AcknowledgedCommand(unsigned char cmd1, unsigned char cmd2, long refusalCode) {
    const unsigned char block[] = {cmd1, cmd2};
    return Transact(block, sizeof block, Reply::Acknowledgement, kAckLength, kCommandAttempts,
                    refusalCode, nullptr);
}

long CSonyMachine::TransportCommand(unsigned char command, long refusalCode) {
    return AcknowledgedCommand(kTransportControl, command, refusalCode);
}

long CSonyMachine::Play() {
    return TransportCommand(kPlay, MACHERR_PLAY_FAILED);
}
long CSonyMachine::Stop() {
    return TransportCommand(kStop, MACHERR_STOP_FAILED);
}
long CSonyMachine::Rewind() {
    return TransportCommand(kRewind, MACHERR_REWIND_FAILED);
}
long CSonyMachine::FastForward() {
    return TransportCommand(kFastForward, MACHERR_FAST_FORWARD_FAILED);
}
long CSonyMachine::Eject() {
    return TransportCommand(kEject, MACHERR_EJECT_FAILED);
}
long CSonyMachine::ReleaseTape() {
    return TransportCommand(kStandbyOff, MACHERR_RELEASE_TAPE_FAILED);
}

long CSonyMachine::GetStatus() {
    return Transact(kStatusSenseBlock, sizeof kStatusSenseBlock, Reply::StatusData,
                    kStatusReplyLength, kCommandAttempts, MACHERR_STATUS_FAILED, nullptr);
}

long CSonyMachine::TakeStatusReply() {
    // Status data return 7n 20: the count nibble and the checksum are not examined.
    if ((m_ReplyBuffer[0] & kGroupMask) != kStatusReturnGroup ||
        m_ReplyBuffer[1] != kStatusReturn) {
        SetDeviceState(eMachineStateUnknown);
        return MACHERR_STATUS_FAILED;
    }
    std::memcpy(m_SonyStatus.m_Data, &m_ReplyBuffer[kHeaderLength],
                kLongestStatus);  // byte 15 keeps its value
    UpdateStateFromStatus();
    return 0;
}

void CSonyMachine::UpdateStateFromStatus() {
    CSonyStatus& status = m_SonyStatus;
    SetRemoteMode(status.IsLocalControlSet() == 0 ? 1 : 0);
    SetStandByMode(status.IsStandBySet() != 0 ? 1 : 0);
    // The first row that holds decides.
    if (status.IsCueUpSet() != 0 && (status.IsStopSet() != 0 || status.IsStillSet() != 0)) {
        SetDeviceState(eMachineStateCued);
        if (status.IsStillSet() == 0) {
            Stop();  // a cued deck that reports stop is held there; the result does not matter
        }
    } else if (status.IsShuttleSet() != 0) {
        SetDeviceState(status.IsStillSet() != 0 ? eMachineStatePause : eMachineStateShuttle);
    } else if (status.IsStopSet() != 0) {
        SetDeviceState(eMachineStateStop);
    } else if (status.IsStillSet() != 0) {
        SetDeviceState(eMachineStatePause);
    } else if (status.IsPlaySet() != 0) {
        SetDeviceState(eMachineStatePlay);
    } else if (status.IsFastForwardSet() != 0) {
        SetDeviceState(eMachineStateFastForward);
    } else if (status.IsRewindSet() != 0) {
        SetDeviceState(eMachineStateRewind);
    } else if (status.IsRecSet() != 0) {
        // Recording has no state of its own: the state stays as it was.
    } else if (status.IsEjectSet() != 0 || status.IsTapeUnthreadedSet() != 0) {
        SetDeviceState(eMachineStateNoTape);
    } else if (status.IsJogSet() != 0) {
        SetDeviceState(eMachineStateJog);
    }
}

long CSonyMachine::GetTimeCode(CTimeCode& timeCode) {
    return Transact(kCurrentTimeSenseBlock, sizeof kCurrentTimeSenseBlock, Reply::TimeData,
                    kTimeReplyLength, kTimeSenseAttempts, MACHERR_TIMECODE_FAILED, &timeCode);
}

long CSonyMachine::TakeTimeReply(CTimeCode& timeCode) {
    unsigned char sum = 0;
    ComputeCheckSum(m_ReplyBuffer, kTimeReplyLength - 1, &sum);
    if (m_ReplyBuffer[0] != kTimeDataReturn) {
        return MACHERR_TIMECODE_FAILED;
    }
    if (m_ReplyBuffer[6] != sum) {
        return MACHERR_TIMECODE_CHECKSUM;
    }
    // Flag bits are masked off each digit pair.
    timeCode.SetFromBCDHours(m_ReplyBuffer[5] & 0x3F);
    timeCode.SetFromBCDMinutes(m_ReplyBuffer[4] & 0x7F);
    timeCode.SetFromBCDSeconds(m_ReplyBuffer[3] & 0x7F);
    timeCode.SetFromBCDFrames(m_ReplyBuffer[2] & 0x3F);
    // The format changes only on evidence: the drop-frame flag, or a frames byte no
    // drop-frame reply could carry without that flag.
    const unsigned char frames = m_ReplyBuffer[2];
    if ((frames & kDropFrameFlag) != 0) {
        machctl::RelaxedStore(m_CurrentTimeCodeFormat, eTimeCodeFormatDropFrame);
    } else if (frames > kLargestUndecidedFrames) {
        machctl::RelaxedStore(m_CurrentTimeCodeFormat, eTimeCodeFormatNonDrop);
    }
    timeCode.SetTimeCodeFormat(machctl::RelaxedLoad(m_CurrentTimeCodeFormat));
    return 0;
}

long CSonyMachine::Cue(CTimeCode& target) {
    const unsigned char block[] = {kCueUpGroup,
                                   kCueUpWithData,
                                   target.GetBCDFrames(),
                                   target.GetBCDSeconds(),
                                   target.GetBCDMinutes(),
                                   target.GetBCDHours()};
    return Transact(block, sizeof block, Reply::Acknowledgement, kAckLength, kCommandAttempts,
                    MACHERR_CUE_FAILED, nullptr);
}

long CSonyMachine::Shuttle(double speed) {
    machctl::RelaxedStore(m_ShuttleSpeed, speed);  // kept whatever the outcome
    unsigned char block[] = {kVariableSpeed, kJogForward, 0};
    if (speed != 0.0 && !std::isnan(speed)) {
        const double magnitude = std::fabs(speed);
        if (speed > 0) {
            block[1] = magnitude > 1.0 ? kShuttleForward : kJogForward;
        } else {
            block[1] = magnitude > 1.0 ? kShuttleReverse : kJogReverse;
        }
        block[2] = SonySpeedData(magnitude);
    }
    return Transact(block, sizeof block, Reply::Acknowledgement, kAckLength, kCommandAttempts,
                    MACHERR_SHUTTLE_FAILED, nullptr);
}

long CSonyMachine::Pause() {
    return Shuttle(0.0);
}

long CSonyMachine::WaitForPause() {
    ElapsedTime waited;
    for (bool first = true;; first = false) {
        if (!first) {
            if (waited.Milliseconds() >= kPauseWaitMs) {
                return MACHERR_SHUTTLE_FAILED;  // the machine never reported a still picture
            }
            platform::SleepMilliseconds(kPausePollMs);
        }
        EMachineState state = eMachineStateUnknown;
        const long failed = RefreshDeviceState(state);
        if (failed != 0) {
            return failed;  // the line failed: no point asking again
        }
        if (state == eMachineStatePause) {
            return 0;
        }
    }
}

long CSonyMachine::WaitForSteadyTimeCode(CTimeCode& position, CTimeCode& target) {
    ElapsedTime waited;
    int agreeing = kSettledPairs;
    do {
        if (waited.Milliseconds() >= kSettlingWaitMs) {
            return MACHERR_SHUTTLE_FAILED;  // the tape kept moving after the pause
        }
        long result = GetTimeCode(position);
        if (result == 0) {
            platform::SleepMilliseconds(kSettlingPauseMs);
            result = GetTimeCode(target);
        }
        if (result != 0) {
            return result;  // a failed read leaves a count that proves nothing
        }
        agreeing = CountOf(position) != CountOf(target) ? kSettledPairs : agreeing - 1;
    } while (agreeing > 0);
    return 0;
}

long CSonyMachine::Jog(long frames) {
    const std::int32_t n = ClampTo32(frames);
    CTimeCode position(eTimeCodeFormatNonDrop);
    CTimeCode target(eTimeCodeFormatNonDrop);
    const EMachineState state = GetDeviceState();
    if (machctl::RelaxedLoad(m_RemoteMode) == 0 || state == eMachineStateNoTape ||
        state == eMachineStateUnknown) {
        return 0;  // under local control, or no tape: nothing moves
    }
    long result = 0;
    if (state != eMachineStatePause) {
        result = Pause();
        if (result == 0) {
            result = WaitForPause();
        }
        if (result != 0) {
            return result;
        }
        GetTimeCode(target);
        result = WaitForSteadyTimeCode(position, target);
        if (result != 0) {
            return result;
        }
    }
    result = GetTimeCode(position);
    const std::int32_t start = CountOf(position);
    target.SetTimeCodeFormat(position.GetTimeCodeFormat());
    // A target beyond either end of the 32-bit count is that end; the support library then
    // clamps it to the format's range, so the tape runs until it reaches it or stops.
    target.SetFromTotalFrames(ClampTo32(static_cast<std::int64_t>(start) + n));
    if (result != 0) {
        return result;
    }
    CTimeCode checkpoint(position);
    const std::uint32_t started = platform::TickCountMilliseconds();
    ElapsedTime jogging;
    if (n == 0) {
        Shuttle(0.0);
        return result;
    }
    const bool forward = n > 0;
    const std::uint64_t travelMs =
        static_cast<std::uint64_t>(forward ? static_cast<std::int64_t>(n)
                                           : -static_cast<std::int64_t>(n)) *
            kJogMsPerFrame +
        kJogCheckMs;
    result = Shuttle(forward ? SONY_JOG_SPEED : -SONY_JOG_SPEED);
    if (result != 0) {
        Shuttle(0.0);  // the jog was refused or unanswered: nothing moves, and that is no success
        return result;
    }
    // Short of the target: below it going forward, above it going back.
    auto shortOfTarget = [&] {
        return forward ? CountOf(position) < CountOf(target) : CountOf(target) < CountOf(position);
    };
    if (shortOfTarget()) {
        std::uint32_t deadline = started + kJogCheckMs;
        do {
            platform::SleepMilliseconds(1);
            // A failed read leaves the position as it was: if it is still so at the next
            // check, the run ends there, with the failed read's code.
            result = GetTimeCode(position);
            if (Reached(deadline)) {
                // Once a second: stop if the tape has not moved since the last check, or if it
                // is no further than where it started (it runs the wrong way).
                const bool noFurther =
                    forward ? CountOf(position) <= start : CountOf(position) >= start;
                if (CountOf(checkpoint) == CountOf(position) || noFurther) {
                    break;
                }
                deadline += kJogCheckMs;
                checkpoint = position;
            }
        } while (shortOfTarget() && jogging.Milliseconds() < travelMs);
    }
    Shuttle(0.0);
    return result;
}
