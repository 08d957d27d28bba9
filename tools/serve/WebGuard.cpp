/*
 * Decides from plain strings and a caller's clock whether a request is taken. Admit is the entry:
 * it checks Host, then for API requests Origin and, where needed, the token, and returns the first
 * refusal. HostName reduces a Host header to a bare lower-case name and turns a malformed one into
 * an empty string, which HostAllowed refuses. BearerToken and QueryToken extract the token that
 * TokenMatches compares. CommandRate stands apart as a token bucket and is the one piece here that
 * keeps state between calls.
 */
#include "tools/serve/WebGuard.h"

#include <algorithm>
#include <cctype>

namespace machctl_serve {
namespace {

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && Lower(a) == Lower(b);
}

// Letters, digits, '-', '.', '_' for names and IPv4; with ':' inside brackets for IPv6.
bool IsHostCharacter(unsigned char c, bool bracketed) {
    return std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || (bracketed && c == ':');
}

}  // namespace

std::string HostName(const std::string& hostHeader) {
    std::string name;
    std::size_t end = 0;
    if (!hostHeader.empty() && hostHeader[0] == '[') {
        const std::size_t close = hostHeader.find(']');
        if (close == std::string::npos) {
            return "";
        }
        name = hostHeader.substr(1, close - 1);
        end = close + 1;
    } else {
        end = hostHeader.find(':');
        if (end == std::string::npos) {
            end = hostHeader.size();
        }
        name = hostHeader.substr(0, end);
    }
    // Brackets push end past the name's length: "[::1]:8093" has a name of 3 characters and end at
    // 5, while "localhost:8093" has 9 for both. A ':' inside the name is accepted in the first
    // form alone.
    const bool bracketed = end > name.size();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [bracketed](unsigned char c) {
            return IsHostCharacter(c, bracketed);
        })) {
        return "";
    }
    if (end < hostHeader.size()) {
        // A port: ':' and digits only.
        const std::string port = hostHeader.substr(end);
        // "localhost:" leaves just ":" here and is refused, as is anything but a port after a
        // closing bracket.
        if (port.size() < 2 || port[0] != ':' ||
            !std::all_of(port.begin() + 1, port.end(),
                         [](unsigned char c) { return std::isdigit(c) != 0; })) {
            return "";
        }
    }
    // "studio-a.example." is the same host as "studio-a.example".
    if (!bracketed && name.back() == '.') {
        // A header of "." becomes empty here, so it counts as no host.
        name.pop_back();
    }
    return Lower(name);
}

bool HostAllowed(const std::string& hostHeader, const std::vector<std::string>& names) {
    const std::string name = HostName(hostHeader);
    if (name.empty()) {
        return false;
    }
    return std::any_of(names.begin(), names.end(),
                       [&name](const std::string& allowed) { return Lower(allowed) == name; });
}

bool OriginAllowed(const std::string& origin, const std::string& hostHeader) {
    if (origin.empty()) {
        return true;
    }
    if (hostHeader.empty()) {
        return false;
    }
    // The port takes part in the comparison: a page served from port 9000 is foreign to a Host
    // ending in ":8093".
    return EqualsIgnoringCase(origin, "http://" + hostHeader) ||
           EqualsIgnoringCase(origin, "https://" + hostHeader);
}

std::string BearerToken(const std::string& authorization) {
    const std::string scheme = "bearer ";
    if (authorization.size() <= scheme.size() ||
        Lower(authorization.substr(0, scheme.size())) != scheme) {
        return "";
    }
    std::string token = authorization.substr(scheme.size());
    const std::size_t first = token.find_first_not_of(' ');
    const std::size_t last = token.find_last_not_of(' ');
    return first == std::string::npos ? "" : token.substr(first, last - first + 1);
}

bool TokenMatches(const std::string& given, const std::string& expected) {
    if (expected.empty()) {
        return false;
    }
    // Every byte of the expected token is compared, whatever the given one holds.
    unsigned difference = given.size() == expected.size() ? 0u : 1u;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Zero stands in past the end of the given token. The length check above has already set
        // difference, so "abcd" given for "abc" fails although every compared byte agrees.
        const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        difference |= g ^ static_cast<unsigned char>(expected[i]);
    }
    return difference == 0;
}

std::string QueryToken(const std::string& target) {
    const std::string key = "access_token=";
    const std::size_t query = target.find('?');
    std::size_t at = query == std::string::npos ? std::string::npos : target.find(key, query);
    // The key must start a parameter: in "?my_access_token=x&access_token=y" the first hit follows
    // '_' and is skipped. The search starts at '?', so at - 1 is a valid index.
    while (at != std::string::npos && target[at - 1] != '?' && target[at - 1] != '&') {
        at = target.find(key, at + 1);
    }
    if (at == std::string::npos) {
        return "";
    }
    const std::size_t start = at + key.size();
    const std::size_t end = target.find('&', start);
    return target.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

Admission Admit(const RequestFacts& request, const AccessPolicy& policy) {
    if (!HostAllowed(request.host, policy.hosts)) {
        return {403, "unknown_host",
                "this server does not answer to that host name (see allowed_hosts)"};
    }
    if (!request.api) {
        return {};
    }
    if (!OriginAllowed(request.origin, request.host)) {
        return {403, "foreign_origin", "a page of another origin may not use this server"};
    }
    if (request.needsToken) {
        const std::string bearer = BearerToken(request.authorization);
        // A bearer token in the header wins; the query is read only when the header gives none.
        const std::string given = bearer.empty() ? QueryToken(request.target) : bearer;
        if (!TokenMatches(given, policy.token)) {
            return {401, "no_token",
                    "this listener needs its bearer token (Authorization: Bearer TOKEN)"};
        }
    }
    return {};
}

CommandRate::CommandRate(double perSecond) : m_PerSecond(1), m_Allowance(1) {
    SetRate(perSecond);
    m_Allowance = m_PerSecond;
}

void CommandRate::SetRate(double perSecond) {
    // A rate below 1 would cap the allowance under the one unit Take needs, and no command would
    // ever pass.
    m_PerSecond = perSecond > 1 ? perSecond : 1;
    m_Allowance = std::min(m_Allowance, m_PerSecond);
}

bool CommandRate::Take(Clock::time_point now) {
    if (m_Started && now > m_Last) {
        const double seconds = std::chrono::duration<double>(now - m_Last).count();
        // The refill is proportional and capped at one second's worth: at 4 a second, an empty
        // allowance holds 1 again after 0.25 s. Fractions stay in the allowance, so refused calls
        // lose nothing.
        m_Allowance = std::min(m_PerSecond, m_Allowance + seconds * m_PerSecond);
    }
    if (!m_Started || now > m_Last) {
        m_Last = now;
    }
    m_Started = true;
    if (m_Allowance < 1) {
        return false;
    }
    m_Allowance -= 1;
    return true;
}

}  // namespace machctl_serve
