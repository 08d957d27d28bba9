// Which device each port index opens, and keeping the command to the device the user named.
#ifndef MACHCTL_TOOLS_MACHCTL_PORTS_H
#define MACHCTL_TOOLS_MACHCTL_PORTS_H

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "emulator/EmulatedDeck.h"

namespace machctl_cli {

struct Options;

// Maps the index to the path and every other probed index to nothing, so that no device but
// the named one is ever opened. False when the path is too long.
bool ConfineToDevice(long port, const std::string& path);
// True when the index was mapped away from every device by ConfineToDevice.
bool IsConfinedAway(long port);
// The device file the index opens now.
std::string DevicePathOf(long port);
// "/dev/ttyS0 (port 1)": the device file first, as a POSIX user names it.
std::string PortText(long port);

// A serial device the kernel lists: its device file, the kernel driver that serves it and the
// stable /dev/serial/by-id names that lead to it.
struct SerialDevice {
    std::string path;
    std::string driver;
    std::vector<std::string> byId;
};
// The serial devices of the tree at root ("/" for this system; a test passes a tree of its own):
// root/sys/class/tty and root/dev/serial/by-id are read, no device is opened.
std::vector<SerialDevice> FindSerialDevices(const std::string& root);

// The `ports` command: the serial devices present with their drivers, none opened.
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
