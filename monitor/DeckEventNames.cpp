// The words for event kinds and continuity verdicts: a switch over each enumeration, so that
// a member without its words fails the build (-Wswitch).
#include "monitor/DeckEventNames.h"

// There is no default label, since one would silence the warning the build relies on. A new kind
// needs its case here and in CDeckMonitorListener::OnEvent.
const char* DeckEventKindName(EDeckEventKind kind) {
    switch (kind) {
        case eDeckEventTimeCode:
            return "timecode";
        case eDeckEventTransport:
            return "transport";
        case eDeckEventServoLock:
            return "servo lock";
        case eDeckEventTape:
            return "tape";
        case eDeckEventRemote:
            return "remote";
        case eDeckEventNearEndOfTape:
            return "near end of tape";
        case eDeckEventEndOfTape:
            return "end of tape";
        case eDeckEventRefusal:
            return "refusal";
        case eDeckEventLineLost:
            return "line lost";
        case eDeckEventLineBack:
            return "line back";
        case eDeckEventListenerFailed:
            return "listener failed";
    }
    // Reached when the value is no enumerator, such as the kind 0 of a zeroed SDeckEvent, so
    // callers must test for null before they print the result.
    return nullptr;
}

const char* DeckContinuityName(EDeckContinuity verdict) {
    switch (verdict) {
        case eDeckContinuityFirst:
            return "first";
        case eDeckContinuityFollows:
            return "follows";
        case eDeckContinuityJump:
            return "jump";
        case eDeckContinuityRepeat:
            return "repeat";
        case eDeckContinuityBackwards:
            return "backwards";
    }
    // Reached by a number cast to the enumeration that matches no verdict; callers must handle
    // null here too.
    return nullptr;
}
