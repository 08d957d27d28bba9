/*
 * Puts a gate and a set of records around the exchanges that go through SendCommandSync: other
 * threads can be shut out, and the last frame, speed, answer, refusal and failure are kept for the
 * caller. The records are atomics or guarded by m_FrameLock, so any thread may read them.
 * m_EndLock orders connecting against the final release.
 */
#include "tools/machctl/DeckMachine.h"

#include "sony/SonyBlock.h"
#include "sony/SonyCommands.h"
#include "timecode/TimeCode.h"

namespace machctl_cli {

using namespace machctl::sony;

void CommandMachine::KeepLineForThisThread() {
    m_Keeper = std::this_thread::get_id();
    m_LineKept = true;  // publishes m_Keeper to the threads that see the switch
}

// The line is kept first, so other threads' new exchanges already fail while this one waits for
// m_EndLock. A connection attempt then either finishes before the port closes or finds m_Ended set
// and returns 0.
void CommandMachine::ReleaseForGood() {
    KeepLineForThisThread();
    std::lock_guard<std::mutex> guard(m_EndLock);
    m_Ended = true;
    ReleaseHardware();
}

// A deck already in pause goes straight to the final reading. Otherwise the first reading is only
// the reference for the steadiness wait.
long CommandMachine::HoldStill(CTimeCode& still) {
    if (GetDeviceState() != eMachineStatePause) {
        long result = Pause();
        if (result == 0) {
            result = WaitForPause();
        }
        CTimeCode settling;
        if (result == 0) {
            GetTimeCode(still);
            result = WaitForSteadyTimeCode(settling, still);
        }
        if (result != 0) {
            return result;
        }
    }
    return GetTimeCode(still);
}

unsigned char CommandMachine::EstablishCommunication() {
    std::lock_guard<std::mutex> guard(m_EndLock);
    return m_Ended ? 0 : DeckBase::EstablishCommunication();
}

std::vector<unsigned char> CommandMachine::LastFrame() {
    std::lock_guard<std::mutex> guard(m_FrameLock);
    return m_LastFrame;
}

long CommandMachine::SendCommandSync(long sendLength, unsigned char* frame, long replyLength,
                                     unsigned char* reply) {
    // Tested before anything is recorded, so a shut-out exchange leaves all the records as they
    // were.
    if (m_LineKept && std::this_thread::get_id() != m_Keeper) {
        return MACHERR_SEND_FAILED;
    }
    {
        std::lock_guard<std::mutex> guard(m_FrameLock);
        m_LastFrame.assign(frame, frame + (sendLength > 0 ? sendLength : 0));
    }
    if (sendLength >= 3 && frame[0] == kVariableSpeed) {
        const bool reverse =
            frame[1] == kJogReverse || frame[1] == kVarReverse || frame[1] == kShuttleReverse;
        const bool forward =
            frame[1] == kJogForward || frame[1] == kVarForward || frame[1] == kShuttleForward;
        // A forward jog with a zero speed byte is the still picture, recorded as exactly 0.
        const bool still = frame[1] == kJogForward && frame[2] == 0;
        if (reverse || forward) {
            m_LastCommandedSpeed = still ? 0.0 : (reverse ? -1 : 1) * SonySpeedOfData(frame[2]);
        }
    }
    const long result = DeckBase::SendCommandSync(sendLength, frame, replyLength, reply);
    unsigned char nakBits = 0;
    // A NAK arrives with result 0, so it counts as an answer, not as a failure.
    const bool refused = result == 0 && replyLength > 0 &&
                         SonyIsNak(reply, static_cast<std::size_t>(replyLength), &nakBits) != 0;
    m_LastRefusal = refused ? nakBits : -1;
    if (result == 0) {
        m_LastAnswer = std::chrono::steady_clock::now().time_since_epoch().count();
    } else {
        m_LastFailure = result;
    }
    return result;
}

std::chrono::steady_clock::time_point CommandMachine::LastAnswer() {
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(m_LastAnswer));
}

std::unique_ptr<CommandMachine> CreateMachine() {
    return std::unique_ptr<CommandMachine>(new CommandMachine);
}

}  // namespace machctl_cli
