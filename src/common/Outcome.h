// How one execution of a line ended, as a kind. The verdict follows from the kind where the outcome
// is made; the texts the report and the command list show ("(OK)", "INST ERROR", ...) are made from
// it here and never read back.
#pragma once

#include "common/Verdict.h"

#include <string_view>

namespace zep {

enum class OutcomeKind {
    Ok,
    InstrumentError, // the error queue held a device-specific error (positive code)
    ScpiError,       // the error queue held a standard error (negative code)
    VisaError,       // a VISA operation failed: no answer, a time-out, a lost link
    AnswerError,     // the instrument answered, but not what the line reads
    ParseError,      // an equation of the line could not be evaluated
    ShellError,      // an operating-system command failed
    StoreError,      // a Store line could not append its value
    Aborted,         // the run was stopped while the line ran
};

// "(OK)", "INST ERROR", "SCPI ERROR", "VISA ERROR", "ANSWER ERROR", "PARS ERROR", "SHELL ERROR",
// "STORE ERROR", "ABORTED".
std::string_view OutcomeText(OutcomeKind kind);
// Passed for Ok, aborted for Aborted, an error for every other kind.
Verdict VerdictOf(OutcomeKind kind);
// What a Limit line shows of its verdict: "FAILED" for failed, "PASSED" otherwise.
std::string_view LimitText(Verdict verdict);

} // namespace zep
