/// @file
/// @class CSonyDeviceModel
/// CSonyDeviceModel: a ready deck for CSonyDevice, for a program that wants a deck whose time
/// moves along and nothing more. It is the deck emulator's tape transport: stop, play, record,
/// fast forward and rewind, jog, var and shuttle at the protocol's speed law, frame steps, a
/// cue-up that seeks at fast speed and reports cue-up complete, eject, standby, the panel's
/// local/remote switch and its lock, the edit modes; status bytes in the protocol's layout,
/// timecode (LTC, VITC and the timers read the same count) that advances with the tape.
///
///     CSonyDeviceModel deck;          // a 30 fps tape standing at 01:00:00:00
///     CSonyDevice device(deck);
///     device.Open("pty");             // or "/dev/ttyUSB0", "COM3", "tcp://127.0.0.1:9000"
///     device.Start();                 // a controller can drive it at device.LinePath()
///
/// Its calls run on the device's serving thread; the readings (GetTime and the rest) are for
/// that thread too, or for the host's own loop when it serves the device itself.
#ifndef MACHCTL_DEVICE_SONYDEVICEMODEL_H
#define MACHCTL_DEVICE_SONYDEVICEMODEL_H

#include <cstdint>

#include "device/SonyDevice.h"
#include "machine/Export.h"

/// The tape's counting.
enum EDeviceTapeFormat : std::int32_t {
    eDeviceTape30 = 0,         ///< 30 frames a second, non-drop
    eDeviceTape2997DropFrame,  ///< 29.97 frames a second, drop-frame labels
    eDeviceTape25,             ///< 25 frames a second
    eDeviceTape24,             ///< 24 frames a second
};

/// The tape a model starts with.
struct SDeviceModelSettings {
    /// The structure's size (sizeof(SDeviceModelSettings)).
    std::uint32_t size;
    EDeviceTapeFormat format;  ///< eDeviceTape30
    /// The first label on the tape, as hours, minutes, seconds, frames (00:59:00:00).
    std::int32_t tapeStart[4];
    /// Where the tape stands, on its continuous count, the same way (01:00:00:00).
    std::int32_t position[4];
    std::int32_t lengthSeconds;  ///< how long the tape runs (7200)
    unsigned char cassetteIn;    ///< 0: no tape until InsertCassette (1)
    unsigned char local;         ///< the panel's switch at local (0)
    std::uint32_t userBits;      ///< the binary groups, DATA-1 in the low byte (0)
};

/// The defaults above.
MACHCTL_API SDeviceModelSettings DeviceModelDefaultSettings();

class MACHCTL_API CSonyDeviceModel : public CSonyDeviceHost {
  public:
    /// A model of the settings (null: DeviceModelDefaultSettings()). Settings it cannot hold
    /// (a label the counting skips, a position off the tape) fall back to the defaults, and
    /// IsValid says so.
    explicit CSonyDeviceModel(const SDeviceModelSettings* settings = nullptr);
    ~CSonyDeviceModel() override;
    CSonyDeviceModel(const CSonyDeviceModel&) = delete;
    CSonyDeviceModel& operator=(const CSonyDeviceModel&) = delete;

    /// 1 when the model holds the settings it was given, 0 when it fell back to the defaults
    /// (it then runs as a default model) or ran out of memory (it then refuses every command
    /// and time sense, and its status bytes are all zero).
    unsigned char IsValid();

    /// The host's calls, as CSonyDeviceHost says.
    ///@{
    void Advance(std::uint64_t nowUs) override;
    unsigned char Command(const SDeviceCommand& command) override;
    void Status(unsigned char* status) override;
    bool Time(SDeviceTime* time) override;
    ///@}

    /// The timecode at the tape's position, at the time the model was last advanced to.
    void GetTime(SDeviceTime* time);
    /// The transport's state in words ("stop", "play", "shuttle", "cueing", "cued", ...).
    const char* GetTransportName();
    /// The tape's speed, in multiples of play speed, negative in reverse.
    double GetSpeed();
    /// The panel: its local/remote switch (no effect while a controller locks the panel) and
    /// a cassette put in after an eject.
    ///@{
    void SetLocal(unsigned char local);
    void InsertCassette();
    ///@}

    /// Allocates from the library's own heap: null when it is exhausted, never a throw.
    static void* operator new(std::size_t bytes) noexcept;
    /// Returns the block to the library's own heap.
    static void operator delete(void* block) noexcept;

  private:
    struct State;  // the emulator's deck model
    State* m_State;
};

#endif
