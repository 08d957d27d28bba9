/*
 * Turns the text of a serve config, a TOML file, into the settings the server runs on, and
 * collects what is wrong with it as problems that carry line numbers. Reading starts from a set of
 * defaults; the [server] table and then each [[deck]] table replace what they give, and a last
 * pass compares the listeners of the web and the decks with each other. The helpers share one
 * Reader, which reports a bad value and goes on, so one run shows many mistakes at once. The
 * caller's config is written at the very end, and just when the problem list is empty.
 */
#include "tools/serve/ServeConfig.h"

#include <limits.h>

#include <toml++/toml.h>
#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include "serial/SerialPortPaths.h"
#include "tools/host/SerialPorts.h"
#include "tools/host/ServeHost.h"
#include "tools/machctl/Options.h"
#include "tools/serve/ServeLog.h"

namespace machctl_serve {
namespace {

// A deck without its own addresses gets this port plus its place in the file: the first 9993, the
// second 9994.
const std::uint16_t kFirstHyperDeckPort = 9993;  // the protocol's own port, the first deck's
const std::uint16_t kHttpPort = 8093;
const char* const kLoopbackHosts[] = {"127.0.0.1", "::1"};
const char* const kLoopbackNetworks[] = {"127.0.0.0/8", "::1/128"};
const std::size_t kLongestName = 32;
const char kTokenFileName[] = "serve.token";

// One bounded number of the file: its key, its range.
struct Bound {
    // Both ends are allowed values, and the key stands both for the lookup in the table and for
    // the message, so the two cannot drift apart. The range has to fit the type of the setting it
    // is read into, as Integer casts after checking it.
    const char* key;
    long long low;
    long long high;
};
const Bound kMaxLineBytes = {"max_line_bytes", 64, 65536};
const Bound kMaxMessageBytes = {"max_message_bytes", 1024, 16 << 20};
const Bound kMaxClients = {"max_clients", 1, 4096};
const Bound kMaxQueuedBytes = {"max_queued_bytes", 4096, 1LL << 30};
const Bound kStatusEvery = {"status_every", 1, 1000};
const Bound kLinkDelay = {"link_delay_ms", 0, SONY_REPLY_ALLOWANCE_MAX};
const Bound kConnectTimeout = {"connect_timeout_ms", MACHCTL_CONNECT_TIMEOUT_MIN_MS,
                               MACHCTL_CONNECT_TIMEOUT_MAX_MS};
const Bound kStatusBytes = {"status_bytes", 1, 15};
const double kMostCommandsPerSecond = 10000;

// Holds for nodes that came out of the parser; these carry their place in the source text.
int LineOf(const toml::node& node) {
    return static_cast<int>(node.source().begin.line);
}

// The checks of one file, each problem kept with its line.
class Reader {
  public:
    // The path is kept by reference and the problems by pointer, so both must outlive the reader.
    Reader(const std::string& path, std::vector<ConfigProblem>* problems)
        : m_Path(path), m_Problems(problems) {}

    // The file's own bytes in a message (a name, a value) are escaped: what --check prints and
    // the log writes never carries a terminal's control sequences.
    void Problem(int line, const std::string& message) {
        m_Problems->push_back({line, Printable(message, 4 * message.size())});
    }

    // Every key of the table is one of the known ones.
    void OnlyKnownKeys(const toml::table& table, const std::string& where,
                       std::initializer_list<const char*> known) {
        // An unknown key is a problem like the others, not a warning, so a misspelled option fails
        // the file instead of silently leaving its default. A new option must be added to the
        // caller's list as well as read.
        for (auto&& [key, node] : table) {
            bool found = false;
            for (const char* name : known) {
                found = found || key.str() == name;
            }
            if (!found) {
                Problem(LineOf(node), "unknown key '" + std::string(key.str()) + "' in " + where +
                                          " (known: " + Join(known) + ")");
            }
        }
    }

    // False has two meanings: the key is absent, which is no problem yet, or it has the wrong
    // type, which has just been reported. A caller for whom the key is required asks the table
    // again to tell them apart. The value is left as it was in both cases.
    bool String(const toml::table& table, const char* key, std::string* value) {
        const toml::node* node = table.get(key);
        if (node == nullptr) {
            return false;
        }
        if (!node->is_string()) {
            Problem(LineOf(*node), std::string(key) + " takes a string");
            return false;
        }
        *value = node->as_string()->get();
        return true;
    }

    // An absent key leaves the value alone, so the default set beforehand stands.
    void Flag(const toml::table& table, const char* key, bool* value) {
        if (const toml::node* node = table.get(key)) {
            if (node->is_boolean()) {
                *value = node->as_boolean()->get();
            } else {
                Problem(LineOf(*node), std::string(key) + " takes true or false");
            }
        }
    }

    // Absent or refused, the value keeps its default. The comparison is made in the file's 64-bit
    // integer before the cast, so a number too large for the target type is reported rather than
    // cut down. A float is refused even when whole: 64.0 is no integer in TOML.
    template <typename Number>
    void Integer(const toml::table& table, const Bound& bound, Number* value) {
        const toml::node* node = table.get(bound.key);
        if (node == nullptr) {
            return;
        }
        const auto* integer = node->as_integer();
        if (integer == nullptr || integer->get() < bound.low || integer->get() > bound.high) {
            Problem(LineOf(*node), std::string(bound.key) + " takes a whole number from " +
                                       std::to_string(bound.low) + " to " +
                                       std::to_string(bound.high));
            return;
        }
        *value = static_cast<Number>(integer->get());
    }

    // The strings of an array; a problem for anything else.
    bool Strings(const toml::table& table, const char* key, std::vector<std::string>* values,
                 std::vector<int>* lines, int* line) {
        const toml::node* node = table.get(key);
        if (node == nullptr) {
            return false;
        }
        *line = LineOf(*node);
        const toml::array* array = node->as_array();
        if (array == nullptr) {
            Problem(*line, std::string(key) + " takes an array of strings");
            return false;
        }
        // Values and lines grow together, so lines[i] is the line of values[i]. Both are appended
        // to, never cleared here, and a bad item in the middle leaves the earlier ones in them;
        // callers use the lists on true and empty them before using them again.
        for (const toml::node& item : *array) {
            if (!item.is_string()) {
                Problem(LineOf(item), std::string(key) + " takes an array of strings");
                return false;
            }
            values->push_back(item.as_string()->get());
            lines->push_back(LineOf(item));
        }
        return true;
    }

    // Replaces the default addresses as a whole when the key holds an array of strings; absent or
    // of another type, the defaults stay.
    void Addresses(const toml::table& table, const char* key,
                   std::vector<ListenAddress>* addresses) {
        std::vector<std::string> texts;
        std::vector<int> lines;
        int line = 0;
        if (!Strings(table, key, &texts, &lines, &line)) {
            return;
        }
        // Without this an empty array would pass and leave nothing to listen on, as the defaults
        // are cleared just below.
        if (texts.empty()) {
            Problem(line, std::string(key) + " lists no address");
        }
        addresses->clear();
        for (std::size_t i = 0; i < texts.size(); ++i) {
            ListenAddress address;
            if (ParseListenAddress(texts[i], &address)) {
                addresses->push_back(address);
            } else {
                Problem(lines[i], std::string(key) + ": '" + texts[i] +
                                      "' is not an address and port (\"127.0.0.1:9993\", "
                                      "\"[::1]:9993\")");
            }
        }
    }

    // A path of the file, relative ones from the file's directory.
    std::string Resolved(const std::string& path) const {
        // With the config at /etc/machctl/serve.toml, "panel" becomes /etc/machctl/panel: the cut
        // keeps the separator. A config path without a directory part leaves the name relative to
        // the working directory, and an empty path stays empty instead of turning into the
        // directory itself.
        const std::size_t slash = m_Path.find_last_of(machctl_host::PathSeparators());
        if (path.empty() || machctl_host::IsAbsolutePath(path) || slash == std::string::npos) {
            return path;
        }
        return m_Path.substr(0, slash + 1) + path;
    }

    // Both are static, as they report through their result and leave the message to the caller,
    // who knows the key and the line. ParseServeConfig also uses ParseNetwork for its own
    // defaults.
    static bool ParseListenAddress(const std::string& text, ListenAddress* address);
    static bool ParseNetwork(const std::string& text, AllowedNetwork* network);

  private:
    static std::string Join(std::initializer_list<const char*> words) {
        std::string text;
        for (const char* word : words) {
            text += (text.empty() ? "" : ", ") + std::string(word);
        }
        return text;
    }

    const std::string& m_Path;
    std::vector<ConfigProblem>* m_Problems;
};

// An address literal as inet_pton(3) reads it: dotted IPv4 or IPv6, no scope.
bool ParseAddress(const std::string& host, boost::asio::ip::address* parsed) {
    // Passing an error code keeps make_address from throwing on text that is no address.
    boost::system::error_code failed;
    *parsed = boost::asio::ip::make_address(host, failed);
    // make_address takes an IPv6 scope such as fe80::1%eth0, hence the separate look for the
    // percent sign.
    return !failed && host.find('%') == std::string::npos;
}

bool IsAddress(const std::string& host, unsigned char address[16]) {
    boost::asio::ip::address parsed;
    if (!ParseAddress(host, &parsed)) {
        return false;
    }
    if (parsed.is_v4()) {
        static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
        const auto v4 = parsed.to_v4().to_bytes();
        std::memcpy(address, kMapped, sizeof kMapped);
        std::memcpy(address + 12, v4.data(), v4.size());
    } else {
        const auto v6 = parsed.to_v6().to_bytes();
        std::memcpy(address, v6.data(), v6.size());
    }
    return true;
}

bool IsIpv4(const std::string& host) {
    boost::asio::ip::address parsed;
    return ParseAddress(host, &parsed) && parsed.is_v4();
}

// "127.0.0.1:9993", "[::1]:9993": an address literal and a port, 0 for any free one.
bool Reader::ParseListenAddress(const std::string& text, ListenAddress* address) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon + 1 >= text.size() || colon + 6 < text.size()) {
        return false;
    }
    std::string host = text.substr(0, colon);
    const bool bracketed = host.size() > 2 && host.front() == '[' && host.back() == ']';
    if (bracketed) {
        host = host.substr(1, host.size() - 2);
    }
    unsigned char bytes[16];
    if (!IsAddress(host, bytes) || bracketed == IsIpv4(host)) {
        return false;
    }
    long port = 0;
    if (!machctl_cli::ParseDecimalLong(text.substr(colon + 1), 0, 65535, &port)) {
        return false;
    }
    // Kept without the brackets; AddressText puts them back.
    address->host = host;
    address->port = static_cast<std::uint16_t>(port);
    return true;
}

// "192.168.10.0/24", "::1/128", or an address alone (that address only).
bool Reader::ParseNetwork(const std::string& text, AllowedNetwork* network) {
    // Without a slash the position is npos and the host is the whole text.
    const std::size_t slash = text.find('/');
    const std::string host = text.substr(0, slash);
    if (!IsAddress(host, network->address)) {
        return false;
    }
    const bool v4 = IsIpv4(host);
    // The full length is the default, so an address alone matches itself; a prefix given after the
    // slash overwrites it.
    long bits = v4 ? 32 : 128;
    if (slash != std::string::npos &&
        !machctl_cli::ParseDecimalLong(text.substr(slash + 1), 0, bits, &bits)) {
        return false;
    }
    network->text = text;
    network->prefixBits = static_cast<int>(v4 ? 96 + bits : bits);
    return true;
}

std::string AddressText(const ListenAddress& address) {
    const bool v6 = address.host.find(':') != std::string::npos;
    return (v6 ? "[" + address.host + "]" : address.host) + ":" + std::to_string(address.port);
}

// The character ranges are compared directly, so the answer does not depend on the locale;
// capitals are refused.
bool IsDeckName(const std::string& name) {
    if (name.empty() || name.size() > kLongestName) {
        return false;
    }
    for (const char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) {
            return false;
        }
    }
    return true;
}

// A local device (a path; on Windows a COM port) or a device server's address, as the library
// opens it.
bool IsDevice(const std::string& device) {
    // A TOML string may hold a zero byte, and c_str() would then end early: the name checked and
    // the name shown would differ. The length leaves room for the terminator in a PATH_MAX buffer.
    if (device.size() >= PATH_MAX || device.find('\0') != std::string::npos) {
        return false;
    }
    if (MachctlIsNetworkAddress(device.c_str()) != 0) {
        const std::size_t start = device.find("://") + 3;
        const std::size_t colon = device.rfind(':');
        return colon != std::string::npos && colon > start && colon + 1 < device.size();
    }
    long port = -1;
    std::string error;
    // A name without a port number must be an absolute path; unlike token_file and panel, a device
    // is not resolved from the config's directory.
    return machctl_host::ReadDeviceName(device, &port, &error) &&
           (port > 0 || machctl_host::IsAbsolutePath(device));
}

std::string DefaultTokenFile() {
    return machctl_host::DefaultStateDirectory() + machctl_host::PathSeparators()[0] +
           kTokenFileName;
}

// One address for each family, so a client that resolves localhost to either of them finds the
// listener.
std::vector<ListenAddress> LoopbackOn(std::uint16_t port) {
    std::vector<ListenAddress> addresses;
    for (const char* host : kLoopbackHosts) {
        addresses.push_back({host, port});
    }
    return addresses;
}

void ReadLimits(Reader& reader, const toml::table& limits, ServeLimits* into) {
    reader.OnlyKnownKeys(limits, "[server.limits]",
                         {kMaxLineBytes.key, kMaxMessageBytes.key, kMaxClients.key,
                          "commands_per_second", kMaxQueuedBytes.key});
    reader.Integer(limits, kMaxLineBytes, &into->maxLineBytes);
    reader.Integer(limits, kMaxMessageBytes, &into->maxMessageBytes);
    reader.Integer(limits, kMaxClients, &into->maxClientsPerListener);
    reader.Integer(limits, kMaxQueuedBytes, &into->maxQueuedBytesPerClient);
    // Read apart from the others because it may be a fraction; a whole number is taken too.
    if (const toml::node* node = limits.get("commands_per_second")) {
        const std::optional<double> rate = node->value<double>();
        // Written as a negated comparison so that nan, which TOML allows, is refused: it is not
        // above 0. The upper bound takes care of inf.
        if (!rate || !(*rate > 0) || *rate > kMostCommandsPerSecond) {
            reader.Problem(LineOf(*node),
                           "commands_per_second takes a number above 0, at most " +
                               std::to_string(static_cast<int>(kMostCommandsPerSecond)));
        } else {
            into->commandsPerSecond = *rate;
        }
    }
}

// The config comes in with its defaults, and a key that is absent or refused leaves its default in
// place.
void ReadServer(Reader& reader, const toml::table& server, ServeConfig* config) {
    reader.OnlyKnownKeys(server, "[server]",
                         {"http", "token_file", "allowed_hosts", "allow", "panel", "limits"});
    reader.Addresses(server, "http", &config->http);
    std::string path;
    if (reader.String(server, "token_file", &path)) {
        config->tokenFile = reader.Resolved(path);
    }
    if (reader.String(server, "panel", &path)) {
        config->panelDirectory = reader.Resolved(path);
    }
    std::vector<std::string> texts;
    std::vector<int> lines;
    int line = 0;
    if (reader.Strings(server, "allowed_hosts", &texts, &lines, &line)) {
        for (std::size_t i = 0; i < texts.size(); ++i) {
            if (texts[i].empty() || texts[i].size() > 253 ||
                texts[i].find_first_of(" /\\@?#[]\t\r\n") != std::string::npos) {
                reader.Problem(lines[i], "allowed_hosts: '" + texts[i] + "' is not a host name");
            } else {
                config->allowedHosts.push_back(texts[i]);
            }
        }
    }
    // Strings appends, so the host names left in the lists would otherwise be read as networks.
    texts.clear();
    lines.clear();
    if (reader.Strings(server, "allow", &texts, &lines, &line)) {
        config->allow.clear();
        for (std::size_t i = 0; i < texts.size(); ++i) {
            AllowedNetwork network;
            if (Reader::ParseNetwork(texts[i], &network)) {
                config->allow.push_back(network);
            } else {
                reader.Problem(lines[i], "allow: '" + texts[i] +
                                             "' is not a network (\"192.168.10.0/24\", "
                                             "\"::1/128\")");
            }
        }
    }
    if (const toml::node* limits = server.get("limits")) {
        if (limits->is_table()) {
            ReadLimits(reader, *limits->as_table(), &config->limits);
        } else {
            reader.Problem(LineOf(*limits), "limits takes a table ([server.limits])");
        }
    }
}

// The index is the deck's place in the file, from 0, and serves for the default port alone.
// Problems do not end the reading of the deck, so its later keys are checked as well.
void ReadDeck(Reader& reader, const toml::table& table, std::size_t index, DeckConfig* deck) {
    deck->line = LineOf(table);
    reader.OnlyKnownKeys(table, "[[deck]]",
                         {"name", "device", "rate", "status_every", "fixed_timing", "link_delay_ms",
                          "connect_timeout_ms", "status_bytes", "timecode", "hyperdeck"});
    if (!reader.String(table, "name", &deck->name)) {
        // A name of the wrong type was already reported by String; this adds a problem just for a
        // missing one. The device below is handled the same way.
        if (table.get("name") == nullptr) {
            reader.Problem(deck->line, "the deck has no name");
        }
    } else if (!IsDeckName(deck->name)) {
        reader.Problem(LineOf(*table.get("name")),
                       "name: '" + deck->name + "' is not a deck name (1 to " +
                           std::to_string(kLongestName) + " of a-z, 0-9, _ and -)");
    }
    if (!reader.String(table, "device", &deck->device)) {
        if (table.get("device") == nullptr) {
            reader.Problem(deck->line, "the deck has no device");
        }
    } else if (!IsDevice(deck->device)) {
        reader.Problem(LineOf(*table.get("device")), "device: '" + deck->device + "' is neither " +
                                                         machctl_host::LocalDeviceWords() +
                                                         " nor a device server's address "
                                                         "(rfc2217://HOST:PORT, tcp://HOST:PORT)");
    }
    // The rate may be written as a string or as a number. A number goes through a stream to become
    // the same word: 29.97 gives "29.97", and both 25 and 25.0 give "25". Other types leave the
    // word empty.
    if (const toml::node* node = table.get("rate")) {
        std::string word;
        if (node->is_string()) {
            word = node->as_string()->get();
        } else if (node->is_number()) {
            std::ostringstream number;
            number << node->value<double>().value_or(0);
            word = number.str();
        }
        if (word == "deck") {
            deck->rate = eDeckMonitorRateDeck;
        } else if (!machctl_cli::ParseMonitorRate(word, &deck->rate)) {
            reader.Problem(LineOf(*node),
                           "rate takes \"29.97\", \"30\", \"25\", \"24\" or \"deck\"");
        }
    }
    reader.Integer(table, kStatusEvery, &deck->statusEvery);
    reader.Flag(table, "fixed_timing", &deck->fixedTiming);
    reader.Integer(table, kLinkDelay, &deck->linkDelayMs);
    // Needs both values read first. The clash counts when fixed_timing is true; a link_delay_ms
    // beside fixed_timing = false is fine, and a delay of 0 still clashes, as it is the key's
    // presence that is tested.
    if (deck->fixedTiming && table.get("link_delay_ms") != nullptr) {
        reader.Problem(LineOf(*table.get("link_delay_ms")),
                       "link_delay_ms lengthens the prompt replies' last wait, and fixed_timing "
                       "has none: give one of them");
    }
    reader.Integer(table, kConnectTimeout, &deck->connectTimeoutMs);
    reader.Integer(table, kStatusBytes, &deck->statusBytes);
    std::string source;
    if (reader.String(table, "timecode", &source) &&
        !machctl_cli::ParseTimeSource(source, &deck->timeSource)) {
        reader.Problem(LineOf(*table.get("timecode")),
                       "timecode takes ltc, vitc, timer1, timer2 or auto, not '" + source + "'");
    }
    // The default has to be set before Addresses, which replaces it when the key is given. Decks
    // with addresses of their own still count in the index: the third deck defaults to 9995
    // whatever the first two use, and moving a deck in the file moves its default port.
    deck->hyperdeck = LoopbackOn(static_cast<std::uint16_t>(kFirstHyperDeckPort + index));
    reader.Addresses(table, "hyperdeck", &deck->hyperdeck);
}

// No two listeners on one address and port (port 0 picks a free one each time).
void CheckListenersApart(Reader& reader, const ServeConfig& config) {
    // Addresses are compared as the text AddressText makes of them, and the first to take one
    // stays its owner in the messages.
    std::vector<std::pair<std::string, std::string>> taken;  // address, whose
    auto take = [&](const ListenAddress& address, const std::string& whose, int line) {
        if (address.port == 0) {
            return;
        }
        const std::string text = AddressText(address);
        for (const auto& [other, owner] : taken) {
            if (other == text) {
                reader.Problem(line, whose + " listens on " + text + ", as " + owner + " does");
                return;
            }
        }
        taken.emplace_back(text, whose);
    };
    for (const ListenAddress& address : config.http) {
        take(address, "the web listener", 0);
    }
    for (const DeckConfig& deck : config.decks) {
        for (const ListenAddress& address : deck.hyperdeck) {
            take(address, "deck " + deck.name, deck.line);
        }
    }
}

}  // namespace

bool IsLoopbackHost(const std::string& host) {
    unsigned char address[16];
    if (!IsAddress(host, address)) {
        return false;  // a name is no address, whatever it resolves to
    }
    static const unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    static const unsigned char kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (std::memcmp(address, kMappedPrefix, sizeof kMappedPrefix) == 0) {
        return address[12] == 127;
    }
    return std::memcmp(address, kLoopback6, sizeof kLoopback6) == 0;
}

// Gives -1 for a name that cannot be read and drops the reason.
long SystemPortOf(const std::string& device) {
    long port = -1;
    std::string error;
    return machctl_host::ReadDeviceName(device, &port, &error) ? port : -1;
}

bool ParseServeConfig(const std::string& text, const std::string& path, ServeConfig* config,
                      std::vector<ConfigProblem>* problems) {
    problems->clear();
    Reader reader(path, problems);
    // Everything is read into this local one, so a file with problems leaves the caller's config
    // untouched. The server's reload counts on getting a complete new config or none.
    ServeConfig read;
    read.path = path;
    read.http = LoopbackOn(kHttpPort);
    read.tokenFile = DefaultTokenFile();
    read.panelDirectory = machctl_host::DefaultPanelDirectory();
    for (const char* network : kLoopbackNetworks) {
        AllowedNetwork allowed;
        // The result is not looked at because the texts are this file's own constants.
        Reader::ParseNetwork(network, &allowed);
        read.allow.push_back(allowed);
    }
    toml::table file;
    // A syntax error ends the reading with this one problem, as there is no table to check
    // further.
    try {
        file = toml::parse(text, path);
    } catch (const toml::parse_error& error) {
        reader.Problem(static_cast<int>(error.source().begin.line),
                       std::string(error.description()));
        return false;
    }
    reader.OnlyKnownKeys(file, "the file", {"server", "deck"});
    if (const toml::node* server = file.get("server")) {
        if (server->is_table()) {
            ReadServer(reader, *server->as_table(), &read);
        } else {
            reader.Problem(LineOf(*server), "server takes a table ([server])");
        }
    }
    const toml::node* decks = file.get("deck");
    if (decks == nullptr) {
        reader.Problem(0, "no deck: the file has no [[deck]] table");
    } else if (!decks->is_array_of_tables()) {
        reader.Problem(LineOf(*decks), "deck takes tables ([[deck]])");
    } else {
        // is_array_of_tables has made sure that each element is a table, so as_table() is not null
        // here.
        for (const toml::node& node : *decks->as_array()) {
            DeckConfig deck;
            ReadDeck(reader, *node.as_table(), read.decks.size(), &deck);
            for (const DeckConfig& other : read.decks) {
                // Decks without a name are left out, or two of them would also be reported as
                // namesakes. A third deck of one name is reported once for each earlier one.
                if (!deck.name.empty() && other.name == deck.name) {
                    reader.Problem(deck.line, "a second deck named '" + deck.name +
                                                  "' (the first at line " +
                                                  std::to_string(other.line) + ")");
                }
            }
            // Kept even when it has problems, so that later decks are still compared with it and
            // their default ports count it.
            read.decks.push_back(deck);
        }
    }
    CheckListenersApart(reader, read);
    // Problems are found out of file order: unknown keys before the values, listener clashes last.
    // Sorting puts them in the order of the lines, those without a line (0) first, and being
    // stable it keeps the order of discovery within a line.
    std::stable_sort(
        problems->begin(), problems->end(),
        [](const ConfigProblem& a, const ConfigProblem& b) { return a.line < b.line; });
    if (!problems->empty()) {
        return false;
    }
    *config = std::move(read);
    return true;
}

bool ReadServeConfig(const std::string& path, ServeConfig* config,
                     std::vector<ConfigProblem>* problems) {
    // Binary keeps the bytes as they are on every platform; the parser deals with the line ends.
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        problems->assign(1, {0, "cannot read " + path + ": " + std::strerror(errno)});
        return false;
    }
    std::ostringstream text;
    // An empty file adds nothing to the text and ends as the "no deck" problem, not as a read
    // error.
    text << file.rdbuf();
    return ParseServeConfig(text.str(), path, config, problems);
}

}  // namespace machctl_serve
