// machctl: drives a Sony 9-pin deck through the machine-control library.
#include "tools/machctl/Cli.h"

int main(int argc, char** argv) {
    return machctl_cli::RunMachctl(argc, argv);
}
