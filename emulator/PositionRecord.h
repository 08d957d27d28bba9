// The tape's position record as text, for tests and benchmarks that need the label under the
// heads at any instant: one entry a line, written as the deck reaches it,
//
//   NS POSITION MODE SPEED LABEL
//
// NS the entry's time in nanoseconds (on the runner's clock: CLOCK_MONOTONIC for machctl-deck
// and the pseudo-terminal runner), POSITION the continuous count with the fraction of its
// frame, MODE the transport (its name, '-' for a space), SPEED signed in multiples of play
// speed, LABEL the recorded label there (HH:MM:SS:FF, ';' before the frames on drop-frame).
#ifndef MACHCTL_EMULATOR_POSITIONRECORD_H
#define MACHCTL_EMULATOR_POSITIONRECORD_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "emulator/DeckModel.h"

namespace machctl {
namespace emulator {

std::string PositionLine(const PositionMark& mark, TapeFormat format);
// False when the line is not one PositionLine writes.
bool ParsePositionLine(const std::string& line, PositionMark* mark);
// Writes the entry's line and flushes it, so that a reader sees it at once.
void WritePositionMark(std::FILE* out, const PositionMark& mark, TapeFormat format);
// The entries of a record file; false with a message naming the line that is not one.
bool ReadPositionRecord(const std::string& path, std::vector<PositionMark>* record,
                        std::string* error);

// The tape at an instant, from its record: where it stood, and the label recorded there as a
// count of labels with the fraction of the frame the heads had reached.
struct TapeAt {
    double position = 0;
    double label = 0;
    Transport mode = Transport::Stop;
};
// False before the record's first entry.
bool TapeAtTime(const std::vector<PositionMark>& record, std::uint64_t atNs, TapeFormat format,
                TapeAt* at);

}  // namespace emulator
}  // namespace machctl

#endif
