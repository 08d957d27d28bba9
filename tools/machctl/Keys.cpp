#include "tools/machctl/Keys.h"

namespace machctl_cli {
namespace {

const char kEscape = 0x1B;
const char kControlC = 0x03;
const std::size_t kLongestSequence = 16;

bool IsFinalByte(char c) {
    return c >= 0x40 && c <= 0x7E;
}

}  // namespace

// A sequence is complete as "ESC O x" or as "ESC [" followed by parameters and a final byte.
void KeyDecoder::Finish(std::vector<Key>* keys) {
    const std::size_t size = m_Sequence.size();
    const bool complete = size >= 3 && (m_Sequence[1] == 'O' || IsFinalByte(m_Sequence[size - 1]));
    if (!complete) {
        if (size > kLongestSequence) {
            m_Sequence.clear();  // no sequence a terminal sends: give up on it
        }
        return;
    }
    const char final = m_Sequence[size - 1];
    if (final == 'C') {
        keys->push_back(Key::JogForward);
    } else if (final == 'D') {
        keys->push_back(Key::JogBack);
    }
    m_Sequence.clear();
}

std::vector<Key> KeyDecoder::Feed(const unsigned char* bytes, std::size_t count) {
    std::vector<Key> keys;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = static_cast<char>(bytes[i]);
        if (m_Sequence.size() == 1 && c != '[' && c != 'O') {
            m_Sequence.clear();  // a lone Escape, then a key of its own
        }
        if (!m_Sequence.empty() || c == kEscape) {
            m_Sequence += c;
            Finish(&keys);
            continue;
        }
        switch (c) {
            case 'q':
            case 'Q':
                keys.push_back(Key::Quit);
                break;
            case kControlC:
                keys.push_back(Key::Interrupt);
                break;
            case ' ':
                keys.push_back(Key::PlayStop);
                break;
            case 'j':
            case 'J':
                keys.push_back(Key::ShuttleReverse);
                break;
            case 'k':
            case 'K':
                keys.push_back(Key::Pause);
                break;
            case 'l':
            case 'L':
                keys.push_back(Key::ShuttleForward);
                break;
            default:
                break;
        }
    }
    return keys;
}

}  // namespace machctl_cli
