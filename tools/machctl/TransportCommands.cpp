// The transport commands: each word a row takes is one library call.
#include "tools/machctl/CommandTable.h"
#include "tools/machctl/Families.h"
#include "tools/machctl/Session.h"

namespace machctl_cli {

// options->row must be set beforehand. On success options->transport is non-null, which
// RunTransport relies on when it dereferences it without a test.
bool ParseTransportWord(Options* options, std::string* error) {
    const CommandRow& row = *options->row;
    options->transport = FindWord(row, options->argument);
    if (options->transport == nullptr) {
        *error = options->command + " takes " + row.wanted + ", not '" + options->argument + "'";
        return false;
    }
    return true;
}

int RunTransport(Session& session) {
    const TransportWord& word = *session.Given().transport;
    CommandMachine& machine = session.Machine();
    // The table's word holds a pointer to a CommandMachine method, so a new word needs a table
    // entry and no branch here. Its done text names the action in both the failure and the success
    // report.
    const long result = (machine.*word.operation)();
    if (result != 0) {
        return session.Fail(word.done, result);
    }
    Report report(session.Given().json, session.Given().command, true);
    report.Word("done", word.done);
    session.AddTimeCode(report);
    report.Print();
    return kExitOk;
}

}  // namespace machctl_cli
