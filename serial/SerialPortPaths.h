/// @file
/// POSIX only: which device file a port index opens.
///
/// Windows names the devices itself ("\\.\EncPort1", COMn). On POSIX an index resolves, in this
/// order, to the path mapped here, then /dev/comN when it exists (a udev link, as Wine makes),
/// then /dev/ttyS(N-1); index 0 resolves to its mapped path or /dev/encport1.
#ifndef MACHCTL_SERIAL_SERIALPORTPATHS_H
#define MACHCTL_SERIAL_SERIALPORTPATHS_H

#include "machine/Export.h"

/// Maps a port index to a device path (a USB adapter, a pseudo-terminal); a null or empty path
/// removes the mapping. Returns 1 when done, 0 when the path is longer than a path can be.
MACHCTL_API unsigned char MachctlMapSerialPort(long portIndex, const char* path);
/// Writes the device path the index opens now into path (size bytes, terminated). Returns 1
/// when done, 0 when it does not fit.
MACHCTL_API unsigned char MachctlSerialPortPath(long portIndex, char* path, unsigned long size);

#endif
