// Keys of the panel from the bytes a terminal sends. An arrow is an escape sequence of three
// bytes that may arrive split across reads: the decoder holds a partial sequence until the
// rest comes.
#ifndef MACHCTL_TOOLS_MACHCTL_KEYS_H
#define MACHCTL_TOOLS_MACHCTL_KEYS_H

#include <cstddef>
#include <string>
#include <vector>

namespace machctl_cli {

enum class Key {
    Quit,
    Interrupt,
    PlayStop,
    ShuttleReverse,
    Pause,
    ShuttleForward,
    JogForward,
    JogBack
};

class KeyDecoder {
  public:
    std::vector<Key> Feed(const unsigned char* bytes, std::size_t count);
    // A partial sequence is waiting for its rest.
    bool Pending() const { return !m_Sequence.empty(); }
    // Gives up on a partial sequence (a lone Escape press).
    void Drop() { m_Sequence.clear(); }

  private:
    void Finish(std::vector<Key>* keys);
    std::string m_Sequence;
};

}  // namespace machctl_cli

#endif
