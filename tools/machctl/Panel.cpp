/*
 * Runs a live terminal panel: it shows a deck's state and turns keys into deck commands. Run takes
 * a DeckReading snapshot from the worker, redraws when 100 ms have passed, waits briefly for key
 * bytes and passes the decoded keys to Act. Act submits lambdas to the worker and does not call
 * the machine itself, so a slow command does not hold up the loop. Draw has PanelLines build
 * ranked lines, which FitLines or PlainLine then fits to the terminal. PanelScreen holds the
 * terminal's changed state, which must be put back before ordinary messages are printed.
 */
#include "tools/machctl/Panel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "sony/SonyStatus.h"
#include "timecode/TimeCode.h"
#include "tools/Describe.h"
#include "tools/host/Files.h"
#include "tools/host/Interrupts.h"
#include "tools/host/Terminal.h"
#include "tools/machctl/DeckMachine.h"
#include "tools/machctl/DeckWorker.h"
#include "tools/machctl/Families.h"
#include "tools/machctl/Keys.h"
#include "tools/machctl/Output.h"
#include "tools/machctl/Ports.h"
#include "tools/machctl/Session.h"
#include "tools/machctl/Stopping.h"

namespace machctl_cli {
namespace {

using Clock = std::chrono::steady_clock;
using machctl_host::Stream;

const double kLadder[] = {1, 2, 4, 8, 16, 32};
// The last index of kLadder. Change the two together, or Act would read past the array or not
// reach the top speed.
const int kTopRung = 5;
const auto kRedrawEvery = std::chrono::milliseconds(100);
// The age at which the last answer counts as silence, and also how long after the start the first
// answer is awaited.
const auto kSilence = std::chrono::seconds(1);
// How long an unfinished key sequence is kept before it is dropped.
const auto kEscapePatience = std::chrono::milliseconds(50);
// The longest wait, after piped input ends, for its commands to run.
const auto kDrainBound = std::chrono::seconds(10);
// The status, which the panel's mode and flags show, every third frame: ten times a second.
const int kStatusEvery = 3;
// How long one look for a key waits.
const int kKeyWaitMs = 20;
const char kKeysHelp[] = "space play/stop  J K L shuttle  <- -> jog  q quit";

WatchSettings PanelSettings() {
    WatchSettings settings;
    settings.statusEvery = kStatusEvery;
    return settings;
}

// The terminal for the panel's life: raw keys and, where the output takes sequences, the
// cursor hidden and the screen cleared once at the start; put back however the panel ends.
class PanelScreen {
  public:
    PanelScreen() {
        s_Sequences = machctl_host::TakesSequences(Stream::Output);
        if (s_Sequences) {
            std::printf("\033[?25l\033[H\033[2J");  // cursor hidden, one clear at the start
            std::fflush(stdout);
        }
        // Covers an exit that does not unwind the stack and so skips the destructor.
        std::atexit(Restore);
    }
    ~PanelScreen() { Restore(); }
    PanelScreen(const PanelScreen&) = delete;
    PanelScreen& operator=(const PanelScreen&) = delete;

    bool Sequences() const { return s_Sequences; }
    machctl_host::KeyInput& Keys() { return m_Keys; }
    // Static so that atexit can take it. The exit handler, the destructor and Run all call it, and
    // the atomic exchange lets just the first call write, so the cursor sequence and newline
    // appear once.
    static void Restore() {
        static std::atomic<bool> restored{false};
        if (!restored.exchange(true)) {
            machctl_host::KeyInput::Restore();
            std::printf(s_Sequences ? "\033[?25h\n" : "\n");
            std::fflush(stdout);
        }
    }

  private:
    machctl_host::KeyInput m_Keys;
    // Static because Restore, which has no object, needs it to choose what to print.
    static bool s_Sequences;
};

bool PanelScreen::s_Sequences = true;

const char* YesNo(unsigned char bit) {
    // "no " is padded to the width of "yes" so that the fields after it do not shift when a bit
    // changes.
    return bit != 0 ? "yes" : "no ";
}

// What the status bits say the transport does; moving says whether a speed applies.
std::string ModeOf(CSonyStatus& status, bool* moving) {
    *moving = false;
    // The first match wins, so the order of the tests settles what is shown when several bits are
    // set. An unthreaded tape hides all other modes.
    if (status.IsTapeUnthreadedSet() != 0) {
        return "no tape";
    }
    // Tested before still, play and stop: a status with both the shuttle and the play bit set
    // reads "shuttle", and moving lets a speed be added.
    const char* variable = status.IsShuttleSet() != 0     ? "shuttle"
                           : status.IsJogSet() != 0       ? "jog"
                           : status.IsVarispeedSet() != 0 ? "var"
                                                          : nullptr;
    if (variable != nullptr) {
        *moving = true;
        return variable;
    }
    if (status.IsStillSet() != 0) {
        return status.IsCueUpSet() != 0 ? "still, cued" : "still";
    }
    if (status.IsFastForwardSet() != 0) {
        return "fast forward";
    }
    if (status.IsRewindSet() != 0) {
        return "rewind";
    }
    if (status.IsRecSet() != 0) {
        return "record";
    }
    if (status.IsPlaySet() != 0) {
        return "play";
    }
    if (status.IsStopSet() != 0) {
        return status.IsCueUpSet() != 0 ? "stop, cued" : "stop";
    }
    return status.IsEjectSet() != 0 ? "eject" : "-";
}

class Panel {
  public:
    Panel(CommandMachine& machine, const std::string& where)
        : m_Worker(machine, PanelSettings()), m_Where(where) {
        m_Output.UseStandardOutput();
    }
    int Run();

  private:
    void Act(Key key, const DeckReading& reading);
    void Draw(const DeckReading& reading, bool sequences);

    DeckWorker m_Worker;
    std::string m_Where;
    machctl_host::OutputFile m_Output;  // the frames, past the C library's buffer
    KeyDecoder m_Keys;
    int m_Rung = -1;  // position on the J/L ladder; -1 when not shuttling
    // 1 forward, -1 reverse, 0 before the first shuttle key. It keeps its value when shuttling
    // ends; m_Rung at -1 is what marks the end.
    int m_Direction = 0;
    // Signed like the direction; 0 when the last transport key was not a shuttle.
    double m_CommandedSpeed = 0;
    long m_Submitted = 0;  // commands given to the worker
    int m_ExitStatus = kExitOk;
    bool m_Quit = false;
    bool m_HeaderShown = false;  // the plain mode's first lines
    const Clock::time_point m_Started = Clock::now();
};

void Panel::Act(Key key, const DeckReading& reading) {
    // In the switch below, the keys other than Quit and Interrupt submit exactly one command. Run
    // compares this count with commandsDone once piped input ends, so a new key that submits
    // nothing must be excluded here, or the drain would last until kDrainBound.
    m_Submitted += key == Key::Quit || key == Key::Interrupt ? 0 : 1;
    switch (key) {
        case Key::Quit:
            m_Quit = true;
            break;
        case Key::Interrupt:
            m_Quit = true;
            m_ExitStatus = SignalExitStatus(machctl_host::kInterrupt);
            break;
        case Key::PlayStop: {
            CSonyStatus status;
            // Copies the raw status bytes into a CSonyStatus to use its bit tests; reading.status
            // must hold at least as many bytes as m_Data.
            std::memcpy(status.m_Data, reading.status, sizeof status.m_Data);
            // Judged from the snapshot Run took before it read the keys, so keys that arrive in
            // one batch see the same state.
            const bool playing = status.IsPlaySet() != 0;
            m_Worker.Submit(playing ? "stop" : "play",
                            [playing](CommandMachine& m) { return playing ? m.Stop() : m.Play(); });
            m_Rung = -1;
            m_CommandedSpeed = 0;
            break;
        }
        case Key::Pause:
            m_Worker.Submit("pause", [](CommandMachine& m) { return m.Pause(); });
            m_Rung = -1;
            m_CommandedSpeed = 0;
            break;
        case Key::ShuttleReverse:
        case Key::ShuttleForward: {
            // Each press in the same direction goes one rung faster.
            const int wanted = key == Key::ShuttleForward ? 1 : -1;
            // From rest, three forward presses give rungs 0, 1 and 2, that is 1x, 2x and 4x. A
            // reverse press then starts at rung 0 with -1x, and presses at the top stay at 32x.
            // Pause, play/stop and jog set m_Rung to -1, so the next shuttle starts at 1x even in
            // the same direction.
            m_Rung = wanted == m_Direction && m_Rung >= 0 ? std::min(m_Rung + 1, kTopRung) : 0;
            m_Direction = wanted;
            const double speed = wanted * kLadder[m_Rung];
            m_CommandedSpeed = speed;
            char name[32];
            std::snprintf(name, sizeof name, "shuttle %+.0fx", speed);
            // speed is captured by value because the worker may run the lambda after this block
            // has ended.
            m_Worker.Submit(name, [speed](CommandMachine& m) { return m.Shuttle(speed); });
            break;
        }
        case Key::JogForward:
        case Key::JogBack: {
            const long frames = key == Key::JogForward ? 1 : -1;
            m_Rung = -1;
            m_CommandedSpeed = 0;  // the fast jog steps a frame: no speed of its own to show
            m_Worker.Submit(frames > 0 ? "jog +1" : "jog -1",
                            [frames](CommandMachine& m) { return m.JogFast(frames); });
            break;
        }
    }
}

void Panel::Draw(const DeckReading& reading, bool sequences) {
    // Sorts the reading into three cases. With an answer less than a second old the deck is
    // answering; with no answer yet and less than a second since the start it is awaited;
    // otherwise it is silent. An answer 1.5 seconds old therefore shows "no answer since" and its
    // clock time.
    const Clock::time_point since = reading.readings > 0 ? reading.lastAnswer : m_Started;
    const bool answering = reading.readings > 0 && Clock::now() - since < kSilence;
    const bool waiting = reading.readings == 0 && Clock::now() - since < kSilence;
    const std::string silentSince =
        waiting ? ""
                : (reading.readings > 0 ? ClockText(reading.lastAnswerWallClock) : "the start");
    int rows = 24;  // where the output is no terminal
    int columns = 80;
    machctl_host::TerminalSize(Stream::Output, &rows, &columns);
    const std::vector<PanelLine> lines =
        PanelLines(reading, answering, silentSince, m_CommandedSpeed, m_Where);
    std::string frame;
    if (!sequences) {
        // The title and the keys once, then one line rewritten after a carriage return.
        if (!m_HeaderShown) {
            m_HeaderShown = true;
            frame = lines.front().text + "\r\n" + kKeysHelp + "\r\n";
        }
        frame += "\r" + PlainLine(lines, columns);
    } else {
        // One write a frame, each line overwritten in place, inside a synchronized update for
        // the terminals that know it: no frame is seen half drawn.
        const std::vector<std::string> fitted = FitLines(lines, rows, columns);
        frame = "\033[?2026h\033[H";
        for (std::size_t i = 0; i < fitted.size(); ++i) {
            // \033[K wipes what a longer text left on this row. The last row gets no line break,
            // which would scroll a panel as tall as the terminal.
            frame += fitted[i] + "\033[K" + (i + 1 < fitted.size() ? "\r\n" : "");
        }
        frame += "\033[J\033[?2026l";  // \033[J: whatever a taller frame left below
    }
    // m_Output bypasses the C library's buffer, so whatever printf still holds has to go out first
    // to keep the order.
    std::fflush(stdout);
    m_Output.Write(frame);
}

int Panel::Run() {
    PanelScreen screen;
    const bool interactive = machctl_host::IsTerminal(Stream::Input);
    // The zero time point counts as long past, so the first pass draws at once.
    Clock::time_point lastDraw{};
    // Serves two timers: the start of an unfinished key sequence and, after the input has ended,
    // the start of the drain.
    Clock::time_point pendingSince{};
    bool inputEnded = false;
    // -1 until the submitted commands are done, then the number of readings at that moment.
    long readingsAfterDrain = -1;
    while (!m_Quit && StopSignal() == 0) {
        DeckReading reading = m_Worker.Reading();
        if (Clock::now() - lastDraw >= kRedrawEvery) {
            Draw(reading, screen.Sequences());
            lastDraw = Clock::now();
        }
        if (inputEnded) {
            // Piped keys: quit once the commands they gave have run and a reading after them
            // is in, within a bound.
            if (reading.commandsDone == m_Submitted && readingsAfterDrain < 0) {
                readingsAfterDrain = reading.readings;
            }
            // If the commands are found done at reading 41, the loop goes on until reading 42 or
            // later, so the last frame can show their effect. A deck that gives no more readings
            // ends it through kDrainBound.
            m_Quit = (readingsAfterDrain >= 0 && reading.readings > readingsAfterDrain) ||
                     Clock::now() - pendingSince > kDrainBound;
            // Nothing waits for keys any more, so without this sleep the loop would spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        unsigned char bytes[64];
        const int n = screen.Keys().Read(bytes, sizeof bytes, kKeyWaitMs);
        if (n == 0) {
            // A lone Esc looks like the start of an arrow key's sequence. Dropping it after 50 ms
            // keeps it from being joined to the next key pressed.
            if (m_Keys.Pending() && Clock::now() - pendingSince > kEscapePatience) {
                m_Keys.Drop();
            }
            continue;
        }
        if (n < 0) {
            // A negative result starts the drain for piped input; on a terminal the loop just
            // tries again.
            inputEnded = !interactive;
            pendingSince = Clock::now();
            continue;
        }
        // The timer starts only when no sequence is open, so it measures from the first byte of a
        // sequence and not from its latest.
        if (!m_Keys.Pending()) {
            pendingSince = Clock::now();
        }
        for (Key key : m_Keys.Feed(bytes, static_cast<std::size_t>(n))) {
            Act(key, reading);
        }
        lastDraw = Clock::time_point{};  // show what the key did at once
    }
    const DeckReading last = m_Worker.Reading();
    Draw(last, screen.Sequences());
    // A stop signal overrides the status a key set. Silence is considered only while the status is
    // still kExitOk, so Ctrl-C on a silent deck keeps its interrupt status.
    if (StopSignal() != 0) {
        m_ExitStatus = SignalExitStatus(StopSignal());
    } else if (m_ExitStatus == kExitOk &&
               (last.readings == 0 || Clock::now() - last.lastAnswer >= kSilence)) {
        m_ExitStatus = kExitMachineFailure;  // the deck was not answering at the end
    }
    // Done here and not left to the destructor, so that the message below is printed on a restored
    // terminal. The destructor's later call then does nothing.
    PanelScreen::Restore();
    if (m_ExitStatus == kExitMachineFailure) {
        Note("the deck on " + m_Where + " did not answer at the end");
    }
    // A worker still busy after 100 ms is not waited for: the process is ended with the same
    // status.
    if (!m_Worker.Finish(std::chrono::milliseconds(100))) {
        EndProcess(m_Worker.Machine(), m_ExitStatus);
    }
    return m_ExitStatus;
}

}  // namespace

std::vector<PanelLine> PanelLines(const DeckReading& reading, bool answering,
                                  const std::string& silentSince, double commandedSpeed,
                                  const std::string& where) {
    CSonyStatus status;
    std::memcpy(status.m_Data, reading.status, sizeof status.m_Data);
    std::vector<PanelLine> lines;
    lines.push_back({1, "machctl watch: " + where});
    std::string timecode = "--:--:--:--";
    std::string mode =
        silentSince.empty() ? "waiting for the deck" : "no answer since " + silentSince;
    if (answering) {
        CTimeCode value;
        value.SetEncodedTimeCodeHMSF(reading.timeWord);
        value.SetTimeCodeFormat(reading.format);
        timecode =
            machctl_tools::TimeCodeText(value) + "  " + machctl_tools::FormatName(reading.format);
        bool moving = false;
        mode = ModeOf(status, &moving);
        // A shuttle at 4 shows as "shuttle +4.00x". A deck that moves without a speed commanded
        // from this panel shows its mode alone.
        if (moving && commandedSpeed != 0) {
            char speed[32];
            std::snprintf(speed, sizeof speed, " %+.2fx", commandedSpeed);
            mode += speed;
        }
    }
    lines.push_back({0, "Timecode  " + timecode});
    lines.push_back({0, "Mode      " + mode});
    if (answering) {
        lines.push_back({2, std::string("Remote ") + (reading.remote ? "yes" : "no ") +
                                "  Standby " + (reading.standBy ? "yes" : "no ") + "  Servo lock " +
                                YesNo(status.IsServoLockSet())});
        lines.push_back(
            {2, std::string("Direction ") +
                    (status.IsTapeDirectionBackwardsSet() != 0 ? "reverse" : "forward") +
                    "  Cue-up " + YesNo(status.IsCueUpSet()) + "  Near EOT " +
                    YesNo(status.IsData8Bit5Set()) + "  EOT " + YesNo(status.IsEndOfTapeSet())});
    } else {
        // Blank lines take the place of the two detail lines, so the panel has seven lines in both
        // cases and the keys and last action stay on their rows.
        lines.push_back({2, ""});
        lines.push_back({2, ""});
    }
    lines.push_back({3, kKeysHelp});
    std::string last = "last: " + (reading.lastAction.empty() ? "ready" : reading.lastAction);
    if (!reading.running.empty()) {
        last += "; running " + reading.running;
    }
    if (reading.commandsWaiting > 0) {
        last += ", " + std::to_string(reading.commandsWaiting) + " waiting";
    }
    lines.push_back({1, last});
    return lines;
}

std::vector<std::string> FitLines(const std::vector<PanelLine>& lines, int rows, int columns) {
    // Keep the best-ranked lines that fit, in their order.
    std::vector<int> ranks;
    for (const PanelLine& line : lines) {
        ranks.push_back(line.rank);
    }
    std::sort(ranks.begin(), ranks.end());
    // At least one line is kept, even when rows is 0 or negative.
    const std::size_t kept = std::min(ranks.size(), static_cast<std::size_t>(std::max(rows, 1)));
    const int worstKept = kept > 0 ? ranks[kept - 1] : -1;
    // How many lines of the worst kept rank still fit. PanelLines' ranks sort to 0 0 1 1 2 2 3;
    // with 5 rows the worst kept rank is 2 and one such line fits, so the first rank 2 line stays
    // and the second is left out, along with the keys' line.
    std::size_t atWorst = static_cast<std::size_t>(
        std::count(ranks.begin(), ranks.begin() + static_cast<long>(kept), worstKept));
    std::vector<std::string> fitted;
    for (const PanelLine& line : lines) {
        if (line.rank > worstKept || (line.rank == worstKept && atWorst == 0)) {
            continue;
        }
        if (line.rank == worstKept) {
            --atWorst;
        }
        fitted.push_back(line.text.substr(0, static_cast<std::size_t>(std::max(columns, 1))));
    }
    return fitted;
}

std::string PlainLine(const std::vector<PanelLine>& lines, int columns) {
    std::string line;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rank != 0 && i + 1 < lines.size()) {
            continue;
        }
        line += line.empty() ? "" : " | ";
        for (const char c : lines[i].text) {
            // Looking at the end of line also drops spaces straight after a separator. "Mode
            // play" becomes "Mode play".
            if (c != ' ' || (!line.empty() && line.back() != ' ')) {
                line += c;  // the columns' padding as one space
            }
        }
    }
    const std::size_t width = static_cast<std::size_t>(std::max(columns, 1));
    line.resize(width, ' ');
    return line;
}

int RunPanel(CommandMachine& machine, const std::string& where) {
    Panel panel(machine, where);
    return panel.Run();
}

int RunWatch(Session& session) {
    // Escaped here because the panel writes this text to the terminal as it stands, in among its
    // own sequences.
    return RunPanel(session.Machine(),
                    TerminalText(PortText(session.Given().port) + session.DeckSummary()));
}

}  // namespace machctl_cli
