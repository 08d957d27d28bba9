/** @file */
/// @class CMachineCaps
/// CMachineCaps: the set of transport controls a host may offer for a machine.
#ifndef MACHCTL_MACHINE_MACHINECAPS_H
#define MACHCTL_MACHINE_MACHINECAPS_H

#include <cstddef>
#include <cstdint>

#include "machine/Export.h"

/// The capability bits of the capability word m_Caps.
///@{
const std::uint32_t MCAPS_PLAY = 0x001;
const std::uint32_t MCAPS_STOP = 0x002;
const std::uint32_t MCAPS_REWIND = 0x004;
const std::uint32_t MCAPS_FAST_FORWARD = 0x008;
const std::uint32_t MCAPS_PAUSE = 0x010;
const std::uint32_t MCAPS_FRAME_INC = 0x020;
const std::uint32_t MCAPS_FRAME_DEC = 0x040;
const std::uint32_t MCAPS_EJECT = 0x080;
const std::uint32_t MCAPS_CUE = 0x100;
const std::uint32_t MCAPS_SHUTTLE = 0x200;
///@}

class MACHCTL_API CMachineCaps {
  public:
    CMachineCaps();
    /// Copy the capability word.
    ///@{
    CMachineCaps(const CMachineCaps& other);
    CMachineCaps& operator=(const CMachineCaps& other);
    ///@}
    virtual ~CMachineCaps();

    /// Clears every capability at once.
    void MCapsClearUIControlCaps();

    /// Each sets its one bit; there is no way to clear a single bit.
    ///@{
    void MCapsPlaySet();
    void MCapsStopSet();
    void MCapsRewindSet();
    void MCapsFastForwardSet();
    void MCapsPauseSet();
    void MCapsFrameIncSet();
    void MCapsFrameDecSet();
    void MCapsEjectSet();
    void MCapsCueSet();
    void MCapsShuttleSet();
    ///@}

    /// 1 when the capability is set, else 0.
    ///@{
    unsigned char MCapsPlayAvailable();
    unsigned char MCapsStopAvailable();
    unsigned char MCapsRewindAvailable();
    unsigned char MCapsFastForwardAvailable();
    unsigned char MCapsPauseAvailable();
    unsigned char MCapsFrameIncAvailable();
    unsigned char MCapsFrameDecAvailable();
    unsigned char MCapsEjectAvailable();
    unsigned char MCapsCueAvailable();
    unsigned char MCapsShuttleAvailable();
    ///@}

    /// Allocates from the library's own heap: null when it is exhausted, never a throw.
    static void* operator new(std::size_t bytes) noexcept;
    /// Returns the block to the library's own heap.
    static void operator delete(void* block) noexcept;

    /// The capability word, 32 bits on every platform.
    std::uint32_t m_Caps;

  protected:
    /// 1 when every bit of the mask is set (so the empty mask answers 1).
    unsigned char CheckAvailable(unsigned long mask);
};

#endif
