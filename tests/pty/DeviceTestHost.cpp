// A deck on a new pseudo-terminal for the Win32 suite under Wine (tests/win32/device-tests.sh):
// CSonyDevice on its own thread with a scripted host, its slave's path on the first line of
// standard output, served until a signal ends the process. The host's answers are fixed so that
// the Windows side can check them (tests/win32/Win32DeviceTest.cpp says what they are):
// - device type 20 2E;
// - status byte i is 0x40 + i, but byte 1 is 0x20 (stop) and byte 0 leaves local clear;
// - every time source answers 01:(02 + source):03:04, the deck's choice being VITC, and user
//   bits 12345678;
// - record is refused with NAK, undefined command; every other command is acknowledged;
//   blocks it does not know are refused, as by default.
// Each command it takes is printed on standard error.
#include <unistd.h>

#include <cstdio>

#include "device/SonyDevice.h"

namespace {

class ScriptedHost : public CSonyDeviceHost {
  public:
    unsigned char Command(const SDeviceCommand& command) override {
        std::fprintf(stderr, "command %d speed %.3f\n", static_cast<int>(command.command),
                     command.speed);
        if (command.command == eDeviceCommandRecord) {
            return DEVICE_NAK_UNDEFINED_COMMAND;
        }
        return command.command == eDeviceCommandOther ? DEVICE_NAK_UNDEFINED_COMMAND : 0;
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

}  // namespace

int main() {
    ScriptedHost host;
    SDeviceSettings settings = DeviceDefaultSettings();
    settings.deviceType[1] = 0x2E;
    CSonyDevice device(host, &settings);
    if (device.Open("pty") != 0 || device.Start() != 0) {
        std::fprintf(stderr, "machctl_device_test_host: %s\n", device.LineError());
        return 1;
    }
    std::printf("%s\n", device.LinePath());
    std::fflush(stdout);
    for (;;) {
        pause();  // until a signal ends the process
    }
}
