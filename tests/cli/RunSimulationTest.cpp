// zep-cli run in simulation: the report on standard output, typed answers from standard input,
// the exit status, and the JUnit and JSON files read back by independent readers.
#include "ChildProcess.h"
#include "results/StoreConnection.h"

#include <gtest/gtest.h>

#include <regex>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <set>
#include <unistd.h>

#ifdef _WIN32
#include <windows.h>
#endif

namespace zep {
namespace {

namespace fs = std::filesystem;

// The values of the header lines that differ from run to run as "*".
std::string MaskStation(std::string text) {
    for (const std::string label : {"Date: ", "Run: ", "Station: ", "Operator: "}) {
        size_t at = text.rfind(label, 0);
        if (at != 0 && (at = text.find("\n" + label)) != std::string::npos) ++at;
        if (at == std::string::npos) continue;
        const size_t value = at + label.size();
        text.replace(value, text.find('\n', value) - value, "*");
    }
    return text;
}

class RunSimulation : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        std::ofstream(dir_ / "ZEP_INIT.INI") << "";
        std::ofstream(dir_ / "S.ZEP_SET") << "Bench\n>Level|Level check\n";
        std::ofstream(dir_ / "Level.ZEP_CASE") << "NEED|SMG|Gen\n"
                                                  "BLOCK|Main|Main block\n"
                                                  "BLOCK|Loop|Loop block\n"
                                                  "Main|Comment|Level check\n"
                                                  "Main|Gen|:READ? <Lvl>|Level|IsdBm|0.00\n"
                                                  "Main|Limit|abs(Lvl + 10) < 0.5|Level within tolerance\n"
                                                  "Loop|Gen|:READ?|Loop level|IsdBm|0.00\n";
    }
    void TearDown() override { fs::remove_all(dir_); }

    test::ChildResult Run(std::vector<std::string> args, const std::string& input) {
        std::vector<std::string> command{ZEP_CLI_PATH, "run",   (dir_ / "S.ZEP_SET").string(),
                                         "--test",     "Level", "--simulate"};
        command.insert(command.end(), args.begin(), args.end());
        test::ChildOptions options;
        options.environment = {"ZEP_SETTINGS=" + (dir_ / "ZEP_INIT.INI").string()};
        options.input = input;
        return test::RunChild(command, options, 60000);
    }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    fs::path dir_ = fs::temp_directory_path() / ("zep_runsim_" + std::to_string(::getpid()));
};

TEST_F(RunSimulation, PrintsTheReportAndFailsOnAFailedLimit) {
    const auto passed = Run({"--block", "Main block"}, "-9.8\n");
    EXPECT_EQ(passed.exitCode, 0) << passed.err;
    EXPECT_NE(passed.out.find("Level.-9.80 dBm\nLevel within tolerancePASSED\n"), std::string::npos)
        << passed.out;
    EXPECT_EQ(passed.out.rfind("Level check\n\n", 0), 0U) << passed.out; // the report, nothing else

    const auto failed = Run({"--block", "Main block"}, "-3\n");
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_NE(failed.out.find("Level within toleranceFAILED"), std::string::npos) << failed.out;

    // End of input answers as a cancelled box: an empty answer.
    const auto cancelled = Run({"--block", "Main block"}, "");
    EXPECT_EQ(cancelled.exitCode, 1);

    EXPECT_EQ(Run({"--block", "Nope"}, "").exitCode, 2);
    EXPECT_EQ(Run({}, "").exitCode, 2); // neither --block nor --all
    // Loop counts outside 1..32767 are no loop counts, not runs of a truncated count.
    for (const char* loops : {"x", "0", "-1", "32768", "40000", "65537"})
        EXPECT_EQ(Run({"--all", "--loops", loops}, "").exitCode, 2) << loops;
}

TEST_F(RunSimulation, JUnitAndJsonResultsReadBack) {
    const auto run = Run({"--all", "--loops", "3", "--junit", Path("r.xml"), "--json", Path("r.json"),
                          "--report", Path("r.rtf"), "--report", Path("r.txt")},
                         "-3\n-3\n-3\n-10.1\n-10.3\n-9.9\n");
    EXPECT_EQ(run.exitCode, 1) << run.err;
#ifdef _WIN32
    // The independent readers are Linux programs; here the same facts are read from the documents.
    const auto read = [this](const std::string& name) {
        std::ifstream in(Path(name), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const std::string xml = read("r.xml"), json = read("r.json");
    EXPECT_NE(xml.find("tests=\"2\" failures=\"1\" errors=\"0\""), std::string::npos) << xml;
    EXPECT_LT(xml.find("name=\"Main block\""), xml.find("name=\"Loop block\"")) << xml;
    EXPECT_EQ(xml.find("<failure"), xml.rfind("<failure")) << xml;
    EXPECT_NE(json.find("{\"caption\": \"Main block\", \"state\": \"done\""), std::string::npos) << json;
    EXPECT_NE(json.find("{\"caption\": \"Loop block\", \"state\": \"done\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"value\": \"-9.9\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"verdict\": \"failed\""), std::string::npos) << json;
    EXPECT_NE(json.find("{\"label\": \"Loop level\", \"count\": 3,"), std::string::npos) << json;
    EXPECT_NE(json.find("\"mean\": -10.1,"), std::string::npos) << json;
#else
    const std::string reader = R"(
import json, sys, junitparser
xml = junitparser.JUnitXml.fromfile(sys.argv[1])
suite = next(iter(xml))
cases = list(suite)
print(suite.tests, suite.failures, suite.errors, [c.name for c in cases],
      [type(r).__name__ for c in cases for r in c.result])
doc = json.load(open(sys.argv[2]))
print([b["caption"] for b in doc["blocks"]], [b["state"] for b in doc["blocks"]],
      [l["value"] for l in doc["blocks"][1]["lines"]], [l["verdict"] for l in doc["blocks"][0]["lines"]],
      [(s["label"], s["count"], round(s["mean"], 3)) for s in doc["blocks"][1]["statistics"]],
      doc["verdict"], [b["verdict"] for b in doc["blocks"]], [b["loops"] for b in doc["blocks"]])
)";
    const auto read =
        test::RunChild({"/usr/bin/python3", "-c", reader, Path("r.xml"), Path("r.json")}, {}, 60000);
    ASSERT_EQ(read.exitCode, 0) << read.err;
    EXPECT_EQ(read.out,
              "2 1 0 ['Main block', 'Loop block'] ['Failure']\n"
              "['Main block', 'Loop block'] ['done', 'done'] ['-9.9'] ['passed', 'failed', 'failed'] "
              "[('Loop level', 3, -10.1)] failed ['failed', 'passed'] [3, 3]\n");
#endif
    // The stored report is the printed one after its header; when, where and who vary.
    std::ifstream text(Path("r.txt"));
    const std::string stored((std::istreambuf_iterator<char>(text)), std::istreambuf_iterator<char>());
    EXPECT_EQ(MaskStation(stored),
              "Date: *\nRun: *\nStation: *\nOperator: *\nTest set: " + Path("S.ZEP_SET") +
                  "\nTest: Level (Level check)\n"
                  "Instrument Gen: resource simulated; identification SMG; options none\n"
                  "SIMULATED: the answers were simulated, not measured\n\n" +
                  run.out);
    // One identity for the run: the report header, the JSON and the JUnit file name the same run,
    // station and operator, and the times are UTC with their zone.
    {
        const std::regex runLine("\nRun: ([^\n]+)\nStation: ([^\n]+)\nOperator: ([^\n]+)\n");
        std::smatch header;
        ASSERT_TRUE(std::regex_search(stored, header, runLine)) << stored;
        EXPECT_TRUE(
            std::regex_search(stored, std::regex("^Date: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d UTC "
                                                 "\\(local time [-0-9: ]+ [+-]\\d\\d:\\d\\d\\)\n")))
            << stored;
        std::ifstream jsonFile(Path("r.json")), xmlFile(Path("r.xml"));
        const std::string jsonText((std::istreambuf_iterator<char>(jsonFile)),
                                   std::istreambuf_iterator<char>());
        const std::string xmlText((std::istreambuf_iterator<char>(xmlFile)),
                                  std::istreambuf_iterator<char>());
        EXPECT_NE(jsonText.find("\"run\": \"" + header[1].str() + "\""), std::string::npos) << jsonText;
        EXPECT_NE(jsonText.find("\"station\": \"" + header[2].str() + "\""), std::string::npos) << jsonText;
        EXPECT_NE(jsonText.find("\"operator\": \"" + header[3].str() + "\""), std::string::npos) << jsonText;
        EXPECT_TRUE(std::regex_search(jsonText, std::regex("\"started\": \"\\d{4}-[-0-9T:.]+Z\"")))
            << jsonText;
        EXPECT_NE(xmlText.find(" id=\"" + header[1].str() + "\" hostname=\"" + header[2].str() + "\""),
                  std::string::npos)
            << xmlText;
        EXPECT_NE(xmlText.find("<property name=\"operator\" value=\"" + header[3].str() + "\"/>"),
                  std::string::npos)
            << xmlText;
    }
    std::ifstream rtf(Path("r.rtf"));
    const std::string storedRtf((std::istreambuf_iterator<char>(rtf)), std::istreambuf_iterator<char>());
    EXPECT_NE(storedRtf.find("SIMULATED"), std::string::npos);
    EXPECT_NE(storedRtf.find("Loop level"), std::string::npos);
}

// With no store named, every run goes to the user's data folder: %LOCALAPPDATA%\ZEP on Windows,
// $XDG_DATA_HOME/zep elsewhere; one run after the other in the same file, without a word on
// standard error. The folder's name goes beyond ASCII, as a user's name may.
TEST_F(RunSimulation, RunsAreStoredInTheUserDataFolderByDefault) {
#ifdef _WIN32
    const fs::path data = dir_ / L"Donn\u00e9es";
    const fs::path store = data / "ZEP" / "results.sqlite";
    // Windows gives a program its environment, and zep its file names, in the ANSI code page.
    const auto ansi = [](const std::wstring& wide) {
        const int size = static_cast<int>(wide.size());
        std::string narrow(static_cast<size_t>(WideCharToMultiByte(CP_ACP, 0, wide.data(), size, nullptr, 0,
                                                                   nullptr, nullptr)),
                           '\0');
        WideCharToMultiByte(CP_ACP, 0, wide.data(), size, narrow.data(), static_cast<int>(narrow.size()),
                            nullptr, nullptr);
        return narrow;
    };
    const std::string folder = ansi(data.wstring());
    std::wstring back(folder.size(), L'\0');
    back.resize(
        static_cast<size_t>(MultiByteToWideChar(CP_ACP, 0, folder.data(), static_cast<int>(folder.size()),
                                                back.data(), static_cast<int>(back.size()))));
    if (back != data.wstring()) GTEST_SKIP() << "the ANSI code page " << GetACP() << " has no \u00e9";
    const std::string dataVariable = "LOCALAPPDATA=" + folder;
    const std::string storeName = ansi(store.wstring());
#else
    const fs::path data = dir_ / "Donn\u00e9es";
    const fs::path store = data / "zep" / "results.sqlite";
    const std::string dataVariable = "XDG_DATA_HOME=" + data.string();
    const std::string storeName = store.string();
#endif
    const auto run = [&](const std::string& input) {
        test::ChildOptions options;
        options.environment = {"ZEP_SETTINGS=" + Path("ZEP_INIT.INI"), dataVariable};
        options.input = input;
        return test::RunChild({ZEP_CLI_PATH, "run", Path("S.ZEP_SET"), "--test", "Level", "--simulate",
                               "--block", "Main block"},
                              options, 60000);
    };
    const auto passed = run("-9.8\n");
    EXPECT_EQ(passed.exitCode, 0) << passed.err;
    EXPECT_EQ(passed.err, "");
    const auto failed = run("-3\n");
    EXPECT_EQ(failed.exitCode, 1) << failed.err;
    EXPECT_EQ(failed.err, "");

    ASSERT_TRUE(fs::exists(store)) << store;
    const auto db = OpenSqlite(storeName);
    std::set<std::string> runs;
    for (const auto& row :
         db->Query("SELECT test_key, verdict, simulated, exit_status, ended IS NOT NULL FROM runs"))
        runs.insert(TextOf(row[0]).value_or("-") + " " + TextOf(row[1]).value_or("-") + " " +
                    TextOf(row[2]).value_or("-") + " " + TextOf(row[3]).value_or("-") + " " +
                    TextOf(row[4]).value_or("-"));
    EXPECT_EQ(runs, (std::set<std::string>{"Level passed 1 0 1", "Level failed 1 1 1"}));
    std::set<std::string> lines;
    for (const auto& row : db->Query("SELECT runs.verdict, label, value_number, lines.verdict FROM lines"
                                     " JOIN runs ON runs.run_id = lines.run_id WHERE label <> ''"))
        lines.insert(TextOf(row[0]).value_or("-") + ": " + TextOf(row[1]).value_or("-") + " " +
                     TextOf(row[2]).value_or("-") + " " + TextOf(row[3]).value_or("-"));
    EXPECT_EQ(lines,
              (std::set<std::string>{"passed: Level -9.8 passed", "passed: Level within tolerance 1 passed",
                                     "failed: Level -3 failed", "failed: Level within tolerance 0 failed"}));
}

TEST_F(RunSimulation, CtrlCStopsARunAndTheReportIsStillWritten) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX signals";
#endif
    std::ofstream(dir_ / "Level.ZEP_CASE") << "BLOCK|Main|Main block\n"
                                              "Main|Comment|before the wait\n"
                                              "Main|Message|waiting now\n"
                                              "Main|Wait|600000\n"
                                              "Main|Comment|after the wait\n";
    test::ChildProcess child;
    test::ChildOptions options;
    options.environment = {"ZEP_SETTINGS=" + (dir_ / "ZEP_INIT.INI").string()};
    ASSERT_TRUE(child.Start({ZEP_CLI_PATH, "run", Path("S.ZEP_SET"), "--test", "Level", "--all", "--simulate",
                             "--report", Path("stopped.txt")},
                            options))
        << child.Error();
    // The message comes just before the ten-minute wait, when the run already takes the stop (an
    // interrupt before that would end the program outright).
    ASSERT_TRUE(child.WaitForStderr(
        [](const std::string& err) { return err.find("waiting now") != std::string::npos; }, 60000))
        << child.Stderr();
    child.Signal(SIGINT);
    ASSERT_TRUE(child.Wait(20000)) << "the run did not stop";
    const std::string out = child.Stdout();
    EXPECT_NE(out.find("before the wait"), std::string::npos) << out;
    EXPECT_EQ(out.find("after the wait"), std::string::npos) << out;
    EXPECT_NE(out.find(" - Main block aborted - "), std::string::npos) << out;
    EXPECT_TRUE(fs::exists(Path("stopped.txt")));
    EXPECT_EQ(child.ExitCode(), 1);
}

} // namespace
} // namespace zep
