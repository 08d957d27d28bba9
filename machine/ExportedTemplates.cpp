// The standard template instances of the interface, instantiated and exported once by the
// DLL. Built only where templates are exported (Windows).
#include "machine/Machine.h"

template class std::vector<CSerialMachineAvailability*>;
