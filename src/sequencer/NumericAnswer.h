// The one reader of numeric instrument answers. A line whose result is a number takes a number or
// nothing: an answer that is not exactly one number is no value, never the number it starts with.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zep {

struct NumericAnswer {
    std::string Text; // the number as the instrument wrote it, without blanks and unit
    double Value = 0;
};

// Reads an IEEE 488.2 decimal number (NR1 "12", NR2 "-1.25", ".5", NR3 "+1.20E+01"), with blanks
// around it and, after it, the unit the line names (letter case ignored: "12 dBm", "12DBM" for dBm).
// Anything else is no number: a unit other than the line's, a decimal comma, a list ("1.5,OK",
// "1 2"), a block, text, "nan" or "inf", SCPI's not-a-number 9.91E37, an empty answer. why then
// says what the answer is.
std::optional<NumericAnswer> ReadNumericAnswer(std::string_view answer, std::string_view unit,
                                               std::string& why);

} // namespace zep
