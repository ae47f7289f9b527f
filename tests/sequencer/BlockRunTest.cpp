// Block runs in simulation on the scripted host: the passes, loops and their statistics, every
// command kind, limits, refusals and the aborted path, checked in the report they write.
#include "sequencer/BlockRun.h"

#include "FakeHost.h"
#include "testdef/TestLoad.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <unistd.h>
#include <vector>

namespace zep {
namespace {

namespace fs = std::filesystem;

class BlockRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        reportOptions.Time = false; // the simulated times vary with the random delays
        IEEEOptions simulation;
        simulation.Simulation = true;
        simulation.SimMaxTime = 10;
        ieee.SetOptions(simulation);
        run.SetOptions(RunOptions{true, {}});
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Loads the test case text as test T of a one-test set; every instrument counts as used.
    void Load(const std::string& testCase) {
        std::ofstream(dir_ / "S.ZEP_SET") << "G\n>T|The test\n";
        std::ofstream(dir_ / "T.ZEP_CASE") << testCase;
        ASSERT_TRUE(loader.OpenTestSet((dir_ / "S.ZEP_SET").string()));
        ASSERT_TRUE(loader.SelectTest(loader.TestListAt(0)[0]));
        ASSERT_TRUE(loader.Findings().empty()) << loader.Findings()[0].Message;
        state.Fit(model);
        state.UseEveryNeed();
    }
    std::string Report() const { return report.PlainText(); }

    fs::path dir_ = fs::temp_directory_path() / ("zep_blockrun_" + std::to_string(::getpid()));
    test::FakeHost host;
    ReportDocument report;
    ReportOptions reportOptions;
    ErrorNotifier notifier{host};
    bool blockError = false;
    bool stop = false;
    ReportContext context{report, reportOptions, &notifier, 0};
    TestModel model;
    CaseRun state;
    TestLoad loader{model};
    std::vector<AvailableInstrument> instruments;
    IEEE ieee{host, instruments, blockError};
    BlockRun run{host, model, RunTools{state, instruments, ieee, context, notifier},
                 StopToken(host, stop, blockError)};
};

TEST_F(BlockRunTest, ASequentialBlockRunsEveryKindAndFilesTheAnswers) {
    Load("NEED|SMG|Gen\n"
         "BLOCK|Main|Main block\n"
         "Main|Comment|Level check\n"
         "Main|Gen|:POW -10\n"
         "Main|Gen|:READ? <Lvl>|Level|IsdBm|0.00\n"
         "Main|Calculator|Dev = Lvl + 10|Deviation|IsdB|0.00\n"
         "Main|Limit|abs(Dev) < 0.5|Level within tolerance\n"
         "Main|Limit|Dev > 1|Deviation above 1 dB\n"
         "Main|Wait|20\n");
    host.inputAnswers = {std::string("-9.8")};
    const BlockRecord record = run.Go(0);
    EXPECT_EQ(state.Blocks[0].State, BlockRunState::Done);
    EXPECT_FALSE(state.Blocks[0].ErrorFlag);
    ASSERT_EQ(host.inputs.size(), 1U);
    EXPECT_EQ(host.inputs[0].prompt, "Answer to :READ?"); // the answer variable is not sent
    EXPECT_EQ(Report(), "The test\n\n"
                        " - Main block started - \n\n"
                        "Level check\n"
                        "Level.....-9.80 dBm\n"
                        "Deviation.+0.20 dB\n"
                        "Level within tolerancePASSED\n"
                        "Deviation above 1 dBFAILED\n\n\n"
                        " - Main block done -\n");
    const auto& lines = state.Lines;
    EXPECT_EQ(lines[2].Result.Value, "-9.8");
    EXPECT_EQ(lines[3].Result.Value, "0.1999999999999993"); // -9.8 + 10 in doubles, exactly
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& command = model.Commands[i].CommandText;
        EXPECT_EQ(lines[i].Status, LineStatus::Done) << command;
        EXPECT_EQ(lines[i].ErrorText, command == "Dev > 1" ? "FAILED" : "(OK)") << command;
    }
    // The FAILED limit fails the block: its record, its field and the command list say so.
    EXPECT_EQ(record.State, BlockState::Done);
    EXPECT_EQ(record.Result, Verdict::Failed);
    EXPECT_EQ(record.LoopsCompleted, 1);
    ASSERT_EQ(record.Lines.size(), 7U);
    EXPECT_EQ(record.Lines[2].Value, std::optional<std::string>("-9.8"));
    EXPECT_EQ(record.Lines[4].Worst, Verdict::Passed);
    EXPECT_EQ(record.Lines[5].Worst, Verdict::Failed);
    EXPECT_EQ(BlockStatus(state.Blocks[0], run.LastVerdict(0)).Text, "FAIL");
    EXPECT_EQ(BlockStatus(state.Blocks[0], run.LastVerdict(0)).BackColour, 255);
    EXPECT_FLOAT_EQ(lines[6].LastTime, 20.0F);
    EXPECT_GE(host.Now(), std::chrono::milliseconds(20)); // the wait ran on the host's clock
}

TEST_F(BlockRunTest, LoopsCollectStatisticsAndLoopCountZeroRunsNothing) {
    Load("NEED|PWS|Sensor\n"
         "BLOCK|Loop|Loop block|PAR\n"
         "Loop|Sensor|:READ?|Power|IsdBm|0.00\n");
    state.Blocks[0].LoopCount = 3;
    host.inputAnswers = {std::string("-10.1"), std::string("-10.3"), std::string("-9.9")};
    run.Go(0);
    const std::string text = Report();
    EXPECT_NE(text.find("done (3 loops performed)"), std::string::npos) << text;
    EXPECT_NE(text.find(" -- STATISTICS -- "), std::string::npos) << text;
    EXPECT_EQ(run.Histories()[0].Values, (std::vector<std::string>{"-10.1", "-10.3", "-9.9"}));
    ASSERT_EQ(run.Histories()[0].Times.size(), 3U); // one execution time per pass
    for (const double ms : run.Histories()[0].Times)
        EXPECT_GE(ms, 0.0);
    EXPECT_EQ(text.find("Power......"), std::string::npos); // no per-loop lines

    report.Clear();
    reportOptions.Time = true;
    state.Blocks[0].LoopCount = 0;
    run.Go(0);
    EXPECT_NE(Report().find("no complete loop was executed"), std::string::npos) << Report();
    EXPECT_EQ(host.inputs.size(), 3U);
}

TEST_F(BlockRunTest, SuppressedAndUncontrolledLinesAreSkippedWithoutHoldingOthersBack) {
    Load("NEED|SMG|Gen\nNEED|FSA|SA\n"
         "BLOCK|Main|Main\n"
         "Main|Gen|:OUTP ON\n"
         "Main|SA|:INIT\n"
         "Main|Gen|:OUTP OFF\n");
    state.Needs[1].Used = false;
    model.Commands[0].Suppressed = true;
    run.Go(0);
    EXPECT_EQ(state.Lines[0].Result.ValueText, "SUPRESS");
    EXPECT_EQ(state.Lines[1].Result.ValueText, "NO CONTROL");
    EXPECT_EQ(state.Lines[2].Status, LineStatus::Done);
    EXPECT_EQ(state.Blocks[0].State, BlockRunState::Done);
}

TEST_F(BlockRunTest, MissingInstrumentsAndOptionsRefuseTheRun) {
    Load("NEED|SMG+B99|Gen\nNEED|FSA|SA\n"
         "BLOCK|Main|Main\nMain|Gen|*RST\n");
    // Not simulating: the scan found a generator without the option and no analyser.
    run.SetOptions(RunOptions{false, [this] {
                                  instruments.assign(1, AvailableInstrument{});
                                  instruments[0].Identification = "Veltmark,SMG,1,1";
                                  instruments[0].Options = "B1,B22";
                              }});
    ieee.SetOptions({});
    run.Go(0);
    ASSERT_EQ(host.boxes.size(), 1U);
    EXPECT_EQ(host.boxes[0].text, "Option B99 missing for Gen (SMG)!\r\nSA (FSA) was not found!\r\n"
                                  "Missing instruments, sequence is not executed!");
    EXPECT_TRUE(report.Empty());
    EXPECT_NE(state.Blocks[0].State, BlockRunState::Done);

    for (auto& need : state.Needs)
        need.Used = false; // two instruments, none in use
    run.Go(0);
    EXPECT_EQ(host.boxes.back().text, "No instrument selected for operation!");
}

TEST_F(BlockRunTest, AnEntrySelectedByHandStaysWithItsNeed) {
    Load("NEED|SMG|Gen\nBLOCK|Main|Main\nMain|Gen|*RST\n");
    instruments.assign(3, AvailableInstrument{});
    instruments[0].Identification = "Veltmark,SMG,1,1";
    instruments[1].Identification = "Veltmark,SMG,2,1";
    instruments[2].Identification = "Other,DMM,3,1";
    ASSERT_TRUE(run.CheckInstruments());
    EXPECT_EQ(state.Needs[0].AvailableIndex, 0); // by type: the first generator
    // By hand, even an entry of another type.
    for (const int16_t chosen : {int16_t{1}, int16_t{2}}) {
        instruments[static_cast<size_t>(chosen)].ManualAssignment = true;
        state.Needs[0].AvailableIndex = chosen;
        ASSERT_TRUE(run.CheckInstruments());
        EXPECT_EQ(state.Needs[0].AvailableIndex, chosen);
        EXPECT_EQ(state.Needs[0].DeviceIndex, chosen);
        EXPECT_EQ(state.Needs[0].CheckState, CheckResult::Found);
    }
    // Marked automatic again, the check matches by type.
    instruments[2].ManualAssignment = false;
    ASSERT_TRUE(run.CheckInstruments());
    EXPECT_EQ(state.Needs[0].AvailableIndex, 0);
}

TEST_F(BlockRunTest, TheQuietCheckAssignsFromTheLastScanWithoutMessagesOrAScan) {
    Load("NEED|SMG+B22|Gen\nNEED|PWS|Sensor\nNEED|FSA+B4|SA\n"
         "BLOCK|Main|Main\nMain|Gen|*RST\n");
    bool scanned = false;
    run.SetOptions(RunOptions{false, [&] { scanned = true; }});
    auto entry = [](const char* identification, const char* options) {
        AvailableInstrument scannedEntry;
        scannedEntry.Identification = identification;
        scannedEntry.Options = options;
        scannedEntry.InterfaceKind = 1;
        return scannedEntry;
    };
    // The last scan: the generator with its option, the analyser without; no sensor.
    instruments = {entry("Veltmark,SMG,1,1", "B1,B22"), entry("Veltmark,FSA,2,1", "B1")};
    EXPECT_FALSE(run.AssignInstruments());
    EXPECT_EQ(state.Needs[0].CheckState, CheckResult::Found);
    EXPECT_EQ(state.Needs[0].DeviceIndex, 0);
    EXPECT_EQ(state.Needs[1].CheckState, CheckResult::NotFound);
    EXPECT_EQ(state.Needs[2].CheckState, CheckResult::OptionMissing);
    EXPECT_TRUE(host.boxes.empty());
    EXPECT_FALSE(scanned);

    // Without the missing ones every used instrument is found; one taken out of use loses its
    // assignment.
    state.Needs[1].Used = false;
    state.Needs[2].Used = false;
    EXPECT_TRUE(run.AssignInstruments());
    EXPECT_EQ(state.Needs[2].CheckState, CheckResult::NotFound);
    state.Needs[0].Used = false;
    run.AssignInstruments();
    EXPECT_EQ(state.Needs[0].CheckState, CheckResult::NotFound);
    EXPECT_EQ(state.Needs[0].DeviceIndex, -1);

    // Entries the simulation made stand for no instrument once the simulation is off.
    state.UseEveryNeed();
    run.SetOptions(RunOptions{true, {}});
    EXPECT_TRUE(run.AssignInstruments());
    for (size_t n = 0; n < model.Instruments.size(); ++n)
        EXPECT_EQ(state.Needs[n].CheckState, CheckResult::Found) << model.Instruments[n].Name;
    run.SetOptions(RunOptions{false, [&] { scanned = true; }});
    EXPECT_FALSE(run.AssignInstruments());
    for (size_t n = 0; n < model.Instruments.size(); ++n)
        EXPECT_EQ(state.Needs[n].CheckState, CheckResult::NotFound) << model.Instruments[n].Name;
    EXPECT_TRUE(host.boxes.empty());
    EXPECT_FALSE(scanned);
}

TEST_F(BlockRunTest, AFailingLineWithStopOnBlockErrorAbortsTheBlock) {
    Load("NEED|SMG|Gen\n"
         "BLOCK|Main|Main\n"
         "Main|Gen|:POW %1/%\n"
         "Main|Gen|:OUTP ON\n");
    reportOptions.StopOnBlockError = true;
    state.Blocks[0].LoopCount = 5;
    run.Go(0);
    EXPECT_EQ(state.Blocks[0].State, BlockRunState::Stopped);
    EXPECT_TRUE(state.Blocks[0].ErrorFlag);
    EXPECT_EQ(state.Lines[0].ErrorText, "PARS ERROR");
    EXPECT_EQ(state.Lines[1].Status, LineStatus::NotStarted); // not started once the flag was set
    EXPECT_NE(Report().find(" - Main aborted - "), std::string::npos) << Report();
}

// Command lines for the system's command interpreter: one printing the two lines of a file, one
// that would not end by itself.
#ifdef _WIN32
const std::string PrintTwoLines = "type \"%s\"";
constexpr const char* NeverEnds = "ping -n 600 127.0.0.1 >nul";
#else
const std::string PrintTwoLines = "cat '%s'";
constexpr const char* NeverEnds = "sleep 600";
#endif

TEST_F(BlockRunTest, ShellCommandsStoreAndMessages) {
    std::ofstream(dir_ / "lines.txt", std::ios::binary) << "one\r\ntwo\n";
    std::string printLines = PrintTwoLines;
    printLines.replace(printLines.find("%s"), 2, (dir_ / "lines.txt").string());
    Load("VARIABLE|Note|a note|IsString||hello world\n"
         "BLOCK|Main|Main\n"
         "Main|DOSCommand|" +
         printLines +
         "\n"
         "Main|Store|Note = notes.txt\n"
         "Main|Store|Note = notes.txt\n"
         "Main|Message|Bench ready\n");
    // The shell's files go to this test's own temporary folder: other tests run beside it.
    const std::string temp = dir_.string();
#ifdef _WIN32
    const std::vector<const char*> names = {"TMP", "TEMP"};
#else
    const std::vector<const char*> names = {"TMPDIR"};
#endif
    std::vector<std::optional<std::string>> saved;
    for (const char* name : names) {
        const char* value = std::getenv(name);
        saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
#ifdef _WIN32
        _putenv_s(name, temp.c_str());
#else
        ::setenv(name, temp.c_str(), 1);
#endif
    }
    run.Go(0);
    for (size_t i = 0; i < names.size(); ++i) {
#ifdef _WIN32
        _putenv_s(names[i], saved[i] ? saved[i]->c_str() : "");
#else
        if (saved[i])
            ::setenv(names[i], saved[i]->c_str(), 1);
        else
            ::unsetenv(names[i]);
#endif
    }
    EXPECT_EQ(state.Lines[0].Result.Value, "one\ntwo");
    std::ifstream in(dir_ / "notes.txt");
    const std::string notes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(notes, "hello world\nhello world\n");
    ASSERT_EQ(host.boxes.size(), 1U);
    EXPECT_EQ(host.boxes[0].text, "Bench ready");
    EXPECT_EQ(host.boxes[0].title, "The test");
    EXPECT_EQ(host.boxes[0].style, MsgStyle::Information);
    for (const auto& entry : fs::directory_iterator(dir_))
        EXPECT_NE(entry.path().filename().string().rfind("MyShell", 0), 0U)
            << "left behind: " << entry.path();
}

TEST_F(BlockRunTest, StoppingTheRunEndsAShellCommandThatWouldNotEnd) {
    Load("BLOCK|Main|Main\nMain|DOSCommand|" + std::string(NeverEnds) + "\nMain|Comment|after\n");
    host.StartTimer(std::chrono::milliseconds(50), [this] { blockError = true; }); // the stop button
    run.Go(0);
    EXPECT_EQ(state.Blocks[0].State, BlockRunState::Stopped);
    EXPECT_EQ(state.Lines[1].Status, LineStatus::NotStarted);
    EXPECT_GE(host.Now(), std::chrono::milliseconds(50));
}

// A parallel block starts the commands of every instrument before it waits: two commands whose
// completions take 40 ms each end together after 40 ms on the virtual clock, where the same
// lines in a sequential block take 80 ms.
TEST_F(BlockRunTest, AParallelBlockHasTheCommandsOfSeveralInstrumentsInFlightTogether) {
    for (const char* mode : {"|PAR", ""}) {
        Load("NEED|SMG|Gen\nNEED|FSA|SA\n"
             "BLOCK|Main|Main" +
             std::string(mode) +
             "\n"
             "Main|Gen|:OUTP ON\n"
             "Main|SA|:INIT\n");
        IEEEOptions simulation;
        simulation.Simulation = true;
        simulation.SimMaxTime = 39;
        ieee.SetOptions(simulation);
        ieee.SetRandom([] { return 1.0; }); // every completion 40 ms after its start
        const HostTime start = host.Now();
        const BlockRecord record = run.Go(0);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(host.Now() - start).count();
        EXPECT_EQ(record.Result, Verdict::Passed);
        if (*mode) {
            EXPECT_GE(took, 40) << "parallel";
            EXPECT_LT(took, 45) << "parallel";
        } else {
            EXPECT_GE(took, 80) << "sequential";
        }
    }
}

// A stop ends the loops: the summary, the record and the times count the loops that ran.
TEST_F(BlockRunTest, AStoppedLoopRunCountsTheLoopsThatRan) {
    Load("NEED|SMG|Gen\nBLOCK|Main|Main\nMain|Gen|:INIT\nMain|Wait|10\n");
    reportOptions.Time = true;
    state.Blocks[0].LoopCount = 2000;
    host.autoAdvance = false; // time goes on only in the pauses, as a real clock would
    host.StartTimer(std::chrono::milliseconds(500), [this] {
        stop = true;
        blockError = true;
    });
    const BlockRecord record = run.Go(0);
    EXPECT_EQ(record.State, BlockState::Aborted);
    EXPECT_EQ(record.Result, Verdict::Aborted);
    EXPECT_EQ(record.LoopsRequested, 2000);
    EXPECT_GT(record.LoopsCompleted, 0);
    EXPECT_LT(record.LoopsCompleted, 2000);
    const std::string summary =
        "done (" + std::to_string(record.LoopsCompleted) + " of 2000 loops performed)";
    EXPECT_NE(Report().find(summary), std::string::npos) << Report();
    EXPECT_NE(Report().find(" - Main aborted - "), std::string::npos);
    EXPECT_EQ(state.Blocks[0].State, BlockRunState::Stopped);
}

// A stop that comes while a simulated query's input box waits (a signal at the terminal) is taken
// before the next line starts: that line never runs and asks for nothing. A box the stop left without
// an answer aborts its query; an answer typed before the stop stays the query's value.
TEST_F(BlockRunTest, AStopWhileAQueryWaitsForItsInputBoxEndsTheRunBeforeTheNextLine) {
    const struct {
        const char* what;
        std::optional<std::string> typed;
        LineState state;
        Verdict verdict;
        std::optional<std::string> value;
        const char* detail;
    } rows[] = {
        {"the box left without an answer", std::nullopt, LineState::Aborted, Verdict::Aborted, std::nullopt,
         "the run was stopped while the query waited for its answer"},
        {"an answer typed", std::string("-10.5"), LineState::Done, Verdict::Passed, std::string("-10.5"), ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Load("NEED|PWS|Sensor\n"
             "BLOCK|Main|Main\n"
             "Main|Sensor|:READ? <P1>|First|IsdBm|0.00\n"
             "Main|Sensor|:READ? <P2>|Second|IsdBm|0.00\n");
        stop = false;
        host.inputs.clear();
        host.inputAnswers = {row.typed, std::string("-20")};
        // Before the box is shown there is no stop to deliver; the first look after it finds one.
        std::function<void()> stopOnceAsked = [&] {
            if (host.inputs.empty())
                host.pendingStop = stopOnceAsked;
            else
                stop = true;
        };
        host.pendingStop = stopOnceAsked;
        const BlockRecord record = run.Go(0);
        host.pendingStop = nullptr;
        ASSERT_EQ(host.inputs.size(), 1U);
        EXPECT_EQ(host.inputs[0].prompt, "Answer to :READ?");
        ASSERT_EQ(record.Lines.size(), 2U);
        EXPECT_EQ(record.Lines[0].State, row.state) << LineStateName(record.Lines[0].State);
        EXPECT_EQ(record.Lines[0].LastVerdict, row.verdict) << VerdictName(record.Lines[0].LastVerdict);
        EXPECT_EQ(record.Lines[0].Value, row.value);
        EXPECT_EQ(record.Lines[0].ErrorDetail, row.detail);
        EXPECT_EQ(record.Lines[1].State, LineState::NotRun) << LineStateName(record.Lines[1].State);
        EXPECT_EQ(record.Lines[1].Executions, 0);
        EXPECT_EQ(state.Lines[1].Status, LineStatus::NotStarted);
        EXPECT_EQ(record.State, BlockState::Aborted);
        EXPECT_EQ(record.Result, Verdict::Aborted);
    }
}

// A command list's output is captured whole, standard error too.
TEST_F(BlockRunTest, AnOperatingSystemCommandListIsCapturedWhole) {
#ifdef _WIN32
    Load("BLOCK|Main|Main\nMain|DOSCommand|echo first& echo second& echo third 1>&2\n");
#else
    Load("BLOCK|Main|Main\nMain|DOSCommand|echo first; echo second; echo third >&2\n");
#endif
    const BlockRecord record = run.Go(0);
    std::string value = state.Lines[0].Result.Value;
    std::erase(value, ' ');
    EXPECT_EQ(value, "first\nsecond\nthird");
    EXPECT_EQ(record.Result, Verdict::Passed);
}

// A reading the run does not take (its line switched off) is not measured in that run: the Limit
// over it is an error, never a verdict on the value an earlier run left. Bounds and the value's
// verdict come with the record whoever observes the run.
TEST_F(BlockRunTest, ASkippedReadingLeavesItsLimitWithoutAValue) {
    Load("NEED|PWS|Sensor\n"
         "BLOCK|Main|Main\n"
         "Main|Sensor|:READ? <P>|Level|IsdBm|0.00\n"
         "Main|Limit|-5 < P and P < 0|Level in range\n");
    host.inputAnswers = {std::string("2.5")};
    BlockRecord record = run.Go(0);
    ASSERT_EQ(record.Lines.size(), 2U);
    EXPECT_EQ(record.Lines[0].LastVerdict, Verdict::Failed) << "its Limit failed";
    EXPECT_EQ(record.Lines[0].LimitLow, -5.0);
    EXPECT_EQ(record.Lines[0].LimitHigh, 0.0);
    EXPECT_EQ(record.Lines[1].LastVerdict, Verdict::Failed);

    model.Commands[0].Suppressed = true;
    record = run.Go(0);
    EXPECT_EQ(record.Lines[0].State, LineState::Suppressed);
    EXPECT_EQ(record.Lines[1].LastVerdict, Verdict::Error);
    EXPECT_NE(record.Lines[1].ErrorDetail.find("variable <P> was not measured"), std::string::npos)
        << record.Lines[1].ErrorDetail;
    EXPECT_EQ(record.Result, Verdict::Error);
}

// A Limit is passed or failed only when every condition it states is a number; anything else is an
// error of its own, never a verdict.
TEST_F(BlockRunTest, LimitFormsAndWhatIsNoVerdict) {
    const struct {
        const char* limit;
        Verdict verdict;
    } rows[] = {
        {"1 < 2 and 2 < 3", Verdict::Passed},
        {"1 < 2 and 3 < 2", Verdict::Failed},
        {"(1 < 2) AND (2 < 3)", Verdict::Passed},
        {"and(1 < 2; 2 < 3)", Verdict::Passed},
        {"and(1 < 2; 3 < 2)", Verdict::Failed},
        {"1 < 2 and", Verdict::Error},
        {"Name > 1", Verdict::Error}, // a text is no number
        {"Name", Verdict::Error},
        {"Nowhere < 1", Verdict::Error},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.limit);
        Load(std::string("VARIABLE|Name|a text|IsString||abc\nBLOCK|Main|Main\nMain|Limit|") + row.limit +
             "|Check\n");
        const BlockRecord record = run.Go(0);
        ASSERT_EQ(record.Lines.size(), 1U);
        EXPECT_EQ(record.Lines[0].LastVerdict, row.verdict) << record.Lines[0].ErrorDetail;
    }
}

// A Calculator line whose result is a number holds a number or nothing; a text one may hold a text.
TEST_F(BlockRunTest, ACalculatorOfANumberKindHoldsANumberOrNothing) {
    const struct {
        const char* line;
        Verdict verdict;
        std::optional<std::string> value;
    } rows[] = {
        {"Calculator|X = Level * 2|Twice|IsdB|0.0", Verdict::Passed, std::string("-20")},
        {"Calculator|X = Name|Copy|IsString|", Verdict::Passed, std::string("abc")},
        {"Calculator|X = Name|Copy|IsdB|0.0", Verdict::Error, std::nullopt},
        {"Calculator|X = Name * 2|Twice|IsString|", Verdict::Error, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        Load(std::string("VARIABLE|Name|a text|IsString||abc\nVARIABLE|Level|a level|IsdB|0.0|-10\n"
                         "BLOCK|Main|Main\nMain|") +
             row.line + "\n");
        const BlockRecord record = run.Go(0);
        ASSERT_EQ(record.Lines.size(), 1U);
        EXPECT_EQ(record.Lines[0].LastVerdict, row.verdict) << record.Lines[0].ErrorDetail;
        EXPECT_EQ(record.Lines[0].Value, row.value);
    }
}

TEST(LikeMatch, WildcardsAsTheCheckUsesThem) {
    EXPECT_TRUE(LikeMatch("Veltmark,SMG,100245/003,2.10.4", "*SMG*"));
    EXPECT_FALSE(LikeMatch("Veltmark,SMG,1,1", "*smg*")); // letter case counts
    EXPECT_TRUE(LikeMatch("B1,B22", "*B2?*"));
    EXPECT_TRUE(LikeMatch("FSA7", "FSA#"));
    EXPECT_TRUE(LikeMatch("FSB", "FS[A-C]"));
    EXPECT_FALSE(LikeMatch("FSB", "FS[!A-C]"));
    EXPECT_TRUE(LikeMatch("", "**"));
    // Thousands of stars against a name that fails only at its end: no backtracking blow-up.
    std::string stars;
    for (int i = 0; i < 5000; ++i)
        stars += "*a";
    EXPECT_FALSE(LikeMatch(std::string(300, 'a') + "b", stars + "c"));
    EXPECT_TRUE(LikeMatch(std::string(6000, 'a'), stars));
}

} // namespace
} // namespace zep
