// The instrument lines of a block run: a command started and its completion collected (or left to
// itself when the run stops), a query and its answer filed, a failure made the line's error.
#include "sequencer/BlockRun.h"

#include "common/StringOp.h"
#include "sequencer/NumericAnswer.h"
#include "sequencer/VariableSubstitution.h"

#include <algorithm>
#include <chrono>

namespace zep {

using namespace std::chrono_literals;

HostTime BlockRun::PollPause() const {
    HostTime pause = 10ms;
    for (size_t d = 0; d < running_.size(); ++d)
        if (running_[d] >= 0) pause = std::min(pause, ieee_.PollInterval(d));
    return pause;
}

bool BlockRun::CollectCompletions(int loopCount, bool& completed) {
    bool inFlight = false;
    for (size_t d = 0; d < running_.size(); ++d) {
        if (running_[d] < 0) continue;
        if (auto outcome = ieee_.PollCommand(d)) {
            const auto line = static_cast<size_t>(running_[d]);
            running_[d] = -1;
            FinishInstrumentLine(line, *outcome, loopCount);
            completed = true;
            // A command sent once more after a lost link is in flight again.
            inFlight = inFlight || running_[d] >= 0;
        } else {
            inFlight = true;
        }
    }
    return inFlight;
}

void BlockRun::AbandonRunning() {
    for (size_t d = 0; d < running_.size(); ++d) {
        if (running_[d] < 0) continue;
        const auto line = static_cast<size_t>(running_[d]);
        running_[d] = -1;
        FinishInstrumentLine(line, ieee_.AbandonCommand(d), 1);
    }
}

void BlockRun::FailInstrumentLine(size_t lineIndex, OutcomeKind kind, std::string_view detail) {
    const CommandLine& line = model_.Commands[lineIndex];
    LineRun& state = StateOf(lineIndex);
    const InstrumentNeed& need = model_.Instruments[static_cast<size_t>(line.InstrumentIndex)];
    // Nothing was measured: no value, and the line's variable holds none either.
    state.Result.RawValue.clear();
    state.Result.Value.clear();
    state.Result.ValueText.clear();
    if (line.Result.Kind != ResultKind::NoResult) {
        if (const std::string variable = LineVariable(line); !variable.empty())
            MarkNotMeasured(model_, variable);
    }
    SetOutcome(state, kind, detail);
    state.Status = LineStatus::Done;
    if (kind == OutcomeKind::Aborted) {
        Record(lineIndex);
        return;
    }
    NoteLostLink(lineIndex);
    state_.Blocks[static_cast<size_t>(line.BlockIndex)].ErrorFlag = true;
    host_.View().Indicator(ViewIndicator::InstrumentError, true);
    ShowInstrumentError(context_, line, state, need.Name);
    stop_.LineFailed(context_.Options.StopOnBlockError);
    Record(lineIndex);
}

void BlockRun::RunInstrumentLine(size_t lineIndex, int loopCount, bool looping) {
    const CommandLine& line = model_.Commands[lineIndex];
    LineRun& state = StateOf(lineIndex);
    const auto device =
        static_cast<size_t>(state_.Needs[static_cast<size_t>(line.InstrumentIndex)].DeviceIndex);
    state.Status = LineStatus::Running;
    if (device < unreachable_.size() && !unreachable_[device].empty()) {
        // Its link was lost and a new session failed too: no time-out for each further line.
        state.LastTime = -1.0F;
        FailInstrumentLine(lineIndex, OutcomeKind::VisaError,
                           "\"" + instruments_[device].Resource + "\" not reachable since " +
                               unreachable_[device]);
        return;
    }
    bool isFile = false;
    const std::string sent = SubstituteEquations(model_, line, state, isFile);
    state.SentText.Assign(sent);
    if (lineIndex < sent_.size()) sent_[lineIndex] = sent;
    if (state.Outcome != OutcomeKind::Ok) {
        state.LastTime = -1.0F;
        FailInstrumentLine(lineIndex, state.Outcome, std::string(state.ErrorDetail));
        return;
    }
    if (line.Result.Kind == ResultKind::NoResult) {
        ieee_.StartCommand(device, sent, check_.SetupOf(line));
        if (running_.size() < instruments_.size()) running_.resize(instruments_.size(), -1);
        running_[device] = static_cast<int>(lineIndex);
        return;
    }
    std::string variable;
    const std::string query = ExtractAnswerVariable(sent, variable, context_);
    if (lineIndex < sent_.size()) sent_[lineIndex] = query;
    if (query.empty()) {
        // "<" without ">" (the report has the parser error), or nothing left to ask: nothing is sent.
        state.LastTime = -1.0F;
        FailInstrumentLine(lineIndex, OutcomeKind::ParseError, "no query in \"" + sent + "\"");
        return;
    }
    const auto ask = [&] {
        return line.Result.Kind == ResultKind::BinFile ? ieee_.QueryBlock(device, query)
                                                       : ieee_.QueryCommand(device, query);
    };
    QueryResult answer = ask();
    // A link lost on the way (the instrument restarted, say) gets one new session and the query
    // once more; the command layer notes the new session in the call log.
    if (!answer.Ok && instruments_[device].LinkLost && !stop_.Stopping()) {
        const std::string first = answer.ErrorDetail;
        answer = ask();
        if (!answer.Ok) answer.ErrorDetail = AfterRetry(device, first, answer.ErrorDetail);
    }
    state.LastTime = static_cast<float>(answer.Milliseconds);
    if (!answer.Ok) {
        if (instruments_[device].LinkLost) host_.View().Indicator(ViewIndicator::LinkLost, true);
        // A query that ended because the run was stopped was not answered, and did not fail by
        // itself: it is aborted. The time it took to fail stays: a time-out shows as such.
        // An input box left without an answer (simulation) is no VISA failure.
        if (stop_.BeforeLine() && stop_.RunStopped())
            FailInstrumentLine(lineIndex, OutcomeKind::Aborted,
                               "the run was stopped while the query waited for its answer");
        else
            FailInstrumentLine(lineIndex, ieee_.Real() ? OutcomeKind::VisaError : OutcomeKind::AnswerError,
                               answer.ErrorDetail);
        return;
    }
    std::string value = answer.Answer;
    if (line.Result.Kind == ResultKind::Number) {
        std::string why;
        const auto number = ReadNumericAnswer(answer.Answer, line.Result.Argument, why);
        if (!number) {
            // Formatted, such an answer would show as a number it is not.
            FailInstrumentLine(lineIndex, OutcomeKind::AnswerError,
                               "answer \"" + Excerpt(answer.Answer) + "\" to \"" + query +
                                   "\" is no number: " + why);
            return;
        }
        value = number->Text;
    }
    FileAnswer(lineIndex, std::move(value), variable, answer.Milliseconds, loopCount, looping);
}

void BlockRun::FileAnswer(size_t lineIndex, std::string value, const std::string& variable, double ms,
                          int loopCount, bool looping) {
    const CommandLine& line = model_.Commands[lineIndex];
    LineRun& state = StateOf(lineIndex);
    SetOutcome(state, OutcomeKind::Ok);
    state.Result.RawValue = value;
    state.Result.Value = std::move(value);
    state.Result.ValueText = FormatLineValue(line, state.Result, context_.Options.Format);
    state.TimeHistory.push_back(ms);
    if (!variable.empty()) {
        ResultSpec stored{line.Result, state.Result};
        stored.NotMeasured = false;
        SetRunVariable(model_, variable, stored);
    }
    if (looping) AppendHistory(histories_[lineIndex], state.Result.Value);
    WriteCommandFinished(context_, line, state, loopCount);
    std::vector<double> times(model_.Instruments.size(), 0.0);
    times[static_cast<size_t>(line.InstrumentIndex)] = ms;
    WriteTiming(context_, line, loopCount, model_.Instruments, times);
    state.Status = LineStatus::Done;
    Record(lineIndex);
}

bool BlockRun::RetryAfterLostLink(size_t lineIndex, int loopCount) {
    const AvailableInstrument* device = check_.DeviceOf(model_.Commands[lineIndex]);
    if (!device || !device->LinkLost || retried_[lineIndex] || stop_.Stopping()) return false;
    // The command goes once more over a new session, which the command layer opens first.
    retried_[lineIndex] = 1;
    firstFailure_[lineIndex] = StateOf(lineIndex).ErrorDetail;
    RunInstrumentLine(lineIndex, loopCount, loopCount >= 2);
    return true;
}

std::string BlockRun::AfterRetry(size_t device, const std::string& first, const std::string& second) {
    // The first failure says what happened; the new session's, why the line could not go on.
    const std::string& reopen = ieee_.ReopenFailure(device);
    return reopen.empty() ? second : first + "; a new session failed: " + reopen;
}

void BlockRun::NoteLostLink(size_t lineIndex) {
    const CommandLine& line = model_.Commands[lineIndex];
    const auto device =
        static_cast<size_t>(state_.Needs[static_cast<size_t>(line.InstrumentIndex)].DeviceIndex);
    if (device >= unreachable_.size() || !unreachable_[device].empty()) return;
    if (instruments_[device].LinkLost && !instruments_[device].Opened)
        unreachable_[device] = "line " + std::to_string(lineIndex + 1) + " (\"" + line.CommandText +
                               "\": " + StateOf(lineIndex).ErrorDetail + ")";
}

void BlockRun::FinishInstrumentLine(size_t lineIndex, const CommandOutcome& outcome, int loopCount) {
    const CommandLine& line = model_.Commands[lineIndex];
    LineRun& state = StateOf(lineIndex);
    state.Status = LineStatus::Done;
    SetOutcome(state, outcome.Kind, outcome.ErrorDetail);
    if (outcome.Aborted()) {
        state.LastTime = -1.0F;
    } else {
        state.LastTime = static_cast<float>(outcome.Milliseconds);
        if (!state.TimeHistory.empty() && state.TimeHistory.front() == -1)
            state.TimeHistory.front() = outcome.Milliseconds;
        else
            state.TimeHistory.push_back(outcome.Milliseconds);
    }
    if (!outcome.Aborted() && outcome.Failed() && RetryAfterLostLink(lineIndex, loopCount)) return;
    if (!outcome.Aborted() && outcome.Failed()) {
        if (retried_[lineIndex])
            state.ErrorDetail = AfterRetry(
                static_cast<size_t>(state_.Needs[static_cast<size_t>(line.InstrumentIndex)].DeviceIndex),
                firstFailure_[lineIndex], outcome.ErrorDetail);
        NoteLostLink(lineIndex);
        const InstrumentNeed& need = model_.Instruments[static_cast<size_t>(line.InstrumentIndex)];
        const AvailableInstrument* device = check_.DeviceOf(line);
        if (device && device->LinkLost) host_.View().Indicator(ViewIndicator::LinkLost, true);
        state_.Blocks[static_cast<size_t>(line.BlockIndex)].ErrorFlag = true;
        host_.View().Indicator(ViewIndicator::InstrumentError, true);
        ShowInstrumentError(context_, line, state, need.Name);
        stop_.LineFailed(context_.Options.StopOnBlockError);
    }
    host_.View().MarkCommand(static_cast<int>(lineIndex));
    Record(lineIndex);
}

} // namespace zep
