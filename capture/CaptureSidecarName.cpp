// The sidecar's file name for hosts (the machctl command gives it to its hooks): the record's
// own rule, copied out bounded.
#include <cstring>
#include <new>
#include <string>

#include "capture/CaptureRecord.h"
#include "capture/CaptureRunner.h"
#include "machine/MachineDefs.h"

long CaptureSidecarName(std::int32_t index, const char* clipName, std::int32_t part, char* name,
                        std::size_t capacity) {
    if (clipName == nullptr || name == nullptr || capacity == 0) {
        return MACHERR_INVALID_ARGUMENT;
    }
    name[0] = '\0';
    try {
        const std::string text = machctl::capture::SidecarFileName(index, clipName, part);
        if (text.size() >= capacity) {
            return MACHERR_INVALID_ARGUMENT;
        }
        std::memcpy(name, text.c_str(), text.size() + 1);
        return 0;
    } catch (const std::bad_alloc&) {
        return MACHERR_OUT_OF_MEMORY;
    }
}
