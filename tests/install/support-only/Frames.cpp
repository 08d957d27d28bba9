// Converts a frame count to an SCR with the support library's members only.
#include <cstdio>

#include "timecode/TimeCode.h"

int main() {
    CTimeCode oneMinute(MachctlFrameCount{1798}, eTimeCodeFormatDropFrame);  // 00:01:00;02
    std::printf("%ld frames, SCR %llu\n", oneMinute.GetTotalFrames(),
                static_cast<unsigned long long>(oneMinute.GetSCR()));
    return 0;
}
