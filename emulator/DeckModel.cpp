/*
 * Simulates a tape deck on a microsecond clock: commands set a mode and a target speed, and moving
 * the clock on turns speed into a position counted in frames. Command dispatches, Move applies a
 * change at once or parks it for the response time, and Advance carries parked changes out at
 * their due time, with Run moving the tape between them. Position is one continuous count, and
 * recorded labels are looked up from it through sorted runs, so breaks and repeats alter what is
 * read, not how the tape moves. Time and Status describe the moment of the last Advance.
 */
#include "emulator/DeckModel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace machctl {
namespace emulator {
namespace {

const double kFastSpeed = 50.0;     // fast forward, rewind and the cue-up seek
const double kShuttleLimit = 50.0;  // the most a shuttle or jog command runs at
// Var is held to this in both directions, while jog and shuttle may reach kShuttleLimit.
const double kVarLimit = 3.0;
const double kLtcThreshold = 0.25;  // LTC reads at a quarter of play speed and above
const double kNearEndSeconds = 30.0;
// How long after an eject the status still reports the cassette as ejecting: one second.
const std::uint64_t kEjectingUs = 1000000;
const Label kEndOfDay{24, 0, 0, 0};  // counted, the labels of a day

// Status byte 4 bits of the edit controls, byte 3 bits of the entered points.
const unsigned char kPrerollBit = 0x01;
const unsigned char kPreviewBit = 0x02;
const unsigned char kAutoEditBit = 0x04;
const unsigned char kReviewBit = 0x08;
const unsigned char kEditBit = 0x10;
const unsigned char kInEnteredBit = 0x01;
const unsigned char kOutEnteredBit = 0x02;

// The modes the servo locks in.
bool Plays(Transport mode) {
    return mode == Transport::Play || mode == Transport::Record;
}

// Labels per second, not frames per real second: drop-frame counts 30 labels a second here and
// corrects by skipping some, while FramesPerSecond gives its true 29.97.
int NominalRate(TapeFormat format) {
    switch (format) {
        case TapeFormat::Pal25:
            return 25;
        case TapeFormat::Film24:
            return 24;
        default:
            return 30;
    }
}

}  // namespace

const char* FormatName(TapeFormat format) {
    switch (format) {
        case TapeFormat::NonDrop30:
            return "30 fps non-drop";
        case TapeFormat::DropFrame2997:
            return "29.97 fps drop-frame";
        case TapeFormat::Pal25:
            return "25 fps";
        case TapeFormat::Film24:
            return "24 fps";
    }
    return "";
}

// The real rate, used to turn seconds into distance on the tape. Label arithmetic must use
// NominalRate instead, since it needs whole numbers.
double FramesPerSecond(TapeFormat format) {
    switch (format) {
        case TapeFormat::NonDrop30:
            return 30.0;
        case TapeFormat::DropFrame2997:
            return 30000.0 / 1001.0;
        case TapeFormat::Pal25:
            return 25.0;
        case TapeFormat::Film24:
            return 24.0;
    }
    return 30.0;
}

// Turns a continuous count into a label. A negative count reads as zero, and hours wrap at 24.
Label LabelOf(long count, TapeFormat format) {
    if (count < 0) {
        count = 0;
    }
    const long rate = NominalRate(format);
    long label = count;
    if (format == TapeFormat::DropFrame2997) {
        // 17982 frames every ten minutes; labels 00 and 01 skipped in nine minutes of ten.
        const long tens = count / 17982;
        const long rest = count % 17982;
        // Adds back the skipped labels so that plain division works afterwards. Count 1799 gains
        // nothing and reads 00:00:59;29; count 1800 gains 2 * (1798 / 1798) = 2, and 1802 reads
        // 00:01:00;02. Count 17982 gains 18 and reads 00:10:00;00.
        label += 18 * tens + (rest >= 2 ? 2 * ((rest - 2) / 1798) : 0);
    }
    Label result;
    result.frames = static_cast<int>(label % rate);
    result.seconds = static_cast<int>(label / rate % 60);
    result.minutes = static_cast<int>(label / (rate * 60) % 60);
    result.hours = static_cast<int>(label / (rate * 3600) % 24);
    return result;
}

// The inverse of LabelOf for labels the format really has. In drop-frame two labels go for each
// minute except every tenth: 01:00:00;00 is 108000 - 2 * (60 - 6) = 107892. The label is not
// checked here, so 24:00:00:00 gives the length of a day.
long CountOf(const Label& label, TapeFormat format) {
    const long rate = NominalRate(format);
    const long minutes = 60L * label.hours + label.minutes;
    long count = (minutes * 60 + label.seconds) * rate + label.frames;
    if (format == TapeFormat::DropFrame2997) {
        count -= 2 * (minutes - minutes / 10);
    }
    return count;
}

// The remainders keep each field to three characters at most, sign included, so the text and its
// terminator fit in the 16 bytes.
std::string LabelText(const Label& label, TapeFormat format) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d%c%02d", label.hours % 100, label.minutes % 100,
                  label.seconds % 100, format == TapeFormat::DropFrame2997 ? ';' : ':',
                  label.frames % 100);
    return text;
}

// A label is valid if it survives the trip to a count and back. Drop-frame 00:01:00;00 counts to
// 1798, which reads 00:00:59;28, so it is refused; 24:00:00:00 comes back with hour 0 and is
// refused too.
bool IsLabelOf(const Label& label, TapeFormat format) {
    const Label counted = LabelOf(CountOf(label, format), format);
    return counted.hours == label.hours && counted.minutes == label.minutes &&
           counted.seconds == label.seconds && counted.frames == label.frames;
}

const char* TransportName(Transport transport) {
    switch (transport) {
        case Transport::Stop:
            return "stop";
        case Transport::Play:
            return "play";
        case Transport::Record:
            return "record";
        case Transport::FastForward:
            return "fast forward";
        case Transport::Rewind:
            return "rewind";
        case Transport::Jog:
            return "jog";
        case Transport::Var:
            return "var";
        case Transport::Shuttle:
            return "shuttle";
        case Transport::Cueing:
            return "cueing";
        case Transport::Cued:
            return "cued";
    }
    return "";
}

// Builds the lookup tables for the whole tape once: the runs of recorded labels, the highest label
// and the damaged stretches. A start position off the tape moves to its nearer end.
DeckModel::DeckModel(const DeckConfig& config)
    : m_Config(config),
      m_LabelsInADay(CountOf(kEndOfDay, config.format)),
      m_Position(static_cast<double>(CountOf(config.position, config.format))),
      m_TapeStart(static_cast<double>(CountOf(config.tapeStart, config.format))),
      m_Threaded(config.cassetteIn),
      m_CuedInStop(config.cuedInStop) {
    m_TapeEnd = m_TapeStart + config.lengthSeconds * FramesPerSecond(config.format);
    m_Ejected = !config.cassetteIn;
    if (m_Position < m_TapeStart) {
        m_Position = m_TapeStart;
    }
    if (m_Position > m_TapeEnd) {
        m_Position = m_TapeEnd;
    }
    // The runs of recorded labels: the breaks, then each repeated stretch laid over them, with
    // the labels going on after it as the breaks had them.
    const long first = static_cast<long>(m_TapeStart);
    // The first run labels the tape with its own count. It goes in before the breaks, so that a
    // break at the very start sorts behind it and wins the lookup.
    m_Recorded.push_back({first, first});
    for (const TimecodeBreak& cut : config.breaks) {
        m_Recorded.push_back({CountOf(cut.at, config.format), CountOf(cut.label, config.format)});
    }
    const auto byPosition = [](const Recorded& a, const Recorded& b) { return a.at < b.at; };
    // RecordedCount searches this list by bisection, so it must be sorted before the first call
    // below. The stable sort lets the later of two breaks at one place win.
    std::stable_sort(m_Recorded.begin(), m_Recorded.end(), byPosition);
    for (const RepeatedStretch& repeat : config.repeats) {
        const long at = CountOf(repeat.at, config.format);
        const long label = CountOf(repeat.first, config.format);
        const long after = at + (CountOf(repeat.end, config.format) - label);
        // Read before the runs under the stretch are erased, since afterwards the label there
        // would be lost. On a continuous tape, labels 900 up to 1000 repeated at frame 1000 give
        // after = 1100 and resume = 1100: frames 1000 to 1099 read 900 to 999, then the count goes
        // on at 1100.
        const long resume = RecordedCount(after);
        m_Recorded.erase(
            std::remove_if(m_Recorded.begin(), m_Recorded.end(),
                           [&](const Recorded& run) { return run.at >= at && run.at <= after; }),
            m_Recorded.end());
        m_Recorded.push_back({at, label});
        m_Recorded.push_back({after, resume});
        // Sorted again inside the loop because the next repeat calls RecordedCount on the result.
        std::stable_sort(m_Recorded.begin(), m_Recorded.end(), byPosition);
    }
    // The highest label of each run: its last, or the day's last where its labels wrap.
    const long last = static_cast<long>(std::floor(m_TapeEnd));
    for (std::size_t i = 0; i < m_Recorded.size(); ++i) {
        const long from = std::max(m_Recorded[i].at, first);
        const long to = i + 1 < m_Recorded.size() ? m_Recorded[i + 1].at - 1 : last;
        // A run covered by another at the same place, or starting past the tape's end, holds no
        // frames.
        if (to < from) {
            continue;
        }
        const long low = RecordedCount(from);
        const long high = RecordedCount(to);
        m_LastLabel = std::max(m_LastLabel, high >= low ? high : m_LabelsInADay - 1);
    }
    for (const DamagedStretch& stretch : config.damage) {
        m_Damage.push_back(
            {CountOf(stretch.from, config.format), CountOf(stretch.to, config.format)});
    }
    // A leg of no length, so that a tape starting on a damaged stretch is already known to be on
    // it.
    Passed(Leg{m_Position, 0, 0, 0});
}

// Index of the first stretch holding the frame, or -1. A stretch includes its first frame and
// excludes its end.
int DeckModel::DamageAt(long frame) const {
    for (std::size_t i = 0; i < m_Damage.size(); ++i) {
        if (frame >= m_Damage[i].from && frame < m_Damage[i].to) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Called after each movement to work out what the damage on the way did to timecode reading. It
// needs the new m_Position and mode, and compares them with the leg's start.
void DeckModel::Passed(const Leg& leg) {
    const double from = leg.from;
    const int stretch = DamageAt(Frame());
    if (stretch >= 0 && stretch != m_InDamage) {
        // Entered: the label read last is the one beside the stretch on the side it came from.
        const Damage& entered = m_Damage[static_cast<std::size_t>(stretch)];
        // For a stretch of frames 200 to 209, the label held is that of frame 199 when entered
        // going forward and that of frame 210 when entered going back.
        m_DamageLabel = RecordedCount(m_Position >= from ? entered.from - 1 : entered.to);
    }
    if (Plays(m_Mode)) {
        // A stretch left forward in play: the servo locks its lock time after the tape leaves
        // it, the label read on it held till then.
        for (const Damage& left : m_Damage) {
            // Compares both ends of the leg with the stretch's end, so a short stretch crossed
            // whole within one Advance still costs the servo its lock.
            if (static_cast<long>(std::floor(from)) < left.to && Frame() >= left.to) {
                const std::uint64_t leftUs = leg.Reached(static_cast<double>(left.to));
                m_LockAtUs = std::max(m_LockAtUs, leftUs + m_Config.servoLockUs);
                m_HeldLabel = m_InDamage >= 0 ? m_DamageLabel : RecordedCount(left.from - 1);
            }
        }
    }
    // Updated last, because the loop above needs to know whether the leg began on damage.
    m_InDamage = stretch;
}

// Finds the label recorded at a frame: the last run starting at or before it, plus the distance
// into that run, wrapped at midnight. With a run at frame 1000 labelled 900, frame 1050 reads 950.
long DeckModel::RecordedCount(long frame) const {
    auto run = std::upper_bound(m_Recorded.begin(), m_Recorded.end(), frame,
                                [](long at, const Recorded& r) { return at < r.at; });
    if (run == m_Recorded.begin()) {
        return frame;
    }
    --run;
    const long label = (run->label + frame - run->at) % m_LabelsInADay;
    return label < 0 ? label + m_LabelsInADay : label;
}

// Finds where a label is recorded. A label can occur in several runs, so the nearest at or ahead
// of the tape wins, then the nearest behind; -1 means no run carries it.
long DeckModel::CueFrame(long label) const {
    const long here = Frame();
    const long last = static_cast<long>(std::floor(m_TapeEnd));
    long ahead = -1;
    long behind = -1;
    for (std::size_t i = 0; i < m_Recorded.size(); ++i) {
        const long from = std::max(m_Recorded[i].at, static_cast<long>(m_TapeStart));
        const long to = i + 1 < m_Recorded.size() ? m_Recorded[i + 1].at : last + 1;
        long offset = (label - RecordedCount(from)) % m_LabelsInADay;
        // A label before the run's first becomes nearly a day ahead of it, which puts it past the
        // run's end unless the run wraps midnight. In a run at frame 1000 labelled 900 and ending
        // at 1100, label 950 gives frame 1050, while 850 lands far outside and is skipped.
        offset = offset < 0 ? offset + m_LabelsInADay : offset;
        const long frame = from + offset;
        if (frame >= to || frame > last) {
            continue;
        }
        if (frame >= here && (ahead < 0 || frame < ahead)) {
            ahead = frame;
        }
        if (frame < here && frame > behind) {
            behind = frame;
        }
    }
    return ahead >= 0 ? ahead : behind;
}

bool DeckModel::ServoLocked() const {
    return m_Threaded && Plays(m_Mode) && m_NowUs >= m_LockAtUs && m_InDamage < 0;
}

// What a timecode reader would deliver now: the label beside the stretch on damage, the held label
// while playing without lock, otherwise the one recorded under the tape.
long DeckModel::ReadCount() const {
    if (m_InDamage >= 0) {
        return m_DamageLabel;
    }
    return Plays(m_Mode) && !ServoLocked() ? m_HeldLabel : RecordedCount(Frame());
}

Label DeckModel::TapeLabel() const {
    return LabelOf(ReadCount(), m_Config.format);
}

// Floor keeps a tape standing between two frames on the earlier one, whichever way it was moving.
long DeckModel::Frame() const {
    return static_cast<long>(std::floor(m_Position));
}

std::string DeckModel::TimecodeText() const {
    return LabelText(LabelOf(Frame(), m_Config.format), m_Config.format);
}

// Takes effect at once, without the response time. The tape position is left where it was.
void DeckModel::InsertCassette() {
    m_Ejected = false;
    m_Threaded = true;
    m_StandBy = true;
    Halt(Transport::Stop, m_NowUs);
}

// Marks the present state straight away, so a record starts with a known position instead of at
// the first change.
void DeckModel::SetPositionListener(std::function<void(const PositionMark&)> listener) {
    m_PositionListener = std::move(listener);
    Mark(m_NowUs, m_Position, m_Speed);
}

// Takes its time and position as arguments, because Run has already moved the clock to the end of
// the leg when it reports something that happened on the way. The label is the recorded one,
// whatever the servo or damage lets the deck read.
void DeckModel::Mark(std::uint64_t atUs, double position, double speed) {
    if (!m_PositionListener) {
        return;
    }
    PositionMark mark;
    mark.atUs = atUs;
    mark.position = position;
    mark.mode = m_Mode;
    mark.speed = speed;
    mark.label = LabelOf(RecordedCount(static_cast<long>(std::floor(position))), m_Config.format);
    m_PositionListener(mark);
}

// The first whole microsecond at which the leg is at or past a position, taking its speed as even.
// Moving 30 frames from 100 in one second, frame 101 is reached at 33333.3, rounded up to 33334.
// The result is kept within the leg.
std::uint64_t DeckModel::Leg::Reached(double at) const {
    const double part = moved == 0 ? 1.0 : (at - from) / moved;
    const double us = std::ceil(part * static_cast<double>(toUs - fromUs));
    return fromUs + static_cast<std::uint64_t>(std::fmin(std::fmax(us, 0.0), toUs - fromUs));
}

double DeckModel::Leg::Where(std::uint64_t atUs) const {
    return toUs == fromUs ? from + moved
                          : from + moved * static_cast<double>(atUs - fromUs) /
                                       static_cast<double>(toUs - fromUs);
}

// Reports label breaks crossed during a leg and the end of a speed ramp, in order of time. A
// rampUs of 0 means there is no ramp end to report.
void DeckModel::MarkRun(const Leg& leg, std::uint64_t rampUs, double rampPosition) {
    if (!m_PositionListener) {
        return;
    }
    struct Passing {
        std::uint64_t atUs;
        double position;
    };
    std::vector<Passing> passed;
    const long low = static_cast<long>(std::floor(std::min(leg.from, m_Position)));
    const long high = static_cast<long>(std::floor(std::max(leg.from, m_Position)));
    for (std::size_t i = 1; i < m_Recorded.size(); ++i) {
        const long at = m_Recorded[i].at;
        // Excluding low and including high counts a break once, whether the tape runs over it
        // forward or back, and not again when the next leg starts on it.
        if (at > low && at <= high) {
            // Marked the first microsecond the tape is past the break, where it stood then: on
            // the frame of the break going forward, on the one before it going back.
            const std::uint64_t atUs = leg.Reached(static_cast<double>(at));
            passed.push_back({atUs, leg.Where(atUs)});
        }
    }
    if (rampUs != 0) {
        passed.push_back({rampUs, rampPosition});
    }
    std::sort(passed.begin(), passed.end(),
              [](const Passing& a, const Passing& b) { return a.atUs < b.atUs; });
    for (const Passing& passing : passed) {
        Mark(passing.atUs, passing.position, m_Speed);
    }
}

// Moves the deck to the given time, splitting the interval where a parked command falls due. With
// play due at 100 ms and a call for 133 ms, the tape keeps its old motion for 100 ms and plays for
// the last 33.
void DeckModel::Advance(std::uint64_t nowUs) {
    while (m_Pending.active && m_Pending.atUs <= nowUs) {
        Run(m_Pending.atUs);
        m_Pending.active = false;
        if (m_Pending.step != 0) {
            StepNow(m_Pending.step);
        } else {
            Apply(m_Pending.mode, m_Pending.speed);
            Mark(m_NowUs, m_Position, m_Speed);
        }
    }
    Run(nowUs);
}

// Moves the tape over one interval with no command inside it, so one target speed holds
// throughout. A time at or before the present one changes nothing.
void DeckModel::Run(std::uint64_t nowUs) {
    if (nowUs <= m_NowUs) {
        return;
    }
    const double seconds = static_cast<double>(nowUs - m_NowUs) / 1e6;
    const std::uint64_t fromUs = m_NowUs;
    const double from = m_Position;
    // The clock moves even with no tape threaded, since response times and the ejecting status are
    // measured on it.
    m_NowUs = nowUs;
    if (!m_Threaded || (m_Speed == 0 && m_TargetSpeed == 0)) {
        return;
    }
    // Speed times time: the ramp's average while it changes, then the speed it reached.
    const double fps = FramesPerSecond(m_Config.format);
    double distance = m_TargetSpeed * seconds;
    std::uint64_t rampUs = 0;  // when a ramp ended on the way, and where
    double rampPosition = 0;
    if (m_Speed != m_TargetSpeed && m_Config.rampPerSecond > 0) {
        const double gap = m_TargetSpeed - m_Speed;
        const double rampSeconds = std::fabs(gap) / m_Config.rampPerSecond;
        const double ramped = std::fmin(seconds, rampSeconds);
        // A finished ramp takes the target value itself; a computed sum could miss it by a
        // rounding error and leave the speeds unequal.
        const double reached = ramped < rampSeconds
                                   ? m_Speed + std::copysign(m_Config.rampPerSecond * ramped, gap)
                                   : m_TargetSpeed;
        // Ramping at 2 per second from stop to play over one second takes 0.5 s: 0.5 * 0.5 + 1 *
        // 0.5 = 0.75 seconds of play, or 22.5 frames at 30 fps.
        distance = (m_Speed + reached) / 2 * ramped + reached * (seconds - ramped);
        if (ramped == rampSeconds) {
            rampUs = fromUs + static_cast<std::uint64_t>(std::llround(rampSeconds * 1e6));
            rampPosition = from + (m_Speed + reached) / 2 * ramped * fps;
        }
        m_Speed = reached;
    } else {
        m_Speed = m_TargetSpeed;
    }
    const Leg leg{from, distance * fps, fromUs, nowUs};
    m_Position += leg.moved;
    bool halts = false;
    Transport halt = Transport::Stop;
    // A seek at high speed can jump over its target within one leg, so the test is at or past it
    // in the seek's direction, and the position is put back on the target.
    if (m_Mode == Transport::Cueing && !m_CueToEnd &&
        ((m_CueDirection > 0 && m_Position >= m_CueTarget) ||
         (m_CueDirection < 0 && m_Position <= m_CueTarget))) {
        m_Position = m_CueTarget;
        halts = true;
        halt = Transport::Cued;
    } else if (m_Position >= m_TapeEnd || m_Position <= m_TapeStart) {
        // The end of the tape stops the transport.
        m_Position = m_Position >= m_TapeEnd ? m_TapeEnd : m_TapeStart;
        halts = true;
    }
    // The leg keeps its full length although the position was cut back, so this gives the true
    // moment of the halt. Moving 15 frames in 10 ms with the target 6 frames on, it is 4 ms in.
    const std::uint64_t haltUs = halts ? leg.Reached(m_Position) : nowUs;
    // Runs before the halt is marked, to keep the marks in time order. A ramp that would have
    // ended at or after the halt is left out.
    MarkRun(leg, rampUs != 0 && rampUs < haltUs ? rampUs : 0, rampPosition);
    if (halts && halt == Transport::Cued && m_CueStalls) {
        // Stalled at its point: the deck still seeks, and never reports it complete.
        m_Speed = 0;
        m_TargetSpeed = 0;
        Mark(haltUs, m_Position, 0);
    } else if (halts) {
        Halt(halt, haltUs);
    }
    Passed(leg);
}

// Starts a mode change, at once or after the response time. There is one slot, so a command
// arriving while another waits replaces it.
void DeckModel::Move(Transport mode, double speed) {
    if (m_Config.responseUs == 0) {
        Apply(mode, speed);
        Mark(m_NowUs, m_Position, m_Speed);
        return;
    }
    m_Pending.active = true;
    m_Pending.atUs = m_NowUs + m_Config.responseUs;
    // Zero tells Advance that this is a mode change; a direction left over from an earlier step
    // would be carried out instead.
    m_Pending.step = 0;
    m_Pending.mode = mode;
    m_Pending.speed = speed;
}

// Switches mode and sets the speed to aim for. With a ramp configured, the actual speed is left
// for Run to change gradually.
void DeckModel::Apply(Transport mode, double speed) {
    if (Plays(mode) && !Plays(m_Mode)) {
        // Play begins: the servo locks its lock time after the tape reaches play speed.
        const double rampUs = m_Config.rampPerSecond > 0
                                  ? std::fabs(speed - m_Speed) / m_Config.rampPerSecond * 1e6
                                  : 0;
        m_LockAtUs = m_NowUs + static_cast<std::uint64_t>(std::ceil(rampUs)) + m_Config.servoLockUs;
        // Must be read before m_Mode changes. With the new mode set and the servo not yet locked,
        // ReadCount would return the old held label. Going between play and record skips this
        // block, so the lock is kept.
        m_HeldLabel = ReadCount();
    }
    m_CuedInStop = m_CuedInStop && mode == Transport::Stop;  // any movement leaves the cue point
    m_Mode = mode;
    m_TargetSpeed = speed;
    if (m_Config.rampPerSecond <= 0) {
        m_Speed = speed;
    }
}

// Stops dead, without ramp or response time. The time is passed in because the halt may lie
// earlier than the present clock.
void DeckModel::Halt(Transport mode, std::uint64_t atUs) {
    Apply(mode, 0);
    m_Speed = 0;
    Mark(atUs, m_Position, 0);
}

// An unthreaded tape does not refuse commands, as most of them thread it again; only the local
// switch and a missing cassette do.
bool DeckModel::AcceptsTransport() const {
    return !m_Config.local && !m_Ejected;
}

// Starts from the device's defaults so that settings the deck has no opinion on keep usable
// values.
SDeviceSettings DeviceSettingsOf(const DeckConfig& config) {
    SDeviceSettings settings = DeviceDefaultSettings();
    settings.deviceType[0] = config.deviceType[0];
    settings.deviceType[1] = config.deviceType[1];
    settings.answersDeviceType = config.answersDeviceType ? 1 : 0;
    settings.statusBytesLimit = config.statusBytesLimit;
    settings.replyDelayUs = 0;
    return settings;
}

// Returns 0 for an accepted command or the NAK error bits. The panel lock and the entry points are
// handled right here and so work in local and without a cassette; the other groups check
// AcceptsTransport first.
unsigned char DeckModel::Command(const SDeviceCommand& command) {
    switch (command.command) {
        case eDeviceCommandLocalDisable:
        case eDeviceCommandLocalEnable:
            m_PanelLocked = command.command == eDeviceCommandLocalDisable;  // the panel lock
            return 0;
        case eDeviceCommandInEntry:
        case eDeviceCommandOutEntry:
            // The bits add up: an in entry followed by an out entry gives 0x03.
            m_EntryBits |=
                command.command == eDeviceCommandInEntry ? kInEnteredBit : kOutEnteredBit;
            return 0;
        case eDeviceCommandPreroll:
        case eDeviceCommandPreview:
        case eDeviceCommandReview:
        case eDeviceCommandAutoEdit:
        case eDeviceCommandEditOff:
        case eDeviceCommandEditOn:
            return EditControl(command.command);
        case eDeviceCommandJog:
        case eDeviceCommandVar:
        case eDeviceCommandShuttle:
            return VariableSpeed(command);
        case eDeviceCommandCueUp:
            return CueUp(command);
        case eDeviceCommandStop:
        case eDeviceCommandPlay:
        case eDeviceCommandRecord:
        case eDeviceCommandStandbyOff:
        case eDeviceCommandStandbyOn:
        case eDeviceCommandEject:
        case eDeviceCommandFastForward:
        case eDeviceCommandFrameStepForward:
        case eDeviceCommandRewind:
        case eDeviceCommandFrameStepReverse:
            return TransportControl(command.command);
        default:
            return DEVICE_NAK_UNDEFINED_COMMAND;
    }
}

unsigned char DeckModel::TransportControl(EDeviceCommand command) {
    if (!AcceptsTransport()) {
        return DEVICE_NAK_UNDEFINED_COMMAND;
    }
    switch (command) {
        case eDeviceCommandStop:
            Move(Transport::Stop, 0);
            m_EditBits = 0;  // stop ends every edit mode
            break;
        case eDeviceCommandFrameStepForward:
        case eDeviceCommandFrameStepReverse:
            StepFrame(command == eDeviceCommandFrameStepForward ? 1 : -1);
            break;
        case eDeviceCommandPlay:
        case eDeviceCommandRecord:
            m_Threaded = true;  // an unthreaded tape threads again to play
            Move(command == eDeviceCommandPlay ? Transport::Play : Transport::Record, 1.0);
            break;
        case eDeviceCommandStandbyOff:  // stopped, the tape unthreads
            m_StandBy = false;
            // A tape in motion stays threaded, and standby off then only clears the flag.
            if (m_Mode == Transport::Stop) {
                m_Threaded = false;
            }
            break;
        case eDeviceCommandStandbyOn:
            m_StandBy = true;
            m_Threaded = true;
            break;
        case eDeviceCommandEject:
            Move(Transport::Stop, 0);
            // Unthreading at once holds the tape where it is, even while the stop above still
            // waits out its response time.
            m_Threaded = false;
            m_Ejected = true;
            m_EjectedAtUs = m_NowUs;
            break;
        case eDeviceCommandFastForward:
            m_Threaded = true;
            Move(Transport::FastForward, kFastSpeed);
            break;
        case eDeviceCommandRewind:
            m_Threaded = true;
            Move(Transport::Rewind, -kFastSpeed);
            break;
        default:
            break;
    }
    return 0;
}

unsigned char DeckModel::VariableSpeed(const SDeviceCommand& command) {
    if (!AcceptsTransport()) {
        return DEVICE_NAK_UNDEFINED_COMMAND;
    }
    m_Threaded = true;
    const Transport mode = command.command == eDeviceCommandJog   ? Transport::Jog
                           : command.command == eDeviceCommandVar ? Transport::Var
                                                                  : Transport::Shuttle;
    // Jog forward at data 0 is the still picture, at speed 0; the others run at their speed
    // law's speed, up to what the transport runs at.
    const double limit = mode == Transport::Var ? kVarLimit : kShuttleLimit;
    // The limit applies to the size of the speed and the sign is put back afterwards: var at -10
    // runs at -3, shuttle at -10 stays at -10.
    const double speed = std::fmin(std::fabs(command.speed), limit);
    Move(mode, std::copysign(speed, command.speed));
    return 0;
}

void DeckModel::StepFrame(int direction) {
    m_Threaded = true;
    if (m_Config.responseUs == 0) {
        StepNow(direction);
        return;
    }
    m_Pending.active = true;
    m_Pending.atUs = m_NowUs + m_Config.responseUs;
    m_Pending.step = direction;
}

// Moves by whole frames: from 100.7 a step forward goes to 101 and a step back to 99. The result
// is kept on the tape.
void DeckModel::StepNow(int direction) {
    // One frame from the frame shown, then a still picture there.
    double next = std::floor(m_Position) + direction;
    next = next < m_TapeStart ? m_TapeStart : (next > m_TapeEnd ? m_TapeEnd : next);
    const double from = m_Position;
    m_Position = next;
    // Jog at speed 0 is what Status reports as a still picture; a plain stop would not show one.
    Halt(Transport::Jog, m_NowUs);
    Passed(Leg{from, next - from, m_NowUs, m_NowUs});
}

// Preroll, preview, review and auto edit replace the edit bits, while edit on and off change just
// their own. Edit on during a preview gives 0x02 | 0x10 = 0x12, and edit off returns it to 0x02.
unsigned char DeckModel::EditControl(EDeviceCommand command) {
    if (!AcceptsTransport()) {
        return DEVICE_NAK_UNDEFINED_COMMAND;
    }
    switch (command) {
        case eDeviceCommandPreroll:  // preroll: the deck rolls up to the edit from a still picture
            m_EditBits = kPrerollBit;
            Move(Transport::Play, 1.0);
            break;
        case eDeviceCommandPreview:
            m_EditBits = kPreviewBit;
            Move(Transport::Play, 1.0);
            break;
        case eDeviceCommandReview:
            m_EditBits = kReviewBit;
            Move(Transport::Play, 1.0);
            break;
        case eDeviceCommandAutoEdit:  // auto edit records between the entered points
            m_EditBits = static_cast<unsigned char>(kAutoEditBit | kEditBit);
            Move(Transport::Record, 1.0);
            break;
        case eDeviceCommandEditOff:
            m_EditBits = static_cast<unsigned char>(m_EditBits & ~kEditBit);
            if (m_Mode == Transport::Record) {
                Move(Transport::Play, 1.0);  // edit off during an edit leaves it playing
            }
            break;
        default:  // edit on
            m_EditBits = static_cast<unsigned char>(m_EditBits | kEditBit);
            if (m_Mode == Transport::Play) {
                Move(Transport::Record, 1.0);  // edit on while playing punches in
            }
            break;
    }
    m_Threaded = true;
    return 0;
}

// Looks the label up on the tape and starts a seek; Run ends it by changing to Cued or, at the
// tape's end, to Stop.
unsigned char DeckModel::CueUp(const SDeviceCommand& command) {
    if (!AcceptsTransport()) {
        return DEVICE_NAK_UNDEFINED_COMMAND;
    }
    Label target;
    target.frames = command.frames;
    target.seconds = command.seconds;
    target.minutes = command.minutes;
    target.hours = command.hours;
    const long label = CountOf(target, m_Config.format);
    const long frame = CueFrame(label);
    // On a tape labelled 00:59:00:00 to 02:59:00:00, a cue to 00:30:00:00 is refused here, while
    // 05:00:00:00 lies past the last label and is accepted as a seek to the end.
    if (frame < 0 && label <= m_LastLabel) {
        return DEVICE_NAK_UNDEFINED_COMMAND;  // missing between the labels the tape carries
    }
    // Past the last label the seek runs on to the tape's end, which stops it.
    m_CueToEnd = frame < 0;
    const double count = m_CueToEnd ? m_TapeEnd : static_cast<double>(frame);
    m_Threaded = true;
    m_CueTarget = count;
    m_CueDirection = count >= m_Position ? 1 : -1;
    // Already on the frame, there is nothing to seek. A seek to the end goes through Cueing even
    // from the end itself, so that Run stops it there. A tape at 100.5 cued to frame 100 does not
    // match and seeks back half a frame.
    if (count == m_Position && !m_CueToEnd) {
        Move(m_CueStalls ? Transport::Cueing : Transport::Cued, 0);
    } else {
        Move(Transport::Cueing, m_CueDirection * kFastSpeed);
    }
    return 0;
}

// Fills in the answer for the source asked for. User bits return early and leave the label fields
// untouched.
bool DeckModel::Time(SDeviceTime* time) {
    Label label;
    switch (time->source) {
        case eDeviceTimeLtcUserBits:
        case eDeviceTimeVitcUserBits:
            time->userBits = m_Config.userBits;
            return true;
        case eDeviceTimeTimer1:
        case eDeviceTimeTimer2:
            label = LabelOf(Frame(), m_Config.format);  // the timers count the tape continuously
            break;
        case eDeviceTimeLtcOrVitc:  // the deck's choice: LTC at speed, VITC when slow or still
            // The source is written back so that the reply can name which timecode was chosen. The
            // actual speed decides, so a deck still ramping up from a stop answers VITC below a
            // quarter of play speed.
            time->source = !m_Threaded ? eDeviceTimeLtcCorrected
                                       : (std::fabs(m_Speed) >= kLtcThreshold ? eDeviceTimeLtc
                                                                              : eDeviceTimeVitc);
            label = TapeLabel();
            break;
        default:  // LTC and VITC read the tape's recorded labels
            label = TapeLabel();
            break;
    }
    time->hours = label.hours;
    time->minutes = label.minutes;
    time->seconds = label.seconds;
    time->frames = label.frames;
    time->dropFrame = m_Config.format == TapeFormat::DropFrame2997 ? 1 : 0;
    time->colourFrame = m_Config.colourFrame ? 1 : 0;
    return true;
}

void DeckModel::Status(unsigned char* status) {
    const std::array<unsigned char, DEVICE_STATUS_BYTES> bytes = Status();
    std::copy(bytes.begin(), bytes.end(), status);
}

// Builds the status from the current state each time, and bytes not assigned stay zero. Playing
// with the servo locked gives 0x01 in byte 1 and 0x80 in byte 2; stopped in standby with the tape
// threaded gives 0xA0 in byte 1.
std::array<unsigned char, DEVICE_STATUS_BYTES> DeckModel::Status() const {
    std::array<unsigned char, DEVICE_STATUS_BYTES> s{};
    // Motion is judged by the actual speed, so a deck slowing to a stop counts as moving until its
    // ramp ends. The reverse bit below follows the same speed, not the commanded one.
    const bool moving = m_Threaded && m_Speed != 0;
    const bool still = m_Threaded && !moving &&
                       (m_Mode == Transport::Jog || m_Mode == Transport::Var ||
                        m_Mode == Transport::Shuttle || m_Mode == Transport::Cued);
    s[0] = static_cast<unsigned char>((m_Config.local ? 0x01 : 0) | (m_Threaded ? 0 : 0x20));
    s[1] = static_cast<unsigned char>(
        ((m_Mode == Transport::Play || m_Mode == Transport::Record) ? 0x01 : 0) |
        (m_Mode == Transport::Record ? 0x02 : 0) |
        ((m_Mode == Transport::FastForward || (m_Mode == Transport::Cueing && m_CueDirection > 0))
             ? 0x04
             : 0) |
        ((m_Mode == Transport::Rewind || (m_Mode == Transport::Cueing && m_CueDirection < 0)) ? 0x08
                                                                                              : 0) |
        (m_Ejected && m_NowUs - m_EjectedAtUs < kEjectingUs ? 0x10 : 0) |
        (m_Mode == Transport::Stop && m_Threaded ? 0x20 : 0) |
        (m_StandBy && m_Threaded && !moving ? 0x80 : 0));
    s[2] = static_cast<unsigned char>(
        (m_Mode == Transport::Cued || (m_Mode == Transport::Stop && m_CuedInStop) ? 0x01 : 0) |
        (still ? 0x02 : 0) | (m_Speed < 0 ? 0x04 : 0) |
        (m_Mode == Transport::Var && moving ? 0x08 : 0) |
        (m_Mode == Transport::Jog && moving ? 0x10 : 0) |
        (m_Mode == Transport::Shuttle && moving ? 0x20 : 0) | (ServoLocked() ? 0x80 : 0));
    s[3] = m_EntryBits;
    s[4] = m_EditBits;
    // Near the end means under 30 seconds left, which is 900 frames at 30 fps. At the end itself
    // both bits are set, giving 0x30.
    const double framesLeft = m_TapeEnd - m_Position;
    s[8] = static_cast<unsigned char>(
        (m_Threaded && framesLeft <= 0 ? 0x10 : 0) |
        (m_Threaded && framesLeft < kNearEndSeconds * FramesPerSecond(m_Config.format) ? 0x20 : 0));
    return s;
}

}  // namespace emulator
}  // namespace machctl
