// The calendar of a moment, local and UTC, by the system's thread-safe call of each (the C
// library's localtime and gmtime share one result between threads).
#ifndef MACHCTL_TOOLS_HOST_CLOCK_H
#define MACHCTL_TOOLS_HOST_CLOCK_H

#include <ctime>

namespace machctl_host {

inline std::tm LocalTime(std::time_t when) {
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &when);
#else
    localtime_r(&when, &local);
#endif
    return local;
}

inline std::tm UtcTime(std::time_t when) {
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &when);
#else
    gmtime_r(&when, &utc);
#endif
    return utc;
}

}  // namespace machctl_host

#endif
