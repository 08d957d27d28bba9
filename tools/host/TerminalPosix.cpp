// The terminal on POSIX: a tty, its termios settings and its window size.
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "tools/host/Terminal.h"

namespace machctl_host {
namespace {

int Descriptor(Stream stream) {
    return stream == Stream::Input    ? STDIN_FILENO
           : stream == Stream::Output ? STDOUT_FILENO
                                      : STDERR_FILENO;
}

bool g_raw = false;
termios g_saved{};
std::atomic<bool> g_restored{false};

}  // namespace

bool IsTerminal(Stream stream) {
    return isatty(Descriptor(stream)) != 0;
}

bool TerminalSize(Stream stream, int* rows, int* columns) {
    winsize size{};
    if (ioctl(Descriptor(stream), TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) {
        return false;
    }
    *rows = size.ws_row;
    *columns = size.ws_col;
    return true;
}

bool TakesSequences(Stream) {
    return true;
}

bool UpdatesInPlace(Stream stream) {
    return IsTerminal(stream);
}

KeyInput::KeyInput() {
    if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &g_saved) == 0) {
        g_raw = true;
        termios raw = g_saved;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
        std::atexit(Restore);
    }
}

KeyInput::~KeyInput() {
    Restore();
}

int KeyInput::Read(unsigned char* bytes, std::size_t size, int waitMs) {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (poll(&input, 1, waitMs) <= 0) {
        return 0;
    }
    const ssize_t n = read(STDIN_FILENO, bytes, size);
    return n > 0 ? static_cast<int>(n) : -1;
}

void KeyInput::Restore() {
    if (g_raw && !g_restored.exchange(true)) {
        tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
    }
}

}  // namespace machctl_host
