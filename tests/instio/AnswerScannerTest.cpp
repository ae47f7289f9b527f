// Where an answer ends on a term-character link: a table of answers, each scanned whole and byte by
// byte (the same end either way, as reads may stop anywhere).
#include "instio/visa_builtin/AnswerScanner.h"

#include <gtest/gtest.h>

#include <string>

namespace zep {
namespace {

// The length of the first answer in bytes, or NoEnd; fed in pieces of piece bytes.
std::size_t FirstAnswerLength(std::string_view bytes, std::size_t piece, bool linkCarriesEnd) {
    AnswerScanner scanner(linkCarriesEnd);
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        const std::string_view part = bytes.substr(at, piece);
        if (const std::size_t end = scanner.FindEnd(part, '\n'); end != AnswerScanner::NoEnd) {
            return at + end;
        }
    }
    return AnswerScanner::NoEnd;
}

TEST(AnswerScanner, EndsAtTheTermCharacterOutsideBlocks) {
    constexpr std::size_t No = AnswerScanner::NoEnd;
    const struct {
        const char* bytes;
        std::size_t end;           // a link that ends answers with the term character only
        std::size_t endWithEndBit; // a link that marks END (indefinite blocks end there)
    } rows[] = {
        {"42\nNEXT\n", 3, 3},
        {"#18AB\n7.5\nC\nNEXT\n", 12, 12},   // the block's line feeds are data
        {"#13A\nB,#12\n\n\nNEXT\n", 13, 13}, // a block after a comma, then one more
        {"1;#14\n\n\n\n\n", 10, 10},         // after a semicolon
        {"#210abc", No, No},                 // announced more than came
        {"#0AB\nCD\n", 5, No},               // indefinite: the line feed stands for END, or END alone
        {"#0#15\nxyz\n", 6, No},             // nothing inside "#0" is a header
        {"\"a,#12\"\nNEXT\n", 8, 8},         // a '#' inside a string opens no block
        {"\"x\"\"#12\",#12\n\n\n", 15, 15},  // a doubled quote stays inside the string
        {"5\" pipe\n", 8, 8},                // a stray quote does not hold the line feed
        {"#H1F,7\n", 7, 7},                  // a hexadecimal number, not a block
        {"MODEL #12\n", 10, 10},             // '#' inside a data element
        {"#9\n", 3, 3},                      // a broken header is text
        {"#1x\n", 4, 4},
        {"#200\n", 5, 5},             // an empty block
        {"#205\n\n\n\n\n\n", 10, 10}, // line feeds only
    };
    for (const auto& row : rows) {
        const std::string_view bytes = row.bytes;
        for (const std::size_t piece : {bytes.size(), std::size_t{1}, std::size_t{2}}) {
            EXPECT_EQ(FirstAnswerLength(bytes, piece, false), row.end) << bytes << " in pieces of " << piece;
            EXPECT_EQ(FirstAnswerLength(bytes, piece, true), row.endWithEndBit)
                << bytes << " in pieces of " << piece << ", END on the link";
        }
    }
}

TEST(AnswerScanner, StartsAfreshAfterAnAnswerAndAfterAReset) {
    AnswerScanner scanner;
    EXPECT_EQ(scanner.FindEnd("#15ab", '\n'), AnswerScanner::NoEnd);
    EXPECT_TRUE(scanner.InBlock());
    scanner.Reset(); // the read timed out: the rest never comes
    EXPECT_EQ(scanner.FindEnd("42\n", '\n'), 3u);
    EXPECT_EQ(scanner.FindEnd("#12\n\n\n", '\n'), 6u) << "the next answer starts at an element";
    EXPECT_EQ(scanner.FindEnd("7\r", '\r'), 2u) << "another term character";
}

} // namespace
} // namespace zep
