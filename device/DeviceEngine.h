// Internal. The engine of a CSonyDevice: the block decoder, the host's calls for each block,
// and the replies waiting to go out with the time each byte falls due. Fixed in size: serving
// a block allocates nothing. One thread at a time calls it; the counters may be read from any.
#ifndef MACHCTL_DEVICE_DEVICEENGINE_H
#define MACHCTL_DEVICE_DEVICEENGINE_H

#include <cstddef>
#include <cstdint>

#include "device/DeviceBlock.h"
#include "device/SonyDevice.h"

struct CSonyDevice::Engine {
    // The most replies that wait to go out at once; one more is dropped (an overrun).
    static constexpr std::size_t kWaitingReplies = 32;

    Engine(CSonyDeviceHost& deck, const SDeviceSettings& given);

    void Receive(const unsigned char* bytes, std::size_t count, std::uint64_t nowUs);
    // Up to capacity bytes due by nowUs into out (their due times into dueUs when not null).
    // With endsReply not null it stops at the end of a reply and says whether it got there.
    std::size_t TakeDue(std::uint64_t nowUs, unsigned char* out, std::size_t capacity,
                        std::uint64_t* dueUs, bool* endsReply);
    std::uint64_t NextDeadlineUs() const;
    // Drops the replies waiting and the partial block: their controller is gone.
    void Forget();

    CSonyDeviceHost& host;
    const SDeviceSettings settings;
    // Counts since the engine was made, written by the serving thread alone.
    std::uint32_t blocks = 0;
    std::uint32_t naks = 0;
    std::uint32_t abandoned = 0;
    std::uint32_t overruns = 0;

  private:
    struct Waiting {
        SDeviceReply reply;
        std::uint32_t sent;  // bytes of it taken
    };

    void Answer(machctl::device::BlockDecoder::Result result);
    void AnswerPartialBlock();
    std::size_t AnswerCommand(const SDeviceCommand& command, unsigned char* out);
    void Queue(const SDeviceCommand& command, SDeviceReply* reply);
    std::uint64_t Due(const Waiting& waiting, std::uint32_t index) const;

    machctl::device::BlockDecoder m_Decoder;
    Waiting m_Waiting[kWaitingReplies];
    std::size_t m_First = 0;  // the oldest waiting reply
    std::size_t m_Count = 0;
    std::uint64_t m_LineFreeUs = 0;  // when the last reply queued ends
};

#endif
