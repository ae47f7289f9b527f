// Where an instrument's answer ends on a link whose only message end is the term character (a raw
// socket, a serial line, or a read that stops at the term character): IEEE 488.2 arbitrary blocks
// are stepped over, so a term character inside one ends nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zep {

class AnswerScanner {
  public:
    static constexpr std::size_t NoEnd = static_cast<std::size_t>(-1);

    // linkCarriesEnd: the link marks END (HiSLIP, VXI-11), which alone ends an indefinite block;
    // elsewhere the term character stands for END and ends it.
    explicit AnswerScanner(bool linkCarriesEnd = false) : linkCarriesEnd_(linkCarriesEnd) {}

    // Goes on from where the last call stopped: the offset in bytes just past the term character
    // that ends the answer (the scanner then starts on the next answer), or NoEnd when every byte
    // belongs to the answer so far.
    std::size_t FindEnd(std::string_view bytes, char termChar);
    // The next byte starts a new answer (after a time-out, a clear, or discarded input).
    void Reset() { *this = AnswerScanner(linkCarriesEnd_); }
    // Inside a block's data, its header or an indefinite block: a term character may not end it.
    bool InBlock() const { return state_ != State::Text; }

  private:
    enum class State : std::uint8_t {
        Text,       // plain response data
        Hash,       // a '#' where a data element starts
        Length,     // the length digits of a definite-length block
        Data,       // the data of a definite-length block
        Indefinite, // "#0": binary data up to END
    };

    bool linkCarriesEnd_;
    State state_ = State::Text;
    bool elementStart_ = true; // the next byte starts a data element: only there does '#' open a block
    bool inString_ = false;    // inside a quoted string, where '#', ',' and ';' are text
    int digitsLeft_ = 0;
    std::uint64_t remaining_ = 0; // length digits so far, then the data bytes still to come
};

} // namespace zep
