// Limits of a line's value read from the Limit lines of its block.
#include "sequencer/LineLimits.h"

#include "testdef/TestModel.h"

#include <gtest/gtest.h>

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
        {"level >= -2*2", -4, std::nullopt},
        {"-1 <= Level and Level <= 1", -1, 1},
        {"(Level > 0) and (Level < 10)", 0, 10},
        {"abs(Level) < 0.5", -0.5, 0.5},
        {"abs(Level - Nominal) <= 1", 9, 11},
        {"abs(Level + 20) < 0.5", -20.5, -19.5},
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

} // namespace
} // namespace zep
