/** @file */
/// @class CSerialMachineAvailability
/// CSerialMachineAvailability: one machine found on a serial port, as enumeration reports it.
#ifndef MACHCTL_MACHINE_SERIALMACHINEAVAILABILITY_H
#define MACHCTL_MACHINE_SERIALMACHINEAVAILABILITY_H

#include <cstddef>

#include "machine/Export.h"
#include "machine/MachineDefs.h"

class MACHCTL_API CSerialMachineAvailability {
  public:
    /// "None Available", port index -1, type eSerialMachineUnknown.
    CSerialMachineAvailability();
    /// Copy all 32 units of the name (whatever follows the terminator too), index and type.
    ///@{
    CSerialMachineAvailability(const CSerialMachineAvailability& other);
    CSerialMachineAvailability& operator=(const CSerialMachineAvailability& other);
    ///@}
    virtual ~CSerialMachineAvailability();

    /// Copies the other record's name up to its terminator (never past the 32-unit field),
    /// then its port index and type.
    void CopyFrom(CSerialMachineAvailability* other);

    /// Allocates from the library's own heap: null when it is exhausted, never a throw.
    static void* operator new(std::size_t bytes) noexcept;
    /// Returns the block to the library's own heap.
    static void operator delete(void* block) noexcept;

    /// Display name: UTF-16, zero-terminated within the field.
    unsigned short m_NameOfDevice[32];
    /// 0 is the "\\.\EncPort1" device, n the comm port COMn, -1 no port.
    ///@{
    long m_SerialPortIndex;
    ESerialMachineType m_SerialMachineType;
    ///@}
};

#endif
