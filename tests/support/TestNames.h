// Test helpers for the UTF-16 name fields.
#ifndef MACHCTL_TESTS_TESTNAMES_H
#define MACHCTL_TESTS_TESTNAMES_H

#include <string>

namespace machctl_test {

// The name up to its terminator (at most 32 units), as ASCII.
inline std::string NameOf(const unsigned short* name) {
    std::string text;
    for (int i = 0; i < 32 && name[i] != 0; ++i) {
        text += static_cast<char>(name[i]);
    }
    return text;
}

inline void SetName(unsigned short* name, const std::string& text) {
    for (std::size_t i = 0; i <= text.size(); ++i) {
        name[i] = i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
    }
}

}  // namespace machctl_test

#endif
