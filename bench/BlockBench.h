// A bench to run blocks on real sessions through BlockRun::Go: the built-in VISA, a terminal
// writing into a temporary file, a report without times, one block "Main", the command layer.
#pragma once

#include "ServerCpu.h"

#include "cli/TerminalHost.h"
#include "ieee/IEEE.h"
#include "instio/VISAWrap.h"
#include "instio/visa_builtin/BuiltinVisa.h"
#include "report/ReportDocument.h"
#include "report/ReportLines.h"
#include "report/ReportOptions.h"
#include "sequencer/BlockRun.h"
#include "testdef/TestModel.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace zep::bench {

// A temporary file that takes what the terminal prints, closed with the bench.
struct QuietFile {
    std::FILE* file = std::tmpfile();
    QuietFile() = default;
    QuietFile(const QuietFile&) = delete;
    QuietFile& operator=(const QuietFile&) = delete;
    ~QuietFile() {
        if (file) std::fclose(file);
    }
};

class BlockBench {
  public:
    BlockBench() {
        options.Time = false;
        model.Blocks.push_back(BlockDef{"Main", "Main"});
    }
    BlockBench(const BlockBench&) = delete;
    BlockBench& operator=(const BlockBench&) = delete;

    // An instrument with the usual error query and clear command; its index.
    int16_t AddInstrument(const std::string& name, const std::string& resource,
                          const std::string& type = "") {
        InstrumentNeed need;
        need.Name = name;
        need.Type = type;
        need.ErrorQuery = "SYST:ERR";
        need.ClearCommand = "*CLS";
        model.Instruments.push_back(need);
        instruments.emplace_back();
        instruments.back().Resource = resource;
        return static_cast<int16_t>(model.Instruments.size() - 1);
    }
    // A line of block 0; a query keeps its answer as text.
    void AddLine(int16_t instrument, const std::string& command, const std::string& text,
                 bool query = false) {
        model.Commands.emplace_back(0, instrument, command, text);
        if (query) model.Commands.back().Result.Kind = ResultKind::String;
    }
    // The command layer and the block run, once the instruments and lines are in; without the
    // wrap the lines are simulated.
    BlockRun& Build(bool simulation = false, IEEEOptions ieeeOptions = {}) {
        lines.Fit(model);
        lines.UseEveryNeed();
        ieee = std::make_unique<IEEE>(terminal, instruments, blockError);
        ieeeOptions.Simulation = simulation;
        ieee->SetOptions(ieeeOptions);
        if (!simulation) ieee->SetWrap(&wrap);
        run = std::make_unique<BlockRun>(terminal, model,
                                         RunTools{lines, instruments, *ieee, context, notifier},
                                         StopToken(terminal, stop, blockError));
        run->SetOptions(RunOptions{simulation, [] {}});
        return *run;
    }

    BuiltinVisa visa;
    VISAWrap wrap{visa};
    QuietFile quiet;
    cli::TerminalHost terminal{quiet.file, quiet.file, quiet.file};
    ReportDocument report;
    ReportOptions options;
    ErrorNotifier notifier{terminal};
    bool blockError = false;
    bool stop = false;
    ReportContext context{report, options, &notifier, 8};
    TestModel model;
    CaseRun lines; // what the runs did to the model's lines, blocks and instruments
    std::vector<AvailableInstrument> instruments;
    std::unique_ptr<IEEE> ieee;
    std::unique_ptr<BlockRun> run;
};

} // namespace zep::bench
