// machctl serve's configuration, as read from its TOML file (ServeConfig.cpp reads and checks
// it; docs/serve.md documents each key). Defaults are the safe ones: every listener on
// loopback, the text protocol open to loopback only. The file's keys:
//
//   [server]
//   http = ["127.0.0.1:8093", "[::1]:8093"]      # HTTP, WebSocket and the panel
//   token_file = "/var/lib/machctl/serve.token"  # default: $STATE_DIRECTORY, else
//                                                # $XDG_STATE_HOME or ~/.local/state, /machctl/;
//                                                # Windows: %ProgramData%\machctl\serve.token
//   allowed_hosts = ["studio-a.example"]          # Host names besides the addresses, localhost
//   allow = ["127.0.0.0/8", "::1/128"]            # who may use the text protocol
//   panel = "/usr/share/machctl/panel"            # the panel's files (Windows: beside the .exe)
//   [server.limits]
//   max_line_bytes = 1024, max_message_bytes = 65536, max_clients = 16,
//   commands_per_second = 50, max_queued_bytes = 1048576
//
//   [[deck]]                                      # one table a deck
//   name = "vtr1"
//   device = "/dev/ttyUSB0"                       # or "rfc2217://host:port", "tcp://host:port";
//                                                # Windows: "COM3", "\\.\COM12"
//   rate = "29.97"                                # "30", "25", "24", "deck" (the default)
//   status_every = 1, fixed_timing = false, link_delay_ms = 50, connect_timeout_ms = 2000,
//   status_bytes = 10, timecode = "auto"          # as machctl's --timecode
//   hyperdeck = ["127.0.0.1:9993", "[::1]:9993"]  # default: loopback on 9993 + the deck's index
#ifndef MACHCTL_TOOLS_SERVE_SERVECONFIG_H
#define MACHCTL_TOOLS_SERVE_SERVECONFIG_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "monitor/DeckMonitor.h"
#include "sony/SonyDeckDefs.h"

namespace machctl_serve {

// A TCP listening address: "127.0.0.1", "::1", "0.0.0.0", "::" or a host's address, and a port.
struct ListenAddress {
    std::string host;
    std::uint16_t port = 0;
};

// A network a client may come from (the text protocol's allow-list): "192.168.10.0/24",
// "::1/128".
struct AllowedNetwork {
    std::string text;             // as written, for messages
    unsigned char address[16]{};  // IPv4 as IPv4-mapped IPv6 (::ffff:a.b.c.d)
    int prefixBits = 128;
};

// Bounds on what any client may ask of the server.
struct ServeLimits {
    std::size_t maxLineBytes = 1024;                // a text-protocol line, or an HTTP header line
    std::size_t maxMessageBytes = 65536;            // an HTTP body or a WebSocket message
    std::size_t maxClientsPerListener = 16;         // at least 8 a deck on the text protocol
    double commandsPerSecond = 50;                  // per client, with a burst of as many
    std::size_t maxQueuedBytesPerClient = 1 << 20;  // a client that reads no more is dropped
};

struct DeckConfig {
    std::string name;    // [a-z0-9_-], unique: "vtr1"
    std::string device;  // a path, "rfc2217://host:port" or "tcp://host:port"
    EDeckMonitorRate rate = eDeckMonitorRateDeck;  // "29.97", "30", "25", "24", "deck"
    int statusEvery = 1;                           // frames between status reads
    bool fixedTiming = false;                      // the base timing, no prompt replies
    long linkDelayMs = -1;                         // reply allowance; -1 the port's own
    long connectTimeoutMs = 2000;                  // network devices
    int statusBytes = 10;                          // status bytes read (1..16)
    ESonyTimeSource timeSource = eSonyTimeSourceAuto;
    std::vector<ListenAddress> hyperdeck;  // default: 127.0.0.1 and ::1 on 9993 + the deck's index
    int line = 0;                          // where its table starts in the file, for messages
};

struct ServeConfig {
    std::string path;  // the file read
    // HTTP, WebSocket and the panel; default 127.0.0.1:8093 and [::1]:8093.
    std::vector<ListenAddress> http;
    // The bearer token's file: created at first start (0600, the service user's) when a web
    // listener is not on loopback.
    std::string tokenFile;
    // Host names the HTTP listener answers to besides its own addresses and "localhost"
    // (checked against Host; Origin must be one of them or absent).
    std::vector<std::string> allowedHosts;
    // Networks allowed on the text protocol's ports; default loopback only.
    std::vector<AllowedNetwork> allow;
    std::string panelDirectory;  // the panel's files; default the installed share directory
    ServeLimits limits;
    std::vector<DeckConfig> decks;
};

// A fault in the file: its line (0 when it is not one line's) and what is wrong in words.
struct ConfigProblem {
    int line = 0;
    std::string message;
};

// Reads and checks the file. False with every problem found (at least one) when it is not a
// config serve can run; the config is then left as it was.
bool ReadServeConfig(const std::string& path, ServeConfig* config,
                     std::vector<ConfigProblem>* problems);
// The same from text already read (the tests, --check on stdin); path names it in messages.
bool ParseServeConfig(const std::string& text, const std::string& path, ServeConfig* config,
                      std::vector<ConfigProblem>* problems);

// The port index a deck's device opens as it is, the system's own name of that port (Windows:
// COMn is n); -1 for a device the server maps to an index of its own (a path, an address).
long SystemPortOf(const std::string& device);

// Whether the address is a loopback one (127.0.0.0/8, ::1): listeners elsewhere need the
// token (web) or an allow-list (text protocol).
bool IsLoopbackHost(const std::string& host);

}  // namespace machctl_serve

#endif
