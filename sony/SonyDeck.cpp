#include "sony/SonyDeck.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/LibraryHeap.h"
#include "platform/Platform.h"
#include "platform/RelaxedAtomic.h"
#include "serial/RS422Port.h"
#include "sony/SpeedLaw.h"
#include "timecode/TimeCode.h"

namespace platform = machctl::platform;

MACHCTL_DEFINE_LIBRARY_HEAP(CSonyDeck)

namespace {

// Command blocks: CMD-1 (group, data count), CMD-2.
const unsigned char kSystemControl = 0x00;
const unsigned char kPresetSelect = 0x40;
const unsigned char kVariableSpeedGroup = 0x21;
const unsigned char kVarForward = 0x12;
const unsigned char kVarReverse = 0x22;
const unsigned char kDeviceTypeRequest[] = {kSystemControl, 0x11};
const unsigned char kDeviceTypeReturn[] = {0x12, 0x11};
const unsigned char kStatusSense[] = {0x61, 0x20};
const unsigned char kCurrentTimeSense[] = {0x61, 0x0C};

// Replies.
const unsigned char kAck[] = {0x10, 0x01};
const unsigned char kNak[] = {0x11, 0x12};
const unsigned char kColourFrameFlag = 0x80;

const int kCommandAttempts = 3;
const int kTimeSenseAttempts = 20;
const int kReadsPerWait = 5;
const std::uint32_t kReadPauseMs = 10;
const long kTimeReplyLength = 7;
const long kHeaderLength = 2;
const long kNakLength = 4;
const long kLongestBlock = 18;  // CMD-1, CMD-2, 15 data bytes, checksum
const int kLongestStatus = 15;

struct Model {
    unsigned char d1High;  // D1 without its video-system nibble
    unsigned char d2;
    const char* name;
};

// The device types this library names; every other code is reported raw.
const Model kModels[] = {
    {0x20, 0x25, "BVW-75"},
    {0x20, 0x21, "BVW-65"},
    {0x30, 0x10, "DVR-2000"},
    {0xB0, 0x30, "DVW-500"},
};

struct NakBit {
    unsigned char bit;
    const char* text;
};

// Most serious first, as a deck's manual lists them.
const NakBit kNakBits[] = {
    {SONY_NAK_TIME_OUT, "time-out"},
    {SONY_NAK_FRAMING_ERROR, "framing error"},
    {SONY_NAK_OVERRUN, "overrun"},
    {SONY_NAK_PARITY_ERROR, "parity error"},
    {SONY_NAK_CHECKSUM_ERROR, "checksum error"},
    {SONY_NAK_UNDEFINED_COMMAND, "undefined command"},
    {0x08, "bit 3"},
    {0x02, "bit 1"},
};

bool IsUserBitsKind(unsigned char kind) {
    return (kind & 0x01) != 0 && kind != SONY_TIME_KIND_TIMER2;
}

bool IsTimeSource(ESonyTimeSource source) {
    switch (source) {
        case eSonyTimeSourceLtc:
        case eSonyTimeSourceVitc:
        case eSonyTimeSourceAuto:
        case eSonyTimeSourceTimer1:
        case eSonyTimeSourceTimer2:
        case eSonyTimeSourceLtcUserBits:
        case eSonyTimeSourceVitcUserBits:
            return true;
    }
    return false;
}

// The device handle of a port the library made; a port of another kind has none to wait on.
struct PortHandleOf : CRS422Port {
    static platform::DeviceHandle Of(CSerialPort* port) {
        CRS422Port* rs422 = dynamic_cast<CRS422Port*>(port);
        return rs422 == nullptr ? platform::kInvalidDevice : rs422->*(&PortHandleOf::m_PortHandle);
    }
};

}  // namespace

std::size_t SonyNakText(unsigned char nakBits, char* text, std::size_t capacity) {
    char whole[128] = "none";
    std::size_t length = nakBits == 0 ? 4 : 0;
    for (const NakBit& entry : kNakBits) {
        if ((nakBits & entry.bit) != 0) {
            const int written = std::snprintf(whole + length, sizeof whole - length, "%s%s",
                                              length == 0 ? "" : ", ", entry.text);
            length += written > 0 ? static_cast<std::size_t>(written) : 0;
        }
    }
    if (text != nullptr && capacity > 0) {
        std::snprintf(text, capacity, "%s", whole);
    }
    return length;
}

const char* SonyModelName(unsigned char d1, unsigned char d2) {
    for (const Model& model : kModels) {
        if (model.d1High == (d1 & 0xF0) && model.d2 == d2) {
            return model.name;
        }
    }
    return nullptr;
}

const char* SonyTimeKindName(unsigned char kind) {
    switch (kind) {
        case SONY_TIME_KIND_TIMER1:
            return "timer-1";
        case SONY_TIME_KIND_TIMER2:
            return "timer-2";
        case SONY_TIME_KIND_LTC:
            return "LTC";
        case SONY_TIME_KIND_LTC_USER_BITS:
            return "LTC user bits";
        case SONY_TIME_KIND_VITC:
            return "VITC";
        case SONY_TIME_KIND_VITC_USER_BITS:
            return "VITC user bits";
        case SONY_TIME_KIND_CORRECTED_LTC:
            return "corrected LTC";
        case SONY_TIME_KIND_HOLD_LTC_USER_BITS:
            return "hold LTC user bits";
        case SONY_TIME_KIND_HOLD_VITC:
            return "hold VITC";
        case SONY_TIME_KIND_HOLD_VITC_USER_BITS:
            return "hold VITC user bits";
        default:
            return "unknown";
    }
}

const char* SonyVideoSystemName(ESonyVideoSystem system) {
    switch (system) {
        case eSonyVideoSystem525:
            return "525/60";
        case eSonyVideoSystem625:
            return "625/50";
        case eSonyVideoSystem24:
            return "24 fps";
        default:
            return "unknown";
    }
}

CSonyDeck::CSonyDeck()
    : m_DeviceType{},
      m_HasDeviceType(0),
      m_HostFrameRate(eSonyFrameRateUnknown),
      m_LastNakBits(0),
      m_StatusLength(kLongestStatus),
      m_TimeSource(eSonyTimeSourceAuto),
      m_LastTimeKind(SONY_TIME_KIND_NONE),
      m_LastTimeColourFrame(0),
      m_LastTimeData(0),
      m_PromptReplies(1),
      m_QueuedAtLastPause(0),
      m_LastExchangeResult(0),
      m_HasGoodReply(0),
      m_LastGoodReplyTick(0) {}

CSonyDeck::CSonyDeck(const CSonyDeck& other) : CSonyMachine(other) {
    CopyDeckFieldsFrom(other);
}

CSonyDeck& CSonyDeck::operator=(const CSonyDeck& other) {
    if (this != &other) {
        CSonyMachine::operator=(other);
        CopyDeckFieldsFrom(other);
    }
    return *this;
}

CSonyDeck::~CSonyDeck() = default;

void CSonyDeck::CopyDeckFieldsFrom(const CSonyDeck& other) {
    std::memcpy(m_DeviceType, other.m_DeviceType, sizeof m_DeviceType);
    m_HasDeviceType = other.m_HasDeviceType;
    m_HostFrameRate = other.m_HostFrameRate;
    m_LastNakBits = other.m_LastNakBits;
    m_StatusLength = other.m_StatusLength;
    m_TimeSource = other.m_TimeSource;
    m_LastTimeKind = other.m_LastTimeKind;
    m_LastTimeColourFrame = other.m_LastTimeColourFrame;
    m_LastTimeData = other.m_LastTimeData;
    m_PromptReplies = other.m_PromptReplies;
    m_QueuedAtLastPause = 0;
    m_LastExchangeResult = other.m_LastExchangeResult;
    m_HasGoodReply = other.m_HasGoodReply;
    m_LastGoodReplyTick = other.m_LastGoodReplyTick;
}

// ---- Establishing ----------------------------------------------------------------------------

unsigned char CSonyDeck::EstablishCommunication() {
    const bool already = machctl::RelaxedLoad(m_CommunicationEstablished) != 0;
    const unsigned char established = CSonyMachine::EstablishCommunication();
    if (established == 1 && !already) {
        AfterEstablished();
    }
    return established;
}

unsigned char CSonyDeck::ReAcquirePort() {
    const bool already = machctl::RelaxedLoad(m_CommunicationEstablished) != 0;
    const unsigned char established = CSonyMachine::ReAcquirePort();
    if (established == 1 && !already) {
        AfterEstablished();
    }
    return established;
}

void CSonyDeck::AfterEstablished() {
    m_HasDeviceType = 0;  // another deck may answer on this port now
    RequestDeviceType();  // a deck without one is still a deck
}

// ---- Exchanges -------------------------------------------------------------------------------

void CSonyDeck::PauseForReply(CSerialMachine& machine, long replyLength, std::uint32_t pauseMs,
                              int failedReads) {
    CSonyDeck& deck = static_cast<CSonyDeck&>(machine);
    const platform::DeviceHandle device = PortHandleOf::Of(deck.m_SerialPort);
    std::uint32_t queued = 0;
    if (deck.m_PromptReplies == 0 || device == platform::kInvalidDevice ||
        !platform::WaitForQueuedBytes(device, static_cast<std::uint32_t>(replyLength), pauseMs,
                                      &queued)) {
        platform::SleepMilliseconds(pauseMs);
        return;
    }
    // A block whose bytes stop for longer than 10 ms is abandoned; four that sat alone through
    // this pause and the last are a NAK (or nothing the read could ever complete).
    const std::uint32_t nakBytes = static_cast<std::uint32_t>(kNakLength);
    const bool stalledNak = replyLength > kNakLength && queued == nakBytes && failedReads > 1 &&
                            deck.m_QueuedAtLastPause == nakBytes;
    deck.m_QueuedAtLastPause = queued;
    if (stalledNak) {
        deck.TakeStalledNak();
    }
}

void CSonyDeck::TakeStalledNak() {
    unsigned char block[kNakLength] = {};
    if (m_SerialPort->ReceiveBytesSync(block, kNakLength) != 0) {
        return;
    }
    unsigned char sum = 0;
    ComputeCheckSum(block, kNakLength - 1, &sum);
    if (block[0] == kNak[0] && block[1] == kNak[1] && block[3] == sum) {
        m_LastNakBits = block[2];
    }
}

long CSonyDeck::SendCommandSync(long sendLength, unsigned char* frame, long replyLength,
                                unsigned char* reply) {
    const long result = ExchangeFrame(sendLength, frame, replyLength, reply, &PauseForReply);
    NoteExchange(result, reply, replyLength);
    return result;
}

void CSonyDeck::NoteExchange(long result, const unsigned char* reply, long replyLength) {
    m_LastExchangeResult = result;
    if (result != 0) {
        return;
    }
    m_HasGoodReply = 1;
    m_LastGoodReplyTick = platform::TickCountMilliseconds();
    if (replyLength >= 3 && reply[0] == kNak[0] && reply[1] == kNak[1]) {
        m_LastNakBits = reply[2];
    }
}

long CSonyDeck::ReadWithPauses(unsigned char* buffer, long count) {
    long result = 0;
    for (int read = 0; read < kReadsPerWait; ++read) {
        result = m_SerialPort->ReceiveBytesSync(buffer, count);
        if (result == 0) {
            return 0;
        }
        PauseForReply(*this, count, kReadPauseMs, read + 1);
    }
    return result;
}

long CSonyDeck::RawExchange(unsigned char* frame, long frameLength, unsigned char* answer,
                            long* answerLength) {
    *answerLength = 0;
    if (m_SerialPort == nullptr) {
        return MACHERR_PORT_NOT_OPEN;
    }
    if (machctl::RelaxedLoad(m_CommunicationEstablished) == 0) {
        return MACHERR_NO_COMMUNICATION;
    }
    m_SerialPort->FlushInputBuffer();
    long result = m_SerialPort->SendBytesSync(frame, frameLength);
    if (result == 0) {
        // The reply's own data count says how much follows its two command bytes.
        std::memset(answer, 0, kLongestBlock);
        result = ReadWithPauses(answer, kHeaderLength);
        if (result == 0 && (answer[0] & 0xF0) == 0) {
            result = MACHERR_RAW_COMMAND_FAILED;  // no reply block has group 0
        }
        if (result == 0) {
            const long rest = (answer[0] & 0x0F) + 1;
            result = ReadWithPauses(answer + kHeaderLength, rest);
            if (result == 0) {
                *answerLength = kHeaderLength + rest;
            }
        }
    }
    NoteExchange(result, answer, *answerLength);
    return result == 0 ? 0 : MACHERR_RAW_COMMAND_FAILED;
}

long CSonyDeck::SendRawCommand(const unsigned char* block, long length, unsigned char* reply,
                               long replyCapacity, long* replyLength, ESonyReplyKind* kind) {
    if (kind != nullptr) {
        *kind = eSonyReplyNone;
    }
    if (replyLength != nullptr) {
        *replyLength = 0;
    }
    if (block == nullptr || length < kHeaderLength || length > kLongestBlock - 1 ||
        (block[0] & 0x0F) != length - kHeaderLength) {
        return MACHERR_INVALID_ARGUMENT;
    }
    if (m_Mutex == nullptr) {
        return MACHERR_OUT_OF_MEMORY;
    }
    unsigned char frame[kLongestBlock];
    std::memcpy(frame, block, static_cast<std::size_t>(length));
    ComputeCheckSum(frame, length, &frame[length]);
    unsigned char answer[kLongestBlock];
    long answerLength = 0;
    platform::AcquireLock(m_Mutex);
    long result = RawExchange(frame, length + 1, answer, &answerLength);
    platform::ReleaseLock(m_Mutex);
    if (result != 0) {
        return result;
    }
    unsigned char sum = 0;
    ComputeCheckSum(answer, answerLength - 1, &sum);
    if (sum != answer[answerLength - 1]) {
        result = MACHERR_RAW_COMMAND_FAILED;
    }
    if (kind != nullptr && result == 0) {
        if (answer[0] == kAck[0] && answer[1] == kAck[1]) {
            *kind = eSonyReplyAck;
        } else if (answer[0] == kNak[0] && answer[1] == kNak[1]) {
            *kind = eSonyReplyNak;
        } else {
            *kind = eSonyReplyData;
        }
    }
    if (reply != nullptr && replyCapacity > 0) {
        const long copied = answerLength < replyCapacity ? answerLength : replyCapacity;
        std::memcpy(reply, answer, static_cast<std::size_t>(copied));
    }
    if (replyLength != nullptr) {
        *replyLength = answerLength;
    }
    return result;
}

// ---- Device type -------------------------------------------------------------------------------

long CSonyDeck::RequestDeviceType() {
    if (m_Mutex == nullptr) {
        return MACHERR_OUT_OF_MEMORY;
    }
    unsigned char frame[3] = {kDeviceTypeRequest[0], kDeviceTypeRequest[1], 0};
    ComputeCheckSum(frame, 2, &frame[2]);
    long result = MACHERR_DEVICE_TYPE_FAILED;
    platform::AcquireLock(m_Mutex);
    for (int attempt = 0; attempt < kCommandAttempts && result != 0; ++attempt) {
        unsigned char answer[kLongestBlock];
        long length = 0;
        if (RawExchange(frame, sizeof frame, answer, &length) != 0 || length != 5 ||
            answer[0] != kDeviceTypeReturn[0] || answer[1] != kDeviceTypeReturn[1]) {
            continue;
        }
        unsigned char sum = 0;
        ComputeCheckSum(answer, 4, &sum);
        if (sum == answer[4]) {
            m_DeviceType[0] = answer[2];
            m_DeviceType[1] = answer[3];
            m_HasDeviceType = 1;
            result = 0;
        }
    }
    platform::ReleaseLock(m_Mutex);
    return result;
}

unsigned char CSonyDeck::HasDeviceType() {
    return m_HasDeviceType;
}

unsigned short CSonyDeck::GetDeviceTypeCode() {
    return m_HasDeviceType == 0
               ? 0
               : static_cast<unsigned short>(m_DeviceType[0] << 8 | m_DeviceType[1]);
}

const char* CSonyDeck::GetModelName() {
    return m_HasDeviceType == 0 ? nullptr : SonyModelName(m_DeviceType[0], m_DeviceType[1]);
}

ESonyVideoSystem CSonyDeck::GetVideoSystem() {
    if (m_HasDeviceType == 0) {
        return eSonyVideoSystemUnknown;
    }
    switch (m_DeviceType[0] & 0x0F) {
        case 0:
            return eSonyVideoSystem525;
        case 1:
            return eSonyVideoSystem625;
        case 2:
            return eSonyVideoSystem24;
        default:
            return eSonyVideoSystemUnknown;
    }
}

// ---- Frame rate ------------------------------------------------------------------------------

void CSonyDeck::SetTapeFrameRate(ESonyFrameRate rate) {
    m_HostFrameRate = rate;
}

ESonyFrameRate CSonyDeck::GetTapeFrameRate() {
    if (m_HostFrameRate != eSonyFrameRateUnknown) {
        return m_HostFrameRate;
    }
    switch (GetVideoSystem()) {
        case eSonyVideoSystem525:
            return eSonyFrameRate30;
        case eSonyVideoSystem625:
            return eSonyFrameRate25;
        case eSonyVideoSystem24:
            return eSonyFrameRate24;
        default:
            return eSonyFrameRateUnknown;
    }
}

bool CSonyDeck::TapeCanHold(CTimeCode& target) {
    const ESonyFrameRate rate = GetTapeFrameRate();
    if (rate == eSonyFrameRateUnknown) {
        return true;
    }
    const unsigned minutes = target.GetMinutes();
    const unsigned seconds = target.GetSeconds();
    const unsigned frames = target.GetFrames();
    if (target.GetHours() > 23 || minutes > 59 || seconds > 59 ||
        frames >= static_cast<unsigned>(rate)) {
        return false;
    }
    const bool skipped = seconds == 0 && frames < 2 && minutes % 10 != 0;
    return !(rate == eSonyFrameRate30 && target.GetTimeCodeFormat() == eTimeCodeFormatDropFrame &&
             skipped);
}

long CSonyDeck::Cue(CTimeCode& target) {
    return TapeCanHold(target) ? CSonyMachine::Cue(target) : MACHERR_INVALID_ARGUMENT;
}

// ---- Refusals --------------------------------------------------------------------------------

unsigned char CSonyDeck::GetLastNakBits() {
    return m_LastNakBits;
}

std::size_t CSonyDeck::GetLastNakText(char* text, std::size_t capacity) {
    return SonyNakText(m_LastNakBits, text, capacity);
}

// ---- Status length ---------------------------------------------------------------------------

long CSonyDeck::SetStatusLength(int count) {
    if (count < 1 || count > kLongestStatus) {
        return MACHERR_INVALID_ARGUMENT;
    }
    m_StatusLength = count;
    return 0;
}

int CSonyDeck::GetStatusLength() {
    return m_StatusLength;
}

long CSonyDeck::GetStatus() {
    const unsigned char block[] = {kStatusSense[0], kStatusSense[1],
                                   static_cast<unsigned char>(m_StatusLength)};
    return Transact(block, sizeof block, Reply::StatusData, m_StatusLength + 3, kCommandAttempts,
                    MACHERR_STATUS_FAILED, nullptr);
}

void CSonyDeck::UpdateStateFromStatus() {
    // A short reply's checksum and the bytes never sent must not read as status bits.
    std::memset(m_SonyStatus.m_Data + m_StatusLength, 0,
                static_cast<std::size_t>(kLongestStatus - m_StatusLength));
    CSonyMachine::UpdateStateFromStatus();
}

// ---- Time source -----------------------------------------------------------------------------

long CSonyDeck::SetTimeSource(ESonyTimeSource source) {
    if (!IsTimeSource(source)) {
        return MACHERR_INVALID_ARGUMENT;
    }
    m_TimeSource = source;
    return 0;
}

ESonyTimeSource CSonyDeck::GetTimeSource() {
    return m_TimeSource;
}

long CSonyDeck::GetTimeCode(CTimeCode& timeCode) {
    if (m_Mutex == nullptr) {
        return MACHERR_OUT_OF_MEMORY;
    }
    const unsigned char block[] = {kCurrentTimeSense[0], kCurrentTimeSense[1],
                                   static_cast<unsigned char>(m_TimeSource)};
    platform::AcquireLock(m_Mutex);  // the reply is examined before another exchange
    const ETimeCodeFormat before = machctl::RelaxedLoad(m_CurrentTimeCodeFormat);
    const long result = Transact(block, sizeof block, Reply::TimeData, kTimeReplyLength,
                                 kTimeSenseAttempts, MACHERR_TIMECODE_FAILED, &timeCode);
    if (result == 0) {
        m_LastTimeKind = m_ReplyBuffer[1];
        m_LastTimeColourFrame = (m_ReplyBuffer[2] & kColourFrameFlag) != 0 ? 1 : 0;
        m_LastTimeData = static_cast<std::uint32_t>(m_ReplyBuffer[2]) |
                         static_cast<std::uint32_t>(m_ReplyBuffer[3]) << 8 |
                         static_cast<std::uint32_t>(m_ReplyBuffer[4]) << 16 |
                         static_cast<std::uint32_t>(m_ReplyBuffer[5]) << 24;
        const ESonyFrameRate rate = GetTapeFrameRate();
        if (IsUserBitsKind(m_LastTimeKind)) {
            // User bits say nothing of the tape's counting.
            machctl::RelaxedStore(m_CurrentTimeCodeFormat, before);
        } else if (rate == eSonyFrameRate25) {
            machctl::RelaxedStore(m_CurrentTimeCodeFormat, eTimeCodeFormat25);
        } else if (rate == eSonyFrameRate24) {
            machctl::RelaxedStore(m_CurrentTimeCodeFormat, eTimeCodeFormat24);
        }
        timeCode.SetTimeCodeFormat(machctl::RelaxedLoad(m_CurrentTimeCodeFormat));
    }
    platform::ReleaseLock(m_Mutex);
    return result;
}

unsigned char CSonyDeck::GetLastTimeKind() {
    return m_LastTimeKind;
}

unsigned char CSonyDeck::LastTimeIsColourFrame() {
    return m_LastTimeColourFrame;
}

std::uint32_t CSonyDeck::GetLastTimeData() {
    return m_LastTimeData;
}

// ---- More transport --------------------------------------------------------------------------

long CSonyDeck::AcknowledgedCommand(unsigned char cmd1, unsigned char cmd2, long failureCode) {
    const unsigned char block[] = {cmd1, cmd2};
    return Transact(block, sizeof block, Reply::Acknowledgement, 3, kCommandAttempts, failureCode,
                    nullptr);
}

long CSonyDeck::Record() {
    return TransportCommand(0x02, MACHERR_RECORD_FAILED);
}
long CSonyDeck::StandbyOn() {
    return TransportCommand(0x05, MACHERR_STANDBY_ON_FAILED);
}
long CSonyDeck::Preroll() {
    return TransportCommand(0x30, MACHERR_PREROLL_FAILED);
}
long CSonyDeck::EditOn() {
    return TransportCommand(0x65, MACHERR_EDIT_ON_FAILED);
}
long CSonyDeck::EditOff() {
    return TransportCommand(0x64, MACHERR_EDIT_OFF_FAILED);
}
long CSonyDeck::InEntry() {
    return AcknowledgedCommand(kPresetSelect, 0x10, MACHERR_IN_ENTRY_FAILED);
}
long CSonyDeck::OutEntry() {
    return AcknowledgedCommand(kPresetSelect, 0x11, MACHERR_OUT_ENTRY_FAILED);
}
long CSonyDeck::Preview() {
    return TransportCommand(0x40, MACHERR_PREVIEW_FAILED);
}
long CSonyDeck::Review() {
    return TransportCommand(0x41, MACHERR_REVIEW_FAILED);
}
long CSonyDeck::AutoEdit() {
    return TransportCommand(0x42, MACHERR_AUTO_EDIT_FAILED);
}
long CSonyDeck::FrameStepForward() {
    return TransportCommand(0x14, MACHERR_FRAME_STEP_FORWARD_FAILED);
}
long CSonyDeck::FrameStepReverse() {
    return TransportCommand(0x24, MACHERR_FRAME_STEP_REVERSE_FAILED);
}
long CSonyDeck::LocalDisable() {
    return AcknowledgedCommand(kSystemControl, 0x0C, MACHERR_LOCAL_DISABLE_FAILED);
}
long CSonyDeck::LocalEnable() {
    return AcknowledgedCommand(kSystemControl, 0x1D, MACHERR_LOCAL_ENABLE_FAILED);
}

long CSonyDeck::Var(double speed) {
    if (speed == 0.0 || std::isnan(speed)) {
        return MACHERR_INVALID_ARGUMENT;
    }
    const unsigned char block[] = {kVariableSpeedGroup, speed > 0 ? kVarForward : kVarReverse,
                                   machctl::SpeedData(std::fabs(speed))};
    return Transact(block, sizeof block, Reply::Acknowledgement, 3, kCommandAttempts,
                    MACHERR_VAR_FAILED, nullptr);
}

// ---- Prompt replies and line health ----------------------------------------------------------

void CSonyDeck::SetPromptReplies(unsigned char on) {
    m_PromptReplies = on != 0 ? 1 : 0;
}

unsigned char CSonyDeck::GetPromptReplies() {
    return m_PromptReplies;
}

long CSonyDeck::GetLastExchangeResult() {
    return m_LastExchangeResult;
}

unsigned char CSonyDeck::GetLastGoodReplyTick(std::uint32_t* tick) {
    if (m_HasGoodReply != 0 && tick != nullptr) {
        *tick = m_LastGoodReplyTick;
    }
    return m_HasGoodReply;
}
