// Operations of several instruments overlapping in a parallel block: four instruments whose
// operation takes 200 ms, one line each in a PAR block run by BlockRun::Go through the built-in VISA
// over raw sockets to zep-instsim, beside one such line of one instrument run the same way in the
// same run. The same four lines in a sequential block show what the overlap saves.
// Pin with taskset (this program) and ZEP_BENCH_SERVER_CPU (the simulator it starts).
#include "BlockBench.h"
#include "InstsimProcess.h"
#include "RatioReporter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace {

using namespace zep;

// The raw-socket resources of the simulator's instruments, in the order of the bench file.
std::vector<std::string> resources;

// One block with one ":SLOW" line per instrument, run through BlockRun::Go on real sessions.
void SlowBlock(benchmark::State& state, size_t instrumentCount, bool parallel) {
    if (resources.size() < instrumentCount) {
        state.SkipWithError("the simulator serves too few instruments");
        return;
    }
    bench::BlockBench bench;
    bench.model.Blocks[0].IsParallel = parallel;
    for (size_t n = 0; n < instrumentCount; ++n) {
        const int16_t instrument = bench.AddInstrument("Slow" + std::to_string(n), resources[n]);
        bench.AddLine(instrument, ":SLOW", "Slow operation");
    }
    BlockRun& run = bench.Build();
    // The first run opens the sessions and prepares the status reporting; that is not timed.
    run.Go(0);
    double lineMs = 0;
    for (auto _ : state) {
        bench.report.Clear();
        run.Go(0);
        bool ran = bench.lines.Blocks[0].State == BlockRunState::Done && !bench.lines.Blocks[0].ErrorFlag;
        for (const auto& line : bench.lines.Lines) {
            ran = ran && line.Status == LineStatus::Done && line.Outcome == OutcomeKind::Ok;
            lineMs += line.LastTime;
        }
        if (!ran) {
            state.SkipWithError("the block did not run");
            break;
        }
    }
    // What each line took as the command layer timed it, start to completion seen.
    if (state.iterations() > 0)
        state.counters["line_ms"] = lineMs / static_cast<double>(state.iterations() * instrumentCount);
}

void BM_SlowLine_OneInstrument(benchmark::State& state) {
    SlowBlock(state, 1, true);
}
void BM_ParallelBlock_FourSlow(benchmark::State& state) {
    SlowBlock(state, 4, true);
}
void BM_SequentialBlock_FourSlow(benchmark::State& state) {
    SlowBlock(state, 4, false);
}
BENCHMARK(BM_SlowLine_OneInstrument)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_ParallelBlock_FourSlow)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_SequentialBlock_FourSlow)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const int serverCpu = zep::bench::ServerCpu();
    zep::test::InstsimProcess simulator;
    if (!simulator.Start(ZEP_INSTSIM_PATH, {"--config", ZEP_BENCH_FOUR_SLOW, "--no-vxi11"}, 600, serverCpu)) {
        std::cerr << "bench_parallelblock: " << simulator.Error() << '\n';
        return 2;
    }
    for (const auto& [resource, identification] : simulator.Resources())
        if (resource.size() > 8 && resource.compare(resource.size() - 8, 8, "::SOCKET") == 0)
            resources.push_back(resource);
    std::cout << "simulator: " << resources.size() << " instruments"
              << (serverCpu >= 0 ? " on cpu " + std::to_string(serverCpu) : "") << '\n';

    zep::bench::RatioReporter reporter(
        {{"BM_ParallelBlock_FourSlow/iterations:20/real_time",
          "BM_SlowLine_OneInstrument/iterations:20/real_time", "(goal: at most 1.15)"},
         {"BM_SequentialBlock_FourSlow/iterations:5/real_time",
          "BM_SlowLine_OneInstrument/iterations:20/real_time", "(no overlap: about 4)"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
