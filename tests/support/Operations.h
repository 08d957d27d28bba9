// Every public operation of a Sony machine as a table row, and the longest virtual time each
// may take on the simulated backend. The fault matrix, the hostile deck and the fuzzer hold
// every result to these bounds; docs/reliability.md states them.
#ifndef MACHCTL_TESTS_OPERATIONS_H
#define MACHCTL_TESTS_OPERATIONS_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "machine/MachineDefs.h"
#include "sony/SonyMachine.h"
#include "timecode/TimeCode.h"

namespace machctl_test {

// Worst cases, in virtual milliseconds, of the steps of a machine on one port. An exchange
// writes at most 5 times and reads at most 5 times after each write, pausing 10 ms after each
// failed read; on port 0 each read also waits out its time-out (1 ms a byte plus 10 ms).
class Bounds {
  public:
    explicit Bounds(long portIndex) : m_PortIndex(portIndex) {}

    std::uint64_t Exchange(std::uint64_t replyLength) const {
        return 5 * 5 * (Read(replyLength) + 10);
    }
    std::uint64_t Acknowledged() const { return 3 * Exchange(3); }
    // A status sense, with the stop that a cued deck reporting stop gets inside it.
    std::uint64_t Status() const { return 3 * Exchange(18) + Acknowledged(); }
    std::uint64_t Time() const { return 20 * Exchange(7); }
    std::uint64_t DeviceState() const { return 6 * Status(); }
    std::uint64_t Flag() const { return 2 * DeviceState(); }
    // The device type request a CSonyDeck makes once established: three raw exchanges, one
    // write each, that read the two header bytes (at most four failed reads and a fifth that
    // gets them) and then the rest the header's data count gives (at most 16 bytes, five
    // failed reads). A rest that comes in its last pause is read at once: it is queued.
    std::uint64_t DeviceType() const {
        return 3 * (4 * (Read(2) + 10) + Read(2) + 5 * (Read(16) + 10));
    }
    // A CSonyDeck's EstablishCommunication and ReAcquireHardware: the status sense, then the
    // device type request.
    std::uint64_t DeckEstablish() const { return Status() + DeviceType(); }
    // Jog: the waits for the still picture and the settling (10 s each, and the question or
    // pair that began before the limit), the run (n frames at 834 ms, one more check, the
    // read that ends it) and the transactions around them.
    std::uint64_t JogMargin() const {
        return 2 * DeviceState() + 2 * Acknowledged() + 5 * Time() + 10000 + 100 + 10000 + 100 + 1 +
               1000 + Acknowledged();
    }
    std::uint64_t Jog(long frames) const {
        const std::int64_t n = frames;
        const std::uint64_t magnitude =
            static_cast<std::uint64_t>(n < 0 ? -(n + 1) : n) + (n < 0 ? 1 : 0);
        const std::uint64_t clamped = magnitude > 0x80000000u ? 0x80000000u : magnitude;
        return clamped * 834 + JogMargin();
    }
    // After the line dies: the rest of a state question whose first read saw a change, then
    // the one read or command that fails and ends the operation, and a jog's still after it.
    std::uint64_t AfterLineDeath() const { return DeviceState() + Time() + Acknowledged(); }

  private:
    // One read: none waits on ports 1 and up; on port 0 it may wait out its time-out.
    std::uint64_t Read(std::uint64_t replyLength) const {
        return m_PortIndex == 0 ? replyLength + 10 : 0;
    }

    long m_PortIndex;
};

// Prints a measured figure for scripts/reliability-figures.sh when MACHCTL_FIGURES is set.
inline void Figure(const std::string& name, std::uint64_t value) {
    if (std::getenv("MACHCTL_FIGURES") != nullptr) {
        std::printf("FIGURE %s %llu\n", name.c_str(), static_cast<unsigned long long>(value));
    }
}

// 0, a code of the library's table, or a positive system error number.
inline bool IsValidResult(long result) {
    static const long kCodes[] = {
        MACHERR_OUT_OF_MEMORY,       MACHERR_PORT_SETUP_FAILED,   MACHERR_PORT_NOT_OPEN,
        MACHERR_CONFIGURE_FAILED,    MACHERR_BUFFER_SIZES_FAILED, MACHERR_CLOSE_FAILED,
        MACHERR_SEND_FAILED,         MACHERR_RECEIVE_FAILED,      MACHERR_NO_COMMUNICATION,
        MACHERR_NOT_SUPPORTED,       MACHERR_FLUSH_FAILED,        MACHERR_PLAY_FAILED,
        MACHERR_STOP_FAILED,         MACHERR_REWIND_FAILED,       MACHERR_FAST_FORWARD_FAILED,
        MACHERR_EJECT_FAILED,        MACHERR_SHUTTLE_FAILED,      MACHERR_TIMECODE_FAILED,
        MACHERR_RELEASE_TAPE_FAILED, MACHERR_STATUS_FAILED,       MACHERR_CUE_FAILED,
        MACHERR_TIMECODE_CHECKSUM};
    if (result >= 0) {
        return true;
    }
    for (long code : kCodes) {
        if (result == code) {
            return true;
        }
    }
    return false;
}

struct Operation {
    const char* name;
    // Runs the operation; a state or flag question answers 0, its answer being seen in the
    // machine's state and flags afterwards.
    std::function<long(CSonyMachine&)> run;
    std::function<std::uint64_t(const Bounds&)> bound;
};

inline const std::vector<Operation>& Operations() {
    auto acknowledged = [](const Bounds& b) { return b.Acknowledged(); };
    auto status = [](const Bounds& b) { return b.Status(); };
    static const std::vector<Operation> operations = {
        {"Play", [](CSonyMachine& m) { return m.Play(); }, acknowledged},
        {"Stop", [](CSonyMachine& m) { return m.Stop(); }, acknowledged},
        {"Rewind", [](CSonyMachine& m) { return m.Rewind(); }, acknowledged},
        {"FastForward", [](CSonyMachine& m) { return m.FastForward(); }, acknowledged},
        {"Eject", [](CSonyMachine& m) { return m.Eject(); }, acknowledged},
        {"ReleaseTape", [](CSonyMachine& m) { return m.ReleaseTape(); }, acknowledged},
        {"Pause", [](CSonyMachine& m) { return m.Pause(); }, acknowledged},
        {"Shuttle(-3)", [](CSonyMachine& m) { return m.Shuttle(-3.0); }, acknowledged},
        {"Cue",
         [](CSonyMachine& m) {
             CTimeCode target;
             target.SetEncodedTimeCodeHMSF(0x01000200);  // 01:00:02:00
             return m.Cue(target);
         },
         acknowledged},
        {"GetTimeCode",
         [](CSonyMachine& m) {
             CTimeCode value;
             return m.GetTimeCode(value);
         },
         [](const Bounds& b) { return b.Time(); }},
        {"GetDeviceState",
         [](CSonyMachine& m) {
             m.GetDeviceState();
             return 0L;
         },
         [](const Bounds& b) { return b.DeviceState(); }},
        {"InRemoteMode",
         [](CSonyMachine& m) {
             m.InRemoteMode();
             return 0L;
         },
         [](const Bounds& b) { return b.Flag(); }},
        {"InStandByMode",
         [](CSonyMachine& m) {
             m.InStandByMode();
             return 0L;
         },
         [](const Bounds& b) { return b.Flag(); }},
        {"Jog(5)", [](CSonyMachine& m) { return m.Jog(5); },
         [](const Bounds& b) { return b.Jog(5); }},
        {"Jog(-5)", [](CSonyMachine& m) { return m.Jog(-5); },
         [](const Bounds& b) { return b.Jog(-5); }},
        {"QueryMachineCaps", [](CSonyMachine& m) { return m.QueryMachineCaps(); },
         [](const Bounds&) { return std::uint64_t{0}; }},
        {"ReleaseHardware+ReAcquireHardware",
         [](CSonyMachine& m) {
             m.ReleaseHardware();
             return m.ReAcquireHardware() == 1 ? 0L : 1L;
         },
         status},
        {"EstablishCommunication",
         [](CSonyMachine& m) { return m.EstablishCommunication() == 1 ? 0L : 1L; }, status},
    };
    return operations;
}

}  // namespace machctl_test

#endif
