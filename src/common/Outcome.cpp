// Outcome kinds: their display texts and verdicts.
#include "common/Outcome.h"

namespace zep {

std::string_view OutcomeText(OutcomeKind kind) {
    switch (kind) {
    case OutcomeKind::Ok:
        return "(OK)";
    case OutcomeKind::InstrumentError:
        return "INST ERROR";
    case OutcomeKind::ScpiError:
        return "SCPI ERROR";
    case OutcomeKind::VisaError:
        return "VISA ERROR";
    case OutcomeKind::AnswerError:
        return "ANSWER ERROR";
    case OutcomeKind::ParseError:
        return "PARS ERROR";
    case OutcomeKind::ShellError:
        return "SHELL ERROR";
    case OutcomeKind::StoreError:
        return "STORE ERROR";
    case OutcomeKind::Aborted:
        break;
    }
    return "ABORTED";
}

std::string_view LimitText(Verdict verdict) {
    return verdict == Verdict::Failed ? "FAILED" : "PASSED";
}

Verdict VerdictOf(OutcomeKind kind) {
    switch (kind) {
    case OutcomeKind::Ok:
        return Verdict::Passed;
    case OutcomeKind::Aborted:
        return Verdict::Aborted;
    default:
        return Verdict::Error;
    }
}

} // namespace zep
