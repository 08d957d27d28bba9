// Port index to device file or network address, and the connect time-out of network
// addresses, for the C interface.
#include "capi/CapiSupport.h"
#include "serial/SerialPortPaths.h"

extern "C" {

machctl_result MACHCTL_C_CALL machctl_map_serial_port(int32_t port_index, const char* path) {
    // Only the index is checked here. A null path is passed on, since that is how a mapping is
    // removed.
    if (port_index < 0) {
        return MACHCTL_ERR_INVALID_ARGUMENT;
    }
    return machctl::capi::Guarded([&] {
        return MachctlMapSerialPort(port_index, path) != 0 ? MACHCTL_OK
                                                           : MACHCTL_ERR_INVALID_ARGUMENT;
    });
}

machctl_result MACHCTL_C_CALL machctl_set_connect_timeout(uint32_t milliseconds) {
    return MachctlSetConnectTimeout(milliseconds) != 0 ? MACHCTL_OK : MACHCTL_ERR_INVALID_ARGUMENT;
}

uint32_t MACHCTL_C_CALL machctl_connect_timeout(void) {
    return MachctlGetConnectTimeout();
}

int32_t MACHCTL_C_CALL machctl_is_network_address(const char* path) {
    // The null test comes first so that the library's function is never called with a null path.
    return path != nullptr && MachctlIsNetworkAddress(path) != 0 ? 1 : 0;
}

const char* MACHCTL_C_CALL machctl_network_error_text(int32_t error) {
    // System error numbers are positive and the library's own codes negative; stopping at zero
    // keeps a code such as -1 from becoming 4294967295 in the cast.
    return error > 0 ? MachctlNetworkErrorText(static_cast<std::uint32_t>(error)) : nullptr;
}

}  // extern "C"
