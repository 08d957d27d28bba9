// Which device each port index opens, and keeping the command to the device the user named.
#ifndef MACHCTL_TOOLS_MACHCTL_PORTS_H
#define MACHCTL_TOOLS_MACHCTL_PORTS_H

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "emulator/EmulatedDeck.h"

namespace machctl_cli {

struct Options;

// Maps the index to the path and every other probed index to nothing, so that no device but
// the named one is ever opened; a name of the system's own port (COMn) leaves that index
// unmapped. False when the path is too long.
bool ConfineToDevice(long port, const std::string& path);
// True when the index was mapped away from every device by ConfineToDevice.
bool IsConfinedAway(long port);
// The device the index opens now: a device file, a COM port, a device server's address.
std::string DevicePathOf(long port);
// "/dev/ttyS0 (port 1)", "COM3 (port 3)": the device first, as the system names it.
std::string PortText(long port);

// The `ports` command: the serial devices the system lists, with their drivers, none opened.
int ListSerialDevices(bool json);

// An emulated deck on a pseudo-terminal, served on a thread of this process.
class Emulation {
  public:
    ~Emulation();
    bool Start(const std::string& options, std::string* error);
    const std::string& Path() const { return m_Path; }
    const std::string& Description() const { return m_Description; }

  private:
    std::string m_Path;
    std::string m_Description;
    std::unique_ptr<machctl::emulator::EmulatedDeck> m_Deck;
    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
};

}  // namespace machctl_cli

#endif
