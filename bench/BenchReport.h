// What the benchmarks that print a section of bench/results.md share: the machine they ran
// on, the time of the run, and percentiles of a sample.
#ifndef MACHCTL_BENCH_BENCHREPORT_H
#define MACHCTL_BENCH_BENCHREPORT_H

#include <sys/utsname.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace machctl_bench {

struct Percentiles {
    std::size_t count = 0;
    double p50 = 0, p99 = 0, max = 0;  // in the sample's unit
};

inline Percentiles Summarise(std::vector<double> sample) {
    Percentiles result;
    result.count = sample.size();
    if (sample.empty()) {
        return result;
    }
    std::sort(sample.begin(), sample.end());
    result.p50 = sample[sample.size() / 2];
    result.p99 = sample[std::min(sample.size() - 1, sample.size() * 99 / 100)];
    result.max = sample.back();
    return result;
}

// "15 cores (AMD EPYC ...), Linux 6.1.0".
inline std::string Machine() {
    utsname host{};
    uname(&host);
    std::string cpu;
    std::ifstream info("/proc/cpuinfo");
    for (std::string line; std::getline(info, line);) {
        if (line.rfind("model name", 0) == 0) {
            cpu = line.substr(line.find(':') + 2);
            break;
        }
    }
    return std::to_string(std::thread::hardware_concurrency()) + " cores (" + cpu + "), " +
           host.sysname + " " + host.release;
}

// "2026-12-31 21:20 UTC".
inline std::string UtcNow() {
    char when[64];
    const std::time_t now = std::time(nullptr);
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
    return when;
}

}  // namespace machctl_bench

#endif
