// The command line: global options, one command and its arguments, checked before anything
// is sent.
#ifndef MACHCTL_TOOLS_MACHCTL_OPTIONS_H
#define MACHCTL_TOOLS_MACHCTL_OPTIONS_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture/CaptureRunner.h"
#include "monitor/DeckMonitor.h"
#include "serial/SerialPortPaths.h"
#include "sony/SonyDeckDefs.h"
#include "tools/machctl/Arguments.h"

namespace machctl_cli {

struct CommandRow;
struct TransportWord;

// Enumeration probes these port indices, 0 to 4.
const long kProbedPorts = 5;

struct Options {
    long port = 1;
    std::string device;  // --device PATH: the only device file the command opens
    std::uint32_t connectTimeoutMs = MACHCTL_CONNECT_TIMEOUT_DEFAULT_MS;  // --connect-timeout
    bool emulate = false;
    std::string emulateOptions;
    bool json = false;
    // How the machine talks to the deck
    ESonyTimeSource timeSource = eSonyTimeSourceAuto;  // --timecode
    int statusBytes = 15;                              // --status-bytes
    bool fixedTiming = false;                          // --fixed-timing: prompt replies off
    long linkDelay = SONY_REPLY_ALLOWANCE_DEFAULT;     // --link-delay: the reply allowance
    std::string command;
    const CommandRow* row = nullptr;  // the command's row in the table
    // tc
    bool watch = false;
    long count = 0;  // readings before tc --watch ends; 0: until stopped
    // The arguments, parsed once
    std::string argument;                      // as typed
    const TransportWord* transport = nullptr;  // a transport's word and its call
    std::vector<std::string> rawWords;
    std::vector<unsigned char> rawBlock;  // raw: the command block, without its checksum
    double speed = 0;
    long frames = 0;
    bool specified = false;        // jog --specified: CSonyMachine's own jog, not the fast one
    std::uint32_t targetWord = 0;  // the cue target's time word
    bool wait = false;             // cue --wait
    long timeoutSeconds = 120;     // the bound of cue --wait
    // log: the options as typed, then checked
    std::string logOutput;  // empty: standard output
    bool logAppend = false;
    bool logForce = false;
    std::string logFormatText;
    bool logUserBits = false;
    std::string logCountText;
    std::string logDurationText;
    std::string logRateText;
    bool logCsv = false;  // --format csv
    long logSeconds = 0;  // --duration; 0: until stopped (count is --count's frames)
    int logRate = 0;      // --rate as an EDeckMonitorRate; 0: the tape's
    // capture: the options as typed, then checked into the run's options and the list read
    std::string captureOutput = ".";
    std::string capturePrerollText;
    std::string capturePostrollText;
    std::string captureHandlesText;
    std::string captureCueTimeoutText;
    std::string captureLockTimeoutText;
    std::string captureOnStart;
    std::string captureOnStop;
    bool captureKeepGoing = false;
    bool captureSplitOnBreak = false;
    bool captureResume = false;
    bool captureRewind = false;
    bool captureDryRun = false;
    SCaptureOptions capture{};                  // from CaptureDefaultOptions and the above
    std::shared_ptr<CCaptureList> captureList;  // the list read from the argument's file
    // serve
    bool serveCheck = false;           // --check: read the config, say what is wrong, serve nothing
    bool serveRotateToken = false;     // --rotate-token: a new token in the token file
    bool serveInstallService = false;  // --install-service: the Windows service for the config
    bool serveRemoveService = false;   // --remove-service
    bool serveAsService = false;       // --service: as the service manager starts it
};

// Parses the command line. Returns -1 when the command should run, else the exit status
// (help and --version printed: 0; a usage error reported: 2).
int ParseCommandLine(int argc, char** argv, Options* options);

// A --timecode word (ltc, vitc, timer1, timer2, auto) as its source; false for another word.
bool ParseTimeSource(const std::string& word, ESonyTimeSource* source);
// A monitor's rate as log's --rate takes it (29.97, 30, 25, 24); false for another word.
bool ParseMonitorRate(const std::string& word, EDeckMonitorRate* rate);

// The global options as the synopsis shows them: "--port N", "--fixed-timing", ...
std::vector<std::string> GlobalOptionSynopses();

}  // namespace machctl_cli

#endif
