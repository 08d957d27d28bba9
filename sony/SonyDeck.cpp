/*
 * Talks to a Sony-protocol tape deck over a serial port, adding device type, raw blocks, time
 * sources and reply timing to what CSonyMachine provides. Establishing the connection notes the
 * port's kind and asks for the device type, from which the model name, the video system and the
 * default frame rate are later worked out. Ordinary commands go through SendCommandSync and raw
 * ones through RawExchange. Both wait by means of the PauseFor callbacks and end in NoteExchange,
 * which keeps the last result, NAK bits and good-reply time. Exchanges run under m_Mutex, while
 * the simple getters read the stored fields with relaxed loads and take no lock.
 */
#include "sony/SonyDeck.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/LibraryHeap.h"
#include "platform/LockScope.h"
#include "platform/Platform.h"
#include "platform/PortAddress.h"
#include "platform/RelaxedAtomic.h"
#include "serial/RS422Port.h"
#include "sony/SonyBlock.h"
#include "sony/SonyCommands.h"
#include "timecode/TimeCode.h"

namespace platform = machctl::platform;

MACHCTL_DEFINE_LIBRARY_HEAP(CSonyDeck)

namespace {

using namespace machctl::sony;
using machctl::RelaxedLoad;
using machctl::RelaxedStore;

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

// Drop-frame counting leaves out the first labels of each minute but every tenth.
const unsigned kDroppedLabels = 2;
const unsigned kMinutesBetweenKeptLabels = 10;

// The low bit marks a user-bits kind, with timer 2 as the one exception, so an unlisted odd kind
// counts as user bits too.
bool IsUserBitsKind(unsigned char kind) {
    return (kind & 0x01) != 0 && kind != SONY_TIME_KIND_TIMER2;
}

// Readings of the tape's own timecode, which carries its drop-frame flag; the timers count the
// tape's run.
bool IsTapeTimeKind(unsigned char kind) {
    // Decided by exclusion, so an unlisted even kind is taken for tape time and its drop-frame
    // flag is believed.
    return !IsUserBitsKind(kind) && kind != SONY_TIME_KIND_TIMER1 && kind != SONY_TIME_KIND_TIMER2;
}

// The four data bytes of time data (74 kk D1 D2 D3 D4 C), DATA-1 in the low byte.
std::uint32_t TimeDataOf(const unsigned char* reply) {
    // Each byte is widened before its shift, because shifting a promoted int by 24 could run into
    // the sign bit. Data bytes 01 02 03 04 give 0x04030201.
    return static_cast<std::uint32_t>(reply[2]) | static_cast<std::uint32_t>(reply[3]) << 8 |
           static_cast<std::uint32_t>(reply[4]) << 16 | static_cast<std::uint32_t>(reply[5]) << 24;
}

// Guards SetTimeSource against a number cast to the enum: the stored source is later sent to the
// deck as a data byte by SenseTimeIn.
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

}  // namespace

// Works as snprintf does: the return value is the length of the whole text even when capacity cuts
// it short, and a null text or zero capacity just measures. Time-out and parity error together
// give "time-out, parity error" and 22; no bits give "none" and 4.
std::size_t SonyNakText(unsigned char nakBits, char* text, std::size_t capacity) {
    // All eight texts with their separators come to 95 characters, so the buffer holds any
    // combination and the remaining size passed to snprintf below stays positive. A longer or
    // additional entry in kNakBits must keep this true.
    char whole[128] = "none";
    std::size_t length = nakBits == 0 ? 4 : 0;
    for (const NakBit& entry : kNakBits) {
        if ((nakBits & entry.bit) != 0) {
            // The first match is written at offset 0 and so overwrites the preset "none"; a
            // separator goes in front of later ones only.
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

// The low nibble of D1 is masked off before comparing, so one model matches in any video system:
// D1 0x21 with D2 0x25 finds "BVW-75", just as D1 0x20 does. A type that is not in the table gives
// null.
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

// Finds the byte behind a status getter by trial: each round fills a single byte of a new probe
// with ones and asks the getter, and the first byte that makes it answer is the one. This depends
// on a new CSonyStatus reading as all clear. When no byte makes it answer, the result is the size
// of the data, one past the last index.
int SonyStatusByteOf(SonyStatusBit bit) {
    const int bytes = static_cast<int>(sizeof CSonyStatus::m_Data);
    for (int index = 0; index < bytes; ++index) {
        CSonyStatus probe;
        probe.m_Data[index] = 0xFF;
        if ((probe.*bit)() != 0) {
            return index;
        }
    }
    return bytes;
}

// Moves a label that drop-frame counting leaves out to the next one that exists, and returns 1 if
// it did so. 00:01:00:00 and 00:01:00:01 both become 00:01:00:02, while 00:10:00:00 stays because
// its minute is a multiple of ten. The label's format is not looked at, so the caller must know
// that it is drop-frame.
unsigned char SonySkipDroppedLabel(CTimeCode& label) {
    if (label.GetSeconds() != 0 || label.GetFrames() >= kDroppedLabels ||
        label.GetMinutes() % kMinutesBetweenKeptLabels == 0) {
        return 0;
    }
    label.SetFrames(static_cast<unsigned char>(kDroppedLabels));
    return 1;
}

// Until told otherwise a deck is asked for the longest status, replies are waited for promptly,
// and the frame rate is taken from the device type because the host has named none.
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
      m_LastExchangeResult(0),
      m_HasGoodReply(0),
      m_LastGoodReplyTick(0),
      m_ReplyAllowance(SONY_REPLY_ALLOWANCE_DEFAULT),
      m_PortIsNetwork(0),
      m_RawRestByDeadline(0),
      m_RawRestDeadline(0) {}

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

// Shared by the copy constructor and the assignment, after the base has copied its own part. A
// field added to the class has to be added here as well, or copies will not carry it.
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
    m_LastExchangeResult = other.m_LastExchangeResult;
    m_HasGoodReply = other.m_HasGoodReply;
    m_LastGoodReplyTick = other.m_LastGoodReplyTick;
    m_ReplyAllowance = other.m_ReplyAllowance;
    m_PortIsNetwork = other.m_PortIsNetwork;
    m_RawRestByDeadline = other.m_RawRestByDeadline;
    m_RawRestDeadline = other.m_RawRestDeadline;
}

// ---- Establishing ----------------------------------------------------------------------------

// Both hold the lock from the connection to the device type, so no other thread's command meets
// a machine that is established but has not asked its deck's type yet.
unsigned char CSonyDeck::EstablishCommunication() {
    platform::LockScope scope(m_Mutex);
    // Must be read before the base call, since afterwards a connection just made and one that
    // already stood look alike. A repeated call on an established machine then neither forgets the
    // device type nor asks for it again.
    const bool already = RelaxedLoad(m_CommunicationEstablished) != 0;
    if (!already) {
        // Noted before the port opens, because GetReplyAllowance goes by the noted kind as soon as
        // communication counts as established.
        NotePortKind();
    }
    const unsigned char established = CSonyMachine::EstablishCommunication();
    if (established == 1 && !already) {
        AfterEstablished();
    }
    return established;
}

unsigned char CSonyDeck::ReAcquirePort() {
    platform::LockScope scope(m_Mutex);
    // The same order as in EstablishCommunication, for the same reasons: look first, note the
    // port's kind, let the base connect, then ask for the device type if the connection is new.
    const bool already = RelaxedLoad(m_CommunicationEstablished) != 0;
    if (!already) {
        NotePortKind();
    }
    const unsigned char established = CSonyMachine::ReAcquirePort();
    if (established == 1 && !already) {
        AfterEstablished();
    }
    return established;
}

void CSonyDeck::NotePortKind() {
    RelaxedStore(m_PortIsNetwork,
                 static_cast<unsigned char>(platform::IsNetworkPort(m_SerialPortIndex) ? 1 : 0));
}

void CSonyDeck::AfterEstablished() {
    // Both callers hold this lock already and RequestDeviceType takes it once more, so m_Mutex has
    // to allow the same thread to lock it repeatedly.
    platform::LockScope scope(m_Mutex);
    RelaxedStore(m_HasDeviceType, static_cast<unsigned char>(0));  // another deck may answer
    RequestDeviceType();  // a deck without one is still a deck
}

// ---- Exchanges -------------------------------------------------------------------------------

bool CSonyDeck::WaitForReply(long replyLength, std::uint32_t pauseMs, std::uint32_t waitMs,
                             std::uint32_t* queued) {
    // Only a port on the platform's own device can wait for bytes; another kind pauses.
    CRS422Port* port = dynamic_cast<CRS422Port*>(m_SerialPort);
    // False means the fixed pause has been slept out and the queued count says nothing. True means
    // the port did the waiting and the count is valid, though it may still be short of
    // replyLength. Only the port's own wait uses waitMs, so an allowance included in it does not
    // lengthen the fixed pause.
    if (RelaxedLoad(m_PromptReplies) == 0 || port == nullptr ||
        !port->WaitForQueuedBytes(static_cast<std::uint32_t>(replyLength), waitMs, queued)) {
        platform::SleepMilliseconds(pauseMs);
        return false;
    }
    return true;
}

// Handed to ExchangeFrame by SendCommandSync, and returns true once the whole reply is queued. The
// allowance lengthens the last pause alone: with a pause of 20 ms and an allowance of 100 ms, the
// last wait may take 120 ms and each earlier one 20 ms.
bool CSonyDeck::PauseForReply(CSerialMachine& machine, long replyLength, std::uint32_t pauseMs,
                              bool lastPause) {
    // The cast needs a machine that really is a CSonyDeck. That holds because the callback is
    // passed on by this class's own methods, for their own object.
    CSonyDeck& deck = static_cast<CSonyDeck&>(machine);
    const std::uint32_t waitMs = pauseMs + (lastPause ? deck.LastPauseAllowance() : 0);
    std::uint32_t queued = 0;
    if (!deck.WaitForReply(replyLength, pauseMs, waitMs, &queued)) {
        return false;  // the fixed timing reads as the base does, no more
    }
    if (queued >= static_cast<std::uint32_t>(replyLength)) {
        return true;
    }
    // Four bytes queued when the last pause of a write ends, short of a longer reply, may be the
    // NAK that came in its place. No read after this pause could use them: what follows is the
    // purge before the next write, or the exchange's failure.
    if (lastPause && replyLength > kNakReplyLength &&
        queued == static_cast<std::uint32_t>(kNakReplyLength)) {
        deck.TakeStalledNak();
    } else if (lastPause) {
        deck.LetGivenUpReplyLand(replyLength);
    }
    return false;
}

// Waits for the two command bytes of a raw reply. It returns true in one case only, when the
// header arrives in a last pause that has an allowance; an earlier pause returns false even with
// the header queued.
bool CSonyDeck::PauseForRawHeader(CSerialMachine& machine, long replyLength, std::uint32_t pauseMs,
                                  bool lastPause) {
    CSonyDeck& deck = static_cast<CSonyDeck&>(machine);
    const std::uint32_t allowance = lastPause ? deck.LastPauseAllowance() : 0;
    // Taken before waiting, so that header and rest share one time limit. At tick 5000, with a
    // pause of 20 and an allowance of 100, the deadline is 5120; a header arriving at 5030 leaves
    // 90 ms for the rest.
    const std::uint32_t deadline = platform::TickCountMilliseconds() + pauseMs + allowance;
    std::uint32_t queued = 0;
    const bool waited = deck.WaitForReply(replyLength, pauseMs, pauseMs + allowance, &queued);
    // A header that came in the last pause is not read: the reads of the rest it would begin
    // go on past the moment the fixed timing has given the block up. An allowance moves that
    // moment to its end: the header is read, and the rest waited for until then, no longer.
    if (allowance != 0 && waited && queued >= static_cast<std::uint32_t>(replyLength)) {
        // PauseForRawRest uses this pair in place of its own pause lengths, and RawExchange clears
        // the flag before the next header is read.
        deck.m_RawRestDeadline = deadline;
        deck.m_RawRestByDeadline = 1;
        return true;
    }
    // A block given up: its length is not known without the header, so what lands is the
    // longest block's worth.
    if (waited && lastPause) {
        deck.LetGivenUpReplyLand(kLongestBlock);
    }
    return false;
}

// Waits for what follows a raw header. Without a deadline from PauseForRawHeader it waits as
// PauseForReply does; with one, every pause shares the time still left and none extends it.
bool CSonyDeck::PauseForRawRest(CSerialMachine& machine, long replyLength, std::uint32_t pauseMs,
                                bool lastPause) {
    CSonyDeck& deck = static_cast<CSonyDeck&>(machine);
    std::uint32_t waitMs = pauseMs + (lastPause ? deck.LastPauseAllowance() : 0);
    if (deck.m_RawRestByDeadline != 0) {
        // Reading the difference as signed keeps it right when the tick counter wraps: a deadline
        // of 0x00000010 seen at 0xFFFFFFF0 leaves 32 ms. A deadline already passed comes out
        // negative and becomes a wait of 0.
        const std::int32_t left =
            static_cast<std::int32_t>(deck.m_RawRestDeadline - platform::TickCountMilliseconds());
        waitMs = left > 0 ? static_cast<std::uint32_t>(left) : 0;
    }
    std::uint32_t queued = 0;
    // A NAK answers a raw block as its header, never in place of the rest: nothing is taken.
    if (!deck.WaitForReply(replyLength, pauseMs, waitMs, &queued)) {
        return false;
    }
    if (queued >= static_cast<std::uint32_t>(replyLength)) {
        return true;
    }
    if (lastPause) {
        deck.LetGivenUpReplyLand(replyLength);
    }
    return false;
}

// Gives bytes still on their way time to reach the input queue, where the purge before the next
// write can drop them. Arriving after that purge, they could be read as the start of the next
// reply. Nothing is read here, and the count that came is ignored because the exchange has failed
// either way.
void CSonyDeck::LetGivenUpReplyLand(long count) {
    // Only prompt replies come here (WaitForReply has waited): the port is the platform's own.
    CRS422Port* port = static_cast<CRS422Port*>(m_SerialPort);
    const std::uint32_t flightMs = port->ReplyFlightMs();
    std::uint32_t queued = 0;
    // A flight time of 0 means there is nothing to wait for.
    if (flightMs > 0) {
        port->WaitForQueuedBytes(static_cast<std::uint32_t>(count), flightMs, &queued);
    }
}

// Reads the four queued bytes and keeps their NAK bits if they prove to be a NAK. The exchange
// still ends as a failure, but GetLastNakBits and the refused result of Sense can then tell a
// refusal from silence. The caller must have seen exactly these four bytes queued.
void CSonyDeck::TakeStalledNak() {
    unsigned char block[kNakReplyLength] = {};
    if (m_SerialPort->ReceiveBytesSync(block, kNakReplyLength) != 0) {
        return;
    }
    unsigned char bits = 0;
    // These bytes bypass the normal reading of a reply, so the checksum is compared here: the last
    // byte must match the one computed over those before it. Otherwise the start of some longer
    // reply could pass for a refusal.
    if (SonyIsNak(block, sizeof block, &bits) != 0 &&
        block[kNakReplyLength - 1] == SonyChecksum(block, kNakReplyLength - 1)) {
        RelaxedStore(m_LastNakBits, bits);
    }
}

// Runs the base's exchange with PauseForReply as its way of waiting, and records the outcome
// whether it succeeded or not.
long CSonyDeck::SendCommandSync(long sendLength, unsigned char* frame, long replyLength,
                                unsigned char* reply) {
    const long result = ExchangeFrame(sendLength, frame, replyLength, reply, &PauseForReply);
    NoteExchange(result, reply, replyLength);
    return result;
}

// A NAK counts as a good reply here, since it shows that the line and the deck work. The NAK bits
// are replaced only by another NAK, so an acknowledgement in between does not clear them, and a
// failed exchange leaves both the bits and the time of the last good reply as they were.
void CSonyDeck::NoteExchange(long result, const unsigned char* reply, long replyLength) {
    RelaxedStore(m_LastExchangeResult, result);
    if (result != 0) {
        return;
    }
    RelaxedStore(m_LastGoodReplyTick, platform::TickCountMilliseconds());
    RelaxedStore(m_HasGoodReply, static_cast<unsigned char>(1));
    unsigned char bits = 0;
    if (replyLength > 0 && SonyIsNak(reply, static_cast<std::size_t>(replyLength), &bits) != 0) {
        RelaxedStore(m_LastNakBits, bits);
    }
}

// Sends a frame that already carries its checksum and reads a reply of unknown length in two
// steps. The caller must hold m_Mutex and supply an answer buffer of kLongestBlock bytes. The
// answer length stays 0 unless the whole block arrived, and the reply's checksum is left for the
// caller to judge.
long CSonyDeck::RawExchange(unsigned char* frame, long frameLength, unsigned char* answer,
                            long* answerLength) {
    *answerLength = 0;
    if (m_SerialPort == nullptr) {
        return MACHERR_PORT_NOT_OPEN;
    }
    if (RelaxedLoad(m_CommunicationEstablished) == 0) {
        return MACHERR_NO_COMMUNICATION;
    }
    // Bytes left over from an earlier reply would otherwise be read as this reply's header.
    m_SerialPort->FlushInputBuffer();
    long result = m_SerialPort->SendBytesSync(frame, frameLength);
    if (result == 0) {
        // The reply's own data count says how much follows its two command bytes.
        std::memset(answer, 0, kLongestBlock);
        // A deadline left from an earlier exchange would cut short the wait for this reply's rest.
        m_RawRestByDeadline = 0;
        result = ReadReply(answer, kHeaderLength, &PauseForRawHeader);
        if (result == 0 && (answer[0] & kGroupMask) == 0) {
            result = MACHERR_RAW_COMMAND_FAILED;  // no reply block has group 0
        }
        if (result == 0) {
            // The block length counts the command bytes, the data and the checksum. Time data
            // starting with 74 is 7 bytes long, so 5 remain after the header.
            const long rest = static_cast<long>(SonyBlockLength(answer[0])) - kHeaderLength;
            result = ReadReply(answer + kHeaderLength, rest, &PauseForRawRest);
            if (result == 0) {
                *answerLength = kHeaderLength + rest;
            }
        }
    }
    // Records the specific result before the return below reduces every failure to one code, so
    // GetLastExchangeResult can still tell what went wrong.
    NoteExchange(result, answer, *answerLength);
    return result == 0 ? 0 : MACHERR_RAW_COMMAND_FAILED;
}

// Takes a block without its checksum and adds it: a block with one data byte is passed as three
// bytes and sent as four. A NAK is a valid answer, so the call returns 0 and reports it through
// kind. If the reply's checksum is wrong the call fails and kind stays eSonyReplyNone, yet the
// bytes and their length are still handed over for inspection.
long CSonyDeck::SendRawCommand(const unsigned char* block, long length, unsigned char* reply,
                               long replyCapacity, long* replyLength, ESonyReplyKind* kind) {
    if (kind != nullptr) {
        *kind = eSonyReplyNone;
    }
    if (replyLength != nullptr) {
        *replyLength = 0;
    }
    // The null and length tests come first because the last test reads block[0]. The upper limit
    // leaves room in the frame for the checksum, and the last test makes the data count in the
    // first byte agree with the length given.
    if (block == nullptr || length < kHeaderLength || length > kLongestBlock - 1 ||
        static_cast<long>(SonyBlockLength(block[0])) != length + 1) {
        return MACHERR_INVALID_ARGUMENT;
    }
    unsigned char frame[kLongestBlock];
    std::memcpy(frame, block, static_cast<std::size_t>(length));
    frame[length] = SonyChecksum(frame, static_cast<std::size_t>(length));
    unsigned char answer[kLongestBlock];
    long answerLength = 0;
    long result = platform::WithLock(m_Mutex, MACHERR_OUT_OF_MEMORY, [&] {
        return RawExchange(frame, length + 1, answer, &answerLength);
    });
    if (result != 0) {
        return result;
    }
    const std::size_t whole = static_cast<std::size_t>(answerLength);
    // A result of 0 from RawExchange means a complete block, so there is a last byte to compare.
    if (SonyChecksum(answer, whole - 1) != answer[whole - 1]) {
        result = MACHERR_RAW_COMMAND_FAILED;
    }
    if (kind != nullptr && result == 0) {
        if (answer[0] == kAck[0] && answer[1] == kAck[1]) {
            *kind = eSonyReplyAck;
        } else if (SonyIsNak(answer, whole, nullptr) != 0) {
            *kind = eSonyReplyNak;
        } else {
            *kind = eSonyReplyData;
        }
    }
    if (reply != nullptr && replyCapacity > 0) {
        // A small buffer receives the beginning of the reply, while replyLength still reports the
        // full length, so the caller can see that it was cut.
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
    // Asks up to kCommandAttempts times, and a reply of the wrong length or form uses up an
    // attempt like a failed exchange. Failure leaves an already known type in place; it is
    // AfterEstablished that forgets the old one.
    unsigned char frame[] = {kSystemControl, kDeviceTypeRequest, 0};
    frame[kHeaderLength] = SonyChecksum(frame, kHeaderLength);
    return platform::WithLock(m_Mutex, MACHERR_OUT_OF_MEMORY, [&] {
        for (int attempt = 0; attempt < kCommandAttempts; ++attempt) {
            unsigned char answer[kLongestBlock];
            long length = 0;
            unsigned char d1 = 0;
            unsigned char d2 = 0;
            if (RawExchange(frame, sizeof frame, answer, &length) == 0 &&
                length == kDeviceTypeLength &&
                SonyParseDeviceType(answer, static_cast<std::size_t>(length), &d1, &d2) != 0) {
                RelaxedStore(m_DeviceType[0], d1);
                RelaxedStore(m_DeviceType[1], d2);
                RelaxedStore(m_HasDeviceType, static_cast<unsigned char>(1));
                return 0L;
            }
        }
        return MACHERR_DEVICE_TYPE_FAILED;
    });
}

unsigned char CSonyDeck::HasDeviceType() {
    return RelaxedLoad(m_HasDeviceType);
}

// D1 forms the high byte: D1 0x21 and D2 0x25 give 0x2125. Without a device type the result is 0.
unsigned short CSonyDeck::GetDeviceTypeCode() {
    return RelaxedLoad(m_HasDeviceType) == 0
               ? 0
               : static_cast<unsigned short>(RelaxedLoad(m_DeviceType[0]) << 8 |
                                             RelaxedLoad(m_DeviceType[1]));
}

// Null can mean either that no type is known or that the type has no name in the table;
// HasDeviceType tells the two apart.
const char* CSonyDeck::GetModelName() {
    return RelaxedLoad(m_HasDeviceType) == 0
               ? nullptr
               : SonyModelName(RelaxedLoad(m_DeviceType[0]), RelaxedLoad(m_DeviceType[1]));
}

ESonyVideoSystem CSonyDeck::GetVideoSystem() {
    return RelaxedLoad(m_HasDeviceType) == 0 ? eSonyVideoSystemUnknown
                                             : SonyVideoSystemOf(RelaxedLoad(m_DeviceType[0]));
}

// ---- Frame rate ------------------------------------------------------------------------------

void CSonyDeck::SetTapeFrameRate(ESonyFrameRate rate) {
    RelaxedStore(m_HostFrameRate, rate);
}

// A rate set by the host wins over the one implied by the deck's video system. Setting
// eSonyFrameRateUnknown gives the choice back to the deck.
ESonyFrameRate CSonyDeck::GetTapeFrameRate() {
    const ESonyFrameRate host = RelaxedLoad(m_HostFrameRate);
    if (host != eSonyFrameRateUnknown) {
        return host;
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

// Tells whether a label can exist on the tape. With no known rate and no sign of drop-frame, every
// label is accepted, as there is nothing to judge it by.
bool CSonyDeck::TapeCanHold(CTimeCode& target) {
    const bool dropFrame = target.GetTimeCodeFormat() == eTimeCodeFormatDropFrame ||
                           RelaxedLoad(m_CurrentTimeCodeFormat) == eTimeCodeFormatDropFrame;
    ESonyFrameRate rate = GetTapeFrameRate();
    if (rate == eSonyFrameRateUnknown && dropFrame) {
        rate = eSonyFrameRate30;  // drop-frame counting is 30 fps counting
    }
    if (rate == eSonyFrameRateUnknown) {
        return true;
    }
    // The enumerator's value serves as the number of frames in a second, so at 25 fps frame 24
    // passes and frame 25 does not.
    if (target.GetHours() > 23 || target.GetMinutes() > 59 || target.GetSeconds() > 59 ||
        target.GetFrames() >= static_cast<unsigned>(rate)) {
        return false;
    }
    // SonySkipDroppedLabel changes its argument, so it is tried on a copy and the caller's target
    // stays as it was. In drop-frame 00:01:00:00 is refused and 00:10:00:00 accepted.
    CTimeCode label(target);
    return !(rate == eSonyFrameRate30 && dropFrame && SonySkipDroppedLabel(label) != 0);
}

// The check comes before the base is called, so an impossible label is turned down without
// anything being sent.
long CSonyDeck::Cue(CTimeCode& target) {
    return TapeCanHold(target) ? CSonyMachine::Cue(target) : MACHERR_INVALID_ARGUMENT;
}

// ---- Refusals --------------------------------------------------------------------------------

unsigned char CSonyDeck::GetLastNakBits() {
    return RelaxedLoad(m_LastNakBits);
}

std::size_t CSonyDeck::GetLastNakText(char* text, std::size_t capacity) {
    return SonyNakText(RelaxedLoad(m_LastNakBits), text, capacity);
}

// ---- Status length ---------------------------------------------------------------------------

long CSonyDeck::SetStatusLength(int count) {
    // UpdateStateFromStatus relies on this range: a count above kLongestStatus would make the size
    // of its clearing negative.
    if (count < 1 || count > kLongestStatus) {
        return MACHERR_INVALID_ARGUMENT;
    }
    RelaxedStore(m_StatusLength, count);
    return 0;
}

int CSonyDeck::GetStatusLength() {
    return RelaxedLoad(m_StatusLength);
}

long CSonyDeck::GetStatus() {
    return SenseStatusIn(kCommandAttempts, nullptr);
}

// Makes a single attempt, where GetStatus repeats up to kCommandAttempts times, so refused speaks
// of this one request.
long CSonyDeck::SenseStatus(unsigned char* refused) {
    return SenseStatusIn(1, refused);
}

long CSonyDeck::SenseStatusIn(int attempts, unsigned char* refused) {
    // The length is read under the lock, so the request and its reply agree on it.
    platform::LockScope scope(m_Mutex);
    const int count = RelaxedLoad(m_StatusLength);
    const unsigned char block[] = {kSense, kStatusSense, static_cast<unsigned char>(count)};
    return Sense(block, sizeof block, Reply::StatusData, count + kStatusFraming, attempts,
                 MACHERR_STATUS_FAILED, nullptr, refused);
}

// Runs Transact and, if asked, tells a refusal from other failures. Refused becomes 1 only when
// the read failed and NAK bits were recorded meanwhile, by NoteExchange or TakeStalledNak; a NAK
// followed by a successful retry leaves it 0.
long CSonyDeck::Sense(const unsigned char* block, long blockLength, Reply reply, long replyLength,
                      int attempts, long refusalCode, CTimeCode* timeCode, unsigned char* refused) {
    if (refused == nullptr) {
        return Transact(block, blockLength, reply, replyLength, attempts, refusalCode, timeCode);
    }
    // A NAK of this read is told from an earlier one with the same bits by clearing them first.
    platform::LockScope scope(m_Mutex);
    const unsigned char before = RelaxedLoad(m_LastNakBits);
    RelaxedStore(m_LastNakBits, static_cast<unsigned char>(0));
    const long result =
        Transact(block, blockLength, reply, replyLength, attempts, refusalCode, timeCode);
    const unsigned char bits = RelaxedLoad(m_LastNakBits);
    *refused = static_cast<unsigned char>(result != 0 && bits != 0 ? 1 : 0);
    // No new NAK came, so the earlier bits go back and GetLastNakBits keeps telling of the last
    // real refusal.
    if (bits == 0) {
        RelaxedStore(m_LastNakBits, before);
    }
    return result;
}

unsigned char CSonyDeck::IsStatusByteRead(int index) {
    return index >= 0 && index < RelaxedLoad(m_StatusLength) ? 1 : 0;
}

// Lets a caller check whether a clear bit means "off" or merely "not asked for" under the current
// status length.
unsigned char CSonyDeck::IsStatusByteRead(SonyStatusBit bit) {
    return IsStatusByteRead(SonyStatusByteOf(bit));
}

// Any other motion, stop, eject or unthreaded bit makes this false, so that the state chosen by
// the base stands.
bool CSonyDeck::VarispeedAlone() {
    CSonyStatus& status = m_SonyStatus;
    return status.IsVarispeedSet() != 0 && status.IsShuttleSet() == 0 && status.IsJogSet() == 0 &&
           status.IsStopSet() == 0 && status.IsStillSet() == 0 && status.IsPlaySet() == 0 &&
           status.IsFastForwardSet() == 0 && status.IsRewindSet() == 0 && status.IsRecSet() == 0 &&
           status.IsEjectSet() == 0 && status.IsTapeUnthreadedSet() == 0;
}

// The order matters: unread bytes are cleared, the base derives its state, and then two
// corrections may replace it. The one for a short status comes last and so wins over the one for
// var.
void CSonyDeck::UpdateStateFromStatus() {
    // A short reply's checksum and the bytes never sent must not read as status bits.
    const int count = RelaxedLoad(m_StatusLength);
    // With a status length of 4, bytes 4 and up are zeroed, including the one where the checksum
    // was stored.
    std::memset(m_SonyStatus.m_Data + count, 0, static_cast<std::size_t>(kLongestStatus - count));
    CSonyMachine::UpdateStateFromStatus();
    if (VarispeedAlone()) {
        // A deck in var reports no bit the base's rows ask for, which would leave a fresh
        // machine saying "no tape" of a moving tape: var is a set speed, as shuttle is.
        SetDeviceState(eMachineStateShuttle);
    }
    if (count < SONY_STATE_STATUS_BYTES) {
        // Clear bits of bytes never read would say "no tape" of a playing deck: the base's
        // rows ask bytes 1 and 2 before any answer holds. With them cleared no row asks for a
        // stop, so nothing was sent.
        SetDeviceState(eMachineStateUnknown);
    }
}

// ---- Time source -----------------------------------------------------------------------------

long CSonyDeck::SetTimeSource(ESonyTimeSource source) {
    if (!IsTimeSource(source)) {
        return MACHERR_INVALID_ARGUMENT;
    }
    RelaxedStore(m_TimeSource, source);
    return 0;
}

ESonyTimeSource CSonyDeck::GetTimeSource() {
    return RelaxedLoad(m_TimeSource);
}

long CSonyDeck::GetTimeCode(CTimeCode& timeCode) {
    return SenseTimeIn(kTimeSenseAttempts, timeCode, nullptr);
}

long CSonyDeck::SenseTimeCode(CTimeCode& timeCode, unsigned char* refused) {
    return SenseTimeIn(1, timeCode, refused);
}

// Reads the time and then settles the tape's format from the reply's kind, the frame rate and the
// drop-frame flag. A failed read returns before the last-time fields are touched, so they go on
// describing the last good one.
long CSonyDeck::SenseTimeIn(int attempts, CTimeCode& timeCode, unsigned char* refused) {
    // The reply is examined before another exchange, and asked for the source of this moment.
    platform::LockScope scope(m_Mutex);
    const unsigned char block[] = {kSense, kCurrentTimeSense,
                                   static_cast<unsigned char>(RelaxedLoad(m_TimeSource))};
    // Saved before the exchange because decoding the reply may already change the current format.
    const ETimeCodeFormat before = RelaxedLoad(m_CurrentTimeCodeFormat);
    const long result = Sense(block, sizeof block, Reply::TimeData, kTimeReplyLength, attempts,
                              MACHERR_TIMECODE_FAILED, &timeCode, refused);
    if (result != 0) {
        return result;
    }
    // The reply buffer holds this reply only until the next exchange, which the lock held here
    // keeps out. Byte 1 is the kind, and byte 2 carries the flags along with its digits.
    const unsigned char kind = m_ReplyBuffer[1];
    RelaxedStore(m_LastTimeKind, kind);
    RelaxedStore(m_LastTimeColourFrame,
                 static_cast<unsigned char>((m_ReplyBuffer[2] & kColourFrameFlag) != 0 ? 1 : 0));
    RelaxedStore(m_LastTimeData, TimeDataOf(m_ReplyBuffer));
    const ESonyFrameRate rate = GetTapeFrameRate();
    // Rates of 25 and 24 each have a single format, whatever the flag says. At 30 the flag
    // decides, but only for tape time. In the remaining cases, such as a timer at 30 fps or an
    // unknown rate, the format left by the base's decoding stands.
    if (IsUserBitsKind(kind)) {
        // User bits say nothing of the tape's counting.
        RelaxedStore(m_CurrentTimeCodeFormat, before);
    } else if (rate == eSonyFrameRate25) {
        RelaxedStore(m_CurrentTimeCodeFormat, eTimeCodeFormat25);
    } else if (rate == eSonyFrameRate24) {
        RelaxedStore(m_CurrentTimeCodeFormat, eTimeCodeFormat24);
    } else if (rate == eSonyFrameRate30 && IsTapeTimeKind(kind)) {
        // The flag answers on the first reading; the base has taken a set flag already.
        RelaxedStore(m_CurrentTimeCodeFormat, (m_ReplyBuffer[2] & kDropFrameFlag) != 0
                                                  ? eTimeCodeFormatDropFrame
                                                  : eTimeCodeFormatNonDrop);
    }
    // The base filled in timeCode before the format was settled, so the final one is set here.
    timeCode.SetTimeCodeFormat(RelaxedLoad(m_CurrentTimeCodeFormat));
    return 0;
}

// Asks for user bits directly, whatever source is set, and changes neither that source nor the
// last-time fields. The result is packed as in GetLastTimeData, with the first data byte lowest.
long CSonyDeck::SenseUserBits(ESonyTimeSource source, std::uint32_t* userBits,
                              unsigned char* refused) {
    if (refused != nullptr) {
        *refused = 0;
    }
    if (userBits == nullptr ||
        (source != eSonyTimeSourceLtcUserBits && source != eSonyTimeSourceVitcUserBits)) {
        return MACHERR_INVALID_ARGUMENT;
    }
    platform::LockScope scope(m_Mutex);
    const unsigned char block[] = {kSense, kCurrentTimeSense, static_cast<unsigned char>(source)};
    const ETimeCodeFormat before = RelaxedLoad(m_CurrentTimeCodeFormat);
    // Decoding needs a time code to write to, but user bits are no time, so the value is dropped.
    CTimeCode ignored;
    const long result = Sense(block, sizeof block, Reply::TimeData, kTimeReplyLength, 1,
                              MACHERR_TIMECODE_FAILED, &ignored, refused);
    RelaxedStore(m_CurrentTimeCodeFormat, before);  // the decoding's evidence is not a tape's
    if (result == 0) {
        *userBits = TimeDataOf(m_ReplyBuffer);
    }
    return result;
}

unsigned char CSonyDeck::GetLastTimeKind() {
    return RelaxedLoad(m_LastTimeKind);
}

unsigned char CSonyDeck::LastTimeIsColourFrame() {
    return RelaxedLoad(m_LastTimeColourFrame);
}

std::uint32_t CSonyDeck::GetLastTimeData() {
    return RelaxedLoad(m_LastTimeData);
}

// ---- More transport --------------------------------------------------------------------------

long CSonyDeck::Record() {
    // TransportCommand is given just the second command byte, whereas the preset and local
    // commands below pass both bytes to AcknowledgedCommand. Each command has its own failure
    // code.
    return TransportCommand(kRecord, MACHERR_RECORD_FAILED);
}
long CSonyDeck::StandbyOn() {
    return TransportCommand(kStandbyOn, MACHERR_STANDBY_ON_FAILED);
}
long CSonyDeck::Preroll() {
    return TransportCommand(kPreroll, MACHERR_PREROLL_FAILED);
}
long CSonyDeck::EditOn() {
    return TransportCommand(kEditOn, MACHERR_EDIT_ON_FAILED);
}
long CSonyDeck::EditOff() {
    return TransportCommand(kEditOff, MACHERR_EDIT_OFF_FAILED);
}
long CSonyDeck::InEntry() {
    return AcknowledgedCommand(kPresetSelect, kInEntry, MACHERR_IN_ENTRY_FAILED);
}
long CSonyDeck::OutEntry() {
    return AcknowledgedCommand(kPresetSelect, kOutEntry, MACHERR_OUT_ENTRY_FAILED);
}
long CSonyDeck::Preview() {
    return TransportCommand(kPreview, MACHERR_PREVIEW_FAILED);
}
long CSonyDeck::Review() {
    return TransportCommand(kReview, MACHERR_REVIEW_FAILED);
}
long CSonyDeck::AutoEdit() {
    return TransportCommand(kAutoEdit, MACHERR_AUTO_EDIT_FAILED);
}
long CSonyDeck::FrameStepForward() {
    return TransportCommand(kFrameStepForward, MACHERR_FRAME_STEP_FORWARD_FAILED);
}
long CSonyDeck::FrameStepReverse() {
    return TransportCommand(kFrameStepReverse, MACHERR_FRAME_STEP_REVERSE_FAILED);
}
long CSonyDeck::LocalDisable() {
    return AcknowledgedCommand(kSystemControl, kLocalDisable, MACHERR_LOCAL_DISABLE_FAILED);
}
long CSonyDeck::LocalEnable() {
    return AcknowledgedCommand(kSystemControl, kLocalEnable, MACHERR_LOCAL_ENABLE_FAILED);
}

// The sign of the speed chooses the command and its size the data byte, so -0.5 is sent as reverse
// with the data for 0.5. Zero has no direction, and NaN would fail the comparison below and go out
// as reverse, so both are rejected.
long CSonyDeck::Var(double speed) {
    if (speed == 0.0 || std::isnan(speed)) {
        return MACHERR_INVALID_ARGUMENT;
    }
    const unsigned char block[] = {kVariableSpeed, speed > 0 ? kVarForward : kVarReverse,
                                   SonySpeedData(std::fabs(speed))};
    return Transact(block, sizeof block, Reply::Acknowledgement, kAckLength, kCommandAttempts,
                    MACHERR_VAR_FAILED, nullptr);
}

// ---- Prompt replies and line health ----------------------------------------------------------

void CSonyDeck::SetPromptReplies(unsigned char on) {
    // Any non-zero value is stored as 1. When off, WaitForReply sleeps the fixed pauses and
    // LastPauseAllowance gives 0, whatever allowance is set.
    RelaxedStore(m_PromptReplies, static_cast<unsigned char>(on != 0 ? 1 : 0));
}

unsigned char CSonyDeck::GetPromptReplies() {
    return RelaxedLoad(m_PromptReplies);
}

long CSonyDeck::SetReplyAllowance(long milliseconds) {
    // The default is a mark and not a duration, so it is let through before the range is tested.
    // Zero is a real setting: it removes the extra wait even on a network port.
    if (milliseconds != SONY_REPLY_ALLOWANCE_DEFAULT &&
        (milliseconds < 0 || milliseconds > SONY_REPLY_ALLOWANCE_MAX)) {
        return MACHERR_INVALID_ARGUMENT;
    }
    RelaxedStore(m_ReplyAllowance, milliseconds);
    return 0;
}

long CSonyDeck::GetReplyAllowance() {
    const long allowance = RelaxedLoad(m_ReplyAllowance);
    if (allowance != SONY_REPLY_ALLOWANCE_DEFAULT) {
        return allowance;
    }
    // An open port is of the kind it was opened as; another, of what its index maps to now.
    const bool network = RelaxedLoad(m_CommunicationEstablished) != 0
                             ? RelaxedLoad(m_PortIsNetwork) != 0
                             : platform::IsNetworkPort(m_SerialPortIndex);
    return network ? SONY_NETWORK_REPLY_ALLOWANCE : 0;
}

// The cast cannot meet a negative number from a setting, since GetReplyAllowance has by then
// replaced the default mark and SetReplyAllowance admits no other value below zero.
std::uint32_t CSonyDeck::LastPauseAllowance() {
    return RelaxedLoad(m_PromptReplies) == 0 ? 0 : static_cast<std::uint32_t>(GetReplyAllowance());
}

long CSonyDeck::GetLastExchangeResult() {
    return RelaxedLoad(m_LastExchangeResult);
}

// The flag is returned separately because 0 is a possible tick; without a good reply the caller's
// tick is left untouched. The tick wraps, so an age is best taken as an unsigned difference: from
// 0xFFFFFFF0 to 0x10 is 32 ms.
unsigned char CSonyDeck::GetLastGoodReplyTick(std::uint32_t* tick) {
    const unsigned char has = RelaxedLoad(m_HasGoodReply);
    if (has != 0 && tick != nullptr) {
        *tick = RelaxedLoad(m_LastGoodReplyTick);
    }
    return has;
}
