/*
 * Turns a line's health into its fixed lower-case word; a value outside the four enumerators falls
 * past the switch and reads "absent".
 */
#include "tools/serve/DeckHub.h"

namespace machctl_serve {

const char* LineHealthName(LineHealth health) {
    switch (health) {
        case LineHealth::Connecting:
            return "connecting";
        case LineHealth::Answering:
            return "answering";
        case LineHealth::Lost:
            return "lost";
        case LineHealth::Absent:
            return "absent";
    }
    return "absent";
}

}  // namespace machctl_serve
