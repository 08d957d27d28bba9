// The terminal on Windows: the console, its modes and its input records. Input that is not a
// console (a pipe, a file, NUL) is read as bytes.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "tools/host/Terminal.h"

namespace machctl_host {
namespace {

// The byte a terminal sends for Escape, which opens an arrow's sequence.
const unsigned char kEscape = 0x1B;

HANDLE Handle(Stream stream) {
    return GetStdHandle(stream == Stream::Input    ? STD_INPUT_HANDLE
                        : stream == Stream::Output ? STD_OUTPUT_HANDLE
                                                   : STD_ERROR_HANDLE);
}

bool IsConsole(HANDLE handle, DWORD* mode) {
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, mode);
}

bool g_raw = false;
DWORD g_savedMode = 0;
std::atomic<bool> g_restored{false};

// A key press as the bytes a terminal sends for it; the panel's keys are ASCII and the two
// arrows. Returns the count put in bytes (at most room).
std::size_t KeyBytes(const KEY_EVENT_RECORD& key, unsigned char* bytes, std::size_t room) {
    const unsigned char left[] = {kEscape, '[', 'D'};
    const unsigned char right[] = {kEscape, '[', 'C'};
    const unsigned char* sequence = nullptr;
    std::size_t length = 1;
    unsigned char character = 0;
    if (key.wVirtualKeyCode == VK_LEFT || key.wVirtualKeyCode == VK_RIGHT) {
        sequence = key.wVirtualKeyCode == VK_LEFT ? left : right;
        length = sizeof left;
    } else if (key.uChar.UnicodeChar > 0 && key.uChar.UnicodeChar < 0x80) {
        character = static_cast<unsigned char>(key.uChar.UnicodeChar);
        sequence = &character;
    }
    std::size_t count = 0;
    for (WORD repeat = 0; sequence != nullptr && repeat < key.wRepeatCount; ++repeat) {
        if (count + length > room) {
            break;
        }
        for (std::size_t i = 0; i < length; ++i) {
            bytes[count++] = sequence[i];
        }
    }
    return count;
}

// The console's key presses within waitMs; other records (the mouse, focus, a resize) are
// dropped.
int ReadConsoleKeys(HANDLE input, unsigned char* bytes, std::size_t size, int waitMs) {
    if (WaitForSingleObject(input, static_cast<DWORD>(waitMs)) != WAIT_OBJECT_0) {
        return 0;
    }
    INPUT_RECORD records[16];
    DWORD got = 0;
    if (!ReadConsoleInputW(input, records, sizeof records / sizeof records[0], &got)) {
        return -1;
    }
    std::size_t count = 0;
    for (DWORD i = 0; i < got; ++i) {
        if (records[i].EventType == KEY_EVENT && records[i].Event.KeyEvent.bKeyDown) {
            count += KeyBytes(records[i].Event.KeyEvent, bytes + count, size - count);
        }
    }
    return static_cast<int>(count);
}

// Input that is no console (a pipe, a file, NUL), read on a thread of its own: a pipe cannot
// be waited for everywhere (under Wine a Linux pipe takes no PeekNamedPipe, and its handle is
// always signalled). The thread may block in ReadFile until the process ends.
class PipedInput {
  public:
    explicit PipedInput(HANDLE input) {
        std::thread([this, input] { Run(input); }).detach();
    }
    int Take(unsigned char* bytes, std::size_t size, int waitMs) {
        std::unique_lock<std::mutex> guard(m_Lock);
        m_Changed.wait_for(guard, std::chrono::milliseconds(waitMs),
                           [this] { return !m_Bytes.empty() || m_Ended; });
        if (m_Bytes.empty()) {
            return m_Ended ? -1 : 0;
        }
        const std::size_t count = m_Bytes.size() < size ? m_Bytes.size() : size;
        m_Bytes.copy(reinterpret_cast<char*>(bytes), count);
        m_Bytes.erase(0, count);
        m_Changed.notify_all();
        return static_cast<int>(count);
    }

  private:
    // How much the thread reads ahead of the panel.
    static const std::size_t kAhead = 4096;

    void Run(HANDLE input) {
        char chunk[kAhead];
        for (;;) {
            DWORD got = 0;
            const bool read = ReadFile(input, chunk, sizeof chunk, &got, nullptr) && got > 0;
            std::unique_lock<std::mutex> guard(m_Lock);
            if (!read) {
                m_Ended = true;
                m_Changed.notify_all();
                return;
            }
            m_Bytes.append(chunk, got);
            m_Changed.notify_all();
            m_Changed.wait(guard, [this] { return m_Bytes.size() < kAhead; });
        }
    }

    std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::string m_Bytes;
    bool m_Ended = false;
};

// Made once, kept to the process's end with its thread.
PipedInput& Piped() {
    static PipedInput* const s_Piped = new PipedInput(Handle(Stream::Input));
    return *s_Piped;
}

}  // namespace

bool IsTerminal(Stream stream) {
    DWORD mode = 0;
    return IsConsole(Handle(stream), &mode);
}

bool TerminalSize(Stream stream, int* rows, int* columns) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(Handle(stream), &info)) {
        return false;
    }
    *rows = info.srWindow.Bottom - info.srWindow.Top + 1;
    *columns = info.srWindow.Right - info.srWindow.Left;  // the last column left free
    return true;
}

// Virtual-terminal processing stays on after the process: the console's own shells turn it on
// as well, and a console that has it shows plain text as before.
bool TakesSequences(Stream stream) {
    if (stream == Stream::Input) {
        return false;  // an input mode's bits mean other things
    }
    const HANDLE handle = Handle(stream);
    DWORD mode = 0;
    if (!IsConsole(handle, &mode)) {
        return true;
    }
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
           SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

bool UpdatesInPlace(Stream stream) {
    return IsTerminal(stream) && TakesSequences(stream);
}

KeyInput::KeyInput() {
    const HANDLE input = Handle(Stream::Input);
    if (IsConsole(input, &g_savedMode)) {
        g_raw = true;
        // Without processed input Ctrl-C is a key press; Ctrl-Break still asks to stop.
        SetConsoleMode(
            input, g_savedMode & ~static_cast<DWORD>(ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT |
                                                     ENABLE_ECHO_INPUT));
        std::atexit(Restore);
    }
}

KeyInput::~KeyInput() {
    Restore();
}

int KeyInput::Read(unsigned char* bytes, std::size_t size, int waitMs) {
    if (g_raw) {
        return ReadConsoleKeys(Handle(Stream::Input), bytes, size, waitMs);
    }
    return Piped().Take(bytes, size, waitMs);
}

void KeyInput::Restore() {
    if (g_raw && !g_restored.exchange(true)) {
        SetConsoleMode(Handle(Stream::Input), g_savedMode);
    }
}

}  // namespace machctl_host
