// The ready host: the deck emulator's tape transport behind a CSonyDevice.
#include "device/SonyDeviceModel.h"

#include <cstring>
#include <new>

#include "emulator/DeckModel.h"
#include "platform/LibraryHeap.h"
#include "platform/Platform.h"

namespace {

using machctl::emulator::DeckConfig;
using machctl::emulator::Label;
using machctl::emulator::TapeFormat;

// Hours, minutes, seconds, frames.
Label LabelOfFields(const std::int32_t (&fields)[4]) {
    Label label;
    label.hours = fields[0];
    label.minutes = fields[1];
    label.seconds = fields[2];
    label.frames = fields[3];
    return label;
}

// The deck a host's settings describe; false when the tape cannot be so (a format of no
// kind, a label its counting skips, a position off the tape).
bool ConfigOf(const SDeviceModelSettings& settings, DeckConfig* config) {
    const TapeFormat formats[] = {TapeFormat::NonDrop30, TapeFormat::DropFrame2997,
                                  TapeFormat::Pal25, TapeFormat::Film24};
    if (settings.format < eDeviceTape30 || settings.format > eDeviceTape24) {
        return false;
    }
    config->format = formats[settings.format];
    config->tapeStart = LabelOfFields(settings.tapeStart);
    config->position = LabelOfFields(settings.position);
    config->lengthSeconds = settings.lengthSeconds;
    config->cassetteIn = settings.cassetteIn != 0;
    config->local = settings.local != 0;
    config->userBits = settings.userBits;
    // A tape of at most a day that starts at a label of the day (where drop-frame counting
    // skips it too, as the emulator's tapes may), standing on one of its labels.
    const TapeFormat nominal =
        config->format == TapeFormat::DropFrame2997 ? TapeFormat::NonDrop30 : config->format;
    const long first = CountOf(config->tapeStart, config->format);
    const long position = CountOf(config->position, config->format);
    const long last =
        first + static_cast<long>(settings.lengthSeconds * FramesPerSecond(config->format));
    return settings.lengthSeconds > 0 && settings.lengthSeconds <= 24 * 3600 &&
           IsLabelOf(config->tapeStart, nominal) && IsLabelOf(config->position, config->format) &&
           position >= first && position <= last;
}

}  // namespace

struct CSonyDeviceModel::State {
    explicit State(const DeckConfig& config) : model(config) {}
    machctl::emulator::DeckModel model;
    bool valid = false;
};

SDeviceModelSettings DeviceModelDefaultSettings() {
    SDeviceModelSettings settings{};
    settings.size = sizeof(SDeviceModelSettings);
    settings.format = eDeviceTape30;
    const std::int32_t tapeStart[4] = {0, 59, 0, 0};
    const std::int32_t position[4] = {1, 0, 0, 0};
    std::memcpy(settings.tapeStart, tapeStart, sizeof tapeStart);
    std::memcpy(settings.position, position, sizeof position);
    settings.lengthSeconds = 7200;
    settings.cassetteIn = 1;
    settings.local = 0;
    settings.userBits = 0;
    return settings;
}

CSonyDeviceModel::CSonyDeviceModel(const SDeviceModelSettings* settings) : m_State(nullptr) {
    SDeviceModelSettings given = DeviceModelDefaultSettings();
    if (settings != nullptr) {
        // A host built against an earlier library gives a shorter structure: the rest stays.
        const std::size_t size = settings->size < sizeof given ? settings->size : sizeof given;
        std::memcpy(&given, settings, size);
        given.size = sizeof given;
    }
    DeckConfig config;
    const bool held = ConfigOf(given, &config);
    if (!held) {
        config = DeckConfig();
        const SDeviceModelSettings defaults = DeviceModelDefaultSettings();
        ConfigOf(defaults, &config);
    }
    void* block = machctl::platform::HeapAllocate(sizeof(State));
    if (block == nullptr) {
        return;
    }
    try {
        m_State = new (block) State(config);
        m_State->valid = held;
    } catch (const std::bad_alloc&) {
        machctl::platform::HeapRelease(block);  // the model's tables did not fit
    }
}

CSonyDeviceModel::~CSonyDeviceModel() {
    if (m_State != nullptr) {
        m_State->~State();
        machctl::platform::HeapRelease(m_State);
    }
}

MACHCTL_DEFINE_LIBRARY_HEAP(CSonyDeviceModel)

unsigned char CSonyDeviceModel::IsValid() {
    return m_State != nullptr && m_State->valid ? 1 : 0;
}

void CSonyDeviceModel::Advance(std::uint64_t nowUs) {
    if (m_State != nullptr) {
        m_State->model.Advance(nowUs);
    }
}

unsigned char CSonyDeviceModel::Command(const SDeviceCommand& command) {
    return m_State != nullptr ? m_State->model.Command(command) : DEVICE_NAK_UNDEFINED_COMMAND;
}

void CSonyDeviceModel::Status(unsigned char* status) {
    if (m_State != nullptr) {
        m_State->model.Status(status);
    }
}

bool CSonyDeviceModel::Time(SDeviceTime* time) {
    return m_State != nullptr && m_State->model.Time(time);
}

void CSonyDeviceModel::GetTime(SDeviceTime* time) {
    std::memset(time, 0, sizeof *time);
    time->source = eDeviceTimeTimer1;  // the continuous count at the tape's position
    if (m_State != nullptr) {
        m_State->model.Time(time);
    }
}

const char* CSonyDeviceModel::GetTransportName() {
    return m_State != nullptr ? TransportName(m_State->model.Mode()) : "";
}

double CSonyDeviceModel::GetSpeed() {
    return m_State != nullptr ? m_State->model.Speed() : 0;
}

void CSonyDeviceModel::SetLocal(unsigned char local) {
    if (m_State != nullptr) {
        m_State->model.SetLocal(local != 0);
    }
}

void CSonyDeviceModel::InsertCassette() {
    if (m_State != nullptr) {
        m_State->model.InsertCassette();
    }
}
