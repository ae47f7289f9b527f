// The arbitrary-block scanner: "#<n><length><data>" (definite) and "#0<data>" (indefinite) where a
// response data element starts; everywhere else the term character ends the answer.
#include "instio/visa_builtin/AnswerScanner.h"

#include <algorithm>

namespace zep {
namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// More than any block a session could hold: a longer length is a broken header, not a reason to
// overflow.
constexpr std::uint64_t LongestBlock = std::uint64_t{1} << 48;

} // namespace

std::size_t AnswerScanner::FindEnd(std::string_view bytes, char termChar) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const char c = bytes[at];
        switch (state_) {
        case State::Data: {
            const std::size_t skip =
                static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, bytes.size() - at));
            at += skip;
            remaining_ -= skip;
            if (remaining_ == 0) {
                state_ = State::Text;
                elementStart_ = false;
            }
            continue;
        }
        case State::Indefinite:
            if (c == termChar && !linkCarriesEnd_) {
                Reset();
                return at + 1;
            }
            ++at;
            continue;
        case State::Hash:
            if (c == '0') {
                state_ = State::Indefinite;
                ++at;
                continue;
            }
            if (c >= '1' && c <= '9') {
                state_ = State::Length;
                digitsLeft_ = c - '0';
                remaining_ = 0;
                ++at;
                continue;
            }
            // Not a block ("#H1F" is a hexadecimal number): the byte is looked at again as text.
            state_ = State::Text;
            elementStart_ = false;
            continue;
        case State::Length:
            if (!IsDigit(c) || remaining_ > LongestBlock) {
                // A broken header is text, so the term character still ends the answer.
                state_ = State::Text;
                elementStart_ = false;
                continue;
            }
            remaining_ = remaining_ * 10 + static_cast<std::uint64_t>(c - '0');
            ++at;
            if (--digitsLeft_ == 0) {
                state_ = remaining_ == 0 ? State::Text : State::Data;
                elementStart_ = false;
            }
            continue;
        case State::Text:
            break;
        }
        ++at;
        // Even inside quotes: an answer with a stray quote mark must still end at its line feed.
        if (c == termChar) {
            Reset();
            return at;
        }
        if (c == '"') {
            inString_ = !inString_; // a doubled quote inside a string toggles twice
            elementStart_ = false;
        } else if (inString_) {
            continue;
        } else if (c == ',' || c == ';') {
            elementStart_ = true;
        } else if (c == '#' && elementStart_) {
            state_ = State::Hash;
        } else if (c != ' ') {
            elementStart_ = false;
        }
    }
    return NoEnd;
}

} // namespace zep
