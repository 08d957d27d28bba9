// The lifetime, connection and Sony-machine operations of the C handle.
#include <cstring>

#include "capi/CapiDeck.h"
#include "timecode/TimeCode.h"

// The step runs the machine's own connection code, which reaches the two overrides in CapiDeck.h;
// each leaves its code in m_LastStepResult. A non-zero answer from the step is success, and the
// stored code is then not looked at. On a zero answer the code stored last is the reason: if the
// port set-up stores 0 and the status read then stores 5, the caller gets Result(5).
machctl_result machctl_deck::ConnectWith(unsigned char (CSonyDeck::*step)()) {
    // Ordinary status reads write this field too, so without the reset a code left by an earlier
    // one could be reported as the reason for this failure.
    m_LastStepResult = 0;
    if ((this->*step)() != 0) {
        return MACHCTL_OK;
    }
    // A failure of neither step cannot happen; say so rather than report success.
    return m_LastStepResult != 0 ? machctl::capi::Result(m_LastStepResult)
                                 : MACHCTL_ERR_NO_COMMUNICATION;
}

// Takes no lock itself, so the caller must hold the machine's lock, as machctl_deck_status_bytes
// does. The destination must have room for 16 bytes.
void machctl_deck::CopyStatusBytes(uint8_t* bytes) {
    // The C signature promises 16 bytes, but an array parameter is only a pointer and its size is
    // never checked. This ties the promise to the size of the record that is copied.
    static_assert(sizeof m_SonyStatus.m_Data == 16, "16 status data bytes");
    std::memcpy(bytes, m_SonyStatus.m_Data, sizeof m_SonyStatus.m_Data);
}

namespace {

using machctl::capi::OnDeck;
using machctl::capi::OnDeckLocked;
using machctl::capi::QueryDeck;
using machctl::capi::Result;

}  // namespace

extern "C" {

// The caller owns the handle and gives it back with machctl_deck_destroy. When memory runs out,
// *deck is still written, as null, so no earlier value stays in it.
machctl_result MACHCTL_C_CALL machctl_deck_create(machctl_deck** deck) {
    if (deck == nullptr) {
        return MACHCTL_ERR_INVALID_ARGUMENT;
    }
    // The class's own operator new: the library heap, null when it is exhausted.
    *deck = new machctl_deck;
    return *deck != nullptr ? MACHCTL_OK : MACHCTL_ERR_OUT_OF_MEMORY;
}

// A null handle is allowed, since deleting null does nothing. No lock is taken, so no other thread
// may still be using the handle.
void MACHCTL_C_CALL machctl_deck_destroy(machctl_deck* deck) {
    delete deck;
}

// A negative index is refused before the handle is looked at; both mistakes give the same code.
machctl_result MACHCTL_C_CALL machctl_deck_set_port_index(machctl_deck* deck, int32_t port_index) {
    if (port_index < 0) {
        return MACHCTL_ERR_INVALID_ARGUMENT;
    }
    return OnDeck(deck, [&](machctl_deck& machine) {
        machine.SetSerialPortIndex(port_index);
        return MACHCTL_OK;
    });
}

// The index passes through Result but is a value here, not an outcome. It goes to *port_index, and
// a query that gets past its pointer checks answers MACHCTL_OK, whatever the value is.
machctl_result MACHCTL_C_CALL machctl_deck_port_index(machctl_deck* deck, int32_t* port_index) {
    return QueryDeck(deck, port_index,
                     [](machctl_deck& machine) { return Result(machine.PortIndex()); });
}

// The member is named through CSonyDeck, yet virtual calls made inside it still reach the
// overrides of machctl_deck. That is how ConnectWith learns why the attempt failed.
machctl_result MACHCTL_C_CALL machctl_deck_establish(machctl_deck* deck) {
    return OnDeck(deck, [](machctl_deck& machine) {
        return machine.ConnectWith(&CSonyDeck::EstablishCommunication);
    });
}

machctl_result MACHCTL_C_CALL machctl_deck_release(machctl_deck* deck) {
    return OnDeck(deck, [](machctl_deck& machine) {
        machine.ReleaseHardware();
        return MACHCTL_OK;
    });
}

// Goes through ConnectWith like machctl_deck_establish, so a failure here also carries the code of
// the step that refused.
machctl_result MACHCTL_C_CALL machctl_deck_reacquire(machctl_deck* deck) {
    return OnDeck(deck, [](machctl_deck& machine) {
        return machine.ConnectWith(&CSonyDeck::ReAcquireHardware);
    });
}

// The machine's flag may be any non-zero value; C callers get exactly 0 or 1.
machctl_result MACHCTL_C_CALL machctl_deck_is_established(machctl_deck* deck, int* established) {
    return QueryDeck(deck, established, [](machctl_deck& machine) {
        return machine.GetCommunicationEstablished() != 0 ? 1 : 0;
    });
}

// The transport calls from here to the jog hand back the machine's own code through Result. OnDeck
// checks the handle but does not take the machine's lock.
machctl_result MACHCTL_C_CALL machctl_deck_play(machctl_deck* deck) {
    return OnDeck(deck, [](machctl_deck& machine) { return Result(machine.Play()); });
}

machctl_result MACHCTL_C_CALL machctl_deck_stop(machctl_deck* deck) {
    return OnDeck(deck, [](machctl_deck& machine) { return Result(machine.Stop()); });
}

machctl_result MACHCTL_C_CALL machctl_deck_rewind(machctl_deck* deck) {
    return OnDeck(deck, [](machctl_deck& machine) { return Result(machine.Rewind()); });
}

machctl_result MACHCTL_C_CALL machctl_deck_fast_forward(machctl_deck* deck) {
    return OnDeck(deck, [](machctl_deck& machine) { return Result(machine.FastForward()); });
}

machctl_result MACHCTL_C_CALL machctl_deck_eject(machctl_deck* deck) {
    return OnDeck(deck, [](machctl_deck& machine) { return Result(machine.Eject()); });
}

machctl_result MACHCTL_C_CALL machctl_deck_release_tape(machctl_deck* deck) {
    return OnDeck(deck, [](machctl_deck& machine) { return Result(machine.ReleaseTape()); });
}

machctl_result MACHCTL_C_CALL machctl_deck_pause(machctl_deck* deck) {
    return OnDeck(deck, [](machctl_deck& machine) { return Result(machine.Pause()); });
}

// The speed is passed on as given; this layer sets no limits, and a refusal comes back as the
// machine's code.
machctl_result MACHCTL_C_CALL machctl_deck_shuttle(machctl_deck* deck, double speed) {
    return OnDeck(deck, [&](machctl_deck& machine) { return Result(machine.Shuttle(speed)); });
}

machctl_result MACHCTL_C_CALL machctl_deck_jog(machctl_deck* deck, int32_t frames) {
    return OnDeck(deck, [&](machctl_deck& machine) { return Result(machine.Jog(frames)); });
}

// The target is checked first because the operation dereferences it. It is converted into a local
// CTimeCode, so the caller's structure is only read.
machctl_result MACHCTL_C_CALL machctl_deck_cue(machctl_deck* deck, const machctl_timecode* target) {
    if (target == nullptr) {
        return MACHCTL_ERR_INVALID_ARGUMENT;
    }
    return OnDeck(deck, [&](machctl_deck& machine) {
        CTimeCode value;
        machctl::capi::StoreTimeCode(*target, &value);
        return Result(machine.Cue(value));
    });
}

machctl_result MACHCTL_C_CALL machctl_deck_timecode(machctl_deck* deck,
                                                    machctl_timecode* timecode) {
    if (timecode == nullptr) {
        return MACHCTL_ERR_INVALID_ARGUMENT;
    }
    return OnDeck(deck, [&](machctl_deck& machine) {
        CTimeCode value;
        const long result = machine.GetTimeCode(value);
        // *timecode is written only on success; after a failure it keeps what the caller had in
        // it.
        if (result == 0) {
            machctl::capi::LoadTimeCode(value, timecode);
        }
        return Result(result);
    });
}

// The library's enumeration value goes out as a plain number. It matches the MACHCTL_FORMAT names
// because they share values, which CapiCodes.cpp asserts for several of them.
machctl_result MACHCTL_C_CALL machctl_deck_timecode_format(machctl_deck* deck, int32_t* format) {
    return QueryDeck(deck, format, [](machctl_deck& machine) {
        return static_cast<int32_t>(machine.GetCurrentTimeCodeFormat());
    });
}

machctl_result MACHCTL_C_CALL machctl_deck_reset_timecode_format(machctl_deck* deck) {
    return OnDeck(deck, [](machctl_deck& machine) {
        machine.ResetTimeCodeFormatForNextPlay();
        return MACHCTL_OK;
    });
}

// The number can be handed to machctl_state_name: 8 gives "cued", while 7, which has no name in
// that table, gives "unknown".
machctl_result MACHCTL_C_CALL machctl_deck_state(machctl_deck* deck, int32_t* state) {
    return QueryDeck(deck, state, [](machctl_deck& machine) {
        return static_cast<int32_t>(machine.GetDeviceState());
    });
}

machctl_result MACHCTL_C_CALL machctl_deck_in_remote_mode(machctl_deck* deck, int* remote) {
    return QueryDeck(deck, remote,
                     [](machctl_deck& machine) { return machine.InRemoteMode() != 0 ? 1 : 0; });
}

machctl_result MACHCTL_C_CALL machctl_deck_in_standby_mode(machctl_deck* deck, int* standby) {
    // The answer has three values: 1 or 0 once the status byte that holds the flag has been read,
    // and -1 while it has not. The function itself still answers MACHCTL_OK with -1, so callers
    // must not treat the value as a plain boolean.
    return QueryDeck(deck, standby, [](machctl_deck& machine) {
        const int flag = machine.InStandByMode() != 0 ? 1 : 0;
        return machine.IsStatusByteRead(&CSonyStatus::IsStandBySet) != 0 ? flag : -1;
    });
}

// Copies the record as it stands and starts no exchange with the deck, so the bytes are as old as
// the last status read.
machctl_result MACHCTL_C_CALL machctl_deck_status_bytes(machctl_deck* deck, uint8_t bytes[16]) {
    if (bytes == nullptr) {
        return MACHCTL_ERR_INVALID_ARGUMENT;
    }
    // Under the lock: a status read of another thread may be filling the record.
    return OnDeckLocked(deck, [&](machctl_deck& machine) {
        machine.CopyStatusBytes(bytes);
        return MACHCTL_OK;
    });
}

machctl_result MACHCTL_C_CALL machctl_deck_shuttle_speed(machctl_deck* deck, double* speed) {
    return QueryDeck(deck, speed, [](machctl_deck& machine) { return machine.GetShuttleSpeed(); });
}

machctl_result MACHCTL_C_CALL machctl_deck_capabilities(machctl_deck* deck, uint32_t* caps) {
    if (caps == nullptr) {
        return MACHCTL_ERR_INVALID_ARGUMENT;
    }
    return OnDeck(deck, [&](machctl_deck& machine) {
        // The query comes before the read so that *caps shows its effect. Unlike the timecode,
        // *caps is written even when the query fails, so the caller must look at the returned
        // code.
        const long result = machine.QueryMachineCaps();
        *caps = machine.GetMachineCaps()->m_Caps;
        return Result(result);
    });
}

machctl_result MACHCTL_C_CALL machctl_deck_device_name(machctl_deck* deck, char* name,
                                                       size_t size) {
    // A size of zero would leave no room even for a terminator. A conversion that answers false is
    // reported below with this same code.
    if (name == nullptr || size == 0) {
        return MACHCTL_ERR_INVALID_ARGUMENT;
    }
    return OnDeck(deck, [&](machctl_deck& machine) {
        return machctl::capi::Utf16ToUtf8(machine.GetNameOfDevice(), 32, name, size)
                   ? MACHCTL_OK
                   : MACHCTL_ERR_INVALID_ARGUMENT;
    });
}

}  // extern "C"
