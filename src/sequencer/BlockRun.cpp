// Running one block of the loaded test case: the loops, the passes over its lines and the
// instrument lines.
#include "sequencer/BlockRun.h"

#include "common/StringOp.h"
#include "sequencer/NumericAnswer.h"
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

BlockStatusField BlockStatus(const BlockDef& block, Verdict lastVerdict) {
    if (block.ErrorFlag) return {"ERR", 255, true};
    switch (block.RunState) {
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
    : host_(host), model_(model), instruments_(tools.Instruments), context_(tools.Context),
      notifier_(tools.Notifier), ieee_(tools.Ieee), stop_(stop),
      kinds_(host, model, tools.Context, tools.Notifier, stop_),
      check_(host, model, tools.Instruments, tools.Ieee, tools.Notifier) {}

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
    BlockDef& block = model_.Blocks[static_cast<size_t>(blockIndex)];
    record_.Index = static_cast<size_t>(blockIndex);
    record_.Caption = block.Caption;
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
    block.RunState = BlockRunState::Running;
    block.ErrorFlag = false;
    host_.View().BlockStatus(blockIndex, BlockStatus(block).Text);
    if (!check_.CheckInstruments()) {
        block.RunState = BlockRunState::Idle;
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
    BlockDef& block = model_.Blocks[static_cast<size_t>(blockIndex)];
    if (blockIndex == 0) WriteTestStart(context_, model_.SelectedTestText);
    running_.assign(instruments_.size(), -1);
    StartRecord(blockIndex, record_);
    recordLine_.assign(model_.Commands.size(), -1);
    for (size_t k = 0; k < record_.Lines.size(); ++k)
        recordLine_[record_.Lines[k].Index] = static_cast<int>(k);
    for (auto& line : model_.Commands)
        if (line.BlockIndex == blockIndex) line.Status = LineStatus::NotStarted;
    FindJudges(blockIndex);
    if (observer_) NotifyBlockStarted();
    totalMs_ = 0;
    instrumentMs_.assign(model_.Instruments.size(), 0.0);
    WriteBlockStart(context_, block);

    if (const std::string failures = check_.PrepareDevices(blockIndex); !failures.empty()) {
        // The lines of an instrument that could not be prepared fail one by one with the reason;
        // the entry here says what went wrong before the first of them.
        record_.Message = failures;
        CommandLine setup(static_cast<int16_t>(blockIndex), -1, "(instrument preparation)", "");
        setup.ErrorText = std::string(OutcomeText(OutcomeKind::VisaError));
        setup.ErrorDetail = failures;
        block.ErrorFlag = true;
        ShowInstrumentError(context_, setup, "");
    }
    // The histories of other blocks stay for the statistics windows.
    if (histories_.size() != model_.Commands.size()) histories_.assign(model_.Commands.size(), LineHistory{});
    for (size_t i = 0; i < model_.Commands.size(); ++i)
        if (model_.Commands[i].BlockIndex == blockIndex) ResetHistory(histories_[i]);
}

void BlockRun::FindJudges(int blockIndex) {
    limits_.assign(model_.Commands.size(), LineLimits{});
    lastJudge_.assign(model_.Commands.size(), -1);
    heldBack_.assign(model_.Commands.size(), 0);
    // The bounds as they are when the block starts; they rarely depend on what the block measures.
    for (size_t i = 0; i < model_.Commands.size(); ++i) {
        const CommandLine& line = model_.Commands[i];
        if (line.BlockIndex != blockIndex) continue;
        limits_[i] = FindLineLimits(model_, i);
        const std::string variable = LineVariable(line);
        for (size_t j = i + 1; j < model_.Commands.size() && !variable.empty(); ++j) {
            const CommandLine& limit = model_.Commands[j];
            if (limit.BlockIndex == line.BlockIndex && limit.InstrumentIndex == -CommandKindCode::Limit &&
                NamesVariable(limit.CommandText, variable))
                lastJudge_[i] = static_cast<int>(j);
        }
    }
}

int BlockRun::RunLoops(int blockIndex) {
    const BlockDef& block = model_.Blocks[static_cast<size_t>(blockIndex)];
    const int loopCount = block.LoopCount;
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
            if (line.BlockIndex != blockIndex || line.Status != LineStatus::Done || line.LastTime < 0)
                continue;
            AppendTime(histories_[i], line.LastTime);
            totalMs_ += line.LastTime;
            if (line.InstrumentIndex >= 0 && static_cast<size_t>(line.InstrumentIndex) < instrumentMs_.size())
                instrumentMs_[static_cast<size_t>(line.InstrumentIndex)] += line.LastTime;
        }
    }
    host_.View().Progress(ProgressKind::Done, "", 0, 0);
    return completed;
}

void BlockRun::EndBlock(int blockIndex, int completed) {
    BlockDef& block = model_.Blocks[static_cast<size_t>(blockIndex)];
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
    WriteBlockEnd(context_, block, stopped);
    WriteExecutionTimes(context_, completed, totalMs_, model_.Instruments, instrumentMs_);
    WriteClosingRule(context_);
    record_.State = stopped ? BlockState::Aborted : BlockState::Done;
    record_.Result = BlockVerdict(record_, stop_.RunStopped());
    if (stop_.RunStopped() && record_.Message.empty()) record_.Message = "stopped";
    lastVerdicts_[static_cast<size_t>(blockIndex)] = record_.Result;
    if (stopped) block.RunState = BlockRunState::Stopped;
    if (block.RunState != BlockRunState::Stopped) block.RunState = BlockRunState::Done;
    host_.View().BlockStatus(blockIndex, BlockStatus(block, record_.Result).Text);
}

void BlockRun::NotifyBlockStarted() {
    std::vector<InstrumentUse> used;
    for (const auto& need : model_.Instruments) {
        if (!need.Used) continue;
        InstrumentUse use{need.Name, need.Type, "", "", ""};
        if (need.DeviceIndex >= 0 && static_cast<size_t>(need.DeviceIndex) < instruments_.size()) {
            const AvailableInstrument& device = instruments_[static_cast<size_t>(need.DeviceIndex)];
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
    for (auto& line : model_.Commands)
        if (line.BlockIndex == blockIndex) line.Status = LineStatus::NotStarted;
    int sent = 0;
    bool abandoned = false;
    while (true) {
        bool took = false;
        for (size_t i = 0; i < model_.Commands.size(); ++i) {
            CommandLine& line = model_.Commands[i];
            if (!line.SendFlag || !CheckSend(i)) continue;
            // Once the run is to stop no further line starts, not even in this pass: a stop that
            // came while the last line waited (for an answer, an input box) is taken first.
            if (stop_.BeforeLine()) break;
            line.SendFlag = false;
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
                line.SendFlag = true;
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
        for (const auto& line : model_.Commands)
            pending = pending || (line.BlockIndex == blockIndex && line.SendFlag);
        // Nothing runs: the loop is over, unless this pass freed lines for the next one.
        if (!pending || (!took && !completed)) break;
    }
    // Complete when every line ran to its end, even if the stop came just after the last one.
    bool complete = !abandoned;
    for (const auto& line : model_.Commands)
        complete = complete && !(line.BlockIndex == blockIndex && line.SendFlag);
    NotifyHeldBack();
    return complete;
}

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

void BlockRun::SetSendFlag(int blockIndex, size_t& labelWidth, int& linesToSend) {
    linesToSend = 0;
    for (auto& line : model_.Commands)
        line.SendFlag = false;
    runsThisLoop_.assign(model_.Commands.size(), 0);
    for (size_t i = 0; i < model_.Commands.size(); ++i) {
        CommandLine& line = model_.Commands[i];
        if (line.BlockIndex != blockIndex) continue;
        LineRecord* entry =
            recordLine_[i] >= 0 ? &record_.Lines[static_cast<size_t>(recordLine_[i])] : nullptr;
        // An instrument that is not used, or one the test case does not name, is not controlled.
        const bool noControl =
            !IsKindLine(line) && (line.InstrumentIndex < 0 ||
                                  static_cast<size_t>(line.InstrumentIndex) >= model_.Instruments.size() ||
                                  !model_.Instruments[static_cast<size_t>(line.InstrumentIndex)].Used);
        if (line.Suppressed || noControl) {
            line.LastTime = -1.0F;
            line.Result.ValueText = line.Suppressed ? "SUPRESS" : "NO CONTROL";
            if (entry) entry->State = line.Suppressed ? LineState::Suppressed : LineState::NoControl;
            // What the line would have measured is not measured in this run: a later equation or
            // Limit must not take a value an earlier run left.
            const bool measures = line.Result.Kind != ResultKind::NoResult ||
                                  line.InstrumentIndex == -CommandKindCode::Calculator;
            if (const std::string variable = LineVariable(line); measures && !variable.empty())
                MarkNotMeasured(model_, variable);
            continue;
        }
        line.SendFlag = true;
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
            const CommandLine& previous = model_.Commands[i];
            if (previous.BlockIndex != line.BlockIndex || !runsThisLoop_[i]) continue;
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
        kinds_.Run(model_.Commands[lineIndex], loopCount);
        Record(lineIndex);
        if (model_.Commands[lineIndex].InstrumentIndex == -CommandKindCode::Limit)
            JudgeValueLines(lineIndex, model_.Commands[lineIndex].LastVerdict);
    } else {
        RunInstrumentLine(lineIndex, loopCount, looping);
    }
}

void BlockRun::Record(size_t lineIndex) {
    if (lineIndex >= recordLine_.size() || recordLine_[lineIndex] < 0) return;
    const CommandLine& line = model_.Commands[lineIndex];
    LineRecord& entry = record_.Lines[static_cast<size_t>(recordLine_[lineIndex])];
    const Verdict verdict = line.LastVerdict;
    entry.State = verdict == Verdict::Aborted ? LineState::Aborted : LineState::Done;
    entry.LastVerdict = verdict;
    entry.Worst = Worse(entry.Worst, verdict);
    entry.ErrorText = line.ErrorText;
    entry.ErrorDetail = line.ErrorDetail;
    entry.Milliseconds = line.LastTime;
    entry.Loop = loop_;
    ++entry.Executions;
    const bool hasValue = line.Result.Kind != ResultKind::NoResult ||
                          line.InstrumentIndex == -CommandKindCode::Limit ||
                          line.InstrumentIndex == -CommandKindCode::Calculator ||
                          line.InstrumentIndex == -CommandKindCode::DOSCommand;
    if ((verdict == Verdict::Passed || verdict == Verdict::Failed) && hasValue)
        entry.Value = line.Result.Value;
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
    const CommandLine& limit = model_.Commands[limitIndex];
    for (size_t i = 0; i < limitIndex; ++i) {
        CommandLine& line = model_.Commands[i];
        if (line.BlockIndex != limit.BlockIndex || !runsThisLoop_[i] || line.Status != LineStatus::Done)
            continue;
        const std::string variable = LineVariable(line);
        if (variable.empty() || !NamesVariable(limit.CommandText, variable)) continue;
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

void BlockRun::FailInstrumentLine(size_t lineIndex, OutcomeKind kind, std::string_view detail) {
    CommandLine& line = model_.Commands[lineIndex];
    const InstrumentNeed& need = model_.Instruments[static_cast<size_t>(line.InstrumentIndex)];
    // Nothing was measured: no value, and the line's variable holds none either.
    line.Result.RawValue.clear();
    line.Result.Value.clear();
    line.Result.ValueText.clear();
    if (line.Result.Kind != ResultKind::NoResult) {
        if (const std::string variable = LineVariable(line); !variable.empty())
            MarkNotMeasured(model_, variable);
    }
    SetOutcome(line, kind, detail);
    line.Status = LineStatus::Done;
    if (kind == OutcomeKind::Aborted) {
        Record(lineIndex);
        return;
    }
    model_.Blocks[static_cast<size_t>(line.BlockIndex)].ErrorFlag = true;
    host_.View().Indicator(ViewIndicator::InstrumentError, true);
    ShowInstrumentError(context_, line, need.Name);
    stop_.LineFailed(context_.Options.StopOnBlockError);
    Record(lineIndex);
}

void BlockRun::RunInstrumentLine(size_t lineIndex, int loopCount, bool looping) {
    CommandLine& line = model_.Commands[lineIndex];
    InstrumentNeed& need = model_.Instruments[static_cast<size_t>(line.InstrumentIndex)];
    const auto device = static_cast<size_t>(need.DeviceIndex);
    line.Status = LineStatus::Running;
    bool isFile = false;
    const std::string sent = SubstituteEquations(model_, line, isFile);
    line.SentText.Assign(sent);
    if (lineIndex < sent_.size()) sent_[lineIndex] = sent;
    if (line.Outcome != OutcomeKind::Ok) {
        line.LastTime = -1.0F;
        FailInstrumentLine(lineIndex, line.Outcome, std::string(line.ErrorDetail));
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
        line.LastTime = -1.0F;
        FailInstrumentLine(lineIndex, OutcomeKind::ParseError, "no query in \"" + sent + "\"");
        return;
    }
    const QueryResult answer = line.Result.Kind == ResultKind::BinFile ? ieee_.QueryBlock(device, query)
                                                                       : ieee_.QueryCommand(device, query);
    line.LastTime = static_cast<float>(answer.Milliseconds);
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
    CommandLine& line = model_.Commands[lineIndex];
    SetOutcome(line, OutcomeKind::Ok);
    line.Result.RawValue = value;
    line.Result.Value = std::move(value);
    line.Result.ValueText = FormatLineValue(line, context_.Options.Format);
    line.TimeHistory.push_back(ms);
    if (!variable.empty()) {
        ResultSpec stored = line.Result;
        stored.NotMeasured = false;
        SetRunVariable(model_, variable, stored);
    }
    if (looping) AppendHistory(histories_[lineIndex], line.Result.Value);
    WriteCommandFinished(context_, line, loopCount);
    std::vector<double> times(model_.Instruments.size(), 0.0);
    times[static_cast<size_t>(line.InstrumentIndex)] = ms;
    WriteTiming(context_, line, loopCount, model_.Instruments, times);
    line.Status = LineStatus::Done;
    Record(lineIndex);
}

void BlockRun::FinishInstrumentLine(size_t lineIndex, const CommandOutcome& outcome, int /*loopCount*/) {
    CommandLine& line = model_.Commands[lineIndex];
    line.Status = LineStatus::Done;
    SetOutcome(line, outcome.Kind, outcome.ErrorDetail);
    if (outcome.Aborted()) {
        line.LastTime = -1.0F;
    } else {
        line.LastTime = static_cast<float>(outcome.Milliseconds);
        if (!line.TimeHistory.empty() && line.TimeHistory.front() == -1)
            line.TimeHistory.front() = outcome.Milliseconds;
        else
            line.TimeHistory.push_back(outcome.Milliseconds);
    }
    if (!outcome.Aborted() && outcome.Failed()) {
        const InstrumentNeed& need = model_.Instruments[static_cast<size_t>(line.InstrumentIndex)];
        const AvailableInstrument* device = check_.DeviceOf(line);
        if (device && device->LinkLost) host_.View().Indicator(ViewIndicator::LinkLost, true);
        model_.Blocks[static_cast<size_t>(line.BlockIndex)].ErrorFlag = true;
        host_.View().Indicator(ViewIndicator::InstrumentError, true);
        ShowInstrumentError(context_, line, need.Name);
        stop_.LineFailed(context_.Options.StopOnBlockError);
    }
    host_.View().MarkCommand(static_cast<int>(lineIndex));
    Record(lineIndex);
}

} // namespace zep
