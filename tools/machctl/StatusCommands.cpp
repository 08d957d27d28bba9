// What the deck says about itself: its status and the machine's capabilities.
#include "timecode/TimeCode.h"
#include "tools/Describe.h"
#include "tools/machctl/Families.h"
#include "tools/machctl/Session.h"

namespace machctl_cli {

int RunStatus(Session& session) {
    CommandMachine& machine = session.Machine();
    const EMachineState state = machine.GetDeviceState();
    CSonyStatus& bits = machine.Status();
    Report report(session.Given().json, "status", true);
    session.AddDeviceType(report);
    report.Word("state", machctl_tools::StateName(state));
    report.Flag("remote", machine.InRemoteMode() != 0);
    report.Flag("standby", machine.InStandByMode() != 0);
    report.Flag("servo_lock", bits.IsServoLockSet() != 0);
    report.Text("direction", bits.IsTapeDirectionBackwardsSet() != 0 ? "reverse" : "forward");
    report.Flag("still", bits.IsStillSet() != 0);
    report.Flag("cue_up_complete", bits.IsCueUpSet() != 0);
    report.Flag("near_eot", bits.IsData8Bit5Set() != 0);
    report.Flag("eot", bits.IsEndOfTapeSet() != 0);
    if (!session.AddTimeCode(report)) {
        report.Add("timecode", nullptr, "unreadable");
    }
    report.Word("format", machctl_tools::FormatName(machine.GetCurrentTimeCodeFormat()));
    report.Number("status_bytes", machine.GetStatusLength());
    report.Print();
    return kExitOk;
}

int RunCaps(Session& session) {
    CommandMachine& machine = session.Machine();
    machine.QueryMachineCaps();
    CMachineCaps* caps = machine.GetMachineCaps();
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
