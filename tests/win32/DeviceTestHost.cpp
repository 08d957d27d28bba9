// A deck of the device side for the Wine suites (tests/win32/device-tests.sh), one source for
// both ends: built for Linux (machctl_device_test_host) it serves a new pseudo-terminal, which
// the DLL's controller reaches as COM1; built for Windows (machctl_win32_device_host) it
// serves a COM port under Wine, which a Linux controller reaches across a pty pair. It prints
// the path a controller opens on the first line of standard output, and serves on the
// device's own thread until standard input closes:
//
//   machctl_device_test_host [ADDRESS [thread|loop]]     (default: pty thread)
//
// With "loop" it serves from a loop of its own on PollHandle and Service, on a thread that
// stays after the loop ends, while the main thread closes the device: the line's pending
// waits belong to that other thread. It prints "closed" once Close has come back.
//
// The host's answers are fixed so that the other side can check them:
// - device type 20 2E;
// - status byte i is 0x40 + i, but byte 1 is 0x20 (stop), and byte 0 leaves local clear;
// - every time source answers 01:MM:03:04 with MM = 2 + the EDeviceTimeSource asked (LTC 2,
//   VITC 3, the deck's choice 4 but answered as VITC, timer-1 5, timer-2 6), and user bits
//   12345678;
// - record is refused with NAK, undefined command, and so are blocks it does not know; every
//   other command is acknowledged.
// Each command it takes is printed on standard error.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#endif

#include "device/SonyDevice.h"

namespace {

class ScriptedHost : public CSonyDeviceHost {
  public:
    unsigned char Command(const SDeviceCommand& command) override {
        std::fprintf(stderr, "command %d speed %.3f\n", static_cast<int>(command.command),
                     command.speed);
        std::fflush(stderr);
        const bool refused =
            command.command == eDeviceCommandRecord || command.command == eDeviceCommandOther;
        return refused ? DEVICE_NAK_UNDEFINED_COMMAND : 0;
    }
    void Status(unsigned char* status) override {
        for (std::size_t i = 0; i < DEVICE_STATUS_BYTES; ++i) {
            status[i] = i == 1 ? 0x20 : static_cast<unsigned char>(0x40 + i);
        }
    }
    bool Time(SDeviceTime* time) override {
        const int source = static_cast<int>(time->source);
        if (time->source == eDeviceTimeLtcOrVitc) {
            time->source = eDeviceTimeVitc;
        }
        time->hours = 1;
        time->minutes = 2 + source;
        time->seconds = 3;
        time->frames = 4;
        time->userBits = 0x12345678u;
        return true;
    }
};

// Waits until the device's handle is ready or its next deadline comes, at most 20 ms.
void AwaitDevice(CSonyDevice& device) {
    const std::uint64_t due = device.NextDeadlineUs();
    const std::uint64_t now = CSonyDevice::NowUs();
    std::uint64_t waitMs = 20;
    if (due != UINT64_MAX) {
        waitMs = due > now ? (due - now + 999) / 1000 : 0;
        waitMs = waitMs < 20 ? waitMs : 20;
    }
#ifdef _WIN32
    WaitForSingleObject(reinterpret_cast<HANDLE>(device.PollHandle()), static_cast<DWORD>(waitMs));
#else
    pollfd ready = {static_cast<int>(device.PollHandle()), POLLIN, 0};
    poll(&ready, 1, static_cast<int>(waitMs));
#endif
}

}  // namespace

int main(int argc, char** argv) {
    ScriptedHost host;
    SDeviceSettings settings = DeviceDefaultSettings();
    settings.deviceType[1] = 0x2E;
    CSonyDevice device(host, &settings);
    const bool ownLoop = argc > 2 && std::strcmp(argv[2], "loop") == 0;
    if (device.Open(argc > 1 ? argv[1] : "pty") != 0 || (!ownLoop && device.Start() != 0)) {
        std::fprintf(stderr, "device test host: %s\n", device.LineError());
        return 1;
    }
    std::atomic<bool> serving{true};
    std::atomic<bool> left{false};  // the loop is over, its thread still there
    std::atomic<bool> closed{false};
    std::thread loop;
    if (ownLoop) {
        loop = std::thread([&] {
            while (serving) {
                AwaitDevice(device);
                device.Service();
            }
            left = true;
            while (!closed) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    std::printf("%s\n", device.LinePath());
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    serving = false;
    while (ownLoop && !left) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    device.Close();
    closed = true;
    std::printf("closed\n");
    std::fflush(stdout);
    if (loop.joinable()) {
        loop.join();
    }
    return 0;
}
