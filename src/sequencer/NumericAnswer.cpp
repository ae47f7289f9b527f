// Strict reading of numeric answers.
#include "sequencer/NumericAnswer.h"

#include <cctype>
#include <charconv>
#include <cmath>

namespace zep {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool SameLetters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The length of the decimal number at the start of text; 0 when there is none.
size_t NumberLength(std::string_view text) {
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t digits = 0;
    while (i < text.size() && IsDigit(text[i])) {
        ++i;
        ++digits;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && IsDigit(text[i])) {
            ++i;
            ++digits;
        }
    }
    if (digits == 0) return 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        size_t e = i + 1;
        if (e < text.size() && (text[e] == '+' || text[e] == '-')) ++e;
        const size_t first = e;
        while (e < text.size() && IsDigit(text[e]))
            ++e;
        if (e > first) i = e;
    }
    return i;
}

} // namespace

std::optional<NumericAnswer> ReadNumericAnswer(std::string_view answer, std::string_view unit,
                                               std::string& why) {
    why.clear();
    std::string_view text = answer;
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    if (text.empty()) {
        why = "the answer is empty";
        return std::nullopt;
    }
    const size_t length = NumberLength(text);
    if (length == 0) {
        why = "the answer is not a number";
        return std::nullopt;
    }
    std::string_view rest = text.substr(length);
    while (!rest.empty() && IsBlank(rest.front()))
        rest.remove_prefix(1);
    if (!rest.empty() && !(rest.size() == unit.size() && SameLetters(rest, unit))) {
        why = unit.empty() ? std::string("the answer has more than a number")
                           : "the answer has more than a number in " + std::string(unit);
        return std::nullopt;
    }
    NumericAnswer number;
    number.Text = std::string(text.substr(0, length));
    // from_chars, not strtod: the process locale's decimal comma must not change what is read.
    // It takes no leading "+".
    std::string_view digits = number.Text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number.Value);
    if (ec == std::errc::result_out_of_range || !std::isfinite(number.Value)) {
        why = "the answer is out of the range of numbers";
        return std::nullopt;
    }
    if (ec != std::errc() || end != digits.data() + digits.size()) {
        why = "the answer is not a number";
        return std::nullopt;
    }
    // SCPI's not-a-number: the instrument says it has no value.
    if (std::fabs(number.Value - 9.91e37) < 1e33) {
        why = "the instrument answered 9.91E37, its not-a-number";
        return std::nullopt;
    }
    return number;
}

} // namespace zep
