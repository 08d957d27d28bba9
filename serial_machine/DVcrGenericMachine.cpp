/*
 * Overwrites the base classes' defaults with this machine's name, type and timecode format.
 * ConfigureSerialPort is not overridden, so Connect ends in the base's failure and the port is
 * released again.
 */
#include "serial_machine/DVcrGenericMachine.h"

#include "machine/DeviceName.h"
#include "platform/LibraryHeap.h"

MACHCTL_DEFINE_LIBRARY_HEAP(CDVcrGenericMachine)

CDVcrGenericMachine::CDVcrGenericMachine() {
    machctl::SetDeviceName(m_NameOfDevice, machctl::kDeviceNameUnits, "Generic DVcr");
    m_SerialMachineType = eSerialMachineGenericDVcr;
    m_CommunicationEstablished = 0;
    m_CurrentTimeCodeFormat = eTimeCodeFormatDropFrame;
}

CDVcrGenericMachine::CDVcrGenericMachine(const CDVcrGenericMachine& other) = default;
CDVcrGenericMachine& CDVcrGenericMachine::operator=(const CDVcrGenericMachine& other) = default;
CDVcrGenericMachine::~CDVcrGenericMachine() {}
