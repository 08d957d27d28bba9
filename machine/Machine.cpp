#include "machine/Machine.h"

#include <cstdio>

#include "machine/DeviceName.h"
#include "platform/LibraryHeap.h"
#include "platform/RelaxedAtomic.h"
#include "sony/SonyMachine.h"

MACHCTL_DEFINE_LIBRARY_HEAP(CMachine)

using machctl::RelaxedLoad;
using machctl::RelaxedStore;

CMachine::CMachine()
    : m_DeviceState(eMachineStateNoTape),
      m_ShuttleSpeed(0.0),
      m_CommunicationEstablished(0),
      m_RemoteMode(0),
      m_StandByMode(0),
      m_CurrentTimeCodeFormat(eTimeCodeFormatUndetermined) {}

CMachine::CMachine(const CMachine& other)
    : m_DeviceState(RelaxedLoad(other.m_DeviceState)),
      m_ShuttleSpeed(RelaxedLoad(other.m_ShuttleSpeed)),
      m_CommunicationEstablished(RelaxedLoad(other.m_CommunicationEstablished)),
      m_RemoteMode(RelaxedLoad(other.m_RemoteMode)),
      m_StandByMode(RelaxedLoad(other.m_StandByMode)),
      m_CurrentTimeCodeFormat(RelaxedLoad(other.m_CurrentTimeCodeFormat)),
      m_MachineCaps(other.m_MachineCaps) {
    CopyAvailableMachinesFrom(other.m_AvailableMachines);
}

CMachine& CMachine::operator=(const CMachine& other) {
    if (this == &other) {
        return *this;
    }
    RelaxedStore(m_DeviceState, RelaxedLoad(other.m_DeviceState));
    RelaxedStore(m_ShuttleSpeed, RelaxedLoad(other.m_ShuttleSpeed));
    RelaxedStore(m_CommunicationEstablished, RelaxedLoad(other.m_CommunicationEstablished));
    RelaxedStore(m_RemoteMode, RelaxedLoad(other.m_RemoteMode));
    RelaxedStore(m_StandByMode, RelaxedLoad(other.m_StandByMode));
    RelaxedStore(m_CurrentTimeCodeFormat, RelaxedLoad(other.m_CurrentTimeCodeFormat));
    m_MachineCaps = other.m_MachineCaps;
    CopyAvailableMachinesFrom(other.m_AvailableMachines);
    return *this;
}

CMachine::~CMachine() {
    DeleteAvailableMachines();
}

void CMachine::CopyAvailableMachinesFrom(const std::vector<CSerialMachineAvailability*>& other) {
    std::vector<CSerialMachineAvailability*> copies;
    copies.reserve(other.size());
    for (CSerialMachineAvailability* record : other) {
        if (record == nullptr) {
            continue;
        }
        CSerialMachineAvailability* copy = new CSerialMachineAvailability(*record);
        if (copy != nullptr) {
            copies.push_back(copy);
        }
    }
    // The old records go only once their replacements exist; the list never names a
    // deleted record. An empty source leaves the list's storage in place: its capacity is
    // the list's memory of having held an entry (see QuerryHardware).
    DeleteAvailableMachines();
    if (!copies.empty()) {
        m_AvailableMachines.swap(copies);
    }
}

void CMachine::DeleteAvailableMachines() {
    for (CSerialMachineAvailability* record : m_AvailableMachines) {
        delete record;  // null entries are skipped by delete itself
    }
    m_AvailableMachines.clear();
}

long CMachine::Eject() {
    return MACHERR_NOT_SUPPORTED;
}
long CMachine::Pause() {
    return MACHERR_NOT_SUPPORTED;
}
long CMachine::Jog(long) {
    return MACHERR_NOT_SUPPORTED;
}
long CMachine::Cue(CTimeCode&) {
    return MACHERR_NOT_SUPPORTED;
}
unsigned char CMachine::EstablishCommunication() {
    return 0;
}
void CMachine::ReleaseHardware() {}
long CMachine::Rewind() {
    return MACHERR_NOT_SUPPORTED;
}
long CMachine::FastForward() {
    return MACHERR_NOT_SUPPORTED;
}
long CMachine::Play() {
    return MACHERR_NOT_SUPPORTED;
}
long CMachine::Stop() {
    return MACHERR_NOT_SUPPORTED;
}
long CMachine::Shuttle(double) {
    return MACHERR_NOT_SUPPORTED;
}
unsigned char CMachine::ReAcquireHardware() {
    return 0;
}
long CMachine::GetTimeCode(CTimeCode&) {
    return MACHERR_NOT_SUPPORTED;
}
long CMachine::ReleaseTape() {
    return MACHERR_NOT_SUPPORTED;
}

std::vector<CSerialMachineAvailability*>* CMachine::QuerryHardware() {
    // A temporary Sony machine probes the ports; its records are copied here with the port in
    // their display names, and the probe machine takes its own with it.
    CSonyMachine probe;
    std::vector<CSerialMachineAvailability*>* found = probe.CSerialMachine::QuerryHardware();
    if (found != nullptr) {
        for (CSerialMachineAvailability* record : *found) {
            CSerialMachineAvailability* entry = new CSerialMachineAvailability;
            if (entry == nullptr) {
                continue;
            }
            entry->CopyFrom(record);
            if (entry->m_SerialMachineType != eSerialMachineUnknown) {
                AppendPortToName(*entry);
            }
            m_AvailableMachines.push_back(entry);
        }
    }
    CSerialMachineAvailability* last = new CSerialMachineAvailability;
    if (last != nullptr) {
        // "None Available" only while the list is empty and has never held an entry. A list
        // gets storage with its first entry and clearing keeps it, so a list that never held
        // one is the one without storage.
        if (!m_AvailableMachines.empty() || m_AvailableMachines.capacity() != 0) {
            machctl::SetDeviceName(last->m_NameOfDevice, machctl::kDeviceNameUnits, "None");
        }
        m_AvailableMachines.push_back(last);
    }
    return &m_AvailableMachines;
}

void CMachine::AppendPortToName(CSerialMachineAvailability& entry) {
    if (entry.m_SerialPortIndex == 0) {
        machctl::AppendToDeviceName(entry.m_NameOfDevice, machctl::kDeviceNameUnits, " (EncPort)");
        return;
    }
    char suffix[10];
    std::snprintf(suffix, sizeof suffix, "%s%ld", " (COM", entry.m_SerialPortIndex);
    machctl::AppendToDeviceName(entry.m_NameOfDevice, machctl::kDeviceNameUnits, suffix);
    machctl::AppendToDeviceName(entry.m_NameOfDevice, machctl::kDeviceNameUnits, ")");
}

long CMachine::QueryMachineCaps() {
    return MACHERR_NOT_SUPPORTED;
}

EMachineState CMachine::GetDeviceState() {
    EMachineState state = eMachineStateUnknown;
    RefreshDeviceState(state);  // the state says what the reads found; their codes do not
    return state;
}

long CMachine::RefreshDeviceState(EMachineState& state) {
    long firstFailure = 0;
    auto readStatus = [&] {
        const long result = GetStatus();
        if (firstFailure == 0) {
            firstFailure = result;
        }
    };
    const EMachineState before = RelaxedLoad(m_DeviceState);
    readStatus();
    const EMachineState first = RelaxedLoad(m_DeviceState);
    if (first != before) {
        // Confirm the change: two more reads, and a third only when they do not repeat it.
        readStatus();
        readStatus();
        if (RelaxedLoad(m_DeviceState) != first) {
            readStatus();
        }
    }
    state = RelaxedLoad(m_DeviceState);
    if (state != eMachineStateNoTape) {
        return firstFailure;
    }
    // "No tape" is believed only when two more reads repeat it.
    readStatus();
    if (RelaxedLoad(m_DeviceState) == eMachineStateNoTape) {
        readStatus();
        if (RelaxedLoad(m_DeviceState) == eMachineStateNoTape) {
            return firstFailure;
        }
    }
    // It did not persist, and the new reading is not trusted either.
    state = before != eMachineStateNoTape ? before : eMachineStatePause;
    SetDeviceState(state);
    return firstFailure;
}

unsigned char CMachine::RefreshFlag(unsigned char CMachine::*flag) {
    const unsigned char remembered = RelaxedLoad(this->*flag);
    GetDeviceState();
    if (RelaxedLoad(this->*flag) != remembered) {
        GetDeviceState();  // a changed flag is always refreshed once more
    }
    return RelaxedLoad(this->*flag);
}

unsigned char CMachine::InRemoteMode() {
    return RefreshFlag(&CMachine::m_RemoteMode);
}

unsigned char CMachine::InStandByMode() {
    return RefreshFlag(&CMachine::m_StandByMode);
}

void CMachine::UpdateStateFromStatus() {
    SetDeviceState(eMachineStateUnknown);
}

long CMachine::GetStatus() {
    UpdateStateFromStatus();
    return MACHERR_NOT_SUPPORTED;
}

unsigned char CMachine::GetCommunicationEstablished() {
    return RelaxedLoad(m_CommunicationEstablished);
}
double CMachine::GetShuttleSpeed() {
    return RelaxedLoad(m_ShuttleSpeed);
}
ETimeCodeFormat CMachine::GetCurrentTimeCodeFormat() {
    return RelaxedLoad(m_CurrentTimeCodeFormat);
}
CMachineCaps* CMachine::GetMachineCaps() {
    return &m_MachineCaps;
}

void CMachine::ResetTimeCodeFormatForNextPlay() {
    RelaxedStore(m_CurrentTimeCodeFormat, eTimeCodeFormatUndetermined);
}

void CMachine::SetRemoteMode(unsigned char remoteMode) {
    RelaxedStore(m_RemoteMode, remoteMode);
}
void CMachine::SetStandByMode(unsigned char standByMode) {
    RelaxedStore(m_StandByMode, standByMode);
}
void CMachine::SetDeviceState(EMachineState state) {
    RelaxedStore(m_DeviceState, state);
}
