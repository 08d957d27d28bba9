// The device side's answers: the block decoder, the host's calls and the replies waiting.
#include "device/SonyDevice.h"

#include <cstring>
#include <new>

#include "device/DeviceBlock.h"
#include "device/DeviceEngine.h"
#include "platform/LibraryHeap.h"
#include "platform/Platform.h"
#include "platform/RelaxedAtomic.h"

namespace {

namespace dev = machctl::device;
using dev::Block;
using dev::BlockDecoder;

// The commands without data: system control (00 cc), transport (20 cc), preset (40 cc).
struct PlainCode {
    unsigned char group;
    unsigned char cmd2;
    EDeviceCommand command;
};
// Decode searches this for blocks without data bytes. A code that is not listed stays
// eDeviceCommandOther and still reaches the host's Command, which decides on it.
const PlainCode kPlainCodes[] = {
    {dev::kSystemControl, dev::kLocalDisable, eDeviceCommandLocalDisable},
    {dev::kSystemControl, dev::kLocalEnable, eDeviceCommandLocalEnable},
    {dev::kSystemControl, dev::kDeviceTypeRequest, eDeviceCommandDeviceType},
    {dev::kTransportControl, 0x00, eDeviceCommandStop},
    {dev::kTransportControl, 0x01, eDeviceCommandPlay},
    {dev::kTransportControl, 0x02, eDeviceCommandRecord},
    {dev::kTransportControl, 0x04, eDeviceCommandStandbyOff},
    {dev::kTransportControl, 0x05, eDeviceCommandStandbyOn},
    {dev::kTransportControl, 0x0F, eDeviceCommandEject},
    {dev::kTransportControl, 0x10, eDeviceCommandFastForward},
    {dev::kTransportControl, 0x14, eDeviceCommandFrameStepForward},
    {dev::kTransportControl, 0x20, eDeviceCommandRewind},
    {dev::kTransportControl, 0x24, eDeviceCommandFrameStepReverse},
    {dev::kTransportControl, 0x30, eDeviceCommandPreroll},
    {dev::kTransportControl, 0x40, eDeviceCommandPreview},
    {dev::kTransportControl, 0x41, eDeviceCommandReview},
    {dev::kTransportControl, 0x42, eDeviceCommandAutoEdit},
    {dev::kTransportControl, 0x64, eDeviceCommandEditOff},
    {dev::kTransportControl, 0x65, eDeviceCommandEditOn},
    {dev::kPresetSelect, dev::kInEntry, eDeviceCommandInEntry},
    {dev::kPresetSelect, dev::kOutEntry, eDeviceCommandOutEntry},
};

// A time sense's data and the source it asks; the kind of time data each source returns.
struct TimeCode {
    unsigned char asked;
    EDeviceTimeSource source;
    unsigned char kind;
};
// Searched from both sides: DecodeSense goes from the asked byte to the source, AnswerCommand from
// the source to the kind. Keep each source in one row only, as the second search takes the last
// match.
const TimeCode kTimeCodes[] = {
    {dev::kAskLtc, eDeviceTimeLtc, dev::kLtcData},
    {dev::kAskVitc, eDeviceTimeVitc, dev::kVitcData},
    // The host names the source it answers; one that does not is taken as LTC.
    {dev::kAskLtcOrVitc, eDeviceTimeLtcOrVitc, dev::kLtcData},
    {dev::kAskTimer1, eDeviceTimeTimer1, dev::kTimer1Data},
    {dev::kAskTimer2, eDeviceTimeTimer2, dev::kTimer2Data},
    {dev::kAskLtcUserBits, eDeviceTimeLtcUserBits, dev::kLtcUserBitsData},
    {dev::kAskVitcUserBits, eDeviceTimeVitcUserBits, dev::kVitcUserBitsData},
    {0, eDeviceTimeLtcCorrected, dev::kLtcCorrectedData},  // no time sense asks for it
};

int FromBcd(unsigned char bcd) {
    return (bcd >> 4) * 10 + (bcd & 0x0F);
}

// A value of 0 to 99.
unsigned char ToBcd(std::int32_t value) {
    // 29 becomes 2 << 4 | 9 = 0x29. Values above 99 would spill out of the tens nibble, so callers
    // check the range first.
    return static_cast<unsigned char>((value / 10) << 4 | value % 10);
}

// A label of a day's timecode at the rates a 9-pin deck counts (at most 30 frames a second).
bool IsLabelOfADay(const SDeviceTime& time) {
    const auto within = [](std::int32_t value, std::int32_t most) {
        return value >= 0 && value <= most;
    };
    return within(time.hours, 23) && within(time.minutes, 59) && within(time.seconds, 59) &&
           within(time.frames, 29);
}

std::uint64_t Later(std::uint64_t a, std::uint64_t b) {
    return a > b ? a : b;
}

// Stops at UINT64_MAX instead of wrapping. A wrapped sum would be a small time, and a reply meant
// for much later would fall due at once.
std::uint64_t AddUs(std::uint64_t at, std::uint64_t us) {
    return at > UINT64_MAX - us ? UINT64_MAX : at + us;
}

// Jog, var and shuttle (2X 1k / 2X 2k with one or two bytes of speed data), with the speed;
// eDeviceCommandOther for another CMD-2 or data count.
EDeviceCommand DecodeSpeed(const Block& block, SDeviceCommand* command) {
    const std::size_t count = block.DataCount();
    const unsigned char direction = block.Cmd2() & 0xF0;
    const unsigned char kind = block.Cmd2() & 0x0F;
    // The count is 1 or 2 past this point, since Decode sends blocks without data to the plain
    // table. That is what makes reading the first data byte below valid.
    if (count > 2 || (direction != dev::kSpeedForward && direction != dev::kSpeedReverse)) {
        return eDeviceCommandOther;
    }
    const EDeviceCommand decoded = kind == dev::kSpeedJog       ? eDeviceCommandJog
                                   : kind == dev::kSpeedVar     ? eDeviceCommandVar
                                   : kind == dev::kSpeedShuttle ? eDeviceCommandShuttle
                                                                : eDeviceCommandOther;
    if (decoded == eDeviceCommandOther) {
        return decoded;
    }
    const unsigned char data = block.Data()[0];
    const int fraction = count == 2 ? block.Data()[1] : 0;
    const bool reverse = direction == dev::kSpeedReverse;
    // The speed law never reaches zero: data 0 gives 10^-2, a hundredth of play speed. Standing
    // still therefore needs its own case, and only forward jog has it; reverse jog at 0 gives
    // -0.01, var and shuttle forward at 0 give 0.01.
    if (!reverse && kind == dev::kSpeedJog && data == 0 && fraction == 0) {
        command->speed = 0;  // jog forward at data 0: the still picture
    } else {
        const double speed = dev::SpeedOfData(data, fraction);
        command->speed = reverse ? -speed : speed;
    }
    return decoded;
}

// Cue up with data (24 31 F S M H), or a speed command.
EDeviceCommand DecodeTransport(const Block& block, SDeviceCommand* command) {
    if (block.Cmd2() != dev::kCueUpWithData) {
        return DecodeSpeed(block, command);
    }
    if (block.DataCount() != 4) {
        return eDeviceCommandOther;
    }
    const unsigned char* data = block.Data();
    // The masks drop flag bits that share a byte with the digits. Frames 12 with the drop-frame
    // bit arrive as 0x52; 0x52 & 0x3F is 0x12, which reads as 12.
    command->frames = FromBcd(data[0] & 0x3F);
    command->seconds = FromBcd(data[1] & 0x7F);
    command->minutes = FromBcd(data[2] & 0x7F);
    command->hours = FromBcd(data[3] & 0x3F);
    return eDeviceCommandCueUp;
}

EDeviceCommand DecodeSense(const Block& block, SDeviceCommand* command) {
    if (block.DataCount() != 1) {
        return eDeviceCommandOther;
    }
    const unsigned char data = block.Data()[0];
    if (block.Cmd2() == dev::kStatusSense) {
        // One byte holds both the start and the count: 0x3A asks for 10 status bytes from byte 3
        // on.
        command->statusFirst = data >> 4;
        command->statusCount = data & 0x0F;
        return eDeviceCommandStatusSense;
    }
    if (block.Cmd2() == dev::kTimeSense) {
        for (const TimeCode& code : kTimeCodes) {
            // The corrected LTC row has 0 in its asked field, so without the second test a request
            // byte of 0 would match it.
            if (code.asked == data && data != 0) {
                command->timeSource = code.source;
                return eDeviceCommandTimeSense;
            }
        }
    }
    return eDeviceCommandOther;
}

// What a good block asks, with its fields.
void Decode(const Block& block, SDeviceCommand* command) {
    // Set first, so that a block which no branch below recognises keeps this value. The helpers
    // also return it for a wrong data count, which leaves the choice between ACK and NAK to the
    // host.
    command->command = eDeviceCommandOther;
    if (block.DataCount() == 0) {
        for (const PlainCode& code : kPlainCodes) {
            if (code.group == block.Group() && code.cmd2 == block.Cmd2()) {
                command->command = code.command;
            }
        }
    } else if (block.Group() == dev::kTransportControl) {
        command->command = DecodeTransport(block, command);
    } else if (block.Group() == dev::kSenseRequest) {
        command->command = DecodeSense(block, command);
    }
}

// The record of a block as the host sees it, its fields zero until decoded.
SDeviceCommand Record(const Block& block, EDeviceCommand command) {
    SDeviceCommand record{};
    record.command = command;
    record.firstByteUs = block.firstByteUs;
    record.lastByteUs = block.lastByteUs;
    // For a partial block the length covers just the bytes that came, so the host sees those and
    // zeros after them.
    std::memcpy(record.block, block.bytes, block.length);
    record.blockLength = static_cast<std::uint32_t>(block.length);
    return record;
}

// Looks at the reply's bytes rather than at why it was made. Queue calls it after the host's
// Shape, so a reply the host turned into a NAK counts, and one it turned into something else does
// not.
bool IsNak(const SDeviceReply& reply) {
    return reply.count >= dev::kBlockOverhead + 1 &&
           reply.bytes[0] == (dev::kCommandReturn | 1) &&  // one data byte: the error bits
           reply.bytes[1] == dev::kNak;
}

void Increment(std::uint32_t& counter) {
    // A load and a separate store, not one atomic addition. This loses no counts only as long as a
    // single thread increments; other threads may just read.
    machctl::RelaxedStore(counter, machctl::RelaxedLoad(counter) + 1);
}

SDeviceSettings Merged(const SDeviceSettings* given) {
    SDeviceSettings settings = DeviceDefaultSettings();
    if (given != nullptr) {
        // A host built against an earlier library gives a shorter structure: the rest stays.
        const std::size_t size = given->size < sizeof settings ? given->size : sizeof settings;
        // Fields beyond the given size keep the defaults set above. The copy also brings in the
        // caller's size, which is why it is set again afterwards.
        std::memcpy(&settings, given, size);
        settings.size = sizeof settings;
    }
    // Held to 0 to 15 here, once, because AnswerCommand fills an array of kMostData bytes up to
    // this limit without a further check.
    settings.statusBytesLimit = settings.statusBytesLimit < 0 ? 0 : settings.statusBytesLimit;
    settings.statusBytesLimit =
        settings.statusBytesLimit > static_cast<std::int32_t>(dev::kMostData)
            ? static_cast<std::int32_t>(dev::kMostData)
            : settings.statusBytesLimit;
    return settings;
}

}  // namespace

SDeviceSettings DeviceDefaultSettings() {
    SDeviceSettings settings{};
    settings.size = sizeof(SDeviceSettings);
    settings.deviceType[0] = 0x20;
    settings.deviceType[1] = 0x25;
    settings.answersDeviceType = 1;
    settings.statusBytesLimit = 15;
    settings.replyDelayUs = 0;
    settings.nakPartialBlocks = 1;
    return settings;
}

CSonyDeviceHost::~CSonyDeviceHost() = default;

void CSonyDeviceHost::Advance(std::uint64_t) {}

// Without an override the reply goes out just as the engine built it, at the time Queue gave it.
void CSonyDeviceHost::Shape(const SDeviceCommand&, SDeviceReply*) {}

bool CSonyDeviceHost::Hears(std::uint64_t) {
    return true;
}

void CSonyDeviceHost::Sending(const unsigned char*, std::size_t, bool, std::uint64_t) {}

// ---- The engine ---------------------------------------------------------------------------

CSonyDevice::Engine::Engine(CSonyDeviceHost& deck, const SDeviceSettings& given)
    : host(deck), settings(given), m_Waiting() {}

void CSonyDevice::Engine::Receive(const unsigned char* bytes, std::size_t count,
                                  std::uint64_t nowUs) {
    // Must come before the loop. Feed would also abandon an overdue block, but without reporting
    // it, so the count and the NAK would be lost. It runs with a count of 0 too, which lets a
    // caller have a silent line answered.
    if (m_Decoder.Expire(nowUs)) {
        AnswerPartialBlock();
    }
    for (std::size_t i = 0; bytes != nullptr && i < count; ++i) {
        // Asked for every byte, since answering a block earlier in the same call may have changed
        // what the host says. A byte not heard never reaches the decoder, so it does not extend
        // the time of a partial block.
        if (!host.Hears(nowUs)) {
            continue;
        }
        const BlockDecoder::Result result = m_Decoder.Feed(bytes[i], nowUs);
        if (result != BlockDecoder::Result::Pending) {
            Answer(result);
        }
    }
}

void CSonyDevice::Engine::AnswerPartialBlock() {
    // Counted before the setting is looked at, so abandoned blocks show up even when they get no
    // answer.
    Increment(abandoned);
    if (!settings.nakPartialBlocks) {
        return;
    }
    // Expire only resets the pending count, so the bytes are still there. They must be used now,
    // before the next Feed writes over them.
    const Block& block = m_Decoder.LastBlock();
    const SDeviceCommand command = Record(block, eDeviceCommandPartialBlock);
    SDeviceReply reply{};
    reply.count = static_cast<std::uint32_t>(dev::EncodeNak(DEVICE_NAK_TIME_OUT, reply.bytes));
    // Answered when the next byte is overdue, as a deck that watches its line notices.
    reply.dueUs = AddUs(AddUs(block.lastByteUs, dev::kInterByteLimitUs + 1), settings.replyDelayUs);
    Queue(command, &reply);
}

void CSonyDevice::Engine::Answer(BlockDecoder::Result result) {
    Increment(blocks);
    const Block& block = m_Decoder.LastBlock();
    // Taken as bad until the checksum result says otherwise; Decode replaces the command for a
    // good block. The fields of a bad block stay zero, as its bytes cannot be relied on.
    SDeviceCommand command = Record(block, eDeviceCommandBadChecksum);
    SDeviceReply reply{};
    if (result == BlockDecoder::Result::BadChecksum) {
        reply.count =
            static_cast<std::uint32_t>(dev::EncodeNak(DEVICE_NAK_CHECKSUM_ERROR, reply.bytes));
    } else {
        Decode(block, &command);
        // Comes before AnswerCommand so that a host which moves its deck on in Advance reports
        // status and time, and takes the command, as of the block's last byte.
        host.Advance(block.lastByteUs);
        reply.count = static_cast<std::uint32_t>(AnswerCommand(command, reply.bytes));
    }
    reply.dueUs = AddUs(block.lastByteUs, settings.replyDelayUs);
    Queue(command, &reply);
}

// Writes the reply into out and returns its length. Cases that can answer return directly; leaving
// the switch with break means refusal, and ends in the undefined-command NAK at the bottom.
std::size_t CSonyDevice::Engine::AnswerCommand(const SDeviceCommand& command, unsigned char* out) {
    switch (command.command) {
        case eDeviceCommandDeviceType:
            if (!settings.answersDeviceType) {
                break;
            }
            return dev::Encode(dev::kCommandReturn, dev::kDeviceTypeReturn, settings.deviceType,
                               sizeof settings.deviceType, out);
        case eDeviceCommandStatusSense: {
            unsigned char status[DEVICE_STATUS_BYTES] = {};
            host.Status(status);
            unsigned char data[dev::kMostData];
            // The smaller of the count asked and the limit, so a deck set to fewer status bytes
            // sends a shorter reply.
            const std::int32_t count = command.statusCount < settings.statusBytesLimit
                                           ? command.statusCount
                                           : settings.statusBytesLimit;
            for (std::int32_t i = 0; i < count; ++i) {
                // The start and count nibbles can point past the status array: start 15 with count
                // 15 reaches index 29. Those places are sent as 0, which keeps the reply at the
                // length chosen above.
                const std::int32_t at = command.statusFirst + i;
                data[i] = at < static_cast<std::int32_t>(DEVICE_STATUS_BYTES) ? status[at] : 0;
            }
            // A count of 0 still gives a valid block without data: 70 20 90.
            return dev::Encode(dev::kSenseReturn, dev::kStatusSense, data,
                               static_cast<std::size_t>(count), out);
        }
        case eDeviceCommandTimeSense: {
            SDeviceTime time{};
            // Filled in before the call, so a host that leaves the source alone answers the one
            // asked.
            time.source = command.timeSource;
            if (!host.Time(&time)) {
                break;
            }
            // Looked up by the source the host left in time, not by the request. A plain LTC
            // request can so be answered with corrected LTC, and the kind byte tells the
            // controller which it got.
            const TimeCode* answered = nullptr;
            for (const TimeCode& code : kTimeCodes) {
                answered = code.source == time.source ? &code : answered;
            }
            if (answered == nullptr) {
                break;  // a source of no kind
            }
            unsigned char data[4];
            if (time.source == eDeviceTimeLtcUserBits || time.source == eDeviceTimeVitcUserBits) {
                for (int i = 0; i < 4; ++i) {
                    // The lowest byte goes first: user bits 0x44332211 are sent as 11 22 33 44.
                    data[i] = static_cast<unsigned char>(time.userBits >> (8 * i));
                }
            } else if (IsLabelOfADay(time)) {
                // Frames of at most 29 need only the low six bits, which leaves the top two free
                // for the flags: frame 29 with drop frame is 0x29 | 0x40 = 0x69. The range check
                // above guarantees this.
                data[0] = static_cast<unsigned char>(ToBcd(time.frames) |
                                                     (time.dropFrame ? dev::kDropFrameBit : 0) |
                                                     (time.colourFrame ? dev::kColourFrameBit : 0));
                data[1] = ToBcd(time.seconds);
                data[2] = ToBcd(time.minutes);
                data[3] = ToBcd(time.hours);
            } else {
                break;  // other digits than the host's would go out (frames 45 as 05)
            }
            return dev::Encode(dev::kSenseReturn, answered->kind, data, sizeof data, out);
        }
        default: {
            // The host returns the NAK's error bits, and 0 means it accepts. Unrecognised blocks
            // arrive here too, as eDeviceCommandOther with their raw bytes, so a host may serve
            // codes the tables lack.
            const unsigned char refusal = host.Command(command);
            return refusal == 0 ? dev::EncodeAck(out) : dev::EncodeNak(refusal, out);
        }
    }
    return dev::EncodeNak(DEVICE_NAK_UNDEFINED_COMMAND, out);
}

void CSonyDevice::Engine::Queue(const SDeviceCommand& command, SDeviceReply* reply) {
    // Done before Shape so that the host sees when the line is really free and can delay from
    // there. The same bound is applied again below, since Shape may set an earlier time.
    reply->dueUs = Later(reply->dueUs, m_LineFreeUs);
    host.Shape(command, reply);
    // Shape may set any count, and TakeDue reads that many bytes, so it is cut to the size of the
    // reply's array.
    reply->count = reply->count < DEVICE_BLOCK_CAPACITY
                       ? reply->count
                       : static_cast<std::uint32_t>(DEVICE_BLOCK_CAPACITY);
    // A count of 0 is how a host keeps silent. Such a reply takes no slot and no line time, and
    // counts neither as a NAK nor as an overrun.
    if (reply->count == 0) {
        return;
    }
    // The newest reply is the one dropped; those already waiting and m_LineFreeUs stay as they
    // are.
    if (m_Count == kWaitingReplies) {
        Increment(overruns);
        return;
    }
    // Replies never overlap, whatever the host made of the due time.
    reply->dueUs = Later(reply->dueUs, m_LineFreeUs);
    // The slots form a ring: with the oldest at 30 and 5 waiting, the next goes to (30 + 5) % 32 =
    // 3.
    Waiting& waiting = m_Waiting[(m_First + m_Count) % kWaitingReplies];
    waiting.reply = *reply;
    waiting.sent = 0;
    ++m_Count;
    // The due time of the last byte, pause included, is the earliest start for the next reply. Due
    // reads the slot, so it has to be filled first.
    m_LineFreeUs = Due(waiting, reply->count - 1);
    if (IsNak(*reply)) {
        Increment(naks);
    }
}

std::uint64_t CSonyDevice::Engine::Due(const Waiting& waiting, std::uint32_t index) const {
    const SDeviceReply& reply = waiting.reply;
    // With a start of 1000, a gap of 100 and a pause of 5000 after 2 bytes, four bytes fall due at
    // 1000, 1100, 6200 and 6300. Widening the index first keeps the product in 64 bits.
    std::uint64_t due = AddUs(reply.dueUs, static_cast<std::uint64_t>(index) * reply.byteGapUs);
    return index >= reply.pauseAfterBytes ? AddUs(due, reply.pauseUs) : due;
}

std::size_t CSonyDevice::Engine::TakeDue(std::uint64_t nowUs, unsigned char* out,
                                         std::size_t capacity, std::uint64_t* dueUs,
                                         bool* endsReply) {
    if (endsReply != nullptr) {
        *endsReply = false;
    }
    std::size_t taken = 0;
    // A call may stop in the middle of a reply, when out is full or the next byte is not due. The
    // slot's sent count remembers the place, and the next call goes on from there.
    while (taken < capacity && m_Count > 0) {
        Waiting& waiting = m_Waiting[m_First];
        const std::uint64_t due = Due(waiting, waiting.sent);
        // Nothing further back can be due sooner, because Queue starts a reply no earlier than the
        // last byte of the one before.
        if (due > nowUs) {
            break;
        }
        out[taken] = waiting.reply.bytes[waiting.sent];
        if (dueUs != nullptr) {
            dueUs[taken] = due;
        }
        ++taken;
        if (++waiting.sent < waiting.reply.count) {
            continue;
        }
        m_First = (m_First + 1) % kWaitingReplies;
        --m_Count;
        // A caller that passes endsReply gets at most one reply per call and learns where it ends.
        // CSonyDevice::TakeDue passes null, so its bytes may run across several replies.
        if (endsReply != nullptr) {
            *endsReply = true;
            break;
        }
    }
    return taken;
}

// The earlier of the next reply byte and the moment the partial block is overdue. For the second
// the caller has to call Receive, with no bytes if none came, as TakeDue does not look at the
// decoder.
std::uint64_t CSonyDevice::Engine::NextDeadlineUs() const {
    const std::uint64_t partial = m_Decoder.DeadlineUs();
    if (m_Count == 0) {
        return partial;
    }
    const Waiting& waiting = m_Waiting[m_First];
    const std::uint64_t reply = Due(waiting, waiting.sent);
    return reply < partial ? reply : partial;
}

void CSonyDevice::Engine::Forget() {
    m_Decoder.Forget();
    m_First = 0;
    m_Count = 0;
    // Without this the next controller's first reply would wait behind replies that were dropped.
    // The counters are left alone.
    m_LineFreeUs = 0;
}

// ---- The device ---------------------------------------------------------------------------

MACHCTL_DEFINE_LIBRARY_HEAP(CSonyDevice)

CSonyDevice::CSonyDevice(CSonyDeviceHost& host, const SDeviceSettings* settings)
    : m_Engine(nullptr), m_Line(nullptr) {
    // A failed allocation throws nothing; it leaves m_Engine null, and the methods below test for
    // that and answer with nothing, 0 or UINT64_MAX.
    void* memory = machctl::platform::HeapAllocate(sizeof(Engine));
    if (memory != nullptr) {
        m_Engine = new (memory) Engine(host, Merged(settings));
    }
}

CSonyDevice::~CSonyDevice() {
    // Has to come before the engine is destroyed, while m_Engine can still be used.
    Close();
    if (m_Engine != nullptr) {
        // The engine was built in place on the library's heap, so its destructor is called by hand
        // and the memory goes back to that same heap; a plain delete would not match.
        m_Engine->~Engine();
        machctl::platform::HeapRelease(m_Engine);
    }
}

void CSonyDevice::Receive(const unsigned char* bytes, std::size_t count, std::uint64_t nowUs) {
    if (m_Engine != nullptr) {
        m_Engine->Receive(bytes, count, nowUs);
    }
}

std::size_t CSonyDevice::TakeDue(std::uint64_t nowUs, unsigned char* out, std::size_t capacity,
                                 std::uint64_t* dueUs) {
    // A null buffer is turned away here because the engine writes to out unchecked.
    return m_Engine == nullptr || out == nullptr
               ? 0
               : m_Engine->TakeDue(nowUs, out, capacity, dueUs, nullptr);
}

std::uint64_t CSonyDevice::NextDeadlineUs() {
    return m_Engine == nullptr ? UINT64_MAX : m_Engine->NextDeadlineUs();
}

// Good and bad blocks together; abandoned ones are counted apart. The relaxed load pairs with the
// store in Increment, so another thread may read while blocks are served.
std::uint32_t CSonyDevice::GetBlocks() {
    return m_Engine == nullptr ? 0 : machctl::RelaxedLoad(m_Engine->blocks);
}

// Counts NAKs that entered the queue, also those later dropped by Forget, but not those lost to an
// overrun.
std::uint32_t CSonyDevice::GetNaks() {
    return m_Engine == nullptr ? 0 : machctl::RelaxedLoad(m_Engine->naks);
}

std::uint32_t CSonyDevice::GetAbandoned() {
    return m_Engine == nullptr ? 0 : machctl::RelaxedLoad(m_Engine->abandoned);
}

std::uint32_t CSonyDevice::GetOverruns() {
    return m_Engine == nullptr ? 0 : machctl::RelaxedLoad(m_Engine->overruns);
}
