// Limits of a line's value from the Limit lines of its block.
#include "sequencer/LineLimits.h"

#include "common/StringOp.h"
#include "sequencer/VariableSubstitution.h"

#include <cctype>
#include <optional>
#include <vector>

namespace zep {

namespace {

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Drops blanks and brackets that enclose the whole text.
std::string Unwrap(std::string_view text) {
    std::string s = TrimBlanks(text);
    while (s.size() >= 2 && s.front() == '(' && s.back() == ')') {
        int depth = 0;
        bool encloses = true;
        for (size_t i = 0; i < s.size(); ++i) {
            depth += s[i] == '(' ? 1 : s[i] == ')' ? -1 : 0;
            if (depth == 0 && i + 1 < s.size()) {
                encloses = false;
                break;
            }
        }
        if (!encloses) break;
        s = TrimBlanks(std::string_view(s).substr(1, s.size() - 2));
    }
    return s;
}

bool IsNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// "and(a; b; ...)" as a whole: its arguments, split at ";" outside brackets; nothing otherwise.
std::optional<std::vector<std::string>> AndArguments(const std::string& term) {
    if (term.size() < 5 || !SameName(std::string_view(term).substr(0, 3), "and")) return std::nullopt;
    const std::string rest = TrimBlanks(std::string_view(term).substr(3));
    if (rest.size() < 2 || rest.front() != '(' || Unwrap(rest) == rest) return std::nullopt;
    // The bracket after "and" must close at the end of the term.
    int depth = 0;
    for (size_t i = 0; i < rest.size(); ++i) {
        depth += rest[i] == '(' ? 1 : rest[i] == ')' ? -1 : 0;
        if (depth == 0 && i + 1 < rest.size()) return std::nullopt;
    }
    std::vector<std::string> arguments;
    const std::string_view inner = std::string_view(rest).substr(1, rest.size() - 2);
    size_t start = 0;
    depth = 0;
    for (size_t i = 0; i <= inner.size(); ++i) {
        if (i < inner.size()) depth += inner[i] == '(' ? 1 : inner[i] == ')' ? -1 : 0;
        if (i < inner.size() && (depth != 0 || inner[i] != ';')) continue;
        arguments.push_back(Unwrap(inner.substr(start, i - start)));
        start = i + 1;
    }
    return arguments;
}

} // namespace

std::vector<std::string> AndTerms(std::string_view text) {
    std::vector<std::string> terms;
    int depth = 0;
    size_t start = 0;
    const auto add = [&terms](std::string term) {
        if (auto arguments = AndArguments(term)) {
            for (const auto& argument : *arguments)
                for (auto& inner : AndTerms(argument))
                    terms.push_back(std::move(inner));
        } else {
            terms.push_back(std::move(term));
        }
    };
    for (size_t i = 0; i < text.size(); ++i) {
        depth += text[i] == '(' ? 1 : text[i] == ')' ? -1 : 0;
        if (depth != 0 || i + 3 > text.size() || !SameName(text.substr(i, 3), "and")) continue;
        const bool before = i == 0 || !IsNameChar(text[i - 1]);
        const bool after = i + 3 == text.size() || !IsNameChar(text[i + 3]);
        // At the start of a term "and" is the function "and(...)", not the word between two conditions.
        if (!before || !after || TrimBlanks(text.substr(start, i - start)).empty()) continue;
        add(Unwrap(text.substr(start, i - start)));
        start = i + 3;
    }
    add(Unwrap(text.substr(start)));
    return terms;
}

bool NamesVariable(std::string_view expression, std::string_view variable) {
    if (variable.empty()) return false;
    for (size_t at = expression.find(variable); at != std::string_view::npos;
         at = expression.find(variable, at + 1)) {
        const bool before = at == 0 || !IsNameChar(expression[at - 1]);
        const size_t end = at + variable.size();
        const bool after = end == expression.size() || !IsNameChar(expression[end]);
        if (before && after) return true;
    }
    return false;
}

namespace {

struct Comparison {
    std::string Left;
    std::string Right;
    bool Less = false; // "<" or "<="
};

std::optional<Comparison> SplitComparison(std::string_view term) {
    int depth = 0;
    for (size_t i = 0; i < term.size(); ++i) {
        depth += term[i] == '(' ? 1 : term[i] == ')' ? -1 : 0;
        if (depth != 0 || (term[i] != '<' && term[i] != '>')) continue;
        // "<>" is no bound.
        if (term[i] == '<' && i + 1 < term.size() && term[i + 1] == '>') return std::nullopt;
        const size_t length = i + 1 < term.size() && term[i + 1] == '=' ? 2 : 1;
        return Comparison{Unwrap(term.substr(0, i)), Unwrap(term.substr(i + length)), term[i] == '<'};
    }
    return std::nullopt;
}

std::optional<double> Evaluate(const TestModel& model, std::string_view equation) {
    std::string error;
    bool isFile = false;
    const std::string value = EvaluateEquation(model, equation, error, isFile);
    if (!error.empty() || isFile) return std::nullopt;
    return LeadingNumber(value);
}

// "abs(V)" or "abs(V - c)": the centre c (0 for the first form).
std::optional<std::string> AbsCentre(std::string_view text, std::string_view variable) {
    const std::string s = Unwrap(text);
    if (s.size() < 5 || !SameName(std::string_view(s).substr(0, 3), "abs")) return std::nullopt;
    const std::string inner = Unwrap(std::string_view(s).substr(3));
    if (s.find('(') == std::string::npos) return std::nullopt;
    // Variable names count their letter case, as the evaluator and the variable tables do.
    if (inner == variable) return std::string("0");
    if (inner.size() > variable.size() && std::string_view(inner).substr(0, variable.size()) == variable) {
        const std::string rest = TrimBlanks(std::string_view(inner).substr(variable.size()));
        // V + rest = V - c: every term after the variable belongs to the centre, c = -(rest).
        if (!rest.empty() && (rest[0] == '-' || rest[0] == '+')) return "-(" + rest + ")";
    }
    return std::nullopt;
}

void Tighten(std::optional<double>& bound, double value, bool upper) {
    if (!bound || (upper ? value < *bound : value > *bound)) bound = value;
}

} // namespace

std::string LineVariable(const CommandLine& line) {
    if (line.InstrumentIndex >= 0) {
        const size_t open = line.CommandText.find('<');
        const size_t close = open == std::string::npos ? open : line.CommandText.find('>', open);
        if (close == std::string::npos) return {};
        return TrimBlanks(std::string_view(line.CommandText).substr(open + 1, close - open - 1));
    }
    if (line.InstrumentIndex == -CommandKindCode::Calculator) {
        const size_t equals = line.CommandText.find('=');
        if (equals == std::string::npos) return {};
        return TrimBlanks(std::string_view(line.CommandText).substr(0, equals));
    }
    return {};
}

LineLimits FindLineLimits(const TestModel& model, size_t lineIndex) {
    LineLimits limits;
    if (lineIndex >= model.Commands.size()) return limits;
    const CommandLine& line = model.Commands[lineIndex];
    const std::string variable = LineVariable(line);
    if (variable.empty()) return limits;
    for (const auto& other : model.Commands) {
        if (other.BlockIndex != line.BlockIndex || other.InstrumentIndex != -CommandKindCode::Limit) continue;
        for (const auto& term : AndTerms(other.CommandText)) {
            const auto comparison = SplitComparison(term);
            if (!comparison) continue;
            if (comparison->Left == variable) {
                if (const auto value = Evaluate(model, comparison->Right))
                    Tighten(comparison->Less ? limits.Upper : limits.Lower, *value, comparison->Less);
            } else if (comparison->Right == variable) {
                if (const auto value = Evaluate(model, comparison->Left))
                    Tighten(comparison->Less ? limits.Lower : limits.Upper, *value, !comparison->Less);
            } else if (const auto centre = AbsCentre(comparison->Left, variable);
                       centre && comparison->Less) {
                const auto c = Evaluate(model, *centre);
                const auto t = Evaluate(model, comparison->Right);
                if (c && t) {
                    Tighten(limits.Lower, *c - *t, false);
                    Tighten(limits.Upper, *c + *t, true);
                }
            }
        }
    }
    return limits;
}

} // namespace zep
