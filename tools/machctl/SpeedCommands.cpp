// The tape at a speed: shuttle and var, and jog by a number of frames.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>

#include "sony/SonyBlock.h"
#include "sony/SonyCommands.h"
#include "timecode/TimeCode.h"
#include "tools/host/Terminal.h"
#include "tools/machctl/Families.h"
#include "tools/machctl/Session.h"
#include "tools/machctl/Stopping.h"

namespace machctl_cli {
namespace {

// Fixed notation from 100 up, so that 100000 reads +100000x (the protocol's speeds run to
// about 930000x); three significant digits below.
std::string Speed(double speed) {
    char text[400];  // room for the digits of the largest double
    std::snprintf(text, sizeof text, std::fabs(speed) < 100 ? "%+.3gx" : "%+.0fx", speed);
    return text;
}

// Shuttle and var: the speed asked, and what the frame sent (21 cc N) means, read from its
// bytes alone: jog forward at N = 0 is the still picture, whatever speed rounded to it.
int RunAtSpeed(Session& session, const std::string& operation,
               const std::function<long(double)>& command) {
    const double speed = session.Given().speed;
    const long result = command(speed);
    const std::vector<unsigned char> frame = session.Machine().LastFrame();
    if (result != 0) {
        return session.Fail(operation, result);
    }
    using namespace machctl::sony;
    const unsigned char sent = frame.size() >= 2 ? frame[1] : 0;
    const unsigned char data = frame.size() >= 3 ? frame[2] : 0;
    const bool still = sent == kJogForward && data == 0;
    const bool jog = sent == kJogForward || sent == kJogReverse;
    const bool reverse = sent == kJogReverse || sent == kVarReverse || sent == kShuttleReverse;
    const double magnitude = std::fabs(speed);
    const double fastest = SonySpeedOfData(255);
    const double slowest = SonySpeedOfData(0);
    const bool clamped = speed != 0.0 && (magnitude > fastest || magnitude < slowest);
    const double effective = still ? 0.0 : (reverse ? -1 : 1) * SonySpeedOfData(data);
    const std::string sentAs = still ? "still" : (jog ? "jog" : operation);
    const std::string byte = HexBytes({data});
    Report report(session.Given().json, operation, true);
    report.Add("speed", speed, Speed(speed));
    report.Add("effective_speed", effective, Speed(effective));
    report.Text("sent_as", sentAs);
    report.Add("speed_byte", data, byte);
    report.Text("frame", HexBytes(frame));
    report.Flag("clamped", clamped);
    if (clamped) {
        Note("the speed is beyond the protocol's range (" + Speed(slowest) + " to " +
             Speed(fastest) + "): clamped to speed byte " + byte + ", sent as " + sentAs + " " +
             Speed(effective));
    }
    session.AddTimeCode(report);
    report.Print();
    return kExitOk;
}

// The frames from one reading to a later one on the 24-hour clock, which wraps at midnight: the
// difference of the counts modulo a day's frames at the tape's rate, in (-day/2, day/2].
long FramesMoved(CTimeCode& from, CTimeCode& to) {
    CTimeCode midnight(from.GetTimeCodeFormat());
    midnight.SetHours(24);
    const long day = midnight.GetTotalFrames();
    long moved = (static_cast<long>(to.GetTotalFrames()) - from.GetTotalFrames()) % day;
    if (moved > day / 2) {
        moved -= day;
    } else if (moved <= -day / 2) {
        moved += day;
    }
    return moved;
}

}  // namespace

bool ParseShuttleSpeed(Options* options, std::string* error) {
    if (ParseDecimalDouble(options->argument, &options->speed)) {
        return true;
    }
    *error = "the shuttle speed must be a decimal number, such as 2, -0.5 or 1e3, not '" +
             options->argument + "'";
    return false;
}

int RunShuttle(Session& session) {
    return RunAtSpeed(session, "shuttle",
                      [&session](double speed) { return session.Machine().Shuttle(speed); });
}

bool ParseVarSpeed(Options* options, std::string* error) {
    if (ParseDecimalDouble(options->argument, &options->speed) && options->speed != 0) {
        return true;
    }
    *error = "the var speed must be a decimal number other than zero, such as 0.5 or -2, not '" +
             options->argument + "' (pause holds a still picture)";
    return false;
}

int RunVar(Session& session) {
    return RunAtSpeed(session, "var",
                      [&session](double speed) { return session.Machine().Var(speed); });
}

bool ParseFrames(Options* options, std::string* error) {
    if (ParseDecimalLong(options->argument, INT32_MIN, INT32_MAX, &options->frames)) {
        return true;
    }
    *error = "jog takes a whole number of frames, not '" + options->argument + "'";
    return false;
}

int RunJog(Session& session) {
    if (const int refused = session.RefuseWithoutState("jog", "the still picture")) {
        return refused;
    }
    if (const int refused = session.RefuseWithoutTape("jog")) {
        return refused;
    }
    CommandMachine& machine = session.Machine();
    const long frames = session.Given().frames;
    // The still point, where the jog's run begins, read on the worker: known once it is there.
    CTimeCode start;
    std::atomic<bool> known{false};
    const bool terminal = machctl_host::UpdatesInPlace(machctl_host::Stream::Error);
    auto progress = [&] {
        CTimeCode now;
        if (!terminal || !known || machine.GetTimeCode(now) != 0) {
            return;
        }
        std::fprintf(stderr, "\rjog: %ld frames to go   ", frames - FramesMoved(start, now));
        std::fflush(stderr);
    };
    // Both count the move from the still point, across midnight: the fast jog its own, the
    // base jog (--specified) from the still this command holds before it.
    const bool specified = session.Given().specified;
    long fastMoved = 0;
    long result = 0;
    auto jog = [&] {
        if (!specified) {
            // The fast jog counts from a still point of its own; the progress counts from here.
            known = machine.GetTimeCode(start) == 0;
            return machine.JogFast(frames, &fastMoved);
        }
        known = machine.HoldStill(start) == 0;
        return machine.Jog(frames);
    };
    const bool ended = RunUntilStopped(jog, progress, &result);
    if (terminal) {
        std::fprintf(stderr, "\r\033[K");  // the progress line, before any report
    }
    if (!ended) {
        session.StopAndEnd("jog");
    }
    if (result != 0) {
        return session.Fail("jog", result);
    }
    Report report(session.Given().json, "jog", true);
    report.Word("done", "jog").Number("frames", frames);
    CTimeCode timeCode;
    if (session.AddTimeCode(report, &timeCode) && (known || !specified)) {
        report.Number("moved", specified ? FramesMoved(start, timeCode) : fastMoved);
    }
    report.Print();
    return kExitOk;
}

}  // namespace machctl_cli
