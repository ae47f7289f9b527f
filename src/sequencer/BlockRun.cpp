// Running one block of the loaded test case: its start, the loops and the passes over its lines,
// its end, and the record of each line with the verdicts its Limit lines give.
#include "sequencer/BlockRun.h"

#include "common/StringOp.h"
#include "sequencer/VariableSubstitution.h"
#include "testdef/ResultKinds.h"

#include <algorithm>
#include <chrono>

namespace zep {

namespace {

using namespace std::chrono_literals;

bool IsKindLine(const CommandLine& line) {
    return line.InstrumentIndex < 0 && line.InstrumentIndex >= -CommandKindCount;
}

} // namespace

BlockStatusField BlockStatus(const BlockProgress& block, Verdict lastVerdict) {
    if (block.ErrorFlag) return {"ERR", 255, true};
    switch (block.State) {
    case BlockRunState::Running:
        return {"RUN", 0x80FFFF, false};
    case BlockRunState::Done:
        if (lastVerdict == Verdict::Failed) return {"FAIL", 255, false};
        return {"OK", 0x80FF80, false};
    case BlockRunState::Stopped:
        return {"STOP", 255, false};
    default:
        return {"---", 0xC0C0C0, false};
    }
}

BlockRun::BlockRun(Host& host, TestModel& model, RunTools tools, StopToken stop)
    : host_(host), model_(model), state_(tools.State), instruments_(tools.Instruments),
      context_(tools.Context), notifier_(tools.Notifier), ieee_(tools.Ieee), stop_(stop),
      kinds_(host, model, tools.State, tools.Context, tools.Notifier, stop_),
      check_(host, model, tools.State, tools.Instruments, tools.Ieee, tools.Notifier) {}

void BlockRun::ClearHistories() {
    histories_.clear();
    lastVerdicts_.clear();
}

Verdict BlockRun::LastVerdict(size_t blockIndex) const {
    return blockIndex < lastVerdicts_.size() ? lastVerdicts_[blockIndex] : Verdict::NotRun;
}

BlockRecord BlockRun::Go(int blockIndex) {
    record_ = BlockRecord{};
    if (model_.Commands.empty()) {
        notifier_.ReportError("No IEEE bus sequence loaded!", true);
        record_.Message = "No IEEE bus sequence loaded!";
        return record_;
    }
    if (blockIndex < 0 || static_cast<size_t>(blockIndex) >= model_.Blocks.size()) return record_;
    // A model loaded behind the state's back starts from a fresh state.
    if (!state_.Fits(model_)) state_.Fit(model_);
    BlockProgress& block = state_.Blocks[static_cast<size_t>(blockIndex)];
    record_.Index = static_cast<size_t>(blockIndex);
    record_.Caption = model_.Blocks[static_cast<size_t>(blockIndex)].Caption;
    record_.LoopsRequested = block.LoopCount;
    if (lastVerdicts_.size() != model_.Blocks.size())
        lastVerdicts_.assign(model_.Blocks.size(), Verdict::NotRun);
    if (!check_.Loaded()) check_.PrepareInstruments();
    if (stop_.RunStopped()) {
        // Stopped during the scan: the list is not complete, and the block does not start.
        check_.Invalidate();
        record_.Message = "the run was stopped during the instrument scan";
        StartRecord(blockIndex, record_);
        return record_;
    }
    block.State = BlockRunState::Running;
    block.ErrorFlag = false;
    host_.View().BlockStatus(blockIndex, BlockStatus(block).Text);
    if (!check_.CheckInstruments()) {
        block.State = BlockRunState::Idle;
        record_.Message = "Missing instruments, sequence is not executed!";
        record_.Result = BlockVerdict(record_, false);
        lastVerdicts_[static_cast<size_t>(blockIndex)] = record_.Result;
        host_.View().BlockStatus(blockIndex, BlockStatus(block).Text);
        return record_;
    }
    StartBlock(blockIndex);
    const int completed = RunLoops(blockIndex);
    EndBlock(blockIndex, completed);
    return record_;
}

void BlockRun::StartBlock(int blockIndex) {
    const BlockDef& block = model_.Blocks[static_cast<size_t>(blockIndex)];
    if (blockIndex == 0) WriteTestStart(context_, model_.SelectedTestText);
    running_.assign(instruments_.size(), -1);
    StartRecord(blockIndex, record_);
    recordLine_.assign(model_.Commands.size(), -1);
    for (size_t k = 0; k < record_.Lines.size(); ++k)
        recordLine_[record_.Lines[k].Index] = static_cast<int>(k);
    for (size_t i = 0; i < model_.Commands.size(); ++i)
        if (model_.Commands[i].BlockIndex == blockIndex) StateOf(i).Status = LineStatus::NotStarted;
    FindJudges(blockIndex);
    if (observer_) NotifyBlockStarted();
    totalMs_ = 0;
    instrumentMs_.assign(model_.Instruments.size(), 0.0);
    WriteBlockStart(context_, block);

    if (const std::string failures = check_.PrepareDevices(blockIndex); !failures.empty()) {
        // The lines of an instrument that could not be prepared fail one by one with the reason;
        // the entry here says what went wrong before the first of them.
        record_.Message = failures;
        const CommandLine setup(static_cast<int16_t>(blockIndex), -1, "(instrument preparation)", "");
        LineRun failed;
        failed.ErrorText = std::string(OutcomeText(OutcomeKind::VisaError));
        failed.ErrorDetail = failures;
        state_.Blocks[static_cast<size_t>(blockIndex)].ErrorFlag = true;
        ShowInstrumentError(context_, setup, failed, "");
    }
    // An instrument the preparation could not reach is not tried again by each of its lines.
    unreachable_.assign(instruments_.size(), std::string());
    retried_.assign(model_.Commands.size(), 0);
    firstFailure_.assign(model_.Commands.size(), std::string());
    for (size_t d = 0; d < instruments_.size(); ++d)
        if (instruments_[d].LinkLost && !instruments_[d].Opened) unreachable_[d] = "the block's start";
    // The histories of other blocks stay for the statistics windows.
    if (histories_.size() != model_.Commands.size()) histories_.assign(model_.Commands.size(), LineHistory{});
    for (size_t i = 0; i < model_.Commands.size(); ++i)
        if (model_.Commands[i].BlockIndex == blockIndex) ResetHistory(histories_[i]);
}

void BlockRun::FindJudges(int blockIndex) {
    const size_t count = model_.Commands.size();
    limits_.assign(count, LineLimits{});
    lastJudge_.assign(count, -1);
    heldBack_.assign(count, 0);
    judgedBy_.assign(count, {});
    std::vector<size_t> limitLines;
    for (size_t j = 0; j < count; ++j)
        if (model_.Commands[j].BlockIndex == blockIndex &&
            model_.Commands[j].InstrumentIndex == -CommandKindCode::Limit)
            limitLines.push_back(j);
    for (size_t i = 0; i < count && !limitLines.empty(); ++i) {
        const CommandLine& line = model_.Commands[i];
        if (line.BlockIndex != blockIndex) continue;
        const std::string variable = LineVariable(line);
        if (variable.empty()) continue;
        bool named = false;
        for (const size_t j : limitLines) {
            if (!NamesVariable(model_.Commands[j].CommandText, variable)) continue;
            named = true;
            if (j < i) continue;
            lastJudge_[i] = static_cast<int>(j);
            judgedBy_[j].push_back(i);
        }
        // The bounds as they are when the block starts (they rarely depend on what the block
        // measures); only a Limit line that names the variable sets one.
        if (named) limits_[i] = FindLineLimits(model_, i);
    }
}

int BlockRun::RunLoops(int blockIndex) {
    const BlockDef& block = model_.Blocks[static_cast<size_t>(blockIndex)];
    const int loopCount = state_.Blocks[static_cast<size_t>(blockIndex)].LoopCount;
    const bool looping = loopCount >= 2;
    int completed = 0;
    for (int loop = 1; loop <= loopCount && !Stopping(); ++loop) {
        // The loop that runs, as the line progress names it.
        if (looping && !context_.Options.OutputForLoop)
            host_.View().Progress(ProgressKind::Loop, block.Caption, loop, loopCount);
        loop_ = loop;
        if (!RunLoop(blockIndex, loop, loopCount, looping)) break;
        ++completed;
        // Execution times of the lines this loop finished; command-kind lines record none (-1).
        for (size_t i = 0; i < model_.Commands.size(); ++i) {
            const CommandLine& line = model_.Commands[i];
            const LineRun& state = StateOf(i);
            if (line.BlockIndex != blockIndex || state.Status != LineStatus::Done || state.LastTime < 0)
                continue;
            AppendTime(histories_[i], state.LastTime);
            totalMs_ += state.LastTime;
            if (line.InstrumentIndex >= 0 && static_cast<size_t>(line.InstrumentIndex) < instrumentMs_.size())
                instrumentMs_[static_cast<size_t>(line.InstrumentIndex)] += state.LastTime;
        }
    }
    host_.View().Progress(ProgressKind::Done, "", 0, 0);
    return completed;
}

void BlockRun::EndBlock(int blockIndex, int completed) {
    const BlockDef& definition = model_.Blocks[static_cast<size_t>(blockIndex)];
    BlockProgress& block = state_.Blocks[static_cast<size_t>(blockIndex)];
    const int loopCount = block.LoopCount;
    const bool looping = loopCount >= 2;
    record_.LoopsCompleted = completed;
    record_.Seconds = totalMs_ / 1000.0;
    const bool stopped = Stopping();
    WriteLoopSummary(context_, completed, loopCount);
    std::vector<StatisticsLine> lines;
    if (looping) {
        for (size_t i = 0; i < model_.Commands.size(); ++i) {
            const CommandLine& line = model_.Commands[i];
            if (line.BlockIndex != blockIndex || line.Suppressed ||
                line.Result.Kind == ResultKind::NoResult || line.Result.NoStatistics ||
                line.InstrumentIndex < 0)
                continue;
            lines.push_back({&line, histories_[i].Values});
            if (!HasValues(histories_[i].Values)) continue;
            const auto series = HistorySeries(histories_[i].Values);
            const StatisticsRecord values = ComputeRecord(series);
            record_.Statistics.push_back({line.Label, series.size(), values.Maximum, values.Minimum,
                                          values.Mean, values.Median, values.StdDev});
        }
    }
    WriteStatisticsSection(context_, lines, looping ? loopCount : 1);
    WriteBlockEnd(context_, definition, stopped);
    WriteExecutionTimes(context_, completed, totalMs_, model_.Instruments, instrumentMs_);
    WriteClosingRule(context_);
    record_.State = stopped ? BlockState::Aborted : BlockState::Done;
    record_.Result = BlockVerdict(record_, stop_.RunStopped());
    if (stop_.RunStopped() && record_.Message.empty()) record_.Message = "stopped";
    lastVerdicts_[static_cast<size_t>(blockIndex)] = record_.Result;
    if (stopped) block.State = BlockRunState::Stopped;
    if (block.State != BlockRunState::Stopped) block.State = BlockRunState::Done;
    host_.View().BlockStatus(blockIndex, BlockStatus(block, record_.Result).Text);
}

void BlockRun::NotifyBlockStarted() {
    std::vector<InstrumentUse> used;
    for (size_t n = 0; n < model_.Instruments.size(); ++n) {
        const InstrumentNeed& need = model_.Instruments[n];
        const NeedState& state = state_.Needs[n];
        if (!state.Used) continue;
        InstrumentUse use{need.Name, need.Type, "", "", ""};
        if (state.DeviceIndex >= 0 && static_cast<size_t>(state.DeviceIndex) < instruments_.size()) {
            const AvailableInstrument& device = instruments_[static_cast<size_t>(state.DeviceIndex)];
            use.Resource = device.Resource;
            use.Identification = device.Identification;
            use.Options = device.Options;
        }
        used.push_back(std::move(use));
    }
    sent_.assign(model_.Commands.size(), std::string());
    observer_->BlockStarted(sequence_, record_, used);
}

void BlockRun::StartRecord(int blockIndex, BlockRecord& record) const {
    for (size_t i = 0; i < model_.Commands.size(); ++i) {
        const CommandLine& line = model_.Commands[i];
        if (line.BlockIndex != blockIndex) continue;
        LineRecord entry;
        entry.Index = i;
        entry.Label = line.Label;
        entry.Command = line.CommandText;
        entry.Unit = line.Result.Kind == ResultKind::Number ? line.Result.Argument : "";
        record.Lines.push_back(std::move(entry));
    }
}

BlockRecord BlockRun::NotRun(int blockIndex, int loopsRequested, std::string message) const {
    BlockRecord record;
    if (blockIndex < 0 || static_cast<size_t>(blockIndex) >= model_.Blocks.size()) return record;
    record.Index = static_cast<size_t>(blockIndex);
    record.Caption = model_.Blocks[record.Index].Caption;
    record.LoopsRequested = loopsRequested;
    record.Message = std::move(message);
    StartRecord(blockIndex, record);
    return record;
}

bool BlockRun::RunLoop(int blockIndex, int loop, int loopCount, bool looping) {
    const BlockDef& block = model_.Blocks[static_cast<size_t>(blockIndex)];
    size_t labelWidth = 0;
    int linesToSend = 0;
    SetSendFlag(blockIndex, labelWidth, linesToSend);
    context_.LabelWidth = labelWidth;
    for (size_t i = 0; i < model_.Commands.size(); ++i)
        if (model_.Commands[i].BlockIndex == blockIndex) StateOf(i).Status = LineStatus::NotStarted;
    int sent = 0;
    bool abandoned = false;
    while (true) {
        bool took = false;
        for (size_t i = 0; i < model_.Commands.size(); ++i) {
            const CommandLine& line = model_.Commands[i];
            LineRun& state = StateOf(i);
            if (!state.SendFlag || !CheckSend(i)) continue;
            // Once the run is to stop no further line starts, not even in this pass: a stop that
            // came while the last line waited (for an answer, an input box) is taken first.
            if (stop_.BeforeLine()) break;
            state.SendFlag = false;
            took = true;
            if (line.InstrumentIndex >= 0) {
                ++sent;
                host_.View().Progress(ProgressKind::Line,
                                      block.Caption + ", loop " + std::to_string(loop) + " of " +
                                          std::to_string(loopCount),
                                      sent, std::max(linesToSend, 1));
            }
            if (StepMode) WaitForStep(i);
            if (StepMode && stop_.BeforeLine()) {
                state.SendFlag = true;
                break;
            }
            RunLine(i, loopCount, looping);
            host_.View().MarkCommand(static_cast<int>(i));
        }
        bool completed = false;
        const bool inFlight = CollectCompletions(loopCount, completed);
        if (Stopping()) {
            abandoned = inFlight;
            AbandonRunning();
            break;
        }
        if (inFlight) {
            // A completion comes from the instrument or from an event: look again soon, or when the
            // instrument's service request says so.
            ieee_.WaitBeforeNextPoll(PollPause());
            continue;
        }
        host_.ProcessEvents();
        bool pending = false;
        for (size_t i = 0; i < model_.Commands.size(); ++i)
            pending = pending || (model_.Commands[i].BlockIndex == blockIndex && StateOf(i).SendFlag);
        // Nothing runs: the loop is over, unless this pass freed lines for the next one.
        if (!pending || (!took && !completed)) break;
    }
    // Complete when every line ran to its end, even if the stop came just after the last one.
    bool complete = !abandoned;
    for (size_t i = 0; i < model_.Commands.size(); ++i)
        complete = complete && !(model_.Commands[i].BlockIndex == blockIndex && StateOf(i).SendFlag);
    NotifyHeldBack();
    return complete;
}

void BlockRun::SetSendFlag(int blockIndex, size_t& labelWidth, int& linesToSend) {
    linesToSend = 0;
    for (auto& line : state_.Lines)
        line.SendFlag = false;
    runsThisLoop_.assign(model_.Commands.size(), 0);
    for (size_t i = 0; i < model_.Commands.size(); ++i) {
        const CommandLine& line = model_.Commands[i];
        LineRun& state = StateOf(i);
        if (line.BlockIndex != blockIndex) continue;
        LineRecord* entry =
            recordLine_[i] >= 0 ? &record_.Lines[static_cast<size_t>(recordLine_[i])] : nullptr;
        // An instrument that is not used, or one the test case does not name, is not controlled.
        const bool noControl =
            !IsKindLine(line) && (line.InstrumentIndex < 0 ||
                                  static_cast<size_t>(line.InstrumentIndex) >= model_.Instruments.size() ||
                                  !state_.Needs[static_cast<size_t>(line.InstrumentIndex)].Used);
        if (line.Suppressed || noControl) {
            state.LastTime = -1.0F;
            state.Result.ValueText = line.Suppressed ? "SUPRESS" : "NO CONTROL";
            if (entry) entry->State = line.Suppressed ? LineState::Suppressed : LineState::NoControl;
            // What the line would have measured is not measured in this run: a later equation or
            // Limit must not take a value an earlier run left.
            const bool measures = line.Result.Kind != ResultKind::NoResult ||
                                  line.InstrumentIndex == -CommandKindCode::Calculator;
            if (const std::string variable = LineVariable(line); measures && !variable.empty())
                MarkNotMeasured(model_, variable);
            continue;
        }
        state.SendFlag = true;
        runsThisLoop_[i] = 1;
        if (!IsKindLine(line)) ++linesToSend;
    }
    labelWidth = ComputeLabelWidth(model_.Commands, static_cast<int16_t>(blockIndex));
}

bool BlockRun::CheckSend(size_t lineIndex) const {
    const CommandLine& line = model_.Commands[lineIndex];
    const BlockDef& block = model_.Blocks[static_cast<size_t>(line.BlockIndex)];
    if (!block.IsParallel) {
        // A line waits for the last earlier line of its block that runs in this loop, while that one
        // runs or is still to run. Lines the loop skips (suppressed, their instrument not used) are
        // passed over: neither do they hold the line back nor may the line overtake what lies before
        // them. Lines of other blocks between them do not count.
        for (size_t i = lineIndex; i-- > 0;) {
            const LineRun& previous = StateOf(i);
            if (model_.Commands[i].BlockIndex != line.BlockIndex || !runsThisLoop_[i]) continue;
            if (previous.Status == LineStatus::Running ||
                (previous.Status == LineStatus::NotStarted && previous.SendFlag))
                return false;
            break;
        }
    }
    if (line.InstrumentIndex >= 0) {
        const AvailableInstrument* device = check_.DeviceOf(line);
        if (!device || device->Busy) return false;
    }
    return true;
}

void BlockRun::WaitForStep(size_t lineIndex) {
    const CommandLine& line = model_.Commands[lineIndex];
    next_ = false;
    // The instrument's name (a kind line's keyword), the command and the line's label.
    std::string who;
    if (IsKindLine(line))
        who = StandardCommandKinds()[static_cast<size_t>(-line.InstrumentIndex - 1)].Keyword;
    else if (static_cast<size_t>(line.InstrumentIndex) < model_.Instruments.size())
        who = model_.Instruments[static_cast<size_t>(line.InstrumentIndex)].Name;
    stepLine_ = static_cast<int>(lineIndex);
    host_.View().NextStep(who + " | " + line.CommandText + (line.Label.empty() ? "" : " | " + line.Label));
    while (StepMode && !next_ && !Stopping())
        host_.Pause(10ms);
    next_ = false;
    stepLine_ = -1;
    host_.View().NextStep("");
}

void BlockRun::RunLine(size_t lineIndex, int loopCount, bool looping) {
    if (IsKindLine(model_.Commands[lineIndex])) {
        kinds_.Run(model_.Commands[lineIndex], StateOf(lineIndex), loopCount);
        Record(lineIndex);
        if (model_.Commands[lineIndex].InstrumentIndex == -CommandKindCode::Limit)
            JudgeValueLines(lineIndex, StateOf(lineIndex).LastVerdict);
    } else {
        retried_[lineIndex] = 0;
        RunInstrumentLine(lineIndex, loopCount, looping);
    }
}

void BlockRun::Record(size_t lineIndex) {
    if (lineIndex >= recordLine_.size() || recordLine_[lineIndex] < 0) return;
    const CommandLine& line = model_.Commands[lineIndex];
    const LineRun& state = StateOf(lineIndex);
    LineRecord& entry = record_.Lines[static_cast<size_t>(recordLine_[lineIndex])];
    const Verdict verdict = state.LastVerdict;
    entry.State = verdict == Verdict::Aborted ? LineState::Aborted : LineState::Done;
    entry.LastVerdict = verdict;
    entry.Worst = Worse(entry.Worst, verdict);
    entry.ErrorText = state.ErrorText;
    entry.ErrorDetail = state.ErrorDetail;
    entry.Milliseconds = state.LastTime;
    entry.Loop = loop_;
    ++entry.Executions;
    const bool hasValue = line.Result.Kind != ResultKind::NoResult ||
                          line.InstrumentIndex == -CommandKindCode::Limit ||
                          line.InstrumentIndex == -CommandKindCode::Calculator ||
                          line.InstrumentIndex == -CommandKindCode::DOSCommand;
    if ((verdict == Verdict::Passed || verdict == Verdict::Failed) && hasValue)
        entry.Value = state.Result.Value;
    else
        entry.Value.reset();
    if (lineIndex < limits_.size()) {
        entry.LimitLow = limits_[lineIndex].Lower;
        entry.LimitHigh = limits_[lineIndex].Upper;
    }
    // A value a later Limit line judges is stored once with the verdict that Limit gives it.
    if (observer_ && lineIndex < lastJudge_.size() && lastJudge_[lineIndex] >= 0 &&
        runsThisLoop_[static_cast<size_t>(lastJudge_[lineIndex])] &&
        (verdict == Verdict::Passed || verdict == Verdict::Failed)) {
        heldBack_[lineIndex] = 1;
        return;
    }
    Notify(lineIndex, entry);
}

void BlockRun::NotifyHeldBack() {
    for (size_t i = 0; i < heldBack_.size(); ++i) {
        if (!heldBack_[i]) continue;
        heldBack_[i] = 0;
        if (recordLine_[i] >= 0) Notify(i, record_.Lines[static_cast<size_t>(recordLine_[i])]);
    }
}

void BlockRun::Notify(size_t lineIndex, const LineRecord& entry) {
    if (!observer_) return;
    const CommandLine& line = model_.Commands[lineIndex];
    LineExecution execution;
    execution.BlockSequence = sequence_;
    execution.Loop = entry.Loop;
    execution.Line = &entry;
    execution.Sent =
        lineIndex < sent_.size() && !sent_[lineIndex].empty() ? sent_[lineIndex] : line.CommandText;
    if (line.InstrumentIndex == -CommandKindCode::Limit) execution.LimitExpression = line.CommandText;
    execution.LimitLow = entry.LimitLow;
    execution.LimitHigh = entry.LimitHigh;
    observer_->LineDone(execution);
}

void BlockRun::JudgeValueLines(size_t limitIndex, Verdict verdict) {
    // A Limit that could not be evaluated judges nothing: it is an error of its own.
    if (verdict != Verdict::Passed && verdict != Verdict::Failed) return;
    if (limitIndex >= judgedBy_.size()) return;
    for (const size_t i : judgedBy_[limitIndex]) {
        LineRun& line = StateOf(i);
        if (!runsThisLoop_[i] || line.Status != LineStatus::Done) continue;
        // Only a value measured in this loop is judged; a line that failed keeps its error.
        if (line.LastVerdict != Verdict::Passed && line.LastVerdict != Verdict::Failed) continue;
        line.LastVerdict = Worse(line.LastVerdict, verdict);
        if (recordLine_[i] < 0) continue;
        LineRecord& entry = record_.Lines[static_cast<size_t>(recordLine_[i])];
        if (entry.Loop != loop_) continue;
        entry.LastVerdict = line.LastVerdict;
        entry.Worst = Worse(entry.Worst, line.LastVerdict);
        if (i < heldBack_.size() && heldBack_[i] && lastJudge_[i] == static_cast<int>(limitIndex)) {
            heldBack_[i] = 0;
            Notify(i, entry);
        }
    }
}

} // namespace zep
