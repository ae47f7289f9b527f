// Limits of a line's value read from the Limit lines of its block.
#include "sequencer/LineLimits.h"

#include "testdef/TestModel.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zep {
namespace {

struct LimitCase {
    const char* limit;
    std::optional<double> lower;
    std::optional<double> upper;
};

TEST(LineLimitsTest, SimpleComparisonsOnTheLinesVariableSetBounds) {
    const LimitCase cases[] = {
        {"Level < 3", std::nullopt, 3},
        {"Level >= -2*2", -4, std::nullopt},
        {"level >= -2*2", std::nullopt, std::nullopt}, // another variable: letter case counts
        {"-1 <= Level and Level <= 1", -1, 1},
        {"(Level > 0) and (Level < 10)", 0, 10},
        {"abs(Level) < 0.5", -0.5, 0.5},
        {"abs(Level - Nominal) <= 1", 9, 11},
        {"abs(Level + 20) < 0.5", -20.5, -19.5},
        {"3 > Level", std::nullopt, 3},
        {"and(Level > -1; Level < 1)", -1, 1},
        {"AND(-2 <= Level; and(Level <= 2; Level <> 0))", -2, 2},
        {"Level > 0 and abs(Level - Nominal) < 1", 9, 11},
        // Every term after the variable belongs to the centre: |Level - 10 - 1| <= 1.
        {"abs(Level - Nominal - 1) <= 1", 10, 12},
        {"abs(Level + 20 - 5) < 1", -16, -14},
        {"abs(Level - Nominal) > 1", std::nullopt, std::nullopt},
        {"Level10 < 3", std::nullopt, std::nullopt},
        {"Level <> 3", std::nullopt, std::nullopt},
        {"Level * 2 < 3", std::nullopt, std::nullopt},
        {"Other < 3", std::nullopt, std::nullopt},
        {"Level < Unknown + ", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        TestModel model;
        model.CaseVariables.push_back({"Nominal", {}});
        model.CaseVariables.back().Result.Value = "10";
        model.Instruments.push_back({});
        model.Commands.emplace_back(0, 0, ":READ? <Level>", "Level");
        model.Commands.emplace_back(0, -CommandKindCode::Limit, c.limit, "check");
        model.Commands.emplace_back(1, -CommandKindCode::Limit, "Level < -100", "other block");
        const LineLimits limits = FindLineLimits(model, 0);
        EXPECT_EQ(limits.Lower, c.lower) << c.limit;
        EXPECT_EQ(limits.Upper, c.upper) << c.limit;
    }
}

TEST(LineLimitsTest, CalculatorLinesUseTheAssignedNameAndLinesWithoutAVariableHaveNone) {
    TestModel model;
    model.Commands.emplace_back(0, -CommandKindCode::Calculator, "Deviation = 1 - 2", "dev");
    model.Commands.emplace_back(0, 0, "*RST", "reset");
    model.Commands.emplace_back(0, -CommandKindCode::Limit, "Deviation < 2 and Deviation < 1", "tight");
    EXPECT_EQ(LineVariable(model.Commands[0]), "Deviation");
    EXPECT_EQ(FindLineLimits(model, 0).Upper, 1.0); // the tighter of two bounds
    EXPECT_FALSE(FindLineLimits(model, 1).Any());
    EXPECT_FALSE(FindLineLimits(model, 7).Any());
}

// The Limit line's evaluation and the bounds both read a condition as these terms.
TEST(LineLimitsTest, AndTermsSplitBothFormsOfAConjunction) {
    const struct {
        const char* text;
        std::vector<std::string> terms;
    } cases[] = {
        {"X < 3", {"X < 3"}},
        {"-1 < X and X < 1", {"-1 < X", "X < 1"}},
        {"(-1 < X) AND (X < 1)", {"-1 < X", "X < 1"}},
        {"and(-1 < X; X < 1)", {"-1 < X", "X < 1"}},
        {" and ( (X > 0) ; and(X < 5; X <> 2) ) ", {"X > 0", "X < 5", "X <> 2"}},
        {"X > 0 and and(X < 5; X <> 2)", {"X > 0", "X < 5", "X <> 2"}},
        // "and" inside a name, inside brackets, or a function whose bracket does not end the term.
        {"Band > 2 and X_and < 1", {"Band > 2", "X_and < 1"}},
        {"max(X and 1; 2) < 3", {"max(X and 1; 2) < 3"}},
        {"and(X; 1) < 3", {"and(X; 1) < 3"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AndTerms(c.text), c.terms) << c.text;
}

TEST(LineLimitsTest, NamesVariableMatchesWholeNamesOnly) {
    const struct {
        const char* expression;
        const char* variable;
        bool named;
    } cases[] = {
        // named
        {"M1 > 3", "M1", true},
        {"abs(M1 - 2) < 1", "M1", true},
        {"M1[2] > 3", "M1", true},
        {"M10 > 3 and M1 < 5", "M1", true}, // found after a longer name
        // part of a longer name, or in another letter case: variables are told apart by it
        {"M10 > 3", "M1", false},
        {"XM1 > 3", "M1", false},
        {"M1_dB > 3", "M1", false},
        {"m1 > 3", "M1", false},
        {"M1 > 3", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NamesVariable(c.expression, c.variable), c.named) << c.expression << " / " << c.variable;
}

} // namespace
} // namespace zep
