// The device side against its goal (./run bench device): CSonyDevice on pseudo-terminals of its
// own, a controller in this process on each slave, and the CPU of a block through Receive and
// TakeDue. Prints the section "The device side: reply time and CPU per block" of
// bench/results.md.
//
// Reply time: the controller stamps CLOCK_MONOTONIC as it writes a command's bytes, polls its
// end of the pty in its own thread and stamps the moment the reply's first byte can be read.
// Inside the device: from the block's last byte (SDeviceCommand::lastByteUs, as the line read
// it) to the write of the reply's first byte (the host's Sending hook), on the same clock, so
// the pty's own part is what lies between the two.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/AllocationCount.h"
#include "bench/BenchReport.h"
#include "device/DeviceBlock.h"
#include "device/SonyDevice.h"
#include "device/SonyDeviceModel.h"

namespace {

namespace device = machctl::device;

using Bytes = std::vector<unsigned char>;

struct Options {
    int exchanges = 10000;     // a request kind, one device
    int manyExchanges = 1000;  // a request kind, each of the many devices
    int devices = 64;
    int boundSeconds = 120;            // each run's bound, whatever its count
    std::vector<char*> benchmarkArgs;  // --benchmark_... for Google Benchmark
};

bool ParseOptions(int argc, char** argv, Options* options) {
    options->benchmarkArgs.push_back(argv[0]);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--benchmark_", 0) == 0) {
            options->benchmarkArgs.push_back(argv[i]);
            continue;
        }
        if (i + 1 == argc) {
            return false;
        }
        const int value = std::atoi(argv[++i]);
        if (arg == "--exchanges") {
            options->exchanges = value;
        } else if (arg == "--many-exchanges") {
            options->manyExchanges = value;
        } else if (arg == "--devices") {
            options->devices = value;
        } else if (arg == "--bound-seconds") {
            options->boundSeconds = value;
        } else {
            return false;
        }
    }
    return options->exchanges >= 1 && options->manyExchanges >= 1 && options->devices >= 1 &&
           options->devices <= 256 && options->boundSeconds >= 1;
}

double MonotonicUs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1e6 + now.tv_nsec / 1e3;
}

using machctl_bench::LibraryHeapCalls;
using machctl_bench::MallocCalls;

// A block of the controller's, its data count and checksum added.
Bytes Encode(unsigned char group, unsigned char cmd2, const Bytes& data = {}) {
    unsigned char block[DEVICE_BLOCK_CAPACITY];
    return Bytes(block, block + device::Encode(group, cmd2, data.data(), data.size(), block));
}

// The requests timed, each a block of the controller's and what the row calls it.
struct Request {
    const char* name;
    Bytes block;
};

std::vector<Request> Requests() {
    return {
        {"status sense 61 20 0F", Encode(device::kSenseRequest, device::kStatusSense, {0x0F})},
        {"time sense 61 0C 01 (LTC)",
         Encode(device::kSenseRequest, device::kTimeSense, {device::kAskLtc})},
        {"play 20 01 (ACK)", Encode(device::kTransportControl, 0x01)},
    };
}

// The request a command answers to, as the rows order them; -1 for any other.
int RequestIndex(EDeviceCommand command) {
    switch (command) {
        case eDeviceCommandStatusSense:
            return 0;
        case eDeviceCommandTimeSense:
            return 1;
        case eDeviceCommandPlay:
            return 2;
        default:
            return -1;
    }
}

const int kRequests = 3;

// A moment of one exchange on each side, in the order of the exchanges: the controller's write
// and its first byte of the reply, the device's read of the block and its write of the reply.
struct Moments {
    int request;
    double startUs;
    double endUs;
};

// A deck that knows little and refuses nothing: a tape at play at 01:00:00:00. With a capacity,
// it keeps each reply's moments inside the device (its block's last byte read, its first byte
// written) in room reserved beforehand.
class TrivialHost : public CSonyDeviceHost {
  public:
    explicit TrivialHost(std::size_t capacity = 0) { m_Replies.reserve(capacity); }
    unsigned char Command(const SDeviceCommand&) override { return 0; }
    void Status(unsigned char* status) override {
        status[1] = 0x01;  // play
        status[2] = 0x80;  // servo lock
    }
    bool Time(SDeviceTime* time) override {
        time->source = eDeviceTimeLtc;
        time->hours = 1;
        return true;
    }
    void Shape(const SDeviceCommand& command, SDeviceReply*) override {
        m_LastByteUs = command.lastByteUs;
        m_Request = RequestIndex(command.command);
    }
    void Sending(const unsigned char*, std::size_t, bool endsReply, std::uint64_t nowUs) override {
        if (!m_InReply && m_Request >= 0 && m_Replies.size() < m_Replies.capacity()) {
            m_Replies.push_back(
                {m_Request, static_cast<double>(m_LastByteUs), static_cast<double>(nowUs)});
        }
        m_InReply = !endsReply;
    }
    // Read once the device's thread has stopped (or from the loop that served it).
    const std::vector<Moments>& Replies() const { return m_Replies; }

  private:
    std::uint64_t m_LastByteUs = 0;
    int m_Request = -1;
    bool m_InReply = false;
    std::vector<Moments> m_Replies;
};

// ---- CPU per block: Receive and TakeDue, no line ----

// A block through the device and its reply out, each round a millisecond after the last.
void ServeBlocks(benchmark::State& state, CSonyDeviceHost& host, const Bytes& block) {
    CSonyDevice device(host);
    unsigned char out[64];
    std::uint64_t nowUs = 1000000;
    std::size_t replyBytes = 0;
    const long mallocsBefore = MallocCalls();
    const unsigned long heapBefore = LibraryHeapCalls();
    for (auto _ : state) {
        device.Receive(block.data(), block.size(), nowUs);
        replyBytes = device.TakeDue(nowUs, out, sizeof out);
        benchmark::DoNotOptimize(out);
        nowUs += 1000;
    }
    const long mallocsAfter = MallocCalls();
    if (replyBytes == 0) {
        state.SkipWithError("no reply");
        return;
    }
    state.counters["reply_cmd1"] = out[0];
    state.counters["reply_cmd2"] = out[1];
    state.counters["reply_bytes"] = static_cast<double>(replyBytes);
    state.counters["mallocs/block"] = benchmark::Counter(
        mallocsBefore < 0 ? -1.0 : static_cast<double>(mallocsAfter - mallocsBefore),
        mallocsBefore < 0 ? benchmark::Counter::kDefaults : benchmark::Counter::kAvgIterations);
    state.counters["heap/block"] = benchmark::Counter(
        static_cast<double>(LibraryHeapCalls() - heapBefore), benchmark::Counter::kAvgIterations);
}

Bytes BadChecksum() {
    Bytes block = Encode(device::kTransportControl, 0x01);
    block.back() = static_cast<unsigned char>(block.back() + 1);
    return block;
}

void RegisterCpuBenchmarks() {
    std::vector<Request> blocks = Requests();
    blocks.push_back({"bad checksum 20 01 22 (NAK)", BadChecksum()});
    for (const Request& request : blocks) {
        const Bytes block = request.block;
        benchmark::RegisterBenchmark(("trivial host/" + std::string(request.name)).c_str(),
                                     [block](benchmark::State& state) {
                                         TrivialHost host;
                                         ServeBlocks(state, host, block);
                                     })
            ->Unit(benchmark::kNanosecond);
        benchmark::RegisterBenchmark(("CSonyDeviceModel/" + std::string(request.name)).c_str(),
                                     [block](benchmark::State& state) {
                                         CSonyDeviceModel model;
                                         ServeBlocks(state, model, block);
                                     })
            ->Unit(benchmark::kNanosecond);
    }
}

struct CpuRow {
    std::string name;
    std::string reply;  // "7F 20, 18 bytes"
    double cpuNs;
    double mallocs;
    double heap;
    std::string error;
};

class CpuRows : public benchmark::BenchmarkReporter {
  public:
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            CpuRow row{run.benchmark_name(), "", run.GetAdjustedCPUTime(), 0, 0, run.error_message};
            if (!run.error_occurred) {
                char reply[32];
                std::snprintf(reply, sizeof reply, "%02X %02X, %.0f bytes",
                              static_cast<unsigned>(run.counters.at("reply_cmd1").value),
                              static_cast<unsigned>(run.counters.at("reply_cmd2").value),
                              run.counters.at("reply_bytes").value);
                row.reply = reply;
                row.mallocs = run.counters.at("mallocs/block").value;
                row.heap = run.counters.at("heap/block").value;
            }
            rows.push_back(row);
        }
    }
    std::vector<CpuRow> rows;
};

// ---- Reply time on a pty ----

// The slave of a device's pty, raw, as a controller holds it.
int OpenController(const char* path) {
    const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return -1;
    }
    termios mode{};
    tcgetattr(fd, &mode);
    cfmakeraw(&mode);
    tcsetattr(fd, TCSANOW, &mode);
    return fd;
}

// What a controller's exchanges gave: their moments, and the exchanges with no whole reply
// within the bound.
struct ControllerResult {
    std::vector<Moments> exchanges;
    int lost = 0;
};

const int kReplyBoundMs = 100;

// One exchange: the request written, the reply's first byte waited for (spinning on poll, or
// sleeping in it), then the rest of it. False when no whole reply came within the bound.
bool Exchange(int fd, const Bytes& request, bool spin, Moments* moments) {
    const double writtenUs = MonotonicUs();
    moments->startUs = writtenUs;
    if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
        return false;
    }
    const double boundUs = writtenUs + kReplyBoundMs * 1000.0;
    double& firstUs = moments->endUs;
    firstUs = -1;
    device::BlockDecoder decoder;
    pollfd wait{fd, POLLIN, 0};
    while (MonotonicUs() < boundUs) {
        if (poll(&wait, 1, spin && firstUs < 0 ? 0 : 10) <= 0) {
            continue;
        }
        if (firstUs < 0) {
            firstUs = MonotonicUs();
        }
        unsigned char bytes[64];
        const ssize_t got = read(fd, bytes, sizeof bytes);
        for (ssize_t i = 0; i < got; ++i) {
            if (decoder.Feed(bytes[i], 0) != device::BlockDecoder::Result::Pending) {
                return got == i + 1;  // bytes past the reply: lost
            }
        }
    }
    return false;
}

// A controller's run: count exchanges of each request in turn, back to back, within the bound.
void RunController(int fd, const std::vector<Request>& requests, int count, bool spin,
                   double boundUs, ControllerResult* result) {
    result->exchanges.reserve(static_cast<std::size_t>(count) * kRequests);
    for (int i = 0; i < count * kRequests && MonotonicUs() < boundUs; ++i) {
        Moments moments{i % kRequests, 0, 0};
        if (Exchange(fd, requests[moments.request].block, spin, &moments)) {
            result->exchanges.push_back(moments);
        } else {
            ++result->lost;
            usleep(20000);  // what is left of it arrives, and goes
            tcflush(fd, TCIFLUSH);
        }
    }
}

// How the devices of a run are served.
enum class Serving { OwnThreads, OneLoop };

struct RunResult {
    std::vector<double> replyUs[kRequests];
    std::vector<double> insideUs[kRequests];
    int lost = 0;
    double seconds = 0;
    // The slowest exchange and its parts: to the device's read of the block, inside the
    // device, back to the controller (none when exchanges were lost: the two sides' records
    // no longer pair).
    double slowestUs = -1;
    double slowestParts[3] = {0, 0, 0};
    // While the controllers ran: blocks the devices decoded, the library heap's allocations,
    // and the host loop's own mallocs (negative when not counted).
    std::uint32_t blocks = 0;
    unsigned long heapCalls = 0;
    long loopMallocs = -1;
    std::string error;
};

// One host loop for every device: poll on their handles until the next deadline, then Service
// those ready or due.
void ServeInOneLoop(const std::vector<std::unique_ptr<CSonyDevice>>& devices,
                    const std::atomic<bool>& stop, long* mallocs) {
    std::vector<pollfd> waits(devices.size());
    const long before = MallocCalls();
    while (!stop) {
        std::uint64_t deadlineUs = UINT64_MAX;
        for (std::size_t i = 0; i < devices.size(); ++i) {
            waits[i] = {static_cast<int>(devices[i]->PollHandle()), POLLIN, 0};
            deadlineUs = std::min(deadlineUs, devices[i]->NextDeadlineUs());
        }
        const std::uint64_t nowUs = CSonyDevice::NowUs();
        int timeoutMs = 20;  // stop is looked at this often
        if (deadlineUs != UINT64_MAX) {
            const std::uint64_t waitUs = deadlineUs > nowUs ? deadlineUs - nowUs : 0;
            timeoutMs = static_cast<int>(std::min<std::uint64_t>(20, (waitUs + 999) / 1000));
        }
        poll(waits.data(), waits.size(), timeoutMs);
        const std::uint64_t afterUs = CSonyDevice::NowUs();
        for (std::size_t i = 0; i < devices.size(); ++i) {
            if ((waits[i].revents & POLLIN) != 0 || devices[i]->NextDeadlineUs() <= afterUs) {
                devices[i]->Service();
            }
        }
    }
    *mallocs = before < 0 ? -1 : MallocCalls() - before;
}

RunResult RunOnPtys(int count, int exchanges, Serving serving, bool spin, int boundSeconds) {
    RunResult run;
    const std::vector<Request> requests = Requests();
    std::vector<std::unique_ptr<TrivialHost>> hosts;
    std::vector<std::unique_ptr<CSonyDevice>> devices;
    std::vector<int> controllers;
    for (int i = 0; i < count && run.error.empty(); ++i) {
        hosts.push_back(
            std::make_unique<TrivialHost>(static_cast<std::size_t>(exchanges) * kRequests));
        devices.emplace_back(new CSonyDevice(*hosts.back()));
        if (devices.back() == nullptr) {
            devices.pop_back();
            run.error = "out of memory";
            break;
        }
        CSonyDevice& device = *devices.back();
        if (device.Open("pty") != 0) {
            run.error = std::string("Open(\"pty\"): ") + device.LineError();
        } else if (serving == Serving::OwnThreads && device.Start() != 0) {
            run.error = "Start failed";
        } else if ((controllers.push_back(OpenController(device.LinePath())), controllers.back()) <
                   0) {
            run.error = std::string("cannot open ") + device.LinePath();
        }
    }
    std::atomic<bool> stop{false};
    std::thread loop;
    if (run.error.empty() && serving == Serving::OneLoop) {
        loop = std::thread(
            [&devices, &stop, &run] { ServeInOneLoop(devices, stop, &run.loopMallocs); });
    }
    const unsigned long heapBefore = LibraryHeapCalls();
    std::vector<ControllerResult> controllerResults;
    if (run.error.empty()) {
        std::vector<ControllerResult> results(controllers.size());
        std::vector<std::thread> threads;
        const double startUs = MonotonicUs();
        const double boundUs = startUs + boundSeconds * 1e6;
        for (std::size_t i = 0; i < controllers.size(); ++i) {
            threads.emplace_back(RunController, controllers[i], std::cref(requests), exchanges,
                                 spin, boundUs, &results[i]);
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        run.seconds = (MonotonicUs() - startUs) / 1e6;
        for (const ControllerResult& result : results) {
            for (const Moments& exchange : result.exchanges) {
                run.replyUs[exchange.request].push_back(exchange.endUs - exchange.startUs);
            }
            run.lost += result.lost;
        }
        controllerResults = std::move(results);
    }
    stop = true;
    if (loop.joinable()) {
        loop.join();
    }
    run.heapCalls = LibraryHeapCalls() - heapBefore;
    for (std::unique_ptr<CSonyDevice>& device : devices) {
        device->Close();  // the thread stopped: the hosts' records are this thread's to read
        run.blocks += device->GetBlocks();
    }
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        const std::vector<Moments>& replies = hosts[i]->Replies();
        for (const Moments& reply : replies) {
            run.insideUs[reply.request].push_back(reply.endUs - reply.startUs);
        }
        if (run.lost != 0 || i >= controllerResults.size() ||
            controllerResults[i].exchanges.size() != replies.size()) {
            continue;
        }
        for (std::size_t k = 0; k < replies.size(); ++k) {
            const Moments& exchange = controllerResults[i].exchanges[k];
            if (exchange.endUs - exchange.startUs > run.slowestUs) {
                run.slowestUs = exchange.endUs - exchange.startUs;
                run.slowestParts[0] = replies[k].startUs - exchange.startUs;
                run.slowestParts[1] = replies[k].endUs - replies[k].startUs;
                run.slowestParts[2] = exchange.endUs - replies[k].endUs;
            }
        }
    }
    for (int fd : controllers) {
        if (fd >= 0) {
            close(fd);
        }
    }
    return run;
}

std::string Fixed(double value, int digits) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    return text;
}

// "0.041 / 0.090 / 0.350 ms (3000)", or in microseconds "0 / 1 / 4 us (3000)".
std::string Figure(const std::vector<double>& sampleUs, bool inMs) {
    const machctl_bench::Percentiles p = machctl_bench::Summarise(sampleUs);
    const double scale = inMs ? 1000 : 1;
    const int digits = inMs ? 3 : 0;
    return Fixed(p.p50 / scale, digits) + " / " + Fixed(p.p99 / scale, digits) + " / " +
           Fixed(p.max / scale, digits) + (inMs ? " ms (" : " us (") + std::to_string(p.count) +
           ")";
}

const double kAimP99Us = 2000;
const double kMustUs = 9000;

std::string Verdict(const std::vector<double>& sampleUs, int lost) {
    const machctl_bench::Percentiles p = machctl_bench::Summarise(sampleUs);
    if (p.count == 0) {
        return "no replies";
    }
    const bool aim = p.p99 <= kAimP99Us;
    const bool must = p.max <= kMustUs && lost == 0;
    if (!must) {
        const auto late =
            std::count_if(sampleUs.begin(), sampleUs.end(), [](double us) { return us > kMustUs; });
        return "not met: " + std::to_string(late) + " over 9 ms" + (aim ? ", p99 met" : "");
    }
    return aim ? "met" : "within 9 ms, p99 over 2 ms";
}

void PrintRun(const char* devices, const char* serving, const RunResult& run) {
    const std::vector<Request> requests = Requests();
    if (!run.error.empty()) {
        std::cout << "| " << devices << " | " << serving << " | | " << run.error
                  << " | | | failed |\n";
        return;
    }
    for (int request = 0; request < kRequests; ++request) {
        std::cout << "| " << devices << " | " << serving << " | " << requests[request].name << " | "
                  << Figure(run.replyUs[request], true) << " | "
                  << Figure(run.insideUs[request], false) << " | p99 <= 2 ms, all within 9 ms | "
                  << Verdict(run.replyUs[request], run.lost) << " |\n";
    }
    std::cout << "| " << devices << " | " << serving << " | lost exchanges, run time | " << run.lost
              << " in " << Fixed(run.seconds, 2) << " s | | none lost | "
              << (run.lost == 0 ? "met" : "not met") << " |\n";
    if (run.slowestUs >= 0) {
        std::cout << "| " << devices << " | " << serving << " | the slowest exchange's parts | "
                  << Fixed(run.slowestUs / 1000, 3)
                  << " ms: " << Fixed(run.slowestParts[0] / 1000, 3) << " ms to the device's read, "
                  << Fixed(run.slowestParts[1], 0) << " us inside, "
                  << Fixed(run.slowestParts[2] / 1000, 3) << " ms back to the controller | | | |\n";
    }
    const bool counted = run.loopMallocs >= 0;
    std::cout << "| " << devices << " | " << serving << " | allocations while serving | "
              << run.heapCalls << " library heap"
              << (counted ? ", " + std::to_string(run.loopMallocs) + " malloc in the loop" : "")
              << " over " << run.blocks << " blocks | | none | "
              << (run.heapCalls == 0 && (!counted || run.loopMallocs == 0) ? "met" : "not met")
              << " |\n";
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, &options)) {
        std::cerr << "usage: " << argv[0]
                  << " [--exchanges N] [--many-exchanges N] [--devices N] [--bound-seconds S]"
                     " [--benchmark_...]\n";
        return 2;
    }
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    const std::string many = std::to_string(options.devices);

    std::cout << "## The device side: reply time and CPU per block\n\n"
              << "Run of " << machctl_bench::UtcNow() << " on " << machctl_bench::Machine()
              << ", load average " << Fixed(load[0], 2) << " / " << Fixed(load[1], 2) << " / "
              << Fixed(load[2], 2) << " at its start (`./run bench device`). CSonyDevice on a "
              << "pseudo-terminal of its own (Open(\"pty\"), reply delay 0) with a trivial host, "
              << "a controller in this process on the slave, raw. Reply time: CLOCK_MONOTONIC "
              << "from the write() of the command's bytes to the moment the controller's end "
              << "polls readable with the reply's first byte; the controller writes the next "
              << "request when the reply is whole, the three requests in turn. One device: its "
              << "controller spins on poll() (timeout 0) in its own thread; " << many
              << " devices: each controller in a thread of its own sleeping in poll(), all at "
              << "once, so that the devices on threads of their own make twice their number of "
              << "busy threads, one host loop one more than their number, and each device "
              << "answers as fast as its controller can ask, far more often than at a frame's "
              << "pace. Inside the device: from the block's last byte as the line read it "
              << "(SDeviceCommand::lastByteUs) to the write of the reply's first byte (the "
              << "host's Sending hook), the same clock, in whole microseconds; the rest of the "
              << "reply time is the pty's and the threads' wake-ups, and in one host loop the "
              << "wait for the loop to come to the device (a block counts as arrived when "
              << "Service reads it). Figures p50 / p99 / max (count).\n\n"
              << "| devices | served by | request | reply time | inside the device | goal | |\n"
              << "|---|---|---|---|---|---|---|\n"
              << std::flush;
    PrintRun("1", "its own thread (Start)",
             RunOnPtys(1, options.exchanges, Serving::OwnThreads, true, options.boundSeconds));
    std::cout << std::flush;
    PrintRun(many.c_str(), "a thread each (Start)",
             RunOnPtys(options.devices, options.manyExchanges, Serving::OwnThreads, false,
                       options.boundSeconds));
    std::cout << std::flush;
    PrintRun(many.c_str(), "one host loop (poll on PollHandle, Service)",
             RunOnPtys(options.devices, options.manyExchanges, Serving::OneLoop, false,
                       options.boundSeconds));

    RegisterCpuBenchmarks();
    int benchmarkArgc = static_cast<int>(options.benchmarkArgs.size());
    benchmark::Initialize(&benchmarkArgc, options.benchmarkArgs.data());
    CpuRows cpu;
    benchmark::RunSpecifiedBenchmarks(&cpu);
    benchmark::Shutdown();
    std::cout << "\nCPU per block (Google Benchmark, this thread's CPU time): Receive of the "
              << "whole block at once and TakeDue of its reply, no line, each block a "
              << "millisecond after the last, with the trivial host above and with the ready "
              << "model (CSonyDeviceModel, its tape moving with the time). Allocations per "
              << "block: the C heap's (malloc, counted by "
              << "the preload) and the library heap's, over all the iterations; the goal is "
              << "none.\n\n"
              << "| host / block | its reply | CPU per block | mallocs per block | library heap "
              << "per block | |\n"
              << "|---|---|---|---|---|---|\n";
    for (const CpuRow& row : cpu.rows) {
        if (!row.error.empty()) {
            std::cout << "| " << row.name << " | | " << row.error << " | | | failed |\n";
            continue;
        }
        const bool none = row.mallocs == 0 && row.heap == 0;
        std::cout << "| " << row.name << " | " << row.reply << " | " << Fixed(row.cpuNs, 0)
                  << " ns | "
                  << (row.mallocs < 0 ? std::string("no preload") : Fixed(row.mallocs, 3)) << " | "
                  << Fixed(row.heap, 3) << " | "
                  << (row.mallocs < 0 ? "unknown"
                      : none          ? "none: met"
                                      : "not met")
                  << " |\n";
    }
    std::cout
        << "\nThe library heap's hook is live: it counted " << LibraryHeapCalls()
        << " allocations in the whole run (the devices with their engines and lines, the ready "
           "models).\n\n";
    return 0;
}
