/*
 * Answers the HTTP requests under /api/decks with JSON, and turns deck events and subscription
 * messages into what an event client needs. Handle splits the path and answers reads at once from
 * the hub's views; a POST to a deck's command goes on to Command. There the body is checked
 * against a table row, whose prepare function builds an operation that the hub runs later on the
 * deck's thread. Operation and done callback share one JSON object, the answer: the operation
 * fills it in, and the callback merges it into the reply afterwards. ReadBody must come before
 * prepare, which relies on the command's key being present.
 */
#include "tools/serve/WebApi.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

#include "sony/SonyBlock.h"
#include "sony/SonyDeck.h"
#include "timecode/TimeCode.h"
#include "tools/Describe.h"
#include "tools/machctl/Arguments.h"
#include "tools/machctl/CommandTable.h"
#include "tools/machctl/DeckMachine.h"
#include "tools/machctl/Families.h"
#include "tools/machctl/Output.h"
#include "tools/machctl/Session.h"

namespace machctl_serve {

const char* const kApiPrefix = "/api/";
const char* const kEventsPath = "/api/events";

namespace {

using machctl_cli::CommandMachine;
using nlohmann::json;

const char* const kDecksPath = "/api/decks";

const unsigned kOk = 200;
const unsigned kBadRequest = 400;
const unsigned kNotFound = 404;
const unsigned kMethodNotAllowed = 405;
const unsigned kConflict = 409;

// A command prepared from its body: the operation for the deck's thread, what the log calls
// it, and the keys of its answer, which the operation may fill in on the deck's thread (the
// done callback reads them on the loop's thread after it).
struct Prepared {
    std::string what;
    DeckOperation operation;
    // Held by shared_ptr because the Prepared is gone when Command returns, while the operation
    // and the done callback still use the object.
    std::shared_ptr<json> answer = std::make_shared<json>(json::object());
};

// Declared ahead because Prepare takes an ApiCommand, and ApiCommand in turn holds a Prepare.
struct ApiCommand;
using Prepare = bool (*)(const ApiCommand& command, const json& body, Prepared* prepared,
                         std::string* error);

// A command of the API: its path's last word, the key its body takes (null for none), and
// for the transport commands the machctl command whose library call it makes.
struct ApiCommand {
    const char* name;
    const char* key;
    Prepare prepare;
    const char* cliCommand;
};

// Looks the command up in the machctl command tables by cliCommand, which can differ from the
// API's own name: "rewind" finds "rew". A missing row or word becomes a usage error, so nothing is
// submitted to the deck.
bool PrepareTransport(const ApiCommand& command, const json&, Prepared* prepared,
                      std::string* error) {
    const machctl_cli::CommandRow* row = machctl_cli::FindCommand(command.cliCommand);
    const machctl_cli::TransportWord* word =
        row == nullptr ? nullptr : machctl_cli::FindWord(*row, "");
    if (word == nullptr) {
        *error = std::string(command.name) + " is not built into this machctl";
        return false;
    }
    // Copied out of the table so that the lambda holds the member pointer itself and not a pointer
    // to the row.
    const auto operation = word->operation;
    prepared->what = command.name;
    prepared->operation = [operation](CommandMachine& machine) { return (machine.*operation)(); };
    return true;
}

// The text is parsed here, so a malformed timecode is refused before anything is queued. The
// CTimeCode target is built only inside the operation, because the tape's format has to be asked
// of the machine on the deck's thread.
bool PrepareCue(const ApiCommand& command, const json& body, Prepared* prepared,
                std::string* error) {
    const json& given = body[command.key];
    std::uint32_t word = 0;
    // The type test must come first: get<std::string> throws on a JSON value that is not a string.
    if (!given.is_string() || !machctl_cli::ParseTimeCode(given.get<std::string>(), &word)) {
        *error = "cue takes \"timecode\": \"HH:MM:SS:FF\" (or HH:MM:SS;FF)";
        return false;
    }
    prepared->what = "cue " + given.get<std::string>();
    prepared->operation = [word](CommandMachine& machine) {
        // A reading first tells the tape's format, which names the target's counting.
        CTimeCode now;
        machine.GetTimeCode(now);
        CTimeCode target(machine.GetCurrentTimeCodeFormat());
        target.SetEncodedTimeCodeHMSF(static_cast<long>(word));
        return machine.Cue(target);
    };
    return true;
}

bool PrepareJog(const ApiCommand& command, const json& body, Prepared* prepared,
                std::string* error) {
    const json& given = body[command.key];
    // A count beyond 64 signed bits is held unsigned: out of range as well.
    const bool inRange = given.is_number_unsigned() ? given.get<std::uint64_t>() <= INT32_MAX
                                                    : given.is_number_integer() &&
                                                          given.get<std::int64_t>() >= INT32_MIN &&
                                                          given.get<std::int64_t>() <= INT32_MAX;
    if (!inRange) {
        *error = "jog takes \"frames\": a whole number of frames (negative is back)";
        return false;
    }
    // The range check above makes this cast lossless even where long has 32 bits, as on Windows.
    const long frames = static_cast<long>(given.get<std::int64_t>());
    prepared->what = "jog " + std::to_string(frames);
    std::shared_ptr<json> answer = prepared->answer;
    // Both keys are written whatever JogFast returns, so the answer to a failed jog still reports
    // moved, which is 0 unless the call set it.
    prepared->operation = [frames, answer](CommandMachine& machine) {
        long moved = 0;
        const long result = machine.JogFast(frames, &moved);
        (*answer)["frames"] = frames;
        (*answer)["moved"] = moved;
        return result;
    };
    return true;
}

// Shared by shuttle and var, told apart by the command's name. A speed of -0.5 passes for both,
// while 0 passes for shuttle and is an error for var.
bool ReadSpeed(const ApiCommand& command, const json& body, double* speed, std::string* error) {
    const json& given = body[command.key];
    const bool var = std::string(command.name) == "var";
    if (given.is_number() && std::isfinite(given.get<double>()) &&
        (!var || given.get<double>() != 0)) {
        *speed = given.get<double>();
        return true;
    }
    *error = std::string(command.name) + " takes \"speed\": a number in times play" +
             (var ? " other than zero (pause holds a still picture)" : " (negative is reverse)");
    return false;
}

bool PrepareShuttle(const ApiCommand& command, const json& body, Prepared* prepared,
                    std::string* error) {
    double speed = 0;
    if (!ReadSpeed(command, body, &speed, error)) {
        return false;
    }
    // Going through json writes the number in its short form, so the log shows "var 0.5" and not
    // "var 0.500000".
    prepared->what = std::string(command.name) + " " + json(speed).dump();
    const bool var = std::string(command.name) == "var";
    // Set before the operation is submitted, so this key is in the reply whatever the deck does.
    prepared->answer->emplace("speed", speed);
    prepared->operation = [speed, var](CommandMachine& machine) {
        return var ? machine.Var(speed) : machine.Shuttle(speed);
    };
    return true;
}

// Splits the text into words at whitespace, has them parsed into a command block and sends that
// block as it stands. Where the parser fails, it has already put the reason in error.
bool PrepareRaw(const ApiCommand& command, const json& body, Prepared* prepared,
                std::string* error) {
    const json& given = body[command.key];
    std::vector<unsigned char> block;
    if (!given.is_string()) {
        *error = "raw takes \"block\": the command block in hexadecimal, such as \"61 0C 03\"";
        return false;
    }
    std::vector<std::string> words;
    std::istringstream text(given.get<std::string>());
    for (std::string word; text >> word;) {
        words.push_back(word);
    }
    if (!machctl_cli::ParseCommandBlock(words, &block, error)) {
        return false;
    }
    // The frame, block and checksum together, is for the log and the answer. The operation passes
    // on the block alone, without the checksum.
    std::vector<unsigned char> frame = block;
    frame.push_back(SonyChecksum(block.data(), block.size()));
    prepared->what = "raw " + machctl_cli::HexBytes(frame);
    std::shared_ptr<json> answer = prepared->answer;
    (*answer)["frame"] = machctl_cli::HexBytes(frame);
    prepared->operation = [block, answer](CommandMachine& machine) {
        // Room for the longest block a deck sends: 15 data bytes.
        std::vector<unsigned char> reply(SonyBlockLength(0x0F));
        long length = 0;
        ESonyReplyKind kind = eSonyReplyNone;
        const long result =
            machine.SendRawCommand(block.data(), static_cast<long>(block.size()), reply.data(),
                                   static_cast<long>(reply.size()), &length, &kind);
        // Clamps the reported length to 0 up to the buffer's size, so that the resize below can
        // only shrink the reply: a length of -1 gives an empty one, and a length beyond the buffer
        // keeps the whole buffer.
        const std::size_t copied =
            std::min(static_cast<std::size_t>(std::max(length, 0L)), reply.size());
        reply.resize(copied);
        (*answer)["reply_kind"] = machctl_cli::ReplyKindName(kind);
        (*answer)["reply"] = machctl_cli::HexBytes(reply);
        (*answer)["reply_bytes"] = reply;
        unsigned char nakBits = 0;
        // The nak_bits key is added only when the reply is of the NAK kind and its bytes also read
        // as one. Otherwise the operation leaves the key out.
        if (kind == eSonyReplyNak && SonyIsNak(reply.data(), reply.size(), &nakBits) != 0) {
            (*answer)["nak_bits"] = nakBits;
        }
        return result;
    };
    return true;
}

// The commands a deck takes: POST /api/decks/NAME/<name>.
const ApiCommand kCommands[] = {
    {"play", nullptr, PrepareTransport, "play"},     {"stop", nullptr, PrepareTransport, "stop"},
    {"record", nullptr, PrepareTransport, "record"}, {"ff", nullptr, PrepareTransport, "ff"},
    {"rewind", nullptr, PrepareTransport, "rew"},    {"eject", nullptr, PrepareTransport, "eject"},
    {"cue", "timecode", PrepareCue, nullptr},        {"jog", "frames", PrepareJog, nullptr},
    {"shuttle", "speed", PrepareShuttle, nullptr},   {"var", "speed", PrepareShuttle, nullptr},
    {"raw", "block", PrepareRaw, nullptr},
};

// The match is exact, case included. The pointer returned is into the static table and stays
// valid; null means there is no such command.
const ApiCommand* FindApiCommand(const std::string& name) {
    for (const ApiCommand& command : kCommands) {
        if (name == command.name) {
            return &command;
        }
    }
    return nullptr;
}

// A request the client must correct: status 400 and a usage_error text, where Refusal has an error
// word and a message.
WebReply UsageError(const std::string& command, const std::string& message) {
    return {kBadRequest, {{"command", command}, {"ok", false}, {"usage_error", message}}};
}

// The body as an object with at most the command's one key, which it must then have.
bool ReadBody(const ApiCommand& command, const std::string& text, json* body, std::string* error) {
    // A blank body counts as {}, so play and the other commands without a key can be posted with
    // no body at all.
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
        *body = json::object();
    } else {
        *body = json::parse(text, nullptr, false);
    }
    // With exceptions turned off, malformed JSON parses to a discarded value. That is no object
    // either, so this one test catches it along with arrays, strings and numbers.
    if (!body->is_object()) {
        *error = "the body is no JSON object";
        return false;
    }
    for (const auto& item : body->items()) {
        if (command.key == nullptr || item.key() != command.key) {
            *error = std::string(command.name) + " takes " +
                     (command.key == nullptr ? std::string("no keys")
                                             : "only \"" + std::string(command.key) + "\"") +
                     ", not \"" + item.key() + "\"";
            return false;
        }
    }
    // The prepare functions read body[command.key] through a const reference, where a missing key
    // is undefined behaviour in nlohmann::json. The null makes the lookup valid and fails their
    // type tests, which gives the command's own usage text.
    if (command.key != nullptr && !body->contains(command.key)) {
        (*body)[command.key] = nullptr;  // its prepare says what it wants
    }
    return true;
}

// The path's words after /api/decks: none, NAME, or NAME and a command.
std::vector<std::string> Words(const std::string& rest) {
    std::vector<std::string> words;
    std::size_t start = 0;
    // The <= lets a trailing slash yield an empty last word: after "vtr1/" start equals the size,
    // and the words are "vtr1" and "". An empty rest gives one empty word, which Handle refuses as
    // no such path.
    while (start <= rest.size()) {
        const std::size_t slash = rest.find('/', start);
        const std::size_t end = slash == std::string::npos ? rest.size() : slash;
        words.push_back(rest.substr(start, end - start));
        if (slash == std::string::npos) {
            break;
        }
        start = slash + 1;
    }
    return words;
}

std::string StateWord(EMachineState state) {
    return machctl_cli::SnakeCase(machctl_tools::StateName(state));
}

// Null stands for a deck with no time reading yet. Otherwise the stored word is read in the view's
// format, which the CTimeCode must be given first.
json TimeJson(const DeckView& view) {
    if (!view.hasTime) {
        return nullptr;
    }
    CTimeCode time(view.format);
    time.SetEncodedTimeCodeHMSF(static_cast<long>(view.timeWord));
    return machctl_cli::TimeCodeJson(time);
}

}  // namespace

WebReply Refusal(unsigned status, const std::string& command, const std::string& error,
                 const std::string& message) {
    return {status, {{"command", command}, {"ok", false}, {"error", error}, {"message", message}}};
}

json DeckJson(const DeckView& view) {
    // Without a status reading the fields taken from it are sent as null, so a client can tell
    // "not known" from false.
    const bool status = view.hasStatus;
    json deck = {
        {"name", view.name},
        {"device", view.device},
        {"model", view.model.empty() ? json(nullptr) : json(view.model)},
        {"device_type", view.deviceType.empty() ? json(nullptr) : json(view.deviceType)},
        {"line", LineHealthName(view.line)},
        {"line_reason", view.lineReason.empty() ? json(nullptr) : json(view.lineReason)},
        {"state", status ? json(StateWord(view.state)) : json(nullptr)},
        {"tape", status ? json(view.tapeIn) : json(nullptr)},
        {"remote", status ? json(view.remote) : json(nullptr)},
        {"servo_lock", status ? json(view.servoLocked) : json(nullptr)},
        {"near_eot", status ? json(view.nearEndOfTape) : json(nullptr)},
        {"eot", status ? json(view.endOfTape) : json(nullptr)},
        {"speed_percent", view.speedPercent},
        {"timecode", TimeJson(view)},
        {"format", machctl_cli::SnakeCase(machctl_tools::FormatName(view.format))},
        {"time_kind", view.hasTime ? json(SonyTimeKindName(view.timeKind)) : json(nullptr)},
        {"colour_frame", view.colourFrame},
        {"frame_rate", view.framesPerSecond},
        {"readings", view.readings},
    };
    return deck;
}

// The time in a frame message comes from the event itself, while the deck's name and speed come
// from the view passed along with it. The result is a null json for a kind without a name, which
// callers must check for before sending.
json EventJson(const SDeckEvent& event, const DeckView& view) {
    if (event.kind == eDeckEventTimeCode) {
        CTimeCode time(event.format);
        time.SetEncodedTimeCodeHMSF(static_cast<long>(event.timeCode));
        return {{"type", "frame"},
                {"deck", view.name},
                {"timecode", machctl_cli::TimeCodeJson(time)},
                {"time_kind", SonyTimeKindName(event.timeKind)},
                {"speed_percent", view.speedPercent}};
    }
    const char* name = machctl_cli::EventName(event.kind);
    if (name == nullptr) {
        return nullptr;
    }
    json message = {{"type", name}, {"deck", view.name}};
    // Transport changes and status flags both carry the state, speed and servo lock; a flag event
    // also gets "on" below.
    if (event.kind == eDeckEventTransport || DeckEventIsStatusFlag(event.kind) != 0) {
        message["state"] = StateWord(event.state);
        message["speed_percent"] = view.speedPercent;
        message["servo_lock"] = view.servoLocked;
    }
    if (DeckEventIsStatusFlag(event.kind) != 0) {
        message["on"] = event.on != 0;
    }
    if (event.kind == eDeckEventRefusal) {
        message["nak_bits"] = event.nakBits;
        message["nak"] = machctl_tools::NakText(event.nakBits);
    }
    // The event says only that the line went or came back; its present health and the reason are
    // taken from the view.
    if (event.kind == eDeckEventLineLost || event.kind == eDeckEventLineBack) {
        message["line"] = LineHealthName(view.line);
        message["line_reason"] = view.lineReason.empty() ? json(nullptr) : json(view.lineReason);
    }
    return message;
}

json DeckChangedJson(const DeckView& view) {
    return {{"type", "deck"}, {"deck", view.name}, {"view", DeckJson(view)}};
}

// Works on a copy of the subscription and hands over both results only at the end. A list whose
// second name is unknown therefore changes nothing, even though its first name was already applied
// to the copy.
bool ApplySubscription(const std::string& message, const DeckHub& hub, Subscription* subscription,
                       std::vector<std::size_t>* added, std::string* error) {
    const json parsed = json::parse(message, nullptr, false);
    // The size test refuses an object with both keys, and makes the single member read below
    // certain to be the list or "*".
    const bool subscribe = parsed.is_object() && parsed.size() == 1 && parsed.contains("subscribe");
    const bool unsubscribe =
        parsed.is_object() && parsed.size() == 1 && parsed.contains("unsubscribe");
    if (!subscribe && !unsubscribe) {
        *error =
            "a message is {\"subscribe\": [\"NAME\", ...]}, {\"subscribe\": \"*\"} or "
            "{\"unsubscribe\": [...]}";
        return false;
    }
    const json& names = parsed.begin().value();
    Subscription next = *subscription;
    std::vector<std::size_t> newly;
    if (names.is_string() && names.get<std::string>() == "*") {
        next.all = subscribe;
        // The names are cleared either way: with "*" subscribed they add nothing, and
        // unsubscribing from "*" ends the subscriptions made by name as well.
        next.names.clear();
    } else if (names.is_array()) {
        for (const json& name : names) {
            // An entry that is not a string gets -1 like an unknown name, so both end in the same
            // error; dump shows such an entry as JSON.
            const long deck = name.is_string() ? hub.Find(name.get<std::string>()) : -1;
            if (deck < 0) {
                *error = "no deck is named " +
                         (name.is_string() ? name.get<std::string>() : name.dump());
                return false;
            }
            if (subscribe) {
                next.names.insert(name.get<std::string>());
            } else {
                next.names.erase(name.get<std::string>());
            }
        }
    } else {
        *error = "subscribe to a list of deck names, or to \"*\" for every deck";
        return false;
    }
    // A subscription to every deck has no way to leave out a single one, so erasing a name would
    // have no effect. The request is refused instead of seeming to work.
    if (unsubscribe && names.is_array() && next.all) {
        *error = "unsubscribe from \"*\" to end a subscription to every deck";
        return false;
    }
    for (std::size_t deck = 0; deck < hub.Count(); ++deck) {
        const std::string& name = hub.View(deck).name;
        // Only decks that were not wanted before are reported: a client on vtr1 that subscribes to
        // "*" gets vtr2 in added, but not vtr1 again.
        if (next.Wants(name) && !subscription->Wants(name)) {
            newly.push_back(deck);
        }
    }
    *subscription = std::move(next);
    *added = std::move(newly);
    return true;
}

// Goes by the method alone: a POST that Handle will answer with 404 counts as a command too.
bool WebApi::IsCommand(const WebRequest& request) {
    return request.method == "POST";
}

// Each path through here ends in one reply. All are given before Handle returns, except for a
// command that was submitted: its reply comes from the done callback, which keeps its own copy of
// replied.
void WebApi::Handle(const WebRequest& request, const WebReplied& replied) {
    const std::string& path = request.path;
    const std::string decks = kDecksPath;
    // Comparing with the slash included keeps a path such as /api/decksX from matching.
    if (path != decks && path.compare(0, decks.size() + 1, decks + "/") != 0) {
        replied(Refusal(kNotFound, "", "not_found", "no such path: the API is under /api/decks"));
        return;
    }
    const std::vector<std::string> words =
        path == decks ? std::vector<std::string>{} : Words(path.substr(decks.size() + 1));
    // An empty first word comes from "/api/decks/" or a doubled slash. An empty second word passes
    // here and ends as an unknown command when posted.
    if (words.size() > 2 || (!words.empty() && words[0].empty())) {
        replied(Refusal(kNotFound, "", "not_found", "no such path"));
        return;
    }
    const bool get = request.method == "GET" || request.method == "HEAD";
    // For the list and a single deck the method is checked before the name, so a POST to an
    // unknown deck gets 405. For a command the deck is looked up first, and a GET there gets 404
    // if the deck is unknown.
    if (words.size() < 2 && !get) {
        replied(Refusal(kMethodNotAllowed, "decks", "method_not_allowed",
                        "the decks are read with GET; commands are POST /api/decks/NAME/COMMAND"));
        return;
    }
    if (words.empty()) {
        json list = json::array();
        for (std::size_t deck = 0; deck < m_Hub.Count(); ++deck) {
            list.push_back(DeckJson(m_Hub.View(deck)));
        }
        replied({kOk, {{"command", "decks"}, {"ok", true}, {"decks", list}}});
        return;
    }
    const long deck = m_Hub.Find(words[0]);
    // Find gives a negative number for an unknown name, so the index may be cast to size_t only
    // after this test.
    if (deck < 0) {
        replied(Refusal(kNotFound, words.size() == 2 ? words[1] : "deck", "no_such_deck",
                        "no deck is named " + words[0]));
        return;
    }
    if (words.size() == 1) {
        replied({kOk,
                 {{"command", "deck"},
                  {"ok", true},
                  {"deck", DeckJson(m_Hub.View(static_cast<std::size_t>(deck)))}}});
        return;
    }
    if (request.method != "POST") {
        replied(Refusal(kMethodNotAllowed, words[1], "method_not_allowed",
                        "a command is sent with POST"));
        return;
    }
    Command(static_cast<std::size_t>(deck), words[1], request.body, replied);
}

void WebApi::Command(std::size_t deck, const std::string& name, const std::string& body,
                     const WebReplied& replied) {
    const ApiCommand* command = FindApiCommand(name);
    if (command == nullptr) {
        replied(Refusal(kNotFound, name, "no_such_command",
                        "no such command: play, stop, record, ff, rewind, eject, cue, jog, "
                        "shuttle, var, raw"));
        return;
    }
    json given;
    std::string error;
    Prepared prepared;
    // The order matters: prepare runs only if ReadBody succeeded, and needs the key that ReadBody
    // guarantees.
    if (!ReadBody(*command, body, &given, &error) ||
        !command->prepare(*command, given, &prepared, &error)) {
        replied(UsageError(name, error));
        return;
    }
    // Name and answer are copied into locals for the callback to capture, since it can run after
    // this function has returned and prepared is gone.
    const std::string deckName = m_Hub.View(deck).name;
    std::shared_ptr<json> answer = prepared.answer;
    m_Hub.Submit(
        deck, prepared.what, std::move(prepared.operation),
        [name, deckName, answer, replied](const CommandOutcome& outcome) {
            // A code of 0 is not enough: an outcome with a reason counts as failed as well.
            json reply = {{"command", name}, {"ok", outcome.code == 0 && outcome.reason.empty()}};
            reply["deck"] = deckName;
            // Merges in the keys set by prepare and by the operation, also for a failed command,
            // so a raw block's frame is in the reply either way.
            reply.update(*answer);
            if (!reply["ok"].get<bool>()) {
                reply["failed"] = name;
                if (outcome.code != 0) {
                    reply.update(machctl_cli::CodeJson(outcome.code));
                }
                // Zero is a value to report, and a negative one means there are no NAK bits. For
                // raw this replaces the nak_bits the operation may have put in the answer.
                if (outcome.nakBits >= 0) {
                    reply["nak_bits"] = outcome.nakBits;
                }
                if (!outcome.reason.empty()) {
                    reply["reason"] = outcome.reason;
                }
            }
            // Any failure of a submitted command is answered with 409; the 400 and 404 replies are
            // given earlier, before anything reaches the deck.
            replied({reply["ok"].get<bool>() ? kOk : kConflict, reply});
        });
}

}  // namespace machctl_serve
