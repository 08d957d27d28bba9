// The terminal the tools talk to: whether a stream is one, its size, the cursor and erase
// sequences, and the panel's keys. One implementation file per system: a tty on POSIX, the
// console on Windows.
#ifndef MACHCTL_TOOLS_HOST_TERMINAL_H
#define MACHCTL_TOOLS_HOST_TERMINAL_H

#include <cstddef>

namespace machctl_host {

enum class Stream { Input, Output, Error };

// Whether the stream is a terminal a person types at or reads: a tty; on Windows a console
// (not NUL, which the C runtime calls a tty, nor a pipe or a file).
bool IsTerminal(Stream stream);

// The terminal's height in lines and the width a line may fill without the cursor moving on to
// the next line; false (and nothing written) when the stream is not a terminal or cannot tell.
// A tty defers the wrap at its last column; a Windows console may move on at once (an older
// one does), so there the width is one less than the window's.
bool TerminalSize(Stream stream, int* rows, int* columns);

// Whether the cursor and erase sequences (ESC [ ...) written to the stream do their work or
// pass through unchanged: true for every tty, pipe and file. A Windows console does their work
// once its virtual-terminal processing is on, which this turns on for the rest of the process
// where the console takes it; false on a console that does not (plain lines there).
bool TakesSequences(Stream stream);

// A terminal where a progress line can be redrawn in place (carriage return, erase to the
// end of the line): a terminal that takes the sequences.
bool UpdatesInPlace(Stream stream);

// The panel's keys from the input. For the object's life a terminal is in raw mode: no echo,
// no line editing, Ctrl-C as the byte 03 rather than a stop. Keys come as the bytes a terminal
// sends (an arrow as ESC [ C or ESC [ D, whatever the system gives), so one decoder reads
// every system's input. Piped or redirected input is read as it is.
class KeyInput {
  public:
    KeyInput();
    ~KeyInput();
    KeyInput(const KeyInput&) = delete;
    KeyInput& operator=(const KeyInput&) = delete;

    // Waits up to waitMs for input; the count of bytes put in bytes (at most size), 0 when none
    // came, -1 when the input ended or failed.
    int Read(unsigned char* bytes, std::size_t size, int waitMs);

    // Puts the terminal back as it was; once, whichever of this, the destructor and the
    // process's normal exit comes first.
    static void Restore();
};

}  // namespace machctl_host

#endif
