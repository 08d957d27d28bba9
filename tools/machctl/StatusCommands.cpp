// What the deck says about itself: its status and the machine's capabilities.
#include "timecode/TimeCode.h"
#include "tools/Describe.h"
#include "tools/machctl/Families.h"
#include "tools/machctl/Session.h"

namespace machctl_cli {
int RunStatus(Session& session) {
    CommandMachine& machine = session.Machine();
    const EMachineState state = machine.GetDeviceState();
    // A reference, not a copy: the fields below read the machine's own status object at the moment
    // each is reported.
    CSonyStatus& bits = machine.Status();
    Report report(session.Given().json, "status", true);
    session.AddDeviceType(report);
    // Tests the same last byte as RefuseWithoutState. Without it the state obtained above is not
    // shown, because the bytes that decide it were not read.
    if (machine.IsStatusByteRead(SONY_STATE_STATUS_BYTES - 1) != 0) {
        report.Word("state", machctl_tools::StateName(state));
    } else {
        report.Add("state", "unknown",
                   "unknown (status bytes 1 and 2, which decide it, are not read)");
    }
    // A field whose byte the status length does not read is unknown: null, "not read".
    auto read = [&](SonyStatusBit bit) { return machine.IsStatusByteRead(bit) != 0; };
    auto unread = [&](const char* key) { report.Add(key, nullptr, "not read"); };
    // bit serves only to find out whether its byte was read; the value shown is the separate
    // argument, already worked out by the caller. The two must therefore concern the same status
    // byte.
    auto flag = [&](const char* key, SonyStatusBit bit, bool value) {
        if (read(bit)) {
            report.Flag(key, value);
        } else {
            unread(key);
        }
    };
    // Remote is the opposite of the local control bit: that bit locates the byte, while
    // InRemoteMode supplies the value.
    flag("remote", &CSonyStatus::IsLocalControlSet, machine.InRemoteMode() != 0);
    flag("standby", &CSonyStatus::IsStandBySet, machine.InStandByMode() != 0);
    flag("servo_lock", &CSonyStatus::IsServoLockSet, bits.IsServoLockSet() != 0);
    // Written out because the field holds a word and not a flag; an unread byte still gives null.
    if (read(&CSonyStatus::IsTapeDirectionBackwardsSet)) {
        report.Text("direction", bits.IsTapeDirectionBackwardsSet() != 0 ? "reverse" : "forward");
    } else {
        unread("direction");
    }
    flag("still", &CSonyStatus::IsStillSet, bits.IsStillSet() != 0);
    flag("cue_up_complete", &CSonyStatus::IsCueUpSet, bits.IsCueUpSet() != 0);
    flag("near_eot", &CSonyStatus::IsData8Bit5Set, bits.IsData8Bit5Set() != 0);
    flag("eot", &CSonyStatus::IsEndOfTapeSet, bits.IsEndOfTapeSet() != 0);
    // An unreadable timecode does not fail the command: the field becomes null and the rest of the
    // status is still reported.
    if (!session.AddTimeCode(report)) {
        report.Add("timecode", nullptr, "unreadable");
    }
    report.Word("format", machctl_tools::FormatName(machine.GetCurrentTimeCodeFormat()));
    // Shows how many status bytes were asked for, which explains any fields marked "not read".
    report.Number("status_bytes", machine.GetStatusLength());
    report.Print();
    return kExitOk;
}

// The capabilities are queried first and then read from the machine's own object, so the query has
// to stay ahead of the getters.
int RunCaps(Session& session) {
    CommandMachine& machine = session.Machine();
    machine.QueryMachineCaps();
    CMachineCaps* caps = machine.GetMachineCaps();
    // Each getter is called once while the table is built, and the table's order is the order of
    // the report. Any nonzero value is reported as true, and a further capability needs only
    // another row.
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
    Report report(session.Given().json, "caps", true);
    for (const auto& cap : all) {
        report.Flag(cap.first, cap.second != 0);
    }
    report.Print();
    return kExitOk;
}

}  // namespace machctl_cli
