#include "sony/SonyMachine.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "machine/DeviceName.h"
#include "platform/LibraryHeap.h"
#include "platform/Platform.h"
#include "platform/RelaxedAtomic.h"
#include "timecode/Signed32.h"
#include "timecode/TimeCode.h"

namespace platform = machctl::platform;

MACHCTL_DEFINE_LIBRARY_HEAP(CSonyMachine)

namespace {

// Command blocks: CMD-1 (group, data count), CMD-2.
const unsigned char kTransportControl = 0x20;
const unsigned char kStopCommand = 0x00;
const unsigned char kPlayCommand = 0x01;
const unsigned char kStandbyOffCommand = 0x04;  // releases the tape
const unsigned char kEjectCommand = 0x0F;
const unsigned char kFastForwardCommand = 0x10;
const unsigned char kRewindCommand = 0x20;
const unsigned char kVariableSpeedGroup = 0x21;  // transport control with one data byte
const unsigned char kJogForward = 0x11;
const unsigned char kShuttleForward = 0x13;
const unsigned char kJogReverse = 0x21;
const unsigned char kShuttleReverse = 0x23;
const unsigned char kStatusSense[] = {0x61, 0x20, 0x0F};       // 15 bytes from byte 0
const unsigned char kCurrentTimeSense[] = {0x61, 0x0C, 0x03};  // LTC or VITC
const unsigned char kCueUpWithData[] = {0x24, 0x31};

// Replies.
const unsigned char kAck[] = {0x10, 0x01};
const unsigned char kStatusReturnGroup = 0x70;
const unsigned char kStatusReturnCommand = 0x20;
const unsigned char kTimeDataReturn = 0x74;
const unsigned char kDropFrameFlag = 0x40;
const unsigned char kLargestUndecidedFrames = 0x24;  // above it a tape cannot be drop-frame

const long kAckLength = 3;
const long kStatusReplyLength = 18;
const long kTimeReplyLength = 7;
const int kCommandAttempts = 3;
const int kTimeSenseAttempts = 20;

const double kJogSpeed = 0.05;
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

// Speed data N of a speed magnitude a: the ceiling of 32 log10(a) + 64, with the logarithm
// and the sum taken in extended precision and rounded to a double before the ceiling, limited
// to 0..255. Computed without floating-point functions so that every platform sends the same
// byte: kSpeedDataLimit[k] is the largest double a whose data byte is at most k, that is the
// largest double not above 10^((k + h - 64) / 32), h being half a unit in the last place of a
// double at k (sums within it round down to k). 0.1 thus gives 32, and 0.01, whose double lies
// just above 0.01, gives 1.
const double kSpeedDataLimit[255] = {
    0x1.47ae147ae147ap-7,  0x1.6020a364b1284p-7,  0x1.7a66224a8fc07p-7,  0x1.96a1677e76d1cp-7,
    0x1.b4f7e2b2c2a95p-7,  0x1.d591ce9e9fa1cp-7,  0x1.f89a66569d95ap-7,  0x1.0f200f5013417p-6,
    0x1.235a71c5ee5cbp-6,  0x1.39172d544868bp-6,  0x1.507315134befap-6,  0x1.698d22a4eb7d8p-6,
    0x1.84869f47f170fp-6,  0x1.a1834ffb91514p-6,  0x1.c0a9a4ee02692p-6,  0x1.e222ec75094e2p-6,
    0x1.030dc4ea03a72p-5,  0x1.1661980c18d49p-5,  0x1.2b2690ac7edeap-5,  0x1.4178395851097p-5,
    0x1.59742aa36710dp-5,  0x1.733a32673a19ap-5,  0x1.8eec7def5d56cp-5,  0x1.acafc74b77020p-5,
    0x1.ccab8602d2697p-5,  0x1.ef0a236a1fa63p-5,  0x1.09fc997063830p-4,  0x1.1dd4d72031d6fp-4,
    0x1.33281b6744ae1p-4,  0x1.4a12ad8379eb8p-4,  0x1.62b2f0cd55b57p-4,  0x1.7d298d03c8b77p-4,
    0x1.999999999999bp-4,  0x1.b828cc3ddd727p-4,  0x1.d8ffaadd33b0bp-4,  0x1.fc49c15e14865p-4,
    0x1.111aedafb9a9ep-3,  0x1.257b212323c53p-3,  0x1.3b607ff6227d9p-3,  0x1.52e813241811ep-3,
    0x1.6c310e3769f40p-3,  0x1.875cf8a95a82fp-3,  0x1.a48fda581eebap-3,  0x1.c3f06b4e265cfp-3,
    0x1.e5a84719edcd4p-3,  0x1.04f211fd3ad2dp-2,  0x1.186a0714c181cp-2,  0x1.2d55d3c925d0ep-2,
    0x1.43d1362484910p-2,  0x1.5bf9fe0f1f09cp-2,  0x1.75f034d79e966p-2,  0x1.91d647ae654bep-2,
    0x1.afd1354c40d52p-2,  0x1.d008bf0108a02p-2,  0x1.f2a79d6b34ac9p-2,  0x1.0beddc8f2a615p-1,
    0x1.1feb33c1c381fp-1,  0x1.3566562253c7ep-1,  0x1.4c7bbfcc7c63dp-1,  0x1.654a0ce83e4ccp-1,
    0x1.7ff2224115d9bp-1,  0x1.9c9758e458667p-1,  0x1.bb5fad00ab22ep-1,  0x1.dc73f044bae56p-1,
    0x1.0000000000002p+0,  0x1.13197fa6aa679p+0,  0x1.279fcaca404e8p+0,  0x1.3dae18daccd40p+0,
    0x1.5561a91ba8147p+0,  0x1.6ed9e96becb69p+0,  0x1.8a389ff3ab1d2p+0,  0x1.a7a217ed1e168p+0,
    0x1.c73d51c544712p+0,  0x1.e93436d3b123dp+0,  0x1.06d9e87713535p+1,  0x1.1a764310d7fa3p+1,
    0x1.2f892c7034a06p+1,  0x1.462e967c8987ap+1,  0x1.5e8488d9f1e24p+1,  0x1.78ab48bb6f454p+1,
    0x1.94c583ada5b56p+1,  0x1.b2f87d92e6cc5p+1,  0x1.d36c420d863c2p+1,  0x1.f64bd999fe9f0p+1,
    0x1.0de2c14fa8854p+2,  0x1.22057760a5642p+2,  0x1.37a8c26300ebfp+2,  0x1.4ee953b2f4f9bp+2,
    0x1.67e600b234628p+2,  0x1.82bfebaae8ba0p+2,  0x1.9f9aafbf9b7cep+2,  0x1.be9c90224de01p+2,
    0x1.dfeeaad15b504p+2,  0x1.01de978eb7401p+3,  0x1.151bcc206af5ep+3,  0x1.29c8762af4cf7p+3,
    0x1.4000000000002p+3,  0x1.57dfdf9055018p+3,  0x1.7187bd7cd0622p+3,  0x1.8d199f1180091p+3,
    0x1.aaba136292199p+3,  0x1.ca9063c6e7e43p+3,  0x1.ecc6c7f095e46p+3,  0x1.08c54ef432ce1p+4,
    0x1.1c86531b4ac6bp+4,  0x1.31c0a2444eb66p+4,  0x1.48906294d8283p+4,  0x1.6113d3d50df8bp+4,
    0x1.7b6b778c41c87p+4,  0x1.97ba3c1babe99p+4,  0x1.b625ab106e5aep+4,  0x1.d6d61aea4b169p+4,
    0x1.f9f6e4990f22bp+4,  0x1.0fdb4e7bd03fbp+5,  0x1.2423a94873e59p+5,  0x1.39ef68003f236p+5,
    0x1.515b71a392a69p+5,  0x1.6a86d538cebd3p+5,  0x1.8592f2fbc126ep+5,  0x1.a2a3a89fb2382p+5,
    0x1.c1df80dec17b3p+5,  0x1.e36fe695a2e88p+5,  0x1.03c0add7c12e1p+6,  0x1.1721da1570ac0p+6,
    0x1.2bf52ac2d9122p+6,  0x1.42563d7265102p+6,  0x1.5a62bf2885b35p+6,  0x1.743a93b5b2035p+6,
    0x1.9000000000007p+6,  0x1.add7d7746a422p+6,  0x1.cde9acdc047afp+6,  0x1.f06006d5e00b9p+6,
    0x1.0ab44c1d9b502p+7,  0x1.1e9a3e5c50eecp+7,  0x1.33fc3cf65daeep+7,  0x1.4af6a2b13f81cp+7,
    0x1.63a7e7e21d789p+7,  0x1.7e30cad562643p+7,  0x1.9ab47b3a0e327p+7,  0x1.b958c8ca51772p+7,
    0x1.da46556f523adp+7,  0x1.fda8cb2296e44p+7,  0x1.11d78aea44f8fp+8,  0x1.2645d0d26eee4p+8,
    0x1.3c3a4edfa975ep+8,  0x1.53d2221ac44fdp+8,  0x1.6d2c939a90df2p+8,  0x1.886b42004eec7p+8,
    0x1.a5b24e0c77508p+8,  0x1.c5288a87026ccp+8,  0x1.e6f7afbab170fp+8,  0x1.05a64963cf634p+9,
    0x1.192bb08b38ed2p+9,  0x1.2e25f01d85d18p+9,  0x1.44b0d94db179cp+9,  0x1.5cea509accd74p+9,
    0x1.76f275738f56ep+9,  0x1.92ebcccefe546p+9,  0x1.b0fb6ef2a7206p+9,  0x1.d14938a31e846p+9,
    0x1.f400000000008p+9,  0x1.0ca6e6a8c2695p+10, 0x1.20b20c0982ccdp+10, 0x1.363c0445ac074p+10,
    0x1.4d615f2502242p+10, 0x1.6640cdf3652a8p+10, 0x1.80fb4c33f51aap+10, 0x1.9db44b5d8f623p+10,
    0x1.bc91e1daa4d6bp+10, 0x1.ddbcfd8abafd3p+10, 0x1.00b0cd0448df8p+11, 0x1.13d77d7e72ea7p+11,
    0x1.286bf5659364cp+11, 0x1.3e897ef59e4eap+11, 0x1.564d6da4d6373p+11, 0x1.6fd745070aa9dp+11,
    0x1.8b48e29793d35p+11, 0x1.a8c6aaa17563cp+11, 0x1.c877b8813516fp+11, 0x1.ea86128062a79p+11,
    0x1.078f70c7ca925p+12, 0x1.1b3956946183fp+12, 0x1.305acdd4aee69p+12, 0x1.470fdbbcc33c1p+12,
    0x1.5f769cae07287p+12, 0x1.79af6c24e745ep+12, 0x1.95dd0fa11dd83p+12, 0x1.b424e4c1800d1p+12,
    0x1.d4af12d0732cap+12, 0x1.f7a6c002bde98p+12, 0x1.0e9d2557a8744p+13, 0x1.22cdc365f312cp+13,
    0x1.3880000000005p+13, 0x1.4fd0a052f303ap+13, 0x1.68de8f0be3800p+13, 0x1.83cb055717091p+13,
    0x1.a0b9b6ee42ad3p+13, 0x1.bfd101703e752p+13, 0x1.e13a1f40f2615p+13, 0x1.0290af1a799d6p+14,
    0x1.15db2d28a7063p+14, 0x1.2a961e76b4de4p+14, 0x1.40dd00455b177p+14, 0x1.58cd5cde0fa51p+14,
    0x1.7286f2bef83dfp+14, 0x1.8e2bdeb305e25p+14, 0x1.abe0c90e0bc4fp+14, 0x1.cbcd1648cd544p+14,
    0x1.ee1b1b3d78c83p+14, 0x1.097c2aa4e95e5p+15, 0x1.1d4ad350c12e5p+15, 0x1.3293cb903da8bp+15,
    0x1.49734cf9bd36ep+15, 0x1.6207ac3979e4fp+15, 0x1.7c718149daa03p+15, 0x1.98d3d2abf40b1p+15,
    0x1.b75443d988f28p+15, 0x1.d81b472e21175p+15, 0x1.fb545389654e4p+15, 0x1.10970ef8f0082p+16,
    0x1.24ed6bc247fbep+16, 0x1.3ac83801b6b1fp+16, 0x1.52446ead92915p+16, 0x1.6b81343f6fd77p+16,
    0x1.86a0000000007p+16, 0x1.a3c4c867afc49p+16, 0x1.c31632cedc601p+16, 0x1.e4bdc6acdccb5p+16,
    0x1.04741254e9ac4p+17, 0x1.17e2a0e627093p+17, 0x1.2cc45388977cdp+17, 0x1.4334dae11804bp+17,
    0x1.5b51f872d0c7cp+17, 0x1.753ba6146215dp+17, 0x1.91144056b1dd4p+17, 0x1.af00b415938e6p+17,
    0x1.cf28af6eb64d7p+17, 0x1.f1b6d65fc75aep+17, 0x1.0b6c7da8c75b1p+18, 0x1.1f602ded8054bp+18,
    0x1.34d0f1066b7d1p+18, 0x1.4bdb354e23b5fp+18, 0x1.649d8824f179fp+18, 0x1.7f38be744d12ep+18,
    0x1.9bd020382c849p+18, 0x1.ba899747d85e3p+18, 0x1.db8de19c51484p+18, 0x1.ff08c756f10ddp+18,
    0x1.1294aa67f5979p+19, 0x1.27110c7cd4ae9p+19, 0x1.3d14b435df50ep+19, 0x1.54bcd2b72c0a3p+19,
    0x1.6e28c6b2d9faep+19, 0x1.897a4602245e6p+19, 0x1.a6d58a58f735ap+19,
};

unsigned char SpeedData(double magnitude) {
    unsigned char data = 0;
    while (data < 255 && magnitude > kSpeedDataLimit[data]) {
        ++data;
    }
    return data;
}

std::int32_t CountOf(CTimeCode& value) {
    return machctl::LowSigned32(value.GetTotalFrames());
}

std::int32_t ClampTo32(std::int64_t wide) {
    if (wide > INT32_MAX) {
        return INT32_MAX;
    }
    return wide < INT32_MIN ? INT32_MIN : static_cast<std::int32_t>(wide);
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

// GetDeviceState answers with a state and swallows the codes of its status reads; Jog must
// still end on the first of them that fails. Status transactions record their failures here
// while a watch of the same machine is running on the calling thread. One per thread, plain
// data: a thread runs one jog at a time.
struct StatusFailureRecord {
    const CSonyMachine* watched;
    long firstFailure;
};
thread_local StatusFailureRecord t_statusFailures = {nullptr, 0};

class StatusFailureWatch {
  public:
    explicit StatusFailureWatch(const CSonyMachine* machine) : m_Saved(t_statusFailures) {
        t_statusFailures = {machine, 0};
    }
    ~StatusFailureWatch() { t_statusFailures = m_Saved; }
    StatusFailureWatch(const StatusFailureWatch&) = delete;
    StatusFailureWatch& operator=(const StatusFailureWatch&) = delete;
    long FirstFailure() const { return t_statusFailures.firstFailure; }

  private:
    StatusFailureRecord m_Saved;
};

void RecordStatusResult(const CSonyMachine* machine, long result) {
    if (result != 0 && t_statusFailures.watched == machine && t_statusFailures.firstFailure == 0) {
        t_statusFailures.firstFailure = result;
    }
}

// Holds a machine's lock for a scope; a machine without a lock runs unguarded.
class LockScope {
  public:
    explicit LockScope(void* lock) : m_Lock(lock) {
        if (m_Lock != nullptr) {
            platform::AcquireLock(m_Lock);
        }
    }
    ~LockScope() {
        if (m_Lock != nullptr) {
            platform::ReleaseLock(m_Lock);
        }
    }
    LockScope(const LockScope&) = delete;
    LockScope& operator=(const LockScope&) = delete;

  private:
    void* m_Lock;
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
    // A transaction another thread is running on this machine ends first.
    platform::AcquireLock(m_Mutex);
    platform::ReleaseLock(m_Mutex);
    platform::DestroyLock(m_Mutex);
}

unsigned char CSonyMachine::EstablishCommunication() {
    LockScope scope(m_Mutex);
    return CSerialMachine::EstablishCommunication();
}

unsigned char CSonyMachine::ReAcquirePort() {
    LockScope scope(m_Mutex);
    return CSerialMachine::ReAcquirePort();
}

void CSonyMachine::ReleasePort() {
    LockScope scope(m_Mutex);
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
    if (m_Mutex == nullptr) {
        return MACHERR_OUT_OF_MEMORY;  // the lock could not be made: nothing runs unguarded
    }
    platform::AcquireLock(m_Mutex);
    std::memcpy(m_CommandBuffer, command, static_cast<std::size_t>(commandLength));
    ComputeCheckSum(m_CommandBuffer, commandLength, &m_CommandBuffer[commandLength]);
    long result = 0;
    for (int left = attempts; left > 0; --left) {
        PrepareReply(reply);
        result = SendCommandSync(commandLength + 1, m_CommandBuffer, replyLength, m_ReplyBuffer);
        if (result == 0) {
            result = JudgeReply(reply, refusalCode, timeCode);
            if (result == 0) {
                break;
            }
        }
    }
    platform::ReleaseLock(m_Mutex);
    if (reply == Reply::StatusData) {
        RecordStatusResult(this, result);
    }
    return result;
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

long CSonyMachine::TransportCommand(unsigned char command, long refusalCode) {
    const unsigned char block[] = {kTransportControl, command};
    return Transact(block, 2, Reply::Acknowledgement, kAckLength, kCommandAttempts, refusalCode,
                    nullptr);
}

long CSonyMachine::Play() {
    return TransportCommand(kPlayCommand, MACHERR_PLAY_FAILED);
}
long CSonyMachine::Stop() {
    return TransportCommand(kStopCommand, MACHERR_STOP_FAILED);
}
long CSonyMachine::Rewind() {
    return TransportCommand(kRewindCommand, MACHERR_REWIND_FAILED);
}
long CSonyMachine::FastForward() {
    return TransportCommand(kFastForwardCommand, MACHERR_FAST_FORWARD_FAILED);
}
long CSonyMachine::Eject() {
    return TransportCommand(kEjectCommand, MACHERR_EJECT_FAILED);
}
long CSonyMachine::ReleaseTape() {
    return TransportCommand(kStandbyOffCommand, MACHERR_RELEASE_TAPE_FAILED);
}

long CSonyMachine::GetStatus() {
    return Transact(kStatusSense, sizeof kStatusSense, Reply::StatusData, kStatusReplyLength,
                    kCommandAttempts, MACHERR_STATUS_FAILED, nullptr);
}

long CSonyMachine::TakeStatusReply() {
    // Status data return 7n 20: the count nibble and the checksum are not examined.
    if ((m_ReplyBuffer[0] & 0xF0) != kStatusReturnGroup ||
        m_ReplyBuffer[1] != kStatusReturnCommand) {
        SetDeviceState(eMachineStateUnknown);
        return MACHERR_STATUS_FAILED;
    }
    std::memcpy(m_SonyStatus.m_Data, &m_ReplyBuffer[2], 15);  // byte 15 keeps its value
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
    return Transact(kCurrentTimeSense, sizeof kCurrentTimeSense, Reply::TimeData, kTimeReplyLength,
                    kTimeSenseAttempts, MACHERR_TIMECODE_FAILED, &timeCode);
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
    const unsigned char block[] = {kCueUpWithData[0],      kCueUpWithData[1],
                                   target.GetBCDFrames(),  target.GetBCDSeconds(),
                                   target.GetBCDMinutes(), target.GetBCDHours()};
    return Transact(block, sizeof block, Reply::Acknowledgement, kAckLength, kCommandAttempts,
                    MACHERR_CUE_FAILED, nullptr);
}

long CSonyMachine::Shuttle(double speed) {
    machctl::RelaxedStore(m_ShuttleSpeed, speed);  // kept whatever the outcome
    unsigned char block[] = {kVariableSpeedGroup, kJogForward, 0};
    if (speed != 0.0 && !std::isnan(speed)) {
        const double magnitude = std::fabs(speed);
        if (speed > 0) {
            block[1] = magnitude > 1.0 ? kShuttleForward : kJogForward;
        } else {
            block[1] = magnitude > 1.0 ? kShuttleReverse : kJogReverse;
        }
        block[2] = SpeedData(magnitude);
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
        StatusFailureWatch watch(this);
        const EMachineState state = GetDeviceState();
        if (watch.FirstFailure() != 0) {
            return watch.FirstFailure();  // the line failed: no point asking again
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
    result = Shuttle(forward ? kJogSpeed : -kJogSpeed);
    // Short of the target: below it going forward, above it going back.
    auto shortOfTarget = [&] {
        return forward ? CountOf(position) < CountOf(target) : CountOf(target) < CountOf(position);
    };
    if (shortOfTarget()) {
        std::uint32_t deadline = started + kJogCheckMs;
        do {
            platform::SleepMilliseconds(1);
            result = GetTimeCode(position);
            if (result != 0) {
                break;  // the line failed: the position is no longer known
            }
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
