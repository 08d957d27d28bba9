// machctl_capture_probe FILE: a capture hook for the tests and the benchmark. It appends one
// line to FILE, "NS HOOK NAME": the CLOCK_MONOTONIC nanoseconds at which it started,
// $MACHCTL_HOOK and $MACHCTL_CLIP_NAME (control bytes as '?', "-" for one not set). The time is
// taken before anything else; the line goes out in one write to a file opened for appending, so
// hooks running at once never mix their lines.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string Word(const char* name) {
    const char* value = std::getenv(name);
    std::string word = value == nullptr ? "-" : value;
    for (char& c : word) {
        c = static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
    }
    return word;
}

}  // namespace

int main(int argc, char** argv) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (argc != 2) {
        std::fprintf(stderr, "usage: machctl_capture_probe FILE\n");
        return 2;
    }
    const unsigned long long ns = static_cast<unsigned long long>(now.tv_sec) * 1000000000ull +
                                  static_cast<unsigned long long>(now.tv_nsec);
    const std::string line =
        std::to_string(ns) + " " + Word("MACHCTL_HOOK") + " " + Word("MACHCTL_CLIP_NAME") + "\n";
    const int fd = open(argv[1], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::perror(argv[1]);
        return 1;
    }
    const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    close(fd);
    return written ? 0 : 1;
}
