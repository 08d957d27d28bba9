// A whole write to a descriptor, for the POSIX sides of the tools' seams. POSIX only.
#ifndef MACHCTL_TOOLS_HOST_POSIXWRITE_H
#define MACHCTL_TOOLS_HOST_POSIXWRITE_H

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>

namespace machctl_host {

// Writes every byte, again after a signal interrupts it; false when the system takes none.
inline bool WriteAll(int descriptor, const std::string& bytes) {
    for (std::size_t written = 0; written < bytes.size();) {
        const ssize_t n = write(descriptor, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace machctl_host

#endif
