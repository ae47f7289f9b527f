// Verdict names and their order.
#include "common/Verdict.h"

#include <array>

namespace zep {

namespace {

constexpr std::array<Verdict, 5> AllVerdicts{Verdict::Passed, Verdict::Failed, Verdict::Error,
                                             Verdict::Aborted, Verdict::NotRun};

int Rank(Verdict verdict) {
    switch (verdict) {
    case Verdict::Error:
        return 4;
    case Verdict::Failed:
        return 3;
    case Verdict::Aborted:
        return 2;
    case Verdict::Passed:
        return 1;
    case Verdict::NotRun:
        break;
    }
    return 0;
}

} // namespace

std::string_view VerdictName(Verdict verdict) {
    switch (verdict) {
    case Verdict::Passed:
        return "passed";
    case Verdict::Failed:
        return "failed";
    case Verdict::Error:
        return "error";
    case Verdict::Aborted:
        return "aborted";
    case Verdict::NotRun:
        break;
    }
    return "not run";
}

std::optional<Verdict> VerdictOfName(std::string_view name) {
    for (const Verdict verdict : AllVerdicts)
        if (VerdictName(verdict) == name) return verdict;
    return std::nullopt;
}

Verdict Worse(Verdict a, Verdict b) {
    return Rank(a) >= Rank(b) ? a : b;
}

} // namespace zep
