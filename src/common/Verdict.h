// The verdict of a line, a block or a run. A leaf type: the host's views carry it, the run record
// holds it, and every text of it is made here from the value, never read back to decide one.
#pragma once

#include <optional>
#include <string_view>

namespace zep {

enum class Verdict {
    Passed,
    Failed,  // a FAILED limit
    Error,   // the instrument, a substitution or a command kind failed: the line has no value
    Aborted, // the run was stopped
    NotRun,
};

// "passed", "failed", "error", "aborted", "not run": the names of the JSON, JUnit and the store.
std::string_view VerdictName(Verdict verdict);
// The verdict of a stored name (the results store's text); nothing for any other text.
std::optional<Verdict> VerdictOfName(std::string_view name);
// The verdict that says more of two: error over failed over aborted over passed over not run.
Verdict Worse(Verdict a, Verdict b);

} // namespace zep
