// Hardware enumeration for the C interface: the records of CMachine::QuerryHardware, copied
// into plain structs that live until the caller frees the list.
#include <cstring>
#include <memory>
#include <vector>

#include "capi/CapiSupport.h"
#include "machine/Machine.h"

// Takes the machine's hardware query and keeps its result as a list that outlives the CMachine
// that ran it. machctl_enumerate runs the query and copies each entry through CopyRecord into the
// vector held here; the count and record calls then only read that vector. The caller owns the
// handle from a successful machctl_enumerate until machctl_enumeration_free. Records are handed
// out as copies, so one already fetched stays usable after the free.
struct machctl_enumeration {
    std::vector<machctl_port_record> records;
};

namespace {

void CopyRecord(const CSerialMachineAvailability& source, machctl_port_record* target) {
    const std::size_t units = sizeof source.m_NameOfDevice / sizeof source.m_NameOfDevice[0];
    static_assert(sizeof target->name_utf16 / sizeof target->name_utf16[0] == units,
                  "the UTF-16 name has the record's 32 units");
    // The loop below copies at most 31 units and writes no terminator, so this zeroing is what
    // ends the UTF-16 name.
    std::memset(target, 0, sizeof *target);
    for (std::size_t unit = 0; unit + 1 < units && source.m_NameOfDevice[unit] != 0; ++unit) {
        target->name_utf16[unit] = source.m_NameOfDevice[unit];
    }
    // 31 units of at most 3 bytes each (or 4 for a pair) fit the 96 bytes.
    machctl::capi::Utf16ToUtf8(target->name_utf16, units, target->name_utf8,
                               sizeof target->name_utf8);
    target->port_index = machctl::capi::Result(source.m_SerialPortIndex);
    target->machine_type = source.m_SerialMachineType;
}

}  // namespace

extern "C" {

machctl_result MACHCTL_C_CALL machctl_enumerate(machctl_enumeration** enumeration) {
    if (enumeration == nullptr) {
        return MACHCTL_ERR_INVALID_ARGUMENT;
    }
    *enumeration = nullptr;
    // The caller's pointer is set only once the whole list is filled, so a failure inside the
    // guard leaves it at the null stored above.
    return machctl::capi::Guarded([&] {
        CMachine machine;
        const std::vector<CSerialMachineAvailability*>* found = machine.QuerryHardware();
        machctl_enumeration* list = new machctl_enumeration;
        // Freed here if filling the list runs out of memory.
        std::unique_ptr<machctl_enumeration> owner(list);
        // Null entries are skipped, so this size is an upper bound and the vector need not grow in
        // the loop.
        list->records.reserve(found->size());
        for (CSerialMachineAvailability* entry : *found) {
            if (entry != nullptr) {
                list->records.emplace_back();
                CopyRecord(*entry, &list->records.back());
            }
        }
        *enumeration = owner.release();
        return MACHCTL_OK;
    });
}

int32_t MACHCTL_C_CALL machctl_enumeration_count(const machctl_enumeration* enumeration) {
    return enumeration != nullptr ? static_cast<int32_t>(enumeration->records.size()) : 0;
}

machctl_result MACHCTL_C_CALL machctl_enumeration_record(const machctl_enumeration* enumeration,
                                                         int32_t index,
                                                         machctl_port_record* record) {
    // With three records, indices 0 to 2 pass and 3 is refused; a refusal leaves *record as it
    // was.
    if (enumeration == nullptr || record == nullptr || index < 0 ||
        static_cast<std::size_t>(index) >= enumeration->records.size()) {
        return MACHCTL_ERR_INVALID_ARGUMENT;
    }
    *record = enumeration->records[static_cast<std::size_t>(index)];
    return MACHCTL_OK;
}

void MACHCTL_C_CALL machctl_enumeration_free(machctl_enumeration* enumeration) {
    delete enumeration;
}

}  // extern "C"
