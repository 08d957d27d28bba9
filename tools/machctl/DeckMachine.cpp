#include "tools/machctl/DeckMachine.h"

namespace machctl_cli {

void CommandMachine::KeepLineForThisThread() {
    m_Keeper = std::this_thread::get_id();
    m_LineKept = true;  // publishes m_Keeper to the threads that see the switch
}

std::vector<unsigned char> CommandMachine::LastFrame() {
    std::lock_guard<std::mutex> guard(m_FrameLock);
    return m_LastFrame;
}

long CommandMachine::SendCommandSync(long sendLength, unsigned char* frame, long replyLength,
                                     unsigned char* reply) {
    if (m_LineKept && std::this_thread::get_id() != m_Keeper) {
        return MACHERR_SEND_FAILED;
    }
    {
        std::lock_guard<std::mutex> guard(m_FrameLock);
        m_LastFrame.assign(frame, frame + (sendLength > 0 ? sendLength : 0));
    }
    const long result = DeckBase::SendCommandSync(sendLength, frame, replyLength, reply);
    const bool refused = result == 0 && replyLength >= 3 && reply[0] == 0x11 && reply[1] == 0x12;
    m_LastRefusal = refused ? reply[2] : -1;
    if (result == 0) {
        m_LastAnswer = std::chrono::steady_clock::now().time_since_epoch().count();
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
