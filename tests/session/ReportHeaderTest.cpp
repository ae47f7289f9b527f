// The header of a stored report, from a session that ran against a recorded instrument and one that
// ran in simulation, and as the stored text, HTML and RTF files begin.
#include "session/ReportHeader.h"

#include "FakeHost.h"
#include "common/TextFile.h"
#include "discovery/DeviceCache.h"
#include "instio/visa_record/RecordingVisa.h"
#include "report/ReportStore.h"
#include "report/RtfReader.h"
#include "session/Session.h"

#include <gtest/gtest.h>

#include <regex>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace zep {
namespace {

namespace fs = std::filesystem;

class ReportHeaderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("zep_header_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                "_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        Write("S.ZEP_SET", "VARIABLE|Freq|carrier|IsHz|0.000|1000000\nG\n>T|Level check\n");
        Write("T.ZEP_CASE", "NEED|SMG|Gen\nNEED|PWS|Sens\nVARIABLE|Level|level|IsdBm|0.0|-10\n"
                            "BLOCK|Main|Main\nMain|Gen|:INIT\nMain|Comment|measured\n");
        // 2026-03-04 05:06:07 local time.
        std::tm local{};
        local.tm_year = 126;
        local.tm_mon = 2;
        local.tm_mday = 4;
        local.tm_hour = 5;
        local.tm_min = 6;
        local.tm_sec = 7;
        local.tm_isdst = -1;
        facts_.When = std::chrono::system_clock::from_time_t(std::mktime(&local));
        facts_.Station = "bench-7";
        facts_.Operator = "alice";
    }
    void TearDown() override { fs::remove_all(dir_); }

    void Write(const std::string& name, const std::string& content) const {
        std::ofstream(dir_ / name, std::ios::binary) << content;
    }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    // Opens the set and selects its test with Gen used and Sens not, as the panel leaves them.
    void Select(Session& session) const {
        ASSERT_TRUE(session.OpenTestSet(Path("S.ZEP_SET")));
        ASSERT_TRUE(session.SelectTest(session.Loader().TestListAt(0)[0]));
        for (size_t n = 0; n < session.Model().Instruments.size(); ++n)
            session.CaseState().Needs[n].Used = session.Model().Instruments[n].Name != "Sens";
    }

    // What a reader of the RTF sees as text.
    static std::string RtfText(const std::string& rtf) {
        std::string text;
        for (const auto& group : ReadRtf(rtf))
            text += group.text + (group.newLine ? "\n" : "");
        return text;
    }

    static std::vector<std::string> Texts(const std::vector<ReportHeaderLine>& lines) {
        std::vector<std::string> texts;
        for (const auto& line : lines)
            texts.push_back(line.Value.empty() ? line.Label : line.Label + ": " + line.Value);
        return texts;
    }

    fs::path dir_;
    test::FakeHost host_;
    StationFacts facts_;
};

TEST_F(ReportHeaderTest, NamesWhenWhereWhoWhatAndTheInstrumentsUsed) {
    auto owned = std::make_unique<RecordingVisa>();
    RecordingVisa::Instrument& gen = owned->AddInstrument("TCPIP0::gen::5025::SOCKET");
    gen.statusBytes = {96};
    gen.responder = [](std::string_view written) -> std::string {
        if (written == "*IDN?\n") return "Veltmark,SMG,1234,1.2\n";
        if (written == "*OPT?\n") return "B1,B22\n";
        if (written == "SYST:ERR?\n") return "0,\"No error\"\n";
        return "";
    };
    Session session(host_);
    session.UseVisa(std::move(owned));
    Write("cache.ini", "[SOFTWARE\\Veltmark\\VISADeviceCache]\nDEVICE1=TCPIP0::gen::5025::SOCKET\n"
                       "SERVER1=localhost\n");
    const auto cache = OpenFileDeviceCache(Path("cache.ini"));
    Select(session);
    session.PrepareRun(cache.get());
    ASSERT_TRUE(session.Run(RunRequest{}));
    ASSERT_EQ(session.LastRun().Result, Verdict::Passed);

    std::vector<std::string> texts = Texts(ReportHeader(session, facts_));
    ASSERT_FALSE(texts.empty());
    // UTC with its zone first; the local time beside it with its offset.
    EXPECT_TRUE(
        std::regex_match(texts[0], std::regex("Date: 2026-03-0[345] \\d\\d:\\d\\d:07 UTC \\(local time "
                                              "2026-03-04 05:06:07 [+-]\\d\\d:\\d\\d\\)")))
        << texts[0];
    texts.erase(texts.begin());
    EXPECT_EQ(texts,
              (std::vector<std::string>{
                  "Run: " + session.LastRun().RunId,
                  "Station: bench-7",
                  "Operator: alice",
                  "Test set: " + Path("S.ZEP_SET"),
                  "Test: T (Level check)",
                  "Variable Freq: +1.000 MHz",
                  "Variable Level: -10.0 dBm",
                  "Instrument Gen: resource TCPIP0::gen::5025::SOCKET; identification Veltmark,SMG,1234,1.2; "
                  "options B1,B22",
              }));
}

TEST_F(ReportHeaderTest, SimulatedAnswersAreSaidUntilTheReportIsCleared) {
    Settings settings;
    settings.Simulation = true;
    settings.SimMaxTime = 5;
    Session session(host_, settings);
    Select(session);
    session.PrepareRun(nullptr);
    EXPECT_FALSE(session.SimulatedAnswers());
    ASSERT_TRUE(session.Run(RunRequest{}));
    const auto header = ReportHeader(session, facts_);
    ASSERT_FALSE(header.empty());
    EXPECT_EQ(Texts(header).back(), "SIMULATED: the answers were simulated, not measured");
    EXPECT_TRUE(header.back().Warning);

    // Each stored form begins with the header, then a blank line, then the report.
    ASSERT_EQ(StoreReport(session.Report(), Path("r.txt"), header), "");
    std::string expected;
    for (const auto& line : Texts(header))
        expected += line + "\n";
    expected += "\n" + std::string(session.Report().VisiblePlainText());
    EXPECT_EQ(ReadFileBytes(Path("r.txt")).value_or(""), expected);
    ASSERT_EQ(StoreReport(session.Report(), Path("r.rtf"), header), "");
    EXPECT_EQ(RtfText(ReadFileBytes(Path("r.rtf")).value_or("")), expected);
    ASSERT_EQ(StoreReport(session.Report(), Path("r.html"), header), "");
    const std::string html = ReadFileBytes(Path("r.html")).value_or("");
    const size_t simulated = html.find("SIMULATED");
    ASSERT_NE(simulated, std::string::npos) << html;
    EXPECT_LT(html.find("Station:"), simulated);
    EXPECT_LT(simulated, html.find("measured", simulated + 30)) << "the header comes before the report";

    session.Report().Clear();
    EXPECT_FALSE(session.SimulatedAnswers());
    EXPECT_EQ(Texts(ReportHeader(session, facts_)).back(),
              "Instrument Gen: resource simulated; identification SMG; options none");
}

TEST(ReportHeaderStation, TheSystemSaysWhereAndWho) {
    const StationFacts facts = CurrentStation();
    EXPECT_FALSE(facts.Station.empty());
    EXPECT_FALSE(facts.Operator.empty());
    EXPECT_LE(facts.When, std::chrono::system_clock::now());
}

} // namespace
} // namespace zep
