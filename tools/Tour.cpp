// machctl-tour: a guided tour of the library against machctl-deck on a pseudo-terminal.
//
// It starts the deck emulator as its own process, maps port 1 to the emulator's terminal and
// drives the deck through the exported classes, step by step, saying what each step did and
// what the deck answered. It exits 0 only when every step did what it says.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "machine/Machine.h"
#include "serial/SerialPortPaths.h"
#include "sony/SonyDeck.h"
#include "timecode/TimeCode.h"
#include "tools/Describe.h"

namespace {

using machctl_tools::CodeName;
using machctl_tools::StateName;
using machctl_tools::TimeCodeText;

// The enumeration check below expects this port to be listed as "Sony (COM1)", so the number and
// that text have to change together.
const long kPort = 1;

// Owns the emulator as a child process from Start until destruction. main declares it before the
// deck, and locals are destroyed in reverse order, so the terminal's owner outlives the CSonyDeck
// that talks to it.
class DeckProcess {
  public:
    // Forks, sends the child's standard output into a pipe and blocks until the first line has
    // come through. It returns false when the pipe or the fork fails, and also when the child ends
    // without printing a path, as after a failed execl.
    bool Start(const std::string& program) {
        int out[2];
        if (pipe(out) != 0) {
            return false;
        }
        m_Pid = fork();
        if (m_Pid == 0) {
            // Once standard output is a copy of the pipe's write end, the child needs neither
            // original descriptor.
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            // Reached only when execl fails, because it does not return on success. _exit then
            // ends the child without flushing the stdio buffers that fork copied from the parent.
            std::perror("machctl-tour: cannot start the deck emulator");
            _exit(127);
        }
        // The parent has to drop its own write end, or the read loop would never see end of file
        // when the child dies before printing a newline.
        close(out[1]);
        if (m_Pid < 0) {
            close(out[0]);
            return false;
        }
        // The emulator prints its terminal's path as its first line.
        char c = 0;
        while (read(out[0], &c, 1) == 1 && c != '\n') {
            m_Path += c;
        }
        close(out[0]);
        return !m_Path.empty();
    }
    // The test keeps kill away from -1 and 0, which would signal every process the user may
    // signal, or the whole process group. waitpid then reaps the child so that no zombie stays
    // behind.
    ~DeckProcess() {
        if (m_Pid > 0) {
            kill(m_Pid, SIGTERM);
            waitpid(m_Pid, nullptr, 0);
        }
    }
    const std::string& Path() const { return m_Path; }

  private:
    pid_t m_Pid = -1;
    std::string m_Path;
};

// Counts failed checks rather than ending the tour, and decides the exit status at the end of
// main.
int g_failedSteps = 0;

void Step(const char* title) {
    std::printf("\n== %s\n", title);
}

// A failure is printed and counted, but the steps after it still run.
void Check(bool ok, const std::string& what) {
    std::printf("   %s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    g_failedSteps += ok ? 0 : 1;
}

// Zero is the success value of the deck calls here; another code is shown by its name.
std::string Result(long code) {
    return code == 0 ? "acknowledged" : CodeName(code);
}

long Frames(CTimeCode& timeCode) {
    return timeCode.GetTotalFrames();
}

std::string Name(CSerialMachineAvailability* record) {
    return machctl_tools::DeviceNameText(record->m_NameOfDevice);
}

void Sleep(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Asks the state every 100 ms until it is the wanted one or the bound passes.
bool WaitForState(CSonyMachine& deck, EMachineState wanted, int boundMs) {
    // The state is asked before the first sleep, so a state already reached returns at once. A
    // bound of 2000 gives up to 21 queries, at 0, 100, ... 2000 ms. Only the sleeps are counted,
    // so the time the queries take comes on top of the bound.
    for (int waited = 0; waited <= boundMs; waited += 100) {
        if (deck.GetDeviceState() == wanted) {
            return true;
        }
        Sleep(100);
    }
    return false;
}

// Besides giving the text, this leaves the reading in the caller's timeCode. main relies on that
// when it calls Frames(timeCode) right after printing.
std::string Now(CSonyMachine& deck, CTimeCode& timeCode) {
    return deck.GetTimeCode(timeCode) == 0 ? TimeCodeText(timeCode) : "unreadable";
}

}  // namespace

// The steps run in a fixed order on one deck, and each starts from where the last left it: the
// jog, for example, sets out from the cue point.
int main(int argc, char** argv) {
    // execl does not search PATH, so a bare name such as the default is looked up in the working
    // directory.
    const std::string emulator = argc > 1 ? argv[1] : "machctl-deck";
    if (emulator == "--help" || emulator == "-h") {
        std::printf(
            "usage: machctl-tour [PATH-TO-machctl-deck]\n\n"
            "A tour of machctl against an emulated deck; see README.md.\n");
        return 0;
    }
    DeckProcess process;
    if (!process.Start(emulator)) {
        std::fprintf(stderr, "machctl-tour: the deck emulator did not start (%s)\n",
                     emulator.c_str());
        return 1;
    }
    std::printf(
        "machctl tour: an emulated Sony 9-pin deck runs on %s, mapped to port %ld (COM%ld)\n",
        process.Path().c_str(), kPort, kPort);
    // Only the emulated deck is probed: the machine's own serial devices stay untouched.
    for (long index = 0; index <= 4; ++index) {
        MachctlMapSerialPort(index, "/nonexistent/machctl-tour");
    }
    // This has to follow the loop, which also maps port 1 to the nonexistent path.
    MachctlMapSerialPort(kPort, process.Path().c_str());

    Step("Enumeration: which ports have a deck (CMachine::QuerryHardware)");
    {
        // The list is used only while host exists, and the block destroys host before the deck
        // below connects to the same port.
        CMachine host;
        std::vector<CSerialMachineAvailability*>* found = host.QuerryHardware();
        for (CSerialMachineAvailability* record : *found) {
            std::printf("   found \"%s\" (port %ld, type %d)\n", Name(record).c_str(),
                        record->m_SerialPortIndex, static_cast<int>(record->m_SerialMachineType));
        }
        // The size is tested first, so a shorter list fails the check without its missing entries
        // being read.
        Check(
            found->size() == 2 && Name((*found)[0]) == "Sony (COM1)" && Name((*found)[1]) == "None",
            "the list is \"Sony (COM1)\", then \"None\"");
    }

    // The extended Sony machine: the exported CSonyMachine's operations, and the deck's model.
    CSonyDeck deck;
    CTimeCode timeCode;
    Step("Establish communication on COM1 (38400 baud, 8O1, status sense)");
    deck.SetSerialPortIndex(kPort);
    Check(deck.EstablishCommunication() == 1, "communication established");

    Step("Status: the device type (00 11), the transport and the timecode");
    const unsigned deviceType = deck.GetDeviceTypeCode();
    std::printf("   model %s, device type %02X %02X, video system %s\n",
                deck.GetModelName() != nullptr ? deck.GetModelName() : "not known", deviceType >> 8,
                deviceType & 0xFFu, SonyVideoSystemName(deck.GetVideoSystem()));
    const EMachineState state = deck.GetDeviceState();
    std::printf("   state %s, remote %s, standby %s, timecode %s\n", StateName(state),
                deck.InRemoteMode() ? "yes" : "no", deck.InStandByMode() ? "yes" : "no",
                Now(deck, timeCode).c_str());
    Check(state == eMachineStateStop && deck.InRemoteMode() == 1 && deck.HasDeviceType() == 1,
          "a deck that says its model, stopped, under remote control");

    // In the titles of the transport steps the last byte is the checksum, the low byte of the sum
    // of the others: 20 + 01 = 21 here, and 24 + 31 + 00 + 00 + 03 + 01 = 59 for the cue.
    Step("Play for two seconds (20 01 21)");
    deck.GetTimeCode(timeCode);
    const long before = Frames(timeCode);
    const long played = deck.Play();
    std::printf("   play: %s\n", Result(played).c_str());
    // Each pass refreshes timeCode through Now, so the last reading is the one the difference
    // below uses.
    for (int i = 0; i < 4; ++i) {
        Sleep(500);
        std::printf("   timecode %s, state %s\n", Now(deck, timeCode).c_str(),
                    StateName(deck.GetDeviceState()));
    }
    const long advanced = Frames(timeCode) - before;
    // Two seconds are 50 frames at 25 a second and 60 at 30, so the range admits both rates and
    // some extra for the queries made between the sleeps.
    Check(played == 0 && advanced >= 50 && advanced <= 75,
          "the timecode advanced " + std::to_string(advanced) + " frames in two seconds");

    Step("Cue to 01:03:00:00 (24 31 00 00 03 01 59) and wait for cue-up complete");
    CTimeCode target;
    // The word has one byte a field with the hours on top, so 0x01030000 is 01:03:00:00. The
    // command in the title carries the same bytes frames first: 00 00 03 01.
    target.SetEncodedTimeCodeHMSF(0x01030000);
    const long cued = deck.Cue(target);
    std::printf("   cue: %s\n", Result(cued).c_str());
    const bool arrived = WaitForState(deck, eMachineStateCued, 20000);
    std::printf("   state %s at %s\n", StateName(deck.GetDeviceState()),
                Now(deck, timeCode).c_str());
    // The order of the conditions matters: GetTimeCode takes a fresh reading before the comparison
    // looks at it.
    Check(cued == 0 && arrived && deck.GetTimeCode(timeCode) == 0 &&
              timeCode.GetEncodedTimeCodeHMSF() == 0x01030000,
          "cue-up complete at 01:03:00:00");

    Step("Jog +10 frames (pause, let the tape settle, 21 11 17 49 until the target, pause)");
    deck.GetTimeCode(timeCode);
    const long jogFrom = Frames(timeCode);
    const long jogged = deck.Jog(10);
    // Now has to run before the subtraction, because it puts the landing position into timeCode.
    const std::string landed = Now(deck, timeCode);
    const long moved = Frames(timeCode) - jogFrom;
    std::printf("   jog: %s; landed at %s, %ld frames on\n", Result(jogged).c_str(), landed.c_str(),
                moved);
    // A move of 10 is the target itself and 11 is one frame past it; stopping short at 9 fails.
    Check(jogged == 0 && moved >= 10 && moved <= 11, "landed within one frame past the target");

    Step("Shuttle in reverse at 5x (21 23 57 9B), then pause (21 11 00 32)");
    deck.GetTimeCode(timeCode);
    const long shuttleFrom = Frames(timeCode);
    const long shuttled = deck.Shuttle(-5.0);
    std::printf("   shuttle: %s\n", Result(shuttled).c_str());
    Sleep(1000);
    std::printf("   timecode %s, state %s\n", Now(deck, timeCode).c_str(),
                StateName(deck.GetDeviceState()));
    // The timecode falls in reverse, hence start minus end. At 5x, one second covers 125 frames at
    // 25 a second or 150 at 30, so more than 100 leaves a margin. It is worked out before the
    // pause, while timeCode still holds the reading taken after the one-second run.
    const long back = shuttleFrom - Frames(timeCode);
    const long paused = deck.Pause();
    const bool still = WaitForState(deck, eMachineStatePause, 2000);
    std::printf("   pause: %s; state %s at %s\n", Result(paused).c_str(),
                StateName(deck.GetDeviceState()), Now(deck, timeCode).c_str());
    Check(shuttled == 0 && back > 100 && paused == 0 && still,
          "ran back " + std::to_string(back) + " frames in a second, then held a still");

    Step("Stop (20 00 20)");
    const long stopped = deck.Stop();
    std::printf("   stop: %s\n", Result(stopped).c_str());
    // The wait is entered only if the command was acknowledged, so a refused stop fails without
    // two seconds of polling. The eject check works the same way.
    Check(stopped == 0 && WaitForState(deck, eMachineStateStop, 2000), "the deck reports stop");

    Step("Eject (20 0F 2F)");
    const long ejected = deck.Eject();
    std::printf("   eject: %s\n", Result(ejected).c_str());
    Check(ejected == 0 && WaitForState(deck, eMachineStateNoTape, 2000),
          "the deck reports no tape");

    // The emulator is still running here, as its process is ended only when main returns.
    deck.ReleaseHardware();
    std::printf("\n%s: %d step%s failed\n", g_failedSteps == 0 ? "tour complete" : "tour FAILED",
                g_failedSteps, g_failedSteps == 1 ? "" : "s");
    return g_failedSteps == 0 ? 0 : 1;
}
