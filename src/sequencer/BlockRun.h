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
#include "sequencer/LineLimits.h"
#include "sequencer/RunObserver.h"
#include "sequencer/RunRecord.h"
#include "sequencer/StopToken.h"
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

// What a block run works with besides the model: the session's instruments and their command
// layer, the report and the error collector.
struct RunTools {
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

    void SetOptions(RunOptions options) { options_ = std::move(options); }
    // The list is scanned again at the next run.
    void InvalidateInstruments() { instrumentsLoaded_ = false; }
    // Who hears of the next Go's start, lines and end, as block sequence of the run; none: nobody.
    void Observe(RunObserver* observer, size_t sequence) {
        observer_ = observer;
        sequence_ = sequence;
    }

    // Runs block blockIndex of the model with its LoopCount: the outcome is in its RunState and
    // ErrorFlag, the lines, the report and the returned record.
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

    // The pre-run check: assigns a device to every used instrument; false with the messages sent.
    bool CheckInstruments();
    void PrepareInstruments();
    // The check's assignment alone, for the panel before a run: no messages and no scan (the list
    // of the last scan, or the simulated one); true when every used instrument was found with its
    // options. Unused instruments lose their assignment.
    bool AssignInstruments();

  private:
    // quiet: no messages, and without simulation only scanned entries are matched.
    bool CheckOnce(bool& anyCounted, bool quiet = false);
    void SetSendFlag(int blockIndex, size_t& labelWidth, int& linesToSend);
    bool CheckSend(size_t lineIndex) const;
    bool Stopping() const { return stop_.Stopping(); }
    // Opens the used instruments' sessions and sends the reset commands marked; the failures.
    std::string PrepareDevices(int blockIndex);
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
    // A line ended in an error: with StopOnBlockError on, the block ends with it.
    void LineFailed();
    // A query answered: its value into the line, its variable, the history and the report.
    void FileAnswer(size_t lineIndex, std::string value, const std::string& variable, double ms,
                    int loopCount, bool looping);
    void RunKindLine(size_t lineIndex, int loopCount);
    void RunCalculatorLine(CommandLine& line, int loopCount);
    void RunLimitLine(size_t lineIndex, int loopCount);
    void RunProgramLine(CommandLine& line);
    void RunStoreLine(CommandLine& line);
    // A kind line that failed: its outcome and detail, the error for the user.
    void FailKindLine(CommandLine& line, OutcomeKind kind, std::string_view detail);
    // A line's outcome and verdict as its last execution left them.
    static void SetOutcome(CommandLine& line, OutcomeKind kind, std::string_view detail = {});
    // The value lines of the block, run in this loop, whose variables the Limit line judges, take its
    // verdict, and their records and the observer hear of it.
    void JudgeValueLines(size_t limitIndex, Verdict verdict);
    void WaitForStep(size_t lineIndex);
    void WaitMilliseconds(double ms);
    void Record(size_t lineIndex);
    void Notify(size_t lineIndex, const LineRecord& entry);
    // Observers hear of the value lines still waiting for the Limit lines that judge them.
    void NotifyHeldBack();
    void StartRecord(int blockIndex, BlockRecord& record) const;
    void MarkNotMeasured(const std::string& variable);
    // The device the line's instrument was assigned by the check; none for an unassigned one.
    const AvailableInstrument* DeviceOf(const CommandLine& line) const;
    CommandSetup SetupOf(const CommandLine& line) const;

    Host& host_;
    TestModel& model_;
    std::vector<AvailableInstrument>& instruments_;
    ReportContext& context_;
    ErrorNotifier& notifier_;
    IEEE& ieee_;
    StopToken stop_;
    RunOptions options_;
    bool instrumentsLoaded_ = false;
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
    std::vector<char> heldBack_;
    void NotifyBlockStarted();
};

// A block's status field: "---" grey, "RUN" light yellow, "OK" light green, "FAIL" red when its
// last run had a FAILED limit, "STOP" red by its RunState; "ERR" in red, flashing, while its
// ErrorFlag is set.
struct BlockStatusField {
    std::string Text;
    int32_t BackColour = 0;
    bool Flashing = false;
};
BlockStatusField BlockStatus(const BlockDef& block, Verdict lastVerdict = Verdict::NotRun);

// A line's value as the report shows it, by its result kind, unit and format.
std::string FormatLineValue(const CommandLine& line, const FormatOptions& format);

// VB-style pattern match: "*" any text, "?" one character, "#" one digit, "[...]" one of a set.
bool LikeMatch(std::string_view text, std::string_view pattern);

} // namespace zep
