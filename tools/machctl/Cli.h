// machctl as a function: what main runs, and what the tests run in a process of their own.
#ifndef MACHCTL_TOOLS_MACHCTL_CLI_H
#define MACHCTL_TOOLS_MACHCTL_CLI_H

namespace machctl_cli {

// Parses the command line, keeps the command to the device it names, runs it; returns the
// exit status.
int RunMachctl(int argc, char** argv);

}  // namespace machctl_cli

#endif
