// libFuzzer target: the device side's engine on whatever a controller sends, at whatever times.
//
// The first four bytes set the device and its host: byte 0 whether partial blocks are answered,
// whether the device type is, the status bytes limit and whether time starts near its end;
// byte 1 the reply delay; byte 2 which commands the host refuses and with what; byte 3 how the
// host reshapes replies (gaps between bytes, a pause, every so many dropped; every third it asks
// for too early). The rest is a run of steps: bytes arriving a little after the last ones, time
// passing (10 ms and a microsecond either side of it among them), replies taken with a capacity
// of the input's choice.
//
// Invariants: every byte taken was due by the time asked and none before the one ahead of it;
// TakeDue never gives more than asked; what comes out is whole ACK, NAK, device type and sense
// return blocks with good checksums; every block and abandoned partial block is answered once
// (taken, dropped by the host or counted as an overrun); the NAKs counted are the NAKs sent;
// nothing stays due once taken; the host hears well-formed commands at times that only rise.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "device/SonyDevice.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

using Bytes = std::vector<unsigned char>;

class FuzzHost : public CSonyDeviceHost {
  public:
    void Advance(std::uint64_t nowUs) override {
        FUZZ_CHECK(nowUs >= advancedUs, "the deck is advanced to times that only rise");
        advancedUs = nowUs;
    }
    unsigned char Command(const SDeviceCommand& command) override {
        FUZZ_CHECK(
            command.command >= eDeviceCommandLocalDisable && command.command <= eDeviceCommandOther,
            "the host is given commands alone");
        FUZZ_CHECK(command.lastByteUs == advancedUs, "a command comes at the deck's time");
        FUZZ_CHECK(std::isfinite(command.speed) && std::fabs(command.speed) <= 1e6,
                   "a speed of the speed law");
        FUZZ_CHECK(command.hours >= 0 && command.hours <= 45 && command.minutes >= 0 &&
                       command.minutes <= 85 && command.seconds >= 0 && command.seconds <= 85 &&
                       command.frames >= 0 && command.frames <= 45,
                   "cue digits of their masked BCD bytes");
        Check(command);
        ++commands;
        return refuseEvery != 0 && commands % refuseEvery == 0 ? refusal : 0;
    }
    void Status(unsigned char* status) override {
        for (std::size_t i = 0; i < DEVICE_STATUS_BYTES; ++i) {
            FUZZ_CHECK(status[i] == 0, "status bytes come zero");
            status[i] = static_cast<unsigned char>(i * 17);
        }
    }
    bool Time(SDeviceTime* time) override {
        ++senses;
        time->hours = static_cast<std::int32_t>(senses % 200) - 50;
        time->frames = static_cast<std::int32_t>(senses * 7 % 120);
        time->dropFrame = static_cast<unsigned char>(senses & 1);
        time->userBits = senses * 0x01010101u;
        if (senses % 5 == 0) {
            time->source = static_cast<EDeviceTimeSource>(senses % 11);  // some of no kind
        }
        return senses % 7 != 0;
    }
    void Shape(const SDeviceCommand& command, SDeviceReply* reply) override {
        Check(command);
        FUZZ_CHECK(reply->count >= 3 && reply->count <= DEVICE_BLOCK_CAPACITY,
                   "a whole reply to shape");
        reply->byteGapUs = gapUs;
        reply->pauseAfterBytes = pauseAfter;
        reply->pauseUs = pauseUs;
        ++shaped;
        if (shaped % 3 == 0) {
            reply->dueUs = reply->dueUs > 5000 ? reply->dueUs - 5000 : 0;  // too early: held
        }
        if (dropEvery != 0 && shaped % dropEvery == 0) {
            reply->count = 0;
            ++dropped;
        }
    }

    static void Check(const SDeviceCommand& command) {
        FUZZ_CHECK(command.blockLength >= 1 && command.blockLength <= DEVICE_BLOCK_CAPACITY &&
                       command.firstByteUs <= command.lastByteUs,
                   "the block as received");
    }

    std::uint64_t advancedUs = 0;
    std::uint32_t commands = 0;
    std::uint32_t senses = 0;
    std::uint32_t refuseEvery = 0;
    unsigned char refusal = 0;
    std::uint32_t gapUs = 0;
    std::uint32_t pauseAfter = 0;
    std::uint32_t pauseUs = 0;
    std::uint32_t dropEvery = 0;
    std::uint32_t shaped = 0;
    std::uint32_t dropped = 0;
};

// The bytes taken, read back as the blocks of a controller's side would.
struct Taken {
    Bytes pending;
    std::uint32_t replies = 0;
    std::uint32_t naks = 0;
    std::uint64_t lastDueUs = 0;

    void Add(const unsigned char* bytes, const std::uint64_t* dueUs, std::size_t count,
             std::uint64_t nowUs) {
        for (std::size_t i = 0; i < count; ++i) {
            FUZZ_CHECK(dueUs[i] <= nowUs && dueUs[i] >= lastDueUs,
                       "bytes due by the time asked, in order");
            lastDueUs = dueUs[i];
            pending.push_back(bytes[i]);
            const std::size_t length = 3 + (pending[0] & 0x0F);
            if (pending.size() < length) {
                continue;
            }
            unsigned sum = 0;
            for (std::size_t b = 0; b + 1 < length; ++b) {
                sum += pending[b];
            }
            FUZZ_CHECK(static_cast<unsigned char>(sum) == pending[length - 1], "a good checksum");
            const unsigned char cmd1 = pending[0];
            const unsigned char cmd2 = pending[1];
            const bool ack = cmd1 == 0x10 && cmd2 == 0x01;
            const bool nak = cmd1 == 0x11 && cmd2 == 0x12;
            const bool deviceType = cmd1 == 0x12 && cmd2 == 0x11;
            const bool status = (cmd1 & 0xF0) == 0x70 && cmd2 == 0x20;
            const bool time =
                cmd1 == 0x74 && (cmd2 == 0x00 || cmd2 == 0x01 || cmd2 == 0x04 || cmd2 == 0x05 ||
                                 cmd2 == 0x06 || cmd2 == 0x07 || cmd2 == 0x14);
            FUZZ_CHECK(ack || nak || deviceType || status || time, "a reply a deck gives");
            naks += nak ? 1 : 0;
            ++replies;
            pending.clear();
        }
    }
};

std::size_t Take(CSonyDevice& device, Taken& taken, std::uint64_t nowUs, std::size_t capacity) {
    unsigned char out[64];
    std::uint64_t due[64];
    const std::size_t count = device.TakeDue(nowUs, out, capacity, due);
    FUZZ_CHECK(count <= capacity, "no more bytes than asked");
    taken.Add(out, due, count, nowUs);
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
    if (size < 4) {
        return 0;
    }
    SDeviceSettings settings = DeviceDefaultSettings();
    settings.nakPartialBlocks = input[0] & 1;
    settings.answersDeviceType = (input[0] >> 1) & 1;
    settings.statusBytesLimit = (input[0] >> 3) - 8;  // -8 to 23
    settings.replyDelayUs = input[1] * 50u;
    FuzzHost host;
    host.refuseEvery = input[2] & 0x07;
    host.refusal = static_cast<unsigned char>(input[2] | 0x01);
    host.gapUs = (input[3] & 0x07) * 143u;
    host.pauseAfter = (input[3] >> 3) & 0x03;
    host.pauseUs = (input[3] & 0x20) ? 4000 : 0;
    host.dropEvery = input[3] >> 6;
    std::uint64_t now = (input[0] & 0x04) ? UINT64_MAX - 30000 : 0;
    host.advancedUs = now;

    CSonyDevice device(host, &settings);
    Taken taken;
    std::size_t at = 4;
    while (at < size) {
        const unsigned char step = input[at++];
        const unsigned char value = step & 0x3F;
        const auto Later = [&now](std::uint64_t us) {
            now = now > UINT64_MAX - us ? UINT64_MAX : now + us;
        };
        switch (step >> 6) {
            case 0: {  // bytes, a little after the last ones
                const std::size_t count = value % 20 < size - at ? value % 20 : size - at;
                Later(value / 20 * 300u);
                device.Receive(input + at, count, now);
                at += count;
                break;
            }
            case 1:  // time passing: 10 ms, a microsecond either side, or more
                Later(value < 3 ? 9999u + value : value * 700u);
                device.Receive(nullptr, 0, now);
                break;
            case 2:  // replies taken
                Take(device, taken, now, value);
                break;
            default:  // everything due taken: nothing is due after
                while (Take(device, taken, now, 64) > 0) {
                }
                FUZZ_CHECK(device.NextDeadlineUs() > now || now == UINT64_MAX,
                           "nothing due once taken");
                break;
        }
    }
    // The end: every partial block times out and every reply goes out.
    device.Receive(nullptr, 0, UINT64_MAX);
    while (Take(device, taken, UINT64_MAX, 64) > 0) {
    }
    FUZZ_CHECK(taken.pending.empty(), "whole replies");
    FUZZ_CHECK(device.NextDeadlineUs() == UINT64_MAX, "nothing left to do");
    const std::uint32_t answered =
        device.GetBlocks() + (settings.nakPartialBlocks ? device.GetAbandoned() : 0);
    FUZZ_CHECK(taken.replies + host.dropped + device.GetOverruns() == answered,
               "every block answered once");
    FUZZ_CHECK(taken.naks == device.GetNaks(), "the NAKs counted are the NAKs sent");
    return 0;
}
