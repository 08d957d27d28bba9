/** @file */
/// @class CMachine
/// CMachine: the interface through which a host drives any tape machine.
///
/// Every virtual operation has a body, so a plain CMachine can be created: it answers the
/// transport operations with MACHERR_NOT_SUPPORTED and is the entry point of hardware
/// enumeration. The virtual operations are declared in their slot order, which derived classes
/// keep; do not add overloads of them, which would reorder the slots.
#ifndef MACHCTL_MACHINE_MACHINE_H
#define MACHCTL_MACHINE_MACHINE_H

#include <cstddef>
#include <vector>

#include "machine/Export.h"
#include "machine/MachineCaps.h"
#include "machine/MachineDefs.h"
#include "machine/SerialMachineAvailability.h"

class CTimeCode;

MACHCTL_EXPORTED_TEMPLATE(std::vector<CSerialMachineAvailability*>)

class MACHCTL_API CMachine {
  public:
    CMachine();
    /// Copies the state, flags, format and capability word. Each machine owns the records of
    /// its availability list, so a copy gets its own duplicates of the source's records.
    ///@{
    CMachine(const CMachine& other);
    CMachine& operator=(const CMachine& other);
    ///@}

    virtual ~CMachine();                             ///< Virtual slot 0.
    virtual long Eject();                            ///< Virtual slot 1.
    virtual long Pause();                            ///< Virtual slot 2.
    virtual long Jog(long frames);                   ///< Virtual slot 3.
    virtual long Cue(CTimeCode& target);             ///< Virtual slot 4.
    virtual unsigned char EstablishCommunication();  ///< Virtual slot 5.
    virtual void ReleaseHardware();                  ///< Virtual slot 6.
    virtual long Rewind();                           ///< Virtual slot 7.
    virtual long FastForward();                      ///< Virtual slot 8.
    virtual long Play();                             ///< Virtual slot 9.
    virtual long Stop();                             ///< Virtual slot 10.
    virtual long Shuttle(double speed);              ///< Virtual slot 11.
    virtual unsigned char ReAcquireHardware();       ///< Virtual slot 12.
    virtual long GetTimeCode(CTimeCode& timeCode);   ///< Virtual slot 13.
    virtual long ReleaseTape();                      ///< Virtual slot 14.
    /// Lists the ports 0 to 4 where a Sony machine answers, named "Sony (EncPort)",
    /// "Sony (COM1)" ..., then a final "None" ("None Available" when a first call found
    /// nothing). Each call appends; the records live as long as this machine.
    virtual std::vector<CSerialMachineAvailability*>* QuerryHardware();  ///< Virtual slot 15.
    virtual long QueryMachineCaps();                                     ///< Virtual slot 16.
    /// Refreshes the state through status reads and filters it: a change is confirmed by
    /// further reads, and "no tape" is believed only when it persists.
    virtual EMachineState GetDeviceState();  ///< Virtual slot 17.
    virtual unsigned char InRemoteMode();    ///< Virtual slot 18.
    virtual unsigned char InStandByMode();   ///< Virtual slot 19.

  protected:
    virtual void UpdateStateFromStatus();  ///< Virtual slot 20.
    virtual long GetStatus();              ///< Virtual slot 21.

  public:
    /// The stored values, as the last operation left them; nothing is sent.
    ///@{
    unsigned char GetCommunicationEstablished();
    double GetShuttleSpeed();
    ETimeCodeFormat GetCurrentTimeCodeFormat();
    ///@}
    /// Valid as long as the machine lives; call QueryMachineCaps first.
    CMachineCaps* GetMachineCaps();
    /// The next timecode reads determine the tape's format anew.
    void ResetTimeCodeFormatForNextPlay();

    /// Allocates from the library's own heap: null when it is exhausted, never a throw.
    static void* operator new(std::size_t bytes) noexcept;
    /// Returns the block to the library's own heap.
    static void operator delete(void* block) noexcept;

  protected:
    /// Store a flag or the state as status sense derived it.
    ///@{
    void SetRemoteMode(unsigned char remoteMode);
    void SetStandByMode(unsigned char standByMode);
    void SetDeviceState(EMachineState state);
    ///@}
    /// The refresh of GetDeviceState: stores the filtered state in *state and answers 0, or
    /// the code of the first status read that failed (the state is then what the reads left).
    long RefreshDeviceState(EMachineState& state);

    /// The machine as the host sees it: transport state, last shuttle speed, the flags, the
    /// tape's timecode format, the availability list it owns and its capability set.
    ///@{
    EMachineState m_DeviceState;
    double m_ShuttleSpeed;
    unsigned char m_CommunicationEstablished;
    unsigned char m_RemoteMode;
    unsigned char m_StandByMode;
    ETimeCodeFormat m_CurrentTimeCodeFormat;
    std::vector<CSerialMachineAvailability*> m_AvailableMachines;
    CMachineCaps m_MachineCaps;
    ///@}

  private:
    /// Replaces the list with duplicates of the other list's records; an allocation that
    /// fails leaves that record out, as enumeration does.
    void CopyAvailableMachinesFrom(const std::vector<CSerialMachineAvailability*>& other);
    void DeleteAvailableMachines();
    unsigned char RefreshFlag(unsigned char CMachine::*flag);
    static void AppendPortToName(CSerialMachineAvailability& entry);
};

#endif
