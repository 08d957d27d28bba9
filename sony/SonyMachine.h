/** @file */
/// @class CSonyMachine
/// CSonyMachine: a video tape machine driven over RS-422 with the Sony 9-pin protocol.
///
/// Every command is one transaction under the machine's recursive lock: the frame is built in
/// the command buffer with its checksum, exchanged through the serial machine (which retries
/// writes and polls for the reply), and the reply is tested; refusals and failed exchanges are
/// retried up to the command's attempt limit, and the last attempt decides the result.
#ifndef MACHCTL_SONY_SONYMACHINE_H
#define MACHCTL_SONY_SONYMACHINE_H

#include "serial_machine/SerialMachine.h"
#include "sony/SonyStatus.h"

class CTimeCode;

class MACHCTL_API CSonyMachine : public CSerialMachine {
  public:
    /// An idle machine: name "Sony", type eSerialMachineSony, a zeroed status record.
    CSonyMachine();
    /// Copies the machine parts, buffers and status record; the copy has a lock of its own and,
    /// as every serial machine copy, no port.
    ///@{
    CSonyMachine(const CSonyMachine& other);
    CSonyMachine& operator=(const CSonyMachine& other);
    ///@}
    /// Waits for a transaction another thread is running on the machine, then releases all.
    ~CSonyMachine() override;

    long Eject() override;  ///< Command block `20 0F 2F`.
    /// Shuttle at speed 0: 21 11 00 32.
    long Pause() override;
    /// Moves the tape by a signed number of frames under timecode control. A count beyond 32
    /// bits is taken as the largest 32-bit count of its sign, and a target beyond the ends of
    /// the count as the nearest end: the tape then runs until it stops.
    ///
    /// Time bound. On a machine that answers, Jog(n) returns within |n| x 834 ms (n frames at
    /// the jog speed, 0.05 x play, at 24 frames a second) plus 66.5 s (66,451 ms) on ports 1
    /// and up: at most 10 s waiting for a still picture and 10 s for the tape to settle after
    /// it (then MACHERR_SHUTTLE_FAILED), one more check of the run, and the transactions
    /// around them at their slowest (a status sense 1.5 s with the stop a cued deck gets, a
    /// time sense 5 s). Port 0, whose reads wait out their time-out, takes at most 149 s
    /// (148,776 ms) more than the run.
    ///
    /// A refused or unanswered jog command ends the jog with its code (the still picture is
    /// sent after it). The first failed status or time read of the waits for the still picture
    /// and the settling ends the jog with that read's code. In the run, a failed time read
    /// leaves the position as it was, so the next one-second check that finds no change ends
    /// the run, with the last read's code: a dead line ends a jog within two failed reads.
    long Jog(long frames) override;
    /// Establishing, re-acquiring and releasing take the machine's lock, so a release from
    /// one thread waits for the transaction another thread is running.
    unsigned char EstablishCommunication() override;
    /// Cue up with data: 24 31 F S M H C, the target in BCD. Does not wait for the cue.
    long Cue(CTimeCode& target) override;
    long Rewind() override;       ///< Command block `20 20 40`.
    long FastForward() override;  ///< Command block `20 10 30`.
    long Play() override;         ///< Command block `20 01 21`.
    long Stop() override;         ///< Command block `20 00 20`.
    /// Jog (|v| <= 1) or shuttle (|v| > 1), forward or reverse, with the speed data byte of
    /// the protocol's speed law: 1.0 sends 21 11 40 72, -100.0 sends 21 23 80 C4.
    long Shuttle(double speed) override;
    /// Current time sense, 61 0C 03 70: LTC or VITC, whichever the machine has. The tape's
    /// timecode format is deduced from the frames byte of the reply.
    long GetTimeCode(CTimeCode& timeCode) override;
    long ReleaseTape() override;  ///< Command block `20 04 24`.

    /// Allocates from the library's own heap: null when it is exhausted, never a throw.
    static void* operator new(std::size_t bytes) noexcept;
    /// Returns the block to the library's own heap.
    static void operator delete(void* block) noexcept;

  protected:
    /// Derives the state and the remote and standby flags from the status record.
    void UpdateStateFromStatus() override;
    /// Status sense, 61 20 0F 90: 15 status bytes from byte 0.
    long GetStatus() override;
    /// 1024-byte queues, 38400 baud, odd parity, one stop bit, 8 data bits.
    long ConfigureSerialPort() override;
    unsigned char ReAcquirePort() override;
    void ReleasePort() override;

    /// The recursive lock of every transaction, the reply and command buffers, the status.
    ///@{
    void* m_Mutex;
    unsigned char m_ReplyBuffer[18];
    unsigned char m_CommandBuffer[7];
    CSonyStatus m_SonyStatus;
    ///@}

    /// The transaction helpers, open to derived machines that add commands of their own.
    /// What a transaction's reply must be, which decides how it is prepared and judged.
    enum class Reply { Acknowledgement, StatusData, TimeData };

    /// One transaction: the command bytes (checksum not included), the reply expected and its
    /// length, the attempt limit, the code of a refusal, and the value a time reply fills.
    long Transact(const unsigned char* command, long commandLength, Reply reply, long replyLength,
                  int attempts, long refusalCode, CTimeCode* timeCode);
    /// Clears the reply bytes a short read would otherwise take from an earlier reply.
    void PrepareReply(Reply reply);
    /// The result of one attempt: 0, the refusal code, or the code of a malformed reply.
    long JudgeReply(Reply reply, long refusalCode, CTimeCode* timeCode);
    /// Copies status data into the status record and derives state and flags from it.
    long TakeStatusReply();
    /// Decodes time data into the value; its format changes only on evidence in the reply.
    long TakeTimeReply(CTimeCode& timeCode);
    /// A two-byte command (CMD-1 CMD-2) acknowledged by 10 01, in three attempts.
    long AcknowledgedCommand(unsigned char cmd1, unsigned char cmd2, long refusalCode);
    /// A transport command, 20 cc, as an acknowledged command.
    long TransportCommand(unsigned char command, long refusalCode);
    /// Jog's wait for the still picture after its pause: ends on the first failed status read.
    long WaitForPause();
    /// Jog's wait until readings of the position stop changing.
    long WaitForSteadyTimeCode(CTimeCode& position, CTimeCode& target);
};

#endif
