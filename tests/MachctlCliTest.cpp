// The machctl command as a user runs it: exit codes, messages, and each command once against
// an emulated deck (--emulate maps every probed port away from the machine's own devices).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

struct CliRun {
    int exit;
    std::string output;
};

CliRun Machctl(const std::string& arguments, const std::string& input = "") {
    std::string command = std::string(MACHCTL_CLI_PATH) + " " + arguments + " 2>&1";
    if (!input.empty()) {
        command = "printf '" + input + "' | " + command;
    } else {
        command += " </dev/null";
    }
    CliRun run{-1, ""};
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        run.output += buffer;
    }
    const int status = pclose(pipe);
    run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

bool Has(const CliRun& run, const std::string& text) {
    return run.output.find(text) != std::string::npos;
}

TEST(MachctlCli, UsageErrorsExitTwoBeforeAnythingIsSent) {
    struct Case {
        const char* arguments;
        const char* message;
    };
    const Case cases[] = {
        {"--emulate cue 25:99:99:99", "is not a timecode"},
        {"--emulate shuttle fast", "must be a number"},
        {"--emulate shuttle nan", "must be a number"},
        {"--port -3 play", "--port takes a port index"},
        {"--port 256 play", "--port takes a port index"},
        {"--emulate jog 1.5", "whole number of frames"},
        {"--emulate jog", "takes one argument"},
        {"--emulate play now", "takes no arguments"},
        {"--emulate rewind", "unknown command"},
        {"", "no command given"},
        {"--frobnicate play", "unknown option"},
        {"--emulate=delay=20 play", "bad value"},
        {"--emulate --device /dev/null play", "give one"},
        {"--watch play", "go with 'tc'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const CliRun run = Machctl(c.arguments);
        EXPECT_EQ(run.exit, 2) << run.output;
        EXPECT_TRUE(Has(run, c.message)) << run.output;
    }
}

TEST(MachctlCli, HelpForTheToolAndEveryCommand) {
    const CliRun help = Machctl("--help");
    EXPECT_EQ(help.exit, 0);
    EXPECT_TRUE(Has(help, "usage: machctl"));
    for (const char* command : {"list", "status", "tc", "play", "stop", "rew", "ff", "eject",
                                "release", "pause", "shuttle", "jog", "cue", "caps", "watch"}) {
        SCOPED_TRACE(command);
        const CliRun run = Machctl(std::string(command) + " --help");
        EXPECT_EQ(run.exit, 0);
        EXPECT_TRUE(Has(run, std::string("usage: machctl [options] ") + command));
    }
}

TEST(MachctlCli, EachCommandAgainstAnEmulatedDeck) {
    struct Case {
        const char* arguments;
        const char* shows;
    };
    const Case cases[] = {
        {"--emulate list", "Sony (COM1)"},
        {"--emulate status", "state:     stop"},
        {"--emulate tc", "01:00:00:00"},
        {"--emulate tc --watch --count 2", "timecode:  01:00:00:00"},
        {"--emulate play", "done:      play"},
        {"--emulate stop", "done:      stop"},
        {"--emulate rew", "done:      rewind"},
        {"--emulate ff", "done:      fast forward"},
        {"--emulate eject", "done:      eject"},
        {"--emulate release", "done:      release tape"},
        {"--emulate pause", "done:      pause"},
        {"--emulate shuttle -2.5", "shuttle at -2.5x"},
        {"--emulate jog 3", "timecode:  01:00:00:03"},
        {"--emulate cue 01:00:10:00", "done:      cue to 01:00:10:00"},
        {"--emulate caps", "shuttle:   yes"},
        {"--emulate --port 3 status", "remote:    yes"},
        {"--emulate=format=df,start=00:10:00:00 tc", "00:10:00;00"},
        {"--json --emulate status", "\"state\": \"stop\""},
        {"--json --emulate list", "\"name\": \"Sony (COM1)\", \"port\": 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const CliRun run = Machctl(c.arguments);
        EXPECT_EQ(run.exit, 0) << run.output;
        EXPECT_TRUE(Has(run, c.shows)) << run.output;
    }
    const CliRun watch = Machctl("--emulate watch", " q");
    EXPECT_EQ(watch.exit, 0) << watch.output;
    EXPECT_TRUE(Has(watch, "last: play: done")) << watch.output;
}

// A failure the deck's status explains is explained in those words.
TEST(MachctlCli, FailuresSayWhatTheDeckReports) {
    struct Case {
        const char* arguments;
        const char* reason;
    };
    const Case cases[] = {
        {"--emulate=local play", "local mode"},
        {"--emulate=no-tape play", "no tape"},
        {"--emulate=fault=nak stop", "no Sony 9-pin deck answers on COM1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const CliRun run = Machctl(c.arguments);
        EXPECT_EQ(run.exit, 1) << run.output;
        EXPECT_TRUE(Has(run, c.reason)) << run.output;
    }
    const CliRun local = Machctl("--emulate=local play");
    EXPECT_TRUE(Has(local, "MACHERR_PLAY_FAILED (0xC10E0010)")) << local.output;
}

}  // namespace
