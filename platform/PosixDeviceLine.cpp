// The lines a device serves on POSIX: a terminal (held exclusively, as a controller's port is),
// a new pseudo-terminal whose slave a controller opens, or a tcp:// listener that serves one
// controller at a time and turns away any other. Nothing here waits but WaitDeviceLine, in ppoll,
// on the line and an eventfd that WakeDeviceLine signals.
#include <fcntl.h>
#include <grp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <type_traits>

#include "device/SonyDevice.h"
#include "platform/DeviceLine.h"
#include "platform/PortAddress.h"
#include "platform/PosixBackend.h"
#include "serial/SerialPortPaths.h"

namespace machctl {
namespace platform {

struct DeviceLine {
    int fd = -1;         // the terminal, the pseudo-terminal's master, or the controller's socket
    int heldSlave = -1;  // a pseudo-terminal's slave, held so that controllers may come and go
    int listener = -1;   // a tcp:// line's listening socket
    // A tcp:// line's timer: armed while the listener rests after the system refused a
    // controller (no descriptors, no memory), the listener then left out of the waits.
    int rest = -1;
    bool resting = false;
    int next = -1;              // a tcp:// line's controller that came as the one served hung up
    std::uint32_t hangUps = 0;  // a tcp:// line's controllers gone
    bool terminal = false;      // fd is held exclusively (OpenExclusiveTerminal)
    int wake = -1;              // the eventfd WakeDeviceLine signals
    char path[DEVICE_ADDRESS_CAPACITY] = {};
};

namespace {

// A pseudo-terminal's slave may be opened by its owner and by the dialout group, which
// controllers of serial lines are commonly in.
const mode_t kSlaveMode = S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP;
const char kSlaveGroup[] = "dialout";
// A listener takes loopback unless its address names a host.
const char kDefaultListenHost[] = "127.0.0.1";
// How long a wait rests when the line reports a hang-up or an error but no bytes, so that a
// line nobody is on does not spin its thread.
const std::uint64_t kRestOnHangUpUs = 10000;
// How long a listener rests when the system refuses to hand over a waiting controller (too
// many open descriptors, no buffers): the controller stays waiting, and the listener polls
// readable all the while, so trying again at once would spin.
const long kRestOnAcceptFailureMs = 100;

const char* SystemWords(int error, char* buffer, std::size_t capacity) {
    // The GNU strerror_r answers its own words or fills the buffer; the XSI one fills it.
    const auto words = strerror_r(error, buffer, capacity);
    if constexpr (std::is_same<decltype(words), const int>::value) {
        return buffer;
    } else {
        return words;
    }
}

void Say(DeviceLineWords* words, const char* what, const char* path, int error) {
    char system[128];
    SayDeviceLine(words, "%s %s: %s", what, path, SystemWords(error, system, sizeof system));
}

// Raw, 38400 baud, 8 data bits, odd parity, one stop bit, modem lines ignored.
bool SetDeckLine(int fd) {
    termios line{};
    if (tcgetattr(fd, &line) != 0) {
        return false;
    }
    line.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB);
    line.c_cflag |= CS8 | PARENB | PARODD | CLOCAL | CREAD;
    if (cfsetispeed(&line, B38400) != 0 || cfsetospeed(&line, B38400) != 0) {
        return false;
    }
    // A pseudo-terminal forces CS8 and clears PARENB, and the C library then reports EINVAL
    // although the rest applied (as PosixLine.cpp judges it): the speed held tells.
    termios applied{};
    return (tcsetattr(fd, TCSANOW, &line) == 0 || errno == EINVAL) &&
           tcgetattr(fd, &applied) == 0 && cfgetospeed(&applied) == B38400;
}

long OpenTerminal(DeviceLine* line, const char* path, DeviceLineWords* words) {
    int error = 0;
    line->fd = OpenExclusiveTerminal(path, &error);
    if (line->fd < 0) {
        Say(words, "cannot open", path, error);
        return MACHERR_PORT_NOT_OPEN;
    }
    line->terminal = true;
    if (!SetDeckLine(line->fd)) {
        Say(words, "cannot set the line of", path, errno);
        return MACHERR_PORT_NOT_OPEN;
    }
    std::strncpy(line->path, path, sizeof line->path - 1);  // shorter: Open checked it
    return 0;
}

// Gives the slave to the dialout group when this process may, so that a controller there can
// open it; otherwise it stays the system's (its owner's alone).
void OfferSlave(int slave) {
    group entry{};
    group* found = nullptr;
    char buffer[1024];
    if (getgrnam_r(kSlaveGroup, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
        fchown(slave, static_cast<uid_t>(-1), found->gr_gid) == 0) {
        fchmod(slave, kSlaveMode);
    }
}

long OpenPseudoTerminal(DeviceLine* line, DeviceLineWords* words) {
    line->fd = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (line->fd < 0) {
        Say(words, "cannot open", "a pseudo-terminal", errno);
        return MACHERR_PORT_NOT_OPEN;
    }
    // ptsname_r, not ptsname: devices open lines from several threads at once.
    if (grantpt(line->fd) != 0 || unlockpt(line->fd) != 0 ||
        ptsname_r(line->fd, line->path, sizeof line->path) != 0) {
        Say(words, "cannot unlock", "a pseudo-terminal", errno);
        return MACHERR_PORT_NOT_OPEN;
    }
    // The slave held open keeps the master from hanging up while no controller has it open.
    // Raw, and framed as the controller sets it: a pseudo-terminal has no parity to set, and
    // one whose PARODD is set already refuses a controller's request for odd parity (EINVAL),
    // which Wine's SetCommState passes on as a failure.
    line->heldSlave = open(line->path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (line->heldSlave < 0 || !MakeRaw(line->heldSlave) || !MakeRaw(line->fd)) {
        Say(words, "cannot set up", line->path, errno);
        return MACHERR_PORT_NOT_OPEN;
    }
    OfferSlave(line->heldSlave);
    return 0;
}

long OpenListener(DeviceLine* line, const char* address, DeviceLineWords* words) {
    std::string host;
    std::string port;
    if (!SplitListenAddress(address, &host, &port)) {
        SayDeviceLine(words, "not a tcp://HOST:PORT address: %s", address);
        return MACHERR_INVALID_ARGUMENT;
    }
    if (host.empty()) {
        host = kDefaultListenHost;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int lookup = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (lookup != 0) {
        SayDeviceLine(words, "cannot listen on %s: %s", address, gai_strerror(lookup));
        return MACHERR_PORT_NOT_OPEN;
    }
    int error = 0;
    for (addrinfo* at = found; at != nullptr && line->listener < 0; at = at->ai_next) {
        const int fd =
            socket(at->ai_family, at->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, at->ai_protocol);
        const int reuse = 1;
        if (fd >= 0 && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) == 0 &&
            bind(fd, at->ai_addr, at->ai_addrlen) == 0 && listen(fd, SOMAXCONN) == 0) {
            line->listener = fd;
        } else {
            error = errno;
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    freeaddrinfo(found);
    if (line->listener < 0) {
        Say(words, "cannot listen on", address, error);
        return MACHERR_PORT_NOT_OPEN;
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    char numeric[NI_MAXHOST];
    char service[NI_MAXSERV];
    if (getsockname(line->listener, reinterpret_cast<sockaddr*>(&bound), &length) != 0 ||
        getnameinfo(reinterpret_cast<sockaddr*>(&bound), length, numeric, sizeof numeric, service,
                    sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        Say(words, "cannot listen on", address, errno);
        return MACHERR_PORT_NOT_OPEN;
    }
    const bool bracketed = std::strchr(numeric, ':') != nullptr;
    const std::string path = std::string(MACHCTL_RAW_TCP_PREFIX) + (bracketed ? "[" : "") +
                             numeric + (bracketed ? "]" : "") + ":" + service;
    std::strncpy(line->path, path.c_str(), sizeof line->path - 1);
    line->rest = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (line->rest < 0) {
        Say(words, "cannot make the rest timer of", address, errno);
        return MACHERR_PORT_NOT_OPEN;
    }
    return 0;
}

// Errors of accept that concern one controller, whose connection they use up, or none: the
// next may be taken at once.
bool PassingAcceptError(int error) {
    switch (error) {
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
        case EINTR:
        case ECONNABORTED:
        case EPROTO:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH:
            return true;
        default:
            return false;
    }
}

// Whether the listener may take a controller now: not while it rests, and a rest that is over
// ends here.
bool RestIsOver(DeviceLine* line) {
    if (!line->resting) {
        return true;
    }
    std::uint64_t expired = 0;
    if (read(line->rest, &expired, sizeof expired) != static_cast<ssize_t>(sizeof expired)) {
        return false;
    }
    line->resting = false;
    return true;
}

// The system refused to hand over a controller: the listener rests a while.
void Rest(DeviceLine* line, int error, DeviceLineWords* words) {
    itimerspec rest{};
    rest.it_value.tv_sec = kRestOnAcceptFailureMs / 1000;
    rest.it_value.tv_nsec = kRestOnAcceptFailureMs % 1000 * 1000000L;
    line->resting = timerfd_settime(line->rest, 0, &rest, nullptr) == 0;
    char system[128];
    SayDeviceLine(words, "cannot take a controller on %s: %s; trying again in %ld ms", line->path,
                  SystemWords(error, system, sizeof system), kRestOnAcceptFailureMs);
}

// Takes a controller waiting at the listener: its descriptor, or -1 (errno says why).
int TakeController(int listener) {
    const int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
        // Replies are a few bytes each and late ones are wrong: no coalescing.
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    return fd;
}

// A controller waiting at the listener becomes the line's: 1 when one did, 0 when none
// waits, -1 when the system refused it (*words says why; the listener rests a while).
int AcceptController(DeviceLine* line, DeviceLineWords* words) {
    const int fd = TakeController(line->listener);
    if (fd < 0) {
        const int error = errno;
        if (PassingAcceptError(error)) {
            return 0;
        }
        Rest(line, error, words);
        return -1;
    }
    line->fd = fd;
    return 1;
}

// Whether the controller has hung up, its last bytes perhaps still to be read.
bool HungUp(int fd) {
    pollfd state = {fd, POLLRDHUP, 0};
    return poll(&state, 1, 0) == 1 && (state.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// Controllers that come while one is served are turned away at once, their connection closed
// with what they sent unread: left waiting, they would have the commands they gave up on
// obeyed when their turn came. One that comes after the controller served hung up is the
// next, served once its last bytes are. At most this many each time the line is read.
const int kTurnedAwayAtOnce = 16;

void TurnAwayNewcomers(DeviceLine* line, DeviceLineWords* words) {
    for (int turned = 0; turned < kTurnedAwayAtOnce && RestIsOver(line); ++turned) {
        const int fd = TakeController(line->listener);
        if (fd < 0) {
            if (!PassingAcceptError(errno)) {
                Rest(line, errno, words);
            }
            return;
        }
        if (line->next < 0 && HungUp(line->fd)) {
            line->next = fd;
        } else {
            close(fd);
        }
    }
}

// The controller of a tcp:// line is gone: the next is served, or waited for.
void DropController(DeviceLine* line) {
    ++line->hangUps;
    close(line->fd);
    line->fd = line->next;
    line->next = -1;
}

void CloseQuietly(int* fd) {
    if (*fd >= 0) {
        close(*fd);
        *fd = -1;
    }
}

}  // namespace

long OpenDeviceLine(const char* address, DeviceLine** opened, DeviceLineWords* words) {
    *opened = nullptr;
    DeviceLine* line = new (std::nothrow) DeviceLine;
    if (line == nullptr) {
        SayDeviceLine(words, "no memory for the line %s", address);
        return MACHERR_OUT_OF_MEMORY;
    }
    line->wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    long result = 0;
    if (line->wake < 0) {
        Say(words, "cannot make the wake of", address, errno);
        result = MACHERR_PORT_NOT_OPEN;
    } else if (std::strcmp(address, "pty") == 0) {
        result = OpenPseudoTerminal(line, words);
    } else if (MachctlIsNetworkAddress(address) != 0) {
        result = OpenListener(line, address, words);
    } else {
        result = OpenTerminal(line, address, words);
    }
    if (result != 0) {
        CloseDeviceLine(line);
        return result;
    }
    *opened = line;
    return 0;
}

void CloseDeviceLine(DeviceLine* line) {
    if (line == nullptr) {
        return;
    }
    if (line->terminal) {
        ReleaseAndClose(line->fd);
        line->fd = -1;
    }
    CloseQuietly(&line->fd);
    CloseQuietly(&line->heldSlave);
    CloseQuietly(&line->next);
    CloseQuietly(&line->listener);
    CloseQuietly(&line->rest);
    CloseQuietly(&line->wake);
    delete line;
}

const char* DeviceLinePath(const DeviceLine* line) {
    return line->path;
}

std::intptr_t DeviceLinePollHandle(const DeviceLine* line) {
    if (line->fd >= 0) {
        return line->fd;
    }
    return line->resting ? line->rest : line->listener;
}

std::uint32_t DeviceLineHangUps(const DeviceLine* line) {
    return line->hangUps;
}

long ReadDeviceLine(DeviceLine* line, unsigned char* buffer, std::size_t capacity,
                    DeviceLineWords* words) {
    if (line->fd < 0) {
        if (line->listener < 0 || !RestIsOver(line)) {
            return 0;
        }
        const int taken = AcceptController(line, words);
        if (taken <= 0) {
            return taken;
        }
    }
    const ssize_t got = line->listener >= 0 ? recv(line->fd, buffer, capacity, MSG_DONTWAIT)
                                            : read(line->fd, buffer, capacity);
    if (got > 0) {
        return static_cast<long>(got);
    }
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        // The controller is still there (a hang-up would read 0): any other is turned away.
        if (line->listener >= 0) {
            TurnAwayNewcomers(line, words);
        }
        return 0;
    }
    if (line->listener < 0) {
        Say(words, "cannot read", line->path, got == 0 ? EIO : errno);
        return -1;
    }
    // The controller hung up (0) or its connection broke: the next one may come.
    const bool broken = got < 0;
    if (broken) {
        Say(words, "lost the controller of", line->path, errno);
    }
    DropController(line);
    return broken ? -1 : 0;
}

bool WriteDeviceLine(DeviceLine* line, const unsigned char* bytes, std::size_t count,
                     DeviceLineWords* words) {
    if (line->fd < 0) {
        return true;  // no controller on the listener: nobody to hear it
    }
    const ssize_t put = line->listener >= 0
                            ? send(line->fd, bytes, count, MSG_DONTWAIT | MSG_NOSIGNAL)
                            : write(line->fd, bytes, count);
    if (put >= 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        return true;  // what did not fit is lost, as on a line nobody reads
    }
    Say(words, line->listener >= 0 ? "lost the controller of" : "cannot write", line->path, errno);
    if (line->listener >= 0) {
        DropController(line);
    }
    return false;
}

void WaitDeviceLine(DeviceLine* line, std::uint64_t deadlineUs) {
    // A tcp:// line serving a controller watches its listener too, for controllers to turn
    // away (or the rest timer, while it rests).
    pollfd ready[3] = {{line->wake, POLLIN, 0},
                       {static_cast<int>(DeviceLinePollHandle(line)), POLLIN, 0},
                       {line->resting ? line->rest : line->listener, POLLIN, 0}};
    nfds_t watched = line->fd >= 0 && line->listener >= 0 ? 3 : 2;
    for (int round = 0; round < 2; ++round) {
        const std::uint64_t now = DeviceLineNowUs();
        timespec left{};
        const std::uint64_t leftUs = deadlineUs > now ? deadlineUs - now : 0;
        left.tv_sec = static_cast<time_t>(leftUs / 1000000u);
        left.tv_nsec = static_cast<long>(leftUs % 1000000u) * 1000L;
        if (ppoll(ready, watched, deadlineUs == UINT64_MAX ? nullptr : &left, nullptr) <= 0 ||
            ready[0].revents != 0 || (ready[1].revents & POLLIN) != 0 || ready[1].revents == 0) {
            break;
        }
        // A hang-up or an error with no bytes: rest on the wake alone a while, not spin.
        watched = 1;
        deadlineUs = deadlineUs < now + kRestOnHangUpUs ? deadlineUs : now + kRestOnHangUpUs;
    }
    if (ready[0].revents != 0) {
        eventfd_t count = 0;
        eventfd_read(line->wake, &count);
    }
}

void WakeDeviceLine(DeviceLine* line) {
    eventfd_write(line->wake, 1);
}

std::uint64_t DeviceLineNowUs() {
    return NowNanoseconds() / 1000u;
}

}  // namespace platform
}  // namespace machctl
