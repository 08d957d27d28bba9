// CSonyDevice on real lines: a pseudo-terminal and a tcp:// listener on loopback, with the
// library's own controllers (CSonyMachine, CSonyDeck) on the other end and a host of the test's
// own that records what it is asked and answers from fixed data. Served by the device's thread
// and by a loop of the test's own on PollHandle and Service. Nothing here asserts how long
// anything takes.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/SonyDevice.h"
#include "serial/SerialPortPaths.h"
#include "sony/SonyDeck.h"
#include "sony/SonyMachine.h"
#include "timecode/TimeCode.h"

namespace {

const long kPort = 1;
const unsigned char kDeviceType[2] = {0x20, 0x2E};
// The deck's status bytes: each byte its own index plus 0x40, so any byte out of place shows.
// Byte 0 leaves local control (bit 0) clear, and byte 1 says stop (bit 5).
unsigned char StatusByte(int index) {
    return index == 1 ? 0x20 : static_cast<unsigned char>(0x40 + index);
}

// The deck of the tests: records every command and sense, acknowledges all but the one kind it
// is told to refuse, and answers every time source with a point of its own.
class RecordingHost : public CSonyDeviceHost {
  public:
    unsigned char Command(const SDeviceCommand& command) override {
        const std::lock_guard<std::mutex> hold(m_Lock);
        m_Commands.push_back(command);
        if (command.command == m_Refused) {
            return m_RefusalBits;
        }
        return command.command == eDeviceCommandOther && !m_AckOther ? DEVICE_NAK_UNDEFINED_COMMAND
                                                                     : 0;
    }
    void Status(unsigned char* status) override {
        for (std::size_t i = 0; i < DEVICE_STATUS_BYTES; ++i) {
            status[i] = StatusByte(static_cast<int>(i));
        }
    }
    bool Time(SDeviceTime* time) override {
        const int source = static_cast<int>(time->source);
        if (time->source == eDeviceTimeLtcOrVitc) {
            time->source = eDeviceTimeVitc;
        }
        time->hours = 1;
        time->minutes = 2 + source;  // the source shows in the minutes
        time->seconds = 3;
        time->frames = 4;
        time->colourFrame = time->source == eDeviceTimeLtc ? 1 : 0;
        time->userBits = 0x12345678u;
        return true;
    }
    void Sending(const unsigned char* bytes, std::size_t count, bool endsReply,
                 std::uint64_t) override {
        const std::lock_guard<std::mutex> hold(m_Lock);
        m_Sent.insert(m_Sent.end(), bytes, bytes + count);
        m_Ends += endsReply ? 1 : 0;
    }

    void Refuse(EDeviceCommand command, unsigned char bits) {
        const std::lock_guard<std::mutex> hold(m_Lock);
        m_Refused = command;
        m_RefusalBits = bits;
    }
    void AcknowledgeOther(bool ack) {
        const std::lock_guard<std::mutex> hold(m_Lock);
        m_AckOther = ack;
    }
    std::vector<SDeviceCommand> Commands() {
        const std::lock_guard<std::mutex> hold(m_Lock);
        return m_Commands;
    }
    void Forget() {
        const std::lock_guard<std::mutex> hold(m_Lock);
        m_Commands.clear();
        m_Sent.clear();
        m_Ends = 0;
    }
    std::vector<unsigned char> Sent() {
        const std::lock_guard<std::mutex> hold(m_Lock);
        return m_Sent;
    }
    int Ends() {
        const std::lock_guard<std::mutex> hold(m_Lock);
        return m_Ends;
    }

  private:
    std::mutex m_Lock;
    std::vector<SDeviceCommand> m_Commands;
    std::vector<unsigned char> m_Sent;
    int m_Ends = 0;
    EDeviceCommand m_Refused = eDeviceCommandPartialBlock;  // never a command: none refused
    unsigned char m_RefusalBits = 0;
    bool m_AckOther = false;
};

SDeviceSettings Settings() {
    SDeviceSettings settings = DeviceDefaultSettings();
    settings.deviceType[0] = kDeviceType[0];
    settings.deviceType[1] = kDeviceType[1];
    return settings;
}

// Serves a device from a loop of the test's own: waits on PollHandle until the next deadline,
// then Service, until told to stop.
class HostLoop {
  public:
    explicit HostLoop(CSonyDevice& device)
        : m_Thread([this, &device] {
              while (!m_Stop) {
                  const std::uint64_t due = device.NextDeadlineUs();
                  const std::uint64_t now = CSonyDevice::NowUs();
                  int waitMs = 20;  // a bound so that the stop is seen
                  if (due != UINT64_MAX) {
                      waitMs = due > now ? static_cast<int>((due - now + 999) / 1000) : 0;
                      waitMs = waitMs < 20 ? waitMs : 20;
                  }
                  pollfd ready = {static_cast<int>(device.PollHandle()), POLLIN, 0};
                  poll(&ready, 1, waitMs);
                  if (device.Service() != 0) {
                      ++failures;
                  }
              }
          }) {}
    ~HostLoop() {
        m_Stop = true;
        m_Thread.join();
    }
    std::atomic<int> failures{0};

  private:
    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
};

enum class Serving { kOwnThread, kHostLoop };

// A device on a new pseudo-terminal, mapped as the controllers' port kPort, served one way.
class ServedDevice {
  public:
    explicit ServedDevice(Serving serving) : device(host, &m_Settings) {
        opened = device.Open("pty");
        if (opened != 0) {
            return;
        }
        MachctlMapSerialPort(kPort, device.LinePath());
        if (serving == Serving::kOwnThread) {
            started = device.Start();
        } else {
            m_Loop.reset(new HostLoop(device));
        }
    }
    ~ServedDevice() {
        m_Loop.reset();
        device.Close();
        MachctlMapSerialPort(kPort, nullptr);
    }

    RecordingHost host;

  private:
    SDeviceSettings m_Settings = Settings();

  public:
    CSonyDevice device;
    long opened = -1;
    long started = 0;

  private:
    std::unique_ptr<HostLoop> m_Loop;
};

// Opens the controllers' port as a plain terminal, raw, for bytes of the test's own.
int OpenRawSide(const char* path) {
    const int fd = open(path, O_RDWR | O_NOCTTY);
    termios raw{};
    if (fd >= 0 && tcgetattr(fd, &raw) == 0) {
        cfmakeraw(&raw);
        tcsetattr(fd, TCSANOW, &raw);
        tcflush(fd, TCIOFLUSH);
    }
    return fd;
}

// Reads until count bytes came or a second passed.
std::vector<unsigned char> ReadReply(int fd, std::size_t count) {
    std::vector<unsigned char> got;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (got.size() < count && std::chrono::steady_clock::now() < until) {
        pollfd ready = {fd, POLLIN, 0};
        if (poll(&ready, 1, 50) > 0) {
            unsigned char buffer[64];
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n > 0) {
                got.insert(got.end(), buffer, buffer + n);
            }
        }
    }
    return got;
}

std::vector<unsigned char> WithChecksum(std::vector<unsigned char> block) {
    unsigned char sum = 0;
    for (unsigned char byte : block) {
        sum = static_cast<unsigned char>(sum + byte);
    }
    block.push_back(sum);
    return block;
}

// A controller whose status record the tests read.
class ProbedDeck : public CSonyDeck {
  public:
    unsigned char StatusData(int index) { return m_SonyStatus.m_Data[index]; }
};

const double kNoSpeed = -1000.0;
// The controller's speed law and the device's are readings of their own, one step of the law
// (a factor of 10^(1/32), 7.5 %) apart at most.
const double kSpeedAgreement = 0.08;

// One controller call, what the host must have been asked, and the speed or cue point with it.
struct CommandCase {
    const char* name;
    std::function<long(ProbedDeck&)> call;
    EDeviceCommand expected;
    double speed;  // kNoSpeed: not a speed command
};

CTimeCode CuePoint() {
    CTimeCode point(eTimeCodeFormatNonDrop);
    point.SetHours(1);
    point.SetMinutes(23);
    point.SetSeconds(45);
    point.SetFrames(12);
    return point;
}

// Every command the controller classes send that the host takes, with what it must decode.
std::vector<CommandCase> Commands() {
    return {
        {"Play", [](ProbedDeck& d) { return d.Play(); }, eDeviceCommandPlay, kNoSpeed},
        {"Stop", [](ProbedDeck& d) { return d.Stop(); }, eDeviceCommandStop, kNoSpeed},
        {"Record", [](ProbedDeck& d) { return d.Record(); }, eDeviceCommandRecord, kNoSpeed},
        {"FastForward", [](ProbedDeck& d) { return d.FastForward(); }, eDeviceCommandFastForward,
         kNoSpeed},
        {"Rewind", [](ProbedDeck& d) { return d.Rewind(); }, eDeviceCommandRewind, kNoSpeed},
        {"Eject", [](ProbedDeck& d) { return d.Eject(); }, eDeviceCommandEject, kNoSpeed},
        {"ReleaseTape", [](ProbedDeck& d) { return d.ReleaseTape(); }, eDeviceCommandStandbyOff,
         kNoSpeed},
        {"StandbyOn", [](ProbedDeck& d) { return d.StandbyOn(); }, eDeviceCommandStandbyOn,
         kNoSpeed},
        {"Preroll", [](ProbedDeck& d) { return d.Preroll(); }, eDeviceCommandPreroll, kNoSpeed},
        {"Preview", [](ProbedDeck& d) { return d.Preview(); }, eDeviceCommandPreview, kNoSpeed},
        {"Review", [](ProbedDeck& d) { return d.Review(); }, eDeviceCommandReview, kNoSpeed},
        {"AutoEdit", [](ProbedDeck& d) { return d.AutoEdit(); }, eDeviceCommandAutoEdit, kNoSpeed},
        {"EditOn", [](ProbedDeck& d) { return d.EditOn(); }, eDeviceCommandEditOn, kNoSpeed},
        {"EditOff", [](ProbedDeck& d) { return d.EditOff(); }, eDeviceCommandEditOff, kNoSpeed},
        {"InEntry", [](ProbedDeck& d) { return d.InEntry(); }, eDeviceCommandInEntry, kNoSpeed},
        {"OutEntry", [](ProbedDeck& d) { return d.OutEntry(); }, eDeviceCommandOutEntry, kNoSpeed},
        {"FrameStepForward", [](ProbedDeck& d) { return d.FrameStepForward(); },
         eDeviceCommandFrameStepForward, kNoSpeed},
        {"FrameStepReverse", [](ProbedDeck& d) { return d.FrameStepReverse(); },
         eDeviceCommandFrameStepReverse, kNoSpeed},
        {"LocalDisable", [](ProbedDeck& d) { return d.LocalDisable(); }, eDeviceCommandLocalDisable,
         kNoSpeed},
        {"LocalEnable", [](ProbedDeck& d) { return d.LocalEnable(); }, eDeviceCommandLocalEnable,
         kNoSpeed},
        {"Cue",
         [](ProbedDeck& d) {
             CTimeCode point = CuePoint();
             return d.Cue(point);
         },
         eDeviceCommandCueUp, kNoSpeed},
        {"ShuttleForward", [](ProbedDeck& d) { return d.Shuttle(8.0); }, eDeviceCommandShuttle,
         8.0},
        {"ShuttleReverse", [](ProbedDeck& d) { return d.Shuttle(-3.0); }, eDeviceCommandShuttle,
         -3.0},
        {"ShuttleAsJogForward", [](ProbedDeck& d) { return d.Shuttle(0.5); }, eDeviceCommandJog,
         0.5},
        {"ShuttleAsJogReverse", [](ProbedDeck& d) { return d.Shuttle(-0.25); }, eDeviceCommandJog,
         -0.25},
        {"ShuttleStill", [](ProbedDeck& d) { return d.Shuttle(0.0); }, eDeviceCommandJog, 0.0},
        {"VarForward", [](ProbedDeck& d) { return d.Var(1.5); }, eDeviceCommandVar, 1.5},
        {"VarReverse", [](ProbedDeck& d) { return d.Var(-0.75); }, eDeviceCommandVar, -0.75},
    };
}

// A device on a pseudo-terminal, served as the parameter says.
class DevicePty : public ::testing::TestWithParam<Serving> {
  protected:
    void SetUp() override {
        served.reset(new ServedDevice(GetParam()));
        ASSERT_EQ(served->opened, 0) << served->device.LineError();
        ASSERT_EQ(served->started, 0);
    }
    // The controller on the device's line, communication established.
    void Establish(CSonyMachine& controller) {
        controller.SetSerialPortIndex(kPort);
        ASSERT_EQ(controller.EstablishCommunication(), 1);
    }

    std::unique_ptr<ServedDevice> served;
};

TEST_P(DevicePty, EveryCommandReachesTheHostDecodedAndIsAcknowledged) {
    EXPECT_EQ(served->device.IsOpen(), 1);
    EXPECT_EQ(served->device.IsRunning(), GetParam() == Serving::kOwnThread ? 1 : 0);
    ProbedDeck deck;
    ASSERT_NO_FATAL_FAILURE(Establish(deck));
    EXPECT_EQ(deck.HasDeviceType(), 1);
    EXPECT_EQ(deck.GetDeviceTypeCode(), kDeviceType[0] << 8 | kDeviceType[1]);
    EXPECT_EQ(deck.GetDeviceState(), eMachineStateStop);

    for (const CommandCase& row : Commands()) {
        SCOPED_TRACE(row.name);
        served->host.Forget();
        EXPECT_EQ(row.call(deck), 0);
        const std::vector<SDeviceCommand> got = served->host.Commands();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].command, row.expected);
        if (row.speed != kNoSpeed) {
            EXPECT_NEAR(got[0].speed, row.speed, std::fabs(row.speed) * kSpeedAgreement);
        }
        if (row.expected == eDeviceCommandCueUp) {
            EXPECT_EQ(got[0].hours, 1);
            EXPECT_EQ(got[0].minutes, 23);
            EXPECT_EQ(got[0].seconds, 45);
            EXPECT_EQ(got[0].frames, 12);
        }
        const std::vector<unsigned char> ack = {0x10, 0x01, 0x11};
        EXPECT_EQ(served->host.Sent(), ack);
        EXPECT_EQ(served->host.Ends(), 1);
    }
    deck.ReleaseHardware();
}

TEST_P(DevicePty, CSonyMachineIsServedToo) {
    CSonyMachine machine;
    ASSERT_NO_FATAL_FAILURE(Establish(machine));
    EXPECT_EQ(machine.GetDeviceState(), eMachineStateStop);
    served->host.Forget();
    EXPECT_EQ(machine.Play(), 0);
    EXPECT_EQ(machine.Shuttle(-10.0), 0);
    CTimeCode point = CuePoint();
    EXPECT_EQ(machine.Cue(point), 0);
    const std::vector<SDeviceCommand> got = served->host.Commands();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].command, eDeviceCommandPlay);
    EXPECT_EQ(got[1].command, eDeviceCommandShuttle);
    EXPECT_NEAR(got[1].speed, -10.0, 10.0 * kSpeedAgreement);
    EXPECT_EQ(got[2].command, eDeviceCommandCueUp);
    CTimeCode value;
    EXPECT_EQ(machine.GetTimeCode(value), 0);
    EXPECT_EQ(value.GetHours(), 1);
    machine.ReleaseHardware();
}

TEST_P(DevicePty, StatusSensesOfEveryLengthAndEveryTimeSource) {
    ProbedDeck deck;
    ASSERT_NO_FATAL_FAILURE(Establish(deck));
    for (int count = 1; count <= 15; ++count) {
        SCOPED_TRACE(count);
        ASSERT_EQ(deck.SetStatusLength(count), 0);
        served->host.Forget();
        ASSERT_EQ(deck.SenseStatus(), 0);
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(deck.StatusData(i), StatusByte(i)) << i;
        }
        EXPECT_EQ(served->host.Sent().size(), static_cast<std::size_t>(count) + 3);
    }

    struct TimeCase {
        ESonyTimeSource source;
        EDeviceTimeSource asked;
        unsigned char kind;
    };
    const TimeCase times[] = {
        {eSonyTimeSourceLtc, eDeviceTimeLtc, SONY_TIME_KIND_LTC},
        {eSonyTimeSourceVitc, eDeviceTimeVitc, SONY_TIME_KIND_VITC},
        {eSonyTimeSourceAuto, eDeviceTimeLtcOrVitc, SONY_TIME_KIND_VITC},
        {eSonyTimeSourceTimer1, eDeviceTimeTimer1, SONY_TIME_KIND_TIMER1},
        {eSonyTimeSourceTimer2, eDeviceTimeTimer2, SONY_TIME_KIND_TIMER2},
    };
    for (const TimeCase& row : times) {
        SCOPED_TRACE(row.source);
        ASSERT_EQ(deck.SetTimeSource(row.source), 0);
        CTimeCode value;
        ASSERT_EQ(deck.SenseTimeCode(value), 0);
        EXPECT_EQ(deck.GetLastTimeKind(), row.kind);
        EXPECT_EQ(value.GetHours(), 1);
        EXPECT_EQ(value.GetMinutes(), 2 + static_cast<int>(row.asked));
        EXPECT_EQ(value.GetSeconds(), 3);
        EXPECT_EQ(value.GetFrames(), 4);
        EXPECT_EQ(deck.LastTimeIsColourFrame(), row.asked == eDeviceTimeLtc ? 1 : 0);
    }
    for (ESonyTimeSource source : {eSonyTimeSourceLtcUserBits, eSonyTimeSourceVitcUserBits}) {
        SCOPED_TRACE(source);
        std::uint32_t bits = 0;
        ASSERT_EQ(deck.SenseUserBits(source, &bits), 0);
        EXPECT_EQ(bits, 0x12345678u);
    }
    deck.ReleaseHardware();
}

TEST_P(DevicePty, RefusalsAndRawCommandsReachTheController) {
    ProbedDeck deck;
    ASSERT_NO_FATAL_FAILURE(Establish(deck));

    served->host.Refuse(eDeviceCommandRecord, DEVICE_NAK_UNDEFINED_COMMAND);
    EXPECT_EQ(deck.Record(), MACHERR_RECORD_FAILED);
    EXPECT_EQ(deck.GetLastNakBits(), SONY_NAK_UNDEFINED_COMMAND);
    served->host.Refuse(eDeviceCommandPlay, DEVICE_NAK_OVERRUN);
    EXPECT_EQ(deck.Play(), MACHERR_PLAY_FAILED);
    EXPECT_EQ(deck.GetLastNakBits(), SONY_NAK_OVERRUN);

    // A block the device side does not know reaches the host as it came, refused by default.
    const unsigned char unknown[] = {0x61, 0x2A, 0x07};
    unsigned char reply[18];
    long length = 0;
    ESonyReplyKind kind = eSonyReplyNone;
    served->host.Forget();
    EXPECT_EQ(deck.SendRawCommand(unknown, sizeof unknown, reply, sizeof reply, &length, &kind), 0);
    EXPECT_EQ(kind, eSonyReplyNak);
    EXPECT_EQ(deck.GetLastNakBits(), SONY_NAK_UNDEFINED_COMMAND);
    std::vector<SDeviceCommand> got = served->host.Commands();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].command, eDeviceCommandOther);
    ASSERT_EQ(got[0].blockLength, 4u);
    EXPECT_EQ(std::memcmp(got[0].block, unknown, sizeof unknown), 0);
    served->host.AcknowledgeOther(true);
    EXPECT_EQ(deck.SendRawCommand(unknown, sizeof unknown, reply, sizeof reply, &length, &kind), 0);
    EXPECT_EQ(kind, eSonyReplyAck);

    // A raw block the device answers itself: the status sense, its bytes as they stand.
    const unsigned char sense[] = {0x61, 0x20, 0x23};
    EXPECT_EQ(deck.SendRawCommand(sense, sizeof sense, reply, sizeof reply, &length, &kind), 0);
    ASSERT_EQ(length, 6);
    EXPECT_EQ(reply[0], 0x73);
    EXPECT_EQ(reply[2], StatusByte(2));
    EXPECT_EQ(reply[4], StatusByte(4));
    deck.ReleaseHardware();
}

// Bytes of the test's own on the controllers' side: garbage, a block cut short, a burst.
TEST_P(DevicePty, GarbagePartialBlocksAndBurstsAreAnswered) {
    const int fd = OpenRawSide(served->device.LinePath());
    ASSERT_GE(fd, 0);

    // A bad checksum is answered NAK, checksum error.
    const unsigned char badSum[] = {0x20, 0x01, 0x99};
    ASSERT_EQ(write(fd, badSum, sizeof badSum), 3);
    const std::vector<unsigned char> checksumNak = {0x11, 0x12, 0x04, 0x27};
    EXPECT_EQ(ReadReply(fd, 4), checksumNak);

    // A block cut short is answered NAK, time-out, once its 10 ms are up.
    const unsigned char partial[] = {0x61, 0x20};
    ASSERT_EQ(write(fd, partial, sizeof partial), 2);
    const std::vector<unsigned char> timeOutNak = {0x11, 0x12, 0x80, 0xA3};
    EXPECT_EQ(ReadReply(fd, 4), timeOutNak);
    EXPECT_GE(served->device.GetAbandoned(), 1u);

    // Eight plays in one write: eight acknowledgements, one after another.
    std::vector<unsigned char> burst;
    for (int i = 0; i < 8; ++i) {
        for (unsigned char byte : WithChecksum({0x20, 0x01})) {
            burst.push_back(byte);
        }
    }
    served->host.Forget();
    ASSERT_EQ(write(fd, burst.data(), burst.size()), static_cast<ssize_t>(burst.size()));
    std::vector<unsigned char> acks;
    for (int i = 0; i < 8; ++i) {
        acks.insert(acks.end(), {0x10, 0x01, 0x11});
    }
    EXPECT_EQ(ReadReply(fd, acks.size()), acks);
    EXPECT_EQ(served->host.Commands().size(), 8u);
    close(fd);
}

INSTANTIATE_TEST_SUITE_P(Serving, DevicePty,
                         ::testing::Values(Serving::kOwnThread, Serving::kHostLoop),
                         [](const ::testing::TestParamInfo<Serving>& info) {
                             return info.param == Serving::kOwnThread ? "OwnThread" : "HostLoop";
                         });

// A controller on the library's raw TCP network line, one after another on one listener.
TEST(DeviceTcp, ControllersAreServedOneAfterAnother) {
    RecordingHost host;
    const SDeviceSettings settings = Settings();
    CSonyDevice device(host, &settings);
    // With no host named, the listener takes loopback, not every address.
    ASSERT_EQ(device.Open("tcp://:0"), 0) << device.LineError();
    const std::string path = device.LinePath();
    EXPECT_EQ(path.compare(0, 16, "tcp://127.0.0.1:"), 0) << path;
    EXPECT_NE(path, "tcp://127.0.0.1:0");
    ASSERT_EQ(device.Start(), 0);
    MachctlMapSerialPort(kPort, path.c_str());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        CSonyDeck deck;
        deck.SetSerialPortIndex(kPort);
        ASSERT_EQ(deck.EstablishCommunication(), 1);
        EXPECT_EQ(deck.GetDeviceTypeCode(), kDeviceType[0] << 8 | kDeviceType[1]);
        host.Forget();
        EXPECT_EQ(deck.Shuttle(4.0), 0);
        const std::vector<SDeviceCommand> got = host.Commands();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_NEAR(got[0].speed, 4.0, 4.0 * kSpeedAgreement);
        CTimeCode value;
        EXPECT_EQ(deck.GetTimeCode(value), 0);
        deck.ReleaseHardware();
    }
    device.Stop();
    EXPECT_EQ(device.IsRunning(), 0);
    device.Close();
    EXPECT_EQ(device.IsOpen(), 0);
    EXPECT_STREQ(device.LinePath(), "");
    MachctlMapSerialPort(kPort, nullptr);
}

// Connects a plain socket to the device's tcp:// listener at path (tcp://127.0.0.1:PORT).
int ConnectTo(const std::string& path) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port =
        htons(static_cast<std::uint16_t>(std::stoi(path.substr(path.rfind(':') + 1))));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Sends the block on the socket and reads the reply of replyLength bytes.
std::vector<unsigned char> Ask(int fd, const std::vector<unsigned char>& block,
                               std::size_t replyLength) {
    if (send(fd, block.data(), block.size(), 0) != static_cast<ssize_t>(block.size())) {
        return {};
    }
    return ReadReply(fd, replyLength);
}

// A controller that hangs up with replies on their way, or resets the connection, costs the
// device nothing (no SIGPIPE, no hang): the next controller is served.
TEST(DeviceTcp, AControllerGoneMidReplyLeavesTheListenerServing) {
    RecordingHost host;
    CSonyDevice device(host);
    ASSERT_EQ(device.Open("tcp://127.0.0.1:0"), 0) << device.LineError();
    ASSERT_EQ(device.Start(), 0);
    const std::string path = device.LinePath();
    std::vector<unsigned char> senses;
    for (int i = 0; i < 200; ++i) {
        for (unsigned char byte : WithChecksum({0x61, 0x20, 0x0F})) {
            senses.push_back(byte);
        }
    }
    for (bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "hung up");
        const int fd = ConnectTo(path);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(send(fd, senses.data(), senses.size(), 0), static_cast<ssize_t>(senses.size()));
        if (reset) {
            const linger abort = {1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        }
        close(fd);
    }
    MachctlMapSerialPort(kPort, path.c_str());
    CSonyDeck deck;
    deck.SetSerialPortIndex(kPort);
    EXPECT_EQ(deck.EstablishCommunication(), 1);
    EXPECT_EQ(deck.Play(), 0);
    deck.ReleaseHardware();
    device.Stop();
    MachctlMapSerialPort(kPort, nullptr);
}

// Whether the controller's connection was closed by the device within five seconds.
bool ClosedOn(int fd) {
    pollfd ready = {fd, POLLIN, 0};
    unsigned char byte = 0;
    return poll(&ready, 1, 5000) == 1 && recv(fd, &byte, 1, 0) <= 0;
}

// A second controller while one is served is turned away at once, and what it sent is never
// obeyed: not later, when the first hangs up and it would have had its turn.
TEST(DeviceTcp, ASecondControllerIsTurnedAwayAndNotObeyedLater) {
    RecordingHost host;
    CSonyDevice device(host);
    ASSERT_EQ(device.Open("tcp://127.0.0.1:0"), 0) << device.LineError();
    ASSERT_EQ(device.Start(), 0);
    const std::vector<unsigned char> play = WithChecksum({0x20, 0x01});
    const std::vector<unsigned char> record = WithChecksum({0x20, 0x02});
    const std::vector<unsigned char> ack = {0x10, 0x01, 0x11};
    const int first = ConnectTo(device.LinePath());
    ASSERT_GE(first, 0);
    EXPECT_EQ(Ask(first, play, 3), ack);
    const int second = ConnectTo(device.LinePath());
    ASSERT_GE(second, 0);
    ASSERT_EQ(send(second, record.data(), record.size(), 0), 3);
    EXPECT_TRUE(ClosedOn(second));
    close(second);
    close(first);
    const int third = ConnectTo(device.LinePath());
    ASSERT_GE(third, 0);
    EXPECT_EQ(Ask(third, play, 3), ack);
    close(third);
    device.Stop();
    for (const SDeviceCommand& command : host.Commands()) {
        EXPECT_EQ(command.command, eDeviceCommandPlay);
    }
}

// What a controller leaves behind when it hangs up (a reply still waiting to go out, half a
// block) is not the next controller's: its first answer is to its own first command.
TEST(DeviceTcp, TheNextControllerGetsNothingOfTheLastOnesLeftovers) {
    RecordingHost host;
    SDeviceSettings settings = DeviceDefaultSettings();
    settings.replyDelayUs = 50000;  // the sense's reply still waits when its controller goes
    CSonyDevice device(host, &settings);
    ASSERT_EQ(device.Open("tcp://127.0.0.1:0"), 0) << device.LineError();
    ASSERT_EQ(device.Start(), 0);
    const std::vector<unsigned char> sense = WithChecksum({0x61, 0x20, 0x0F});
    const std::vector<unsigned char> play = WithChecksum({0x20, 0x01});
    const std::vector<unsigned char> ack = {0x10, 0x01, 0x11};
    const int gone = ConnectTo(device.LinePath());
    ASSERT_GE(gone, 0);
    std::vector<unsigned char> leftovers = sense;
    leftovers.insert(leftovers.end(), play.begin(), play.begin() + 1);  // and half a play
    ASSERT_EQ(send(gone, leftovers.data(), leftovers.size(), 0),
              static_cast<ssize_t>(leftovers.size()));
    for (int waited = 0; waited < 5000 && device.GetBlocks() < 1; ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    close(gone);
    const int next = ConnectTo(device.LinePath());
    ASSERT_GE(next, 0);
    EXPECT_EQ(Ask(next, play, 3), ack);
    close(next);
}

// A controller that floods the line with blocks faster than they are answered does not hold
// the serving thread: Stop ends it, and a host's Service comes back.
TEST(DeviceTcp, AFloodingControllerHoldsNeitherStopNorService) {
    RecordingHost host;
    CSonyDevice device(host);
    ASSERT_EQ(device.Open("tcp://127.0.0.1:0"), 0) << device.LineError();
    const int fd = ConnectTo(device.LinePath());
    ASSERT_GE(fd, 0);
    std::atomic<bool> flooding{true};
    std::thread flood([fd, &flooding] {
        std::vector<unsigned char> blocks;
        for (int i = 0; i < 4096; ++i) {
            for (unsigned char byte : WithChecksum({0x61, 0x20, 0x0F})) {
                blocks.push_back(byte);
            }
        }
        while (flooding && send(fd, blocks.data(), blocks.size(), MSG_NOSIGNAL) > 0) {
        }
    });
    for (Serving serving : {Serving::kOwnThread, Serving::kHostLoop}) {
        SCOPED_TRACE(serving == Serving::kOwnThread ? "own thread" : "host loop");
        // Served a while, then stopped, in a thread of its own: a hang shows as a bound
        // passed, whatever the machine's speed.
        std::atomic<bool> ended{false};
        std::thread serve([&] {
            if (serving == Serving::kOwnThread) {
                device.Start();
                for (int waited = 0; waited < 10000 && device.GetBlocks() < 100000; ++waited) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                device.Stop();
            } else {
                for (int round = 0; round < 100; ++round) {
                    device.Service();
                }
            }
            ended = true;
        });
        for (int waited = 0; waited < 2000 && !ended; ++waited) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(ended);
        if (!ended) {
            flooding = false;
            shutdown(fd, SHUT_RDWR);
        }
        serve.join();
    }
    flooding = false;
    shutdown(fd, SHUT_RDWR);
    flood.join();
    close(fd);
}

// Whether the descriptor polls readable within waitMs.
bool Readable(std::intptr_t handle, int waitMs) {
    pollfd ready = {static_cast<int>(handle), POLLIN, 0};
    return poll(&ready, 1, waitMs) == 1 && (ready.revents & POLLIN) != 0;
}

// Holds this process to the descriptors it has open now, until it goes out of scope.
class NoMoreDescriptors {
  public:
    NoMoreDescriptors() {
        getrlimit(RLIMIT_NOFILE, &m_Saved);
        const int lowestFree = open("/dev/null", O_RDONLY | O_CLOEXEC);
        close(lowestFree);
        rlimit lowered = m_Saved;
        lowered.rlim_cur = static_cast<rlim_t>(lowestFree);
        held = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~NoMoreDescriptors() { Lift(); }
    void Lift() { setrlimit(RLIMIT_NOFILE, &m_Saved); }
    bool held = false;

  private:
    rlimit m_Saved{};
};

// A controller the system will not hand over (no descriptor left for it) stays waiting at the
// listener, which polls readable all the while: the device says why and rests, its handle
// quiet until the rest is over, and then takes the controller and serves it.
TEST(DeviceTcp, AControllerTheSystemRefusesIsTakenAfterARest) {
    RecordingHost host;
    CSonyDevice device(host);
    ASSERT_EQ(device.Open("tcp://127.0.0.1:0"), 0) << device.LineError();
    const int fd = ConnectTo(device.LinePath());
    ASSERT_GE(fd, 0);
    {
        NoMoreDescriptors limit;
        ASSERT_TRUE(limit.held);
        EXPECT_EQ(device.Service(), MACHERR_RECEIVE_FAILED);
        EXPECT_EQ(device.Service(), 0);  // resting: not tried again at once
        limit.Lift();
    }
    const std::string words = device.LineError();
    EXPECT_NE(words.find("Too many open files"), std::string::npos) << words;
    EXPECT_NE(words.find("trying again in"), std::string::npos) << words;
    // A loop waiting on the handle now would not come round at once, over and over.
    EXPECT_FALSE(Readable(device.PollHandle(), 0));
    EXPECT_TRUE(Readable(device.PollHandle(), 5000));
    EXPECT_EQ(device.Service(), 0);
    const std::vector<unsigned char> play = WithChecksum({0x20, 0x01});
    ASSERT_EQ(send(fd, play.data(), play.size(), 0), 3);
    for (int round = 0; round < 100 && host.Commands().empty(); ++round) {
        Readable(device.PollHandle(), 50);
        EXPECT_EQ(device.Service(), 0) << device.LineError();
    }
    const std::vector<unsigned char> ack = {0x10, 0x01, 0x11};
    EXPECT_EQ(ReadReply(fd, 3), ack);
    close(fd);
}

// The descriptors this process has open.
int OpenDescriptors() {
    int count = 0;
    DIR* listing = opendir("/proc/self/fd");
    while (listing != nullptr && readdir(listing) != nullptr) {
        ++count;
    }
    if (listing != nullptr) {
        closedir(listing);
    }
    return count;
}

// Lines opened and closed, with a controller on them or none, and Opens that fail, leave no
// descriptor behind.
TEST(DeviceLine, OpensAndClosesLeaveNoDescriptors) {
    RecordingHost host;
    CSonyDevice device(host);
    const int before = OpenDescriptors();
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(device.Open("pty"), 0) << device.LineError();
        ASSERT_EQ(device.Start(), 0);
        const int pty = OpenRawSide(device.LinePath());
        ASSERT_GE(pty, 0);
        close(pty);
        ASSERT_EQ(device.Open("tcp://127.0.0.1:0"), 0) << device.LineError();  // closes the pty
        ASSERT_EQ(device.Start(), 0);
        const int client = ConnectTo(device.LinePath());
        ASSERT_GE(client, 0);
        const std::vector<unsigned char> ack = {0x10, 0x01, 0x11};
        EXPECT_EQ(Ask(client, WithChecksum({0x20, 0x01}), 3), ack);
        device.Close();
        close(client);
        EXPECT_NE(device.Open("/nonexistent/machctl-tty"), 0);
        EXPECT_NE(device.Open("tcp://192.0.2.1:4000"), 0);
        EXPECT_NE(device.Open("/dev/null"), 0);
    }
    device.Close();
    EXPECT_EQ(OpenDescriptors(), before);
}

// A controller that never reads: the replies fill the pseudo-terminal and the rest are lost,
// but the device neither waits for room nor stops answering, and Stop ends it at once.
TEST(DeviceLine, AControllerThatNeverReadsHoldsNothingUp) {
    RecordingHost host;
    CSonyDevice device(host);
    ASSERT_EQ(device.Open("pty"), 0) << device.LineError();
    ASSERT_EQ(device.Start(), 0);
    const int fd = OpenRawSide(device.LinePath());
    ASSERT_GE(fd, 0);
    const std::vector<unsigned char> sense = WithChecksum({0x61, 0x20, 0x0F});
    for (int i = 0; i < 600; ++i) {  // 600 replies of 18 bytes: more than the terminal holds
        ASSERT_EQ(write(fd, sense.data(), sense.size()), static_cast<ssize_t>(sense.size()));
    }
    // Every block is decoded: a sense sent last is read, although its reply may be lost.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (device.GetBlocks() < 600 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(device.GetBlocks(), 600u);
    EXPECT_EQ(device.GetOverruns(), 0u);  // every reply was due at once and went (or was lost)
    device.Stop();
    EXPECT_EQ(device.IsRunning(), 0);
    close(fd);
}

// Stop ends the thread with a block half read and a controller that stays.
TEST(DeviceLine, StopEndsTheThreadMidBlock) {
    RecordingHost host;
    CSonyDevice device(host);
    ASSERT_EQ(device.Open("pty"), 0) << device.LineError();
    ASSERT_EQ(device.Start(), 0);
    EXPECT_EQ(device.Start(), 0);  // already running: nothing
    const int fd = OpenRawSide(device.LinePath());
    ASSERT_GE(fd, 0);
    const unsigned char half[] = {0x24, 0x31, 0x01};
    ASSERT_EQ(write(fd, half, sizeof half), 3);
    device.Stop();
    EXPECT_EQ(device.IsRunning(), 0);
    EXPECT_EQ(device.IsOpen(), 1);
    // Served again after the block's 10 ms, the line goes on where it was: the half block is
    // answered as timed out, and the next block as it comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ASSERT_EQ(device.Start(), 0);
    const std::vector<unsigned char> timeOutNak = {0x11, 0x12, 0x80, 0xA3};
    EXPECT_EQ(ReadReply(fd, 4), timeOutNak);
    const std::vector<unsigned char> play = WithChecksum({0x20, 0x01});
    ASSERT_EQ(write(fd, play.data(), play.size()), 3);
    const std::vector<unsigned char> ack = {0x10, 0x01, 0x11};
    EXPECT_EQ(ReadReply(fd, 3), ack);
    close(fd);
    device.Close();
    EXPECT_EQ(device.IsRunning(), 0);
}

// Opens the path read-write as user nobody, in the dialout group or in none: true when it could.
bool NobodyOpens(const std::string& path, bool inDialout) {
    const std::string command = std::string("setpriv --reuid=65534 --regid=65534 ") +
                                (inDialout ? "--groups=dialout" : "--clear-groups") +
                                " -- sh -c 'exec 3<>\"$0\"' '" + path + "' 2>/dev/null";
    return std::system(command.c_str()) == 0;
}

// A device run by root offers its pseudo-terminal to the dialout group, and to nobody else.
TEST(DeviceLine, ThePseudoTerminalIsOfferedToDialout) {
    if (geteuid() != 0 || std::system("getent group dialout >/dev/null") != 0) {
        GTEST_SKIP() << "needs root and a dialout group";
    }
    RecordingHost host;
    CSonyDevice device(host);
    ASSERT_EQ(device.Open("pty"), 0) << device.LineError();
    EXPECT_TRUE(NobodyOpens(device.LinePath(), true));
    EXPECT_FALSE(NobodyOpens(device.LinePath(), false));
}

TEST(DeviceLine, OpenErrorsSayWhatAndWhere) {
    RecordingHost host;
    CSonyDevice device(host);
    EXPECT_EQ(device.Start(), MACHERR_PORT_NOT_OPEN);
    EXPECT_EQ(device.Service(), MACHERR_PORT_NOT_OPEN);
    EXPECT_EQ(device.PollHandle(), -1);

    const std::string tooLong(DEVICE_ADDRESS_CAPACITY, 'x');
    struct OpenCase {
        std::string address;
        long result;
        const char* words;  // in LineError
    };
    char fileName[] = "/tmp/machctl-device-line-XXXXXX";
    const int file = mkstemp(fileName);
    ASSERT_GE(file, 0);
    close(file);
    const OpenCase cases[] = {
        {"/nonexistent/machctl-tty", MACHERR_PORT_NOT_OPEN,
         "/nonexistent/machctl-tty: No such file or directory"},
        {fileName, MACHERR_PORT_NOT_OPEN, "Inappropriate ioctl for device"},
        {"", MACHERR_INVALID_ARGUMENT, "no line address"},
        {tooLong, MACHERR_INVALID_ARGUMENT, "longer than 511"},
        {"tcp://127.0.0.1", MACHERR_INVALID_ARGUMENT, "not a tcp://HOST:PORT address"},
        {"rfc2217://127.0.0.1:4000", MACHERR_INVALID_ARGUMENT, "not a tcp://HOST:PORT"},
        {"tcp://192.0.2.1:4000", MACHERR_PORT_NOT_OPEN, "Cannot assign requested address"},
    };
    for (const OpenCase& row : cases) {
        SCOPED_TRACE(row.address.substr(0, 40));
        EXPECT_EQ(device.Open(row.address.c_str()), row.result);
        EXPECT_EQ(device.IsOpen(), 0);
        EXPECT_NE(std::string(device.LineError()).find(row.words), std::string::npos)
            << device.LineError();
        EXPECT_STREQ(device.LinePath(), "");
        EXPECT_EQ(device.Start(), MACHERR_PORT_NOT_OPEN);
    }
    EXPECT_EQ(device.Open(nullptr), MACHERR_INVALID_ARGUMENT);
    unlink(fileName);

    // A terminal held by one device is refused to the next, and free after Close.
    CSonyDevice first(host);
    ASSERT_EQ(first.Open("pty"), 0) << first.LineError();
    CSonyDevice holder(host);
    ASSERT_EQ(holder.Open(first.LinePath()), 0) << holder.LineError();
    CSonyDevice second(host);
    EXPECT_EQ(second.Open(first.LinePath()), MACHERR_PORT_NOT_OPEN);
    EXPECT_NE(std::string(second.LineError()).find("Device or resource busy"), std::string::npos)
        << second.LineError();
    holder.Close();
    EXPECT_EQ(second.Open(first.LinePath()), 0) << second.LineError();
    EXPECT_STREQ(second.LinePath(), first.LinePath());
}

}  // namespace
