// The command kinds the sequencer carries out itself: comments, messages, calculations, limits,
// waits, operating-system commands and file appends. Each leaves its outcome, verdict and value in
// the line and writes its report entries; a failed one is an error for the user and, with
// StopOnBlockError, ends the block.
#pragma once

#include "host/Host.h"
#include "report/ReportLines.h"
#include "sequencer/StopToken.h"
#include "testdef/CaseRun.h"
#include "testdef/TestModel.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace zep {

class KindLineRunner {
  public:
    KindLineRunner(Host& host, TestModel& model, CaseRun& state, ReportContext& context,
                   ErrorNotifier& notifier, StopToken& stop)
        : host_(host), model_(model), state_(state), context_(context), notifier_(notifier), stop_(stop) {}

    // The most of a DOSCommand's output a line keeps.
    void SetMaxOutputBytes(size_t bytes) { maxOutputBytes_ = bytes; }
    // Carries out a kind line of a loop of loopCount loops, into its state.
    void Run(const CommandLine& line, LineRun& state, int loopCount);
    // Waits, letting events run, until the time has passed or the run is to stop.
    void WaitMilliseconds(double ms);

  private:
    void RunCalculator(const CommandLine& line, LineRun& state, int loopCount);
    void RunLimit(const CommandLine& line, LineRun& state, int loopCount);
    void RunWait(const CommandLine& line, LineRun& state);
    void RunProgram(const CommandLine& line, LineRun& state);
    void RunStore(const CommandLine& line, LineRun& state);
    void Fail(const CommandLine& line, LineRun& state, OutcomeKind kind, std::string_view detail);

    Host& host_;
    TestModel& model_;
    CaseRun& state_;
    ReportContext& context_;
    ErrorNotifier& notifier_;
    StopToken& stop_;
    size_t maxOutputBytes_ = size_t{16} << 20;
};

} // namespace zep
