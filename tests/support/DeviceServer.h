// A real device server (Debian's ser2net in RFC 2217 or raw mode, pyserial's PortManager) in
// front of a serial device (the emulator's pseudo-terminal), as its own process, for the network
// tests and the network bench. It listens on loopback by default; the bench also starts it in a
// network namespace of its own, on that namespace's address.
//
// MACHCTL_NET_TEST_DIR names the folder of rfc2217-server.py (pyserial's server).
#ifndef MACHCTL_TESTS_DEVICESERVER_H
#define MACHCTL_TESTS_DEVICESERVER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "serial/SerialPortPaths.h"
#include "tests/support/ChildProcess.h"

namespace machctl_test {

inline const char kSer2net[] = "/usr/sbin/ser2net";
inline const char kPython[] = "/usr/bin/python3";

// The loopback address of the family (AF_INET or AF_INET6) with the port; its length.
inline socklen_t Loopback(int family, int port, sockaddr_storage* address) {
    *address = sockaddr_storage{};
    if (family == AF_INET) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(address);
        v4->sin_family = AF_INET;
        v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        v4->sin_port = htons(static_cast<std::uint16_t>(port));
        return sizeof *v4;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(address);
    v6->sin6_family = AF_INET6;
    v6->sin6_addr = in6addr_loopback;
    v6->sin6_port = htons(static_cast<std::uint16_t>(port));
    return sizeof *v6;
}

// A socket bound to loopback at the port (0: one the system picks); -1 when none could be.
inline int BoundSocket(int family, int port) {
    const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_storage address;
    const socklen_t length = Loopback(family, port, &address);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A port on loopback nothing listens on now, picked by the system.
inline int FreePort(int family = AF_INET) {
    const int fd = BoundSocket(family, 0);
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    int port = 0;
    if (fd >= 0 && getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                                       : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    }
    close(fd);
    return port;
}

// True once something listens on the TCP port in the network namespace of the process (read from
// its /proc entry, so that the check itself opens no connection a server would serve), within
// boundMs.
inline bool ListensWithin(const std::string& process, int port, int boundMs) {
    char local[16];
    std::snprintf(local, sizeof local, ":%04X ", port);
    for (int waited = 0; waited < boundMs; waited += 20) {
        for (const char* table : {"/net/tcp", "/net/tcp6"}) {
            std::ifstream file("/proc/" + process + table);
            std::string line;
            while (std::getline(file, line)) {
                std::istringstream fields(line);
                std::string slot, address, remote, state;
                fields >> slot >> address >> remote >> state;
                if ((address + " ").find(local) != std::string::npos && state == "0A") {
                    return true;
                }
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

enum class PeerKind { kSer2netRfc2217, kSer2netRaw, kPyserialRfc2217 };

// Where and how a device server listens beyond its kind.
struct ServerPlace {
    std::string host = "127.0.0.1";  // the address it listens on
    // Run in front of the server's own command line, which it then executes in the same
    // process (`ip netns exec NS`); empty: the server runs here.
    std::vector<std::string> launcher;
    bool charDelay = true;  // ser2net's chardelay option, on by default
};

// A device server serving one serial device on a port, as its own process.
class DeviceServer {
  public:
    DeviceServer(PeerKind kind, const std::string& device, int port, ServerPlace place = {})
        : m_Kind(kind), m_Device(device), m_Port(port), m_Place(std::move(place)) {
        char directory[] = "/tmp/machctl-net-XXXXXX";
        if (mkdtemp(directory) != nullptr) {
            m_Directory = directory;
        }
    }
    ~DeviceServer() {
        Stop();
        if (!m_Directory.empty()) {
            std::remove((m_Directory + "/ser2net.yaml").c_str());
            std::remove((m_Directory + "/ser2net.pid").c_str());
            rmdir(m_Directory.c_str());
        }
    }
    DeviceServer(const DeviceServer&) = delete;
    DeviceServer& operator=(const DeviceServer&) = delete;

    static bool Available(PeerKind kind) {
        return access(kind == PeerKind::kPyserialRfc2217 ? kPython : kSer2net, X_OK) == 0;
    }
    // Starts the server and waits until it listens; false when it did not.
    bool Start() {
        std::vector<std::string> argv = m_Place.launcher;
        if (m_Kind == PeerKind::kPyserialRfc2217) {
            argv.insert(argv.end(), {kPython, MACHCTL_NET_TEST_DIR "/rfc2217-server.py", m_Device,
                                     std::to_string(m_Port), m_Place.host});
            m_Process.reset(new ChildProcess(argv));
            return m_Process->WaitForText("listening", 10000, true);
        }
        const std::string config = m_Directory + "/ser2net.yaml";
        std::ofstream file(config);
        file << "connection: &deck\n  accepter: "
             << (m_Kind == PeerKind::kSer2netRaw ? "tcp" : "telnet(rfc2217),tcp") << ","
             << m_Place.host << "," << m_Port << "\n  connector: serialdev," << m_Device
             << ",38400o81,local\n";
        if (!m_Place.charDelay) {
            file << "  options:\n    chardelay: false\n";
        }
        file.close();
        argv.insert(argv.end(),
                    {kSer2net, "-n", "-d", "-c", config, "-P", m_Directory + "/ser2net.pid"});
        m_Process.reset(new ChildProcess(argv));
        // The launcher executes the server in its own process: its /proc entry shows the
        // server's namespace.
        return ListensWithin(std::to_string(m_Process->Pid()), m_Port, 10000);
    }
    void Stop() { m_Process.reset(); }  // killed and reaped
    // What the server printed so far.
    std::string Log() {
        if (m_Process == nullptr) {
            return "";
        }
        m_Process->Collect(0);
        return m_Process->out + m_Process->err;
    }
    std::string Address() const {
        return std::string(m_Kind == PeerKind::kSer2netRaw ? MACHCTL_RAW_TCP_PREFIX
                                                           : MACHCTL_RFC2217_PREFIX) +
               m_Place.host + ":" + std::to_string(m_Port);
    }

  private:
    PeerKind m_Kind;
    std::string m_Device;
    int m_Port;
    ServerPlace m_Place;
    std::string m_Directory;
    std::unique_ptr<ChildProcess> m_Process;
};

}  // namespace machctl_test

#endif
