// The deck model of the 9-pin emulator: a tape transport, the host of a CSonyDevice that
// answers the controller's blocks for it.
//
// Pure logic: a decoded command and the time in, an acknowledgement or the NAK error bits out;
// the status bytes and the time data as they stand. The tape position is a frame count
// in the tape's own counting (30 fps, 29.97 fps drop-frame, 25 fps or 24 fps) and moves with
// the transport's speed as time passes: play, record, fast forward and rewind, jog, var and
// shuttle at the protocol's speed law, frame steps, still, a cue-up that seeks at fast speed,
// eject, standby, and a local/remote switch with a panel lock (local disable). The edit
// controls (preroll, preview, review, auto edit, edit on/off, in and out entry) show in the
// status bytes, which carry the protocol's bit layout.
//
// The position is the tape's continuous count, which timer-1 and timer-2 read. LTC and VITC
// read the timecode recorded on the tape, which may break away from that count (a jump, a
// stretch recorded again with earlier labels). The servo locks a set time after the tape
// reaches play speed in play or record and unlocks in every other mode; until it locks, LTC
// and VITC answer the label at which play began, again and again, and then the recorded label
// at the tape's position. On a damaged stretch the servo cannot lock and LTC and VITC repeat
// the last label read before it; past its end the servo locks again after its lock time.
//
// A cue to a label the tape carries seeks there; to a label past every one it carries, the
// deck winds to the tape's end and stops there (as a real deck searching does); a label
// missing between those it carries is refused.
#ifndef MACHCTL_EMULATOR_DECKMODEL_H
#define MACHCTL_EMULATOR_DECKMODEL_H

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "device/SonyDevice.h"

namespace machctl {
namespace emulator {

enum class TapeFormat { NonDrop30, DropFrame2997, Pal25, Film24 };

const char* FormatName(TapeFormat format);
double FramesPerSecond(TapeFormat format);

// Timecode labels of a format, as hours, minutes, seconds, frames.
struct Label {
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    int frames = 0;
};
Label LabelOf(long count, TapeFormat format);
long CountOf(const Label& label, TapeFormat format);
std::string LabelText(const Label& label, TapeFormat format);  // 01:00:00:00, ;.. for DF
// True when the label is one the format's counting gives (drop-frame skips some).
bool IsLabelOf(const Label& label, TapeFormat format);

// A place where the recorded timecode breaks from the labels before it: from the tape position
// `at` (on the continuous count) on, the labels count on from `label`.
struct TimecodeBreak {
    Label at;
    Label label;
};
// A stretch recorded once more with labels the tape already carries, as when part of a tape
// was recorded over: from the position `at`, the labels from `first` up to `end` (not
// included) again; after them the tape's labels go on as they were.
struct RepeatedStretch {
    Label at;
    Label first;
    Label end;
};

// A stretch of damaged tape, on the continuous count: from `from` up to `to` (not included).
struct DamagedStretch {
    Label from;
    Label to;
};

struct DeckConfig {
    TapeFormat format = TapeFormat::NonDrop30;
    Label tapeStart{0, 59, 0, 0};  // the first frame on the tape
    Label position{1, 0, 0, 0};    // where the tape stands at the start
    long lengthSeconds = 2 * 3600;
    unsigned char deviceType[2] = {0x20, 0x25};
    bool answersDeviceType = true;
    int statusBytesLimit = 16;  // the most status bytes one reply carries
    bool local = false;
    bool cassetteIn = true;
    bool colourFrame = false;  // bit 7 of every time reply's frames byte
    // Stands stopped at a cue point, as decks that stop after a cue-up do: the status says
    // stop and cue-up complete until the tape moves.
    bool cuedInStop = false;
    std::uint32_t userBits = 0x12345678;  // the binary groups, DATA-1 in the low byte
    // The transport's mass, as real decks have it (0: none, the model's default). A change of
    // speed or a frame step takes effect responseUs after its command; the speed then changes
    // at most rampPerSecond play speeds a second, so a still from 50 x takes a second at 50.
    std::uint32_t responseUs = 0;
    double rampPerSecond = 0;
    // The recorded timecode; with neither, the same labels as the continuous count.
    std::vector<TimecodeBreak> breaks;
    std::vector<RepeatedStretch> repeats;
    // How long the servo takes to lock once the tape runs at play speed in play or record.
    std::uint32_t servoLockUs = 0;
    std::vector<DamagedStretch> damage;
};

enum class Transport {
    Stop,
    Play,
    Record,
    FastForward,
    Rewind,
    Jog,  // includes the still picture, at speed 0
    Var,
    Shuttle,
    Cueing,  // seeking a cue point at fast speed
    Cued,    // arrived at the cue point, still
};

const char* TransportName(Transport transport);

// Where the tape stood when its transport changed, and what it carries there: one entry of
// the tape's position record. Between two entries the tape runs at the first one's speed (on a
// transport with mass the speed ramps to the next one's), and the recorded labels count on
// from the entry's label, frame by frame: an entry marks each place the recorded timecode
// breaks.
struct PositionMark {
    std::uint64_t atUs = 0;  // on the model's clock
    double position = 0;     // the continuous count, with its fraction
    Transport mode = Transport::Stop;
    double speed = 0;  // signed, in multiples of play speed
    Label label;       // recorded at the position's frame; LTC reads it once the servo locks
};

// How a device answers for a deck of the configuration: its device type, whether it answers
// the device type request, how many status bytes a reply carries. The model gives the reply
// timing itself (EmulatedDeck), so the device adds no delay of its own.
SDeviceSettings DeviceSettingsOf(const DeckConfig& config);

class DeckModel : public CSonyDeviceHost {
  public:
    explicit DeckModel(const DeckConfig& config);

    // The host's calls: the device moves the tape up to each block's time (Advance), then
    // hands the model the commands (0 takes one, else the NAK error bits) or reads its status
    // bytes and time data.
    void Advance(std::uint64_t nowUs) override;
    unsigned char Command(const SDeviceCommand& command) override;
    void Status(unsigned char* status) override;
    // The time data of time->source (the deck's choice for eDeviceTimeLtcOrVitc).
    bool Time(SDeviceTime* time) override;

    // The status bytes at the last time the model was advanced to.
    std::array<unsigned char, DEVICE_STATUS_BYTES> Status() const;
    double Position() const { return m_Position; }
    long Frame() const;
    std::string TimecodeText() const;  // the continuous count at the position
    // The label LTC and VITC read now: the one recorded at the position, or while the servo
    // locks after play began, the label held from then.
    Label TapeLabel() const;
    bool ServoLocked() const;
    Transport Mode() const { return m_Mode; }
    double Speed() const { return m_Speed; }  // signed, in multiples of play speed
    bool Threaded() const { return m_Threaded; }
    const DeckConfig& Config() const { return m_Config; }
    // True while the tape's position lies on a damaged stretch.
    bool InDamage() const { return m_InDamage >= 0; }
    // While set, a cue-up winds to its point and never completes there: the transport goes on
    // reporting the seek's direction, never cue-up complete.
    void StallCues(bool stall) { m_CueStalls = stall; }
    // Told of each entry of the position record as the model reaches it, the first (where the
    // tape stands now) at once; entries come in the order of their times.
    void SetPositionListener(std::function<void(const PositionMark&)> listener);

    // The panel's controls. While the panel is locked (local disable) its switch to local
    // does not take effect.
    void SetLocal(bool local) { m_Config.local = local && !m_PanelLocked; }
    bool PanelLocked() const { return m_PanelLocked; }
    void InsertCassette();

  private:
    unsigned char TransportControl(EDeviceCommand command);
    unsigned char VariableSpeed(const SDeviceCommand& command);
    unsigned char EditControl(EDeviceCommand command);
    void StepFrame(int direction);
    unsigned char CueUp(const SDeviceCommand& command);
    // A commanded change: at once, or responseUs later on a transport with mass.
    void Move(Transport mode, double speed);
    // The change itself: the new mode, and the speed it heads for (reached at once, or at
    // the ramp's rate).
    void Apply(Transport mode, double speed);
    // Stops the tape on the spot: the end of the tape, a cue point reached (at atUs, on the
    // way to the time the model was advanced to).
    void Halt(Transport mode, std::uint64_t atUs);
    // An entry of the position record: the tape at `position` at atUs, at `speed`.
    void Mark(std::uint64_t atUs, double position, double speed);
    // A run of the tape: from `from` at fromUs over `moved` frames until toUs, taken as if at
    // an even speed.
    struct Leg {
        double from;
        double moved;
        std::uint64_t fromUs;
        std::uint64_t toUs;
        // The first microsecond at which the tape had reached `at`, and where it stood then.
        std::uint64_t Reached(double at) const;
        double Where(std::uint64_t atUs) const;
    };
    // The entries of a run up to the position now: each break of the recorded labels passed,
    // and the end of a ramp at rampUs (0: none), in order.
    void MarkRun(const Leg& leg, std::uint64_t rampUs, double rampPosition);
    void StepNow(int direction);
    // Moves the tape up to the given time, with no command falling due on the way.
    void Run(std::uint64_t nowUs);
    // After the tape ran the leg to its position now: a damaged stretch entered takes the label
    // read before it, one left in play relocks its lock time later.
    void Passed(const Leg& leg);
    // The damaged stretch holding a frame, or -1.
    int DamageAt(long frame) const;
    bool AcceptsTransport() const;
    // The recorded label at a frame of the continuous count, as a count of labels.
    long RecordedCount(long frame) const;
    // Where a cue to a label goes: the first frame at or ahead of the tape carrying it, else
    // the last behind it; -1 when the tape carries it nowhere.
    long CueFrame(long label) const;
    // The label LTC and VITC read now, as a count of labels.
    long ReadCount() const;

    // A command the transport has taken but not yet followed.
    struct Pending {
        bool active = false;
        std::uint64_t atUs = 0;
        int step = 0;  // a frame step's direction; 0: a change of mode and speed
        Transport mode = Transport::Stop;
        double speed = 0;
    };

    // A run of the recorded timecode: from the frame `at` on, labels counting from `label`.
    struct Recorded {
        long at;
        long label;
    };

    // A damaged stretch on the continuous count: frames from `from` up to `to`.
    struct Damage {
        long from;
        long to;
    };

    DeckConfig m_Config;
    std::vector<Recorded> m_Recorded;  // in order of position, the first at the tape's start
    std::vector<Damage> m_Damage;
    long m_LabelsInADay;
    long m_LastLabel = 0;          // the highest label the tape carries, as a count
    int m_InDamage = -1;           // the damaged stretch the tape stands on
    long m_DamageLabel = 0;        // the label LTC and VITC repeat there
    std::uint64_t m_LockAtUs = 0;  // in play or record: when the servo locks
    long m_HeldLabel = 0;          // the label LTC and VITC answer until then
    double m_Position;
    double m_Speed = 0;        // the tape's speed now
    double m_TargetSpeed = 0;  // the speed the transport heads for
    Pending m_Pending;
    Transport m_Mode = Transport::Stop;
    double m_CueTarget = 0;
    int m_CueDirection = 1;   // the seek's: forward 1, reverse -1
    bool m_CueToEnd = false;  // the seek runs to the tape's end: its label is past the last
    bool m_CueStalls = false;
    std::function<void(const PositionMark&)> m_PositionListener;
    double m_TapeStart;
    double m_TapeEnd;
    bool m_Threaded;
    bool m_CuedInStop;
    bool m_StandBy = true;
    std::uint64_t m_NowUs = 0;
    std::uint64_t m_EjectedAtUs = 0;
    bool m_Ejected = false;
    bool m_PanelLocked = false;
    // Status byte 4: preroll, preview, auto edit, review, edit; byte 3: in and out entered.
    unsigned char m_EditBits = 0;
    unsigned char m_EntryBits = 0;
};

}  // namespace emulator
}  // namespace machctl

#endif
