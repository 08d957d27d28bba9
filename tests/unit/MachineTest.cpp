/*
 * Exercises the base machine class through its public calls: refused operations, filtered status,
 * the remote and standby flags, ownership of the port records and failed allocations. State and
 * flag queries fetch their data through an overridable status read, which two subclasses replace:
 * one replays a script, the other counts calls to the base version. Tests can therefore check both
 * the answer and the number of reads it took. Each read takes one entry off the script, so a
 * script must be loaded before the query it serves.
 */
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "machine/Machine.h"
#include "tests/support/SimTest.h"
#include "tests/support/TestNames.h"
#include "timecode/TimeCode.h"

namespace {

// One status read as a scripted device would report it.
struct Reading {
    EMachineState state;
    unsigned char remote;
    unsigned char standBy;
};

// A machine whose status reads replay a script; an exhausted script keeps the last values.
class ScriptedMachine : public CMachine {
  public:
    // The starting state matters because the filter compares its first reading with it. No tape is
    // also where a plain machine starts.
    explicit ScriptedMachine(EMachineState before = eMachineStateNoTape) { SetDeviceState(before); }
    void Script(const std::vector<Reading>& readings) {
        // Loading replaces whatever an earlier script left over; nothing is appended.
        m_Script.assign(readings.begin(), readings.end());
    }
    void ScriptStates(const std::vector<EMachineState>& states) {
        m_Script.clear();
        for (EMachineState state : states) {
            // The flags are taken as they stand when the script is loaded, so replaying it changes
            // the state alone.
            m_Script.push_back({state, m_RemoteMode, m_StandByMode});
        }
    }
    std::vector<CSerialMachineAvailability*>& Records() { return m_AvailableMachines; }
    void AddRecord(const char* name, long index) {
        // The machine owns the record from here on. This class's `new` can return null, so add
        // records before arming an allocation failure.
        CSerialMachineAvailability* record = new CSerialMachineAvailability;
        machctl_test::SetName(record->m_NameOfDevice, name);
        record->m_SerialPortIndex = index;
        m_AvailableMachines.push_back(record);
    }
    // Counts reads made after the script has run out too, so a query that reads too often still
    // shows up.
    int reads = 0;

  protected:
    long GetStatus() override {
        ++reads;
        if (!m_Script.empty()) {
            SetDeviceState(m_Script.front().state);
            SetRemoteMode(m_Script.front().remote);
            SetStandByMode(m_Script.front().standBy);
            m_Script.pop_front();
        }
        return 0;
    }

  private:
    std::deque<Reading> m_Script;
};

// A plain machine that counts the reads of its base status sense.
class CountingMachine : public CMachine {
  public:
    int reads = 0;
    long lastStatus = 0;

  protected:
    long GetStatus() override {
        ++reads;
        // The qualified call reaches the base version; without it the override would call itself.
        // The result is kept because GetDeviceState returns a state and not this code.
        lastStatus = CMachine::GetStatus();
        return lastStatus;
    }
};

class MachineTest : public SimTest {};

TEST_F(MachineTest, NewMachineHoldsTheInitialValues) {
    CMachine machine;
    EXPECT_EQ(machine.GetCommunicationEstablished(), 0);
    EXPECT_EQ(machine.GetShuttleSpeed(), 0.0);
    EXPECT_EQ(machine.GetCurrentTimeCodeFormat(), eTimeCodeFormatUndetermined);
    EXPECT_EQ(machine.GetMachineCaps()->m_Caps, 0u);
    // The list is reached through the subclass, whose constructor adds no records of its own.
    EXPECT_TRUE(ScriptedMachine().Records().empty());
}

TEST_F(MachineTest, PlainMachineSupportsNoOperation) {
    CMachine machine;
    CTimeCode timeCode;
    // A recognisable value, so that the check further down can show that the refused GetTimeCode
    // left its argument alone.
    timeCode.SetEncodedTimeCodeHMSF(0x01020304);
    EXPECT_EQ(machine.Eject(), MACHERR_NOT_SUPPORTED);
    EXPECT_EQ(machine.Pause(), MACHERR_NOT_SUPPORTED);
    EXPECT_EQ(machine.Jog(5), MACHERR_NOT_SUPPORTED);
    EXPECT_EQ(machine.Cue(timeCode), MACHERR_NOT_SUPPORTED);
    EXPECT_EQ(machine.Rewind(), MACHERR_NOT_SUPPORTED);
    EXPECT_EQ(machine.FastForward(), MACHERR_NOT_SUPPORTED);
    EXPECT_EQ(machine.Play(), MACHERR_NOT_SUPPORTED);
    EXPECT_EQ(machine.Stop(), MACHERR_NOT_SUPPORTED);
    EXPECT_EQ(machine.Shuttle(2.0), MACHERR_NOT_SUPPORTED);
    EXPECT_EQ(machine.GetTimeCode(timeCode), MACHERR_NOT_SUPPORTED);
    EXPECT_EQ(machine.ReleaseTape(), MACHERR_NOT_SUPPORTED);
    EXPECT_EQ(machine.QueryMachineCaps(), MACHERR_NOT_SUPPORTED);
    // Zero is not success here: a Sony machine that does establish communication returns 1.
    EXPECT_EQ(machine.EstablishCommunication(), 0);
    EXPECT_EQ(machine.ReAcquireHardware(), 0);
    machine.ReleaseHardware();
    EXPECT_EQ(timeCode.GetEncodedTimeCodeHMSF(), 0x01020304);
    // The refused Shuttle(2.0) must not leave its speed behind.
    EXPECT_EQ(machine.GetShuttleSpeed(), 0.0);
    EXPECT_EQ(machine.GetMachineCaps()->m_Caps, 0u);
}

TEST_F(MachineTest, PlainMachineStatusIsUnknownFromTheFirstRead) {
    CountingMachine machine;
    EXPECT_EQ(machine.GetDeviceState(), eMachineStateUnknown);
    EXPECT_EQ(machine.reads, 3);  // -1 differs from 9: one read and two confirmations
    EXPECT_EQ(machine.lastStatus, MACHERR_NOT_SUPPORTED);
    EXPECT_EQ(machine.GetDeviceState(), eMachineStateUnknown);
    // The unknown state is now the stored one, so a single matching read is enough: 3 + 1 = 4.
    EXPECT_EQ(machine.reads, 4);
    EXPECT_EQ(machine.InRemoteMode(), 0);
    EXPECT_EQ(machine.InStandByMode(), 0);
}

// `expectedReads` catches a filter that reaches the right state by a different path.
struct FilterCase {
    const char* what;
    EMachineState before;
    std::vector<EMachineState> reads;
    EMachineState expected;
    int expectedReads;
};

const EMachineState kPlay = eMachineStatePlay;
const EMachineState kStop = eMachineStateStop;
const EMachineState kRew = eMachineStateRewind;
const EMachineState kFf = eMachineStateFastForward;
const EMachineState kPause = eMachineStatePause;
const EMachineState kShuttle = eMachineStateShuttle;
const EMachineState kNoTape = eMachineStateNoTape;

// A first reading equal to the state before ends the call, unless it is no tape. A changed one
// costs two more reads, and only the third is compared with the first: from stop, the readings
// play, rewind, play give play. On a mismatch the fourth reading is taken as it stands. An outcome
// of no tape must then be repeated by two further reads, so the longest path is 4 + 2 = 6. If a
// repeat fails, the state before comes back, or pause if that was no tape itself.
const FilterCase kFilterCases[] = {
    {"unchanged state: one read", kStop, {kStop}, kStop, 1},
    {"change confirmed by the second extra read", kStop, {kPlay, kRew, kPlay}, kPlay, 3},
    {"change repeated three times", kNoTape, {kStop, kStop, kStop}, kStop, 3},
    {"confirmation never matches: a third extra read decides",
     kStop,
     {kPlay, kRew, kFf, kShuttle},
     kShuttle,
     4},
    {"no tape persisting over five reads",
     kPlay,
     {kNoTape, kNoTape, kNoTape, kNoTape, kNoTape},
     kNoTape,
     5},
    {"no tape not persisting: back to the state before",
     kPlay,
     {kNoTape, kNoTape, kNoTape, kStop},
     kPlay,
     4},
    {"no tape failing on the last repeat",
     kStop,
     {kNoTape, kNoTape, kNoTape, kNoTape, kPlay},
     kStop,
     5},
    {"no tape before, a new state not persisting: pause", kNoTape, {kNoTape, kStop}, kPause, 2},
    {"no tape before, confirmed twice more", kNoTape, {kNoTape, kNoTape, kNoTape}, kNoTape, 3},
    {"no tape before, the second repeat fails: pause",
     kNoTape,
     {kNoTape, kNoTape, kStop},
     kPause,
     3},
    {"change ending on no tape: six reads at most",
     kStop,
     {kPlay, kShuttle, kNoTape, kNoTape, kNoTape, kNoTape},
     kNoTape,
     6},
    {"confirmation lands on no tape, which then fails",
     kRew,
     {kPlay, kPlay, kNoTape, kNoTape, kStop},
     kRew,
     5},
    {"change to no tape then a real state", kFf, {kNoTape, kStop, kStop, kStop}, kStop, 4},
};

TEST_F(MachineTest, GetDeviceStateFiltersItsReads) {
    for (const FilterCase& c : kFilterCases) {
        SCOPED_TRACE(c.what);
        // A new machine for each row, since the state and read count left by one row would distort
        // the next.
        ScriptedMachine machine(c.before);
        machine.ScriptStates(c.reads);
        EXPECT_EQ(machine.GetDeviceState(), c.expected);
        EXPECT_EQ(machine.reads, c.expectedReads);
    }
}

// The fallback state is kept: the next call starts from pause.
TEST_F(MachineTest, FallbackPauseIsTheNextStartingPoint) {
    ScriptedMachine machine(kNoTape);
    // One script serves both calls. The first uses two entries, no tape and stop, and falls back
    // to pause; the second sees stop as a change from pause and uses three, making five.
    machine.ScriptStates({kNoTape, kStop, kStop, kStop, kStop});
    EXPECT_EQ(machine.GetDeviceState(), kPause);
    EXPECT_EQ(machine.reads, 2);
    EXPECT_EQ(machine.GetDeviceState(), kStop);
    EXPECT_EQ(machine.reads, 5);
}

// Flags are filtered more lightly than states: a change costs one extra read, and whatever that
// read reports is the answer.
struct FlagCase {
    const char* what;
    std::vector<Reading> reads;
    unsigned char expected;
    int expectedReads;
};

TEST_F(MachineTest, InRemoteModeRefreshesAgainAfterAChange) {
    const FlagCase cases[] = {
        {"flag unchanged: one refresh", {{kStop, 0, 0}}, 0, 1},
        {"flag rises: a second refresh reports it", {{kStop, 1, 0}, {kStop, 1, 0}}, 1, 2},
        {"flag rises and falls again: the second refresh decides",
         {{kStop, 1, 0}, {kStop, 0, 0}},
         0,
         2},
    };
    for (const FlagCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedMachine machine(kStop);
        machine.Script(c.reads);
        EXPECT_EQ(machine.InRemoteMode(), c.expected);
        EXPECT_EQ(machine.reads, c.expectedReads);
    }
}

TEST_F(MachineTest, InStandByModeWorksOnItsOwnFlag) {
    ScriptedMachine machine(kStop);
    // Standby rises from 0 to 1, which costs the second read and leaves it at 1 for the next step.
    machine.Script({{kStop, 1, 1}, {kStop, 1, 1}});
    EXPECT_EQ(machine.InStandByMode(), 1);
    EXPECT_EQ(machine.reads, 2);
    // A remote-flag change alone does not trigger a second refresh of standby.
    machine.Script({{kStop, 0, 1}});
    EXPECT_EQ(machine.InStandByMode(), 1);
    EXPECT_EQ(machine.reads, 3);
}

TEST_F(MachineTest, ResetTimeCodeFormatForNextPlayRestoresUndetermined) {
    class FormatMachine : public CMachine {
      public:
        // Starting from a format other than undetermined is what gives the check meaning, as a new
        // machine already holds undetermined.
        FormatMachine() { m_CurrentTimeCodeFormat = eTimeCodeFormatDropFrame; }
    } machine;
    machine.ResetTimeCodeFormatForNextPlay();
    EXPECT_EQ(machine.GetCurrentTimeCodeFormat(), eTimeCodeFormatUndetermined);
}

// Each machine owns its own records: copies get duplicates, so destroying both (under the
// sanitizers) frees every record exactly once.
TEST_F(MachineTest, CopiesOwnDuplicatesOfTheRecords) {
    ScriptedMachine source(kPlay);
    source.AddRecord("Sony (COM2)", 2);
    source.AddRecord("None", -1);
    source.GetMachineCaps()->MCapsCueSet();
    ScriptedMachine copy(source);
    std::vector<CSerialMachineAvailability*>& original = source.Records();
    std::vector<CSerialMachineAvailability*>& copied = copy.Records();
    ASSERT_EQ(copied.size(), 2u);
    for (std::size_t i = 0; i < copied.size(); ++i) {
        // Different addresses with equal contents show a duplicate and not a shared pointer.
        EXPECT_NE(copied[i], original[i]);
        EXPECT_EQ(machctl_test::NameOf(copied[i]->m_NameOfDevice),
                  machctl_test::NameOf(original[i]->m_NameOfDevice));
        EXPECT_EQ(copied[i]->m_SerialPortIndex, original[i]->m_SerialPortIndex);
    }
    EXPECT_EQ(copy.GetMachineCaps()->m_Caps, MCAPS_CUE);
    // The copy's script is empty, so its read changes nothing and the answer is the state taken
    // over from the source.
    EXPECT_EQ(copy.GetDeviceState(), kPlay);
}

TEST_F(MachineTest, AssignmentReplacesTheRecordsAndSelfAssignmentKeepsThem) {
    ScriptedMachine source(kStop);
    source.AddRecord("Sony (COM1)", 1);
    ScriptedMachine target(kPlay);
    // Two records against the source's one: a size of 1 afterwards shows replacement, where
    // appending would give 3.
    target.AddRecord("Sony (EncPort)", 0);
    target.AddRecord("None", -1);
    target = source;
    ASSERT_EQ(target.Records().size(), 1u);
    EXPECT_EQ(machctl_test::NameOf(target.Records().at(0)->m_NameOfDevice), "Sony (COM1)");
    EXPECT_NE(target.Records().at(0), source.Records().at(0));
    CSerialMachineAvailability* kept = target.Records().at(0);
    // Going through a base reference and back still names the same object, but avoids the warning
    // some compilers give for a plain self-assignment.
    CMachine& alias = target;
    target = static_cast<ScriptedMachine&>(alias);
    ASSERT_EQ(target.Records().size(), 1u);
    // The very same pointer must survive. An assignment that freed the old records first would
    // then copy from freed memory.
    EXPECT_EQ(target.Records().at(0), kept);
}

TEST_F(MachineTest, CopyLeavesOutARecordThatCannotBeAllocated) {
    ScriptedMachine source;
    source.AddRecord("Sony (COM1)", 1);
    source.AddRecord("Sony (COM3)", 3);
    // Arm the failure only after the source has its records, because their allocations would count
    // as well. The copy's first duplicate then fails and is skipped without a null entry, and the
    // second, with index 3, succeeds.
    machctl::sim::FailNthAllocation(1);
    ScriptedMachine copy(source);
    ASSERT_EQ(copy.Records().size(), 1u);
    EXPECT_EQ(copy.Records().at(0)->m_SerialPortIndex, 3);
}

TEST_F(MachineTest, ObjectsComeFromTheLibraryHeap) {
    machctl::sim::FailNthAllocation(1);
    // A failed `new` of these classes yields null instead of throwing, so callers have to test the
    // pointer. Each armed failure serves one allocation and is armed again for the next class.
    EXPECT_EQ(new CMachine, nullptr);
    machctl::sim::FailNthAllocation(1);
    EXPECT_EQ(new CMachineCaps, nullptr);
    machctl::sim::FailNthAllocation(1);
    EXPECT_EQ(new CSerialMachineAvailability, nullptr);
    const std::uint64_t before = machctl::sim::AllocationsAttempted();
    CMachine* machine = new CMachine;
    ASSERT_NE(machine, nullptr);
    // Exactly one more attempt shows that the object comes from the counted heap and that its
    // constructor takes nothing else from there.
    EXPECT_EQ(machctl::sim::AllocationsAttempted(), before + 1);
    delete machine;
}

}  // namespace
