// machctl log: a line for every frame the deck monitor reads, and one for each of its other
// events, as JSON lines or CSV, to a file or standard output; a summary at the end.
//
// The monitor's thread formats the lines into a buffer; this thread writes the buffer out and
// flushes it every tenth of a second, so a crash loses at most that much, and a slow disk never
// holds up a reading.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

#include "monitor/DeckEventNames.h"
#include "sony/SonyStatus.h"
#include "timecode/TimeCode.h"
#include "tools/Describe.h"
#include "tools/host/Files.h"
#include "tools/machctl/DeckMachine.h"
#include "tools/machctl/DeckWorker.h"
#include "tools/machctl/Families.h"
#include "tools/machctl/Session.h"
#include "tools/machctl/Stopping.h"

namespace machctl_cli {
namespace {

using Clock = std::chrono::steady_clock;

// It also sets how soon RunLog notices a stop signal, a full count or the end of the duration,
// since it looks at them once per round.
const auto kWriteEvery = std::chrono::milliseconds(100);
// Both limits stay below 2147483647, so they fit where long has 32 bits.
const long kMostFrames = 100000000;     // about five weeks at 30 fps
const long kMostSeconds = 31L * 86400;  // a month

struct RateWord {
    const char* word;
    EDeckMonitorRate rate;
};
// The deck's own rate, eDeckMonitorRateDeck, has no word here. The words are repeated by hand in
// ParseLogOptions' message, so a new row needs that text changed too.
const RateWord kRates[] = {{"29.97", eDeckMonitorRate2997},
                           {"30", eDeckMonitorRate30},
                           {"25", eDeckMonitorRate25},
                           {"24", eDeckMonitorRate24}};

// The CSV's columns; a JSON line has the same keys, those that apply to its kind.
const char* const kCsvHeader =
    "kind,t_ms,wall,timecode,format,time_kind,colour_frame,user_bits,state,servo_lock,"
    "continuity,step,missed,detail\n";

// A CSV field: quoted when it holds a comma or a quote.
std::string CsvField(const std::string& text) {
    // A line feed calls for quotes too, or the field would end its row early.
    if (text.find_first_of(",\"\n") == std::string::npos) {
        return text;
    }
    std::string quoted = "\"";
    for (char c : text) {
        // A quote inside is doubled: the text a "b", c becomes "a ""b"", c".
        quoted += c == '"' ? "\"\"" : std::string(1, c);
    }
    return quoted + "\"";
}

struct Summary {
    long frames = 0;
    // A sum of frames, not of events: one reading that skipped five frames adds 5 here and 1 to
    // frames.
    long missed = 0;
    long jumps = 0;
    long repeats = 0;
    long backwards = 0;
    long lineLosses = 0;
    long refusals = 0;
};

// The monitor's events as lines, kept until this thread writes them.
class LogWriter : public CDeckMonitorListener {
  public:
    // A frames value of 0 means no limit.
    LogWriter(bool csv, long frames) : m_Csv(csv), m_Frames(frames) {}

    // Called on the monitor's thread. The lock is held until the line is complete, so Take and
    // Close see whole lines and counts that match them.
    void OnEvent(const SDeckEvent& event) override {
        std::lock_guard<std::mutex> guard(m_Lock);
        // Once the count is reached, events of other kinds are dropped too, so the last line is
        // the last counted frame. With a limit of 3, the third frame finds 2 counted and gets in;
        // whatever follows finds 3 and is turned away.
        const bool counted = m_Frames > 0 && m_Summary.frames >= m_Frames;
        // EventName has no word for a time code, which Frame handles, so that kind is let past the
        // null test. Other can therefore rely on a name that is not null.
        if (m_Closed || counted ||
            (event.kind != eDeckEventTimeCode && EventName(event.kind) == nullptr)) {
            return;
        }
        // Time zero is the first event logged, not the start of the command, so the first line has
        // t_ms 0.
        if (!m_HaveTick) {
            m_HaveTick = true;
            m_LastTick = event.tick;
        }
        // The tick wraps after 49 days; the steps between events do not.
        m_Elapsed += static_cast<std::int32_t>(event.tick - m_LastTick);
        // Unsigned subtraction carries the step across the wrap: from 4294967290 to 4 it gives 10.
        // The signed cast lets an event with a slightly older tick take a little time off instead
        // of adding 49 days.
        m_LastTick = event.tick;
        // The wall time is read as the line is made, while t_ms comes from the event's own tick,
        // so setting the system clock moves only the former.
        const std::string wall = WallText(std::chrono::system_clock::now());
        if (event.kind == eDeckEventTimeCode) {
            Frame(event, wall);
        } else {
            Other(event, wall);
        }
    }
    // The lines so far, taken out.
    std::string Take() {
        std::lock_guard<std::mutex> guard(m_Lock);
        std::string lines;
        // Only a swap happens under the lock. RunLog writes the returned text after the lock is
        // released, which is what keeps the disk out of the monitor's way.
        lines.swap(m_Pending);
        return lines;
    }
    // No line more is taken in; the summary and the lines left.
    std::string Close(Summary* summary) {
        std::lock_guard<std::mutex> guard(m_Lock);
        // Set under the lock that OnEvent takes before it tests the flag, so the summary copied
        // next agrees with the lines handed out, even if the monitor's thread is still running.
        m_Closed = true;
        *summary = m_Summary;
        std::string lines;
        lines.swap(m_Pending);
        return lines;
    }
    bool Done() {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_Frames > 0 && m_Summary.frames >= m_Frames;
    }

  private:
    // Runs with m_Lock held by OnEvent. State and servo lock come from the last status Other kept,
    // not from this event.
    void Frame(const SDeckEvent& event, const std::string& wall) {
        Summary& s = m_Summary;
        ++s.frames;
        s.missed += event.missedFrames;
        s.jumps += event.continuity.verdict == eDeckContinuityJump ? 1 : 0;
        s.repeats += event.continuity.verdict == eDeckContinuityRepeat ? 1 : 0;
        s.backwards += event.continuity.verdict == eDeckContinuityBackwards ? 1 : 0;
        CTimeCode timeCode;
        timeCode.SetEncodedTimeCodeHMSF(event.timeCode);
        timeCode.SetTimeCodeFormat(event.format);
        const std::string text = machctl_tools::TimeCodeText(timeCode);
        const std::string format = SnakeCase(machctl_tools::FormatName(event.format));
        char bits[12] = "";
        // Without user bits the text stays empty: the CSV column is blank and the JSON line lacks
        // the key.
        if (event.hasUserBits != 0) {
            // The lowest byte is printed first: 0x12345678 becomes 78563412. Eight digits and the
            // terminator fit the 12 bytes.
            std::snprintf(bits, sizeof bits, "%02X%02X%02X%02X", event.userBits & 0xFFu,
                          (event.userBits >> 8) & 0xFFu, (event.userBits >> 16) & 0xFFu,
                          event.userBits >> 24);
        }
        const char* named = DeckContinuityName(event.continuity.verdict);
        const char* continuity = named != nullptr ? named : "unknown";
        if (m_Csv) {
            // The fields must keep the order of kCsvHeader. The comma before the line feed leaves
            // the last column, detail, empty.
            m_Pending += std::string("frame,") + std::to_string(m_Elapsed) + "," + wall + "," +
                         text + "," + format + "," + CsvField(SonyTimeKindName(event.timeKind)) +
                         "," + (event.colourFrame != 0 ? "1" : "0") + "," + bits + "," +
                         StateText() + "," + ServoText() + "," + continuity + "," +
                         std::to_string(event.continuity.step) + "," +
                         std::to_string(event.missedFrames) + ",\n";
            return;
        }
        nlohmann::json line = Start("frame", wall);
        line["timecode"] = text;
        line["format"] = format;
        line["time_kind"] = SonyTimeKindName(event.timeKind);
        line["colour_frame"] = event.colourFrame != 0;
        if (event.hasUserBits != 0) {
            line["user_bits"] = bits;
        }
        // Until a status has been seen, both keys are present with the value null, so "not known"
        // differs from an unlocked servo.
        line["state"] = m_HaveStatus ? nlohmann::json(StateText()) : nlohmann::json();
        line["servo_lock"] = m_HaveStatus ? nlohmann::json(m_ServoLock) : nlohmann::json();
        line["continuity"] = continuity;
        line["step"] = event.continuity.step;
        line["missed"] = event.missedFrames;
        m_Pending += JsonLine(line) + "\n";
    }
    void Other(const SDeckEvent& event, const std::string& wall) {
        const char* name = EventName(event.kind);
        // These kinds carry the deck's status. It is stored before any line is built, because
        // StateText and ServoText read the stored copy, here and for the frames that follow.
        if (event.kind == eDeckEventTransport || DeckEventIsStatusFlag(event.kind) != 0) {
            CSonyStatus status;
            // The event's status array must hold at least as many bytes as m_Data, whose size sets
            // the length copied.
            std::memcpy(status.m_Data, event.status, sizeof status.m_Data);
            m_HaveStatus = true;
            m_State = event.state;
            m_ServoLock = status.IsServoLockSet() != 0;
        }
        m_Summary.lineLosses += event.kind == eDeckEventLineLost ? 1 : 0;
        m_Summary.refusals += event.kind == eDeckEventRefusal ? 1 : 0;
        std::string detail;
        nlohmann::json line = Start(name, wall);
        // Transport and line_back events match none of these branches and leave detail empty.
        if (DeckEventIsStatusFlag(event.kind) != 0) {
            detail = event.on != 0 ? "on" : "off";
            line["on"] = event.on != 0;
        } else if (event.kind == eDeckEventRefusal) {
            detail = machctl_tools::NakText(event.nakBits);
            line["nak_bits"] = event.nakBits;
            line["nak"] = detail;
        } else if (event.kind == eDeckEventLineLost) {
            detail = machctl_tools::CodeIdentifier(event.result);
            line["code_name"] = detail;
        }
        const bool withState =
            event.kind == eDeckEventTransport || DeckEventIsStatusFlag(event.kind) != 0;
        if (m_Csv) {
            // The six commas after the wall time step over the five columns from timecode to
            // user_bits. The four after the servo lock step over continuity, step and missed,
            // which puts detail in the last column.
            m_Pending += std::string(name) + "," + std::to_string(m_Elapsed) + "," + wall +
                         ",,,,,," + (withState ? StateText() : "") + "," +
                         (withState ? ServoText() : "") + ",,,," + CsvField(detail) + "\n";
            return;
        }
        // The state is given only when this event brought it; a refusal or a lost line does not
        // repeat the last one known. The status was stored above, so no null is needed here.
        if (withState) {
            line["state"] = StateText();
            line["servo_lock"] = m_ServoLock;
        }
        m_Pending += JsonLine(line) + "\n";
    }
    nlohmann::json Start(const char* kind, const std::string& wall) const {
        return {{"kind", kind}, {"t_ms", m_Elapsed}, {"wall", wall}};
    }
    std::string StateText() const {
        return m_HaveStatus ? SnakeCase(machctl_tools::StateName(m_State)) : "";
    }
    std::string ServoText() const { return m_HaveStatus ? (m_ServoLock ? "1" : "0") : ""; }

    const bool m_Csv;
    const long m_Frames;
    // Guards the members below it. The private methods don't lock, as OnEvent already holds it and
    // a std::mutex must not be locked twice by one thread.
    std::mutex m_Lock;
    bool m_Closed = false;
    // Holds whole lines only, each with its line feed, so a write never starts or ends within a
    // line.
    std::string m_Pending;
    Summary m_Summary;
    bool m_HaveTick = false;
    std::uint32_t m_LastTick = 0;
    // Wider than the tick, so the time keeps rising after the tick has wrapped.
    long long m_Elapsed = 0;
    bool m_HaveStatus = false;
    EMachineState m_State = eMachineStateUnknown;
    bool m_ServoLock = false;
};

// Serves both as the last line of a JSON log and as the standard error summary under --json, so
// the two agree.
nlohmann::json SummaryObject(const Summary& s, const std::string& endedBy) {
    return {{"kind", "summary"},           {"frames", s.frames},
            {"missed", s.missed},          {"jumps", s.jumps},
            {"repeats", s.repeats},        {"backwards", s.backwards},
            {"line_losses", s.lineLosses}, {"refusals", s.refusals},
            {"ended_by", endedBy}};
}

}  // namespace

// The words go into the log as each line's kind. Null means no word for that kind, and OnEvent
// drops such events unless they are time codes.
const char* EventName(EDeckEventKind kind) {
    switch (kind) {
        case eDeckEventTransport:
            return "transport";
        case eDeckEventServoLock:
            return "servo_lock";
        case eDeckEventTape:
            return "tape";
        case eDeckEventRemote:
            return "remote";
        case eDeckEventNearEndOfTape:
            return "near_eot";
        case eDeckEventEndOfTape:
            return "eot";
        case eDeckEventRefusal:
            return "refusal";
        case eDeckEventLineLost:
            return "line_lost";
        case eDeckEventLineBack:
            return "line_back";
        default:
            return nullptr;
    }
}

// The word must match exactly; on failure the caller's rate is left as it was.
bool ParseMonitorRate(const std::string& word, EDeckMonitorRate* rate) {
    for (const RateWord& known : kRates) {
        if (word == known.word) {
            *rate = known.rate;
            return true;
        }
    }
    return false;
}

// Stops at the first bad value with its message in error. A text left empty means the option was
// not given, and its number or rate keeps the value it had.
bool ParseLogOptions(Options* options, std::string* error) {
    const std::string& format = options->logFormatText;
    if (!format.empty() && format != "jsonl" && format != "csv") {
        *error = "--format takes jsonl or csv, not '" + format + "'";
        return false;
    }
    // No format given counts as jsonl.
    options->logCsv = format == "csv";
    // The least count is 1 because LogWriter reads 0 as no limit.
    if (!options->logCountText.empty() &&
        !ParseDecimalLong(options->logCountText, 1, kMostFrames, &options->count)) {
        *error = "--count takes a number of frames from 1 to " + std::to_string(kMostFrames) +
                 ", not '" + options->logCountText + "'";
        return false;
    }
    if (!options->logDurationText.empty() &&
        !ParseDecimalLong(options->logDurationText, 1, kMostSeconds, &options->logSeconds)) {
        *error = "--duration takes seconds from 1 to " + std::to_string(kMostSeconds) + ", not '" +
                 options->logDurationText + "'";
        return false;
    }
    if (!options->logRateText.empty()) {
        EDeckMonitorRate rate = eDeckMonitorRateDeck;
        if (!ParseMonitorRate(options->logRateText, &rate)) {
            *error = "--rate takes 29.97, 30, 25 or 24, not '" + options->logRateText + "'";
            return false;
        }
        options->logRate = rate;
    }
    if (options->logAppend && options->logForce) {
        *error = "--append adds to the file and --force replaces it: give one of them";
        return false;
    }
    // Both options at once were refused just above, so the message can name the one that was
    // given.
    if ((options->logAppend || options->logForce) && options->logOutput.empty()) {
        *error =
            std::string(options->logAppend ? "--append" : "--force") + " goes with --output FILE";
        return false;
    }
    return true;
}

// Opens the file, lets the worker feed the writer, drains it until something ends the run, then
// stops the worker, closes the writer and reports. The result is the process's exit status.
int RunLog(Session& session) {
    const Options& given = session.Given();
    CommandMachine& machine = session.Machine();
    // The file first, before the deck is read: an existing log is kept unless asked otherwise.
    using machctl_host::OutputFile;
    OutputFile file;
    if (given.logOutput.empty()) {
        file.UseStandardOutput();
    } else {
        std::string failure;
        const OutputFile::Opened opened = file.Open(given.logOutput,
                                                    given.logAppend  ? OutputFile::Mode::Append
                                                    : given.logForce ? OutputFile::Mode::Replace
                                                                     : OutputFile::Mode::New,
                                                    &failure);
        if (opened == OutputFile::Opened::Exists) {
            return UsageError(
                given.json, "log",
                given.logOutput + " exists: give --append to add to it or --force to replace it");
        }
        if (opened != OutputFile::Opened::Ok) {
            return session.Refuse("open " + given.logOutput, failure);
        }
    }
    // A file appended to that holds lines already has its header.
    if (given.logCsv && (!given.logAppend || !file.HasBytes())) {
        file.Write(kCsvHeader);
    }

    // Declared before the worker, which gets its address through the settings: locals are
    // destroyed in reverse order, so the listener outlives the worker.
    LogWriter writer(given.logCsv, given.count);
    WatchSettings settings;
    settings.rate = static_cast<EDeckMonitorRate>(given.logRate);
    // Only an explicit VITC source asks for VITC user bits; every other source, auto included,
    // asks for the LTC ones.
    if (given.logUserBits) {
        settings.userBits = given.timeSource == eSonyTimeSourceVitc ? eSonyTimeSourceVitcUserBits
                                                                    : eSonyTimeSourceLtcUserBits;
    }
    settings.listener = &writer;
    DeckWorker worker(machine, settings);
    // The duration runs from here, not from the first frame.
    const Clock::time_point started = Clock::now();
    bool writable = true;
    // The loop ends without a break only when the count is full or a signal came, and a signal
    // replaces this word below.
    std::string endedBy = "count";
    while (StopSignal() == 0 && !writer.Done()) {
        // Checked before the sleep, so a run overshoots its duration by up to one round. Close
        // collects the lines that come in after the last Take.
        if (given.logSeconds > 0 &&
            Clock::now() - started >= std::chrono::seconds(given.logSeconds)) {
            endedBy = "duration";
            break;
        }
        std::this_thread::sleep_for(kWriteEvery);
        writable = writable && file.Write(writer.Take());
        if (!writable) {
            endedBy = "write_failed";
            break;
        }
    }
    // Read once, so the word in the summary and the exit status name the same signal even if
    // another arrives. A signal also overrides an ending by duration or failed write.
    const int signal = StopSignal();
    if (signal != 0) {
        endedBy = StopSignalName(signal);
    }
    machine.KeepLineForThisThread();
    const bool finished = worker.Finish(std::chrono::milliseconds(200));
    Summary summary;
    // Closed after the wait for the worker, so events that arrive during that wait still reach the
    // log.
    std::string rest = writer.Close(&summary);
    const nlohmann::json object = SummaryObject(summary, endedBy);
    // The CSV has no columns for the totals, so there the summary goes to standard error only.
    if (!given.logCsv) {
        rest += JsonLine(object) + "\n";
    }
    writable = writable && file.Write(rest);
    file.Close();
    // Standard output may be carrying the log itself, so the summary is printed on standard error
    // in either form.
    if (given.json) {
        std::fprintf(stderr, "%s\n", JsonLine(object).c_str());
    } else {
        std::fprintf(stderr,
                     "machctl log: %ld frames, %ld missed, %ld jumps, %ld repeats, %ld backwards, "
                     "%ld line losses, %ld refusals (ended by %s)\n",
                     summary.frames, summary.missed, summary.jumps, summary.repeats,
                     summary.backwards, summary.lineLosses, summary.refusals, endedBy.c_str());
    }
    // A signal decides the status even when a write failed as well.
    const int status = signal != 0 ? SignalExitStatus(signal)
                       : writable  ? kExitOk
                                   : kExitMachineFailure;
    // With the worker unfinished, a plain return would run the destructors of worker and writer.
    // The process ends through EndProcess instead, after the file is closed and the summary
    // printed.
    if (!finished) {
        EndProcess(machine, status);
    }
    return status;
}

}  // namespace machctl_cli
