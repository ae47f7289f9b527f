// Verdicts of lines, blocks and runs.
#include "sequencer/RunRecord.h"

namespace zep {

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
