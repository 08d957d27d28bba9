/// @file
/// The words for a monitor event's kind and a reading's continuity, for logs and for hosts
/// that show them (the C interface gives the same words).
#ifndef MACHCTL_MONITOR_DECKEVENTNAMES_H
#define MACHCTL_MONITOR_DECKEVENTNAMES_H

#include "machine/Export.h"
#include "monitor/DeckEvents.h"

/// "timecode", "transport", "servo lock", "tape", "remote", "near end of tape", "end of
/// tape", "refusal", "line lost", "line back", "listener failed"; null for any other value.
/// Static.
MACHCTL_API const char* DeckEventKindName(EDeckEventKind kind);

/// "first", "follows", "jump", "repeat", "backwards"; null for any other value. Static.
MACHCTL_API const char* DeckContinuityName(EDeckContinuity verdict);

#endif
