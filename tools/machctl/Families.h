// The commands' own code, by family: what the command table's rows parse and run.
#ifndef MACHCTL_TOOLS_MACHCTL_FAMILIES_H
#define MACHCTL_TOOLS_MACHCTL_FAMILIES_H

#include <string>

#include "monitor/DeckEvents.h"
#include "sony/SonyDeckDefs.h"

namespace machctl_cli {

class Session;
struct Options;

// The frame log (LogCommand.cpp).
bool ParseLogOptions(Options* options, std::string* error);
int RunLog(Session& session);
// The name of a monitor event's kind in the log and the server's event stream ("transport",
// "near_eot", "line_lost"); null for the frames' readings and the listener's failures.
const char* EventName(EDeckEventKind kind);

// Capture lists (CaptureCommand.cpp): the options checked and the list read, then the run.
bool ParseCaptureOptions(Options* options, std::string* error);
int RunCapture(Session& session);

// Transport (TransportCommands.cpp): play, stop, ..., edit on|off, local, step: the row's
// words and their library calls.
bool ParseTransportWord(Options* options, std::string* error);
int RunTransport(Session& session);

// Time and cue (TimeCommands.cpp).
int RunTimeCode(Session& session);
bool ParseCueTarget(Options* options, std::string* error);
int RunCue(Session& session);

// Jog, shuttle and var (SpeedCommands.cpp).
bool ParseShuttleSpeed(Options* options, std::string* error);
int RunShuttle(Session& session);
bool ParseVarSpeed(Options* options, std::string* error);
int RunVar(Session& session);
bool ParseFrames(Options* options, std::string* error);
int RunJog(Session& session);

// Raw blocks (RawCommand.cpp).
bool ParseRawBlock(Options* options, std::string* error);
// "ack", "nak", "data"; "none" for no reply.
const char* ReplyKindName(ESonyReplyKind kind);
int RunRaw(Session& session);

// Status and capabilities (StatusCommands.cpp).
int RunStatus(Session& session);
int RunCaps(Session& session);

// Ports (Ports.cpp): enumeration and the serial devices present.
int RunList(Session& session);
int RunPorts(Session& session);

// The server (tools/serve/ServeCommand.cpp).
int RunServe(Session& session);

// The panel (Panel.cpp).
int RunWatch(Session& session);

}  // namespace machctl_cli

#endif
