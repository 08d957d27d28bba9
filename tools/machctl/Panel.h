// machctl watch: a live panel of the deck in the terminal.
//
// The deck monitor of a DeckWorker reads the deck and the worker runs the keys' commands; this
// thread reads keys and draws, so a key acts within 100 ms whatever the line does. The panel
// redraws in place, line by line, and fits the terminal's width and height.
#ifndef MACHCTL_TOOLS_MACHCTL_PANEL_H
#define MACHCTL_TOOLS_MACHCTL_PANEL_H

#include <string>
#include <vector>

namespace machctl_cli {

class CommandMachine;
struct DeckReading;

// Runs the panel until q, Ctrl-C, SIGTERM (Ctrl-Break) or the end of piped input; returns the
// exit status.
int RunPanel(CommandMachine& machine, const std::string& where);

// The panel's lines for a reading (the title first, the last action last), most important
// first in rank; shown is the last commanded speed while the deck moves at it; silentSince is
// empty while the first answer is awaited. Separate from the terminal for testing.
struct PanelLine {
    int rank;  // 0 is kept longest when the terminal is short
    std::string text;
};
std::vector<PanelLine> PanelLines(const DeckReading& reading, bool answering,
                                  const std::string& silentSince, double commandedSpeed,
                                  const std::string& where);
// The lines that fit rows by columns, in their order.
std::vector<std::string> FitLines(const std::vector<PanelLine>& lines, int rows, int columns);
// The panel on a console that takes no cursor sequences (an older Windows console), as one
// line rewritten after a carriage return: the lines of rank 0 and the last (the last action),
// their padding squeezed, cut to columns and padded to them so that it covers a longer line
// before it.
std::string PlainLine(const std::vector<PanelLine>& lines, int columns);

}  // namespace machctl_cli

#endif
