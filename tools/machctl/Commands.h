// The commands that talk to a deck.
#ifndef MACHCTL_TOOLS_MACHCTL_COMMANDS_H
#define MACHCTL_TOOLS_MACHCTL_COMMANDS_H

#include <functional>
#include <memory>
#include <string>

#include "tools/machctl/DeckMachine.h"
#include "tools/machctl/Options.h"
#include "tools/machctl/Output.h"

namespace machctl_cli {

class Session {
  public:
    explicit Session(const Options& options) : m_Options(options) {}
    // Connects (saying why when it cannot) and runs the command; returns the exit status.
    int Run();

  private:
    int List();
    int Connect();
    int Status();
    int TimeCode();
    int WatchTimeCode();
    int Transport(const std::string& done, const std::function<long()>& operation);
    int Shuttle();
    int Var();
    // Shuttle and var: the speed asked, the byte sent and what it means.
    int RunAtSpeed(const std::string& operation, const std::function<long(double)>& command);
    int Raw();
    // The model, the device type's code, the video system and the tape's frame rate.
    void AddDeviceType(Report& report);
    // "  BVW-75 (20 25), 525/60" for the panel's header; empty without a device type.
    std::string DeckSummary();
    int Jog();
    int Cue();
    int Caps();
    // Refuses a command that would move the tape when the deck cannot: no tape, or local.
    int RefuseWithoutTape(const std::string& operation);
    // Reads the timecode into the report (and *read); false when it cannot be read.
    bool AddTimeCode(Report& report, CTimeCode* read = nullptr);
    int Fail(const std::string& operation, long code);
    int Refuse(const std::string& operation, const std::string& reason);
    [[noreturn]] void StopAndEnd(const std::string& operation);
    // What the deck's status says about a failure, in a person's words; empty when nothing.
    std::string Reason();

    const Options& m_Options;
    std::unique_ptr<CommandMachine> m_Machine;
};

}  // namespace machctl_cli

#endif
