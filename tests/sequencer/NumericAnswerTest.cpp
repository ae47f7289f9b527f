// Numeric answers are read strictly: one IEEE 488.2 decimal number, blanks around it, and only the
// line's own unit after it; anything else is no value at all.
#include "sequencer/NumericAnswer.h"

#include <gtest/gtest.h>

#include <string>

namespace zep {
namespace {

TEST(NumericAnswerTest, AcceptedFormsGiveTheNumberAsWritten) {
    const struct {
        const char* answer;
        const char* unit;
        const char* text;
        double value;
    } cases[] = {
        {"12", "", "12", 12},          // NR1
        {"-1.25", "", "-1.25", -1.25}, // NR2
        {".5", "", ".5", 0.5},
        {"5.", "", "5.", 5},
        {"+1.20E+01", "", "+1.20E+01", 12}, // NR3
        {"-2.5e-3", "", "-2.5e-3", -0.0025},
        {" \t-10.5 \r\n", "", "-10.5", -10.5}, // blanks and the line end
        {"-9.95 dBm", "dBm", "-9.95", -9.95},  // the line's unit
        {"-9.95DBM", "dBm", "-9.95", -9.95},   // in any letter case
        {"1E+09Hz", "Hz", "1E+09", 1e9},
        {"3", "dBm", "3", 3}, // a unit is not required
        {"-0", "", "-0", 0},
    };
    for (const auto& c : cases) {
        std::string why = "left over";
        const auto number = ReadNumericAnswer(c.answer, c.unit, why);
        ASSERT_TRUE(number.has_value()) << '"' << c.answer << "\": " << why;
        EXPECT_EQ(number->Text, c.text) << c.answer;
        EXPECT_DOUBLE_EQ(number->Value, c.value) << c.answer;
        EXPECT_EQ(why, "") << c.answer;
    }
}

TEST(NumericAnswerTest, AnythingButOneNumberInTheLinesUnitIsNoValue) {
    const struct {
        const char* answer;
        const char* unit;
    } cases[] = {
        {"", ""},
        {" \r\n", ""},
        {"1,5", ""},    // a decimal comma
        {"1.5,OK", ""}, // a list
        {"-10.1,-10.2", "dBm"},
        {"1 2", ""},
        {"12 dB", "dBm"}, // another unit
        {"12 dBm", ""},   // a unit where the line has none
        {"1 GHz", "Hz"},  // a prefixed unit is another unit
        {"12 dBm dBm", "dBm"},
        {"#15hello", ""}, // a definite-length block
        {"nan", ""},
        {"inf", ""},
        {"-INF", ""},
        {"9.91E37", ""}, // SCPI's not-a-number
        {"9.91e+37 dBm", "dBm"},
        {"1e999", ""}, // beyond the range of numbers
        {"OK", ""},
        {"--1", ""},
        {"+", ""},
        {".", ""},
        {"e5", ""},
        {"1e", ""},
        {"0x10", ""},
    };
    for (const auto& c : cases) {
        std::string why;
        const auto number = ReadNumericAnswer(c.answer, c.unit, why);
        EXPECT_FALSE(number.has_value()) << '"' << c.answer << "\" read as " << number->Value;
        EXPECT_NE(why, "") << c.answer;
    }
}

} // namespace
} // namespace zep
