// machctl capture against the tape (./run bench capture): machctl-deck at wire speed on a
// pseudo-terminal of its own, writing its position record, and the real `machctl capture` over
// it, a child process, running a list of clips with the capture probe as both hooks. Prints the
// section "machctl capture: hooks against the tape" of bench/results.md.
//
// Each hook's moment is the probe's CLOCK_MONOTONIC stamp as it started (machctl spawned
// /bin/sh, which ran the probe); the deck's record, on the same clock, says where the tape
// stood then and which label lay under the heads, with the fraction of its frame. The hook's
// offset is that label less the clip's point (the in-point for the start hook, the out-point
// for the stop hook; no handles), in frames: 0.4 is four tenths of a frame after the point.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchReport.h"
#include "emulator/DeckModel.h"
#include "emulator/DeckSettings.h"
#include "emulator/PositionRecord.h"

namespace {

namespace emulator = machctl::emulator;

struct Options {
    std::string machctl;  // the machctl command
    std::string deck;     // machctl-deck
    std::string probe;    // machctl_capture_probe
    std::string work = "/tmp";
    int clips = 20;
    std::string format = "df";  // a deck option's value
};

bool ParseOptions(int argc, char** argv, Options* options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        const std::string value = argv[i + 1];
        if (arg == "--machctl") {
            options->machctl = value;
        } else if (arg == "--deck") {
            options->deck = value;
        } else if (arg == "--probe") {
            options->probe = value;
        } else if (arg == "--work") {
            options->work = value;
        } else if (arg == "--clips") {
            options->clips = std::atoi(value.c_str());
        } else if (arg == "--format") {
            options->format = value;
        } else {
            return false;
        }
    }
    return argc % 2 == 1 && !options->machctl.empty() && !options->deck.empty() &&
           !options->probe.empty() && options->clips >= 1 && options->clips <= 100;
}

// The clips: three seconds each, twelve seconds apart from counter 01:00:10:00 on, so that no
// point falls on a label drop-frame counting skips.
struct Clip {
    std::string name;
    emulator::Label in;
    emulator::Label out;
};

std::vector<Clip> Clips(int count) {
    std::vector<Clip> clips;
    for (int i = 0; i < count; ++i) {
        const int in = 3600 + 10 + 12 * i;  // seconds
        const int out = in + 3;
        char name[16];
        std::snprintf(name, sizeof name, "clip%02d", i + 1);
        clips.push_back({name,
                         {in / 3600, in / 60 % 60, in % 60, 0},
                         {out / 3600, out / 60 % 60, out % 60, 0}});
    }
    return clips;
}

// A child process, its standard output on a pipe (or -1), its standard error to a file.
pid_t Spawn(const std::vector<std::string>& words, const std::string& errors, int* output) {
    std::vector<char*> args;
    for (const std::string& word : words) {
        args.push_back(const_cast<char*>(word.c_str()));
    }
    args.push_back(nullptr);
    int pipeFds[2] = {-1, -1};
    if (output != nullptr && pipe(pipeFds) != 0) {
        return -1;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err, STDERR_FILENO);
        dup2(output != nullptr ? pipeFds[1] : err, STDOUT_FILENO);
        execv(args[0], args.data());
        _exit(127);
    }
    if (output != nullptr) {
        close(pipeFds[1]);
        *output = pipeFds[0];
    }
    return pid;
}

// The child's exit status, or -1 when it has not ended within boundMs.
int WaitFor(pid_t pid, int boundMs) {
    int status = 0;
    for (int waited = 0; waited <= boundMs; waited += 50) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
}

void End(pid_t pid) {
    kill(pid, SIGTERM);
    if (WaitFor(pid, 5000) == -1) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

// The first line the deck prints: its pseudo-terminal's path.
std::string ReadPath(int fd) {
    std::string path;
    char c = 0;
    while (read(fd, &c, 1) == 1 && c != '\n') {
        path += c;
    }
    return path;
}

std::string Figures(const machctl_bench::Percentiles& p, double least) {
    char text[128];
    std::snprintf(text, sizeof text, "%.2f / %.2f / %.2f frames, least %.2f (%zu)", p.p50, p.p99,
                  p.max, least, p.count);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, &options)) {
        std::fprintf(stderr,
                     "usage: machctl_capture_bench --machctl PATH --deck PATH --probe PATH "
                     "[--work DIR] [--clips N] [--format df|ndf|pal|film]\n");
        return 2;
    }
    emulator::DeckSettings settings;
    std::string error;
    if (!emulator::ApplyDeckOption("format", options.format, &settings, &error)) {
        std::fprintf(stderr, "capture bench: %s\n", error.c_str());
        return 2;
    }
    const emulator::TapeFormat format = settings.config.format;
    const std::string work = options.work + "/capture-bench";
    mkdir(work.c_str(), 0755);
    const std::string positions = work + "/positions";
    const std::string hooks = work + "/hooks";
    const std::string list = work + "/list.csv";
    const std::string output = work + "/out";
    mkdir(output.c_str(), 0755);
    std::remove(hooks.c_str());

    const std::vector<Clip> clips = Clips(options.clips);
    std::map<std::string, const Clip*> byName;
    {
        std::ofstream file(list);
        file << "name,in,out\n";
        for (const Clip& clip : clips) {
            file << clip.name << "," << emulator::LabelText(clip.in, format) << ","
                 << emulator::LabelText(clip.out, format) << "\n";
            byName[clip.name] = &clip;
        }
    }

    int deckOutput = -1;
    const pid_t deck = Spawn(
        {options.deck, "--wire-speed", "--format", options.format, "--position-log", positions},
        work + "/deck.log", &deckOutput);
    const std::string device = deck > 0 ? ReadPath(deckOutput) : "";
    if (device.empty()) {
        std::fprintf(stderr, "capture bench: machctl-deck did not start (%s/deck.log)\n",
                     work.c_str());
        return 1;
    }
    const std::string probe = options.probe + " " + hooks;
    const pid_t capture =
        Spawn({options.machctl, "--device", device, "capture", list, "--output", output,
               "--preroll", "3", "--postroll", "0.5", "--on-start", probe, "--on-stop", probe},
              work + "/capture.log", nullptr);
    const int status = WaitFor(capture, options.clips * 30000);
    if (status == -1) {
        End(capture);
    }
    End(deck);
    close(deckOutput);
    if (status != 0) {
        std::fprintf(stderr, "capture bench: machctl capture ended with %d (%s/capture.log)\n",
                     status, work.c_str());
        return 1;
    }

    std::vector<emulator::PositionMark> record;
    if (!emulator::ReadPositionRecord(positions, &record, &error)) {
        std::fprintf(stderr, "capture bench: %s\n", error.c_str());
        return 1;
    }
    std::vector<double> offsets[2];  // start, stop
    double least[2] = {HUGE_VAL, HUGE_VAL};
    int notPlaying = 0;
    std::ifstream lines(hooks);
    for (std::string line; std::getline(lines, line);) {
        unsigned long long ns = 0;
        char hook[16] = {};
        char name[64] = {};
        const auto clip = std::sscanf(line.c_str(), "%llu %15s %63s", &ns, hook, name) == 3
                              ? byName.find(name)
                              : byName.end();
        emulator::TapeAt tape;
        if (clip == byName.end() || !emulator::TapeAtTime(record, ns, format, &tape)) {
            std::fprintf(stderr, "capture bench: a hook's line matches no clip: %s\n",
                         line.c_str());
            return 1;
        }
        const bool start = std::string(hook) == "start";
        const emulator::Label& point = start ? clip->second->in : clip->second->out;
        const double offset = tape.label - static_cast<double>(emulator::CountOf(point, format));
        offsets[start ? 0 : 1].push_back(offset);
        least[start ? 0 : 1] = std::fmin(least[start ? 0 : 1], offset);
        notPlaying += tape.mode == emulator::Transport::Play ? 0 : 1;
    }

    const machctl_bench::Percentiles startP = machctl_bench::Summarise(offsets[0]);
    const machctl_bench::Percentiles stopP = machctl_bench::Summarise(offsets[1]);
    const auto within = [](const machctl_bench::Percentiles& p, double low, std::size_t count) {
        return p.count == count && p.max < 1.0 && low > -1.0 ? "met" : "not met";
    };
    const std::size_t count = clips.size();
    std::printf("## machctl capture: hooks against the tape\n\n");
    std::printf(
        "Run of %s on %s (`./run bench capture`). machctl-deck at wire speed on a "
        "pseudo-terminal of its own (%s, deck delay 2 ms) writing its position record; "
        "`machctl capture` over it, a child process, running %zu clips of 3 s, 12 s apart "
        "(preroll 3 s, postroll 0.5 s, no handles), both hooks the capture probe "
        "(`machctl_capture_probe FILE` through /bin/sh). Offset: the label under the heads at "
        "the moment the probe started (its CLOCK_MONOTONIC stamp against the deck's record on "
        "the same clock, with the fraction of the frame) less the clip's in-point (start) or "
        "out-point (stop), in frames; the goal is within one frame. Hooks with the tape not at "
        "play: %d.\n\n",
        machctl_bench::UtcNow().c_str(), machctl_bench::Machine().c_str(),
        emulator::FormatName(format), count, notPlaying);
    std::printf("| run | measure | figure | goal | |\n|---|---|---|---|---|\n");
    const std::string run = std::to_string(count) + " clips, " + options.format;
    std::printf("| %s | start hook offset, p50 / p99 / max (count) | %s | within 1 frame | %s |\n",
                run.c_str(), Figures(startP, least[0]).c_str(), within(startP, least[0], count));
    std::printf("| %s | stop hook offset, p50 / p99 / max (count) | %s | within 1 frame | %s |\n\n",
                run.c_str(), Figures(stopP, least[1]).c_str(), within(stopP, least[1], count));
    return 0;
}
