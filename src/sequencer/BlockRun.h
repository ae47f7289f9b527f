// Running one block of the loaded test case: the pre-run check of the instruments, the passes over
// the block's lines (sequential, or parallel with the commands of several instruments in flight
// together), loops with their histories, every command kind, the report's entries from the
// block's start to its execution times, and the block's record of what happened.
#pragma once

#include "host/Host.h"
#include "ieee/IEEE.h"
#include "instio/AvailableInstrument.h"
#include "report/ReportLines.h"
#include "report/Statistics.h"
#include "sequencer/KindLines.h"
#include "sequencer/LineLimits.h"
#include "sequencer/PreRunCheck.h"
#include "sequencer/RunObserver.h"
#include "sequencer/RunRecord.h"
#include "sequencer/StopToken.h"
#include "testdef/CaseRun.h"
#include "testdef/TestModel.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zep {

// What a run reads besides the model, the report options and the instrument list.
struct RunOptions {
    bool Simulation = false;
    // The scan that fills the instrument list when not simulating.
    std::function<void()> LoadInstruments;
    // The most of a DOSCommand's output a line keeps.
    size_t MaxOutputBytes = size_t{16} << 20;
};

// What a block run works with besides the model: the state of the run it writes, the session's
// instruments and their command layer, the report and the error collector.
struct RunTools {
    CaseRun& State;
    std::vector<AvailableInstrument>& Instruments;
    IEEE& Ieee;
    ReportContext& Context;
    ErrorNotifier& Notifier;
};

class BlockRun {
  public:
    // The stop token's block-error flag ends the running block (StopOnBlockError); its stop is the
    // run's own flag, which only the start of the next run clears.
    BlockRun(Host& host, TestModel& model, RunTools tools, StopToken stop);

    void SetOptions(RunOptions options) {
        kinds_.SetMaxOutputBytes(options.MaxOutputBytes);
        check_.SetSource(options.Simulation, std::move(options.LoadInstruments));
    }
    // The list is scanned again at the next run.
    void InvalidateInstruments() { check_.Invalidate(); }
    // Who hears of the next Go's start, lines and end, as block sequence of the run; none: nobody.
    void Observe(RunObserver* observer, size_t sequence) {
        observer_ = observer;
        sequence_ = sequence;
    }

    // Runs block blockIndex of the model with the loop count of its state: the outcome is in the
    // block's and lines' state, the report and the returned record.
    BlockRecord Go(int blockIndex);
    // The record of a block the run did not get to, its lines listed as not run.
    BlockRecord NotRun(int blockIndex, int loopsRequested, std::string message) const;

    // Step mode: each line waits in the next-step window until Next is pressed or the mode ends.
    bool StepMode = false;
    void PressNext() { next_ = true; }
    // The line waiting for Next in step mode; -1 while none waits.
    int StepLine() const { return stepLine_; }

    // The histories of each line's last block run, one per command line (for the statistics
    // windows): values measured in loop runs, the execution time of every pass. A new test case
    // clears them, and the blocks' last verdicts with them.
    const std::vector<LineHistory>& Histories() const { return histories_; }
    void ClearHistories();
    // The verdict of each block's last run; not run for a block that has not run.
    Verdict LastVerdict(size_t blockIndex) const;
    // Execution time of the last run in ms (per loop), in total and per instrument of the test case.
    double TotalMs() const { return totalMs_; }
    const std::vector<double>& InstrumentMs() const { return instrumentMs_; }

    // The pre-run check (see PreRunCheck).
    bool CheckInstruments() { return check_.CheckInstruments(); }
    void PrepareInstruments() { check_.PrepareInstruments(); }
    bool AssignInstruments() { return check_.AssignInstruments(); }

  private:
    // Go's parts: the block's report entries, record and devices before its loops; the loops; the
    // statistics, end entries and verdict after them (loops completed).
    void StartBlock(int blockIndex);
    int RunLoops(int blockIndex);
    void EndBlock(int blockIndex, int completed);
    // The bounds the block's Limit lines set on each value line, and the last Limit that judges it.
    void FindJudges(int blockIndex);
    void SetSendFlag(int blockIndex, size_t& labelWidth, int& linesToSend);
    bool CheckSend(size_t lineIndex) const;
    bool Stopping() const { return stop_.Stopping(); }
    // The pass loop of one loop; true when every line of it ran.
    bool RunLoop(int blockIndex, int loop, int loopCount, bool looping);
    // Finishes the lines whose commands completed; true while a command is still in flight.
    bool CollectCompletions(int loopCount, bool& completed);
    void AbandonRunning();
    HostTime PollPause() const;
    void RunLine(size_t lineIndex, int loopCount, bool looping);
    void RunInstrumentLine(size_t lineIndex, int loopCount, bool looping);
    // The outcome of an instrument operation into its line, the report and the record.
    void FinishInstrumentLine(size_t lineIndex, const CommandOutcome& outcome, int loopCount);
    void FailInstrumentLine(size_t lineIndex, OutcomeKind kind, std::string_view detail);
    // A command whose instrument's link was lost runs once more (over a new session) before it
    // fails; true when it was started again.
    bool RetryAfterLostLink(size_t lineIndex, int loopCount);
    // After a failure: an instrument whose link is lost and could not be opened again is not
    // reachable for the rest of the block.
    void NoteLostLink(size_t lineIndex);
    // The detail of a line that failed again after a lost link.
    std::string AfterRetry(size_t device, const std::string& first, const std::string& second);
    // A query answered: its value into the line, its variable, the history and the report.
    void FileAnswer(size_t lineIndex, std::string value, const std::string& variable, double ms,
                    int loopCount, bool looping);
    // The value lines of the block, run in this loop, whose variables the Limit line judges, take its
    // verdict, and their records and the observer hear of it.
    void JudgeValueLines(size_t limitIndex, Verdict verdict);
    void WaitForStep(size_t lineIndex);
    void Record(size_t lineIndex);
    void Notify(size_t lineIndex, const LineRecord& entry);
    LineRun& StateOf(size_t lineIndex) { return state_.Lines[lineIndex]; }
    const LineRun& StateOf(size_t lineIndex) const { return state_.Lines[lineIndex]; }
    // Observers hear of the value lines still waiting for the Limit lines that judge them.
    void NotifyHeldBack();
    void StartRecord(int blockIndex, BlockRecord& record) const;

    Host& host_;
    TestModel& model_;
    CaseRun& state_;
    std::vector<AvailableInstrument>& instruments_;
    ReportContext& context_;
    ErrorNotifier& notifier_;
    IEEE& ieee_;
    StopToken stop_;
    KindLineRunner kinds_;
    PreRunCheck check_;
    bool next_ = false;
    int stepLine_ = -1;
    std::vector<LineHistory> histories_;
    std::vector<Verdict> lastVerdicts_;
    double totalMs_ = 0;
    std::vector<double> instrumentMs_;
    // Per device: the line whose command is in flight, or -1.
    std::vector<int> running_;
    // Per command line: it runs in this loop (not suppressed, its instrument used).
    std::vector<char> runsThisLoop_;
    // Per device: since when (which line) it is not reachable in this block; empty while it is.
    std::vector<std::string> unreachable_;
    // Per command line: its execution was tried once more after a lost link.
    std::vector<char> retried_;
    std::vector<std::string> firstFailure_; // per command line: why it was tried once more
    // The record of the block that runs, with one line record per command line of the table.
    BlockRecord record_;
    std::vector<int> recordLine_; // command index -> index in record_.Lines, or -1
    RunObserver* observer_ = nullptr;
    size_t sequence_ = 0;
    int loop_ = 1;
    std::vector<std::string> sent_;  // per command line: the text last sent, while observed
    std::vector<LineLimits> limits_; // per command line of the block, while observed
    // Per command line: the last later Limit line of its block that judges its value, or -1; an
    // execution is told to the observer once that one ran (or the loop ended), with its verdict.
    std::vector<int> lastJudge_;
    std::vector<std::vector<size_t>> judgedBy_; // per Limit line: the earlier value lines it judges
    std::vector<char> heldBack_;
    void NotifyBlockStarted();
};

// A block's status field: "---" grey, "RUN" light yellow, "OK" light green, "FAIL" red when its
// last run had a FAILED limit, "STOP" red by its run state; "ERR" in red, flashing, while its
// block-error flag is set.
struct BlockStatusField {
    std::string Text;
    int32_t BackColour = 0;
    bool Flashing = false;
};
BlockStatusField BlockStatus(const BlockProgress& block, Verdict lastVerdict = Verdict::NotRun);

// A line's value as the report shows it, by its result kind, unit and format.
std::string FormatLineValue(const CommandLine& line, const ResultValue& value, const FormatOptions& format);

} // namespace zep
