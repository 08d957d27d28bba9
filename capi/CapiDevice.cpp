// The device side of the C interface: a CSonyDevice behind an opaque handle, answering for a
// host of C callbacks or for the ready model (CSonyDeviceModel), whose readings the host may
// take from any thread while the device serves it.
#include <cstddef>
#include <cstring>

#include "capi/CapiSupport.h"
#include "device/DeviceBlock.h"
#include "device/SonyDevice.h"
#include "device/SonyDeviceModel.h"
#include "platform/LibraryHeap.h"

// The C names carry the values and capacities of the device classes.
static_assert(MACHCTL_DEVICE_STATUS_BYTES == DEVICE_STATUS_BYTES &&
                  MACHCTL_DEVICE_ADDRESS_CAPACITY == DEVICE_ADDRESS_CAPACITY &&
                  MACHCTL_RAW_BLOCK_MAX == DEVICE_BLOCK_CAPACITY,
              "device capacities differ");
// CallbackHost::Command hands the host's NAK byte back to the device without translating it, so
// each C bit must equal the device's bit.
static_assert(MACHCTL_NAK_UNDEFINED_COMMAND == DEVICE_NAK_UNDEFINED_COMMAND &&
                  MACHCTL_NAK_CHECKSUM_ERROR == DEVICE_NAK_CHECKSUM_ERROR &&
                  MACHCTL_NAK_PARITY_ERROR == DEVICE_NAK_PARITY_ERROR &&
                  MACHCTL_NAK_OVERRUN == DEVICE_NAK_OVERRUN &&
                  MACHCTL_NAK_FRAMING_ERROR == DEVICE_NAK_FRAMING_ERROR &&
                  MACHCTL_NAK_TIME_OUT == DEVICE_NAK_TIME_OUT,
              "NAK bits differ");
// CommandToC stores the device's command value in the C record as it is. A value that drifted
// apart would reach the host as a different command, so it has to stop the build here.
static_assert(MACHCTL_DEVICE_CMD_LOCAL_DISABLE == eDeviceCommandLocalDisable &&
                  MACHCTL_DEVICE_CMD_LOCAL_ENABLE == eDeviceCommandLocalEnable &&
                  MACHCTL_DEVICE_CMD_STOP == eDeviceCommandStop &&
                  MACHCTL_DEVICE_CMD_PLAY == eDeviceCommandPlay &&
                  MACHCTL_DEVICE_CMD_RECORD == eDeviceCommandRecord &&
                  MACHCTL_DEVICE_CMD_STANDBY_OFF == eDeviceCommandStandbyOff &&
                  MACHCTL_DEVICE_CMD_STANDBY_ON == eDeviceCommandStandbyOn &&
                  MACHCTL_DEVICE_CMD_EJECT == eDeviceCommandEject &&
                  MACHCTL_DEVICE_CMD_FAST_FORWARD == eDeviceCommandFastForward &&
                  MACHCTL_DEVICE_CMD_FRAME_STEP_FORWARD == eDeviceCommandFrameStepForward &&
                  MACHCTL_DEVICE_CMD_REWIND == eDeviceCommandRewind &&
                  MACHCTL_DEVICE_CMD_FRAME_STEP_REVERSE == eDeviceCommandFrameStepReverse &&
                  MACHCTL_DEVICE_CMD_PREROLL == eDeviceCommandPreroll &&
                  MACHCTL_DEVICE_CMD_PREVIEW == eDeviceCommandPreview &&
                  MACHCTL_DEVICE_CMD_REVIEW == eDeviceCommandReview &&
                  MACHCTL_DEVICE_CMD_AUTO_EDIT == eDeviceCommandAutoEdit &&
                  MACHCTL_DEVICE_CMD_EDIT_OFF == eDeviceCommandEditOff &&
                  MACHCTL_DEVICE_CMD_EDIT_ON == eDeviceCommandEditOn &&
                  MACHCTL_DEVICE_CMD_JOG == eDeviceCommandJog &&
                  MACHCTL_DEVICE_CMD_VAR == eDeviceCommandVar &&
                  MACHCTL_DEVICE_CMD_SHUTTLE == eDeviceCommandShuttle &&
                  MACHCTL_DEVICE_CMD_CUE_UP == eDeviceCommandCueUp &&
                  MACHCTL_DEVICE_CMD_IN_ENTRY == eDeviceCommandInEntry &&
                  MACHCTL_DEVICE_CMD_OUT_ENTRY == eDeviceCommandOutEntry &&
                  MACHCTL_DEVICE_CMD_OTHER == eDeviceCommandOther &&
                  MACHCTL_DEVICE_CMD_DEVICE_TYPE == eDeviceCommandDeviceType &&
                  MACHCTL_DEVICE_CMD_TIME_SENSE == eDeviceCommandTimeSense &&
                  MACHCTL_DEVICE_CMD_STATUS_SENSE == eDeviceCommandStatusSense &&
                  MACHCTL_DEVICE_CMD_BAD_CHECKSUM == eDeviceCommandBadChecksum &&
                  MACHCTL_DEVICE_CMD_PARTIAL_BLOCK == eDeviceCommandPartialBlock,
              "device commands differ");
// TimeFromC casts the host's source straight to the device's enumeration, and IsTimeSource checks
// it against the C names alone. Both hold only while the two sets are equal.
static_assert(MACHCTL_DEVICE_TIME_LTC == eDeviceTimeLtc &&
                  MACHCTL_DEVICE_TIME_VITC == eDeviceTimeVitc &&
                  MACHCTL_DEVICE_TIME_LTC_OR_VITC == eDeviceTimeLtcOrVitc &&
                  MACHCTL_DEVICE_TIME_TIMER1 == eDeviceTimeTimer1 &&
                  MACHCTL_DEVICE_TIME_TIMER2 == eDeviceTimeTimer2 &&
                  MACHCTL_DEVICE_TIME_LTC_USER_BITS == eDeviceTimeLtcUserBits &&
                  MACHCTL_DEVICE_TIME_VITC_USER_BITS == eDeviceTimeVitcUserBits &&
                  MACHCTL_DEVICE_TIME_LTC_CORRECTED == eDeviceTimeLtcCorrected,
              "time sources differ");
// ModelSettingsFromC checks the format by its C names and then casts it to the device's type, with
// no table in between.
static_assert(MACHCTL_FORMAT_NON_DROP == eDeviceTape30 &&
                  MACHCTL_FORMAT_DROP_FRAME == eDeviceTape2997DropFrame &&
                  MACHCTL_FORMAT_25 == eDeviceTape25 && MACHCTL_FORMAT_24 == eDeviceTape24,
              "tape formats differ");
// The command record is laid out alike where a 64-bit member aligns to 4 bytes (32-bit x86
// System V) and where it aligns to 8 (Windows, 64-bit targets).
static_assert(offsetof(machctl_device_command, first_byte_us) % 8 == 0 &&
                  offsetof(machctl_device_command, last_byte_us) % 8 == 0 &&
                  offsetof(machctl_device_command, speed) % 8 == 0 &&
                  sizeof(machctl_device_command) % 8 == 0 &&
                  offsetof(machctl_device_command, reserved) +
                          sizeof(machctl_device_command::reserved) ==
                      sizeof(machctl_device_command),
              "the command record's layout depends on the compiler");

namespace {

using machctl::capi::CopyIn;
using machctl::capi::CopyOut;
using machctl::capi::CopyText;
using machctl::capi::Guarded;
using machctl::capi::Result;

// The members a host's record must have: its size.
const std::size_t kLeastSettingsSize = sizeof(uint32_t);
// A counts record must reach at least as far as naks, so the members that come before it are
// required and those from naks on are optional.
const std::size_t kLeastCountsSize = offsetof(machctl_device_counts, naks);
// The most status bytes a status sense carries.
const int32_t kStatusBytesMost = 15;

// Declared ahead of its definition because the thread's marker below has to name the type.
class Delivering;

// The innermost host callback this thread is in, if any (a callback may serve another device
// by hand, whose callbacks then nest in it): the calls that would serve, stop or free any
// device of these callbacks are refused from there.
thread_local const Delivering* t_Delivering = nullptr;

// CommandToC asks this to decide whether the speed goes into the C record; for other commands the
// record's speed stays 0.
bool IsSpeedCommand(EDeviceCommand command) {
    return command == eDeviceCommandJog || command == eDeviceCommandVar ||
           command == eDeviceCommandShuttle;
}

// The decoded block as the C record: the members its command does not use stay 0.
void CommandToC(const SDeviceCommand& from, machctl_device_command* to) {
    // Clearing the whole record, padding and reserved bytes included, gives the host zeros rather
    // than leftovers of the stack.
    std::memset(to, 0, sizeof *to);
    to->size = sizeof *to;
    to->command = from.command;
    to->first_byte_us = from.firstByteUs;
    to->last_byte_us = from.lastByteUs;
    if (IsSpeedCommand(from.command)) {
        to->speed = from.speed;
    }
    if (from.command == eDeviceCommandCueUp) {
        to->hours = from.hours;
        to->minutes = from.minutes;
        to->seconds = from.seconds;
        to->frames = from.frames;
    }
    if (from.command == eDeviceCommandTimeSense) {
        to->time_source = from.timeSource;
    }
    if (from.command == eDeviceCommandStatusSense) {
        to->status_first = from.statusFirst;
        to->status_count = from.statusCount;
    }
    // The copy is bounded by the smaller of the block's length and the record's array. A longer
    // block would be cut to the array, and block_length then tells the bytes copied, not the bytes
    // received.
    const std::uint32_t length =
        from.blockLength < sizeof to->block ? from.blockLength : sizeof to->block;
    std::memcpy(to->block, from.block, length);
    to->block_length = length;
}

// Serves two directions: it fills the record a host's time callback starts from, and it shapes the
// model's reading for machctl_device_model_time. Values are passed on without range checks.
void TimeToC(const SDeviceTime& from, machctl_device_time* to) {
    std::memset(to, 0, sizeof *to);
    to->size = sizeof *to;
    to->source = from.source;
    to->hours = from.hours;
    to->minutes = from.minutes;
    to->seconds = from.seconds;
    to->frames = from.frames;
    to->drop_frame = from.dropFrame;
    to->colour_frame = from.colourFrame;
    to->user_bits = from.userBits;
}

// The source is cast unchecked, so the caller must have passed it through IsTimeSource first. The
// record's size is ignored, and the hours to frames are taken as the host gave them.
void TimeFromC(const machctl_device_time& from, SDeviceTime* to) {
    to->source = static_cast<EDeviceTimeSource>(from.source);
    to->hours = from.hours;
    to->minutes = from.minutes;
    to->seconds = from.seconds;
    to->frames = from.frames;
    // Any non-zero flag from the host becomes 1, so a drop_frame of 2 or -1 reaches the device as
    // 1.
    to->dropFrame = from.drop_frame != 0 ? 1 : 0;
    to->colourFrame = from.colour_frame != 0 ? 1 : 0;
    to->userBits = from.user_bits;
}

// This is a range test between two end points, not a lookup. A source added outside them would be
// refused until the ends are moved.
bool IsTimeSource(int32_t source) {
    return source >= MACHCTL_DEVICE_TIME_LTC && source <= MACHCTL_DEVICE_TIME_LTC_CORRECTED;
}

// Marks this thread as in the device's callback while it runs.
class Delivering {
  public:
    // The outer marker is saved in the initializer list, before the body replaces it. The markers
    // thus form a linked list through the stack frames of one thread, innermost first, without any
    // allocation.
    explicit Delivering(const void* device) : m_Device(device), m_Outer(t_Delivering) {
        t_Delivering = this;
    }
    // Restoring the outer marker relies on markers ending in the reverse order of their making,
    // which holds because each one is a local variable. It also runs when a callback is left by an
    // exception.
    ~Delivering() { t_Delivering = m_Outer; }
    Delivering(const Delivering&) = delete;
    Delivering& operator=(const Delivering&) = delete;

    // True when this thread is in a callback of the device, however deep.
    static bool Within(const void* device) {
        // If a callback of device A serves device B by hand and B's callback asks, the list is B,
        // then A. Both are found, while a third device C gives false. Looking at the innermost
        // marker alone would miss A.
        for (const Delivering* at = t_Delivering; at != nullptr; at = at->m_Outer) {
            if (at->m_Device == device) {
                return true;
            }
        }
        return false;
    }

  private:
    // Compared by address and not dereferenced here, which is why it can be taken from a device
    // still under construction.
    const void* m_Device;
    const Delivering* m_Outer;
};

// The host's C callbacks as a deck. A status sense the host refuses is answered NAK, undefined
// command: its reply is turned into one when it is shaped.
class CallbackHost final : public CSonyDeviceHost {
  public:
    // The host's record is copied, so it need not outlive machctl_device_new. The functions and
    // the user pointer in it are still used for as long as the device calls back.
    CallbackHost(const machctl_device_host& host, const void* device)
        : m_Host(host), m_Device(device) {}

    void Advance(std::uint64_t nowUs) override {
        // The advance callback is optional; without it the device's time step passes with no
        // effect on the host.
        if (m_Host.advance != nullptr) {
            Delivering during(m_Device);
            m_Host.advance(nowUs, m_Host.user);
        }
    }

    // The callback is called without a null test because machctl_device_new refuses a host that
    // lacks it. The record lives on this stack frame, so the host must copy what it wants to keep.
    unsigned char Command(const SDeviceCommand& command) override {
        machctl_device_command record;
        CommandToC(command, &record);
        Delivering during(m_Device);
        return m_Host.command(&record, m_Host.user);
    }

    void Status(unsigned char* status) override {
        int32_t given = 0;
        {
            // The inner scope ends the marker as soon as the host returns, so it covers the
            // callback and nothing after it.
            Delivering during(m_Device);
            given = m_Host.status(status, m_Host.user);
        }
        // This call has no way to return a refusal, so it is remembered in m_StatusRefused for
        // Shape. The status is cleared as well, since the host may have written part of it before
        // refusing.
        if (given == 0) {
            std::memset(status, 0, DEVICE_STATUS_BYTES);
            m_StatusRefused = true;
        }
    }

    bool Time(SDeviceTime* time) override {
        // The time callback is optional; a host without one is treated like a host that has no
        // time to give.
        if (m_Host.time == nullptr) {
            return false;
        }
        machctl_device_time record;
        // The record starts from the device's own values, so the host sees the source being asked
        // for and may leave members as they are.
        TimeToC(*time, &record);
        int32_t given = 0;
        {
            Delivering during(m_Device);
            given = m_Host.time(&record, m_Host.user);
        }
        // The host's source is checked before TimeFromC casts it. On refusal the device's time is
        // left untouched, because the host wrote to the separate record.
        if (given == 0 || !IsTimeSource(record.source)) {
            return false;
        }
        TimeFromC(record, time);
        return true;
    }

    // Relies on Status having been called earlier for the same command. The reply already built
    // from the cleared status is overwritten in place, and its count becomes the length that
    // EncodeNak returns.
    void Shape(const SDeviceCommand& command, SDeviceReply* reply) override {
        if (m_StatusRefused && command.command == eDeviceCommandStatusSense) {
            reply->count = static_cast<std::uint32_t>(
                machctl::device::EncodeNak(DEVICE_NAK_UNDEFINED_COMMAND, reply->bytes));
        }
        // Cleared for whatever command is shaped, so one refusal affects at most one reply and
        // cannot turn a later status sense into a NAK.
        m_StatusRefused = false;
    }

  private:
    // The host's record by value: two callbacks in it are required, command and status, and two
    // may be null, advance and time.
    machctl_device_host m_Host;
    const void* m_Device;
    bool m_StatusRefused = false;
};

// The model's calls under its lock, so that the host's readings from another thread see it
// whole; a device of the host's callbacks has none.
class ModelHost final : public CSonyDeviceHost {
  public:
    // The model is borrowed, not owned, and is null in a device that answers through the host's
    // callbacks. The methods dereference it without a test, so such a device must not be bound to
    // this host.
    explicit ModelHost(machctl_device_model* model) : m_Model(model) {}

    // The bodies come after machctl_device_model is defined, since they need its members and the
    // lock holder.
    void Advance(std::uint64_t nowUs) override;
    unsigned char Command(const SDeviceCommand& command) override;
    void Status(unsigned char* status) override;
    bool Time(SDeviceTime* time) override;

  private:
    machctl_device_model* m_Model;
};

}  // namespace

// The deck and the lock that guards it, behind the opaque model handle. The constructor can end
// with a null lock; machctl_device_model_new checks for that and gives no such model to the host.
struct machctl_device_model {
    explicit machctl_device_model(const SDeviceModelSettings* settings)
        : m_Model(settings), m_Lock(machctl::platform::CreateRecursiveLock()) {}
    ~machctl_device_model() {
        // A null lock occurs when its creation failed and machctl_device_model_new deletes the
        // half-made model.
        if (m_Lock != nullptr) {
            machctl::platform::DestroyLock(m_Lock);
        }
    }
    machctl_device_model(const machctl_device_model&) = delete;
    machctl_device_model& operator=(const machctl_device_model&) = delete;

    CSonyDeviceModel m_Model;
    machctl::platform::LockHandle m_Lock;

    // Because this operator new is noexcept, a failed allocation makes the new expression yield
    // null without running the constructor. Callers therefore test the pointer instead of catching
    // an exception.
    static void* operator new(std::size_t bytes) noexcept;
    static void operator delete(void* block) noexcept;
};

MACHCTL_DEFINE_LIBRARY_HEAP(machctl_device_model)

namespace {

// Holds a model's lock for its lifetime.
class ModelLock {
  public:
    // Needs a model whose lock was created. It keeps the lock's handle rather than the model, so
    // release does not go through the model again.
    explicit ModelLock(machctl_device_model& model) : m_Lock(model.m_Lock) {
        machctl::platform::AcquireLock(m_Lock);
    }
    ~ModelLock() { machctl::platform::ReleaseLock(m_Lock); }
    ModelLock(const ModelLock&) = delete;
    ModelLock& operator=(const ModelLock&) = delete;

  private:
    machctl::platform::LockHandle m_Lock;
};

}  // namespace

// The lock covers this single call, as in the three methods below. A reading from another thread
// can therefore fall between two calls the device makes for one block, but not inside one of them.
void ModelHost::Advance(std::uint64_t nowUs) {
    ModelLock held(*m_Model);
    m_Model->m_Model.Advance(nowUs);
}

unsigned char ModelHost::Command(const SDeviceCommand& command) {
    ModelLock held(*m_Model);
    return m_Model->m_Model.Command(command);
}

void ModelHost::Status(unsigned char* status) {
    ModelLock held(*m_Model);
    m_Model->m_Model.Status(status);
}

// The time is written while the lock is held, so its members all belong to the same state of the
// model.
bool ModelHost::Time(SDeviceTime* time) {
    ModelLock held(*m_Model);
    return m_Model->m_Model.Time(time);
}

// The opaque device handle. It holds both kinds of host, and the constructor chosen binds m_Device
// to one of them for life; the other stays idle.
struct machctl_device {
    machctl_device(const machctl_device_host& host, const SDeviceSettings& settings)
        : m_Callbacks(host, this), m_Models(nullptr), m_Device(m_Callbacks, &settings) {}
    // The callback host gets an empty record, whose null functions are not reached because the
    // device is bound to m_Models. ModelHost sets no marker, so InCallback is false for such a
    // device unless this changes.
    machctl_device(machctl_device_model& model, const SDeviceSettings& settings)
        : m_Callbacks(machctl_device_host{}, this),
          m_Models(&model),
          m_Device(m_Models, &settings) {}

    // True on the thread of one of its own callbacks.
    bool InCallback() const { return Delivering::Within(this); }

    // The order of these members matters. Both hosts are constructed before m_Device, which is
    // given a reference to one of them, and they are destroyed after it, so the device does not
    // outlive its host.
    CallbackHost m_Callbacks;
    ModelHost m_Models;
    CSonyDevice m_Device;

    static void* operator new(std::size_t bytes) noexcept;
    static void operator delete(void* block) noexcept;
};

MACHCTL_DEFINE_LIBRARY_HEAP(machctl_device)

namespace {

// A call that serves, stops or frees the device: refused from its own callbacks.
template <typename Operation>
machctl_result OnDevice(machctl_device* device, Operation operation) {
    // The refusal concerns the calling thread alone, as the marker is thread-local. A null device
    // gets the same result as a call made from inside a callback.
    if (device == nullptr || device->InCallback()) {
        return MACHCTL_ERR_INVALID_ARGUMENT;
    }
    return Guarded([&] { return operation(device->m_Device); });
}

// A call that moves bytes through the device by the host's hand: not while its thread serves
// it either.
template <typename Operation>
machctl_result ByHand(machctl_device* device, Operation operation) {
    // The null and callback tests of OnDevice come first, so IsRunning is asked of a device that
    // exists. While the device runs, its own thread moves the bytes, and a second mover is
    // refused.
    return OnDevice(device, [&](CSonyDevice& served) {
        return served.IsRunning() != 0 ? MACHCTL_ERR_INVALID_ARGUMENT : operation(served);
    });
}

// A reading: allowed from the callbacks.
template <typename Out, typename Query>
machctl_result Read(machctl_device* device, Out* out, Query query) {
    // Unlike OnDevice this has no InCallback test, so a host may ask from inside its callbacks. On
    // a null argument nothing is written.
    if (device == nullptr || out == nullptr) {
        return MACHCTL_ERR_INVALID_ARGUMENT;
    }
    return Guarded([&] {
        *out = query(device->m_Device);
        return MACHCTL_OK;
    });
}

// Text that CopyText cannot place in the host's buffer is reported as an invalid argument, the
// same result as a null buffer.
machctl_result TextOut(const char* text, char* out, std::size_t size) {
    if (out == nullptr) {
        return MACHCTL_ERR_INVALID_ARGUMENT;
    }
    return CopyText(text, out, size) ? MACHCTL_OK : MACHCTL_ERR_INVALID_ARGUMENT;
}

// The common path of the model's calls below: the operation runs with the lock held and its result
// is returned after the lock is released, also when the operation leaves by an exception.
template <typename Operation>
machctl_result OnModel(machctl_device_model* model, Operation operation) {
    if (model == nullptr) {
        return MACHCTL_ERR_INVALID_ARGUMENT;
    }
    return Guarded([&] {
        ModelLock held(*model);
        return operation(model->m_Model);
    });
}

// Used both to report the defaults and, in SettingsFromC, as the base that the host's record is
// laid over.
machctl_device_settings SettingsToC(const SDeviceSettings& from) {
    machctl_device_settings to;
    // Clears padding and members not set below, so the bytes copied to a host are defined.
    std::memset(&to, 0, sizeof to);
    to.size = sizeof to;
    to.device_type[0] = from.deviceType[0];
    to.device_type[1] = from.deviceType[1];
    to.answers_device_type = from.answersDeviceType;
    to.nak_partial_blocks = from.nakPartialBlocks;
    to.status_bytes_limit = from.statusBytesLimit;
    to.reply_delay_us = from.replyDelayUs;
    return to;
}

// The host's settings over the defaults; false when they are out of range.
bool SettingsFromC(const machctl_device_settings* given, SDeviceSettings* to) {
    *to = DeviceDefaultSettings();
    if (given == nullptr) {
        return true;
    }
    // The defaults are first put in the C form, so a member that CopyIn does not bring over from
    // the host's record keeps its default instead of being undefined.
    machctl_device_settings settings = SettingsToC(*to);
    CopyIn(*given, &settings);
    // The limit must lie from 1 to 15: 0 and 16 are both refused. On refusal the result still
    // holds the plain defaults, since none of the host's values have been stored yet.
    if (settings.status_bytes_limit < 1 || settings.status_bytes_limit > kStatusBytesMost) {
        return false;
    }
    to->deviceType[0] = settings.device_type[0];
    to->deviceType[1] = settings.device_type[1];
    // Flags are brought to 0 or 1 here, so the device does not see other values a C host may use
    // for true.
    to->answersDeviceType = settings.answers_device_type != 0 ? 1 : 0;
    to->nakPartialBlocks = settings.nak_partial_blocks != 0 ? 1 : 0;
    to->statusBytesLimit = settings.status_bytes_limit;
    to->replyDelayUs = settings.reply_delay_us;
    return true;
}

// Each part is narrowed to 8 bits, which fits the one use here, reporting the default settings.
// The format is a fixed filler: the tape's real format travels in the settings' own format member.
machctl_timecode PointToC(const std::int32_t (&point)[4]) {
    machctl_timecode to;
    to.hours = static_cast<uint8_t>(point[0]);
    to.minutes = static_cast<uint8_t>(point[1]);
    to.seconds = static_cast<uint8_t>(point[2]);
    to.frames = static_cast<uint8_t>(point[3]);
    to.format = MACHCTL_FORMAT_NON_DROP;
    return to;
}

// The point's format is dropped, so a host that sets it there changes nothing; the format member
// of the model settings decides. The parts are not range-checked here.
void PointFromC(const machctl_timecode& from, std::int32_t (&point)[4]) {
    point[0] = from.hours;
    point[1] = from.minutes;
    point[2] = from.seconds;
    point[3] = from.frames;
}

// As with the device's settings, this gives the defaults to the host and also the base that a
// host's record is laid over.
machctl_device_model_settings ModelSettingsToC(const SDeviceModelSettings& from) {
    machctl_device_model_settings to;
    std::memset(&to, 0, sizeof to);
    to.size = sizeof to;
    to.format = from.format;
    to.tape_start = PointToC(from.tapeStart);
    to.position = PointToC(from.position);
    to.length_seconds = from.lengthSeconds;
    to.cassette_in = from.cassetteIn;
    to.local = from.local;
    to.user_bits = from.userBits;
    return to;
}

bool ModelSettingsFromC(const machctl_device_model_settings& given, SDeviceModelSettings* to) {
    *to = DeviceModelDefaultSettings();
    // Starting from the defaults in C form keeps a default for each member that CopyIn leaves
    // alone.
    machctl_device_model_settings settings = ModelSettingsToC(*to);
    CopyIn(given, &settings);
    // The range check makes the cast below valid, given the equal values asserted at the top. The
    // two points and the length are not checked here; machctl_device_model_new learns of unusable
    // ones from the model's IsValid.
    if (settings.format < MACHCTL_FORMAT_NON_DROP || settings.format > MACHCTL_FORMAT_24) {
        return false;
    }
    to->format = static_cast<EDeviceTapeFormat>(settings.format);
    PointFromC(settings.tape_start, to->tapeStart);
    PointFromC(settings.position, to->position);
    to->lengthSeconds = settings.length_seconds;
    to->cassetteIn = settings.cassette_in != 0 ? 1 : 0;
    to->local = settings.local != 0 ? 1 : 0;
    to->userBits = settings.user_bits;
    return true;
}

}  // namespace

extern "C" {

// The host sets the size member before the call, as it tells how large its record is. A size too
// small to hold even that member is refused.
machctl_result MACHCTL_C_CALL machctl_device_default_settings(machctl_device_settings* settings) {
    if (settings == nullptr || settings->size < kLeastSettingsSize) {
        return MACHCTL_ERR_INVALID_ARGUMENT;
    }
    CopyOut(SettingsToC(DeviceDefaultSettings()), settings);
    return MACHCTL_OK;
}

machctl_result MACHCTL_C_CALL machctl_device_new(const machctl_device_host* host,
                                                 machctl_device_model* model,
                                                 const machctl_device_settings* settings,
                                                 machctl_device** device) {
    if (device == nullptr) {
        return MACHCTL_ERR_INVALID_ARGUMENT;
    }
    *device = nullptr;
    // The host's record must be complete, unlike a settings record, because CallbackHost copies it
    // by plain assignment of the whole structure. The advance and time callbacks may be null.
    const bool hostIsWhole = host != nullptr && host->size >= sizeof(machctl_device_host) &&
                             host->command != nullptr && host->status != nullptr;
    // Exactly one of host and model must be given. With both null the comparison is true == true,
    // with both set it is false == false, and either way the call is refused.
    if ((host == nullptr) == (model == nullptr) || (host != nullptr && !hostIsWhole) ||
        (settings != nullptr && settings->size < kLeastSettingsSize)) {
        return MACHCTL_ERR_INVALID_ARGUMENT;
    }
    SDeviceSettings chosen;
    // Null settings pass this step and leave the defaults in chosen.
    if (!SettingsFromC(settings, &chosen)) {
        return MACHCTL_ERR_INVALID_ARGUMENT;
    }
    return Guarded([&] {
        *device = host != nullptr ? new machctl_device(*host, chosen)
                                  : new machctl_device(*model, chosen);
        // The allocation reports failure by null, which is tested here; the host's handle is then
        // null as well.
        return *device != nullptr ? MACHCTL_OK : MACHCTL_ERR_OUT_OF_MEMORY;
    });
}

// Null is accepted and ignored. A model given to the device is not freed with it and remains the
// host's to free.
void MACHCTL_C_CALL machctl_device_free(machctl_device* device) {
    // From its own callback the device is in the middle of a block: it is not freed.
    if (device != nullptr && !device->InCallback()) {
        delete device;
    }
}

// The address is tested here because OnDevice knows only the device; whether it can be opened is
// decided by the device and turned into a C result.
machctl_result MACHCTL_C_CALL machctl_device_open(machctl_device* device, const char* address) {
    if (address == nullptr) {
        return MACHCTL_ERR_INVALID_ARGUMENT;
    }
    return OnDevice(device, [&](CSonyDevice& served) { return Result(served.Open(address)); });
}

// Refused from the device's own callbacks, where the line is still in use by the block being
// answered.
machctl_result MACHCTL_C_CALL machctl_device_close(machctl_device* device) {
    return OnDevice(device, [](CSonyDevice& served) {
        served.Close();
        return MACHCTL_OK;
    });
}

machctl_result MACHCTL_C_CALL machctl_device_is_open(machctl_device* device, int32_t* open) {
    return Read(device, open, [](CSonyDevice& served) { return int32_t{served.IsOpen()}; });
}

// Allowed from the callbacks, as it goes neither through OnDevice nor changes the device. The path
// is copied into the host's buffer, so the host holds no pointer into the device.
machctl_result MACHCTL_C_CALL machctl_device_line_path(machctl_device* device, char* path,
                                                       size_t size) {
    if (device == nullptr) {
        return MACHCTL_ERR_INVALID_ARGUMENT;
    }
    return TextOut(device->m_Device.LinePath(), path, size);
}

machctl_result MACHCTL_C_CALL machctl_device_line_error(machctl_device* device, char* text,
                                                        size_t size) {
    if (device == nullptr) {
        return MACHCTL_ERR_INVALID_ARGUMENT;
    }
    return TextOut(device->m_Device.LineError(), text, size);
}

machctl_result MACHCTL_C_CALL machctl_device_start(machctl_device* device) {
    return OnDevice(device, [](CSonyDevice& served) { return Result(served.Start()); });
}

// Succeeds whenever the call is allowed, since Stop has no result to pass on. Freeing the device
// from a callback is refused in the same way, but silently.
machctl_result MACHCTL_C_CALL machctl_device_stop(machctl_device* device) {
    return OnDevice(device, [](CSonyDevice& served) {
        served.Stop();
        return MACHCTL_OK;
    });
}

machctl_result MACHCTL_C_CALL machctl_device_is_running(machctl_device* device, int32_t* running) {
    return Read(device, running, [](CSonyDevice& served) { return int32_t{served.IsRunning()}; });
}

// A plain reading, so it also works from a callback and while the device is running.
machctl_result MACHCTL_C_CALL machctl_device_poll_handle(machctl_device* device, intptr_t* handle) {
    return Read(device, handle, [](CSonyDevice& served) { return served.PollHandle(); });
}

// For a host that serves the device on its own thread. After machctl_device_start it is refused
// for as long as the device is running.
machctl_result MACHCTL_C_CALL machctl_device_service(machctl_device* device) {
    return ByHand(device, [](CSonyDevice& served) { return Result(served.Service()); });
}

machctl_result MACHCTL_C_CALL machctl_device_next_deadline_us(machctl_device* device,
                                                              uint64_t* deadline) {
    return Read(device, deadline, [](CSonyDevice& served) { return served.NextDeadlineUs(); });
}

// Needs no device, because the clock is a static function of the class.
uint64_t MACHCTL_C_CALL machctl_device_now_us(void) {
    return CSonyDevice::NowUs();
}

machctl_result MACHCTL_C_CALL machctl_device_receive(machctl_device* device, const uint8_t* bytes,
                                                     size_t count, uint64_t now_us) {
    // Null bytes are accepted with a count of 0, which lets a host pass on an empty read as it is.
    if (bytes == nullptr && count != 0) {
        return MACHCTL_ERR_INVALID_ARGUMENT;
    }
    return ByHand(device, [&](CSonyDevice& served) {
        // The result tells that the bytes were handed over, not that they formed a good block;
        // errors in them show in the replies and the counts.
        served.Receive(bytes, count, now_us);
        return MACHCTL_OK;
    });
}

machctl_result MACHCTL_C_CALL machctl_device_take_due(machctl_device* device, uint64_t now_us,
                                                      uint8_t* out, size_t capacity, size_t* taken,
                                                      uint64_t* due_us) {
    // Tested before ByHand because taken is set to 0 ahead of the device's checks. A call refused
    // for the device, null or running, therefore still leaves a count of 0.
    if (out == nullptr || taken == nullptr) {
        return MACHCTL_ERR_INVALID_ARGUMENT;
    }
    *taken = 0;
    return ByHand(device, [&](CSonyDevice& served) {
        *taken = served.TakeDue(now_us, out, capacity, due_us);
        return MACHCTL_OK;
    });
}

machctl_result MACHCTL_C_CALL machctl_device_get_counts(machctl_device* device,
                                                        machctl_device_counts* counts) {
    if (device == nullptr || counts == nullptr || counts->size < kLeastCountsSize) {
        return MACHCTL_ERR_INVALID_ARGUMENT;
    }
    // The full record is built locally and CopyOut hands it over, so a host whose record ends
    // before the later counts can still be served.
    machctl_device_counts filled;
    std::memset(&filled, 0, sizeof filled);
    filled.size = sizeof filled;
    filled.blocks = device->m_Device.GetBlocks();
    filled.naks = device->m_Device.GetNaks();
    filled.abandoned = device->m_Device.GetAbandoned();
    filled.overruns = device->m_Device.GetOverruns();
    CopyOut(filled, counts);
    return MACHCTL_OK;
}

machctl_result MACHCTL_C_CALL
machctl_device_model_default_settings(machctl_device_model_settings* settings) {
    if (settings == nullptr || settings->size < kLeastSettingsSize) {
        return MACHCTL_ERR_INVALID_ARGUMENT;
    }
    CopyOut(ModelSettingsToC(DeviceModelDefaultSettings()), settings);
    return MACHCTL_OK;
}

// The model pointer is set to null only after the arguments pass the first test; a settings record
// that is too small leaves it as it was.
machctl_result MACHCTL_C_CALL machctl_device_model_new(
    const machctl_device_model_settings* settings, machctl_device_model** model) {
    if (model == nullptr || (settings != nullptr && settings->size < kLeastSettingsSize)) {
        return MACHCTL_ERR_INVALID_ARGUMENT;
    }
    *model = nullptr;
    SDeviceModelSettings chosen = DeviceModelDefaultSettings();
    if (settings != nullptr && !ModelSettingsFromC(*settings, &chosen)) {
        return MACHCTL_ERR_INVALID_ARGUMENT;
    }
    return Guarded([&] {
        machctl_device_model* made = new machctl_device_model(&chosen);
        // The null test comes first, so the lock is looked at only in a model that exists.
        // Deleting null does nothing, so one branch serves both failures.
        if (made == nullptr || made->m_Lock == nullptr) {
            delete made;
            return MACHCTL_ERR_OUT_OF_MEMORY;
        }
        // A model that fell back to its defaults could not hold the settings (or its state).
        if (made->m_Model.IsValid() == 0) {
            delete made;
            // With null settings the defaults themselves were used, so they cannot be at fault and
            // the failure is counted as a lack of memory.
            return settings != nullptr ? MACHCTL_ERR_INVALID_ARGUMENT : MACHCTL_ERR_OUT_OF_MEMORY;
        }
        *model = made;
        return MACHCTL_OK;
    });
}

// Devices made on this model keep a bare pointer to it, so they must be freed first. Null is
// ignored.
void MACHCTL_C_CALL machctl_device_model_free(machctl_device_model* model) {
    delete model;
}

machctl_result MACHCTL_C_CALL machctl_device_model_time(machctl_device_model* model,
                                                        machctl_device_time* time) {
    if (time == nullptr || time->size < kLeastSettingsSize) {
        return MACHCTL_ERR_INVALID_ARGUMENT;
    }
    return OnModel(model, [&](CSonyDeviceModel& deck) {
        // The source is set before the call so that the model is asked for its LTC time; the other
        // members start at 0.
        SDeviceTime reading{};
        reading.source = eDeviceTimeLtc;
        deck.GetTime(&reading);
        machctl_device_time filled;
        TimeToC(reading, &filled);
        // Copied to the host with the lock still held, from a record filled completely beforehand.
        CopyOut(filled, time);
        return MACHCTL_OK;
    });
}

machctl_result MACHCTL_C_CALL machctl_device_model_transport(machctl_device_model* model,
                                                             char* name, size_t size) {
    return OnModel(model, [&](CSonyDeviceModel& deck) {
        // The name is copied out before the lock is released, so the host gets text that belongs
        // to one state of the deck. A null buffer is refused by TextOut.
        return TextOut(deck.GetTransportName(), name, size);
    });
}

machctl_result MACHCTL_C_CALL machctl_device_model_speed(machctl_device_model* model,
                                                         double* speed) {
    // Tested before the lock is taken, since the operation writes through the pointer without
    // looking at it. A refused call leaves the host's value alone.
    if (speed == nullptr) {
        return MACHCTL_ERR_INVALID_ARGUMENT;
    }
    return OnModel(model, [&](CSonyDeviceModel& deck) {
        *speed = deck.GetSpeed();
        return MACHCTL_OK;
    });
}

machctl_result MACHCTL_C_CALL machctl_device_model_set_local(machctl_device_model* model,
                                                             int32_t local) {
    return OnModel(model, [&](CSonyDeviceModel& deck) {
        // Any non-zero value counts as local and is passed on as 1.
        deck.SetLocal(local != 0 ? 1 : 0);
        return MACHCTL_OK;
    });
}

// Takes the model's lock like the readings, so the cassette does not change in the middle of a
// call the device is making on another thread.
machctl_result MACHCTL_C_CALL machctl_device_model_insert_cassette(machctl_device_model* model) {
    return OnModel(model, [](CSonyDeviceModel& deck) {
        deck.InsertCassette();
        return MACHCTL_OK;
    });
}

}  // extern "C"
