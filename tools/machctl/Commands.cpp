/*
 * Runs one command of the tool against a tape deck and reports the outcome as text or JSON, with a
 * matching exit status. Run handles the two listings without a deck; for the rest, Connect must
 * first make m_Machine and open its port. Plain transport commands come from a table of member
 * pointers, and the others have methods of their own. A library result of 0 means success; a
 * failing one goes to Fail, which adds the refusal bits and what the deck's status explains. A
 * signal during a jog or a waiting cue leads to StopAndEnd, which stops the tape and ends the
 * process.
 */
#include "tools/machctl/Commands.h"

#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "machine/Machine.h"
#include "timecode/TimeCode.h"
#include "tools/Describe.h"
#include "tools/machctl/DeckWorker.h"
#include "tools/machctl/Diagnosis.h"
#include "tools/machctl/Output.h"
#include "tools/machctl/Panel.h"
#include "tools/machctl/Ports.h"
#include "tools/machctl/Stopping.h"

namespace machctl_cli {
namespace {

using machctl_tools::FormatName;
using machctl_tools::StateName;

// The speed law: data byte N runs the tape at 10^(N/32 - 2) times play speed.
double SpeedOfByte(unsigned data) {
    // Logarithmic, with 32 steps to each factor of ten: byte 32 gives 10^-1 = 0.1x, byte 64 gives
    // 10^0 = 1x and byte 96 gives 10x. Byte 0 is 0.01x, so no byte stands for a standstill.
    return std::pow(10.0, data / 32.0 - 2.0);
}

// Two upper-case digits per byte with single spaces between, so the bytes 0x20, 0x01, 0x21 become
// "20 01 21". An empty vector gives an empty string.
std::string HexBytes(const std::vector<unsigned char>& bytes) {
    std::string text;
    // Room for the separating space, two digits and the terminating null: exactly four characters.
    char byte[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(byte, sizeof byte, "%s%02X", i ? " " : "", bytes[i]);
        text += byte;
    }
    return text;
}

// The sign is shown even when positive, and three significant digits are kept: 1.5399 becomes
// "+1.54x" and -0.5 becomes "-0.5x".
std::string Speed(double speed) {
    char text[32];
    std::snprintf(text, sizeof text, "%+.3gx", speed);
    return text;
}

// The longest block a deck sends: CMD-1, CMD-2, 15 data bytes, checksum.
const long kLongestReply = 18;

// Tells just two signals apart: a value other than SIGINT reads as SIGTERM.
const char* SignalName(int signal) {
    return signal == SIGINT ? "SIGINT" : "SIGTERM";
}

// The argument is part of the key, so "edit on" and "edit off" are two rows with different
// operations under one name.
struct TransportCommand {
    const char* name;
    const char* argument;  // the word the command takes, or empty
    // Goes into the report as what was done, or as what failed when the operation returns a
    // non-zero code.
    const char* done;
    // Members of the base CMachine fit here too, because C++ converts a pointer to a base member
    // into one for the derived class.
    long (CSonyDeck::*operation)();
};

// Searched before Run tries its own command names, so a row that reused one of those names with a
// matching argument would take that command over.
const TransportCommand kTransports[] = {
    {"play", "", "play", &CMachine::Play},
    {"stop", "", "stop", &CMachine::Stop},
    {"rew", "", "rewind", &CMachine::Rewind},
    {"ff", "", "fast forward", &CMachine::FastForward},
    {"eject", "", "eject", &CMachine::Eject},
    {"release", "", "release tape", &CMachine::ReleaseTape},
    {"pause", "", "pause", &CMachine::Pause},
    {"record", "", "record", &CSonyDeck::Record},
    {"standby", "", "standby on", &CSonyDeck::StandbyOn},
    {"preroll", "", "preroll", &CSonyDeck::Preroll},
    {"edit", "on", "edit on", &CSonyDeck::EditOn},
    {"edit", "off", "edit off", &CSonyDeck::EditOff},
    {"in-entry", "", "in entry", &CSonyDeck::InEntry},
    {"out-entry", "", "out entry", &CSonyDeck::OutEntry},
    {"preview", "", "preview", &CSonyDeck::Preview},
    {"review", "", "review", &CSonyDeck::Review},
    {"auto-edit", "", "auto edit", &CSonyDeck::AutoEdit},
    {"local", "disable", "local disable", &CSonyDeck::LocalDisable},
    {"local", "enable", "local enable", &CSonyDeck::LocalEnable},
    {"step", "+", "step forward", &CSonyDeck::FrameStepForward},
    {"step", "-", "step back", &CSonyDeck::FrameStepReverse},
};

// Both words must match exactly: "step" with "+" finds a row, "step" with an empty argument finds
// none. The pointer leads into the constant table and stays valid; null sends Run on to the
// commands that have their own methods.
const TransportCommand* FindTransport(const std::string& name, const std::string& argument) {
    for (const TransportCommand& transport : kTransports) {
        if (name == transport.name && argument == transport.argument) {
            return &transport;
        }
    }
    return nullptr;
}

const char* ReplyKindName(ESonyReplyKind kind) {
    switch (kind) {
        case eSonyReplyAck:
            return "ack";
        case eSonyReplyNak:
            return "nak";
        case eSonyReplyData:
            return "data";
        // Covers eSonyReplyNone and also a value this switch does not know.
        default:
            return "none";
    }
}

}  // namespace

// Looks for a cause in a fixed order and the first that fits wins: a deck in local mode is
// reported as such even if it also has no tape. Without a machine or a connection it returns at
// once, so Fail can call it after a failed creation.
std::string Session::Reason() {
    if (m_Machine == nullptr || m_Machine->GetCommunicationEstablished() == 0) {
        return "";
    }
    if (m_Machine->InRemoteMode() == 0) {
        return "The deck is in local mode: its remote switch is off.";
    }
    if (m_Machine->GetDeviceState() == eMachineStateNoTape) {
        // The no-tape state alone does not prove an empty deck: out of standby the tape may just
        // be unthreaded, so the firm wording is kept for a deck in standby.
        return m_Machine->InStandByMode() != 0
                   ? "There is no tape in the deck."
                   : "No tape is threaded: the deck is out of standby, or has no tape.";
    }
    return "";
}

// On failure nothing is added and *read keeps its value. The caller then ignores the gap, or fills
// it as Status does with a null.
bool Session::AddTimeCode(Report& report, CTimeCode* read) {
    CTimeCode timeCode;
    if (m_Machine->GetTimeCode(timeCode) != 0) {
        return false;
    }
    report.TimeCode("timecode", timeCode);
    // The kind and the colour flag describe the machine's latest time reading, so they are asked
    // for before another reading can replace them.
    report.Text("time_kind", SonyTimeKindName(m_Machine->GetLastTimeKind()));
    report.Flag("colour_frame", m_Machine->LastTimeIsColourFrame() != 0);
    if (read != nullptr) {
        *read = timeCode;
    }
    return true;
}

// Turns a failed library call into a report and the machine-failure exit status. It also works
// when no machine could be made: then there are no refusal bits and no reason, just the operation
// and the code.
int Session::Fail(const std::string& operation, long code) {
    // Before Reason's status sense takes the place of the failed exchange.
    const int refusal = m_Machine != nullptr ? m_Machine->LastRefusal() : -1;
    const std::string reason = Reason();
    Report report(m_Options.json, m_Options.command, false);
    report.Text("failed", operation).Code(code);
    // A NAK whose bits are zero is still shown; only the -1 that means no NAK is left out.
    if (refusal >= 0) {
        report.Add("nak_bits", refusal,
                   machctl_tools::NakText(static_cast<unsigned char>(refusal)));
    }
    if (!reason.empty()) {
        report.Text("reason", reason);
    }
    report.Print();
    return kExitMachineFailure;
}

// For failures without a library code to show, such as a cue-up that ran out of time: the caller
// supplies the reason itself.
int Session::Refuse(const std::string& operation, const std::string& reason) {
    Report(m_Options.json, m_Options.command, false)
        .Text("failed", operation)
        .Text("reason", reason)
        .Print();
    return kExitMachineFailure;
}

// Returns kExitOk for "go ahead", which the caller tests as zero. Reason is also empty for a deck
// without a connection, so this is no check of the connection.
int Session::RefuseWithoutTape(const std::string& operation) {
    const std::string reason = Reason();
    return reason.empty() ? kExitOk : Refuse(operation, reason);
}

// Called when RunUntilStopped returns false. The callers rely on this never returning, since the
// code after the call takes for granted that the operation ran to its end.
void Session::StopAndEnd(const std::string& operation) {
    // Taken once, so that the report and the exit status name the same signal even if another
    // arrives while the tape is being stopped.
    const int signal = StopSignal();
    const long stopped = StopTheTape(*m_Machine);
    Report report(m_Options.json, m_Options.command, false);
    report.Text("failed", operation).Text("stopped_by", SignalName(signal));
    report.Text("tape", stopped == 0 ? "stopped" : "the stop was not acknowledged");
    AddTimeCode(report);
    report.Print();
    EndProcess(SignalExitStatus(signal));
}

// The options are handed over before EstablishCommunication, so that they are in place when the
// connection is made. A failed connection is explained by DiagnoseConnection and not by Fail,
// because Reason has nothing to say until communication is established.
int Session::Connect() {
    m_Machine = CreateMachine();
    if (m_Machine == nullptr) {
        return Fail("create the machine", MACHERR_OUT_OF_MEMORY);
    }
    m_Machine->SetSerialPortIndex(m_Options.port);
    m_Machine->SetStatusLength(m_Options.statusBytes);
    m_Machine->SetTimeSource(m_Options.timeSource);
    m_Machine->SetPromptReplies(m_Options.fixedTiming ? 0 : 1);
    // Non-zero means success here, the opposite of the library's long results.
    if (m_Machine->EstablishCommunication() != 0) {
        return kExitOk;
    }
    const Diagnosis diagnosis =
        DiagnoseConnection(m_Options.port, m_Options.statusBytes, m_Machine->GetLastNakBits());
    Report report(m_Options.json, m_Options.command, false);
    report.Text("failed", "connect").Text("device", DevicePathOf(m_Options.port));
    report.Number("port", m_Options.port).Text("cause", diagnosis.cause);
    report.Text("message", diagnosis.message);
    for (const auto& detail : diagnosis.details.items()) {
        const nlohmann::json& value = detail.value();
        // Strings are taken as they are, because dump would put quotes around them in the text
        // output. Other kinds, such as a number or a list, are shown in their JSON form.
        report.Add(detail.key(), value,
                   value.is_string() ? value.get<std::string>() : value.dump());
    }
    report.Print();
    return kExitMachineFailure;
}

// Works without m_Machine: it first tells which ports are covered, then lets a local CMachine do
// the search. Finding nothing is no failure, so an empty list also ends with kExitOk.
int Session::List() {
    nlohmann::json probed = nlohmann::json::array();
    for (long index = 0; index < kProbedPorts; ++index) {
        // A port that is confined away gets an empty path, which becomes null in JSON and
        // "nothing" in the text.
        const std::string path = IsConfinedAway(index) ? "" : DevicePathOf(index);
        probed.push_back(
            {{"port", index}, {"device", path.empty() ? nlohmann::json() : nlohmann::json(path)}});
        // In text mode the ports are noted before the search begins, while JSON holds everything
        // back for the single object at the end.
        if (!m_Options.json) {
            Note("port " + std::to_string(index) + ": " +
                 (path.empty() ? std::string("nothing (only the named device is opened)")
                               : "probing " + path));
        }
    }
    CMachine host;
    std::vector<CSerialMachineAvailability*>* found = host.QuerryHardware();
    nlohmann::json machines = nlohmann::json::array();
    for (CSerialMachineAvailability* record : *found) {
        const std::string name = machctl_tools::DeviceNameText(record->m_NameOfDevice);
        machines.push_back({{"name", name},
                            {"port", record->m_SerialPortIndex},
                            {"type", static_cast<int>(record->m_SerialMachineType)}});
        if (!m_Options.json) {
            // A negative index names no port, so there is no device path to print beside the name.
            if (record->m_SerialPortIndex < 0) {
                std::printf("%s\n", name.c_str());
            } else {
                std::printf("%-16s port %ld on %s\n", name.c_str(), record->m_SerialPortIndex,
                            DevicePathOf(record->m_SerialPortIndex).c_str());
            }
        }
    }
    if (m_Options.json) {
        const nlohmann::json result = {
            {"command", "list"}, {"ok", true}, {"probed", probed}, {"machines", machines}};
        std::printf("%s\n", result.dump().c_str());
    }
    return kExitOk;
}

// The state is fetched first and the status bits are read after it. An unreadable timecode or a
// missing device type does not make the command fail; those fields are reported as null.
int Session::Status() {
    const EMachineState state = m_Machine->GetDeviceState();
    // A reference to the machine's own record, not a copy: a later status sense changes what the
    // flags below show.
    CSonyStatus& bits = m_Machine->Status();
    Report report(m_Options.json, "status", true);
    AddDeviceType(report);
    report.Word("state", StateName(state));
    report.Flag("remote", m_Machine->InRemoteMode() != 0);
    report.Flag("standby", m_Machine->InStandByMode() != 0);
    report.Flag("servo_lock", bits.IsServoLockSet() != 0);
    report.Text("direction", bits.IsTapeDirectionBackwardsSet() != 0 ? "reverse" : "forward");
    report.Flag("still", bits.IsStillSet() != 0);
    report.Flag("cue_up_complete", bits.IsCueUpSet() != 0);
    report.Flag("near_eot", bits.IsData8Bit5Set() != 0);
    report.Flag("eot", bits.IsEndOfTapeSet() != 0);
    // Keeps the key in the output with a null, so a JSON reader still finds it.
    if (!AddTimeCode(report)) {
        report.Add("timecode", nullptr, "unreadable");
    }
    report.Word("format", FormatName(m_Machine->GetCurrentTimeCodeFormat()));
    report.Number("status_bytes", m_Machine->GetStatusLength());
    report.Print();
    return kExitOk;
}

void Session::AddDeviceType(Report& report) {
    CommandMachine& deck = *m_Machine;
    const ESonyVideoSystem system = deck.GetVideoSystem();
    if (deck.HasDeviceType() != 0) {
        const unsigned code = deck.GetDeviceTypeCode();
        const char* model = deck.GetModelName();
        char hex[8];
        // The code holds two bytes, the high one first: 0x2025 is written as "20 25".
        std::snprintf(hex, sizeof hex, "%02X %02X", code >> 8, code & 0xFFu);
        // A deck can give a code for which there is no model name; then the model is null while
        // the code is still shown.
        report.Add("model", model != nullptr ? nlohmann::json(model) : nlohmann::json(),
                   model != nullptr ? model : "not known");
        report.Text("device_type", hex);
    } else {
        report.Add("model", nullptr, "not known (the deck does not say its device type)");
        report.Add("device_type", nullptr, "none");
    }
    report.Text("video_system", SonyVideoSystemName(system));
    const ESonyFrameRate rate = deck.GetTapeFrameRate();
    // An unknown rate is null in JSON, so that the 30 fps used for counting is not mistaken for
    // something the deck said.
    report.Add("frame_rate",
               rate == eSonyFrameRateUnknown ? nlohmann::json() : nlohmann::json(rate),
               rate == eSonyFrameRateUnknown ? "unknown (counted as 30 fps)"
                                             : std::to_string(rate) + " fps");
}

int Session::TimeCode() {
    if (m_Options.watch) {
        return WatchTimeCode();
    }
    CTimeCode timeCode;
    const long result = m_Machine->GetTimeCode(timeCode);
    if (result != 0) {
        return Fail("read the timecode", result);
    }
    Report(m_Options.json, "tc", true)
        .TimeCode("timecode", timeCode)
        .Word("format", FormatName(timeCode.GetTimeCodeFormat()))
        .Text("time_kind", SonyTimeKindName(m_Machine->GetLastTimeKind()))
        .Flag("colour_frame", m_Machine->LastTimeIsColourFrame() != 0)
        .Print();
    return kExitOk;
}

// Prints the readings that a worker thread makes every 200 ms, so a slow exchange does not hold up
// this loop or its reaction to a signal. A count of 0 runs until a signal; otherwise the loop ends
// after that many printed readings, and reports of silence do not count.
int Session::WatchTimeCode() {
    using Clock = std::chrono::steady_clock;
    DeckWorker worker(*m_Machine, false, std::chrono::milliseconds(200));
    const Clock::time_point started = Clock::now();
    long shown = 0;
    long printed = 0;
    bool silenceShown = false;
    while (StopSignal() == 0 && (m_Options.count == 0 || printed < m_Options.count)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const DeckReading reading = worker.Reading();
        // The number grows by one with each successful reading, so a change means fresh data even
        // when the timecode itself stands still. If two readings arrive between looks, just the
        // newer is printed.
        if (reading.readings > shown) {
            shown = reading.readings;
            ++printed;
            silenceShown = false;
            CTimeCode timeCode;
            timeCode.SetEncodedTimeCodeHMSF(reading.timeWord);
            timeCode.SetTimeCodeFormat(reading.format);
            Report(m_Options.json, "tc", true)
                .TimeCode("timecode", timeCode)
                .Word("format", FormatName(reading.format))
                .Text("time_kind", SonyTimeKindName(reading.timeKind))
                .Flag("colour_frame", reading.colourFrame)
                .Print();
            continue;
        }
        // Silence is measured from the last answer, or from the start when there was none. After
        // one second it is reported once, and the next reading arms the report again.
        const Clock::time_point since = reading.readings > 0 ? reading.lastAnswer : started;
        if (!silenceShown && Clock::now() - since >= std::chrono::seconds(1)) {
            silenceShown = true;
            const std::string when =
                reading.readings > 0 ? ClockText(reading.lastAnswerWallClock) : "the start";
            Report(m_Options.json, "tc", false).Text("no_answer_since", when).Print();
        }
    }
    const int signal = StopSignal();
    // From here the worker's new exchanges are refused at once, which lets it come to its end
    // within the short wait below.
    m_Machine->KeepLineForThisThread();
    const int status = signal != 0 ? SignalExitStatus(signal) : kExitOk;
    // A worker that does not end in time still uses the machine and the local worker object.
    // Returning would destroy them under it, so the process ends here instead.
    if (!worker.Finish(std::chrono::milliseconds(200))) {
        EndProcess(status);
    }
    return status;
}

// The timecode is an extra: if it cannot be read the command still counts as done, because the
// operation itself returned 0.
int Session::Transport(const std::string& done, const std::function<long()>& operation) {
    const long result = operation();
    if (result != 0) {
        return Fail(done, result);
    }
    Report report(m_Options.json, m_Options.command, true);
    report.Word("done", done);
    AddTimeCode(report);
    report.Print();
    return kExitOk;
}

int Session::Shuttle() {
    return RunAtSpeed("shuttle", [this](double speed) { return m_Machine->Shuttle(speed); });
}

int Session::Var() {
    return RunAtSpeed("var", [this](double speed) { return m_Machine->Var(speed); });
}

int Session::RunAtSpeed(const std::string& operation, const std::function<long(double)>& command) {
    const double speed = m_Options.speed;
    const long result = command(speed);
    // Copied before anything else is sent, because the timecode reading below, or the status sense
    // in Fail, would replace it.
    const std::vector<unsigned char> frame = m_Machine->LastFrame();
    if (result != 0) {
        return Fail(operation, result);
    }
    // The third byte of the frame is the speed byte, and a low half of 1 in the second byte marks
    // a jog. Both are taken from the frame, so the report shows what went out and not just what
    // was asked.
    const unsigned data = frame.size() >= 3 ? frame[2] : 0;
    const bool jog = frame.size() >= 2 && (frame[1] & 0x0F) == 0x01;
    const double magnitude = std::fabs(speed);
    const bool still = speed == 0.0;
    // Judged by the speed asked: a magnitude under 0.01x or above that of byte 255 has no byte of
    // its own. Zero is left out because it is a still, not a speed too small to send.
    const bool clamped = !still && (magnitude > SpeedOfByte(255) || magnitude < SpeedOfByte(0));
    // Worked back from the byte, so rounding shows: if 1.5 went out as byte 70, this is 10^(70/32
    // - 2), about 1.54. The byte gives just a magnitude, so the sign comes from the request.
    const double effective = still ? 0.0 : std::copysign(SpeedOfByte(data), speed);
    Report report(m_Options.json, operation, true);
    report.Add("speed", speed, Speed(speed));
    report.Add("effective_speed", effective, Speed(effective));
    report.Text("sent_as", still ? "still" : (jog ? "jog" : operation));
    report.Number("speed_byte", static_cast<long>(data));
    report.Text("frame", HexBytes(frame));
    report.Flag("clamped", clamped);
    if (clamped) {
        Note("the speed is beyond the protocol's range (" + Speed(SpeedOfByte(0)) + " to " +
             Speed(SpeedOfByte(255)) + "): clamped to speed byte " + std::to_string(data));
    }
    AddTimeCode(report);
    report.Print();
    return kExitOk;
}

int Session::Raw() {
    std::vector<unsigned char> frame = m_Options.rawBlock;
    // The checksum is the low eight bits of the sum of the bytes: 61 0C 01 gives 6E. It is worked
    // out here for display; SendRawCommand is given the block without it.
    unsigned char sum = 0;
    for (unsigned char byte : frame) {
        sum = static_cast<unsigned char>(sum + byte);
    }
    frame.push_back(sum);
    unsigned char reply[kLongestReply] = {};
    long length = 0;
    ESonyReplyKind kind = eSonyReplyNone;
    const long result = m_Machine->SendRawCommand(
        m_Options.rawBlock.data(), static_cast<long>(m_Options.rawBlock.size()), reply,
        static_cast<long>(sizeof reply), &length, &kind);
    if (result != 0) {
        return Fail("raw " + HexBytes(frame), result);
    }
    // Bounded by the buffer, so a length above 18 cannot make the copy below read past its end.
    const std::size_t copied =
        static_cast<std::size_t>(std::min<long>(length, static_cast<long>(sizeof reply)));
    const std::vector<unsigned char> bytes(reply, reply + copied);
    Report report(m_Options.json, "raw", true);
    report.Text("frame", HexBytes(frame));
    report.Text("reply_kind", ReplyKindName(kind));
    report.Text("reply", HexBytes(bytes));
    report.Add("reply_bytes", bytes, std::to_string(bytes.size()) + " bytes");
    // A NAK is still a reply, so the report stays a success and carries the error bits from the
    // third byte.
    if (kind == eSonyReplyNak) {
        report.Add("nak_bits", reply[2], machctl_tools::NakText(reply[2]));
    }
    report.Print();
    return kExitOk;
}

// Reads the timecode before and after the jog, so "moved" is measured and can differ from the
// frames asked. A deck without tape or in local mode is turned away before a command to move is
// sent.
int Session::Jog() {
    if (const int refused = RefuseWithoutTape("jog")) {
        return refused;
    }
    const long frames = m_Options.frames;
    CTimeCode start;
    const bool known = m_Machine->GetTimeCode(start) == 0;
    const bool terminal = isatty(STDERR_FILENO) != 0;
    auto progress = [&] {
        CTimeCode now;
        if (!terminal || !known || m_Machine->GetTimeCode(now) != 0) {
            return;
        }
        // Signed, so both directions work: starting at frame 1000, a jog of 50 that has reached
        // 1020 has 30 to go, and a jog of -50 that has reached 980 has -30.
        const long moved = static_cast<long>(now.GetTotalFrames()) - start.GetTotalFrames();
        std::fprintf(stderr, "\rjog: %ld frames to go   ", frames - moved);
        std::fflush(stderr);
    };
    long result = 0;
    if (!RunUntilStopped([&] { return m_Machine->Jog(frames); }, progress, &result)) {
        StopAndEnd("jog");
    }
    if (terminal) {
        // Returns to the start of the line and clears it, so that the last progress text does not
        // run into the report.
        std::fprintf(stderr, "\r\033[K");
    }
    if (result != 0) {
        return Fail("jog", result);
    }
    Report report(m_Options.json, "jog", true);
    report.Word("done", "jog").Number("frames", frames);
    CTimeCode timeCode;
    // The order matters: timeCode is filled only when AddTimeCode succeeds, and the difference
    // needs a known start as well.
    if (AddTimeCode(report, &timeCode) && known) {
        report.Number("moved",
                      static_cast<long>(timeCode.GetTotalFrames()) - start.GetTotalFrames());
    }
    report.Print();
    return kExitOk;
}

// Sends the target and, with the wait option, polls until the deck is cued. Without that option
// success means just that the command was accepted, and the tape may still be on its way.
int Session::Cue() {
    CTimeCode target;
    target.SetEncodedTimeCodeHMSF(m_Options.targetWord);
    const long cued = m_Machine->Cue(target);
    // A label the tape cannot hold gets its own explanation. At 25 fps a target with frame 27 is
    // told that frames run from 0 to 24. A frame below the rate is taken as one the counting
    // leaves out, as drop-frame does with frames 0 and 1 of minute 1.
    if (cued == MACHERR_INVALID_ARGUMENT) {
        const int rate = m_Machine->GetTapeFrameRate();
        const std::string label = machctl_tools::TimeCodeText(target);
        Report report(m_Options.json, "cue", false);
        report.Text("failed", "cue").Code(cued);
        report.Text("reason", target.GetFrames() >= rate
                                  ? "a tape at " + std::to_string(rate) + " fps holds no " + label +
                                        ": its frames run from 0 to " + std::to_string(rate - 1)
                                  : "the tape's counting skips the label " + label);
        report.Print();
        return kExitMachineFailure;
    }
    if (cued != 0) {
        return Fail("cue", cued);
    }
    if (m_Options.wait) {
        const long kTimedOut = 1;  // not a library code: the cue-up never completed
        // On the steady clock, so a change of the system time neither shortens nor stretches the
        // wait.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::seconds(m_Options.timeoutSeconds);
        auto waitForCueUp = [&]() -> long {
            // The state is tested before the clock, so there is at least one look even with a
            // timeout of 0. A state other than cued, an unknown one included, keeps the wait going
            // until the deadline.
            while (m_Machine->GetDeviceState() != eMachineStateCued) {
                if (std::chrono::steady_clock::now() >= deadline) {
                    return kTimedOut;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            return 0;
        };
        const bool terminal = isatty(STDERR_FILENO) != 0;
        auto progress = [&] {
            CTimeCode now;
            if (terminal && m_Machine->GetTimeCode(now) == 0) {
                std::fprintf(stderr, "\rcueing: at %s   ",
                             machctl_tools::TimeCodeText(now).c_str());
                std::fflush(stderr);
            }
        };
        long waited = 0;
        if (!RunUntilStopped(waitForCueUp, progress, &waited)) {
            StopAndEnd("cue");
        }
        if (terminal) {
            std::fprintf(stderr, "\r\033[K");
        }
        if (waited != 0) {
            return Refuse("cue", "cue-up was not complete after " +
                                     std::to_string(m_Options.timeoutSeconds) + " s");
        }
    }
    Report report(m_Options.json, "cue", true);
    report.Word("done", m_Options.wait ? "cue-up complete" : "cue");
    report.TimeCode("target", target);
    AddTimeCode(report);
    report.Print();
    return kExitOk;
}

int Session::Caps() {
    m_Machine->QueryMachineCaps();
    CMachineCaps* caps = m_Machine->GetMachineCaps();
    // Pairs the report's key with the machine's answer, so a further capability needs just one
    // more row; the loop below turns non-zero into true.
    const std::pair<const char*, unsigned char> all[] = {
        {"play", caps->MCapsPlayAvailable()},
        {"stop", caps->MCapsStopAvailable()},
        {"rewind", caps->MCapsRewindAvailable()},
        {"fast_forward", caps->MCapsFastForwardAvailable()},
        {"pause", caps->MCapsPauseAvailable()},
        {"frame_forward", caps->MCapsFrameIncAvailable()},
        {"frame_back", caps->MCapsFrameDecAvailable()},
        {"eject", caps->MCapsEjectAvailable()},
        {"cue", caps->MCapsCueAvailable()},
        {"shuttle", caps->MCapsShuttleAvailable()},
    };
    Report report(m_Options.json, "caps", true);
    for (const auto& cap : all) {
        report.Flag(cap.first, cap.second != 0);
    }
    report.Print();
    return kExitOk;
}

std::string Session::DeckSummary() {
    if (m_Machine->HasDeviceType() == 0) {
        return "";
    }
    const unsigned code = m_Machine->GetDeviceTypeCode();
    // The two leading spaces set this apart from the port text it is appended to. The casts split
    // the code into its high and low bytes, 0x2025 into 0x20 and 0x25.
    return "  " + machctl_tools::DeviceTypeText(static_cast<unsigned char>(code >> 8),
                                                static_cast<unsigned char>(code));
}

// Picks the command by name, the transport table first. The listings come before Connect because
// they must work when no deck answers.
int Session::Run() {
    const std::string& command = m_Options.command;
    if (command == "list") {
        return List();
    }
    if (command == "ports") {
        return ListSerialDevices(m_Options.json);
    }
    // kExitOk is zero, so this branch is taken just on failure, and Connect has printed its report
    // by then.
    if (const int failed = Connect()) {
        return failed;
    }
    CommandMachine& machine = *m_Machine;
    int result = kExitOk;
    if (const TransportCommand* transport = FindTransport(command, m_Options.argument)) {
        // The inner parentheses are needed: a call binds tighter than the member-pointer operator.
        result = Transport(transport->done, [&] { return (machine.*transport->operation)(); });
    } else if (command == "status") {
        result = Status();
    } else if (command == "tc") {
        result = TimeCode();
    } else if (command == "shuttle") {
        result = Shuttle();
    } else if (command == "var") {
        result = Var();
    } else if (command == "raw") {
        result = Raw();
    } else if (command == "jog") {
        result = Jog();
    } else if (command == "cue") {
        result = Cue();
    } else if (command == "caps") {
        result = Caps();
    } else if (command == "watch") {
        result = RunPanel(machine, PortText(m_Options.port) + DeckSummary());
    }
    // Reached after a failed command as well, so the port is released whatever the result. The
    // paths that end the process do not come through here.
    machine.ReleaseHardware();
    return result;
}

}  // namespace machctl_cli
