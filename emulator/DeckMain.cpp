// machctl-deck: plays a Sony 9-pin deck in real time on a pseudo-terminal, a tty or a COM port.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "emulator/DeckSettings.h"
#include "emulator/PositionRecord.h"
#include "emulator/PtyDeck.h"
#include "tools/host/Interrupts.h"

namespace {

// Set by the signal handler and watched by ServeDeck, hence atomic: the handler can interrupt the
// serving loop at any instruction.
std::atomic<bool> g_stop{false};

// Ctrl-C, SIGTERM, and on Windows Ctrl-Break and the console's close: the deck closes its line.
void OnStopRequest(int) {
    // Only the flag is set here, because stdio and most library calls may not be made from a
    // signal handler. The line and the log are closed by main once ServeDeck returns.
    g_stop = true;
}

void Usage(std::FILE* out) {
    std::fprintf(out,
                 "usage: machctl-deck [--tty PATH] [--position-log FILE] [deck options]\n"
                 "\n"
                 "Plays a Sony 9-pin video tape deck on a serial line, in real time, and prints\n"
                 "the line's path. Without --tty it opens a pseudo-terminal; point any 9-pin\n"
                 "controller at the path printed (machctl --device PATH ...). On Windows,\n"
                 "which has no pseudo-terminals, --tty is needed: a COM port, one end of a\n"
                 "null-modem cable or of a virtual COM pair whose other end the controller\n"
                 "opens. Stops on Ctrl-C (and Ctrl-Break on Windows).\n"
                 "\n"
                 "  --tty PATH      serve on this tty or COM port (COM5, \\\\.\\COM12), raw,\n"
                 "                  38400 baud, 8O1\n"
                 "  --position-log FILE\n"
                 "                  write the tape's position record to FILE: a line at each\n"
                 "                  change of transport and each break of the recorded labels,\n"
                 "                  'NS POSITION MODE SPEED LABEL' (ns of a monotonic clock:\n"
                 "                  CLOCK_MONOTONIC, on Windows the performance counter; the\n"
                 "                  continuous count with its fraction, the transport, signed\n"
                 "                  multiples of play speed, the label recorded there)\n"
                 "Deck options, each as --option [value]:\n%s"
                 "  --help          this text\n",
                 machctl::emulator::DeckOptionsHelp());
}

}  // namespace

// Exits with 0 after the help text or a requested stop, 1 when the line or the position log cannot
// be opened, and 2 for a bad option, a missing value or settings that do not pass the check.
int main(int argc, char** argv) {
    machctl::emulator::DeckSettings settings;
    std::string tty;
    std::string positionLog;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            Usage(stdout);
            return 0;
        }
        // rfind from position 0 can match only at the start, so this is a prefix test. A
        // single-dash argument other than -h ends up here.
        if (arg.rfind("--", 0) != 0) {
            std::fprintf(stderr, "machctl-deck: unexpected argument '%s'\n", arg.c_str());
            return 2;
        }
        const std::string key = arg.substr(2);
        std::string value;
        const bool runnerOption = key == "tty" || key == "position-log";
        if (runnerOption || machctl::emulator::DeckOptionTakesValue(key)) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "machctl-deck: --%s needs a value\n", key.c_str());
                return 2;
            }
            // The next argument is taken as it stands, even when it begins with dashes: after
            // --tty, the word --help would be the path.
            value = argv[++i];
        }
        std::string error;
        if (key == "tty") {
            tty = value;
        } else if (key == "position-log") {
            positionLog = value;
        } else if (!machctl::emulator::ApplyDeckOption(key, value, &settings, &error)) {
            std::fprintf(stderr, "machctl-deck: %s (see --help)\n", error.c_str());
            return 2;
        }
    }

    std::string error;
    // Checked once all options are in, so the outcome does not hang on the order they were given
    // in.
    if (!machctl::emulator::CheckDeckSettings(settings, &error)) {
        std::fprintf(stderr, "machctl-deck: %s (see --help)\n", error.c_str());
        return 2;
    }
    // Null where the system has no pseudo-terminals, which makes --tty compulsory there; otherwise
    // it is the line opened when --tty is left out.
    const char* defaultLine = machctl::emulator::DefaultDeckLine();
    if (tty.empty() && defaultLine == nullptr) {
        std::fprintf(stderr,
                     "machctl-deck: name the port to serve, e.g. --tty COM5: this system has no "
                     "pseudo-terminals (see --help)\n");
        return 2;
    }
    // The line first: a port that does not open leaves a log of an earlier run as it was.
    machctl::emulator::EmulatedDeck deck(settings.config, settings.timing, settings.faults);
    if (!machctl::emulator::OpenDeckLine(deck, tty.empty() ? defaultLine : tty, &error)) {
        // The line's own words name what it could not open and why.
        std::fprintf(stderr, "machctl-deck: %s\n", error.c_str());
        return 1;
    }
    std::FILE* record = nullptr;
    if (!positionLog.empty() && (record = std::fopen(positionLog.c_str(), "w")) == nullptr) {
        std::fprintf(stderr, "machctl-deck: cannot write %s: %s\n", positionLog.c_str(),
                     std::strerror(errno));
        return 1;
    }
    machctl_host::CatchInterrupts(OnStopRequest);
#ifdef SIGPIPE                      // Windows has none: a write to a closed pipe simply fails there
    std::signal(SIGPIPE, SIG_IGN);  // a tcp:// controller hanging up is a failed write
#endif
    const std::string path = deck.Device().LinePath();
    // The path goes alone to stdout so that a script can read it, while the description goes to
    // stderr.
    std::printf("%s\n", path.c_str());
    std::fprintf(stderr, "machctl-deck: %s, on %s\n",
                 machctl::emulator::DescribeDeck(settings).c_str(), path.c_str());
    // A piped stdout is block-buffered, and without the flush a script waiting for the path would
    // see nothing while the deck is served.
    std::fflush(stdout);
    if (record != nullptr) {
        const machctl::emulator::TapeFormat format = settings.config.format;
        // The callback holds copies of the file pointer and the format, so the file has to stay
        // open for as long as the deck is served.
        machctl::emulator::RecordPositions(
            deck, [record, format](const machctl::emulator::PositionMark& mark) {
                machctl::emulator::WritePositionMark(record, mark, format);
            });
    }
    machctl::emulator::ServeDeck(deck, g_stop, settings.trace ? stderr : nullptr);
    // The line closes first and the log last, because the listener on the deck still holds the
    // log's file pointer.
    deck.Device().Close();
    if (record != nullptr) {
        std::fclose(record);
    }
    return 0;
}
