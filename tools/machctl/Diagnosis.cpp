/*
 * Turns a failed connection into one cause key, a message for the user and a set of details. An
 * open that fails is explained from its error number, first as a network failure and then by the
 * host's own judgement of device errors. An open that succeeds leads to a live exchange: a status
 * request is sent, the raw bytes are gathered with their timing, and a chain of checks names the
 * first thing wrong with them. The device type is asked between the exchange and its judgement,
 * because the judgement's messages carry the deck's name. Nothing is kept between calls, and the
 * port is closed again before a result is returned.
 */
#include "tools/machctl/Diagnosis.h"

#include <chrono>
#include <cstdio>
#include <iterator>
#include <thread>

#include "serial/RS422Port.h"
#include "serial/SerialPortPaths.h"
#include "sony/SonyBlock.h"
#include "sony/SonyDeck.h"
#include "tools/Describe.h"
#include "tools/host/SerialPorts.h"
#include "tools/host/SystemErrors.h"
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
// The high nibble of the first byte selects the group: 7A >> 4 is 7, a data block, and 12 >> 4 is
// 1.
const unsigned kDataGroup = 0x7;
// The library polls five times with 10 ms pauses: later answers are lost to it.
const long kLibraryWaitMs = 50;
// The cap on the whole listening time. It is well above the library's wait, so that an answer the
// library misses is still heard and reported as late instead of as silence.
const long kListenMs = 300;
// Once a byte has come, a gap this long ends the reply, so a normal answer does not cost the full
// listening time.
const long kQuietAfterLastByteMs = 40;

// Bytes past the limit are cut and marked: 12 11 80 with a limit of 2 gives "12 11 ...". The
// four-character buffer holds exactly a space, two digits and the terminating null.
std::string Hex(const std::vector<unsigned char>& bytes, std::size_t most) {
    std::string text;
    char byte[4];
    for (std::size_t i = 0; i < bytes.size() && i < most; ++i) {
        std::snprintf(byte, sizeof byte, "%s%02X", i ? " " : "", bytes[i]);
        text += byte;
    }
    return text + (bytes.size() > most ? " ..." : "");
}

// The failures of a network address's open: the library's own numbers, then the system's
// numbers for a connection; false for any other number.
bool NetworkFailure(long error, const std::string& where, Diagnosis* d) {
    // The diagnosis is written only when a number matches, so on false the caller can go on with
    // the same object.
    const machctl_host::NetworkErrors& system = machctl_host::kNetworkErrors;
    const std::string timeout =
        " (" + std::to_string(MachctlGetConnectTimeout()) + " ms, --connect-timeout)";
    if (error == MACHCTL_HOST_NOT_FOUND_ERROR) {
        d->cause = "host_not_found";
        d->message = "host not found: " + where + " (the name does not resolve)";
    } else if (error == MACHCTL_LOOKUP_TIMEOUT_ERROR) {
        d->cause = "lookup_timeout";
        d->message = "the name lookup of " + where + " took longer than the connect time-out" +
                     timeout + ": no name server answered in time";
    } else if (error == MACHCTL_SERVER_CLOSED_ERROR) {
        d->cause = "server_closed";
        d->message = "the server at " + where + " closed the connection";
    } else if (error == MACHCTL_NOT_RFC2217_ERROR) {
        d->cause = "not_rfc2217";
        d->message = "the server at " + where +
                     " does not speak RFC 2217 (a raw TCP port is addressed as tcp://)";
    } else if (error == system.refused) {
        d->cause = "connection_refused";
        d->message = "connection refused: " + where +
                     " (no server listens on that port, or it lets no more clients in)";
    } else if (error == system.timedOut) {
        d->cause = "connect_timeout";
        d->message = "no answer from " + where + " within the connect time-out" + timeout;
    } else if (error == system.hostUnreachable || error == system.networkUnreachable) {
        d->cause = "unreachable";
        d->message = where + " cannot be reached from this machine";
    } else {
        return false;
    }
    return true;
}

// The error number goes into the details before any judgement, so scripts find it whichever branch
// names the cause. The network numbers are tried first; the host's judgement, which also takes the
// device path, sees only what they leave.
Diagnosis OpenFailure(long error, const std::string& path, const std::string& where) {
    Diagnosis d;
    d.details["errno"] = error;
    if (NetworkFailure(error, where, &d)) {
        return d;
    }
    const machctl_host::OpenFailure failure = machctl_host::JudgeOpenError(error, path);
    switch (failure.fault) {
        case machctl_host::OpenFault::kNoSuchDevice:
            d.cause = "no_such_device";
            d.message = "no such device: " + where + failure.detail;
            break;
        case machctl_host::OpenFault::kPermissionDenied:
            d.cause = "permission_denied";
            d.message = "permission denied: " + where + failure.detail;
            break;
        case machctl_host::OpenFault::kInUse:
            d.cause = "in_use";
            d.message = where + " is in use by another program" + failure.detail;
            // A holder number of 0 means that the program is not known, and the details then leave
            // both holder keys out.
            if (failure.holderPid != 0) {
                d.details["holder_pid"] = failure.holderPid;
                d.details["holder_name"] = failure.holderName;
            }
            break;
        case machctl_host::OpenFault::kNotSerial:
            d.cause = "not_serial";
            d.message = where + " is not a serial device" + failure.detail;
            break;
        case machctl_host::OpenFault::kOther:
            d.cause = "open_failed";
            d.message = "cannot open " + where + ": " + machctl_host::SystemErrorWords(error);
            break;
    }
    return d;
}

// Reads what arrives within the listening time, a byte at a time: the port reads only what is
// queued. firstByteMs receives the delay of the first byte.
std::vector<unsigned char> Listen(CRS422Port& port, long* firstByteMs) {
    using Clock = std::chrono::steady_clock;
    // Both limits count from here: the total from the sending, the gap from the last byte. A first
    // byte after 290 ms therefore leaves the rest of the block only about 10 ms.
    const Clock::time_point sent = Clock::now();
    Clock::time_point last = sent;
    std::vector<unsigned char> bytes;
    auto since = [](Clock::time_point from) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count();
    };
    // The gap counts only once something has arrived; until then the loop waits out the full time.
    while (since(sent) < kListenMs && (bytes.empty() || since(last) < kQuietAfterLastByteMs)) {
        unsigned char byte = 0;
        // Any result but 0 is taken as nothing there yet, so a read that fails is simply tried
        // again until the time is up.
        if (port.ReceiveBytesSync(&byte, 1) == 0) {
            // Written for the first byte only; in silence the caller's value stays as it was,
            // which is why callers start it at 0.
            if (bytes.empty()) {
                *firstByteMs = static_cast<long>(since(sent));
            }
            bytes.push_back(byte);
            last = Clock::now();
            continue;
        }
        // The pause comes only when nothing was queued, so a burst of bytes is drained without
        // delay and an idle line does not keep the processor busy.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return bytes;
}

// Sends a request (its checksum added) and listens for its answer; false when it cannot be
// written.
bool Ask(CRS422Port& line, std::vector<unsigned char> request, std::vector<unsigned char>* bytes,
         long* firstByteMs) {
    // The request is taken by value, so the checksum is added to a copy and the caller's bytes
    // stay as they are.
    request.push_back(SonyChecksum(request.data(), request.size()));
    // The input is emptied before the request goes out; bytes left from an earlier exchange would
    // otherwise be read as the start of this answer.
    if (line.FlushInputBuffer() != 0 ||
        line.SendBytesSync(request.data(), static_cast<long>(request.size())) != 0) {
        return false;
    }
    *bytes = Listen(line, firstByteMs);
    return true;
}

}  // namespace

// The checks run in a fixed order and the first that fails decides, because each relies on those
// before it: there must be a byte before the first is read, a whole block before its checksum is
// found, and a matching checksum before the contents mean anything.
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
    // Every verdict but silence carries the raw reply. The longest block is 18 bytes (15 of data,
    // two command bytes and the checksum), so 24 shows a whole one and some of what follows it.
    d.details["reply"] = Hex(bytes, 24);
    d.details["first_byte_ms"] = firstByteMs;
    const unsigned group = bytes[0] >> 4;
    // The low nibble of the first byte counts the data bytes: 7A announces 10, and with two
    // command bytes and the checksum the block is 13 long.
    const std::size_t length = SonyBlockLength(bytes[0]);
    if (group != kAnswerGroup && group != kDataGroup) {
        d.cause = "no_block";
        d.message = "the bytes on " + where + " are no 9-pin block (" + Hex(bytes, 8) +
                    "): the line's speed or parity does not match 38400 baud 8O1, or the "
                    "device is no 9-pin deck";
        return d;
    }
    // With 7A first and 5 bytes received, the message says 5 of 13. This check also keeps the
    // indexing by length below within the received bytes.
    if (bytes.size() < length) {
        d.cause = "broken_off";
        d.message = "the deck's answer on " + where + " broke off after " +
                    std::to_string(bytes.size()) + " of " + std::to_string(length) +
                    " bytes: a loose connection, or a line that drops bytes";
        return d;
    }
    // The checksum is the block's last byte and covers all those before it. Bytes received beyond
    // the block's length are left out.
    if (SonyChecksum(bytes.data(), length - 1) != bytes[length - 1]) {
        d.cause = "wrong_checksum";
        d.message = deck +
                    " answers, but with a wrong checksum: noise on the line, or a speed or parity "
                    "mismatch";
        return d;
    }
    unsigned char nakBits = 0;
    // A NAK is a well-formed block of group 1, so it has to be picked out here; further down it
    // would pass for a wrong reply.
    if (SonyIsNak(bytes.data(), bytes.size(), &nakBits) != 0) {
        d.cause = "nak";
        d.details["nak_bits"] = nakBits;
        d.message = deck + " answers, but with NAK to the status request (" +
                    machctl_tools::NakText(nakBits) + ")";
        return d;
    }
    // An empty block's length is the fixed part, 3 bytes, so a reply starting with 74 gives 7 - 3
    // = 4 data bytes.
    const long count = static_cast<long>(length - SonyBlockLength(0x00));  // data bytes
    const bool statusData = group == kDataGroup && bytes[1] == kStatusSense[1];
    // Asked for 10 and given 4, the deck gets the advice --status-bytes 4. A reply with more than
    // was asked is let through.
    if (statusData && count < statusBytesAsked) {
        d.cause = "short_status";
        d.details["status_bytes"] = count;
        d.message = deck + " answers, but with " + std::to_string(count) + " status bytes where " +
                    std::to_string(statusBytesAsked) + " were asked: --status-bytes " +
                    std::to_string(count) + " asks for as many as it gives";
        return d;
    }
    // This catches sound blocks of another kind, such as the acknowledgement 10 01 or data whose
    // second byte is not 20.
    if (!statusData) {
        d.cause = "wrong_reply";
        d.message =
            deck + " answers a status request with " + Hex(bytes, 8) + ", which is no status data";
        return d;
    }
    // Lateness is judged last, so it is named only for a reply that is otherwise right. Exactly 50
    // ms still passes.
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

// A failed open returns at once, as does a failed send; the note on the machine's last NAK at the
// end is added only to the other outcomes.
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
        d.message = where + machctl_host::kRefusesLineSettings;
    } else {
        // Status sense for the bytes the machine asked.
        const std::vector<unsigned char> statusRequest = {
            kStatusSense[0], kStatusSense[1], static_cast<unsigned char>(statusBytes & 0x0F)};
        // Stays 0 when no byte arrives.
        long firstByteMs = 0;
        std::vector<unsigned char> bytes;
        if (!Ask(line, statusRequest, &bytes, &firstByteMs)) {
            d.cause = "send_failed";
            d.message = "cannot write to " + where;
            // This path returns early, so it closes the port itself.
            line.ClosePort();
            return d;
        }
        // The name used in messages unless the device type request below yields a better one.
        std::string deck = "the deck on " + where;
        // An empty reply becomes group 0, which is neither answer group, so a silent deck is not
        // asked its type and no second listening time is spent on it.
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
            // The article goes only before a known model name; for other type bytes the text
            // stands without it.
            deck = (SonyModelName(d1, d2) != nullptr ? "a " : "") +
                   machctl_tools::DeviceTypeText(d1, d2) + " on " + where;
            d.details["device_type"] = Hex({d1, d2}, 2);
        }
        // The judgement returns a fresh object that replaces this one, so the device type found
        // above is set aside and merged back in afterwards.
        const nlohmann::json found = d.details;
        d = JudgeStatusReply(bytes, firstByteMs, where, deck, statusBytes);
        d.details.update(found);
        // On a network address the open has already reached the server, so silence points to what
        // lies behind it, and the cause and message are replaced to say so.
        if (d.cause == "silence" && MachctlIsNetworkAddress(path.c_str()) != 0) {
            d.cause = "no_deck_behind_server";
            d.message = "the server at " + where +
                        " answers, but no deck answers behind it: check the server's serial "
                        "port (38400 baud 8O1), its cable to the deck and the deck's REMOTE "
                        "switch";
        }
    }
    line.ClosePort();
    // When the reply just judged was itself a NAK, its own bits are already in the details, and
    // the machine's earlier ones must not overwrite them.
    if (libraryNakBits != 0 && d.cause != "nak") {
        d.details["nak_bits"] = libraryNakBits;
        d.message += "; the machine's last request was refused with NAK (" +
                     machctl_tools::NakText(libraryNakBits) + ")";
    }
    return d;
}

}  // namespace machctl_cli
