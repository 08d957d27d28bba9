/*
 * Answers one client's commands for one deck and tells it of the deck's changes. Handle finds a
 * request's handler in kCommands; questions are answered at once from the hub's view of the deck,
 * while tape commands go through Submit, whose callback sends the reply once the outcome is known
 * and then calls the client's Ready. Handlers refuse a bad request with one error reply before
 * anything is submitted. Separately, the hub's observer calls lead to Notice, which compares the
 * view with the state last seen and sends the changes the client has switched on.
 */
#include "tools/serve/HyperDeckSession.h"

#include <cstdint>
#include <vector>

#include "sony/SonyStatus.h"
#include "timecode/TimeCode.h"
#include "tools/Describe.h"
#include "tools/machctl/Arguments.h"
#include "tools/machctl/DeckMachine.h"

namespace machctl_serve {

using hyperdeck::Params;
using hyperdeck::Request;
namespace key = hyperdeck::key;

namespace {

// The 9-pin transport states as the protocol's transport status; `moving` says whether the
// view's speed is told or 0. Recording is the status's REC bit, over whatever state it shows.
struct TransportRow {
    EMachineState state;
    const char* status;
    bool moving;
};
// DescribeTransport looks rows up by state, so their order is free, but no state may stand twice:
// the last match would win.
const TransportRow kTransportRows[] = {
    {eMachineStatePlay, "play", true},           {eMachineStateStop, "stopped", false},
    {eMachineStatePause, "stopped", false},  // a still picture
    {eMachineStateCued, "stopped", false},   // cued up, still
    {eMachineStateFastForward, "forward", true}, {eMachineStateRewind, "rewind", true},
    {eMachineStateShuttle, "shuttle", true},     {eMachineStateJog, "jog", true},
    {eMachineStateNoTape, "preview", false},  // nothing to play: the deck shows its input
};
// A state not yet known (or none of the above): as without a tape.
const TransportRow kUnknownTransport = {eMachineStateUnknown, "preview", false};
const char kRecordStatus[] = "record";
// Also the divisor that turns a percentage into the ratio given to the machine: 150 becomes 1.5.
const int kPlaySpeed = 100;
// Play and shuttle speeds, in percent of play either way.
const long kFastestSpeed = 5000;

// Not to be confused with key::kSlotId and key::kClipId: those are the keys "slot id" and "clip
// id", these the value "1". Leaving out the `key::` still compiles and changes the meaning.
const char kSlotId[] = "1";  // the tape, the one slot
const char kClipId[] = "1";  // the tape's one clip
const char kNone[] = "none";
const char kTrue[] = "true";
const char kFalse[] = "false";
const char kStart[] = "start";
const char kEnd[] = "end";
// The clip: the timecode's whole day.
const std::uint32_t kClipStartWord = 0;  // 00:00:00:00
const char kClipDuration[] = "24:00:00:00";
const char kUnknownModel[] = "9-pin deck";
const char kSlotName[] = "tape";
// Nothing of a tape deck's setup is changed over the network: the fields `configuration` gives.
const Params kConfigurationFields = {
    {"video input", "SDI"}, {"audio input", "embedded"}, {"file format", "tape"}};
// How much of a client's unknown command name a reply repeats.
const std::size_t kEchoedName = 40;

const char* Bool(bool value) {
    return value ? kTrue : kFalse;
}

// The match is exact, and the framer leaves the case of values alone, so "True" is refused. *value
// is untouched on failure, which keeps the caller's default.
bool ParseBool(const std::string& text, bool* value) {
    if (text == kTrue || text == kFalse) {
        *value = text == kTrue;
        return true;
    }
    return false;
}

// The format the view's readings count under (the deck's tag, else the rate's own).
ETimeCodeFormat CountingFormat(const DeckView& view) {
    // A rate other than 25 or 24 without a tag counts as non-drop.
    if (view.format != eTimeCodeFormatUndetermined) {
        return view.format;
    }
    switch (view.framesPerSecond) {
        case 25:
            return eTimeCodeFormat25;
        case 24:
            return eTimeCodeFormat24;
        default:
            return eTimeCodeFormatNonDrop;
    }
}

std::string TimecodeText(const DeckView& view, std::uint32_t word) {
    CTimeCode value(CountingFormat(view));
    value.SetEncodedTimeCodeHMSF(static_cast<long>(word));
    return machctl_tools::TimeCodeText(value);
}

std::string CurrentTimecode(const DeckView& view) {
    return TimecodeText(view, view.hasTime ? view.timeWord : kClipStartWord);
}

// The view's time as a count of frames from 00:00:00:00, under the same format as the text of
// CurrentTimecode; 0 while no time has been read.
long TimelinePosition(const DeckView& view) {
    CTimeCode value(CountingFormat(view));
    value.SetEncodedTimeCodeHMSF(static_cast<long>(view.hasTime ? view.timeWord : kClipStartWord));
    return value.GetTotalFrames();
}

// Frames in the timecode's day: the clip's length.
long DayFrames(const DeckView& view) {
    // The day's last frame plus one, so valid timeline positions run from 0 to this value less
    // one. At 25 frames the last is 23:59:59:24, number 2159999, and the day has 2160000. Counting
    // through CTimeCode lets the view's format decide how frames are numbered.
    CTimeCode last(CountingFormat(view));
    last.SetHours(23);
    last.SetMinutes(59);
    last.SetSeconds(59);
    last.SetFrames(static_cast<unsigned char>(view.framesPerSecond - 1));
    return last.GetTotalFrames() + 1;
}

const char* VideoFormat(const DeckView& view) {
    switch (view.framesPerSecond) {
        case 25:
            return "PAL";
        case 24:
            return "1080p24";
        default:
            return "NTSC";
    }
}

std::string Model(const DeckView& view) {
    return view.model.empty() ? kUnknownModel : view.model;
}

const char* SlotStatus(const DeckView& view) {
    // The line's health comes first: tapeIn is looked at only while the deck answers, so a lost
    // deck shows "error" and not "empty".
    switch (view.line) {
        case LineHealth::Connecting:
            return "mounting";
        case LineHealth::Lost:
        case LineHealth::Absent:
            return "error";
        case LineHealth::Answering:
            break;
    }
    return view.tapeIn ? "mounted" : "empty";
}

bool HasClip(const DeckView& view) {
    return view.line == LineHealth::Answering && view.tapeIn;
}

// "+00:00:01:00" and "-00:00:00:05" as frames at the tape's rate; false for anything else.
// *signedText tells whether a sign led (else the value is an absolute timecode's word).
bool ParseTimecodeValue(const std::string& text, const DeckView& view, bool* relative, long* frames,
                        std::uint32_t* word) {
    *relative = !text.empty() && (text[0] == '+' || text[0] == '-');
    // The sign is cut off before parsing and put back on the count. *word therefore holds the
    // timecode without its sign, and callers must use *frames instead when *relative is set. At 25
    // frames "-00:00:02:05" gives 2 * 25 + 5 = 55, so *frames is -55.
    if (!machctl_cli::ParseTimeCode(*relative ? text.substr(1) : text, word)) {
        return false;
    }
    CTimeCode value;
    value.SetEncodedTimeCodeHMSF(static_cast<long>(*word));
    const long fps = view.framesPerSecond;
    // Plain arithmetic at the whole rate, without drop-frame correction: at 30 frames
    // "+00:01:00:00" is 1800.
    const long count =
        ((value.GetHours() * 60L + value.GetMinutes()) * 60L + value.GetSeconds()) * fps +
        value.GetFrames();
    *frames = text[0] == '-' ? -count : count;
    return true;
}

bool ParseWhole(const std::string& text, long* value) {
    // The limit leaves room even in a 32-bit long for CueBy to add a position within the day.
    const long kWidest = 1000000000L;
    return machctl_cli::ParseDecimalLong(text, -kWidest, kWidest, value);
}

// The protocol's code for a refused command, from the deck's view and the outcome.
int RefusalCode(const DeckView& view, const CommandOutcome& outcome) {
    // The order matters: while the line is not answering, the view's remote and tape flags say
    // nothing of the deck now, so they must not choose the code. Local mode goes before a missing
    // tape, as in CanMoveTape.
    if (view.line != LineHealth::Answering) {
        return hyperdeck::kInternalError;
    }
    if (view.hasStatus && !view.remote) {
        return hyperdeck::kRemoteDisabled;
    }
    if (view.hasStatus && !view.tapeIn) {
        return hyperdeck::kNoDisk;
    }
    // A negative nakBits is not a set of bits; without the first test, -1 would match any mask.
    if (outcome.nakBits >= 0 && (outcome.nakBits & SONY_NAK_UNDEFINED_COMMAND) != 0) {
        return hyperdeck::kUnsupported;
    }
    return hyperdeck::kInternalError;
}

}  // namespace

TransportWords DescribeTransport(const DeckView& view) {
    // The status bytes are used only while the deck answers and has given a status. Otherwise the
    // state table alone decides, so an old REC bit cannot go on showing "record".
    if (view.hasStatus && view.line == LineHealth::Answering) {
        CSonyStatus status;
        status.SetData1(view.status[1]);
        if (status.IsRecSet()) {
            return {kRecordStatus, kPlaySpeed};
        }
    }
    const TransportRow* found = &kUnknownTransport;
    for (const TransportRow& row : kTransportRows) {
        if (row.state == view.state) {
            found = &row;
        }
    }
    // A row that does not move tells speed 0 whatever speedPercent holds.
    return {found->status, found->moving ? view.speedPercent : 0};
}

struct HyperDeckSession::Command {
    const char* name;
    void (HyperDeckSession::*run)(const Request&);
    const char* help;  // the syntax, for `help`
};

// Handle compares names exactly and the framer lowers what the client sends, so names here must be
// in lower case. Help lists the rows in this order.
const HyperDeckSession::Command HyperDeckSession::kCommands[] = {
    {"help", &HyperDeckSession::Help, "help"},
    {"?", &HyperDeckSession::Help, "?"},
    {"ping", &HyperDeckSession::Ping, "ping"},
    {"quit", &HyperDeckSession::Quit, "quit"},
    {"device info", &HyperDeckSession::DeviceInfo, "device info"},
    {"slot info", &HyperDeckSession::SlotInfo, "slot info: slot id: 1"},
    {"slot select", &HyperDeckSession::SlotSelect, "slot select: slot id: 1"},
    {"transport info", &HyperDeckSession::TransportInfo, "transport info"},
    {"clips count", &HyperDeckSession::ClipsCount, "clips count"},
    {"clips get", &HyperDeckSession::ClipsGet, "clips get: clip id: 1 count: 1 version: 1|2"},
    {"disk list", &HyperDeckSession::DiskList, "disk list: slot id: 1"},
    {"configuration", &HyperDeckSession::Configuration, "configuration"},
    {"play", &HyperDeckSession::Play, "play: speed: -5000..5000 loop: false single clip: true"},
    {"stop", &HyperDeckSession::Stop, "stop"},
    {"record", &HyperDeckSession::Record, "record: name: text"},
    {"preview", &HyperDeckSession::Preview, "preview: enable: true|false"},
    {"goto", &HyperDeckSession::Goto,
     "goto: timecode: HH:MM:SS:FF|+HH:MM:SS:FF|-HH:MM:SS:FF, clip id: 1|+n|-n, "
     "clip: start|end, timeline: start|end|n|+n|-n, slot id: 1"},
    {"jog", &HyperDeckSession::Jog, "jog: timecode: +HH:MM:SS:FF|-HH:MM:SS:FF|HH:MM:SS:FF"},
    {"shuttle", &HyperDeckSession::Shuttle, "shuttle: speed: -5000..5000"},
    {"remote", &HyperDeckSession::Remote, "remote: enable: true override: true|false"},
    {"notify", &HyperDeckSession::Notify,
     "notify: transport|slot|remote|configuration|display timecode|timeline position: "
     "true|false"},
    {"watchdog", &HyperDeckSession::Watchdog, "watchdog: period: seconds (0 off)"},
};

HyperDeckSession::HyperDeckSession(DeckHub& hub, std::size_t deck, HyperDeckClient& client)
    : m_Hub(hub),
      m_Deck(deck),
      m_Client(client),
      m_Notify(hyperdeck::kNotifyKeyCount, false),
      m_Alive(std::make_shared<char>(0)) {
    // Takes in the deck's present state before any event arrives, so that the first notice is a
    // real change. Nothing is sent, since the m_Notify switches all start off.
    Notice(View(), true);
    m_Hub.AddObserver(this);
}

HyperDeckSession::~HyperDeckSession() {
    Detach();
}

// May be called more than once: the flag lets only the first call remove the observer. It ends
// notices alone; the outcome of a submitted operation is still answered while the session lives.
void HyperDeckSession::Detach() {
    if (m_Attached) {
        m_Attached = false;
        m_Hub.RemoveObserver(this);
    }
}

// The banner is sent here and not by the constructor, so the caller decides when the client gets
// it.
void HyperDeckSession::Start() {
    const DeckView& view = View();
    m_Client.Send(hyperdeck::BlockReply(
        hyperdeck::kConnectionInfo,
        {{"protocol version", hyperdeck::kProtocolVersion}, {"model", Model(view)}}));
}

void HyperDeckSession::Error(int code, const std::string& reason) {
    m_Client.Send(hyperdeck::ErrorReply(code, reason));
}

void HyperDeckSession::Handle(const Request& request) {
    // A request with an error may hold only part of its parameters, so it must not reach a
    // handler. "play: speed: 50 speed: 80" arrives with speed 50 and an error, and is not played.
    if (!request.error.empty()) {
        Error(hyperdeck::kSyntaxError, request.error);
        return;
    }
    for (const Command& command : kCommands) {
        if (request.name == command.name) {
            (this->*command.run)(request);
            return;
        }
    }
    Error(hyperdeck::kSyntaxError, "no command " + request.name.substr(0, kEchoedName));
}

// Sends the error reply itself, for the first key not in the list. A caller that gets false must
// return without another reply, or the client would read two answers to one command.
bool HyperDeckSession::OnlyKeys(const Request& request, std::initializer_list<const char*> keys) {
    for (const auto& param : request.params) {
        bool known = false;
        for (const char* name : keys) {
            known = known || param.first == name;
        }
        if (!known) {
            Error(hyperdeck::kUnsupportedParameter,
                  request.name + " takes no " + param.first.substr(0, kEchoedName));
            return false;
        }
    }
    return true;
}

// A missing slot is judged by mayBeAbsent, a given one must be exactly "1". Like OnlyKeys, it has
// already replied when it returns false.
bool HyperDeckSession::IsTheSlot(const std::string* slot, bool mayBeAbsent) {
    if (slot == nullptr ? mayBeAbsent : *slot == kSlotId) {
        return true;
    }
    Error(hyperdeck::kInvalidValue, "the deck's one slot is slot 1");
    return false;
}

// Refuses only what the view knows for certain. With no status yet, or a line that is not
// answering, it returns true, and the operation's outcome then decides the reply. It too has
// replied when it returns false.
bool HyperDeckSession::CanMoveTape() {
    const DeckView& view = View();
    if (view.line == LineHealth::Answering && view.hasStatus && !view.remote) {
        Error(hyperdeck::kRemoteDisabled, "the deck is in local mode");
        return false;
    }
    if (view.line == LineHealth::Answering && view.hasStatus && !view.tapeIn) {
        Error(hyperdeck::kNoDisk, "no tape in the deck");
        return false;
    }
    return true;
}

void HyperDeckSession::Submit(const std::string& what, DeckOperation operation) {
    // Set before the hub is called, so that an outcome delivered during the call would still leave
    // it false.
    m_InFlight = true;
    std::weak_ptr<char> alive = m_Alive;
    m_Hub.Submit(m_Deck, what, std::move(operation), [this, alive](const CommandOutcome& outcome) {
        // m_Alive goes with the session, so an expired pointer means that `this` is gone and no
        // member may be touched. The test takes no lock, so this callback and the destructor must
        // run on the same thread.
        if (alive.expired()) {
            return;
        }
        m_InFlight = false;
        if (outcome.code == 0) {
            m_Client.Send(hyperdeck::Reply(hyperdeck::kOk));
        } else {
            // The view is read when the outcome comes, not when the command was given, so a deck
            // switched to local in between is answered as remote control disabled.
            Error(RefusalCode(View(), outcome), outcome.reason);
        }
        // After the reply and with m_InFlight cleared, so that a next command taken up from here
        // finds this one finished.
        m_Client.Ready();
    });
}

// The format is fixed from the view at submission, and the operation captures plain values only:
// it may run after the handler and its request are gone.
void HyperDeckSession::Cue(const std::string& what, std::uint32_t word) {
    const ETimeCodeFormat format = CountingFormat(View());
    Submit(what, [word, format](machctl_cli::CommandMachine& machine) {
        CTimeCode target(format);
        target.SetEncodedTimeCodeHMSF(static_cast<long>(word));
        return machine.Cue(target);
    });
}

// Moves by a number of frames from where the tape is when the operation runs, which is why the
// position is read from the machine and not from the view. The remainder is taken twice because %
// keeps the sign in C++: with a day of 2160000, position 10 and -25 frames, the sum is -15, adding
// the day gives 2159985, and the second % leaves it so. Position 2159990 and +25 come to 15.
void HyperDeckSession::CueBy(const std::string& what, long frames) {
    const ETimeCodeFormat format = CountingFormat(View());
    const long day = DayFrames(View());
    Submit(what, [frames, format, day](machctl_cli::CommandMachine& machine) {
        CTimeCode now(format);
        const long read = machine.GetTimeCode(now);
        // A failed read becomes the outcome of the whole operation; without a position there is
        // nothing to cue to.
        if (read != 0) {
            return read;
        }
        // Across midnight either way, as the tape's timecode runs.
        const long target = ((now.GetTotalFrames() + frames) % day + day) % day;
        // target is now between 0 and day - 1, so it names a frame of the day in this format.
        CTimeCode there(static_cast<MachctlFrameCount>(target), format);
        return machine.Cue(there);
    });
}

void HyperDeckSession::Help(const Request& request) {
    if (!OnlyKeys(request, {})) {
        return;
    }
    std::vector<std::string> lines;
    for (const Command& command : kCommands) {
        lines.emplace_back(command.help);
    }
    m_Client.Send(hyperdeck::LinesReply(hyperdeck::kHelp, lines));
}

void HyperDeckSession::Ping(const Request& request) {
    if (OnlyKeys(request, {})) {
        m_Client.Send(hyperdeck::Reply(hyperdeck::kOk));
    }
}

void HyperDeckSession::Quit(const Request& request) {
    if (OnlyKeys(request, {})) {
        // The reply goes out before Finish is called, so that the client gets its answer to quit.
        m_Client.Send(hyperdeck::Reply(hyperdeck::kOk));
        m_Client.Finish();
    }
}

void HyperDeckSession::DeviceInfo(const Request& request) {
    if (!OnlyKeys(request, {})) {
        return;
    }
    const DeckView& view = View();
    m_Client.Send(hyperdeck::BlockReply(hyperdeck::kDeviceInfo,
                                        {{"protocol version", hyperdeck::kProtocolVersion},
                                         {"model", Model(view)},
                                         {"unique id", view.name},
                                         {"slot count", "1"},
                                         {"software version", MACHCTL_VERSION},
                                         {"name", view.name}}));
}

namespace {

// Shared by the answer to `slot info` and the slot's change notice, so a field added here appears
// in both.
Params SlotFields(const DeckView& view) {
    return {{"slot id", kSlotId},
            {"status", SlotStatus(view)},
            {"volume name", view.name},
            {"recording time", "0"},
            {"video format", VideoFormat(view)}};
}

}  // namespace

void HyperDeckSession::SlotInfo(const Request& request) {
    if (!OnlyKeys(request, {key::kSlotId}) || !IsTheSlot(request.Find(key::kSlotId), true)) {
        return;
    }
    const DeckView& view = View();
    Params fields = SlotFields(view);
    // The second position counts on the first insertion: slot id, slot name, device name, then
    // status and the rest. begin() is taken anew each time because an insertion may move the
    // vector's storage.
    fields.insert(fields.begin() + 1, {"slot name", kSlotName});
    fields.insert(fields.begin() + 2, {"device name", view.name});
    fields.insert(fields.end(),
                  {{"blocked", kFalse}, {"remaining size", "0"}, {"total size", "0"}});
    m_Client.Send(hyperdeck::BlockReply(hyperdeck::kSlotInfo, fields));
}

void HyperDeckSession::SlotSelect(const Request& request) {
    if (!OnlyKeys(request, {key::kSlotId, key::kVideoFormat})) {
        return;
    }
    // Any video format is refused, even the one in use, and before the slot is looked at. A slot
    // id is required here, unlike in `slot info`.
    if (request.Find(key::kVideoFormat) != nullptr) {
        Error(hyperdeck::kUnsupported, "a tape deck's video format is its tape's");
    } else if (IsTheSlot(request.Find(key::kSlotId), false)) {
        m_Client.Send(hyperdeck::Reply(hyperdeck::kOk));
    }
}

void HyperDeckSession::TransportInfo(const Request& request) {
    if (!OnlyKeys(request, {})) {
        return;
    }
    const DeckView& view = View();
    const TransportWords transport = DescribeTransport(view);
    // Without a clip the slot and clip ids read "none", but timecode and timeline are still told
    // from the last time read, or as zero if there was none.
    const bool clip = HasClip(view);
    const std::string timecode = CurrentTimecode(view);
    m_Client.Send(hyperdeck::BlockReply(hyperdeck::kTransportInfo,
                                        {{"status", transport.status},
                                         {"speed", std::to_string(transport.speed)},
                                         {"slot id", clip ? kSlotId : kNone},
                                         {"slot name", kSlotName},
                                         {"device name", view.name},
                                         {"clip id", clip ? kClipId : kNone},
                                         {"single clip", kFalse},
                                         {"display timecode", timecode},
                                         {"timecode", timecode},
                                         {"video format", VideoFormat(view)},
                                         {"loop", kFalse},
                                         {"timeline", std::to_string(TimelinePosition(view))},
                                         {"input video format", VideoFormat(view)},
                                         {"dynamic range", kNone},
                                         {"reference locked", Bool(view.servoLocked)}}));
}

void HyperDeckSession::ClipsCount(const Request& request) {
    if (OnlyKeys(request, {})) {
        m_Client.Send(hyperdeck::BlockReply(hyperdeck::kClipsCount,
                                            {{"clip count", HasClip(View()) ? "1" : "0"}}));
    }
}

void HyperDeckSession::ClipsGet(const Request& request) {
    if (!OnlyKeys(request, {key::kClipId, key::kCount, key::kVersion})) {
        return;
    }
    const std::string* id = request.Find(key::kClipId);
    const std::string* version = request.Find(key::kVersion);
    long count = 1;
    const std::string* countText = request.Find(key::kCount);
    // Because || stops early, count is parsed only when given and otherwise stays 1. A count of 0
    // is accepted and lists no clip; one above 1 still gives the one clip.
    if ((version != nullptr && *version != "1" && *version != "2") ||
        (countText != nullptr && (!ParseWhole(*countText, &count) || count < 0))) {
        Error(hyperdeck::kInvalidValue, "version is 1 or 2 and count a number of clips");
        return;
    }
    if (id != nullptr && *id != kClipId) {
        Error(hyperdeck::kClipNotFound, "the tape is clip 1");
        return;
    }
    const DeckView& view = View();
    const bool clip = HasClip(view) && count > 0;
    Params fields = {{"clip count", clip ? "1" : "0"}};
    if (clip) {
        const std::string start = TimecodeText(view, kClipStartWord);
        // kClipId serves as the field's key here, so the line starts "1: ". Version 2 gives start
        // and duration twice and then the name; version 1, also the default, gives the name, start
        // and duration.
        fields.emplace_back(kClipId, version != nullptr && *version == "2"
                                         ? start + " " + kClipDuration + " " + start + " " +
                                               kClipDuration + " " + view.name
                                         : view.name + " " + start + " " + kClipDuration);
    }
    m_Client.Send(hyperdeck::BlockReply(hyperdeck::kClipsInfo, fields));
}

void HyperDeckSession::DiskList(const Request& request) {
    if (!OnlyKeys(request, {key::kSlotId}) || !IsTheSlot(request.Find(key::kSlotId), true)) {
        return;
    }
    const DeckView& view = View();
    // Without a clip the reply holds the slot id alone. The clip's line again has kClipId, "1", as
    // its key.
    Params fields = {{"slot id", kSlotId}};
    if (HasClip(view)) {
        fields.emplace_back(
            kClipId, view.name + " " + kSlotName + " " + VideoFormat(view) + " " + kClipDuration);
    }
    m_Client.Send(hyperdeck::BlockReply(hyperdeck::kDiskList, fields));
}

void HyperDeckSession::Configuration(const Request& request) {
    // Any parameter at all is refused, even one that repeats the present setting.
    if (!request.params.empty()) {
        Error(hyperdeck::kUnsupported, "a tape deck's setup is not changed over the network");
        return;
    }
    m_Client.Send(hyperdeck::BlockReply(hyperdeck::kConfiguration, kConfigurationFields));
}

void HyperDeckSession::Play(const Request& request) {
    if (!OnlyKeys(request, {key::kSpeed, key::kLoop, key::kSingleClip})) {
        return;
    }
    long speed = kPlaySpeed;
    bool loop = false;
    bool single = false;
    const std::string* speedText = request.Find(key::kSpeed);
    const std::string* loopText = request.Find(key::kLoop);
    const std::string* singleText = request.Find(key::kSingleClip);
    // All values are checked before the deck's state, so a malformed command gets the same answer
    // with or without a tape. Parameters not given keep the defaults above; single clip is only
    // checked and does not change how the tape plays.
    if ((speedText != nullptr && !ParseWhole(*speedText, &speed)) ||
        (loopText != nullptr && !ParseBool(*loopText, &loop)) ||
        (singleText != nullptr && !ParseBool(*singleText, &single))) {
        Error(hyperdeck::kInvalidValue,
              "speed is a whole percent, loop and single clip true or false");
        return;
    }
    if (speed < -kFastestSpeed || speed > kFastestSpeed) {
        Error(hyperdeck::kOutOfRange, "speed is from -5000 to 5000 percent");
        return;
    }
    if (loop) {
        Error(hyperdeck::kUnsupported, "a tape does not loop");
        return;
    }
    if (!CanMoveTape()) {
        return;
    }
    // Normal speed uses the machine's own play and 0 a shuttle at standstill; only the other
    // speeds, backwards included, go through Var.
    if (speed == kPlaySpeed) {
        Submit("play", [](machctl_cli::CommandMachine& machine) { return machine.Play(); });
    } else if (speed == 0) {
        Submit("play at 0 percent (still)",
               [](machctl_cli::CommandMachine& machine) { return machine.Shuttle(0.0); });
    } else {
        Submit("play at " + std::to_string(speed) + " percent",
               [speed](machctl_cli::CommandMachine& machine) {
                   // The cast comes before the division, since whole numbers would turn 50 / 100
                   // into 0. So 50 gives 0.5 and -200 gives -2.0.
                   return machine.Var(static_cast<double>(speed) / kPlaySpeed);
               });
    }
}

void HyperDeckSession::Stop(const Request& request) {
    // CanMoveTape is not asked: a stop is submitted whatever the view says, and if it fails,
    // RefusalCode still tells local mode or a missing tape.
    if (OnlyKeys(request, {})) {
        Submit("stop", [](machctl_cli::CommandMachine& machine) { return machine.Stop(); });
    }
}

void HyperDeckSession::Record(const Request& request) {
    // A tape has no clip names: the name is taken and not kept.
    if (OnlyKeys(request, {key::kName}) && CanMoveTape()) {
        Submit("record", [](machctl_cli::CommandMachine& machine) { return machine.Record(); });
    }
}

void HyperDeckSession::Preview(const Request& request) {
    if (!OnlyKeys(request, {key::kEnable})) {
        return;
    }
    bool enable = false;
    const std::string* text = request.Find(key::kEnable);
    // enable must be given. False is answered with ok and leaves the tape as it is.
    if (text == nullptr || !ParseBool(*text, &enable)) {
        Error(hyperdeck::kInvalidValue, "enable is true or false");
    } else if (enable) {
        // A stopped deck shows its input: preview is stop.
        Submit("preview (stop)",
               [](machctl_cli::CommandMachine& machine) { return machine.Stop(); });
    } else {
        m_Client.Send(hyperdeck::Reply(hyperdeck::kOk));
    }
}

void HyperDeckSession::Goto(const Request& request) {
    if (!OnlyKeys(request,
                  {key::kTimecode, key::kClipId, key::kClip, key::kTimeline, key::kSlotId})) {
        return;
    }
    // Exactly one parameter, so the target is never in doubt; a bare `goto` fails here too, and
    // params[0] below is sure to exist.
    if (request.params.size() != 1) {
        Error(hyperdeck::kInvalidValue,
              "goto takes one of timecode, clip id, clip, timeline, slot id");
        return;
    }
    const std::string& name = request.params[0].first;
    const std::string& value = request.params[0].second;
    const DeckView& view = View();
    if (name == key::kSlotId) {
        // Answered at once, without the deck: with one slot there is nowhere to go.
        if (IsTheSlot(&value, false)) {
            m_Client.Send(hyperdeck::Reply(hyperdeck::kOk));
        }
        return;
    }
    bool relative = false;
    long frames = 0;
    std::uint32_t word = 0;
    // Each branch below leaves either frames with relative set, for CueBy, or an encoded timecode
    // in word, for Cue.
    if (name == key::kTimecode) {
        if (!ParseTimecodeValue(value, view, &relative, &frames, &word)) {
            Error(hyperdeck::kInvalidValue, "timecode is HH MM SS FF, with + or - to go by it");
            return;
        }
    } else if (name == key::kTimeline) {
        long frame = 0;
        relative = !value.empty() && (value[0] == '+' || value[0] == '-');
        if (value == kStart || value == kEnd) {
            // "end" is the last frame and not the day's length: 2159999 at 25 frames.
            frame = value == kStart ? 0 : DayFrames(view) - 1;
        } else if (!ParseWhole(value, &frame)) {
            Error(hyperdeck::kInvalidValue,
                  "timeline is start, end or a frame, with + or - to go by it");
            return;
        } else if (!relative && (frame < 0 || frame >= DayFrames(view))) {
            Error(hyperdeck::kOutOfRange, "the timeline's frames are those of one day");
            return;
        }
        // A signed frame count passes without a range check, because CueBy wraps it into the day.
        if (relative) {
            frames = frame;
        } else {
            CTimeCode there(static_cast<MachctlFrameCount>(frame), CountingFormat(view));
            word = static_cast<std::uint32_t>(there.GetEncodedTimeCodeHMSF());
        }
    } else {
        // clip id: 1, or by any number of clips from the one clip: its start. clip: start or
        // end of it.
        const bool byClips = !value.empty() && (value[0] == '+' || value[0] == '-');
        long clips = 0;
        // A signed number of clips is only checked for being a number: frames stays 0, so it leads
        // to the start of the one clip. relative stays false here, so the target is always cued as
        // an absolute timecode.
        if (name == key::kClip && (value == kStart || value == kEnd)) {
            frames = value == kStart ? 0 : DayFrames(view) - 1;
        } else if (!(name == key::kClipId && value == kClipId) &&
                   !(byClips && ParseWhole(value, &clips))) {
            Error(hyperdeck::kClipNotFound, "the tape is clip 1");
            return;
        }
        CTimeCode there(static_cast<MachctlFrameCount>(frames), CountingFormat(view));
        word = static_cast<std::uint32_t>(there.GetEncodedTimeCodeHMSF());
    }
    // Comes after parsing, so a bad target is reported as such even in local mode or without a
    // tape.
    if (!CanMoveTape()) {
        return;
    }
    if (relative) {
        CueBy("goto by " + std::to_string(frames) + " frames", frames);
    } else {
        Cue("goto " + TimecodeText(view, word), word);
    }
}

void HyperDeckSession::Jog(const Request& request) {
    if (!OnlyKeys(request, {key::kTimecode})) {
        return;
    }
    const std::string* text = request.Find(key::kTimecode);
    bool relative = false;
    long frames = 0;
    std::uint32_t word = 0;
    // A missing timecode is an error here, since a jog has no default distance.
    if (text == nullptr || !ParseTimecodeValue(*text, View(), &relative, &frames, &word)) {
        Error(hyperdeck::kInvalidValue, "timecode is HH MM SS FF, with + or - to jog by it");
        return;
    }
    if (!CanMoveTape()) {
        return;
    }
    if (!relative) {
        Cue("jog to " + TimecodeText(View(), word), word);
        return;
    }
    // A signed jog goes to the machine as a frame count, without the position read and midnight
    // wrap of CueBy. At 25 frames "+00:00:02:00" becomes JogFast(50).
    Submit("jog by " + std::to_string(frames) + " frames",
           [frames](machctl_cli::CommandMachine& machine) { return machine.JogFast(frames); });
}

void HyperDeckSession::Shuttle(const Request& request) {
    if (!OnlyKeys(request, {key::kSpeed})) {
        return;
    }
    // A shuttle without a speed is a shuttle at 0.
    long speed = 0;
    const std::string* text = request.Find(key::kSpeed);
    if (text != nullptr && !ParseWhole(*text, &speed)) {
        Error(hyperdeck::kInvalidValue, "speed is a whole percent");
        return;
    }
    if (speed < -kFastestSpeed || speed > kFastestSpeed) {
        Error(hyperdeck::kOutOfRange, "speed is from -5000 to 5000 percent");
        return;
    }
    if (!CanMoveTape()) {
        return;
    }
    Submit("shuttle at " + std::to_string(speed) + " percent",
           [speed](machctl_cli::CommandMachine& machine) {
               // Percent to ratio, as in Play: 500 gives 5.0. Every speed goes through Shuttle
               // here, 100 and 0 included.
               return machine.Shuttle(static_cast<double>(speed) / kPlaySpeed);
           });
}

void HyperDeckSession::Remote(const Request& request) {
    if (!OnlyKeys(request, {key::kEnable, key::kOverride})) {
        return;
    }
    const DeckView& view = View();
    // With no parameters the command is a question. "enabled" comes from the deck's view,
    // "override" is this session's own value.
    if (request.params.empty()) {
        m_Client.Send(hyperdeck::BlockReply(
            hyperdeck::kRemoteInfo,
            {{"enabled", Bool(view.remote)}, {"override", Bool(m_Override)}}));
        return;
    }
    // Defaults to true so that `override` can be set alone without being refused as a request for
    // local mode.
    bool enable = true;
    bool override = m_Override;
    const std::string* enableText = request.Find(key::kEnable);
    const std::string* overrideText = request.Find(key::kOverride);
    if ((enableText != nullptr && !ParseBool(*enableText, &enable)) ||
        (overrideText != nullptr && !ParseBool(*overrideText, &override))) {
        Error(hyperdeck::kInvalidValue, "enable and override are true or false");
        return;
    }
    // The deck's own switch says remote or local; the server cannot turn it.
    if (!enable) {
        Error(hyperdeck::kUnsupported, "the deck's own switch sets remote or local");
        return;
    }
    // Asked only when enable was given; otherwise a deck at local would refuse a lone `override`
    // too. m_Override is set after the last check, so a refused request leaves it unchanged.
    if (enableText != nullptr && !view.remote) {
        Error(hyperdeck::kRemoteDisabled, "the deck's switch is at local");
        return;
    }
    m_Override = override;
    m_Client.Send(hyperdeck::Reply(hyperdeck::kOk));
}

void HyperDeckSession::Notify(const Request& request) {
    if (request.params.empty()) {
        Params fields;
        for (std::size_t index = 0; index < hyperdeck::kNotifyKeyCount; ++index) {
            fields.emplace_back(hyperdeck::kNotifyKeys[index], Bool(m_Notify[index]));
        }
        m_Client.Send(hyperdeck::BlockReply(hyperdeck::kNotify, fields));
        return;
    }
    // Changes are gathered in a copy and taken over together at the end. "notify: transport: true
    // slot: maybe" is refused for slot and leaves transport as it was.
    std::vector<bool> wanted = m_Notify;
    for (const auto& param : request.params) {
        std::size_t index = 0;
        while (index < hyperdeck::kNotifyKeyCount && param.first != hyperdeck::kNotifyKeys[index]) {
            ++index;
        }
        // The search ran past the last key. This must be caught here, as the index would lie
        // outside `wanted`.
        if (index == hyperdeck::kNotifyKeyCount) {
            Error(hyperdeck::kUnsupportedParameter,
                  "notify takes no " + param.first.substr(0, kEchoedName));
            return;
        }
        bool on = false;
        if (!ParseBool(param.second, &on)) {
            Error(hyperdeck::kInvalidValue, param.first + " is true or false");
            return;
        }
        wanted[index] = on;
    }
    m_Notify = wanted;
    m_Client.Send(hyperdeck::Reply(hyperdeck::kOk));
}

void HyperDeckSession::Watchdog(const Request& request) {
    if (!OnlyKeys(request, {key::kPeriod})) {
        return;
    }
    long period = 0;
    const std::string* text = request.Find(key::kPeriod);
    // The period is required, and 0 is valid. This handler only stores the value and starts no
    // timer.
    if (text == nullptr || !ParseWhole(*text, &period) || period < 0 || period > kLongestWatchdog) {
        Error(hyperdeck::kInvalidValue, "period is seconds from 0 (off) to 3600");
        return;
    }
    m_Watchdog = period;
    m_Client.Send(hyperdeck::Reply(hyperdeck::kOk));
}

namespace {

// The index of a notify key in kNotifyKeys.
std::size_t NotifyIndex(const char* name) {
    // A name that is not in the list gives kNotifyKeyCount, one past the end of m_Notify, so
    // Notice may only ask for keys that kNotifyKeys holds.
    std::size_t index = 0;
    while (index < hyperdeck::kNotifyKeyCount &&
           std::string(hyperdeck::kNotifyKeys[index]) != name) {
        ++index;
    }
    return index;
}

}  // namespace

void HyperDeckSession::Notice(const DeckView& view, bool timeRead) {
    static const std::size_t kTransport = NotifyIndex("transport");
    static const std::size_t kSlot = NotifyIndex("slot");
    static const std::size_t kRemote = NotifyIndex("remote");
    static const std::size_t kDisplayTimecode = NotifyIndex("display timecode");
    static const std::size_t kTimelinePosition = NotifyIndex("timeline position");
    const TransportWords transport = DescribeTransport(view);
    // The new state is stored even while the client's switch is off. A client that later switches
    // notices on thus hears of the next change and not of old ones. The same holds for each part
    // below.
    if (transport.status != m_Status || transport.speed != m_Speed) {
        m_Status = transport.status;
        m_Speed = transport.speed;
        if (m_Notify[kTransport]) {
            m_Client.Send(
                hyperdeck::BlockReply(hyperdeck::kTransportInfoChanged,
                                      {{"status", m_Status}, {"speed", std::to_string(m_Speed)}}));
        }
    }
    const std::string slot = SlotStatus(view);
    // Only the status word is compared, so a new video format or name alone sends nothing, though
    // a notice that is sent carries them.
    if (slot != m_SlotStatus) {
        m_SlotStatus = slot;
        if (m_Notify[kSlot]) {
            m_Client.Send(hyperdeck::BlockReply(hyperdeck::kSlotInfoChanged, SlotFields(view)));
        }
    }
    if (view.remote != m_Remote) {
        m_Remote = view.remote;
        if (m_Notify[kRemote]) {
            m_Client.Send(hyperdeck::BlockReply(hyperdeck::kRemoteInfoChanged,
                                                {{"enabled", Bool(m_Remote)}}));
        }
    }
    // Timecode is looked at only when the caller says a time was read, so other events do not
    // produce time notices. Both notices hang on the text having changed: a repeated reading of
    // the same frame sends neither.
    if (timeRead) {
        const std::string timecode = CurrentTimecode(view);
        if (timecode != m_Timecode) {
            m_Timecode = timecode;
            if (m_Notify[kDisplayTimecode]) {
                m_Client.Send(hyperdeck::BlockReply(hyperdeck::kDisplayTimecodeChanged,
                                                    {{"display timecode", m_Timecode}}));
            }
            if (m_Notify[kTimelinePosition]) {
                m_Client.Send(hyperdeck::BlockReply(
                    hyperdeck::kTimelinePositionChanged,
                    {{"timeline position", std::to_string(TimelinePosition(view))}}));
            }
        }
    }
}

void HyperDeckSession::OnDeckEvent(std::size_t deck, const SDeckEvent& event,
                                   const DeckView& view) {
    // Each call names its deck, and those for other decks are dropped here. Only a timecode event
    // counts as a time reading.
    if (deck == m_Deck) {
        Notice(view, event.kind == eDeckEventTimeCode);
    }
}

void HyperDeckSession::OnDeckChanged(std::size_t deck, const DeckView& view) {
    if (deck == m_Deck) {
        // A change without an event is no time reading, so it can send transport, slot and remote
        // notices but no timecode.
        Notice(view, false);
    }
}

}  // namespace machctl_serve
