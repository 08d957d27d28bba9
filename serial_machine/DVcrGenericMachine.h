/** @file */
/// @class CDVcrGenericMachine
/// CDVcrGenericMachine: a generic DV VCR on a serial port.
///
/// A serial machine with its own name, type and a drop-frame timecode format, and no protocol:
/// it never establishes communication and supports no transport operation.
#ifndef MACHCTL_SERIAL_MACHINE_DVCRGENERICMACHINE_H
#define MACHCTL_SERIAL_MACHINE_DVCRGENERICMACHINE_H

#include "serial_machine/SerialMachine.h"

class MACHCTL_API CDVcrGenericMachine : public CSerialMachine {
  public:
    /// "Generic DVcr", type eSerialMachineGenericDVcr, format eTimeCodeFormatDropFrame.
    CDVcrGenericMachine();
    /// A copy of the other object.
    CDVcrGenericMachine(const CDVcrGenericMachine& other);
    /// Assigns a copy of the other object.
    CDVcrGenericMachine& operator=(const CDVcrGenericMachine& other);
    ~CDVcrGenericMachine() override;

    /// Allocates from the library's own heap: null when it is exhausted, never a throw.
    static void* operator new(std::size_t bytes) noexcept;
    /// Returns the block to the library's own heap.
    static void operator delete(void* block) noexcept;
};

#endif
