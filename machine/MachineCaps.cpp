/*
 * Keeps a machine's transport capabilities as bits of one shared word. The setters add their bit
 * to those already there, the queries go through one mask test, and clearing or assigning replaces
 * the whole word. Access to a live word goes through the relaxed helpers, so a new method should
 * use them too instead of touching m_Caps directly.
 */
#include "machine/MachineCaps.h"

#include "platform/LibraryHeap.h"
#include "platform/RelaxedAtomic.h"

MACHCTL_DEFINE_LIBRARY_HEAP(CMachineCaps)

using machctl::RelaxedLoad;
using machctl::RelaxedSetBits;
using machctl::RelaxedStore;

// A new set offers nothing until setters run.
CMachineCaps::CMachineCaps() : m_Caps(0) {}

CMachineCaps::CMachineCaps(const CMachineCaps& other) : m_Caps(RelaxedLoad(other.m_Caps)) {}

// The load and the store are separate steps, so a bit set in this object between them is
// overwritten. Self-assignment writes back the word just loaded.
CMachineCaps& CMachineCaps::operator=(const CMachineCaps& other) {
    RelaxedStore(m_Caps, RelaxedLoad(other.m_Caps));
    return *this;
}

CMachineCaps::~CMachineCaps() {}

// The only way to withdraw a capability: clear the word, then set again those that remain.
void CMachineCaps::MCapsClearUIControlCaps() {
    RelaxedStore(m_Caps, std::uint32_t{0});
}

// Setting play and then cue gives 0x001 | 0x100 = 0x101; repeating either changes nothing.
void CMachineCaps::MCapsPlaySet() {
    RelaxedSetBits(m_Caps, MCAPS_PLAY);
}
void CMachineCaps::MCapsStopSet() {
    RelaxedSetBits(m_Caps, MCAPS_STOP);
}
void CMachineCaps::MCapsRewindSet() {
    RelaxedSetBits(m_Caps, MCAPS_REWIND);
}
void CMachineCaps::MCapsFastForwardSet() {
    RelaxedSetBits(m_Caps, MCAPS_FAST_FORWARD);
}
void CMachineCaps::MCapsPauseSet() {
    RelaxedSetBits(m_Caps, MCAPS_PAUSE);
}
void CMachineCaps::MCapsFrameIncSet() {
    RelaxedSetBits(m_Caps, MCAPS_FRAME_INC);
}
void CMachineCaps::MCapsFrameDecSet() {
    RelaxedSetBits(m_Caps, MCAPS_FRAME_DEC);
}
void CMachineCaps::MCapsEjectSet() {
    RelaxedSetBits(m_Caps, MCAPS_EJECT);
}
void CMachineCaps::MCapsCueSet() {
    RelaxedSetBits(m_Caps, MCAPS_CUE);
}
void CMachineCaps::MCapsShuttleSet() {
    RelaxedSetBits(m_Caps, MCAPS_SHUTTLE);
}

unsigned char CMachineCaps::MCapsPlayAvailable() {
    return CheckAvailable(MCAPS_PLAY);
}
unsigned char CMachineCaps::MCapsStopAvailable() {
    return CheckAvailable(MCAPS_STOP);
}
unsigned char CMachineCaps::MCapsRewindAvailable() {
    return CheckAvailable(MCAPS_REWIND);
}
unsigned char CMachineCaps::MCapsFastForwardAvailable() {
    return CheckAvailable(MCAPS_FAST_FORWARD);
}
unsigned char CMachineCaps::MCapsPauseAvailable() {
    return CheckAvailable(MCAPS_PAUSE);
}
unsigned char CMachineCaps::MCapsFrameIncAvailable() {
    return CheckAvailable(MCAPS_FRAME_INC);
}
unsigned char CMachineCaps::MCapsFrameDecAvailable() {
    return CheckAvailable(MCAPS_FRAME_DEC);
}
unsigned char CMachineCaps::MCapsEjectAvailable() {
    return CheckAvailable(MCAPS_EJECT);
}
unsigned char CMachineCaps::MCapsCueAvailable() {
    return CheckAvailable(MCAPS_CUE);
}
unsigned char CMachineCaps::MCapsShuttleAvailable() {
    return CheckAvailable(MCAPS_SHUTTLE);
}

unsigned char CMachineCaps::CheckAvailable(unsigned long mask) {
    // Widened so that a mask bit beyond the 32-bit word (possible where long is 64 bits)
    // counts as not set.
    const unsigned long long word = RelaxedLoad(m_Caps);
    // Comparing with the mask, not with zero, demands all its bits: word 0x001 with mask 0x003
    // leaves 0x001 and answers 0.
    return (word & mask) == mask ? 1 : 0;
}
