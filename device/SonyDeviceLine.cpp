// The line of a device: opening it (platform/DeviceLine.h), serving it on a thread of the
// device's own or from the host's loop. Each round reads what has arrived, gives it to the
// engine with its time, and writes the reply bytes that have fallen due, the host's Sending
// hook told just before each write; the thread then sleeps until bytes arrive, the next
// deadline comes or Stop wakes it.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "device/DeviceEngine.h"
#include "device/SonyDevice.h"
#include "machine/MachineDefs.h"
#include "platform/DeviceLine.h"
#include "platform/Platform.h"

using machctl::platform::DeviceLineWords;

struct CSonyDevice::Line {
    machctl::platform::DeviceLine* open = nullptr;  // null after a failed Open
    machctl::platform::ThreadHandle thread = nullptr;
    std::atomic<bool> stop{false};
    std::uint32_t hangUps = 0;  // the line's count when the serving thread last looked
    DeviceLineWords words = {};
};

namespace {

// Bytes read from the line in one go; a burst longer than this is read in several.
const std::size_t kReadChunk = 256;
// Reply bytes written in one go: a whole reply fits.
const std::size_t kWriteChunk = DEVICE_BLOCK_CAPACITY;
// Bytes of a burst given to the engine at a time: the longest block.
const std::size_t kFeedSlice = DEVICE_BLOCK_CAPACITY;
// The most reads one Service makes: a controller that sends faster than it is answered would
// otherwise keep it reading for ever, and the thread from seeing Stop.
const int kReadsAtOnce = 16;

}  // namespace

void machctl::platform::SayDeviceLine(DeviceLineWords* words, const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(words->text, sizeof words->text, format, arguments);
    va_end(arguments);
}

long CSonyDevice::Open(const char* address) {
    Close();
    if (m_Engine == nullptr) {
        return MACHERR_OUT_OF_MEMORY;
    }
    void* memory = machctl::platform::HeapAllocate(sizeof(Line));
    if (memory == nullptr) {
        return MACHERR_OUT_OF_MEMORY;
    }
    m_Line = new (memory) Line;
    DeviceLineWords& words = m_Line->words;
    if (address == nullptr || address[0] == '\0') {
        machctl::platform::SayDeviceLine(&words, "no line address given");
        return MACHERR_INVALID_ARGUMENT;
    }
    if (std::strlen(address) >= DEVICE_ADDRESS_CAPACITY) {
        machctl::platform::SayDeviceLine(&words, "the line address is longer than %u characters",
                                         static_cast<unsigned>(DEVICE_ADDRESS_CAPACITY - 1));
        return MACHERR_INVALID_ARGUMENT;
    }
    return machctl::platform::OpenDeviceLine(address, &m_Line->open, &words);
}

void CSonyDevice::Close() {
    if (m_Line == nullptr) {
        return;
    }
    Stop();
    machctl::platform::CloseDeviceLine(m_Line->open);
    m_Line->~Line();
    machctl::platform::HeapRelease(m_Line);
    m_Line = nullptr;
}

unsigned char CSonyDevice::IsOpen() {
    return m_Line != nullptr && m_Line->open != nullptr ? 1 : 0;
}

const char* CSonyDevice::LinePath() {
    return IsOpen() != 0 ? machctl::platform::DeviceLinePath(m_Line->open) : "";
}

const char* CSonyDevice::LineError() {
    return m_Line != nullptr ? m_Line->words.text : "";
}

long CSonyDevice::Start() {
    if (IsOpen() == 0) {
        return MACHERR_PORT_NOT_OPEN;
    }
    if (m_Line->thread != nullptr) {
        return 0;
    }
    m_Line->stop = false;
    m_Line->thread = machctl::platform::StartThread(&CSonyDevice::RunThread, this);
    return m_Line->thread != nullptr ? 0 : MACHERR_OUT_OF_MEMORY;
}

void CSonyDevice::Stop() {
    if (m_Line == nullptr || m_Line->thread == nullptr) {
        return;
    }
    m_Line->stop = true;
    machctl::platform::WakeDeviceLine(m_Line->open);
    machctl::platform::JoinThread(m_Line->thread);
    m_Line->thread = nullptr;
}

unsigned char CSonyDevice::IsRunning() {
    return m_Line != nullptr && m_Line->thread != nullptr ? 1 : 0;
}

std::intptr_t CSonyDevice::PollHandle() {
    return IsOpen() != 0 ? machctl::platform::DeviceLinePollHandle(m_Line->open) : -1;
}

long CSonyDevice::Service() {
    if (IsOpen() == 0) {
        return MACHERR_PORT_NOT_OPEN;
    }
    machctl::platform::DeviceLine* line = m_Line->open;
    long result = 0;
    // A controller gone takes with it what it left: the next one's first answer is its own.
    auto forgetTheGone = [this, line] {
        const std::uint32_t hangUps = machctl::platform::DeviceLineHangUps(line);
        if (hangUps != m_Line->hangUps) {
            m_Line->hangUps = hangUps;
            m_Engine->Forget();
        }
    };
    // Writes what has fallen due by now, the host told of each write just before it.
    auto writeDue = [this, line, &result, &forgetTheGone](std::uint64_t now) {
        unsigned char out[kWriteChunk];
        bool endsReply = false;
        std::size_t due = 0;
        while ((due = m_Engine->TakeDue(now, out, sizeof out, nullptr, &endsReply)) > 0) {
            m_Engine->host.Sending(out, due, endsReply, NowUs());
            if (!machctl::platform::WriteDeviceLine(line, out, due, &m_Line->words) &&
                result == 0) {
                result = MACHERR_SEND_FAILED;
            }
            forgetTheGone();
        }
    };
    unsigned char in[kReadChunk];
    for (int reads = 0; reads < kReadsAtOnce; ++reads) {
        const long got = machctl::platform::ReadDeviceLine(line, in, sizeof in, &m_Line->words);
        forgetTheGone();
        if (got < 0) {
            result = MACHERR_RECEIVE_FAILED;
        }
        if (got <= 0) {
            break;
        }
        // A burst goes to the engine a block's length at a time, the replies due written in
        // between, so that a burst of many blocks does not fill the queue of waiting replies.
        const std::uint64_t now = NowUs();
        for (std::size_t at = 0; at < static_cast<std::size_t>(got); at += kFeedSlice) {
            const std::size_t left = static_cast<std::size_t>(got) - at;
            m_Engine->Receive(&in[at], left < kFeedSlice ? left : kFeedSlice, now);
            writeDue(now);
        }
        if (static_cast<std::size_t>(got) < sizeof in) {
            break;
        }
    }
    const std::uint64_t now = NowUs();
    m_Engine->Receive(nullptr, 0, now);  // a partial block's time may be up
    writeDue(now);
    return result;
}

std::uint64_t CSonyDevice::NowUs() {
    return machctl::platform::DeviceLineNowUs();
}

void CSonyDevice::RunThread(void* device) {
    CSonyDevice* self = static_cast<CSonyDevice*>(device);
    Line& line = *self->m_Line;
    while (!line.stop) {
        self->Service();
        machctl::platform::WaitDeviceLine(line.open, self->m_Engine->NextDeadlineUs());
    }
}
