// Program messages split into units as an instrument reads them: ';' inside quoted strings and
// definite-length blocks belongs to the unit.
#include "common/ProgramMessage.h"

#include <gtest/gtest.h>

namespace zep {
namespace {

using Units = std::vector<std::string>;

TEST(ProgramMessage, SplitsAtSemicolonsOutsideStringsAndBlocks) {
    const struct {
        std::string message;
        Units units;
    } cases[] = {
        {"*RST;*CLS", {"*RST", "*CLS"}},
        {"", {""}},
        {"A;", {"A", ""}},
        {"SYST:TEXT \"a;b\";*OPC?", {"SYST:TEXT \"a;b\"", "*OPC?"}},
        {"SYST:TEXT 'it''s;x';B", {"SYST:TEXT 'it''s;x'", "B"}},
        {"TEXT \"open;end", {"TEXT \"open;end"}}, // an unclosed quote runs to the end
        {"DATA #13;;;;B", {"DATA #13;;;", "B"}},  // the block holds three bytes
        {"DATA #210ab;;;cdefg;C", {"DATA #210ab;;;cdefg", "C"}},
        {"DATA #15ab;", {"DATA #15ab;"}}, // a block cut short ends the message
        {"N #2x;B", {"N #2x", "B"}},      // no digits after the count: plain text
        {"N #0;B", {"N #0", "B"}},        // an indefinite block is not read as one
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitMessageUnits(c.message), c.units) << c.message;
}

} // namespace
} // namespace zep
