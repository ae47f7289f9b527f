// Verdicts of lines, blocks and runs.
#include "sequencer/RunRecord.h"

namespace zep {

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

namespace {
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

Verdict Worse(Verdict a, Verdict b) {
    return Rank(a) >= Rank(b) ? a : b;
}

std::string_view LineStateName(LineState state) {
    switch (state) {
    case LineState::Done:
        return "done";
    case LineState::Aborted:
        return "aborted";
    case LineState::Suppressed:
        return "suppressed";
    case LineState::NoControl:
        return "no control";
    case LineState::NotRun:
        break;
    }
    return "not run";
}

std::string_view BlockStateName(BlockState state) {
    switch (state) {
    case BlockState::Done:
        return "done";
    case BlockState::Aborted:
        return "aborted";
    case BlockState::NotRun:
        break;
    }
    return "not run";
}

Verdict ExecutionVerdict(const CommandLine& line) {
    if (line.ErrorText == "ABORTED") return Verdict::Aborted;
    if (!line.ErrorText.empty() && line.ErrorText != "(OK)" && line.ErrorText != "FAILED")
        return Verdict::Error;
    if (line.InstrumentIndex == -CommandKindCode::Limit && line.Result.ValueText == "FAILED")
        return Verdict::Failed;
    return Verdict::Passed;
}

Verdict BlockVerdict(const BlockRecord& block, bool stoppedInIt) {
    if (stoppedInIt) return Verdict::Aborted;
    // A message on a block says why it did not run or what failed before its lines.
    if (!block.Message.empty()) return Verdict::Error;
    if (block.State == BlockState::NotRun) return Verdict::NotRun;
    Verdict verdict = Verdict::Passed;
    for (const auto& line : block.Lines)
        if (line.Worst == Verdict::Error || line.Worst == Verdict::Failed)
            verdict = Worse(verdict, line.Worst);
    return verdict;
}

Verdict RunVerdict(const RunRecord& run) {
    if (run.Stopped) return Verdict::Aborted;
    Verdict verdict = Verdict::NotRun;
    for (const auto& block : run.Blocks)
        if (block.Result != Verdict::NotRun) verdict = Worse(verdict, block.Result);
    return verdict;
}

} // namespace zep
