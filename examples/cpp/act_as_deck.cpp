// Acts as a deck for a controller to drive, with a host of its own: a playout server with one
// 25 fps clip. Play runs the clip, stop holds it, a cue-up puts it at a point; the timecode a
// controller reads is the clip's, and the status shows play or stop. Every other command is
// refused as undefined, as a server that cannot record or shuttle would. Prints the path a
// controller opens, then what it was told, for SECONDS seconds (0, the default: until Ctrl-C or
// SIGTERM), then the blocks it answered.
//
//   act_as_deck [ADDRESS] [SECONDS]    ADDRESS: "pty" (the default on POSIX), a terminal,
//                                      COM3 (Windows: the default is COM1), tcp://HOST:PORT
//
//   machctl --device /dev/pts/5 play   # the path it printed, from another terminal
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "device/SonyDevice.h"

namespace {

#ifdef _WIN32
const char kDefaultAddress[] = "COM1";
#else
const char kDefaultAddress[] = "pty";
#endif

const char kUsage[] =
    "usage: act_as_deck [ADDRESS] [SECONDS]\n"
    "  ADDRESS  pty (a new pseudo-terminal; the default on POSIX), a terminal, COM3 (the\n"
    "           default on Windows is COM1), tcp://HOST:PORT\n"
    "  SECONDS  how long to act as a deck; 0 (the default): until Ctrl-C or SIGTERM\n";

// Set by Ctrl-C or SIGTERM: the server stops, closes its line and says what it answered.
volatile std::sig_atomic_t g_Stop = 0;

extern "C" void OnSignal(int) {
    g_Stop = 1;
}

// The clip: 25 frames a second from 10:00:00:00, a minute long.
const std::int64_t kRate = 25;
const std::int64_t kClipStart = 10 * 3600 * kRate;
const std::int64_t kClipFrames = 60 * kRate;

// Status bits: byte 1 play (bit 0) and stop (bit 5), byte 2 servo lock (bit 7).
const unsigned char kPlayBit = 0x01;
const unsigned char kStopBit = 0x20;
const unsigned char kServoLockBit = 0x80;

class PlayoutServer final : public CSonyDeviceHost {
  public:
    // Moves the clip along while it plays: a frame each 40 ms since play began.
    void Advance(std::uint64_t nowUs) override {
        if (m_Playing && m_LastUs != 0) {
            m_ElapsedUs += nowUs - m_LastUs;
            const std::int64_t frames = static_cast<std::int64_t>(m_ElapsedUs) * kRate / 1000000;
            m_ElapsedUs -= static_cast<std::uint64_t>(frames) * 1000000 / kRate;
            m_Frame = m_Frame + frames < kClipFrames - 1 ? m_Frame + frames : kClipFrames - 1;
        }
        m_LastUs = nowUs;
        m_Shown = m_Frame;
    }

    unsigned char Command(const SDeviceCommand& command) override {
        switch (command.command) {
            case eDeviceCommandPlay:
                m_Playing = true;
                break;
            case eDeviceCommandStop:
                m_Playing = false;
                break;
            case eDeviceCommandCueUp:
                Cue(command);
                break;
            case eDeviceCommandLocalDisable:
            case eDeviceCommandLocalEnable:
                break;  // a server has no panel to lock
            default:
                return DEVICE_NAK_UNDEFINED_COMMAND;
        }
        return 0;
    }

    void Status(unsigned char* status) override {
        status[1] = m_Playing ? kPlayBit : kStopBit;
        status[2] = m_Playing ? kServoLockBit : 0;
    }

    // The clip's timecode for LTC, VITC and the deck's choice of them; no timers, no user bits.
    bool Time(SDeviceTime* time) override {
        switch (time->source) {
            case eDeviceTimeLtcOrVitc:
                time->source = eDeviceTimeLtc;
                break;
            case eDeviceTimeLtc:
            case eDeviceTimeVitc:
                break;
            default:
                return false;
        }
        const std::int64_t label = kClipStart + m_Frame;
        time->frames = static_cast<std::int32_t>(label % kRate);
        time->seconds = static_cast<std::int32_t>(label / kRate % 60);
        time->minutes = static_cast<std::int32_t>(label / kRate / 60 % 60);
        time->hours = static_cast<std::int32_t>(label / kRate / 3600);
        return true;
    }

    // For the main thread's report: what the controller did.
    bool IsPlaying() const { return m_Playing.load(); }
    std::int64_t ShownFrame() const { return m_Shown.load(); }

  private:
    void Cue(const SDeviceCommand& command) {
        const std::int64_t label =
            ((command.hours * 60 + command.minutes) * 60 + command.seconds) * kRate +
            command.frames - kClipStart;
        m_Frame = label < 0 ? 0 : label < kClipFrames ? label : kClipFrames - 1;
        m_Playing = false;
    }

    std::atomic<bool> m_Playing{false};
    std::atomic<std::int64_t> m_Shown{0};
    std::int64_t m_Frame = 0;  // the clip's frame, from 0
    std::uint64_t m_LastUs = 0;
    std::uint64_t m_ElapsedUs = 0;  // play time not yet a whole frame
};

void PrintFrame(const char* what, std::int64_t frame) {
    const std::int64_t label = kClipStart + frame;
    std::printf("%s at %02d:%02d:%02d:%02d\n", what, static_cast<int>(label / kRate / 3600),
                static_cast<int>(label / kRate / 60 % 60), static_cast<int>(label / kRate % 60),
                static_cast<int>(label % kRate));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const char* address = argc > 1 ? argv[1] : kDefaultAddress;
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    char* end = nullptr;
    const long seconds = argc > 2 ? std::strtol(argv[2], &end, 10) : 0;
    if (argc > 3 || (end != nullptr && (*end != '\0' || end == argv[2] || seconds < 0))) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    PlayoutServer server;
    SDeviceSettings settings = DeviceDefaultSettings();
    settings.deviceType[0] = 0x21;  // a 625-line model: the controller counts 25 fps
    CSonyDevice device(server, &settings);
    if (device.Open(address) != 0 || device.Start() != 0) {
        std::fprintf(stderr, "%s: %s\n", address, device.LineError());
        return 1;
    }
    std::printf("%s\n", device.LinePath());
    std::fflush(stdout);

    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    bool playing = false;
    while (g_Stop == 0 && (seconds == 0 || std::chrono::steady_clock::now() < until)) {
        if (server.IsPlaying() != playing) {
            playing = server.IsPlaying();
            PrintFrame(playing ? "play" : "stop", server.ShownFrame());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    device.Stop();
    std::printf("answered %u blocks, %u NAKs\n", device.GetBlocks(), device.GetNaks());
    return 0;
}
