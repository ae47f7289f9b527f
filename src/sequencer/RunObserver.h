// What a run tells those who keep its results as it goes: its start with the variables and the
// files it was read from, each block's start with the instruments it uses, every execution of a
// line with its loop, each block's end and the run's end. A results store writes from these, so that
// a run cut short by a crash is found afterwards with every line it finished.
#pragma once

#include "sequencer/RunRecord.h"

#include <string>
#include <vector>

namespace zep {

struct RunVariable {
    std::string Scope; // "set", "case" or "run"
    std::string Name;
    std::string Value;
};

struct RunStart {
    std::string RunId; // as the run record has it
    std::string Station;
    std::string Operator;
    std::string TestSetPath;
    std::vector<std::string> SourceFiles; // the test set, the test case and its includes
    std::string TestKey;
    std::string TestText;
    bool Simulated = false;
    std::vector<RunVariable> Variables; // as they are when the run starts
    std::chrono::system_clock::time_point Started{};
};

// One instrument of the test case as the pre-run check assigned it.
struct InstrumentUse {
    std::string Need;
    std::string Type;
    std::string Resource; // empty in simulation
    std::string Identification;
    std::string Options;
};

// One execution of one line.
struct LineExecution {
    size_t BlockSequence = 0; // the block's position in the run
    int Loop = 1;
    const LineRecord* Line = nullptr; // after this execution: its verdict, value, error and time
    std::string Sent;                 // the command as sent, variables substituted
    std::string LimitExpression;      // a Limit line's condition; empty for other lines
    std::optional<double> LimitLow;   // the bounds the block's Limit lines set on the line's value
    std::optional<double> LimitHigh;
};

class RunObserver {
  public:
    virtual ~RunObserver() = default;
    virtual void RunStarted(const RunStart& start) = 0;
    // After the block's instruments were checked and assigned; a block refused or not run gets no
    // start, only its end.
    virtual void BlockStarted(size_t sequence, const BlockRecord& block,
                              const std::vector<InstrumentUse>& used) = 0;
    virtual void LineDone(const LineExecution& execution) = 0;
    virtual void BlockEnded(size_t sequence, const BlockRecord& block) = 0;
    virtual void RunEnded(const RunRecord& run) = 0;
};

// Takes part in every run, whoever starts it (a block button, Run all, remote control, zep-cli): the
// results writer, the recording of the instruments' exchanges. It hears of the run before anything
// of it happens, and may refuse it; then of its events, in the order the participants were added.
class RunParticipant : public RunObserver {
  public:
    // False refuses the run (the participant has said why); nothing of it runs.
    virtual bool RunStarting() { return true; }
    void RunStarted(const RunStart& /*start*/) override {}
    void BlockStarted(size_t /*sequence*/, const BlockRecord& /*block*/,
                      const std::vector<InstrumentUse>& /*used*/) override {}
    void LineDone(const LineExecution& /*execution*/) override {}
    void BlockEnded(size_t /*sequence*/, const BlockRecord& /*block*/) override {}
    void RunEnded(const RunRecord& /*run*/) override {}
};

} // namespace zep
