#include "tools/machctl/Diagnosis.h"

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <thread>

#include "serial/RS422Port.h"
#include "serial/SerialPortPaths.h"
#include "sony/SonyBlock.h"
#include "sony/SonyDeck.h"
#include "tools/Describe.h"
#include "tools/machctl/Ports.h"

namespace machctl_cli {
namespace {

// Device type request, 00 11, answered 12 11 D1 D2.
const unsigned char kDeviceTypeRequest[] = {0x00, 0x11};
// Status sense, 61 20 0N: N status bytes from the first, answered 7N 20 and the data.
const unsigned char kStatusSense[] = {0x61, 0x20};
// The groups (CMD-1's high nibble) a deck answers in: 1 acknowledgements, NAK and the device
// type; 7 data.
const unsigned kAnswerGroup = 0x1;
const unsigned kDataGroup = 0x7;
// The library polls five times with 10 ms pauses: later answers are lost to it.
const long kLibraryWaitMs = 50;
const long kListenMs = 300;
const long kQuietAfterLastByteMs = 40;

std::string Hex(const std::vector<unsigned char>& bytes, std::size_t most) {
    std::string text;
    char byte[4];
    for (std::size_t i = 0; i < bytes.size() && i < most; ++i) {
        std::snprintf(byte, sizeof byte, "%s%02X", i ? " " : "", bytes[i]);
        text += byte;
    }
    return text + (bytes.size() > most ? " ..." : "");
}

std::string NameOfGroup(gid_t gid) {
    const group* entry = getgrgid(gid);
    return entry != nullptr ? entry->gr_name : std::to_string(gid);
}

std::string NameOfUser(uid_t uid) {
    const passwd* entry = getpwuid(uid);
    return entry != nullptr ? entry->pw_name : std::to_string(uid);
}

// What to do about a device the user may not open: joining its group helps only when the
// group may read and write it, and root's group is nobody's to join.
std::string PermissionAdvice(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        return "";
    }
    const std::string group = NameOfGroup(info.st_gid);
    if (info.st_gid != 0 && (info.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP)) {
        return " belongs to group '" + group + "'; add yourself with 'sudo usermod -aG " + group +
               " $USER' and log in again";
    }
    return " may be opened by its owner '" + NameOfUser(info.st_uid) + "' only (group '" + group +
           "'); serial devices are normally given to group 'dialout' (a udev rule): ask the "
           "machine's administrator";
}

// The process that holds the device open, found among /proc/*/fd by the device's inode, into
// the details; false when none is found or /proc does not show it (another user's descriptors
// are hidden from an unprivileged user). Never a failure of its own.
bool FindHolder(const std::string& path, nlohmann::json* details) {
    struct stat device {};
    DIR* processes = stat(path.c_str(), &device) == 0 ? opendir("/proc") : nullptr;
    if (processes == nullptr) {
        return false;
    }
    const std::string self = std::to_string(getpid());
    bool found = false;
    while (const dirent* process = readdir(processes)) {
        const std::string pid = process->d_name;
        if (pid.empty() || pid == self ||
            pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::string fds = "/proc/" + pid + "/fd";
        DIR* descriptors = opendir(fds.c_str());
        if (descriptors == nullptr) {
            continue;
        }
        while (const dirent* fd = readdir(descriptors)) {
            struct stat open {};
            if (fd->d_name[0] != '.' && stat((fds + "/" + fd->d_name).c_str(), &open) == 0 &&
                open.st_dev == device.st_dev && open.st_ino == device.st_ino) {
                found = true;
                break;
            }
        }
        closedir(descriptors);
        if (found) {
            char name[64] = {};
            std::FILE* comm = std::fopen(("/proc/" + pid + "/comm").c_str(), "r");
            if (comm != nullptr) {
                if (std::fgets(name, sizeof name, comm) == nullptr) {
                    name[0] = '\0';
                }
                std::fclose(comm);
            }
            name[std::strcspn(name, "\n")] = '\0';
            (*details)["holder_pid"] = std::stol(pid);
            (*details)["holder_name"] = name;
            break;
        }
    }
    closedir(processes);
    return found;
}

Diagnosis OpenFailure(long error, const std::string& path, const std::string& where) {
    Diagnosis d;
    const std::string timeout =
        " (" + std::to_string(MachctlGetConnectTimeout()) + " ms, --connect-timeout)";
    d.details["errno"] = error;
    switch (error) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
            d.cause = "no_such_device";
            d.message = "no such device: " + where + " (machctl ports lists the serial devices)";
            break;
        case EACCES:
        case EPERM: {
            // A file that is no device at all needs no group's rights, but another path.
            struct stat info {};
            if (stat(path.c_str(), &info) == 0 && !S_ISCHR(info.st_mode)) {
                d.cause = "not_serial";
                d.message = where + " is not a serial device but " +
                            (S_ISREG(info.st_mode) ? "a regular file" : "no character device") +
                            ", and may not be opened for writing (machctl ports lists the serial "
                            "devices)";
                break;
            }
            d.cause = "permission_denied";
            d.message = "permission denied: " + where + PermissionAdvice(path);
            break;
        }
        case EBUSY:
            d.cause = "in_use";
            d.message = where + " is in use by another program";
            if (FindHolder(path, &d.details)) {
                d.message += " (pid " + d.details["holder_pid"].dump() + ", " +
                             d.details["holder_name"].get<std::string>() + ")";
            }
            break;
        case ENOTTY:
            d.cause = "not_serial";
            d.message = where + " is not a serial device";
            break;
        case MACHCTL_HOST_NOT_FOUND_ERROR:
            d.cause = "host_not_found";
            d.message = "host not found: " + where + " (the name does not resolve)";
            break;
        case ECONNREFUSED:
            d.cause = "connection_refused";
            d.message = "connection refused: " + where +
                        " (no server listens on that port, or it lets no more clients in)";
            break;
        case ETIMEDOUT:
            d.cause = "connect_timeout";
            d.message = "no answer from " + where + " within the connect time-out" + timeout;
            break;
        case MACHCTL_LOOKUP_TIMEOUT_ERROR:
            d.cause = "lookup_timeout";
            d.message = "the name lookup of " + where + " took longer than the connect time-out" +
                        timeout + ": no name server answered in time";
            break;
        case EHOSTUNREACH:
        case ENETUNREACH:
            d.cause = "unreachable";
            d.message = where + " cannot be reached from this machine";
            break;
        case MACHCTL_SERVER_CLOSED_ERROR:
            d.cause = "server_closed";
            d.message = "the server at " + where + " closed the connection";
            break;
        case MACHCTL_NOT_RFC2217_ERROR:
            d.cause = "not_rfc2217";
            d.message = "the server at " + where +
                        " does not speak RFC 2217 (a raw TCP port is addressed as tcp://)";
            break;
        default:
            d.cause = "open_failed";
            d.message = "cannot open " + where + ": " + std::strerror(static_cast<int>(error));
            break;
    }
    return d;
}

// Reads what arrives within the listening time, a byte at a time: the port reads only what is
// queued. firstByteMs receives the delay of the first byte.
std::vector<unsigned char> Listen(CRS422Port& port, long* firstByteMs) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point sent = Clock::now();
    Clock::time_point last = sent;
    std::vector<unsigned char> bytes;
    auto since = [](Clock::time_point from) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count();
    };
    while (since(sent) < kListenMs && (bytes.empty() || since(last) < kQuietAfterLastByteMs)) {
        unsigned char byte = 0;
        if (port.ReceiveBytesSync(&byte, 1) == 0) {
            if (bytes.empty()) {
                *firstByteMs = static_cast<long>(since(sent));
            }
            bytes.push_back(byte);
            last = Clock::now();
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return bytes;
}

// Sends a request (its checksum added) and listens for its answer; false when it cannot be
// written.
bool Ask(CRS422Port& line, std::vector<unsigned char> request, std::vector<unsigned char>* bytes,
         long* firstByteMs) {
    request.push_back(SonyChecksum(request.data(), request.size()));
    if (line.FlushInputBuffer() != 0 ||
        line.SendBytesSync(request.data(), static_cast<long>(request.size())) != 0) {
        return false;
    }
    *bytes = Listen(line, firstByteMs);
    return true;
}

}  // namespace

Diagnosis JudgeStatusReply(const std::vector<unsigned char>& bytes, long firstByteMs,
                           const std::string& where, const std::string& deck,
                           long statusBytesAsked) {
    Diagnosis d;
    if (bytes.empty()) {
        d.cause = "silence";
        d.message = "no answer on " + where +
                    ": nothing came back to a status request. Check the cable, that the two "
                    "RS-422 pairs are not swapped (the deck's transmit pair to the adapter's "
                    "receive pair), and that the deck's REMOTE/LOCAL switch is at REMOTE";
        return d;
    }
    d.details["reply"] = Hex(bytes, 24);
    d.details["first_byte_ms"] = firstByteMs;
    const unsigned group = bytes[0] >> 4;
    const std::size_t length = SonyBlockLength(bytes[0]);
    if (group != kAnswerGroup && group != kDataGroup) {
        d.cause = "no_block";
        d.message = "the bytes on " + where + " are no 9-pin block (" + Hex(bytes, 8) +
                    "): the line's speed or parity does not match 38400 baud 8O1, or the "
                    "device is no 9-pin deck";
        return d;
    }
    if (bytes.size() < length) {
        d.cause = "broken_off";
        d.message = "the deck's answer on " + where + " broke off after " +
                    std::to_string(bytes.size()) + " of " + std::to_string(length) +
                    " bytes: a loose connection, or a line that drops bytes";
        return d;
    }
    if (SonyChecksum(bytes.data(), length - 1) != bytes[length - 1]) {
        d.cause = "wrong_checksum";
        d.message = deck +
                    " answers, but with a wrong checksum: noise on the line, or a speed or parity "
                    "mismatch";
        return d;
    }
    unsigned char nakBits = 0;
    if (SonyIsNak(bytes.data(), bytes.size(), &nakBits) != 0) {
        d.cause = "nak";
        d.details["nak_bits"] = nakBits;
        d.message = deck + " answers, but with NAK to the status request (" +
                    machctl_tools::NakText(nakBits) + ")";
        return d;
    }
    const long count = static_cast<long>(length - SonyBlockLength(0x00));  // data bytes
    const bool statusData = group == kDataGroup && bytes[1] == kStatusSense[1];
    if (statusData && count < statusBytesAsked) {
        d.cause = "short_status";
        d.details["status_bytes"] = count;
        d.message = deck + " answers, but with " + std::to_string(count) + " status bytes where " +
                    std::to_string(statusBytesAsked) + " were asked: --status-bytes " +
                    std::to_string(count) + " asks for as many as it gives";
        return d;
    }
    if (!statusData) {
        d.cause = "wrong_reply";
        d.message =
            deck + " answers a status request with " + Hex(bytes, 8) + ", which is no status data";
        return d;
    }
    if (firstByteMs > kLibraryWaitMs) {
        d.cause = "late";
        d.message = deck + " answers, but only after " + std::to_string(firstByteMs) +
                    " ms; the library waits about " + std::to_string(kLibraryWaitMs) +
                    " ms (a slow adapter, or a busy line)";
        return d;
    }
    d.cause = "passing";
    d.message =
        deck + " answers a status request correctly now; the failure did not last: try again";
    return d;
}

Diagnosis DiagnoseConnection(long port, int statusBytes, unsigned char libraryNakBits) {
    const std::string path = DevicePathOf(port);
    const std::string where = PortText(port);
    CRS422Port line;
    const long opened = line.OpenPort(port);
    if (opened != 0) {
        return OpenFailure(opened, path, where);
    }
    Diagnosis d;
    if (port == 0) {
        // Index 0's reads succeed whatever arrived, so they cannot count the reply's bytes.
        d.cause = "no_answer";
        d.message = "no Sony 9-pin deck answers on " + where;
    } else if (line.SetSerialPortBufferSizes(1024, 1024) != 0 ||
               line.ConfigureSerialPort(eSpeed38400, eParityOdd, eStopBitsOne, eDataBits8) != 0) {
        d.cause = "not_serial";
        d.message = where + " does not take the line settings of a 9-pin deck (38400 baud 8O1)";
    } else {
        // Status sense for the bytes the machine asked.
        const std::vector<unsigned char> statusRequest = {
            kStatusSense[0], kStatusSense[1], static_cast<unsigned char>(statusBytes & 0x0F)};
        long firstByteMs = 0;
        std::vector<unsigned char> bytes;
        if (!Ask(line, statusRequest, &bytes, &firstByteMs)) {
            d.cause = "send_failed";
            d.message = "cannot write to " + where;
            line.ClosePort();
            return d;
        }
        std::string deck = "the deck on " + where;
        const unsigned group = bytes.empty() ? 0 : bytes[0] >> 4;
        std::vector<unsigned char> type;
        long typeMs = 0;
        unsigned char d1 = 0;
        unsigned char d2 = 0;
        if ((group == kAnswerGroup || group == kDataGroup) &&
            Ask(line,
                std::vector<unsigned char>(std::begin(kDeviceTypeRequest),
                                           std::end(kDeviceTypeRequest)),
                &type, &typeMs) &&
            SonyParseDeviceType(type.data(), type.size(), &d1, &d2) != 0) {
            deck = (SonyModelName(d1, d2) != nullptr ? "a " : "") +
                   machctl_tools::DeviceTypeText(d1, d2) + " on " + where;
            d.details["device_type"] = Hex({d1, d2}, 2);
        }
        const nlohmann::json found = d.details;
        d = JudgeStatusReply(bytes, firstByteMs, where, deck, statusBytes);
        d.details.update(found);
        if (d.cause == "silence" && MachctlIsNetworkAddress(path.c_str()) != 0) {
            d.cause = "no_deck_behind_server";
            d.message = "the server at " + where +
                        " answers, but no deck answers behind it: check the server's serial "
                        "port (38400 baud 8O1), its cable to the deck and the deck's REMOTE "
                        "switch";
        }
    }
    line.ClosePort();
    if (libraryNakBits != 0 && d.cause != "nak") {
        d.details["nak_bits"] = libraryNakBits;
        d.message += "; the machine's last request was refused with NAK (" +
                     machctl_tools::NakText(libraryNakBits) + ")";
    }
    return d;
}

}  // namespace machctl_cli
