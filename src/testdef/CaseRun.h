// What running the loaded test case changes, kept apart from the test case itself (TestModel, which
// a run only reads): per command line its state, the text sent, its value, times and outcome; per
// block its run state, block-error flag and loop count; per instrument need its Use and Reset
// marks, what the pre-run check found and the device it took. The sequencer writes it; the command
// list, the instruments panel, the command detail, the plots and the report read it.
#pragma once

#include "common/Outcome.h"
#include "common/Verdict.h"
#include "testdef/TestModel.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zep {

constexpr size_t SentTextWidth = 100;

// A text of exactly N characters: assigned texts are cut or padded with blanks. Kept inside the
// record so that a run's lines make no extra allocation for it.
template <size_t N> class FixedText {
  public:
    FixedText() { chars_.fill(' '); }
    void Assign(std::string_view text) {
        chars_.fill(' ');
        text.copy(chars_.data(), std::min(text.size(), N));
    }
    std::string_view View() const { return {chars_.data(), N}; }
    bool operator==(const FixedText&) const = default;

  private:
    std::array<char, N> chars_;
};

// A command line's state in the pass loop: not started, running (its command in flight), done.
enum class LineStatus : int32_t { NotStarted = 0, Running = 1, Done = 2 };

// A block's state as its status field shows it: not run yet (or refused), running, ended, ended by
// the block-error flag or the stop.
enum class BlockRunState : int32_t { Idle = 0, Running = 1, Done = 2, Stopped = 3 };

// What the pre-run check found for an instrument: no device, a device without an option it needs,
// a device with every option.
enum class CheckResult : int32_t { NotFound = 0, OptionMissing = 1, Found = 2 };

struct LineRun {
    LineStatus Status = LineStatus::NotStarted;
    // It takes part in the pass of the running block.
    bool SendFlag = false;
    FixedText<SentTextWidth> SentText; // blank until it was sent
    ResultValue Result;
    float LastTime = -1.0F;
    std::vector<double> TimeHistory; // empty: no execution recorded yet
    std::string ErrorText;           // OutcomeText(Outcome), or "FAILED" for a Limit that failed
    std::string ErrorDetail;
    // How the last execution ended, and its verdict (a Limit's failed, a value line's limits).
    OutcomeKind Outcome = OutcomeKind::Ok;
    Verdict LastVerdict = Verdict::NotRun;

    bool operator==(const LineRun&) const = default;
};

struct BlockProgress {
    BlockRunState State = BlockRunState::Idle;
    // An error entry while StopOnBlockError is on: the block ends.
    bool ErrorFlag = false;
    int16_t LoopCount = 1;
};

struct NeedState {
    // The Use mark: its lines run. The Reset mark: it is reset before the next block.
    bool Used = false;
    bool ResetMarked = false;
    CheckResult CheckState = CheckResult::NotFound;
    // The device of the instrument list it took, and the entry of the list the panel shows.
    int16_t DeviceIndex = -1;
    int16_t AvailableIndex = -1;
};

// One entry per command line, block and instrument need of the model it was fitted to.
struct CaseRun {
    std::vector<LineRun> Lines;
    std::vector<BlockProgress> Blocks;
    std::vector<NeedState> Needs;

    // Starts afresh for the model's tables: nothing ran, no need is used.
    void Fit(const TestModel& model) {
        Lines.assign(model.Commands.size(), LineRun{});
        Blocks.assign(model.Blocks.size(), BlockProgress{});
        Needs.assign(model.Instruments.size(), NeedState{});
    }
    // Its tables have the model's sizes.
    bool Fits(const TestModel& model) const {
        return Lines.size() == model.Commands.size() && Blocks.size() == model.Blocks.size() &&
               Needs.size() == model.Instruments.size();
    }
    // Every need takes part (a fresh selection, a headless run).
    void UseEveryNeed() {
        for (auto& need : Needs)
            need.Used = true;
    }
};

} // namespace zep
