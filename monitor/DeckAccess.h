// What the deck monitor needs of a host's deck beyond its public members: the machine's lock,
// its status sense (one exchange, where GetDeviceState makes several), the status record and
// state it leaves, and the reply buffer a refusal is found in. Internal.
//
// The access goes through pointers to the protected members, formed in a class derived from
// the deck (which the language allows) and applied to the host's own deck: the monitor needs no
// class of its own in the host's place, and the deck's layout stays as it is.
#ifndef MACHCTL_MONITOR_DECKACCESS_H
#define MACHCTL_MONITOR_DECKACCESS_H

#include "sony/SonyDeck.h"

namespace machctl {
namespace monitor {

class DeckAccess : public CSonyDeck {
  public:
    static void* Lock(CSonyDeck& deck) { return deck.*(&DeckAccess::m_Mutex); }
    static long SenseStatus(CSonyDeck& deck) { return (deck.*(&DeckAccess::GetStatus))(); }
    static const unsigned char* StatusBytes(CSonyDeck& deck) {
        return (deck.*(&DeckAccess::m_SonyStatus)).m_Data;
    }
    static EMachineState State(CSonyDeck& deck) { return deck.*(&DeckAccess::m_DeviceState); }
    static const unsigned char* ReplyBytes(CSonyDeck& deck) {
        return deck.*(&DeckAccess::m_ReplyBuffer);
    }

    DeckAccess() = delete;
};

}  // namespace monitor
}  // namespace machctl

#endif
