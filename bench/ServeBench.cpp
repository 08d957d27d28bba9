// machctl serve under load (./run bench serve): emulated decks at wire speed on pseudo-terminals
// in this process, `machctl serve` over them as a child process, and for each deck four clients
// in this process: two on the HyperDeck protocol with transport and display timecode
// notifications, two on the WebSocket subscribed to it. Prints the section "machctl serve" of
// bench/results.md.
//
// Times are CLOCK_MONOTONIC on both sides: the emulator's line observer stamps a reply's last
// byte and a command's first byte as they cross the line, the clients stamp what they send and
// receive, so a reply's way to a client and a client's command's way to the deck are timed
// without a hook in the server. What a client receives left the server before: the figures are
// bounds from above of the server's own part (they hold the loopback hop and the client's wake).
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "bench/BenchReport.h"
#include "emulator/DeckSettings.h"
#include "emulator/EmulatedDeck.h"
#include "emulator/PtyDeck.h"

namespace {

using machctl_bench::Percentiles;
using machctl_bench::Summarise;

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using machctl::emulator::Bytes;

// The 9-pin bytes the clients' commands become (TRANSPORT CONTROL: STOP, PLAY) and the time
// data replies whose labels the notifications carry.
constexpr unsigned char kTransportGroup = 0x20;
constexpr unsigned char kStop = 0x00;
constexpr unsigned char kPlay = 0x01;
// The high nibble names the group and is compared by itself, so a first byte of 0x74 gives 0x74 &
// 0xF0 = 0x70 and counts as time data whatever its low nibble holds.
constexpr unsigned char kTimeDataGroupMask = 0xF0;
constexpr unsigned char kTimeDataGroup = 0x70;

// Steady nanoseconds that can be subtracted from stamps taken on other threads, because
// CLOCK_MONOTONIC is one clock for the whole machine. Setting the wall clock does not make it
// jump.
std::uint64_t NowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
           static_cast<std::uint64_t>(now.tv_nsec);
}

void SleepMs(long ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Decodes two packed digits. The mask drops flag bits that share the tens nibble: 0x59 with mask
// 0x7 gives 5 * 10 + 9 = 59, while 0x45 with mask 0x3 gives (4 & 3) * 10 + 5 = 5.
std::uint32_t Bcd(unsigned char byte, unsigned char tensMask) {
    return ((byte >> 4) & tensMask) * 10u + (byte & 0x0Fu);
}

// HH:MM:SS:FF as one number, from a time data reply's four BCD bytes (frames first; the flag
// bits above the digits masked off).
std::uint32_t ReplyLabel(const Bytes& reply) {
    // Bytes 0 and 1 are the reply's command bytes, so the digits start at 2. Each field gets eight
    // bits: 01:00:00:05 becomes 0x01000005, the same number TextLabel makes, which lets the two be
    // compared directly. The caller must have checked the length, as OnReplyEnd does.
    return Bcd(reply[5], 0x3) << 24 | Bcd(reply[4], 0x7) << 16 | Bcd(reply[3], 0x7) << 8 |
           Bcd(reply[2], 0x3);
}

// The same from a client's text, "01:00:00:05" or "01:00:00;05"; 0xFFFFFFFF when it is none.
std::uint32_t TextLabel(const std::string& text) {
    // Stream extraction reads decimal by default, so "08" is 8 and not a bad octal number.
    unsigned h, m, s, f;
    char a, b, c;
    std::istringstream in(text);
    // The third separator is read but not compared, which lets both ':' and ';' through before the
    // frames.
    if (!(in >> h >> a >> m >> b >> s >> c >> f) || a != ':' || b != ':') {
        // No deck label can equal this value, since ReplyLabel's masked digits keep its top byte
        // far below 0xFF. An unreadable text therefore matches nothing later on.
        return 0xFFFFFFFFu;
    }
    return h << 24 | m << 16 | s << 8 | f;
}

// One emulated deck and what its line carried: written on its own thread only, read after it
// ended.
class BenchDeck : private machctl::emulator::LineObserver {
  public:
    // The first two bytes of a command as the deck read it, enough to tell STOP from PLAY and both
    // from the other traffic on the line.
    struct Command {
        std::uint64_t firstByteNs;
        unsigned char group, code;
    };
    // The label has a meaning only when timeData is true. It is 0 otherwise, which is also what
    // 00:00:00:00 packs to, so test the flag and not the number.
    struct Reply {
        std::uint64_t lastByteNs;
        bool timeData;
        std::uint32_t label;
    };

    // Opens the line and starts serving it at once, so the path can go into the server's
    // configuration as soon as the constructor returns. Whether the line opened is told by
    // Ready(), not by an exception.
    BenchDeck() {
        machctl::emulator::DeckSettings settings;
        settings.timing.wireSpeed = true;
        m_Deck = std::make_unique<machctl::emulator::EmulatedDeck>(settings.config, settings.timing,
                                                                   settings.faults);
        std::string error;
        m_Open = machctl::emulator::OpenDeckLine(*m_Deck, "pty", &error);
        m_Path = m_Deck->Device().LinePath();
        // Room for 65536 entries is taken up front, so that a growing vector does not copy itself
        // on the deck's thread in the middle of timed traffic.
        m_Commands.reserve(1 << 16);
        m_Replies.reserve(1 << 16);
        // Started last, because the thread uses the deck, the stop flag and both vectors from its
        // first moment. It also holds this object's address, which is why the class can't be
        // copied.
        m_Thread = std::thread([this] {
            pthread_setname_np(pthread_self(), "deck");
            machctl::emulator::ServeDeck(*m_Deck, m_Stop, nullptr, this);
        });
    }
    ~BenchDeck() {
        // The thread has to be gone before the device is closed, since it serves that device until
        // it ends.
        Join();
        m_Deck->Device().Close();
    }
    BenchDeck(const BenchDeck&) = delete;
    BenchDeck& operator=(const BenchDeck&) = delete;

    // Sets the flag without waiting. The bench stops all decks first and joins them afterwards, so
    // they wind down side by side and not one after another.
    void Stop() { m_Stop = true; }
    void Join() {
        Stop();
        // Makes a second call harmless: main joins before it reads the results, and the destructor
        // joins again.
        if (m_Thread.joinable()) {
            m_Thread.join();
        }
    }
    bool Ready() const { return m_Open; }
    const std::string& Path() const { return m_Path; }
    // A reference to the vector the deck's thread appends to, without a lock. Read it after
    // Join(), which also makes that thread's last writes visible to the caller.
    const std::vector<Command>& Commands() const { return m_Commands; }
    const std::vector<Reply>& Replies() const { return m_Replies; }

  private:
    void OnCommand(const Bytes& command, std::uint64_t firstByteNs) override {
        // Anything shorter than two bytes has no group and code to record, so it is dropped.
        if (command.size() >= 2) {
            m_Commands.push_back({firstByteNs, command[0], command[1]});
        }
    }
    void OnReplyEnd(const Bytes& reply, std::uint64_t lastByteNs) override {
        // Seven bytes are two command bytes, four of timecode and a checksum. The length is tested
        // before ReplyLabel indexes up to byte 5; other replies are still recorded, because their
        // end times show when the line became free.
        const bool timeData =
            reply.size() >= 7 && (reply[0] & kTimeDataGroupMask) == kTimeDataGroup;
        m_Replies.push_back({lastByteNs, timeData, timeData ? ReplyLabel(reply) : 0});
    }

    std::unique_ptr<machctl::emulator::EmulatedDeck> m_Deck;
    std::string m_Path;
    bool m_Open = false;
    // Atomic because main sets it while the deck's thread is reading it.
    std::atomic<bool> m_Stop{false};
    std::vector<Command> m_Commands;
    std::vector<Reply> m_Replies;
    std::thread m_Thread;
};

// A label a client received, and when.
struct Received {
    // 0xFFFFFFFF when the received text was no timecode.
    std::uint32_t label;
    std::uint64_t ns;
};

// A command a client sent, and when.
struct Sent {
    unsigned char code;
    std::uint64_t ns;
};

// A HyperDeck-protocol client: the banner, notifications asked for, then every block read;
// commands sent when the bench says. Its handlers run on its strand.
class TextClient : public std::enable_shared_from_this<TextClient> {
  public:
    // The strand keeps this client's handlers from running at the same time although four threads
    // run the io_context, so the line buffer and the vectors need no lock.
    TextClient(asio::io_context& io, std::uint16_t port)
        : m_Socket(asio::make_strand(io)), m_Port(port) {}

    // The object must already be owned by a shared_ptr. The handlers hold a copy of it, so the
    // client lives as long as a connect or read is pending.
    void Start() {
        m_Socket.async_connect(
            {asio::ip::make_address("127.0.0.1"), m_Port},
            [self = shared_from_this()](beast::error_code error) {
                if (error) {
                    self->m_Failed = true;
                    return;
                }
                // Turns off Nagle's algorithm. Otherwise a short command could wait for the
                // acknowledgement of earlier data, and that wait would be counted as the server's
                // delay.
                self->m_Socket.set_option(tcp::no_delay(true));
                self->Write("notify: transport: true display timecode: true\r\n");
                self->Read();
            });
    }
    // From any thread: sends the command (stamped just before it is written).
    void Send(const std::string& command, unsigned char code) {
        // Posted to the strand because m_Sent and the socket belong to it. The stamp is taken
        // there too, so the time the post spends queued is not part of the measurement. Asio wants
        // one async_write finished before the next starts on the same socket and there is no queue
        // here, so calls to one client must be spaced, as main does.
        asio::post(m_Socket.get_executor(), [self = shared_from_this(), command, code] {
            self->m_Sent.push_back({code, NowNs()});
            self->Write(command + "\r\n");
        });
    }
    void Close() {
        // Closing on the strand completes the pending read with an error. Read() then starts no
        // further one, and the last reference to the client held by a handler goes away.
        asio::post(m_Socket.get_executor(), [self = shared_from_this()] {
            beast::error_code ignored;
            self->m_Socket.close(ignored);
        });
    }
    // Atomic, as main polls it while the io threads are running.
    bool Ready() const { return m_Ready; }
    bool Failed() const { return m_Failed; }
    // A plain vector filled on the strand; main reads it after the io threads are joined.
    const std::vector<Received>& Labels() const { return m_Labels; }
    const std::vector<Sent>& SentCommands() const { return m_Sent; }

  private:
    void Write(std::string text) {
        // async_write refers to the bytes without copying them. The completion handler holds the
        // string, so it outlives the call that made it.
        auto held = std::make_shared<std::string>(std::move(text));
        asio::async_write(m_Socket, asio::buffer(*held), [held](beast::error_code, std::size_t) {});
    }
    void Read() {
        m_Socket.async_read_some(
            asio::buffer(m_Chunk),
            [self = shared_from_this()](beast::error_code error, std::size_t n) {
                if (error) {
                    return;
                }
                // One stamp for the whole chunk, taken before parsing, so parsing time is not
                // charged to the server. Labels that arrive in the same read share it.
                self->Take(n, NowNs());
                // The next read starts after Take has copied the bytes out, because m_Chunk is
                // reused.
                self->Read();
            });
    }
    // Lines of what came: "200 ok" after the notify sets it ready; a "display timecode:" line
    // of a 513 block is a label.
    void Take(std::size_t n, std::uint64_t ns) {
        // TCP keeps no line boundaries. A piece such as "display time" stays in m_Line until a
        // later read brings "code: 01:00:00:05" and its CR LF.
        m_Line.append(m_Chunk.data(), n);
        std::size_t end;
        while ((end = m_Line.find("\r\n")) != std::string::npos) {
            const std::string line = m_Line.substr(0, end);
            m_Line.erase(0, end + 2);
            // rfind with position 0 tests for a prefix without searching the rest of the line.
            if (line.rfind("513 ", 0) == 0) {
                m_InTimecode = true;
            } else if (line.empty()) {
                // A blank line ends a block. The flag is a member because a block can be spread
                // over several reads.
                m_InTimecode = false;
            } else if (line == "200 ok") {
                m_Ready = true;
            } else if (m_InTimecode && line.rfind("display timecode: ", 0) == 0) {
                // 18 is the length of "display timecode: ", so what remains is the bare timecode.
                m_Labels.push_back({TextLabel(line.substr(18)), ns});
            }
        }
    }

    tcp::socket m_Socket;
    std::uint16_t m_Port;
    std::array<char, 4096> m_Chunk{};
    std::string m_Line;
    // True between the header of a 513 block and the blank line that ends it, so the same field in
    // another block is not taken for a notification.
    bool m_InTimecode = false;
    std::atomic<bool> m_Ready{false};
    std::atomic<bool> m_Failed{false};
    std::vector<Received> m_Labels;
    std::vector<Sent> m_Sent;
};

// A WebSocket client of /api/events subscribed to one deck; every frame event's label kept.
class EventClient : public std::enable_shared_from_this<EventClient> {
  public:
    EventClient(asio::io_context& io, std::uint16_t port, std::string deck)
        : m_Stream(asio::make_strand(io)), m_Port(port), m_Deck(std::move(deck)) {}

    // Three steps, each begun by the handler of the one before: TCP connect, WebSocket handshake,
    // then the subscription. An error in the first two sets m_Failed and ends the chain.
    void Start() {
        beast::get_lowest_layer(m_Stream).async_connect(
            tcp::endpoint{asio::ip::make_address("127.0.0.1"), m_Port},
            [self = shared_from_this()](beast::error_code error) {
                if (error) {
                    self->m_Failed = true;
                    return;
                }
                beast::get_lowest_layer(self->m_Stream).socket().set_option(tcp::no_delay(true));
                self->m_Stream.async_handshake(
                    "127.0.0.1:" + std::to_string(self->m_Port), "/api/events",
                    [self](beast::error_code error) {
                        if (error) {
                            self->m_Failed = true;
                            return;
                        }
                        // Kept in a member, since the write refers to this text until it
                        // completes.
                        self->m_Subscribe = nlohmann::json{{"subscribe", {self->m_Deck}}}.dump();
                        self->m_Stream.async_write(asio::buffer(self->m_Subscribe),
                                                   [self](beast::error_code error, std::size_t) {
                                                       self->m_Failed = bool(error);
                                                       // Ready means that the subscription has been
                                                       // written, not that the server has acted on it. The
                                                       // two seconds of play before the window leave time
                                                       // for that.
                                                       self->m_Ready = !error;
                                                       // Also reached after a failed write; the read on the
                                                       // broken stream then fails as well and the chain
                                                       // ends there.
                                                       self->Read();
                                                   });
                    });
            });
    }
    void Close() {
        asio::post(m_Stream.get_executor(), [self = shared_from_this()] {
            beast::error_code ignored;
            // Drops the TCP connection without a WebSocket closing handshake. The pending read
            // fails, and with it Read() stops.
            beast::get_lowest_layer(self->m_Stream).socket().close(ignored);
        });
    }
    bool Ready() const { return m_Ready; }
    bool Failed() const { return m_Failed; }
    const std::vector<Received>& Labels() const { return m_Labels; }

  private:
    void Read() {
        // Completes with a whole message, however many TCP reads that took, so no line assembly is
        // needed as in TextClient.
        m_Stream.async_read(m_Buffer, [self = shared_from_this()](beast::error_code error,
                                                                  std::size_t) {
            if (error) {
                return;
            }
            // Taken before the JSON is parsed, for the same reason as in TextClient.
            const std::uint64_t ns = NowNs();
            // The last argument turns exceptions off: bad JSON gives a discarded value, which
            // fails the is_object test below and is skipped.
            const nlohmann::json message = nlohmann::json::parse(
                beast::buffers_to_string(self->m_Buffer.data()), nullptr, false);
            // async_read appends to the buffer, so the message has to be removed or the next parse
            // would see two joined together.
            self->m_Buffer.consume(self->m_Buffer.size());
            if (message.is_object() && message.value("type", "") == "frame" &&
                message.contains("timecode") && message["timecode"].is_object()) {
                self->m_Labels.push_back({TextLabel(message["timecode"].value("text", "")), ns});
            }
            self->Read();
        });
    }

    beast::websocket::stream<beast::tcp_stream> m_Stream;
    std::uint16_t m_Port;
    std::string m_Deck;
    std::string m_Subscribe;
    beast::flat_buffer m_Buffer;
    std::atomic<bool> m_Ready{false};
    std::atomic<bool> m_Failed{false};
    std::vector<Received> m_Labels;
};

// Ports free now on 127.0.0.1 (bound to port 0 together, then released for the server).
std::vector<std::uint16_t> FreePorts(std::size_t count) {
    asio::io_context io;
    // Holding all the acceptors until the function returns makes the ports distinct. If each were
    // closed before the next was opened, the system could hand out the same number twice.
    std::vector<tcp::acceptor> held;
    std::vector<std::uint16_t> ports;
    for (std::size_t i = 0; i < count; ++i) {
        held.emplace_back(io, tcp::endpoint{asio::ip::make_address("127.0.0.1"), 0});
        ports.push_back(held.back().local_endpoint().port());
    }
    return ports;
}

// GET path on the server, the body or empty.
std::string HttpGet(std::uint16_t port, const std::string& path) {
    try {
        asio::io_context io;
        beast::tcp_stream stream(io);
        stream.expires_after(std::chrono::seconds(2));
        stream.connect(tcp::endpoint{asio::ip::make_address("127.0.0.1"), port});
        beast::http::request<beast::http::empty_body> request{beast::http::verb::get, path, 11};
        request.set(beast::http::field::host, "127.0.0.1:" + std::to_string(port));
        beast::http::write(stream, request);
        beast::flat_buffer buffer;
        beast::http::response<beast::http::string_body> response;
        beast::http::read(stream, buffer, response);
        return response.body();
    } catch (const std::exception&) {
        return "";
    }
}

// Moves on by one character after a match, so overlapping matches count: "aa" is found twice in
// "aaa".
std::size_t CountOf(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

// The server's CPU time so far (user and system), in seconds, from /proc.
double ProcessCpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The second field is the program's name in parentheses and may itself contain spaces or a
    // ')'. Searching from the end finds the bracket that closes it.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long utime = 0, stime = 0;
    // The text now starts at field 3, the process state. Fields 14 and 15 are user and system time
    // in clock ticks: 250 and 50 ticks at 100 a second make 3.0 seconds.
    for (int index = 3; fields >> field; ++index) {
        if (index == 14) {
            utime = std::stoul(field);
        } else if (index == 15) {
            stime = std::stoul(field);
            break;
        }
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Expects microseconds and prints them rounded, as in "850 / 1400 / 2100 us (1234)", with the
// number of samples last.
std::string Triple(const Percentiles& p) {
    char text[96];
    std::snprintf(text, sizeof text, "%.0f / %.0f / %.0f us (%zu)", p.p50, p.p99, p.max, p.count);
    return text;
}

std::string Verdict(bool met) {
    return met ? "met" : "not met";
}

struct Options {
    std::string machctl;  // the machctl command that serves
    std::string work = "/tmp";
    std::size_t decks = 64;
    long seconds = 30;
    int rounds = 10;
};

// Takes name and value pairs, so a lone argument such as --help is refused and brings up the usage
// text. A repeated option keeps its last value.
bool ParseOptions(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (value == nullptr) {
            return false;
        }
        ++i;
        if (arg == "--machctl") {
            options->machctl = value;
        } else if (arg == "--work") {
            options->work = value;
        } else if (arg == "--decks") {
            options->decks = std::strtoul(value, nullptr, 10);
        } else if (arg == "--seconds") {
            options->seconds = std::strtol(value, nullptr, 10);
        } else if (arg == "--rounds") {
            options->rounds = std::atoi(value);
        } else {
            return false;
        }
    }
    // Catches numbers that did not parse as well, since strtoul, strtol and atoi give 0 for them
    // and 0 is out of range for all three.
    return !options->machctl.empty() && options->decks >= 1 && options->decks <= 256 &&
           options->seconds >= 1 && options->rounds >= 1;
}

// At least two digits: d00, d07, d100. The configuration and the WebSocket subscriptions both take
// the name from here, and they have to agree.
std::string DeckName(std::size_t index) {
    char name[24];
    std::snprintf(name, sizeof name, "d%02zu", index);
    return name;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, &options)) {
        std::fprintf(stderr,
                     "usage: machctl_serve_bench --machctl PATH [--work DIR] [--decks N (1..256, "
                     "64)] [--seconds S (30)] [--rounds R (10)]\n");
        return 2;
    }
    // A write to a connection the other side has closed then returns an error instead of killing
    // the bench. The setting passes through fork and exec, so the server starts with SIGPIPE
    // ignored too.
    signal(SIGPIPE, SIG_IGN);
    const std::size_t n = options.decks;

    std::vector<std::unique_ptr<BenchDeck>> decks;
    for (std::size_t i = 0; i < n; ++i) {
        // Held by pointer, because a BenchDeck can't be moved when the vector grows.
        decks.push_back(std::make_unique<BenchDeck>());
        if (!decks.back()->Ready()) {
            std::fprintf(stderr, "serve bench: no pseudo-terminal for deck %zu\n", i);
            return 1;
        }
    }
    const std::vector<std::uint16_t> ports = FreePorts(n + 1);
    // The first port is for HTTP and the WebSockets; deck i has its HyperDeck port at ports[i +
    // 1].
    const std::uint16_t httpPort = ports[0];
    const std::string config = options.work + "/serve-bench.toml";
    {
        std::ofstream file(config);
        // The limits leave room above the load: 64 decks have 256 clients against a limit of 272,
        // and the bench sends about 100 timed commands a second against 1000.
        file << "[server]\nhttp = [\"127.0.0.1:" << httpPort << "\"]\n"
             << "[server.limits]\nmax_clients = " << 4 * n + 16 << "\ncommands_per_second = 1000\n";
        for (std::size_t i = 0; i < n; ++i) {
            file << "[[deck]]\nname = \"" << DeckName(i) << "\"\ndevice = \"" << decks[i]->Path()
                 << "\"\nhyperdeck = [\"127.0.0.1:" << ports[i + 1] << "\"]\n";
        }
    }
    const std::string log = options.work + "/serve-bench.log";
    const pid_t server = fork();
    // The deck threads are already running, and fork copies the calling thread alone. Until exec
    // the child may use nothing but async-signal-safe calls such as open and dup2, since a lock
    // held by another thread would stay locked for good.
    if (server == 0) {
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, STDERR_FILENO);
        execl(options.machctl.c_str(), options.machctl.c_str(), "serve", config.c_str(),
              static_cast<char*>(nullptr));
        // Reached when exec failed. _exit leaves without destructors or exit handlers, which
        // belong to the parent's decks and threads.
        _exit(127);
    }
    int failures = 0;
    auto stopServer = [&] {
        kill(server, SIGTERM);
        // Up to 100 polls of 50 ms give the server five seconds to end by itself before SIGKILL.
        // The loop leaves early once waitpid has collected it.
        for (int i = 0; i < 100 && waitpid(server, nullptr, WNOHANG) == 0; ++i) {
            SleepMs(50);
        }
        kill(server, SIGKILL);
        waitpid(server, nullptr, 0);
    };

    // Every deck answering, as the server says.
    std::size_t answering = 0;
    for (int i = 0; i < 300 && answering < n; ++i) {
        SleepMs(100);
        // The quotes are part of the search, so a longer word that contains it does not count. The
        // comparison with n relies on the string appearing once for each answering deck.
        answering = CountOf(HttpGet(httpPort, "/api/decks"), "\"answering\"");
        // Anything but 0 means the child is no longer running, for example with status 127 after a
        // failed exec. It has been collected by this call, so stopServer is not needed.
        if (waitpid(server, nullptr, WNOHANG) != 0) {
            std::fprintf(stderr, "serve bench: machctl serve ended; its log: %s\n", log.c_str());
            return 1;
        }
    }
    if (answering < n) {
        std::fprintf(stderr, "serve bench: %zu of %zu decks answering after 30 s (log: %s)\n",
                     answering, n, log.c_str());
        stopServer();
        return 1;
    }

    asio::io_context io;
    // Keeps io.run() from returning while there is nothing to do; the threads start before the
    // first client has queued any work.
    auto work = asio::make_work_guard(io);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&io] { io.run(); });
    }
    // Indexed by deck, then by client. Text client 0 starts the deck playing and text client 1
    // sends the timed commands.
    std::vector<std::vector<std::shared_ptr<TextClient>>> text(n);
    std::vector<std::vector<std::shared_ptr<EventClient>>> events(n);
    for (std::size_t i = 0; i < n; ++i) {
        for (int c = 0; c < 2; ++c) {
            text[i].push_back(std::make_shared<TextClient>(io, ports[i + 1]));
            text[i].back()->Start();
            events[i].push_back(std::make_shared<EventClient>(io, httpPort, DeckName(i)));
            events[i].back()->Start();
        }
    }
    bool ready = false;
    for (int i = 0; i < 300 && !ready; ++i) {
        // 300 rounds of 100 ms make the 30 seconds named in the message.
        SleepMs(100);
        ready = true;
        for (std::size_t d = 0; d < n; ++d) {
            for (int c = 0; c < 2; ++c) {
                ready = ready && text[d][c]->Ready() && events[d][c]->Ready();
            }
        }
    }
    if (!ready) {
        std::fprintf(stderr, "serve bench: not every client connected in 30 s (log: %s)\n",
                     log.c_str());
        // The run goes on and still prints its table, but the exit status will be 1.
        ++failures;
    }

    // Every deck playing, then the window of notifications.
    for (std::size_t d = 0; d < n; ++d) {
        // Sent by client 0 so that these commands stay out of the command timings, which look at
        // client 1 alone.
        text[d][0]->Send("play", kPlay);
    }
    // Lets the decks get up to speed and the notifications start to flow before anything is
    // measured.
    SleepMs(2000);
    // The wall clock is read outside the two CPU readings, so the window fully contains the
    // interval the CPU time is taken over.
    const std::uint64_t windowStart = NowNs();
    const double cpuStart = ProcessCpuSeconds(server);
    SleepMs(options.seconds * 1000);
    const double cpuEnd = ProcessCpuSeconds(server);
    const std::uint64_t windowEnd = NowNs();

    // Commands: stop and play in turn on each deck, a deck every 10 ms.
    const std::uint64_t commandsStart = NowNs();
    for (int round = 0; round < options.rounds; ++round) {
        // Begins with stop because the decks are playing, so the commands alternate. With 64 decks
        // a round lasts about 640 ms, and two commands in a row to one deck differ in code, which
        // the matching below relies on.
        const bool play = round % 2 == 1;
        for (std::size_t d = 0; d < n; ++d) {
            text[d][1]->Send(play ? "play" : "stop", play ? kPlay : kStop);
            SleepMs(10);
        }
    }
    // Gives the last commands time to reach the line before the clients go away.
    SleepMs(1000);

    for (std::size_t d = 0; d < n; ++d) {
        for (int c = 0; c < 2; ++c) {
            text[d][c]->Close();
            events[d][c]->Close();
        }
    }
    // Time for the posted closes to run; io.stop() would leave those still queued undone.
    SleepMs(200);
    work.reset();
    io.stop();
    for (std::thread& thread : threads) {
        // From here on the clients' vectors have no writer and can be read without a lock.
        thread.join();
    }
    // Ended while the decks still answer, so the server does not see its lines fall silent during
    // the run.
    stopServer();
    for (auto& deck : decks) {
        deck->Stop();
    }
    for (auto& deck : decks) {
        deck->Join();
    }

    // A reply's last byte to each client's receipt of its label; labels the deck sent in the
    // window that a client never got (200 ms kept clear of either end).
    std::vector<double> textUs, eventUs;
    std::size_t textLost = 0, eventLost = 0, textDue = 0, eventDue = 0;
    // 200 ms in nanoseconds. At the start it also drops a label whose first reply in the window
    // merely repeats one from just before it, and whose receipt would not belong to that reply.
    const std::uint64_t margin = 200000000u;
    for (std::size_t d = 0; d < n; ++d) {
        std::map<std::uint32_t, std::uint64_t> replied;  // label -> first reply's last byte
        for (const BenchDeck::Reply& reply : decks[d]->Replies()) {
            if (reply.timeData && reply.lastByteNs >= windowStart && reply.lastByteNs < windowEnd) {
                // emplace keeps the first entry, so a label the deck repeats is timed from its
                // first reply in the window.
                replied.emplace(reply.label, reply.lastByteNs);
            }
        }
        // Compares one client's labels with this deck's replies and adds to totals that run over
        // all decks. If the deck replies with a new label 30 times a second, a 30 s window less
        // both margins gives 29.6 * 30 = 888 labels due for each client.
        auto judge = [&](const std::vector<Received>& labels, std::vector<double>* us,
                         std::size_t* lost, std::size_t* due) {
            std::map<std::uint32_t, std::uint64_t> got;
            for (const Received& label : labels) {
                // Keeps the earliest receipt. Labels from outside the window go in too, so one
                // replied late in the window still counts when it arrives after the end.
                got.emplace(label.label, label.ns);
            }
            for (const auto& [label, ns] : replied) {
                if (ns < windowStart + margin || ns + margin > windowEnd) {
                    continue;
                }
                ++*due;
                const auto found = got.find(label);
                // A label received before its reply was stamped is neither lost nor timed: it
                // counts as due, but adds no negative delay.
                if (found == got.end()) {
                    ++*lost;
                } else if (found->second >= ns) {
                    us->push_back(static_cast<double>(found->second - ns) / 1e3);
                }
            }
        };
        for (int c = 0; c < 2; ++c) {
            judge(text[d][c]->Labels(), &textUs, &textLost, &textDue);
            judge(events[d][c]->Labels(), &eventUs, &eventLost, &eventDue);
        }
    }

    // A client's command to its first byte on the line, and the part of it after the
    // exchange in flight when it was sent.
    std::vector<double> commandUs, beyondUs;
    std::size_t unmatched = 0;
    for (std::size_t d = 0; d < n; ++d) {
        const std::vector<BenchDeck::Command>& line = decks[d]->Commands();
        const std::vector<BenchDeck::Reply>& replies = decks[d]->Replies();
        for (const Sent& sent : text[d][1]->SentCommands()) {
            if (sent.ns < commandsStart) {
                continue;
            }
            // The line is recorded in time order, so this is the first matching command after the
            // send. The server's own polling in between has another group and is passed over.
            const auto command = std::find_if(line.begin(), line.end(), [&](const auto& c) {
                return c.firstByteNs >= sent.ns && c.group == kTransportGroup &&
                       c.code == sent.code;
            });
            if (command == line.end()) {
                // Kept out of the percentiles and shown in a row of its own.
                ++unmatched;
                continue;
            }
            // The moment the server could first have used the line. Say a command is sent at 10.0
            // ms, the exchange before it began at 9.0 and ended at 13.0, and the first byte comes
            // at 13.5: the whole delay is 3.5 ms, the part beyond the exchange 0.5 ms.
            std::uint64_t lineFree = sent.ns;
            // Searched from the end, which finds the latest command that began before the send.
            const auto before = std::find_if(
                line.rbegin(), line.rend(), [&](const auto& c) { return c.firstByteNs < sent.ns; });
            if (before != line.rend()) {
                // The first reply to end after that command began is taken as its answer. If it
                // ended before the send, the max below keeps the send time, as the line was idle.
                const auto end = std::find_if(replies.begin(), replies.end(), [&](const auto& r) {
                    return r.lastByteNs > before->firstByteNs;
                });
                if (end != replies.end()) {
                    lineFree = std::max(lineFree, end->lastByteNs);
                }
            }
            commandUs.push_back(static_cast<double>(command->firstByteNs - sent.ns) / 1e3);
            // The min guards the unsigned subtraction: a command that began before lineFree counts
            // as 0 and does not wrap round to a huge number.
            beyondUs.push_back(static_cast<double>(command->firstByteNs -
                                                   std::min(lineFree, command->firstByteNs)) /
                               1e3);
        }
    }

    // The measured length and not the requested one, as a sleep may run longer than asked.
    const double windowSeconds = static_cast<double>(windowEnd - windowStart) / 1e9;
    const Percentiles textP = Summarise(textUs), eventP = Summarise(eventUs);
    const Percentiles commandP = Summarise(commandUs), beyondP = Summarise(beyondUs);
    const std::string run = std::to_string(n) + " decks, " + std::to_string(options.seconds) + " s";
    std::printf("## machctl serve\n\n");
    std::printf(
        "Run of %s on %s (`./run bench serve`). Decks: the emulator at wire speed on "
        "pseudo-terminals in the bench's process (30 fps non-drop, deck delay 2 ms), "
        "`machctl serve` over them as a child process (the monitor at the deck's rate, the status "
        "every frame). Clients, in the bench's process on 4 threads: for each deck two on its "
        "HyperDeck port (`notify: transport: true display timecode: true`) and two WebSockets "
        "subscribed to it, %zu in all; every deck playing for the window, after 2 s. Reply to "
        "client: the emulator's line observer stamps CLOCK_MONOTONIC at a time reply's last byte, "
        "the client at the read that brought the label (a 513 block, a `frame` message): an upper "
        "bound of the reply to the notification leaving the server, the loopback hop and the "
        "client's wake included. Lost: labels the deck replied in the window (200 ms clear of "
        "either end) that a client never got; every client reads all the time. Command to the "
        "line: a client's `stop` or `play` (stamped as it is written) to the first byte of STOP "
        "or PLAY read off the deck's line, %d rounds of a command to each deck, a deck every "
        "10 ms; beyond the exchange in flight: from the later of the send and the end of the "
        "exchange the line had begun before it. Server CPU: its user and system time over the "
        "window (/proc).\n\n",
        machctl_bench::UtcNow().c_str(), machctl_bench::Machine().c_str(), 4 * n, options.rounds);
    std::printf("| run | measure | figure | goal | |\n|---|---|---|---|---|\n");
    // In percent of one core, so a server with several busy threads can go above 100. Three
    // seconds of CPU in a 30 s window print as 10.00.
    std::printf("| %s | server CPU | %.2f %% of one core | | |\n", run.c_str(),
                100.0 * (cpuEnd - cpuStart) / windowSeconds);
    // The figures are in microseconds, so the 2 ms goal is 2000. Having no samples counts as not
    // met.
    std::printf(
        "| %s | reply to HyperDeck notification, p50 / p99 / max (count) | %s | p99 <= 2 ms "
        "| %s |\n",
        run.c_str(), Triple(textP).c_str(), Verdict(textP.count > 0 && textP.p99 <= 2000).c_str());
    std::printf(
        "| %s | reply to WebSocket frame, p50 / p99 / max (count) | %s | p99 <= 2 ms | %s |\n",
        run.c_str(), Triple(eventP).c_str(),
        Verdict(eventP.count > 0 && eventP.p99 <= 2000).c_str());
    // Nothing due counts as not met as well, since zero losses out of zero labels would prove
    // nothing.
    std::printf("| %s | lost: HyperDeck; WebSocket | %zu of %zu; %zu of %zu | 0 | %s |\n",
                run.c_str(), textLost, textDue, eventLost, eventDue,
                Verdict(textDue > 0 && eventDue > 0 && textLost == 0 && eventLost == 0).c_str());
    std::printf(
        "| %s | command to its first byte on the line, p50 / p99 / max (count) | %s | | |\n",
        run.c_str(), Triple(commandP).c_str());
    std::printf("| %s | the same beyond the exchange in flight | %s | p99 <= 2 ms | %s |\n",
                run.c_str(), Triple(beyondP).c_str(),
                Verdict(beyondP.count > 0 && beyondP.p99 <= 2000).c_str());
    if (unmatched > 0) {
        std::printf("| %s | commands not seen on the line | %zu | 0 | |\n", run.c_str(), unmatched);
    }
    std::printf("\n");
    // The status tells whether the run itself worked. A goal that was not met shows in the table
    // and leaves it at 0.
    return failures == 0 ? 0 : 1;
}
