// The session: selecting a test clears the report as the settings say and writes what loading found.
#include "session/Session.h"

#include "FakeHost.h"

#include "common/TextFile.h"
#include "discovery/DeviceCache.h"
#include "instio/visa_record/RecordingVisa.h"
#include "report/ReportLines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <unistd.h>

namespace zep {
namespace {

namespace fs = std::filesystem;

class SessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        directory_ =
            fs::temp_directory_path() /
            ("zep_session_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
             "_" + std::to_string(::getpid()));
        fs::remove_all(directory_);
        fs::create_directories(directory_);
    }
    void TearDown() override { fs::remove_all(directory_); }

    void Write(const std::string& name, const std::string& content) {
        std::ofstream(directory_ / name, std::ios::binary) << content;
    }
    std::string Path(const std::string& name) const { return (directory_ / name).string(); }

    test::FakeHost host_;

  private:
    fs::path directory_;
};

TEST_F(SessionTest, SelectingAHeadingDoesNothingAndATestLoadsIt) {
    Session session(host_);
    Write("S.ZEP_SET", "G\n>Head\n>BASEBAND|runs despite its name\n");
    Write("BASEBAND.ZEP_CASE", "BLOCK|Main\nMain|Comment|c\n");
    ASSERT_TRUE(session.OpenTestSet(Path("S.ZEP_SET")));
    const auto list = session.Loader().TestListAt(0);
    ASSERT_EQ(list.size(), 2U);
    session.Report().AddResult("old report line", true);
    EXPECT_FALSE(session.SelectTest(list[0]));
    EXPECT_FALSE(session.Report().Empty());
    EXPECT_TRUE(session.Model().SelectedTestKey.empty());

    EXPECT_TRUE(session.SelectTest(list[1]));
    EXPECT_EQ(session.Model().SelectedTestKey, "BASEBAND");
    EXPECT_EQ(session.Model().SelectedTestText, "runs despite its name");
    EXPECT_EQ(session.Model().Commands.size(), 1U);
    EXPECT_TRUE(session.Report().Empty()); // cleared on selecting a new test
}

TEST_F(SessionTest, SelectingKeepsTheReportWhenClearingIsOffAndAddsTheParserErrors) {
    Settings settings;
    settings.Report.ClearOnNewCase = false;
    Session session(host_, settings);
    Write("S.ZEP_SET", "G\n>T|t\n");
    Write("T.ZEP_CASE", "BLOCK|Main\njunk\n");
    ASSERT_TRUE(session.OpenTestSet(Path("S.ZEP_SET")));
    session.Report().AddResult("kept", true);
    EXPECT_TRUE(session.SelectTest(session.Loader().TestListAt(0)[0]));
    EXPECT_EQ(session.Report().PlainText(), "kept\nParser error\n  junk is not a valid command line.\n");
    ASSERT_EQ(session.Loader().Findings().size(), 1U);
    EXPECT_EQ(session.Loader().Findings()[0].File, Path("T.ZEP_CASE"));
    EXPECT_EQ(session.Loader().Findings()[0].Line, 2U);
}

TEST_F(SessionTest, AMissingTestCaseIsFoundAtItsTestSetLine) {
    Session session(host_);
    Write("S.ZEP_SET", "G\n\n>Gone|not there\n");
    ASSERT_TRUE(session.OpenTestSet(Path("S.ZEP_SET")));
    EXPECT_FALSE(session.SelectTest(session.EntryForKey("Gone")));
    ASSERT_EQ(session.Loader().Findings().size(), 1U);
    EXPECT_EQ(session.Loader().Findings()[0].File, Path("S.ZEP_SET"));
    EXPECT_EQ(session.Loader().Findings()[0].Line, 3U);
    // A key listed nowhere has no test-set line: the finding names the file tried.
    EXPECT_FALSE(session.SelectTest(session.EntryForKey("Nowhere")));
    EXPECT_EQ(session.Loader().Findings()[0].File, JoinPath(session.Model().TestDirectory, "Nowhere"));
    EXPECT_EQ(session.Loader().Findings()[0].Line, 0U);
}

TEST_F(SessionTest, TheLoaderTakesTheDefaultFormatFromTheSettings) {
    Settings settings;
    settings.Report.Format.NumFormatDefault = "0.0";
    Session session(host_, settings);
    EXPECT_EQ(session.Loader().Options().DefaultNumberFormat, "0.0");
    settings.Report.Format.NumFormatDefault = "0.00E+00";
    session.SetSettings(settings);
    EXPECT_EQ(session.Loader().Options().DefaultNumberFormat, "0.00E+00");
}

TEST_F(SessionTest, ErrorsGoToTheControllerWhileOneIsConnected) {
    Session session(host_);
    session.Notifier().ReportError("Disk full", true);
    ASSERT_EQ(host_.boxes.size(), 1U);
    EXPECT_EQ(host_.boxes[0].title, "ERROR");

    std::vector<std::string> sent;
    session.Remote().Send = [&](std::string_view message) { sent.emplace_back(message); };
    session.Notifier().ReportError("Disk full", true); // sent only once a controller named itself
    EXPECT_EQ(host_.boxes.size(), 2U);
    EXPECT_TRUE(sent.empty());
    session.Remote().Connected = true;
    EXPECT_EQ(session.Notifier().NotifyUser("Disk full", MsgStyle::Critical, "ERROR"), MsgAnswer::None);
    EXPECT_EQ(host_.boxes.size(), 2U);
    EXPECT_EQ(sent, std::vector<std::string>{"EXECUTION::ERROR::Disk full"});
}

TEST_F(SessionTest, ErrorEntriesLeaveStopOnBlockErrorToTheRun) {
    // Writing an error entry ends no block: the run decides that from the line's outcome, so an
    // entry written outside a run (a loader finding) cannot abort the next one.
    Settings settings;
    settings.Report.StopOnBlockError = true;
    Session session(host_, settings);
    ShowParserError(session.Context(), "Unknown Block X in command");
    EXPECT_FALSE(session.BlockError());
    EXPECT_EQ(session.Report().PlainLines().size(), 2U);
}

} // namespace
} // namespace zep

namespace zep {
namespace {

// The block buttons over a session in simulation, on the scripted host.
class BlockButtonsTest : public SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        settings_.Simulation = true;
        settings_.SimMaxTime = 5;
        settings_.Report.Time = true;
        Write("S.ZEP_SET", "G\n>T|The test\n");
        Write("T.ZEP_CASE",
              "NEED|SMG|Gen\nBLOCK|Main|Main\nBLOCK|Second|Second\nMain|Gen|:INIT\nSecond|Comment|second\n");
    }
    Session& Open() {
        session_ = std::make_unique<Session>(host_, settings_);
        EXPECT_TRUE(session_->OpenTestSet(Path("S.ZEP_SET")));
        EXPECT_TRUE(session_->SelectTest(session_->Loader().TestListAt(0)[0]));
        session_->CaseState().UseEveryNeed();
        session_->PrepareRun(nullptr);
        return *session_;
    }
    Settings settings_;
    std::unique_ptr<Session> session_;
};

TEST_F(BlockButtonsTest, ShiftAsksForTheLoopCountAndABadAnswerRunsNoLoop) {
    Session& session = Open();
    host_.inputAnswers = {std::string("3"), std::string("many")};
    session.ExecuteBlock(0, true);
    EXPECT_EQ(session.CaseState().Blocks[0].LoopCount, 3);
    EXPECT_NE(session.Report().PlainText().find("done (3 loops performed)"), std::string::npos);
    ASSERT_EQ(host_.inputs.size(), 1U);
    EXPECT_EQ(host_.inputs[0].prompt, "Number of loops to run: ");
    EXPECT_EQ(host_.inputs[0].title, "Loops to run");
    EXPECT_EQ(host_.inputs[0].defaultAnswer, "1");
    session.ExecuteBlock(0, true);
    EXPECT_EQ(session.CaseState().Blocks[0].LoopCount, 0);
    EXPECT_NE(session.Report().PlainText().find("no complete loop was executed"), std::string::npos);
    EXPECT_EQ(BlockStatus(session.CaseState().Blocks[0]).Text, "OK");
    EXPECT_TRUE(session.BlocksEnabled());
}

// Every participant hears of every run, whoever starts it, in the order they were added; one that
// refuses the run keeps all of it from happening, for every participant.
TEST_F(BlockButtonsTest, ParticipantsHearEveryRunAndOneMayRefuseIt) {
    struct Listener final : RunParticipant {
        Listener(std::string name, std::vector<std::string>& heard) : Name(std::move(name)), Heard(&heard) {}
        std::string Name;
        bool Refuse = false;
        std::vector<std::string>* Heard = nullptr;
        bool RunStarting() override {
            Heard->push_back(Name + " starting");
            return !Refuse;
        }
        void RunStarted(const RunStart& /*start*/) override { Heard->push_back(Name + " started"); }
        void LineDone(const LineExecution& execution) override {
            Heard->push_back(Name + " line " + execution.Line->Command);
        }
        void RunEnded(const RunRecord& run) override {
            Heard->push_back(Name + " ended " + std::string(VerdictName(run.Result)));
        }
    };
    std::vector<std::string> heard;
    Listener first("A", heard);
    Listener second("B", heard);
    Session& session = Open();
    EXPECT_TRUE(session.AddParticipant(first));
    EXPECT_TRUE(session.AddParticipant(second));
    EXPECT_TRUE(session.AddParticipant(first)); // once is enough
    session.ExecuteBlock(1, false);
    EXPECT_EQ(heard,
              (std::vector<std::string>{"A starting", "B starting", "A started", "B started", "A line second",
                                        "B line second", "A ended passed", "B ended passed"}));
    heard.clear();
    second.Refuse = true;
    session.RunAllBlocks();
    EXPECT_EQ(heard, (std::vector<std::string>{"A starting", "B starting"}));
    EXPECT_EQ(session.Report().PlainText().find("Main started"), std::string::npos) << "nothing ran";
    EXPECT_TRUE(session.RemoveParticipant(second));
    heard.clear();
    session.ExecuteBlock(1, false);
    EXPECT_EQ(heard.front(), "A starting");
    EXPECT_EQ(heard.back(), "A ended passed");
}

TEST_F(BlockButtonsTest, AChangedTestCaseIsReloadedOnlyWhenTheAnswerIsYes) {
    Session& session = Open();
    // Rewritten with a different size, so the stamp certainly changes.
    Write("T.ZEP_CASE", "NEED|SMG|Gen\nBLOCK|Main|Main\nMain|Comment|changed on disk, a longer line\n");
    host_.answers = {MsgAnswer::No};
    session.ExecuteBlock(0, false);
    ASSERT_EQ(host_.boxes.size(), 1U);
    EXPECT_EQ(host_.boxes[0].text, "Testcase file was changed. Reload?");
    EXPECT_EQ(host_.boxes[0].title, "RELOAD?");
    EXPECT_EQ(session.Model().Blocks.size(), 2U); // ran from the model in memory
    host_.answers = {MsgAnswer::Yes};
    session.ExecuteBlock(0, false);
    EXPECT_EQ(session.Model().Blocks.size(), 1U);
    EXPECT_NE(session.Report().PlainText().find("changed on disk"), std::string::npos);
}

// A reload is the same test: the Use and Reset marks stay with the instruments of the same name,
// so the block runs after the question instead of finding no instrument selected.
TEST_F(BlockButtonsTest, AReloadKeepsTheInstrumentMarksAndTheBlockRuns) {
    Write("T.ZEP_CASE", "NEED|SMG|Gen\nNEED|PWS|Sens\nBLOCK|Main|Main\nMain|Gen|:INIT\n");
    Session& session = Open();
    const auto need = [&](std::string_view name) -> NeedState& {
        auto& needs = session.Model().Instruments;
        const auto found =
            std::find_if(needs.begin(), needs.end(), [&](const auto& n) { return n.Name == name; });
        if (found == needs.end()) throw std::runtime_error("no need " + std::string(name));
        return session.CaseState().Needs.at(static_cast<size_t>(found - needs.begin()));
    };
    need("Sens").Used = false;
    need("Gen").ResetMarked = true;
    // Another order, and a need the test case did not have.
    Write("T.ZEP_CASE", "NEED|FSA|SA\nNEED|PWS|Sens\nNEED|SMG|Gen\nBLOCK|Main|Main\nMain|Gen|:INIT\n");
    host_.viewLog.clear();
    ASSERT_TRUE(session.ReloadTestCase());
    EXPECT_TRUE(need("Gen").Used);
    EXPECT_TRUE(need("Gen").ResetMarked);
    EXPECT_FALSE(need("Sens").Used);
    EXPECT_FALSE(need("Sens").ResetMarked);
    EXPECT_TRUE(need("SA").Used);
    EXPECT_FALSE(need("SA").ResetMarked);
    EXPECT_EQ(host_.viewLog, std::vector<std::string>{"TestCaseReloaded"});

    // Through the question before a run.
    Write("T.ZEP_CASE", "NEED|PWS|Sens\nNEED|SMG|Gen\nBLOCK|Main|Main\nMain|Gen|:INIT\nMain|Gen|:OUTP ON\n");
    host_.answers = {MsgAnswer::Yes};
    session.ExecuteBlock(0, false);
    ASSERT_EQ(host_.boxes.size(), 1U) << host_.boxes.back().text;
    EXPECT_EQ(host_.boxes[0].text, "Testcase file was changed. Reload?");
    EXPECT_EQ(session.LastRun().Result, Verdict::Passed);
    EXPECT_EQ(session.Model().Commands.size(), 2U);
    EXPECT_FALSE(need("Sens").Used);
    EXPECT_EQ(need("Gen").CheckState, CheckResult::Found); // found by the pre-run check
}

TEST_F(BlockButtonsTest, RunAllRunsEveryBlockAndStepModeCanBeLeftWhileWaiting) {
    Session& session = Open();
    Settings stepping = session.GetSettings();
    stepping.StepByStep = true; // the run asks for step mode as the setting says
    session.SetSettings(stepping);
    // The button's own round of events comes first; then the run waits for Next, and the user
    // switches step mode off instead.
    host_.events.push_back([] {});
    host_.events.push_back([&] { session.Runner().StepMode = false; });
    session.RunAllBlocks();
    EXPECT_EQ(session.CaseState().Blocks[0].State, BlockRunState::Done)
        << (host_.boxes.empty() ? "" : host_.boxes[0].text);
    EXPECT_EQ(session.CaseState().Blocks[1].State, BlockRunState::Done);
    EXPECT_NE(session.Report().PlainText().find("second"), std::string::npos);
    const auto next = std::count_if(host_.viewLog.begin(), host_.viewLog.end(),
                                    [](const std::string& line) { return line.rfind("NextStep ", 0) == 0; });
    EXPECT_EQ(next, 2); // shown once and closed once: no further stops
}

TEST_F(BlockButtonsTest, ACancelledLoopCountRunsNothingAndChangesNothing) {
    Session& session = Open();
    session.Report().AddResult("earlier run", true);
    session.CaseState().Blocks[0].LoopCount = 7;
    host_.inputAnswers = {std::nullopt};
    session.ExecuteBlock(0, true);
    EXPECT_EQ(session.Report().PlainText(), "earlier run\n");
    EXPECT_EQ(session.CaseState().Blocks[0].LoopCount, 7);
    EXPECT_EQ(session.CaseState().Blocks[0].State, BlockRunState::Idle);
    EXPECT_TRUE(session.LastRun().Blocks.empty());
}

// The stop belongs to the run: Run all does not go on with the next block, and nothing may reload
// the test case under the running block.
TEST_F(BlockButtonsTest, AStopEndsTheWholeRunAndSelectionsWaitForItsEnd) {
    Session& session = Open();
    Write("T.ZEP_CASE", "NEED|SMG|Gen\nBLOCK|Main|Main\nBLOCK|Second|Second\n"
                        "Main|Wait|10000\nSecond|Comment|second\n");
    ASSERT_TRUE(session.SelectTest(session.Loader().TestListAt(0)[0]));
    bool openRefused = false, selectRefused = false;
    host_.autoAdvance = false; // time goes on only in the run's pauses, as a real clock would
    host_.StartTimer(std::chrono::milliseconds(100), [&] {
        openRefused = !session.OpenTestSet(Path("S.ZEP_SET"));
        selectRefused = !session.SelectTest(session.Loader().TestListAt(0)[0]);
        session.Stop();
    });
    session.RunAllBlocks();
    const RunRecord& run = session.LastRun();
    ASSERT_TRUE(host_.boxes.empty()) << host_.boxes[0].text;
    EXPECT_TRUE(openRefused);
    EXPECT_TRUE(selectRefused);
    EXPECT_TRUE(run.Stopped);
    EXPECT_EQ(run.Result, Verdict::Aborted);
    ASSERT_EQ(run.Blocks.size(), 2U);
    EXPECT_EQ(run.Blocks[0].State, BlockState::Aborted);
    EXPECT_EQ(run.Blocks[1].State, BlockState::NotRun);
    EXPECT_EQ(run.Blocks[1].Result, Verdict::NotRun);
    EXPECT_EQ(session.Report().PlainText().find("second"), std::string::npos);
    EXPECT_LT(host_.Now(), std::chrono::seconds(10)); // the wait ended with the stop
    EXPECT_FALSE(session.Running());
    EXPECT_EQ(host_.viewLog.back(), "RunFinished aborted");
    // The next run starts afresh.
    session.RunAllBlocks();
    EXPECT_FALSE(session.LastRun().Stopped);
}

// A value typed into the parameter grid stays with its test while the set is open: another test
// and this one again, or a reload, bring it back; another test set forgets it.
TEST_F(SessionTest, GridEditsStayWithTheirTestWhileTheSetIsOpen) {
    Session session(host_);
    Write("S.ZEP_SET", "VARIABLE|Site|site|IsString||lab\nG\n>A|a\n>B|b\n");
    Write("A.ZEP_CASE", "VARIABLE|Level|level|IsdBm|0.0|-10\nBLOCK|Main|Main\nMain|Comment|c\n");
    Write("B.ZEP_CASE", "VARIABLE|Level|level|IsdBm|0.0|-20\nBLOCK|Main|Main\nMain|Comment|c\n");
    ASSERT_TRUE(session.OpenTestSet(Path("S.ZEP_SET")));
    const auto select = [&](size_t entry) {
        ASSERT_TRUE(session.SelectTest(session.Loader().TestListAt(0)[entry]));
    };
    const auto level = [&] { return session.Model().CaseVariables.at(0).Result.Value; };
    select(0);
    session.StoreVariable(CaseVariableTable, "Level", "-5");
    session.StoreVariable(CaseVariableTable, "Gone", "1"); // no such variable after a reload
    session.StoreVariable(SetVariableTable, "Site", "bench 2");
    select(1);
    EXPECT_EQ(level(), "-20") << "another test keeps its own value";
    select(0);
    EXPECT_EQ(level(), "-5");
    EXPECT_EQ(session.Model().SetVariables.at(0).Result.Value, "bench 2");
    ASSERT_TRUE(session.ReloadTestCase());
    EXPECT_EQ(level(), "-5");
    EXPECT_EQ(session.Model().CaseVariables.size(), 1U) << "an edit adds no variable the file does not have";

    ASSERT_TRUE(session.OpenTestSet(Path("S.ZEP_SET")));
    select(0);
    EXPECT_EQ(level(), "-10");
}

// The instrument list owns the sessions: a scan that replaces the list closes the old ones, one
// resource manager serves every open, and a lost link is opened again by the next run.
TEST_F(SessionTest, SessionsCloseWithTheirListAndALostLinkOpensAgain) {
    auto owned = std::make_unique<RecordingVisa>();
    RecordingVisa& visa = *owned;
    RecordingVisa::Instrument& gen = visa.AddInstrument("TCPIP0::gen::5025::SOCKET");
    gen.statusBytes = {96};
    gen.responder = [](std::string_view written) -> std::string {
        if (written == "*IDN?\n") return "Veltmark,SMG,1,1\n";
        if (written == "*OPT?\n") return "B1\n";
        if (written == "SYST:ERR?\n") return "0,\"No error\"\n";
        return "";
    };
    Session session(host_);
    session.UseVisa(std::move(owned));
    Write("S.ZEP_SET", "G\n>T|t\n");
    Write("T.ZEP_CASE", "NEED|SMG|Gen\nBLOCK|Main|Main\nMain|Gen|:INIT\n");
    Write("cache.ini", "[SOFTWARE\\Veltmark\\VISADeviceCache]\nDEVICE1=TCPIP0::gen::5025::SOCKET\n"
                       "SERVER1=localhost\n");
    const auto cache = OpenFileDeviceCache(Path("cache.ini"));
    ASSERT_TRUE(session.OpenTestSet(Path("S.ZEP_SET")));
    ASSERT_TRUE(session.SelectTest(session.Loader().TestListAt(0)[0]));
    session.PrepareRun(cache.get());
    const auto count = [&](std::string_view call) {
        return std::count_if(visa.Calls().begin(), visa.Calls().end(),
                             [&](const std::string& line) { return line.rfind(call, 0) == 0; });
    };
    RunRequest request;
    request.UseEveryNeed = true;
    ASSERT_TRUE(session.Run(request));
    EXPECT_EQ(session.LastRun().Result, Verdict::Passed);
    // A rescan replaces the list: the run's session closes with it.
    ASSERT_TRUE(session.LoadIEEEInstruments(*cache));
    session.PrepareRun(cache.get());
    ASSERT_TRUE(session.Run(request));
    // Every scan closes its own manager; the runs' one manager stays, with the one session open.
    const auto sessionCloses = count("viClose(") - (count("viOpenDefaultRM") - 1);
    EXPECT_EQ(count("viOpen(") - sessionCloses, 1) << "sessions left open";

    // The link goes: the line is an error, the entry marked; the next run opens the session again.
    gen.writeStatus = VI_ERROR_CONN_LOST;
    ASSERT_TRUE(session.Run(request));
    EXPECT_EQ(session.LastRun().Result, Verdict::Error);
    EXPECT_TRUE(session.AvailableInstruments()[0].LinkLost);
    gen.writeStatus = VI_SUCCESS;
    ASSERT_TRUE(session.Run(request));
    EXPECT_EQ(session.LastRun().Result, Verdict::Passed);
    EXPECT_FALSE(session.AvailableInstruments()[0].LinkLost);
}

} // namespace
} // namespace zep
