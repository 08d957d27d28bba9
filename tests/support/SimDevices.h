// Helpers for scripted devices on the simulated backend.
#ifndef MACHCTL_TESTS_SIMDEVICES_H
#define MACHCTL_TESTS_SIMDEVICES_H

#include <string>
#include <vector>

#include "platform/SimPlatform.h"

namespace machctl_test {

using machctl::sim::Bytes;
using machctl::sim::Primitive;

// A device that answers every block written with the given reply, delayMs later.
inline std::shared_ptr<machctl::sim::Device> AnsweringDevice(long portIndex, Bytes reply,
                                                             std::uint32_t delayMs = 2) {
    auto device = machctl::sim::AttachDevice(portIndex);
    device->onWrite = [reply, delayMs](machctl::sim::Device& self, const Bytes&,
                                       std::uint32_t now) { self.Deliver(reply, now + delayMs); };
    return device;
}

// The primitives of the call log, by name, in order.
inline std::vector<std::string> PrimitiveNames() {
    std::vector<std::string> names;
    for (const machctl::sim::LoggedCall& call : machctl::sim::CallLog()) {
        names.push_back(machctl::sim::PrimitiveName(call.primitive));
    }
    return names;
}

inline std::size_t CountOf(Primitive primitive) {
    return machctl::sim::CallsOf(primitive).size();
}

}  // namespace machctl_test

#endif
