/// @file
/// @class CSonyDevice
/// CSonyDevice: the device side of the Sony 9-pin protocol. It serves one line as a deck: it
/// decodes the controller's command blocks, answers each in the protocol's time (ACK, NAK with
/// its error bits, status data of the length asked, time data of the source asked, the device
/// type of the host's choice), and tells the host what the controller asks for.
///
/// The host is the deck: a CSonyDeviceHost that says what the deck knows (its status bytes, its
/// time data) and takes the commands (play, stop, cue to a timecode, shuttle, jog and var at the
/// speed the protocol's speed law gives their data, record, eject, standby, the edit commands,
/// and blocks the device side does not know), acknowledging or refusing each. CSonyDeviceModel
/// is a ready host: a tape transport whose timecode moves along with its speed.
///
/// Three ways to run it:
/// - Open a line and Start: a thread of the device's own serves it until Stop.
/// - Open a line and drive it from the host's own event loop: wait until PollHandle is ready
///   or NextDeadlineUs comes, then call Service.
/// - Without a line: Receive gives the device the bytes that arrived and their time,
///   TakeDue hands back the reply bytes as they fall due.
/// In each, the host's calls come on the thread that serves the device, one at a time. A device
/// is served one way at a time, by one thread.
///
/// Times are microseconds of a monotonic clock: NowUs on a line (CLOCK_MONOTONIC on POSIX),
/// the host's own clock with Receive. Serving a block allocates nothing.
#ifndef MACHCTL_DEVICE_SONYDEVICE_H
#define MACHCTL_DEVICE_SONYDEVICE_H

#include <cstddef>
#include <cstdint>

#include "machine/Export.h"
#include "machine/MachineDefs.h"
#include "sony/SonyDeckDefs.h"

/// The longest block on the line: CMD-1, CMD-2, 15 data bytes and the checksum.
const std::size_t DEVICE_BLOCK_CAPACITY = 18;
/// The status bytes a deck keeps (a status sense asks for up to 15 of them from any).
const std::size_t DEVICE_STATUS_BYTES = 16;
/// The longest line address a device takes, its terminating zero included.
const std::size_t DEVICE_ADDRESS_CAPACITY = 512;

/// The error bits of a NAK (11 12 E C), which a host may give for a command it refuses.
///@{
const unsigned char DEVICE_NAK_UNDEFINED_COMMAND = 0x01;
const unsigned char DEVICE_NAK_CHECKSUM_ERROR = 0x04;
const unsigned char DEVICE_NAK_PARITY_ERROR = 0x10;
const unsigned char DEVICE_NAK_OVERRUN = 0x20;
const unsigned char DEVICE_NAK_FRAMING_ERROR = 0x40;
const unsigned char DEVICE_NAK_TIME_OUT = 0x80;
///@}

/// What a block from the controller asks. The commands from eDeviceCommandLocalDisable to
/// eDeviceCommandOther go to CSonyDeviceHost::Command; the device side answers the requests
/// after them itself, from the host's status and time data.
enum EDeviceCommand : std::int32_t {
    eDeviceCommandLocalDisable = 0,  ///< 00 0C: the deck's panel is locked
    eDeviceCommandLocalEnable,       ///< 00 1D: the panel is free again
    eDeviceCommandStop,              ///< 20 00
    eDeviceCommandPlay,              ///< 20 01
    eDeviceCommandRecord,            ///< 20 02
    eDeviceCommandStandbyOff,        ///< 20 04
    eDeviceCommandStandbyOn,         ///< 20 05
    eDeviceCommandEject,             ///< 20 0F
    eDeviceCommandFastForward,       ///< 20 10
    eDeviceCommandFrameStepForward,  ///< 20 14
    eDeviceCommandRewind,            ///< 20 20
    eDeviceCommandFrameStepReverse,  ///< 20 24
    eDeviceCommandPreroll,           ///< 20 30
    eDeviceCommandPreview,           ///< 20 40
    eDeviceCommandReview,            ///< 20 41
    eDeviceCommandAutoEdit,          ///< 20 42
    eDeviceCommandEditOff,           ///< 20 64
    eDeviceCommandEditOn,            ///< 20 65
    eDeviceCommandJog,               ///< 21 11 N (forward), 21 21 N (reverse); also 22 x1 N N
    eDeviceCommandVar,               ///< 21 12 N, 21 22 N; also 22 x2 N N
    eDeviceCommandShuttle,           ///< 21 13 N, 21 23 N; also 22 x3 N N
    eDeviceCommandCueUp,             ///< 24 31 F S M H: cue up with data
    eDeviceCommandInEntry,           ///< 40 10
    eDeviceCommandOutEntry,          ///< 40 11
    /// A good block the device side does not know: its bytes are in the record, and it is
    /// refused (NAK, undefined command) unless the host acknowledges it.
    eDeviceCommandOther,
    eDeviceCommandDeviceType,   ///< 00 11: answered 12 11 D1 D2 with the settings' device type
    eDeviceCommandTimeSense,    ///< 61 0C D: answered 74 kk F S M H with the host's time data
    eDeviceCommandStatusSense,  ///< 61 20 (first << 4 | count): answered 7N 20 data
    /// Not a command: a block whose checksum did not match (answered NAK, checksum error).
    eDeviceCommandBadChecksum,
    /// Not a command: a partial block whose next byte did not come within 10 ms (answered NAK,
    /// time-out, when the settings say so).
    eDeviceCommandPartialBlock,
};

/// The time data a time sense asks for (61 0C D, D in the comments).
enum EDeviceTimeSource : std::int32_t {
    eDeviceTimeLtc = 0,       ///< D = 01, answered 74 04
    eDeviceTimeVitc,          ///< D = 02, answered 74 06
    eDeviceTimeLtcOrVitc,     ///< D = 03, the deck's choice: the host names LTC or VITC
    eDeviceTimeTimer1,        ///< D = 04, answered 74 00
    eDeviceTimeTimer2,        ///< D = 08, answered 74 01
    eDeviceTimeLtcUserBits,   ///< D = 10, answered 74 05
    eDeviceTimeVitcUserBits,  ///< D = 20, answered 74 07
    eDeviceTimeLtcCorrected,  ///< answered 74 14: LTC the deck reckons, not reads (no D asks it)
};

/// One block from the controller, decoded.
struct SDeviceCommand {
    EDeviceCommand command;  ///< what it asks
    /// When the block's first and last bytes arrived.
    std::uint64_t firstByteUs;
    std::uint64_t lastByteUs;  ///< (see firstByteUs)
    /// Jog, var and shuttle: the speed in multiples of play speed by the protocol's speed law,
    /// negative in reverse. Jog forward at data 0 is the still picture, speed 0.
    double speed;
    /// Cue up: the point, from its BCD bytes (the flag bits of the frames byte left out).
    std::int32_t hours;
    std::int32_t minutes;  ///< (see hours)
    std::int32_t seconds;  ///< (see hours)
    std::int32_t frames;   ///< (see hours)
    /// Time sense: the source asked.
    EDeviceTimeSource timeSource;
    /// Status sense: the first status byte asked for and how many (0 to 15).
    std::int32_t statusFirst;
    std::int32_t statusCount;  ///< (see statusFirst)
    /// The block as received, its checksum included.
    unsigned char block[DEVICE_BLOCK_CAPACITY];
    std::uint32_t blockLength;  ///< the bytes of block
};

/// The time data a host gives for a time sense.
struct SDeviceTime {
    /// On the way in, the source asked; the host may answer another (the deck's choice:
    /// eDeviceTimeLtc, eDeviceTimeVitc or eDeviceTimeLtcCorrected), which names the reply.
    EDeviceTimeSource source;
    std::int32_t hours;         ///< the label's hours
    std::int32_t minutes;       ///< its minutes
    std::int32_t seconds;       ///< its seconds
    std::int32_t frames;        ///< its frames
    unsigned char dropFrame;    ///< bit 6 of the frames byte
    unsigned char colourFrame;  ///< bit 7 of the frames byte
    /// For the user-bits sources: the binary groups, DATA-1 in the low byte.
    std::uint32_t userBits;
};

/// A reply on its way out, as a host may reshape it in CSonyDeviceHost::Shape.
struct SDeviceReply {
    unsigned char bytes[DEVICE_BLOCK_CAPACITY];  ///< the reply, its checksum included
    std::uint32_t count;                         ///< 0: nothing is sent
    std::uint64_t dueUs;  ///< when its first byte goes out; never before the reply before it ends
    std::uint32_t byteGapUs;        ///< between its bytes (0: all at once)
    std::uint32_t pauseAfterBytes;  ///< with pauseUs: the bytes after these wait that much more
    std::uint32_t pauseUs;          ///< (see pauseAfterBytes)
};

/// How a device answers.
struct SDeviceSettings {
    /// The structure's size (sizeof(SDeviceSettings)): a later library reads only what a host
    /// built against an earlier one gave.
    std::uint32_t size;
    unsigned char deviceType[2];      ///< D1 D2 of the device type reply (20 25)
    unsigned char answersDeviceType;  ///< 0: the device type request is refused (1)
    /// The most status bytes one reply carries (15); a sense for more gets these.
    std::int32_t statusBytesLimit;
    /// From the block's last byte to the reply's first (0: at once).
    std::uint32_t replyDelayUs;
    /// A partial block whose next byte did not come within 10 ms is answered NAK, time-out (1);
    /// 0: it is dropped in silence.
    unsigned char nakPartialBlocks;
};

/// The defaults above.
MACHCTL_API SDeviceSettings DeviceDefaultSettings();

/// The deck behind a device: what it knows and what it does. Called on the serving thread.
class MACHCTL_API CSonyDeviceHost {
  public:
    virtual ~CSonyDeviceHost();
    /// Brings the deck to the time of a block (its last byte), before the block is answered.
    /// Nothing by default.
    virtual void Advance(std::uint64_t nowUs);
    /// A command (eDeviceCommandLocalDisable to eDeviceCommandOther): 0 acknowledges it, else
    /// the NAK error bits to refuse it with.
    virtual unsigned char Command(const SDeviceCommand& command) = 0;
    /// The status bytes as they stand (DEVICE_STATUS_BYTES of them, all zero on the way in).
    virtual void Status(unsigned char* status) = 0;
    /// The time data of time->source; false refuses the sense (NAK, undefined command), as
    /// does a label outside 00:00:00:00 to 23:59:59:29 (other than user bits).
    virtual bool Time(SDeviceTime* time) = 0;
    /// A last look at every reply before it is queued (a NAK for a bad checksum or a partial
    /// block too): the host may change its bytes, hold it back or drop it. Nothing by default.
    virtual void Shape(const SDeviceCommand& command, SDeviceReply* reply);
    /// Whether the deck hears a byte arriving now: false drops it before it reaches the
    /// decoder, as a deck whose line is down. True by default.
    virtual bool Hears(std::uint64_t nowUs);
    /// Just before bytes go out on the line: the reply's bytes being written now, and whether
    /// they end it. Nothing by default.
    virtual void Sending(const unsigned char* bytes, std::size_t count, bool endsReply,
                         std::uint64_t nowUs);
};

class MACHCTL_API CSonyDevice {
  public:
    /// A device with no line that answers for the host, which must outlive it, as the settings
    /// say (null: DeviceDefaultSettings()).
    explicit CSonyDevice(CSonyDeviceHost& host, const SDeviceSettings* settings = nullptr);
    /// Stops the thread and closes the line.
    ~CSonyDevice();
    CSonyDevice(const CSonyDevice&) = delete;
    CSonyDevice& operator=(const CSonyDevice&) = delete;

    /// Opens the line to serve: on POSIX a terminal's path ("/dev/ttyUSB0"), "pty" (a new
    /// pseudo-terminal, whose slave LinePath names: the controller opens that) or
    /// "tcp://HOST:PORT" (listens there, one controller at a time, another that comes
    /// meanwhile turned away, its connection closed, at once on the device's thread and at the
    /// next Service in a host's loop; port 0 takes a free one, which LinePath gives; no host:
    /// loopback); on Windows a COM port ("COM3", "\\.\COM12").
    /// A terminal or COM port is set raw, 38400 baud, 8 data bits, odd parity, one stop bit; a
    /// "pty" is set raw alone, its framing left to the controller (a pseudo-terminal has no
    /// parity or speed of its own). 0, or MACHERR_INVALID_ARGUMENT (an address too long or of
    /// no kind above), MACHERR_PORT_NOT_OPEN (the system refused it: LineError says why),
    /// MACHERR_OUT_OF_MEMORY. A line already open is closed first.
    long Open(const char* address);
    /// Stops the thread and closes the line (nothing when none is open).
    void Close();
    /// 1 while a line is open, else 0.
    unsigned char IsOpen();
    /// The path a controller opens: the pty's slave, the listening address, or the address
    /// given. Empty with no line.
    const char* LinePath();
    /// The system's words for the last failure of Open or of the line, or empty.
    const char* LineError();

    /// Serves the open line on a thread of the device's own until Stop: 0, MACHERR_PORT_NOT_OPEN
    /// with no line, MACHERR_OUT_OF_MEMORY when no thread could be made. Nothing when it runs.
    long Start();
    /// Stops the thread and waits for it (within a few milliseconds). Not from the host's calls.
    void Stop();
    /// 1 while the thread runs, else 0.
    unsigned char IsRunning();

    /// For a host's own loop: what to wait on before calling Service. On POSIX a descriptor
    /// that polls readable when bytes (or a controller) arrive; on Windows an event handle that
    /// is signalled then. -1 with no line. It may change after Service (a tcp:// line between
    /// controllers), so ask again each time round.
    std::intptr_t PollHandle();
    /// Reads what has arrived (some kilobytes at most: PollHandle stays ready while more waits),
    /// answers it, and writes what has fallen due, without waiting: 0, MACHERR_PORT_NOT_OPEN with
    /// no line, MACHERR_RECEIVE_FAILED or MACHERR_SEND_FAILED when the line failed (LineError says
    /// why; a tcp:// line then waits for the next controller, and one the system would not hand
    /// over, for want of descriptors or memory, is tried again after a rest of 100 ms, PollHandle
    /// quiet until then).
    long Service();

    /// For a host that moves the bytes itself: the bytes that arrived at nowUs (count 0: only
    /// time passing) go to the decoder, and what they complete is answered and queued.
    void Receive(const unsigned char* bytes, std::size_t count, std::uint64_t nowUs);
    /// Moves up to capacity reply bytes due by nowUs into out (with each one's due time into
    /// dueUs, when not null) and returns how many.
    std::size_t TakeDue(std::uint64_t nowUs, unsigned char* out, std::size_t capacity,
                        std::uint64_t* dueUs = nullptr);
    /// When the next reply byte falls due, or a partial block times out; UINT64_MAX for never.
    std::uint64_t NextDeadlineUs();

    /// Counts since the device was made: blocks decoded (good or not), NAKs sent, partial
    /// blocks abandoned, replies dropped because too many waited.
    ///@{
    std::uint32_t GetBlocks();
    std::uint32_t GetNaks();
    std::uint32_t GetAbandoned();
    std::uint32_t GetOverruns();
    ///@}

    /// The line's clock, in microseconds.
    static std::uint64_t NowUs();

    /// Allocates from the library's own heap: null when it is exhausted, never a throw.
    static void* operator new(std::size_t bytes) noexcept;
    /// Returns the block to the library's own heap.
    static void operator delete(void* block) noexcept;

  private:
    struct Engine;  // the decoder, the answers and the replies waiting (SonyDevice.cpp)
    struct Line;    // the open line and the thread (SonyDeviceLine.cpp)
    static void RunThread(void* device);
    Engine* m_Engine;
    Line* m_Line;
};

#endif
