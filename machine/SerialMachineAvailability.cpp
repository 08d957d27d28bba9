/*
 * Builds and duplicates the records that enumeration hands out. Construction and assignment copy
 * the name field whole, while CopyFrom rebuilds it through the bounded name helper, which
 * guarantees a terminator.
 */
#include "machine/SerialMachineAvailability.h"

#include <cstring>

#include "machine/DeviceName.h"
#include "platform/LibraryHeap.h"

MACHCTL_DEFINE_LIBRARY_HEAP(CSerialMachineAvailability)

CSerialMachineAvailability::CSerialMachineAvailability()
    : m_NameOfDevice{}, m_SerialPortIndex(-1), m_SerialMachineType(eSerialMachineUnknown) {
    // The text takes 14 units and its terminator one; the rest stay zero from the initializer.
    machctl::SetDeviceName(m_NameOfDevice, machctl::kDeviceNameUnits, "None Available");
}

CSerialMachineAvailability::CSerialMachineAvailability(const CSerialMachineAvailability& other)
    : m_SerialPortIndex(other.m_SerialPortIndex), m_SerialMachineType(other.m_SerialMachineType) {
    std::memcpy(m_NameOfDevice, other.m_NameOfDevice, sizeof m_NameOfDevice);
}

CSerialMachineAvailability& CSerialMachineAvailability::operator=(
    const CSerialMachineAvailability& other) {
    // Unlike memcpy, memmove allows source and target to overlap, so self-assignment needs no
    // check.
    std::memmove(m_NameOfDevice, other.m_NameOfDevice, sizeof m_NameOfDevice);
    m_SerialPortIndex = other.m_SerialPortIndex;
    m_SerialMachineType = other.m_SerialMachineType;
    return *this;
}

CSerialMachineAvailability::~CSerialMachineAvailability() {}

// The argument must not be null. A source name without a terminator is cut to 31 units, and units
// behind the copied terminator keep their old contents.
void CSerialMachineAvailability::CopyFrom(CSerialMachineAvailability* other) {
    machctl::CopyDeviceName(m_NameOfDevice, machctl::kDeviceNameUnits, other->m_NameOfDevice,
                            machctl::kDeviceNameUnits);
    m_SerialPortIndex = other->m_SerialPortIndex;
    m_SerialMachineType = other->m_SerialMachineType;
}
