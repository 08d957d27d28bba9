// What the web listener checks before it does anything a request asks: the Host it was sent to
// (so that a name an attacker points at the loopback address, DNS rebinding, is refused), the
// Origin of a page that sends it (so that a page of another site cannot drive a deck through the
// user's browser), the bearer token on a listener beyond loopback, and how many commands a
// client sends in a second. Pure: no sockets, the time given by the caller.
#ifndef MACHCTL_TOOLS_SERVE_WEBGUARD_H
#define MACHCTL_TOOLS_SERVE_WEBGUARD_H

#include <chrono>
#include <string>
#include <vector>

namespace machctl_serve {

// The name of a Host header's value, lower case, without the port or an IPv6 address's
// brackets: "Studio-A.example:8093" is "studio-a.example", "[::1]:8093" is "::1". Empty when it
// is no host: empty, a bracket left open, a character no host name has.
std::string HostName(const std::string& hostHeader);

// Whether the Host header names one of the names (compared as HostName gives them; the
// listener's own addresses, "localhost", the config's allowed_hosts).
bool HostAllowed(const std::string& hostHeader, const std::vector<std::string>& names);

// Whether a request with this Origin (empty when it had none: a client that is no browser) came
// from the server's own pages: "http://" or "https://" and the request's Host exactly, case
// aside. "null" (a sandboxed frame, a file) is no origin of ours.
bool OriginAllowed(const std::string& origin, const std::string& hostHeader);

// The token an Authorization header carries ("Bearer TOKEN", the scheme in any case), else empty.
std::string BearerToken(const std::string& authorization);

// Whether the token given is the one expected, in a time that does not tell how much of it
// matched. An empty expected token matches nothing.
bool TokenMatches(const std::string& given, const std::string& expected);

// The access token a request's target carries in its query (?access_token=TOKEN): the one way
// a browser's WebSocket can give it. Empty when none.
std::string QueryToken(const std::string& target);

// What the listener knows of a request when it decides whether to take it.
struct RequestFacts {
    std::string host;           // the Host header
    std::string origin;         // the Origin header, empty when none
    std::string authorization;  // the Authorization header, empty when none
    std::string target;         // the request's target, query included
    bool api = false;           // under /api/ (the panel's files need no token)
    bool needsToken = false;    // the listener is beyond loopback
};

// Who the listener answers: the names Host may give, the token when one is needed.
struct AccessPolicy {
    std::vector<std::string> hosts;
    std::string token;
};

// A refusal: its HTTP status, the API's word for it and the words for a person; status 0 when
// the request is taken.
struct Admission {
    unsigned status = 0;
    std::string error;
    std::string message;
};

// Host always; for the API Origin, then the token when the listener needs one (in the
// Authorization header, or the query's access_token).
Admission Admit(const RequestFacts& request, const AccessPolicy& policy);

// At most perSecond commands a second, in bursts of as many (at least one).
class CommandRate {
  public:
    using Clock = std::chrono::steady_clock;
    explicit CommandRate(double perSecond);
    // Takes one command's allowance at the time given: false when there is none left.
    bool Take(Clock::time_point now);
    void SetRate(double perSecond);

  private:
    double m_PerSecond;
    double m_Allowance;
    Clock::time_point m_Last{};
    bool m_Started = false;
};

}  // namespace machctl_serve

#endif
