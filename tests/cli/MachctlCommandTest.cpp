// The parts of the machctl command: which devices it touches, and the pure logic behind its
// messages and its panel.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "emulator/PtyDeck.h"
#include "serial/SerialPortPaths.h"
#include "sony/SonyBlock.h"
#include "sony/SonyDeckDefs.h"
#include "tests/support/PtyServedDeck.h"
#include "tools/Describe.h"
#include "tools/host/SerialPorts.h"
#include "tools/machctl/Arguments.h"
#include "tools/machctl/Cli.h"
#include "tools/machctl/CommandTable.h"
#include "tools/machctl/DeckWorker.h"
#include "tools/machctl/Diagnosis.h"
#include "tools/machctl/Keys.h"
#include "tools/machctl/Options.h"
#include "tools/machctl/Output.h"
#include "tools/machctl/Panel.h"
#include "tools/machctl/Ports.h"

namespace {

using machctl_cli::Key;

// A pseudo-terminal standing in for a device of the machine: its master records every byte
// written to the slave.
struct RecordingPty {
    // The member order matters: path and slave are declared before master, so both are already
    // initialised when the call in master's initialiser fills them in. With master declared first,
    // their own initialisation would come afterwards and wipe the results.
    RecordingPty() : master(machctl::emulator::OpenPseudoTerminal(&path, &slave)) {
        if (master >= 0) {
            // Without this the read loop in BytesRecorded would block once the recording is empty,
            // and a silent device is exactly what most cases expect.
            fcntl(master, F_SETFL, O_NONBLOCK);
        }
    }
    // The struct owns both descriptors, and a copy would close them a second time. The tests
    // therefore build their vectors at the final size and pass them by reference.
    ~RecordingPty() {
        close(master);
        close(slave);
    }
    // Reading consumes the recording, so a second call counts only what arrived since the first.
    std::size_t BytesRecorded() {
        std::size_t total = 0;
        unsigned char buffer[256];
        ssize_t n;
        // The loop ends at the first read that gives no data: -1 on the empty non-blocking master,
        // or 0. Holding the slave open in this process keeps the terminal from hanging up when a
        // child closes its own descriptor.
        while ((n = read(master, buffer, sizeof buffer)) > 0) {
            total += static_cast<std::size_t>(n);
        }
        return total;
    }
    std::string path;
    int slave = -1;
    int master;
};

// Gives this process, and the children it forks, pseudo-terminals of its own: a devpts
// instance in a mount namespace of its own, its ptmx in place of the machine's. No process
// outside can then open their slaves by path. Without it, anything on the machine that re-opens
// the /dev/pts path of a deck that went away (a host retrying, a panel left running) writes
// into whichever recording the system gave that number next. False where the system grants no
// mount namespace; the recordings are then the machine's shared ones.
bool EnterPrivatePseudoTerminals() {
    // A privileged process gets the mount namespace directly. Otherwise a user namespace is made
    // along with it, which gives the process the capabilities that the mounts below need.
    if (unshare(CLONE_NEWNS) != 0) {
        // Both ids are read before entering the user namespace, because inside it they show as the
        // overflow id until a map is written.
        const std::string uid = std::to_string(getuid());
        const std::string gid = std::to_string(getgid());
        // The kernel refuses a new user namespace to a process with more than one thread, so this
        // function has to run before any deck thread is started.
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            return false;
        }
        // The order is fixed: an unprivileged process may write gid_map only after setgroups is
        // denied. Each temporary stream closes at the end of its statement, so each write reaches
        // the kernel before the next. With uid 1000 the map reads "0 1000 1": one id, root inside,
        // 1000 outside.
        std::ofstream("/proc/self/setgroups") << "deny";
        std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
        std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    }
    // Private first, so that the new instance does not reach the machine's own /dev.
    return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("devpts", "/dev/pts", "devpts", MS_NOSUID | MS_NOEXEC,
                 "newinstance,ptmxmode=0666,mode=0620") == 0 &&
           mount("/dev/pts/ptmx", "/dev/ptmx", nullptr, MS_BIND, nullptr) == 0;
}

// Runs machctl in a child process whose indices 0 to 4 all open recording pseudo-terminals,
// as a machine's own serial devices would be opened; returns the exit status.
int RunWithRecordedDevices(std::vector<RecordingPty>& devices,
                           const std::vector<std::string>& arguments) {
    PtyServedDeck served;
    // No case expects -1, so a missing pseudo-terminal fails the caller's comparison instead of
    // passing unnoticed.
    if (served.master < 0) {
        return -1;
    }
    // Output still waiting in stdio buffers is written out first, so the child does not start with
    // a second copy of it.
    std::fflush(nullptr);
    // A fork copies only the calling thread. A lock held at that moment by another thread would
    // stay locked in the child for good.
    const pid_t child = fork();  // before the deck's thread starts
    if (child == 0) {
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, STDOUT_FILENO);
        dup2(quiet, STDERR_FILENO);
        // The mapping is made in the child only, so the test process keeps its own port table and
        // one case cannot affect the next.
        for (long index = 0; index < static_cast<long>(devices.size()); ++index) {
            MachctlMapSerialPort(index, devices[static_cast<std::size_t>(index)].path.c_str());
        }
        std::vector<std::string> words{"machctl"};
        for (const std::string& argument : arguments) {
            words.push_back(argument == "DECK" ? served.path : argument);
        }
        // The pointers are taken only once words is complete. A later push_back could move the
        // strings and leave argv dangling.
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(&word[0]);
        }
        // The list ends in a null pointer as main's does, while the count passed on comes from
        // words and leaves it out.
        argv.push_back(nullptr);
        // _exit skips the exit handlers and static destructors inherited from the test process,
        // and the child never gets back into the test code.
        _exit(machctl_cli::RunMachctl(static_cast<int>(words.size()), argv.data()));
    }
    // The deck has to be answering before the parent waits, or the child would wait for replies
    // while the parent waits for the child.
    served.Serve();
    int status = 0;
    waitpid(child, &status, 0);
    // A child killed by a signal gives -1, so a crash is not mistaken for an exit status.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(MachctlDevices, OnlyTheNamedDeviceIsTouched) {
    // Static, so that the process enters a namespace once even when the test is repeated, rather
    // than nesting a new one on each run.
    static const bool isolated = EnterPrivatePseudoTerminals();
    if (!isolated) {
        std::printf("note: no mount namespace; the recordings share the machine's /dev/pts\n");
    }
    struct Case {
        std::vector<std::string> arguments;
        int exit;
    };
    // The two cases with --port 2 matter most: index 2 leads to a recording, which must stay empty
    // because --device names another path. The nonexistent device must fail with 1 and not fall
    // back to the indices, and --emulate must not open them either.
    const Case cases[] = {
        {{"--device", "DECK", "list"}, 0},
        {{"--port", "2", "--device", "DECK", "status"}, 0},
        {{"--port", "2", "--device", "DECK", "list"}, 0},
        {{"--device", "/nonexistent/ttyUSB7", "status"}, 1},
        {{"--emulate", "list"}, 0},
    };
    for (const Case& c : cases) {
        // This relies on each case having at least two arguments.
        SCOPED_TRACE(c.arguments[c.arguments.size() - 1] + " with " + c.arguments[1]);
        // Fresh recordings for each case, so that bytes written in one are not counted against
        // another.
        std::vector<RecordingPty> devices(5);
        EXPECT_EQ(RunWithRecordedDevices(devices, c.arguments), c.exit);
        for (std::size_t index = 0; index < devices.size(); ++index) {
            EXPECT_EQ(devices[index].BytesRecorded(), 0u) << "index " << index;
        }
    }
    // Without --device the probe does reach them: the recording sees what a device would.
    std::vector<RecordingPty> devices(5);
    // This guards the zeros above, which would also come out if the mapping of indices to
    // recordings had no effect.
    EXPECT_EQ(RunWithRecordedDevices(devices, {"list"}), 0);
    for (std::size_t index = 0; index < devices.size(); ++index) {
        EXPECT_GT(devices[index].BytesRecorded(), 0u) << "index " << index;
    }
}

// A sysfs and /dev of the test's own, laid out as Linux lays them out: a 16550 behind the
// serial core's "port" and "ctrl" devices (6.5 and later, platform and PnP), one from before
// them, a placeholder UART, a USB adapter with its stable name, a USB modem, a console.
TEST(MachctlDevices, PortsNamesEachDeviceByItsDriver) {
    namespace fs = std::filesystem;
    char pattern[] = "/tmp/machctl-sysfs-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path root = pattern;
    const auto bus = [&](const fs::path& device, const std::string& subsystem,
                         const std::string& driver) {
        fs::create_directories(root / "sys/bus" / subsystem / "drivers" / driver);
        fs::create_directories(root / device);
        fs::create_symlink(fs::relative(root / "sys/bus" / subsystem, root / device),
                           root / device / "subsystem");
        fs::create_symlink(
            fs::relative(root / "sys/bus" / subsystem / "drivers" / driver, root / device),
            root / device / "driver");
    };
    // tty NAME of DEVICE, with a UART type when it has one.
    const auto tty = [&](const std::string& name, const fs::path& device, const char* type) {
        const fs::path node = root / device / "tty" / name;
        fs::create_directories(node);
        fs::create_symlink(fs::relative(root / device, node), node / "device");
        if (type != nullptr) {
            std::ofstream(node / "type") << type << "\n";
        }
        fs::create_directories(root / "sys/class/tty");
        fs::create_symlink(fs::relative(node, root / "sys/class/tty"),
                           root / "sys/class/tty" / name);
        std::ofstream(root / "dev" / name).flush();
    };
    fs::create_directories(root / "dev/serial/by-id");
    const fs::path platform = "sys/devices/platform/serial8250";
    bus(platform, "platform", "serial8250");
    for (const std::string port : {"0", "1"}) {
        bus(platform / ("serial8250:" + port), "serial-base", "ctrl");
        bus(platform / ("serial8250:" + port) / ("serial8250:" + port + ".0"), "serial-base",
            "port");
        tty("ttyS" + port, platform / ("serial8250:" + port) / ("serial8250:" + port + ".0"),
            port == "0" ? "4" : "0");
    }
    const fs::path pnp = "sys/devices/pnp0/00:01";
    bus(pnp, "pnp", "serial");
    bus(pnp / "00:01:0", "serial-base", "ctrl");
    bus(pnp / "00:01:0/00:01:0.0", "serial-base", "port");
    tty("ttyS4", pnp / "00:01:0/00:01:0.0", "4");
    bus("sys/devices/pnp0/00:02", "pnp", "serial");
    tty("ttyS5", "sys/devices/pnp0/00:02", "4");
    const fs::path usb = "sys/devices/pci0000:00/usb1/1-1/1-1:1.0";
    bus(usb, "usb", "ftdi_sio");
    bus(usb / "ttyUSB0", "usb-serial", "ftdi_sio");
    tty("ttyUSB0", usb / "ttyUSB0", nullptr);
    fs::create_symlink("../../ttyUSB0", root / "dev/serial/by-id/usb-FTDI_Cable_A1-if00-port0");
    bus("sys/devices/pci0000:00/usb1/1-2/1-2:1.0", "usb", "cdc_acm");
    tty("ttyACM0", "sys/devices/pci0000:00/usb1/1-2/1-2:1.0", nullptr);
    fs::create_directories(root / "sys/devices/virtual/tty/tty0");
    fs::create_symlink("../../devices/virtual/tty/tty0", root / "sys/class/tty/tty0");

    std::vector<std::string> found;
    for (const machctl_host::SerialDevice& device : machctl_host::FindSerialDevices(root)) {
        found.push_back(device.path + " " + device.driver);
        for (const std::string& alias : device.byId) {
            found.push_back("  " + alias);
        }
    }
    const std::vector<std::string> expected = {
        "/dev/ttyACM0 cdc_acm",  "/dev/ttyS0 serial8250",
        "/dev/ttyS4 serial",     "/dev/ttyS5 serial",
        "/dev/ttyUSB0 ftdi_sio", "  /dev/serial/by-id/usb-FTDI_Cable_A1-if00-port0",
    };
    EXPECT_EQ(found, expected);
    fs::remove_all(root);
}

TEST(MachctlKeys, EscapeSequencesSplitAcrossReadsAreWhole) {
    machctl_cli::KeyDecoder decoder;
    const std::string arrows = "\033[C\033[D\033OC";
    std::vector<Key> keys;
    // Every split of the bytes into reads gives the same three keys.
    for (std::size_t cut = 0; cut <= arrows.size(); ++cut) {
        keys.clear();
        for (const std::string& part : {arrows.substr(0, cut), arrows.substr(cut)}) {
            const auto got =
                decoder.Feed(reinterpret_cast<const unsigned char*>(part.data()), part.size());
            keys.insert(keys.end(), got.begin(), got.end());
        }
        EXPECT_EQ(keys, (std::vector<Key>{Key::JogForward, Key::JogBack, Key::JogForward}))
            << "cut at " << cut;
        // The same decoder serves every cut, so bytes left over here would spill into the next
        // round.
        EXPECT_FALSE(decoder.Pending());
    }
    // Seven keys: letters count in either case, an escape followed by q gives a single Quit, byte
    // 3 is Ctrl-C, and an arrow with modifier parameters is still the arrow.
    const std::string typed = " jKl\033q\003\033[1;5C";
    keys = decoder.Feed(reinterpret_cast<const unsigned char*>(typed.data()), typed.size());
    EXPECT_EQ(keys,
              (std::vector<Key>{Key::PlayStop, Key::ShuttleReverse, Key::Pause, Key::ShuttleForward,
                                Key::Quit, Key::Interrupt, Key::JogForward}));
}

TEST(MachctlDiagnosis, EachReplyToTheStatusRequestHasItsCause) {
    using Bytes = std::vector<unsigned char>;
    // The low half of the first byte is the number of data bytes: 0x7F announces 15, so the block
    // has 2 + 15 = 17 bytes and the checksum makes 18.
    Bytes status = {0x7F, 0x20};
    status.resize(17, 0);
    unsigned char sum = 0;
    // The checksum is the sum of all bytes before it modulo 256, here 0x7F + 0x20 = 0x9F.
    for (unsigned char byte : status) {
        sum = static_cast<unsigned char>(sum + byte);
    }
    status.push_back(sum);
    Bytes badSum = status;
    // Inverting all bits turns 0x9F into 0x60, which cannot match the sum.
    badSum.back() ^= 0xFF;
    struct Case {
        Bytes reply;
        long firstByteMs;
        long asked;
        const char* cause;
        const char* says;
    };
    // Some replies recur with one input changed. The two-byte status is short when 15 or 3 bytes
    // were asked but passes when 2 were, and the full status is late at 80 ms but passes at 3. In
    // the NAK, 0x15 sets bits 4, 2 and 0, giving three named errors. 10 01 11 has a correct
    // checksum and is refused for its kind alone.
    const Case cases[] = {
        {{}, 0, 15, "silence", "no answer on PORT"},
        {{0x11, 0x12, 0x15, 0x38},
         3,
         15,
         "nak",
         "DECK answers, but with NAK to the status request (parity error, checksum error, "
         "undefined command)"},
        {{0x72, 0x20, 0x01, 0x00, 0x93},
         3,
         15,
         "short_status",
         "DECK answers, but with 2 status bytes where 15 were asked: --status-bytes 2"},
        {{0x72, 0x20, 0x01, 0x00, 0x93}, 3, 2, "passing", "try again"},
        {{0x72, 0x20, 0x01, 0x00, 0x93}, 3, 3, "short_status", "where 3 were asked"},
        {{0xF5, 0x01, 0x02}, 3, 15, "no_block", "no 9-pin block (F5 01 02)"},
        {{0x7F, 0x20, 0x00}, 3, 15, "broken_off", "broke off after 3 of 18 bytes"},
        {badSum, 3, 15, "wrong_checksum", "DECK answers, but with a wrong checksum"},
        {{0x10, 0x01, 0x11}, 3, 15, "wrong_reply", "which is no status data"},
        {status, 80, 15, "late", "DECK answers, but only after 80 ms"},
        {status, 3, 15, "passing", "try again"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        const machctl_cli::Diagnosis d =
            machctl_cli::JudgeStatusReply(c.reply, c.firstByteMs, "PORT", "DECK", c.asked);
        EXPECT_EQ(d.cause, c.cause);
        // The cause is compared whole and the message only in part, so its wording can grow around
        // the part that matters.
        EXPECT_NE(d.message.find(c.says), std::string::npos) << d.message;
    }
}

// One decoder of NAK bits (the library's), and the device type in words.
TEST(MachctlDescribe, NakBitsAndDeviceTypes) {
    // Names come from the highest bit down. Bits without a name are given by number, as 0x0A shows
    // with bits 3 and 1.
    EXPECT_EQ(machctl_tools::NakText(0x80 | 0x40 | 0x20), "time-out, framing error, overrun");
    EXPECT_EQ(machctl_tools::NakText(0), "none");
    EXPECT_EQ(machctl_tools::NakText(0x0A), "bit 3, bit 1");
    EXPECT_EQ(machctl_tools::DeviceTypeText(0x21, 0x25), "BVW-75 (21 25, 625/50)");
    EXPECT_EQ(machctl_tools::DeviceTypeText(0xB0, 0x30), "DVW-500 (B0 30, 525/60)");
    EXPECT_EQ(machctl_tools::DeviceTypeText(0x4F, 0x12), "an unknown model (4F 12, unknown)");
    // The extended machine's codes have names and sentences whichever table gives them.
    EXPECT_EQ(machctl_tools::CodeIdentifier(MACHERR_RECORD_FAILED), "MACHERR_RECORD_FAILED");
    EXPECT_EQ(machctl_tools::CodeIdentifier(MACHERR_RAW_COMMAND_FAILED),
              "MACHERR_RAW_COMMAND_FAILED");
    // Comparing against the fallback sentence shows that the code is found in a table, without
    // fixing its wording here.
    EXPECT_NE(machctl_tools::CodeSentence(MACHERR_VAR_FAILED), "An unknown failure.");
    EXPECT_EQ(machctl_tools::FormatName(eTimeCodeFormat25), std::string("25 fps"));
    EXPECT_EQ(machctl_tools::FormatName(eTimeCodeFormat24), std::string("24 fps"));
}

TEST(MachctlOptions, CommandBlocksInHexadecimal) {
    using Bytes = std::vector<unsigned char>;
    struct Case {
        std::vector<std::string> words;
        Bytes block;  // empty: refused
        const char* says;
    };
    // The low half of CMD-1 must equal the number of bytes after CMD-2: 61 needs one, 20 none.
    // Each word must hold whole bytes by itself, so "2" and "001" are refused although joined they
    // have four digits. 7F20 with 15 data bytes reaches the limit of 17, and one more exceeds it.
    const Case cases[] = {
        {{"61", "0C", "03"}, {0x61, 0x0C, 0x03}, ""},
        {{"610c03"}, {0x61, 0x0C, 0x03}, ""},
        {{"20", "01"}, {0x20, 0x01}, ""},
        {{"20"}, {}, "at least CMD-1 and CMD-2"},
        {{"2", "001"}, {}, "'2' has an odd number of hex digits"},
        {{"20", "001"}, {}, "'001' has an odd number of hex digits"},
        {{"0x20", "01"}, {0x20, 0x01}, ""},
        {{"0X61", "0x0c03"}, {0x61, 0x0C, 0x03}, ""},
        {{"0x", "01"}, {}, "'0x' is not hexadecimal bytes"},
        {{"0x0x20", "01"}, {}, "'0x0x20' is not hexadecimal bytes"},
        {{"-1", "01"}, {}, "is not hexadecimal bytes"},
        {{"61", "0C"}, {}, "CMD-1 61 says 1 data byte follows CMD-2, but 0 do"},
        {{"20", "01", "00"}, {}, "says 0 data bytes follow CMD-2, but 1 do"},
        {{"7F20", "000102030405060708090A0B0C0D0E"},
         {0x7F, 0x20, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14},
         ""},
        {{"7F20", "000102030405060708090A0B0C0D0E0F"}, {}, "at most 17 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words.front());
        Bytes block;
        std::string error;
        EXPECT_EQ(machctl_cli::ParseCommandBlock(c.words, &block, &error), !c.block.empty());
        // After a refusal only the error text is checked, and nothing is assumed about the
        // contents of block.
        if (c.block.empty()) {
            EXPECT_NE(error.find(c.says), std::string::npos) << error;
        } else {
            EXPECT_EQ(block, c.block);
        }
    }
}

TEST(MachctlOptions, NumbersAreDecimalOnly) {
    long whole = 0;
    double speed = 0;
    for (const char* good : {"0", "-12", "+7"}) {
        EXPECT_TRUE(machctl_cli::ParseDecimalLong(good, -100, 100, &whole)) << good;
    }
    // 101 lies just outside the range given. The twenty-digit number does not fit a long and must
    // be refused, not clamped.
    for (const char* bad :
         {"", "-", "0x10", "010x", "1e3", " 5", "5 ", "101", "99999999999999999999"}) {
        EXPECT_FALSE(machctl_cli::ParseDecimalLong(bad, -100, 100, &whole)) << bad;
    }
    for (const char* good : {"2", "-0.5", ".5", "3.", "+1.25", "1e9", "2.5E-3", "-1e+2"}) {
        EXPECT_TRUE(machctl_cli::ParseDecimalDouble(good, &speed)) << good;
    }
    // The last accepted text was -1e+2, so this also shows that the value and its signed exponent
    // are read, not merely the syntax.
    EXPECT_EQ(speed, -100.0);
    // strtod by itself would take inf, nan and 0x10. 1e999 has a valid form but exceeds the range
    // of a double.
    for (const char* bad : {"", ".", "-", "inf", "-inf", "nan", "0x10", "1.2.3", "2x", "e9", "1e",
                            "1e-", "1e9.5", "1e9e9", ".e3", "1e999"}) {
        EXPECT_FALSE(machctl_cli::ParseDecimalDouble(bad, &speed)) << bad;
    }
}

TEST(MachctlOptions, TimecodesAreCheckedFieldByFieldAsText) {
    std::uint32_t word = 0;
    struct Case {
        const char* text;
        std::uint32_t word;  // 0: refused
    };
    // A semicolon is accepted only before the frames. Frames stop at 29, so 30 is refused. Since 0
    // marks a refusal, midnight itself cannot be listed here.
    const Case cases[] = {
        {"01:02:03:04", 0x01020304u},
        {"1:2:3:4", 0x01020304u},
        {"23:59:59;29", 0x173B3B1Du},    // hours, minutes, seconds, frames a byte each
        {"0001:02:03:04", 0x01020304u},  // leading zeros are no digits of the value
        {"4294967296:00:00:00", 0},      // 2^32 would wrap to 00
        {"01:00:00:4294967296", 0},
        {"01:00:00:4294967325", 0},  // would wrap to 29
        {"99999999999999999999:00:00:00", 0},
        {"24:00:00:00", 0},
        {"00:60:00:00", 0},
        {"00:00:00:30", 0},
        {"01;00:00:00", 0},
        {"01:00;00:00", 0},
        {"01:00:00:00:00", 0},
        {"01:00:00", 0},
        {"01::00:00", 0},
        {"+1:00:00:00", 0},
        {"01:00:00: 0", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Cleared before each parse, so that a refused text must leave 0 and cannot show the word
        // of the case before.
        word = 0;
        EXPECT_EQ(machctl_cli::ParseTimeCode(c.text, &word), c.word != 0);
        EXPECT_EQ(word, c.word);
    }
}

// The device type reply as the library reads it, the checksum checked.
TEST(MachctlDiagnosis, DeviceTypeRepliesAreReadByTheLibrary) {
    // The checksum is 0x12 + 0x11 + 0x20 + 0x25 = 0x68. The refusals below each break one thing:
    // the sum is one too high, a valid block is of another kind, the last byte is cut off, or
    // there is no buffer.
    const unsigned char reply[] = {0x12, 0x11, 0x20, 0x25, 0x68};
    unsigned char d1 = 0;
    unsigned char d2 = 0;
    EXPECT_EQ(SonyParseDeviceType(reply, sizeof reply, &d1, &d2), 1);
    EXPECT_EQ(d1, 0x20);
    EXPECT_EQ(d2, 0x25);
    const unsigned char wrongSum[] = {0x12, 0x11, 0x20, 0x25, 0x69};
    const unsigned char status[] = {0x71, 0x20, 0x00, 0x91};
    EXPECT_EQ(SonyParseDeviceType(wrongSum, sizeof wrongSum, &d1, &d2), 0);
    EXPECT_EQ(SonyParseDeviceType(status, sizeof status, &d1, &d2), 0);
    EXPECT_EQ(SonyParseDeviceType(reply, sizeof reply - 1, &d1, &d2), 0);
    EXPECT_EQ(SonyParseDeviceType(nullptr, 5, &d1, &d2), 0);
    EXPECT_EQ(SonySpeedData(SONY_JOG_SPEED), 0x17);
}

TEST(MachctlOutput, ControlCharactersShowAsEscapes) {
    EXPECT_EQ(machctl_cli::TerminalText("/dev/pts/3"), "/dev/pts/3");
    EXPECT_EQ(machctl_cli::TerminalText("a\x1b[2J\nb\r\t\x07\x7f"), "a\\e[2J\\nb\\r\\t\\x07\\x7F");
    // The literal is split because a hex escape takes every hex digit that follows, and \x9b would
    // swallow the 2. C2 9B is U+009B in UTF-8, a control character, while C3 A9 is printable and
    // stays.
    EXPECT_EQ(machctl_cli::TerminalText("\xc2\x9b"
                                        "2J \xc3\xa9"),
              "\\u009B2J \xc3\xa9");                                     // C1 CSI; é kept
    EXPECT_EQ(machctl_cli::TerminalText("\\\\.\\COM1"), "\\\\.\\COM1");  // backslashes as they are
}

// The man page's words of troff: a line's macro arguments in the fonts they alternate,
// joined as the page shows them, escapes undone.
std::string ManText(const std::string& line) {
    // For example, .BI "\-\-port " N gives the macro BI and two words, the first keeping its blank
    // inside the quotes. Joined without a separator and unescaped, they read --port N.
    std::string macro;
    std::string rest = line;
    if (!line.empty() && line[0] == '.') {
        const std::size_t space = line.find(' ');
        macro = line.substr(1, space == std::string::npos ? std::string::npos : space - 1);
        rest = space == std::string::npos ? "" : line.substr(space + 1);
    }
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    // This records that the word had quotes, so that an empty quoted argument still counts as a
    // word.
    bool any = false;
    for (char c : rest) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (c == ' ' && !quoted) {
            if (any || !word.empty()) {
                words.push_back(word);
            }
            word.clear();
            any = false;
        } else {
            word += c;
        }
    }
    if (any || !word.empty()) {
        words.push_back(word);
    }
    const bool alternating = macro.size() == 2;  // .BR, .BI, .RB, .IR, ...
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) {
        text += (i > 0 && !alternating ? " " : "") + words[i];
    }
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char next = text[++i];
            if (next == 'f') {
                ++i;  // a font change
            } else {
                plain += next == 'e' ? '\\' : next;  // \- and \e
            }
        } else {
            plain += text[i];
        }
    }
    return plain;
}

// The man page's sections by name, each as its lines.
std::vector<std::string> ManSection(const std::string& name) {
    // A page that cannot be opened gives no lines, which the caller's check for an empty section
    // catches.
    std::ifstream page(MACHCTL_MAN_PAGE);
    std::vector<std::string> lines;
    bool inside = false;
    for (std::string line; std::getline(page, line);) {
        if (line.rfind(".SH ", 0) == 0) {
            // Each heading sets this anew, so the section ends at the next one. The name must
            // match the rest of the heading line exactly.
            inside = line == ".SH " + name;
        } else if (inside) {
            lines.push_back(line);
        }
    }
    return lines;
}

// machctl.1 says what the command table says: a heading for each command's synopsis, and
// every global option in the synopsis.
TEST(MachctlManPage, AgreesWithTheCommandTable) {
    const std::vector<std::string> commands = ManSection("COMMANDS");
    ASSERT_FALSE(commands.empty()) << MACHCTL_MAN_PAGE;
    std::set<std::string> headings;
    // The bound leaves room for the line after .TP, which holds the heading, and stays valid for
    // an empty list.
    for (std::size_t i = 0; i + 1 < commands.size(); ++i) {
        if (commands[i] != ".TP") {
            continue;
        }
        // One heading may list several synopses separated by commas, so no synopsis may contain a
        // comma itself.
        std::istringstream synopses(ManText(commands[i + 1]));
        for (std::string synopsis; std::getline(synopses, synopsis, ',');) {
            headings.insert(synopsis.substr(synopsis.find_first_not_of(' ')));
        }
    }
    const std::vector<std::string> table = machctl_cli::CommandSynopses();
    // Compared as sets, so order and repeats do not matter, but a command missing on either side
    // fails.
    EXPECT_EQ(headings, std::set<std::string>(table.begin(), table.end()));

    std::string synopsis;
    for (const std::string& line : ManSection("SYNOPSIS")) {
        // The blank between lines lets an option be found even where the page breaks it across
        // two.
        synopsis += ManText(line) + " ";
    }
    for (const std::string& option : machctl_cli::GlobalOptionSynopses()) {
        EXPECT_NE(synopsis.find(option), std::string::npos) << option << " in: " << synopsis;
    }
    EXPECT_EQ(machctl_cli::Synopsis(*machctl_cli::FindCommand("cue")),
              "cue TIMECODE [--wait [--timeout S]]");
}

TEST(MachctlPanel, FitsTheTerminalItHas) {
    machctl_cli::DeckReading reading;
    reading.status[1] = 0x01;  // play
    reading.status[2] = 0x80;  // servo lock
    const auto lines = machctl_cli::PanelLines(reading, true, "", 0, "/dev/ttyUSB0 (port 1)");
    const auto full = machctl_cli::FitLines(lines, 24, 80);
    EXPECT_EQ(full.size(), lines.size());
    // With six rows the list is cut down, but the timecode and the mode keep their places right
    // after the first line.
    const auto small = machctl_cli::FitLines(lines, 6, 40);
    ASSERT_EQ(small.size(), 6u);
    EXPECT_EQ(small[1].rfind("Timecode", 0), 0u);
    EXPECT_EQ(small[2], "Mode      play");
    for (const std::string& line : small) {
        EXPECT_LE(line.size(), 40u);
    }
    EXPECT_EQ(machctl_cli::FitLines(lines, 2, 80).size(), 2u);
    // The speed shows only while the status says the tape moves at it.
    reading.status[2] = 0x20 | 0x80;  // shuttle
    EXPECT_EQ(machctl_cli::PanelLines(reading, true, "", 4, "P")[2].text,
              "Mode      shuttle +4.00x");
    // The speed passed stays 4 to show that a stopped deck hides it.
    reading.status[1] = 0x20;  // stop
    reading.status[2] = 0;
    EXPECT_EQ(machctl_cli::PanelLines(reading, true, "", 4, "P")[2].text, "Mode      stop");
    // A dead line blanks the state.
    const auto silent = machctl_cli::PanelLines(reading, false, "12:00:01", 4, "P");
    EXPECT_EQ(silent[1].text, "Timecode  --:--:--:--");
    EXPECT_EQ(silent[2].text, "Mode      no answer since 12:00:01");
}

// A console without cursor sequences gets one line: the timecode, the mode and the last action,
// cut to the width and padded to it, so that a shorter line covers a longer one.
TEST(MachctlPanel, PlainLineForAConsoleWithoutSequences) {
    machctl_cli::DeckReading reading;
    reading.status[1] = 0x01;       // play
    reading.timeWord = 0x01000000;  // 01:00:00:00
    reading.format = eTimeCodeFormatNonDrop;
    reading.lastAction = "play: done";
    const auto lines = machctl_cli::PanelLines(reading, true, "", 0, "COM1 (port 1)");
    const std::string wide = machctl_cli::PlainLine(lines, 99);
    EXPECT_EQ(wide, std::string("Timecode 01:00:00:00 non-drop | Mode play | last: play: done") +
                        std::string(39, ' '));
    EXPECT_EQ(machctl_cli::PlainLine(lines, 20), "Timecode 01:00:00:00");
    EXPECT_EQ(machctl_cli::PlainLine(lines, 0), "T");
}

}  // namespace
