/** @file */
/// @class CSonyDeck
/// CSonyDeck: a Sony 9-pin machine with what studio controllers offer beyond CSonyMachine.
///
/// It adds the device type, the tape's frame rate, the reasons of a refusal, a status length for
/// decks that return fewer than 15 status bytes, a choice of time source, the edit and record
/// transport commands, raw command blocks, prompt replies and the health of the line. A
/// CSonyMachine is unchanged by it: everything here lives in this class, through the hooks the
/// base made virtual (SendCommandSync, GetStatus, UpdateStateFromStatus, GetTimeCode, Cue).
///
/// Every command keeps the base's transaction: one frame under the machine's lock, checksum
/// added, at most three attempts for a command acknowledged with 10 01, and the last attempt
/// decides. Bytes are shown as written, the checksum last.
#ifndef MACHCTL_SONY_SONYDECK_H
#define MACHCTL_SONY_SONYDECK_H

#include <cstddef>
#include <cstdint>

#include "sony/SonyDeckDefs.h"
#include "sony/SonyMachine.h"

/// The text of NAK error bits, "checksum error, undefined command" ("none" for 0), written into
/// text with its terminating zero and cut to capacity; returns the full length of the text.
MACHCTL_API std::size_t SonyNakText(unsigned char nakBits, char* text, std::size_t capacity);
/// The model of a device type (D1 D2 of 12 11 D1 D2), or null when the code is not known. The
/// low nibble of D1 (the video system) does not take part: 20 25 and 21 25 are both BVW-75.
MACHCTL_API const char* SonyModelName(unsigned char d1, unsigned char d2);
/// "LTC", "VITC", "corrected LTC", "hold VITC", "timer-1" ... for a SONY_TIME_KIND_ value, or
/// "unknown".
MACHCTL_API const char* SonyTimeKindName(unsigned char kind);
/// "525/60", "625/50", "24 fps" or "unknown".
MACHCTL_API const char* SonyVideoSystemName(ESonyVideoSystem system);
/// A bit of the status record, as its getter: &CSonyStatus::IsStandBySet.
typedef unsigned char (CSonyStatus::*SonyStatusBit)();
/// The status byte (0 to 15) the getter reads, found by asking it of records with one byte set,
/// so that it holds across a DLL's boundary; 16 for a getter that reads none.
MACHCTL_API int SonyStatusByteOf(SonyStatusBit bit);
/// Drop-frame counting skips frames 0 and 1 of each minute not divisible by ten. For a label it
/// skips (01:02:00;00, 01:02:00;01) moves the label to the next frame that exists (01:02:00;02)
/// and returns 1; any other label is left as it is and 0 returned. The format is not examined.
MACHCTL_API unsigned char SonySkipDroppedLabel(CTimeCode& label);

class MACHCTL_API CSonyDeck : public CSonyMachine {
    /// The layout test reads the private fields' offsets.
    friend struct SonyDeckLayoutProbe;
    /// A monitor holds the machine's lock around a read and the status record and state it
    /// leaves, so that they are of one moment.
    friend class CDeckMonitor;

  public:
    /// A Sony machine with prompt replies on and the port's reply allowance, status length 15,
    /// time source the deck's choice, no device type and an unknown frame rate.
    CSonyDeck();
    /// As CSonyMachine's copy: the copy holds no port; the deck's settings and readings go along.
    ///@{
    CSonyDeck(const CSonyDeck& other);
    CSonyDeck& operator=(const CSonyDeck& other);
    ///@}
    ~CSonyDeck() override;

    /// Establishes as CSonyMachine (with this deck's status length), then asks the device type
    /// once; a deck that refuses it is established all the same. The request adds at most
    /// 270 ms to the status sense's 1.5 s on ports 1 and up (840 ms to 4.575 s on port 0):
    /// 1.77 s (5.415 s) in all. A reply allowance adds itself once for each of the 33 writes.
    unsigned char EstablishCommunication() override;
    /// Current time sense with the chosen source, 61 0C D (D = 03 by default: 61 0C 03 70). The
    /// kind returned, the colour-frame flag and the four data bytes are kept. On a 25 or 24 fps
    /// tape the value is tagged eTimeCodeFormat25 or eTimeCodeFormat24, so Jog counts in that
    /// rate; user-bits readings leave the machine's format as it was.
    ///
    /// On a 30 fps tape (the rate known from the device type or the host) the format is the
    /// drop-frame flag of the first tape-time reading (LTC, VITC, corrected LTC, hold VITC): set
    /// is drop-frame, clear is non-drop at once, where the base waits for a frames byte above
    /// 24 to prove non-drop. A deck writes the flag from the tape's own timecode, so a clear flag
    /// on a drop-frame tape would be a deck that never sets it; the base, which finds drop-frame
    /// by the flag alone, would call that tape non-drop too, only later. Timer readings count
    /// the tape's run, not its timecode, and user bits carry no time: after them, and at an
    /// unknown rate, the format is deduced as the base does.
    long GetTimeCode(CTimeCode& timeCode) override;
    /// Cue up with data, 24 31 F S M H C, refused with MACHERR_INVALID_ARGUMENT (nothing sent)
    /// when the tape's known rate cannot hold the time: frames past the rate, seconds or minutes
    /// past 59, hours past 23, or a label drop-frame counting skips (SonySkipDroppedLabel names
    /// the next one). The tape is drop-frame when the target is tagged eTimeCodeFormatDropFrame
    /// or the machine's format is (from the flag of earlier time readings); one of unknown rate
    /// is checked at 30 fps. Unknown rate, not drop-frame: as the base.
    long Cue(CTimeCode& target) override;

    // ---- Device type: 00 11 11, answered 12 11 D1 D2 C -------------------------------------
    /// Asks again; MACHERR_DEVICE_TYPE_FAILED when no attempt of three got a device type.
    long RequestDeviceType();
    /// 1 once a device type has been read, else 0.
    unsigned char HasDeviceType();
    /// D1 in the high byte, D2 in the low; 0 when none was received.
    unsigned short GetDeviceTypeCode();
    /// SonyModelName of the device type, or null.
    ///@{
    const char* GetModelName();
    ESonyVideoSystem GetVideoSystem();
    ///@}

    // ---- Frame rate ------------------------------------------------------------------------
    /// The host's rate wins over the one the device type gives; eSonyFrameRateUnknown hands the
    /// choice back to the device type.
    ///@{
    void SetTapeFrameRate(ESonyFrameRate rate);
    ESonyFrameRate GetTapeFrameRate();
    ///@}

    // ---- Refusals --------------------------------------------------------------------------
    /// Error bits of the last NAK (11 12 E) any exchange of this machine received; 0 before one.
    /// A NAK in place of a longer reply (status or time data) never completes that read; with
    /// prompt replies on, four bytes queued alone when the last pause after a write ends are
    /// taken, and their bits kept when they are a NAK. The purge before the next write would
    /// drop them anyway: the exchange goes on exactly as before.
    unsigned char GetLastNakBits();
    /// SonyNakText of those bits.
    std::size_t GetLastNakText(char* text, std::size_t capacity);

    // ---- Status length ---------------------------------------------------------------------
    /// Status sense asks 61 20 0N for N bytes (1 to 15, default 15: 61 20 0F 90) and reads N + 3
    /// bytes; status bits of bytes N and above read as clear. MACHERR_INVALID_ARGUMENT outside.
    /// Below SONY_STATE_STATUS_BYTES the bytes that decide the transport state are not read:
    /// every status sense then leaves the state eMachineStateUnknown (so Jog moves nothing),
    /// and the standby flag, from byte 1, means nothing with one byte.
    ///@{
    long SetStatusLength(int count);
    int GetStatusLength();
    ///@}
    /// 1 when a status sense reads byte index (0 to 15) at the status length, else 0: the bits
    /// of a byte not read are unknown, not clear. The second form takes the bit's getter.
    ///@{
    unsigned char IsStatusByteRead(int index);
    unsigned char IsStatusByteRead(SonyStatusBit bit);
    ///@}

    // ---- Time source -----------------------------------------------------------------------
    /// The D of 61 0C D: MACHERR_INVALID_ARGUMENT for a value not in ESonyTimeSource.
    ///@{
    long SetTimeSource(ESonyTimeSource source);
    ESonyTimeSource GetTimeSource();
    ///@}
    /// Of the last successful time reading: the SONY_TIME_KIND_ returned (74 04 LTC, 74 06
    /// VITC, 74 14 corrected LTC, 74 16 hold VITC, 74 00 / 74 01 timers, 74 05 / 74 07 user
    /// bits), bit 7 of its frames byte (colour frame), and its four data bytes with DATA-1 in
    /// the low byte (the user bits of a user-bits reading).
    ///@{
    unsigned char GetLastTimeKind();
    unsigned char LastTimeIsColourFrame();
    std::uint32_t GetLastTimeData();
    ///@}

    // ---- One-exchange reads ----------------------------------------------------------------
    /// For a reader that comes back every frame: one exchange each (one command, at most five
    /// writes: 250 ms + 5 x the reply allowance on a silent line on ports 1 and up, 675 ms for
    /// a time sense and 950 ms for a status sense on port 0), where GetTimeCode makes up to 20
    /// and a status sense up to 3. A failed read is not asked again. Each holds the machine's
    /// lock and records the line's health as every exchange does. *refused (when not null) gets
    /// 1 when the deck answered with a NAK, its bits then in GetLastNakBits, else 0: a NAK read
    /// as the reply (port 0) or one in place of the reply that the prompt replies take when a
    /// write's last pause ends (so not with prompt replies off), each time, whether or not its
    /// bits are those of the NAK before. While such a read runs, another thread's
    /// GetLastNakBits reads 0 until it is answered or ends, when the bits before come back
    /// unless a NAK came.
    ///
    /// SenseTimeCode: GetTimeCode's time sense in one exchange, its reading decoded, tagged
    /// and kept (kind, colour frame, data, the machine's format) as GetTimeCode keeps it.
    long SenseTimeCode(CTimeCode& timeCode, unsigned char* refused = nullptr);
    /// A user-bits reading from source (eSonyTimeSourceLtcUserBits, 61 0C 10, or
    /// eSonyTimeSourceVitcUserBits, 61 0C 20) in one exchange: its four data bytes into
    /// *userBits (DATA-1 in the low byte). The time source setting, the machine's format and
    /// the last time reading's kind, colour frame and data stay as they were, so they go on
    /// describing the last time reading. MACHERR_INVALID_ARGUMENT (nothing sent) for another
    /// source or a null userBits.
    long SenseUserBits(ESonyTimeSource source, std::uint32_t* userBits,
                       unsigned char* refused = nullptr);
    /// Status sense at the status length in one exchange: the status record, state and flags
    /// follow a good reply as every status sense's do.
    long SenseStatus(unsigned char* refused = nullptr);

    // ---- More transport, each acknowledged 10 01, its own code after three attempts -------
    long Record();            ///< Command block `20 02 22`.
    long StandbyOn();         ///< Command block `20 05 25`.
    long Preroll();           ///< Command block `20 30 50`.
    long EditOn();            ///< Command block `20 65 85`.
    long EditOff();           ///< Command block `20 64 84`.
    long InEntry();           ///< Command block `40 10 50`.
    long OutEntry();          ///< Command block `40 11 51`.
    long Preview();           ///< Command block `20 40 60`.
    long Review();            ///< Command block `20 41 61`.
    long AutoEdit();          ///< Command block `20 42 62`.
    long FrameStepForward();  ///< Command block `20 14 34`.
    long FrameStepReverse();  ///< Command block `20 24 44`.
    /// Var forward 21 12 N, reverse 21 22 N, N from the speed law as Shuttle (1.0 sends
    /// 21 12 40 73). A speed of zero or not a number: MACHERR_INVALID_ARGUMENT.
    long Var(double speed);
    long LocalDisable();  ///< Command block `00 0C 0C`.
    long LocalEnable();   ///< Command block `00 1D 1D`.

    // ---- Fast jog --------------------------------------------------------------------------
    /// Moves the tape by a signed number of frames (beyond 32 bits: the largest 32-bit count of
    /// its sign) and lands on the target frame, as an operator's jog wheel does; Jog keeps the
    /// slow run of the base. A tape not still is stilled first (21 11 00 32) and the target is
    /// counted from where it comes to rest. Then, a reading and at most one command a frame: the
    /// tape runs towards the target by jog or shuttle (21 11 N / 21 13 N, reverse 21 21 N /
    /// 21 23 N) at the distance left over 0.15 s, at most 50 x play and never faster than a
    /// transport slowing by 50 x play a second could stop in the distance; it is stilled when
    /// it would coast to within a frame and a half, and the last frames (5 or fewer) are frame
    /// steps (20 14 34 / 20 24 44), each confirmed by the timecode before the next. Counts
    /// follow the tape's rate (30, 29.97 drop-frame, 25, 24) and run on across midnight: 10
    /// frames from 23:59:59:25 on a 30 fps tape land on 00:00:00:05. *moved (when not null)
    /// gets the frames moved from the point of rest, counted the same way; 0 when the start
    /// was never read.
    ///
    /// Time, from a still picture, against the emulated deck at wire speed: at 30 fps 1 frame
    /// in about 25 ms, 5 in 0.16 s, 10 in 0.4 s, 50 in 0.7 s, 500 in 1.7 s; at 25 fps 50 in
    /// 0.9 s, 500 in 1.9 s; a transport that follows 40 ms late takes up to 0.1 s more for a
    /// few frames. A moving tape adds the time it takes to come to rest. Bounds on a deck that
    /// answers: the still must hold within 10 s, a run ends when the distance left has not
    /// shrunk for 1 s, a step must show within 4 frames, at most 6 runs and 12 steps; a bound
    /// not met ends the jog (stilled) with MACHERR_SHUTTLE_FAILED, as does the tape's end.
    ///
    /// Returns 0 on the target frame. A status or time read that fails ends the jog with its
    /// code (a dead line: one failed sense and one failed still command, at most 6.5 s on
    /// ports 1 and up without a reply allowance); a refused command its own code: the still or a
    /// run MACHERR_SHUTTLE_FAILED (so in local mode), a step MACHERR_FRAME_STEP_FORWARD_FAILED or
    /// MACHERR_FRAME_STEP_REVERSE_FAILED. No tape: 0, nothing sent but status sense.
    long JogFast(long frames, long* moved = nullptr);

    // ---- Raw command -----------------------------------------------------------------------
    /// Sends a command block (CMD-1 with its data count, CMD-2, the data; 2 to 17 bytes, the
    /// count nibble matching) with its checksum added, once, and reads the reply block by its
    /// own data count. The reply (checksum included) is copied up to replyCapacity bytes;
    /// *replyLength gets its whole length and *kind what it was (a NAK also sets the NAK bits).
    /// MACHERR_INVALID_ARGUMENT for a bad block, MACHERR_RAW_COMMAND_FAILED for no complete
    /// reply or a wrong checksum, else the exchange's code.
    long SendRawCommand(const unsigned char* block, long length, unsigned char* reply,
                        long replyCapacity, long* replyLength, ESonyReplyKind* kind);

    // ---- Prompt replies --------------------------------------------------------------------
    /// On (the default): after each failed read the exchange waits until the whole reply is
    /// queued or the 10 ms pause has passed, instead of always pausing 10 ms; a reply whole when
    /// the last pause after a write ends is read then, where the base timing purges it and
    /// writes the command again. Every reply the base timing takes is taken, with no more
    /// writes and no more time, and one 40 to 50 ms late is taken after its first write; the
    /// codes are the base's. A raw block's header whole only in its last pause is not read, as
    /// the reads of the rest would outlast the base timing. Off: exactly the base timing.
    ///@{
    void SetPromptReplies(unsigned char on);
    unsigned char GetPromptReplies();
    ///@}

    // ---- Reply allowance -------------------------------------------------------------------
    /// With prompt replies on, the last pause after a write (where the fixed timing gives the
    /// reply up) waits up to 10 ms plus this many milliseconds for the whole reply, for links
    /// whose round trip and device server add more than the five 10 ms polls carry. A reply
    /// whole within it is read then, as one that came in the last pause; one later is lost as
    /// without. Attempts, reads and codes are those without an allowance, and a reply in time
    /// is taken as soon as it is whole; a deck that never answers costs the allowance once
    /// more a write (docs/reliability.md gives the bounds). A raw block's header whole within
    /// its allowance is read, and the rest must then come before the allowance ends; a header
    /// in time gives the rest the allowance in its own last pause.
    ///
    /// 0 to SONY_REPLY_ALLOWANCE_MAX, or SONY_REPLY_ALLOWANCE_DEFAULT (the default): the port's
    /// own, SONY_NETWORK_REPLY_ALLOWANCE when the port index is mapped to a network address
    /// (MachctlMapSerialPort), else 0. MACHERR_INVALID_ARGUMENT for any other value, nothing
    /// changed. Get returns the milliseconds the setting gives the deck's port: the port as it
    /// was opened while communication is established, else what its index maps to now. They
    /// count only while prompt replies are on and the port can wait for bytes.
    ///@{
    long SetReplyAllowance(long milliseconds);
    long GetReplyAllowance();
    ///@}

    // ---- Line health -----------------------------------------------------------------------
    /// The result of the last exchange (0 when the deck answered, refusals included), and the
    /// tick of the last complete reply; the latter returns 0 when no reply came since this
    /// machine was made. GetDeviceState keeps the last state when reads fail; these tell a deck
    /// that is gone from one that is stopped.
    ///@{
    long GetLastExchangeResult();
    unsigned char GetLastGoodReplyTick(std::uint32_t* tick);
    ///@}

    /// Allocates from the library's own heap: null when it is exhausted, never a throw.
    static void* operator new(std::size_t bytes) noexcept;
    /// Returns the block to the library's own heap.
    static void operator delete(void* block) noexcept;

  protected:
    /// The base exchange, with the prompt wait when prompt replies are on; records the line's
    /// health and the bits of a NAK.
    long SendCommandSync(long sendLength, unsigned char* frame, long replyLength,
                         unsigned char* reply) override;
    /// Status sense for the status length.
    long GetStatus() override;
    /// Clears the bytes beyond the status length, then derives the state as the base does; the
    /// state is unknown when the length does not reach the bytes that decide it.
    void UpdateStateFromStatus() override;
    /// Re-acquiring asks the device type again, as establishing does.
    unsigned char ReAcquirePort() override;

  private:
    long RawExchange(unsigned char* frame, long frameLength, unsigned char* answer,
                     long* answerLength);
    void NoteExchange(long result, const unsigned char* reply, long replyLength);
    void AfterEstablished();
    void NotePortKind();
    bool TapeCanHold(CTimeCode& target);
    void CopyDeckFieldsFrom(const CSonyDeck& other);
    /// With prompt replies, waits until the whole reply is queued or waitMs has passed and
    /// reports what is queued (true); otherwise pauses the fixed pauseMs (false).
    bool WaitForReply(long replyLength, std::uint32_t pauseMs, std::uint32_t waitMs,
                      std::uint32_t* queued);
    /// The allowance a last pause waits beyond its own: GetReplyAllowance with prompt replies
    /// on, else 0.
    std::uint32_t LastPauseAllowance();
    /// The pauses of SendCommandSync and of a raw block's header and rest: true when the whole
    /// reply is queued as the pause ends (never in the fixed timing, never for a header).
    ///@{
    static bool PauseForReply(CSerialMachine& machine, long replyLength, std::uint32_t pauseMs,
                              bool lastPause);
    static bool PauseForRawHeader(CSerialMachine& machine, long replyLength, std::uint32_t pauseMs,
                                  bool lastPause);
    static bool PauseForRawRest(CSerialMachine& machine, long replyLength, std::uint32_t pauseMs,
                                bool lastPause);
    ///@}
    void TakeStalledNak();
    /// True when the status says var and no bit that decides the base's state.
    bool VarispeedAlone();
    /// After the last pause of a write whose reply was given up: on a line whose replies spend
    /// time on their way (a device server's), waits one round trip more for count bytes, so the
    /// reply that was still coming lands before the purge of the next write discards what is
    /// queued, rather than after it, where the next write's reads would take it for their own.
    void LetGivenUpReplyLand(long count);
    /// A sense request (checksum not included) in the given attempts; with refused not null,
    /// notes whether a NAK answered it (the bits before it kept when none did).
    long Sense(const unsigned char* block, long blockLength, Reply reply, long replyLength,
               int attempts, long refusalCode, CTimeCode* timeCode, unsigned char* refused);
    long SenseStatusIn(int attempts, unsigned char* refused);
    long SenseTimeIn(int attempts, CTimeCode& timeCode, unsigned char* refused);

    unsigned char m_DeviceType[2];
    unsigned char m_HasDeviceType;
    ESonyFrameRate m_HostFrameRate;
    unsigned char m_LastNakBits;
    int m_StatusLength;
    ESonyTimeSource m_TimeSource;
    unsigned char m_LastTimeKind;
    unsigned char m_LastTimeColourFrame;
    std::uint32_t m_LastTimeData;
    unsigned char m_PromptReplies;
    long m_LastExchangeResult;
    unsigned char m_HasGoodReply;
    std::uint32_t m_LastGoodReplyTick;
    long m_ReplyAllowance;  // SONY_REPLY_ALLOWANCE_DEFAULT or milliseconds
    // The port index was mapped to a network address when the port was opened (a mapping may
    // be made for the opening alone).
    unsigned char m_PortIsNetwork;
    // A raw block's header read within its allowance: its rest is waited for until this tick.
    unsigned char m_RawRestByDeadline;
    std::uint32_t m_RawRestDeadline;
};

#endif
