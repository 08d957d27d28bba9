// One run of a command: the options, the machine once connected, and what every command
// reports with (failures, refusals, the timecode, the deck's type).
#ifndef MACHCTL_TOOLS_MACHCTL_SESSION_H
#define MACHCTL_TOOLS_MACHCTL_SESSION_H

#include <memory>
#include <string>
#include <vector>

#include "tools/machctl/DeckMachine.h"
#include "tools/machctl/Options.h"
#include "tools/machctl/Output.h"

namespace machctl_cli {

class Session {
  public:
    explicit Session(const Options& options) : m_Options(options) {}
    // Connects when the command talks to a deck (saying why when it cannot) and runs the
    // command's row; returns the exit status.
    int Run();

    const Options& Given() const { return m_Options; }
    CommandMachine& Machine() { return *m_Machine; }

    // Reads the timecode into the report (and *read); false when it cannot be read.
    bool AddTimeCode(Report& report, CTimeCode* read = nullptr);
    // The model, the device type's code, the video system and the tape's frame rate.
    void AddDeviceType(Report& report);
    // "  BVW-75 (20 25), 525/60" for the panel's header; empty without a device type.
    std::string DeckSummary();
    int Fail(const std::string& operation, long code);
    int Refuse(const std::string& operation, const std::string& reason);
    // Refuses a command that would move the tape when the deck cannot: no tape, or local.
    int RefuseWithoutTape(const std::string& operation);
    // Refuses (a usage error) a command that waits for what only the transport state shows
    // (waitsFor: "the still picture") when --status-bytes does not read the bytes that decide
    // it; 0 otherwise.
    int RefuseWithoutState(const std::string& operation, const std::string& waitsFor);
    // After a stop signal: stops the tape, reports it and ends the process.
    [[noreturn]] void StopAndEnd(const std::string& operation);

  private:
    int Connect();
    // What the deck's status says about a failure, in a person's words; empty when nothing.
    std::string Reason();

    const Options& m_Options;
    std::unique_ptr<CommandMachine> m_Machine;
};

// What the deck's status says about a failure, in a person's words without a colon ("the deck
// is in local mode (its remote switch is off)", no tape); empty when it says nothing. It may
// sense the status, which takes the place of the failed exchange's reply.
std::string FailureReason(CommandMachine& machine);

// "20 01 21"
std::string HexBytes(const std::vector<unsigned char>& bytes);

}  // namespace machctl_cli

#endif
