// The limits a test case sets on a line's value, read from its block's Limit lines, so that plots
// of the value can draw them.
#pragma once

#include "testdef/TestModel.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zep {

struct LineLimits {
    std::optional<double> Lower;
    std::optional<double> Upper;
    bool Any() const { return Lower || Upper; }
};

// The variable a line's value goes into: the "<name>" of an instrument line, the name assigned by a
// Calculator line; empty when there is none.
std::string LineVariable(const CommandLine& line);

// The bounds on the line's variable that the Limit lines of its block state as simple comparisons
// ("V < 3", "-1 <= V and V <= 1", "abs(V - c) < t"), the other side evaluated with the variables as
// they are now. Comparisons of any other form set no bound.
LineLimits FindLineLimits(const TestModel& model, size_t lineIndex);

// The conditions of a conjunction: a condition split at the word "and" outside brackets, and the
// arguments of "and(a; b)", each without enclosing brackets; one term when there is no conjunction.
std::vector<std::string> AndTerms(std::string_view text);

// The expression names the variable: the name stands on its own, not as part of a longer name.
bool NamesVariable(std::string_view expression, std::string_view variable);

} // namespace zep
