/// @file
/// Which device a port index opens.
///
/// Windows names its serial devices itself ("\\.\EncPort1", COMn); there an index may be
/// mapped to a network address only, and opens its system name otherwise. On POSIX an index
/// resolves, in this order, to the path mapped here, then /dev/comN when it exists (a udev
/// link, as Wine makes), then /dev/ttyS(N-1); index 0 resolves to its mapped path or
/// /dev/encport1.
///
/// A port index may be mapped to a network address: a device server's serial port spoken to
/// over RFC 2217 (Telnet Com Port Control), or its raw TCP port, as HOST:PORT after the prefix,
/// HOST a name, an IPv4 address or an IPv6 address in brackets ("rfc2217://[::1]:4001"). The
/// open of such an address fails with a system error number like a device's. On POSIX:
/// ECONNREFUSED, ETIMEDOUT (no connection within the connect time-out), EHOSTUNREACH or
/// ENETUNREACH, EINVAL for an address that is not one, and the four below. On Windows the
/// Winsock numbers of the same names: WSAECONNREFUSED, WSAETIMEDOUT, WSAEHOSTUNREACH or
/// WSAENETUNREACH, WSAEINVAL, and the four below.
///
/// The connect time-out (MachctlSetConnectTimeout) bounds the name lookup and the connection
/// together; an rfc2217:// server then has as long again to answer the Telnet negotiation.
#ifndef MACHCTL_SERIAL_SERIALPORTPATHS_H
#define MACHCTL_SERIAL_SERIALPORTPATHS_H

#if defined(_WIN32)
#include <winerror.h>
#else
#include <errno.h>
#endif

#include <cstdint>

#include "machine/Export.h"

/// The prefix of a device server's serial port spoken to over RFC 2217.
#define MACHCTL_RFC2217_PREFIX "rfc2217://"
/// The prefix of a device server's raw TCP port.
#define MACHCTL_RAW_TCP_PREFIX "tcp://"
/// The connect time-out until one is set, in milliseconds.
#define MACHCTL_CONNECT_TIMEOUT_DEFAULT_MS 2000u
/// The shortest connect time-out MachctlSetConnectTimeout takes, in milliseconds.
#define MACHCTL_CONNECT_TIMEOUT_MIN_MS 1u
/// The longest connect time-out MachctlSetConnectTimeout takes, in milliseconds.
#define MACHCTL_CONNECT_TIMEOUT_MAX_MS 60000u

#if defined(_WIN32)
/// The open's error when the host name does not resolve.
#define MACHCTL_HOST_NOT_FOUND_ERROR WSAHOST_NOT_FOUND
/// The open's error when the name lookup does not end within the connect time-out (Winsock's
/// number for a lookup the name servers left unanswered).
#define MACHCTL_LOOKUP_TIMEOUT_ERROR WSATRY_AGAIN
/// The open's error when the server closed the connection while it was being set up.
#define MACHCTL_SERVER_CLOSED_ERROR WSAECONNRESET
/// The open's error when an rfc2217:// server does not answer the Telnet negotiation within the
/// connect time-out, or refuses COM-PORT-OPTION: it does not speak RFC 2217.
#define MACHCTL_NOT_RFC2217_ERROR WSAEPROTONOSUPPORT
#else
/// The open's error when the host name does not resolve (the system has no number of its own).
#define MACHCTL_HOST_NOT_FOUND_ERROR EADDRNOTAVAIL
/// The open's error when the name lookup does not end within the connect time-out (the system
/// has no number of its own; ETIMEDOUT is the connection's).
#define MACHCTL_LOOKUP_TIMEOUT_ERROR ETIME
/// The open's error when the server closed the connection while it was being set up.
#define MACHCTL_SERVER_CLOSED_ERROR ECONNRESET
/// The open's error when an rfc2217:// server does not answer the Telnet negotiation within the
/// connect time-out, or refuses COM-PORT-OPTION: it does not speak RFC 2217.
#define MACHCTL_NOT_RFC2217_ERROR EPROTONOSUPPORT
#endif

/// Maps a port index to a device path (a USB adapter, a pseudo-terminal) or a network address;
/// a null or empty path removes the mapping. Returns 1 when done, 0 when the path is longer
/// than a path can be, and on Windows when it is not a network address.
MACHCTL_API unsigned char MachctlMapSerialPort(long portIndex, const char* path);
/// Returns 1 when the path is a network address (MACHCTL_RFC2217_PREFIX or
/// MACHCTL_RAW_TCP_PREFIX), else 0.
MACHCTL_API unsigned char MachctlIsNetworkAddress(const char* path);
/// Writes the device path the index opens now into path (size bytes, terminated). Returns 1
/// when done, 0 when it does not fit, and on Windows when the index is not mapped (it opens
/// its system name).
MACHCTL_API unsigned char MachctlSerialPortPath(long portIndex, char* path, unsigned long size);
/// Sets the connect time-out of every network open from now on, in every thread: how long the
/// name lookup and the connection may take together, and for rfc2217:// how long the server
/// then has to answer the Telnet negotiation. Returns 1 when taken, 0 (nothing changed) for a
/// time outside MACHCTL_CONNECT_TIMEOUT_MIN_MS to MACHCTL_CONNECT_TIMEOUT_MAX_MS.
MACHCTL_API unsigned char MachctlSetConnectTimeout(std::uint32_t milliseconds);
/// The connect time-out in milliseconds (MACHCTL_CONNECT_TIMEOUT_DEFAULT_MS until one is set).
MACHCTL_API std::uint32_t MachctlGetConnectTimeout();
/// Words for the error of a network address's open where the library chose a system number
/// that has no words of its own for it (MACHCTL_HOST_NOT_FOUND_ERROR, _LOOKUP_TIMEOUT_ERROR,
/// _SERVER_CLOSED_ERROR, _NOT_RFC2217_ERROR): "host not found" rather than the system's words
/// for the number. Null for any other number, whose system words stand.
MACHCTL_API const char* MachctlNetworkErrorText(std::uint32_t error);

#endif
