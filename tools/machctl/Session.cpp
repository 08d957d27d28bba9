/*
 * Carries one command from its options to its exit status. Run connects first when the command's
 * row says it talks to a deck, calls the row's function, then releases the port. That function
 * calls back into the session for the timecode, the deck's type and the reports of failures and
 * refusals. The machine exists only once Connect has created it: Fail and Reason allow for its
 * absence, while the other methods that use it count on a connected command.
 */
#include "tools/machctl/Session.h"

#include <cctype>
#include <cstdio>

#include "timecode/TimeCode.h"
#include "tools/Describe.h"
#include "tools/machctl/CommandTable.h"
#include "tools/machctl/Diagnosis.h"
#include "tools/machctl/Ports.h"
#include "tools/machctl/Stopping.h"

namespace machctl_cli {

// Four chars hold the space, two digits and the terminator of one step; the first byte gets no
// space, so 0x20, 0x01 gives "20 01" and an empty vector gives an empty string.
std::string HexBytes(const std::vector<unsigned char>& bytes) {
    std::string text;
    char byte[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(byte, sizeof byte, "%s%02X", i ? " " : "", bytes[i]);
        text += byte;
    }
    return text;
}

// The order matters: without communication there is no status to go by, and local mode is named
// before the tape because it is reported whatever the tape's state.
std::string FailureReason(CommandMachine& machine) {
    if (machine.GetCommunicationEstablished() == 0) {
        return "";
    }
    if (machine.InRemoteMode() == 0) {
        return "the deck is in local mode (its remote switch is off)";
    }
    if (machine.GetDeviceState() == eMachineStateNoTape) {
        // Only standby tells the two cases apart: in standby the no-tape state is taken as an
        // empty deck, out of standby a tape may be there but not threaded.
        return machine.InStandByMode() != 0
                   ? "there is no tape in the deck"
                   : "no tape is threaded (the deck is out of standby, or has no tape)";
    }
    return "";
}

std::string Session::Reason() {
    std::string reason = m_Machine != nullptr ? FailureReason(*m_Machine) : "";
    // An empty reason must stay empty, as callers test for that, and it has no first letter to
    // change. The cast to unsigned char keeps toupper within the values it accepts.
    if (!reason.empty()) {
        reason[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(reason[0])));
        reason += '.';
    }
    return reason;
}

bool Session::AddTimeCode(Report& report, CTimeCode* read) {
    CTimeCode timeCode;
    // The time kind and the colour-frame flag below describe the machine's latest reading, so no
    // other reading may come between. On failure the report and *read are left as they were.
    if (m_Machine->GetTimeCode(timeCode) != 0) {
        return false;
    }
    report.TimeCode("timecode", timeCode);
    report.Text("time_kind", SonyTimeKindName(m_Machine->GetLastTimeKind()));
    report.Flag("colour_frame", m_Machine->LastTimeIsColourFrame() != 0);
    if (read != nullptr) {
        *read = timeCode;
    }
    return true;
}

int Session::Fail(const std::string& operation, long code) {
    // Before Reason's status sense takes the place of the failed exchange.
    const int refusal = m_Machine != nullptr ? m_Machine->LastRefusal() : -1;
    const std::string reason = Reason();
    Report report(m_Options.json, m_Options.command, false);
    report.Text("failed", operation).Code(code);
    // Zero or more is a refusal with its bits; -1, used above when there is no machine, leaves the
    // field out.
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

int Session::Refuse(const std::string& operation, const std::string& reason) {
    Report(m_Options.json, m_Options.command, false)
        .Text("failed", operation)
        .Text("reason", reason)
        .Print();
    return kExitMachineFailure;
}

// Callers take a nonzero result as the exit status to return, so "nothing against it" is kExitOk.
// A deck without communication also gives no reason and is let through here; the command's own
// exchange then fails.
int Session::RefuseWithoutTape(const std::string& operation) {
    const std::string reason = Reason();
    return reason.empty() ? kExitOk : Refuse(operation, reason);
}

int Session::RefuseWithoutState(const std::string& operation, const std::string& waitsFor) {
    // Tests the highest-numbered byte the transport state needs; the message gives both the length
    // asked and the length needed.
    if (m_Machine->IsStatusByteRead(SONY_STATE_STATUS_BYTES - 1) != 0) {
        return kExitOk;
    }
    const std::string asked = std::to_string(m_Machine->GetStatusLength());
    const std::string needed = std::to_string(SONY_STATE_STATUS_BYTES);
    return UsageError(m_Options.json, m_Options.command,
                      operation + " waits for " + waitsFor +
                          ", and the deck shows the transport state in status bytes 0 to " +
                          std::to_string(SONY_STATE_STATUS_BYTES - 1) + ": --status-bytes " +
                          asked + " reads too few (give --status-bytes " + needed + " or more)");
}

void Session::StopAndEnd(const std::string& operation) {
    const int signal = StopSignal();
    // The tape stops before anything is reported. StopTheTape also takes the line for this thread,
    // so the timecode read below does not compete with an abandoned worker.
    const long stopped = StopTheTape(*m_Machine);
    Report report(m_Options.json, m_Options.command, false);
    report.Text("failed", operation).Text("stopped_by", StopSignalName(signal));
    report.Text("tape", stopped == 0 ? "stopped" : "the stop was not acknowledged");
    AddTimeCode(report);
    report.Print();
    EndProcess(*m_Machine, SignalExitStatus(signal));
}

int Session::Connect() {
    m_Machine = CreateMachine();
    if (m_Machine == nullptr) {
        return Fail("create the machine", MACHERR_OUT_OF_MEMORY);
    }
    // The settings go in before EstablishCommunication, so that the first exchange already uses
    // the chosen port, status length and timing. The fixed-timing option is the inverse of prompt
    // replies.
    m_Machine->SetSerialPortIndex(m_Options.port);
    m_Machine->SetStatusLength(m_Options.statusBytes);
    m_Machine->SetTimeSource(m_Options.timeSource);
    m_Machine->SetPromptReplies(m_Options.fixedTiming ? 0 : 1);
    m_Machine->SetReplyAllowance(m_Options.linkDelay);
    if (m_Machine->EstablishCommunication() != 0) {
        return kExitOk;
    }
    // The NAK bits are from the attempt just made and help the diagnosis tell a deck that refused
    // from one that stayed silent.
    const Diagnosis diagnosis =
        DiagnoseConnection(m_Options.port, m_Options.statusBytes, m_Machine->GetLastNakBits());
    Report report(m_Options.json, m_Options.command, false);
    report.Text("failed", "connect").Text("device", DevicePathOf(m_Options.port));
    report.Number("port", m_Options.port).Text("cause", diagnosis.cause);
    report.Text("message", diagnosis.message);
    // A string detail is shown as it is; other values go through JsonLine, which would put quotes
    // round a string.
    for (const auto& detail : diagnosis.details.items()) {
        const nlohmann::json& value = detail.value();
        report.Add(detail.key(), value,
                   value.is_string() ? value.get<std::string>() : JsonLine(value));
    }
    report.Print();
    return kExitMachineFailure;
}

void Session::AddDeviceType(Report& report) {
    CommandMachine& deck = *m_Machine;
    const ESonyVideoSystem system = deck.GetVideoSystem();
    if (deck.HasDeviceType() != 0) {
        const unsigned code = deck.GetDeviceTypeCode();
        const char* model = deck.GetModelName();
        char hex[8];
        // The high byte comes first: code 0x2025 prints as "20 25". A type without a known model
        // name still has its code reported, with the model null.
        std::snprintf(hex, sizeof hex, "%02X %02X", code >> 8, code & 0xFFu);
        report.Add("model", model != nullptr ? nlohmann::json(model) : nlohmann::json(),
                   model != nullptr ? model : "not known");
        report.Text("device_type", hex);
    } else {
        report.Add("model", nullptr, "not known (the deck does not say its device type)");
        report.Add("device_type", nullptr, "none");
    }
    report.Word("video_system", SonyVideoSystemName(system));  // 24_fps, as format has it
    // An unknown rate is null in JSON, so that a script does not mistake the assumed 30 fps for a
    // measured one.
    const ESonyFrameRate rate = deck.GetTapeFrameRate();
    report.Add("frame_rate",
               rate == eSonyFrameRateUnknown ? nlohmann::json() : nlohmann::json(rate),
               rate == eSonyFrameRateUnknown ? "unknown (counted as 30 fps)"
                                             : std::to_string(rate) + " fps");
}

std::string Session::DeckSummary() {
    if (m_Machine->HasDeviceType() == 0) {
        return "";
    }
    const unsigned code = m_Machine->GetDeviceTypeCode();
    // Splits the code into its two bytes: 0x2025 gives 0x20 and 0x25, the second cast dropping the
    // high byte.
    return "  " + machctl_tools::DeviceTypeText(static_cast<unsigned char>(code >> 8),
                                                static_cast<unsigned char>(code));
}

int Session::Run() {
    const CommandRow& row = *m_Options.row;
    if ((row.traits & kTalksToDeck) == 0) {
        // Such a command runs with no machine at all, so its function must not call Machine().
        return row.run(*this);
    }
    if (const int failed = Connect()) {
        return failed;
    }
    // The result is held so that the port is released after failure and success alike.
    const int result = row.run(*this);
    m_Machine->ReleaseHardware();
    return result;
}

}  // namespace machctl_cli
