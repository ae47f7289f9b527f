// What a run did, apart from the test definition: per line, block and run a state and a verdict,
// the values measured and the loops that ran. The sequencer fills it; the report's end lines, the
// JSON and JUnit files, the windows and remote control read it.
#pragma once

#include "common/Verdict.h"
#include "testdef/TestModel.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zep {

enum class LineState {
    NotRun,     // its block ended before it
    Done,       // executed (its verdict says how)
    Aborted,    // in flight when the run was stopped
    Suppressed, // switched off in the command list
    NoControl,  // its instrument is not used
};
std::string_view LineStateName(LineState state);

enum class BlockState { NotRun, Done, Aborted };
std::string_view BlockStateName(BlockState state);

struct LineRecord {
    size_t Index = 0; // in the model's command table
    std::string Label;
    std::string Command;
    std::string Unit;
    LineState State = LineState::NotRun;
    Verdict LastVerdict = Verdict::NotRun; // of its last execution
    Verdict Worst = Verdict::NotRun;       // over every loop
    std::optional<std::string> Value;      // of its last execution; nothing when nothing was measured
    std::string ErrorText;
    std::string ErrorDetail;
    double Milliseconds = -1; // of its last execution; -1 when it has none
    int Executions = 0;
    int Loop = 0; // of its last execution
    // The bounds the block's Limit lines set on its value.
    std::optional<double> LimitLow;
    std::optional<double> LimitHigh;
};

// The loop statistics of one line, over the values measured.
struct LineStatistics {
    std::string Label;
    size_t Count = 0;
    double Maximum = 0, Minimum = 0, Mean = 0, Median = 0, StdDev = 0;
};

struct BlockRecord {
    size_t Index = 0;
    std::string Caption;
    BlockState State = BlockState::NotRun;
    Verdict Result = Verdict::NotRun;
    int LoopsRequested = 0;
    int LoopsCompleted = 0;
    double Seconds = 0;  // execution time of the lines, summed over the loops that ran
    std::string Message; // why it did not run or was aborted; empty otherwise
    std::vector<LineRecord> Lines;
    std::vector<LineStatistics> Statistics;
};

struct RunRecord {
    // Who ran it where, and its identity in every file and store that keeps it.
    std::string RunId;
    std::string Station;
    std::string Operator;
    std::string TestKey;
    std::string TestText;
    std::chrono::system_clock::time_point Started{};
    std::chrono::system_clock::time_point Ended{};
    bool Stopped = false; // the user (or a signal, or remote control) stopped it
    Verdict Result = Verdict::NotRun;
    std::vector<BlockRecord> Blocks;
};

// A run's identity: its start in UTC, the station and a random part ("20261214T085012Z-bench-7-
// 3f9a0c1d2e4b"), unique without asking anybody.
std::string MakeRunId(std::chrono::system_clock::time_point started, std::string_view station);
// A clock reading in UTC as ISO 8601 with the zone: "2026-12-14T08:50:12.345Z".
std::string UtcText(std::chrono::system_clock::time_point time);

// A block's verdict: aborted when the run was stopped in it; an error when it carries a message (it
// was refused, or its instruments could not be prepared); else the worst of its lines.
Verdict BlockVerdict(const BlockRecord& block, bool stoppedInIt);
// The run's verdict: aborted when stopped, else the worst of the blocks that ran or were refused.
Verdict RunVerdict(const RunRecord& run);

} // namespace zep
