// zep-cli run: selects a test and runs its blocks as the block buttons do, against instruments or
// in simulation; prints the report and writes it, JUnit and JSON results where asked.
#include "cli/CliArgs.h"
#include "cli/CliCommands.h"
#include "cli/CliTestSet.h"
#include "cli/TerminalHost.h"
#include "common/Json.h"
#include "common/StringOp.h"
#include "common/TextFile.h"
#include "discovery/DeviceCache.h"
#include "report/ReportStore.h"
#include "results/RunFiles.h"
#include "session/ExchangeRecorder.h"
#include "session/ReportHeader.h"
#include "session/RunRecording.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace zep::cli {

int RunRun(const Args& args) {
    CliArgs parsed;
    if (auto error = parsed.Parse(args, CommandHelp("run"));
        !error.empty() || parsed.Positionals().size() != 1 || !parsed.Value("test")) {
        PrintError(error.empty() ? UsageLine("run") : error);
        return ExitUsage;
    }
    if (parsed.Flag("all") == !parsed.Values("block").empty()) {
        PrintError("name the blocks to run with --block CAPTION, or run them all with --all");
        return ExitUsage;
    }
    std::optional<int> loops;
    if (auto text = parsed.Value("loops")) {
        int value = 0;
        const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
        if (ec != std::errc() || end != text->data() + text->size() || value < 1 || value > 32767) {
            PrintError("--loops \"" + *text + "\" is not a loop count (1 to 32767)");
            return ExitUsage;
        }
        loops = value;
    }
    Settings settings = ReadCliSettings(parsed.Value("settings"));
    if (parsed.Flag("simulate")) settings.Simulation = true;
    settings.StepByStep = parsed.Flag("step");
    const bool simulation = settings.Simulation;
    if (RefusesStorePassword(settings, parsed.Value("results"))) return ExitUsage;

    TerminalHost host;
    host.ShowScanLines(false); // standard output holds the report alone
    auto session = OpenTestSetOrReport(host, parsed.Positionals()[0], std::move(settings));
    if (!session) return ExitUsage;
    TestModel& model = session->Model();

    const std::string key = *parsed.Value("test");
    std::optional<TestEntry> entry;
    if (auto group = parsed.Value("group")) {
        for (size_t g = 0; g < model.Groups.size() && !entry; ++g) {
            if (model.Groups[g] != *group) continue;
            for (const auto& candidate : session->Loader().TestListAt(g))
                if (candidate.Key == key && !candidate.Heading) entry = candidate;
        }
        if (!entry) {
            PrintError("test \"" + key + "\" not found in group \"" + *group + "\"");
            return ExitUsage;
        }
    } else {
        entry = session->EntryForKey(key);
    }
    if (entry->Heading) {
        PrintError("\"" + key + "\" is a heading of the test list, not a test");
        return ExitUsage;
    }
    if (!session->SelectTest(*entry)) {
        PrintError("test \"" + key + "\" not found");
        return ExitUsage;
    }
    for (const auto& finding : session->Loader().Findings())
        std::fprintf(stderr, "%s\n", ForStream(stderr, FindingLine(finding)).c_str());

    for (const auto& name : parsed.Values("reset")) {
        bool found = false;
        for (size_t n = 0; n < model.Instruments.size(); ++n)
            if (EqualsIgnoreCase(model.Instruments[n].Name, name))
                found = session->CaseState().Needs[n].ResetMarked = true;
        if (!found) {
            PrintError("--reset " + name + ": the test case has no instrument of that name");
            return ExitUsage;
        }
    }
    RunRequest request;
    if (parsed.Flag("all")) {
        for (size_t b = 0; b < model.Blocks.size(); ++b)
            request.Blocks.push_back(static_cast<int>(b));
    } else {
        for (const auto& caption : parsed.Values("block")) {
            size_t b = 0;
            while (b < model.Blocks.size() && model.Blocks[b].Caption != caption &&
                   model.Blocks[b].Name != caption)
                ++b;
            if (b == model.Blocks.size()) {
                PrintError("the test case has no block \"" + caption + "\"");
                return ExitUsage;
            }
            request.Blocks.push_back(static_cast<int>(b));
        }
    }

    const auto recordDir = parsed.Value("record");
    if (recordDir && simulation) {
        PrintError("--record takes the exchanges with instruments; a simulated run has none");
        return ExitUsage;
    }
    if (recordDir) {
        if (auto error = PrepareRecordFolder(*recordDir); !error.empty()) {
            PrintError("--record: " + error);
            return ExitUsage;
        }
    }
    std::unique_ptr<DeviceCache> cache;
    if (!simulation && !UseInstruments(*session, parsed.Value("visa"), parsed.Value("registry"), cache))
        return ExitUsage;
    session->PrepareRun(cache.get());
    RunRecording recording(*session);
    if (recordDir) {
        if (auto error = recording.Start(*recordDir); !error.empty()) {
            PrintError("--record: " + error);
            return ExitUsage;
        }
    }
    host.SetNextHandler([&] { session->Runner().PressNext(); });
    // Ctrl+C and SIGTERM stop the whole run as the stop button does; the files are still written.
    host.SetInterruptHandler([&] { session->Stop(); });

    // No instruments panel here: every instrument counts as used.
    request.UseEveryNeed = true;
    request.StepMode = session->GetSettings().StepByStep;
    request.Loops = loops;
    const auto recorder = MakeRecorder(session->GetSettings(), parsed.Value("results"));
    if (recorder) {
        // The store is waited for once the files are written, so that neither a slow store nor a
        // signal during that wait costs them.
        recorder->WaitAtRunEnd(false);
        session->AddParticipant(*recorder);
    }
    const std::optional<RunRecord> run = session->Run(request);
    if (recorder) session->RemoveParticipant(*recorder);
    const RunRecord record = run.value_or(RunRecord{});
    int status = record.Result == Verdict::Passed ? ExitOk : ExitFailed;
    const auto header = ReportHeader(*session, CurrentStation(session->GetSettings()));
    for (const auto& file : parsed.Values("report")) {
        if (auto error = StoreReport(session->Report(), file, header); !error.empty()) {
            PrintError(error);
            status = ExitUsage;
        }
    }
    if (auto file = parsed.Value("junit")) {
        if (auto error = WriteFileAtomically(*file, RunJUnit(record)); !error.empty()) {
            PrintError(error);
            status = ExitUsage;
        }
    }
    if (auto file = parsed.Value("json")) {
        if (auto error = WriteFileAtomically(*file, RunJson(record)); !error.empty()) {
            PrintError(error);
            status = ExitUsage;
        }
    }
    if (recordDir) {
        if (auto error = recording.Finish(); !error.empty()) {
            PrintError("--record: " + error);
            status = ExitUsage;
        }
    }
    // A few seconds at most for the store, then the rest goes to the spool; a stop signal ends the
    // wait at once, as it stops a run (exit status 1).
    if (recorder && recorder->Finish(recorder->Options().EndWait, &TerminalHost::StopSignalled) ==
                        RunRecorder::Ending::Stopped)
        status = std::max(status, int{ExitFailed});
    // The files first: a reader of standard output that goes away must not cost them.
    WriteOut(session->Report().VisiblePlainText());
    return status;
}

} // namespace zep::cli
