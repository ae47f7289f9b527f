// zep-cli run --record against zep-instsim, then the recording served by zep-instsim and the same test
// run against it: the same messages at the instruments (the replay run recorded in turn), the same
// report values, verdicts and exit status, over every transport the simulator serves; the recorded
// operation times waited out unless --fast.
#include "ChildProcess.h"
#include "InstsimProcess.h"
#include "RunFiles.h"
#include "Transports.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <unistd.h>

namespace zep {
namespace {

namespace fs = std::filesystem;

std::string MaskReportTimes(const std::string& report) {
    static const std::regex seconds(": [0-9]+\\.[0-9]{3} s\n");
    return std::regex_replace(report, seconds, ": X s\n");
}

// The times, and the run's identity and clock readings, which every run has anew.
std::string MaskJsonTimes(const std::string& json) {
    static const std::regex time("\"time\": [-0-9.e+]+");
    static const std::regex identity("\"(run|started|ended)\": \"[^\"]*\"");
    return std::regex_replace(std::regex_replace(json, time, "\"time\": X"), identity, "\"$1\": X");
}

// A recording with its measured times and the resources it came from masked: what was sent and
// answered, in order.
std::string MaskRecording(const fs::path& dir) {
    static const std::regex resource("\\((TCPIP|ASRL)[^)]*\\)");
    static const std::regex sent("^(SENT\\|.*\\|)[0-9]+$");
    static const std::regex reply("^(REPLY\\|[^|]*\\|[a-z]+\\|)[0-9]+");
    static const std::regex reset("^RESET\\|[0-9]+$");
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir))
        files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::string all;
    for (const fs::path& file : files) {
        all += "== " + file.filename().string() + "\n";
        std::istringstream lines(test::ReadFile(file));
        for (std::string line; std::getline(lines, line);) {
            line = std::regex_replace(line, resource, "(R)");
            line = std::regex_replace(line, sent, "$1T");
            line = std::regex_replace(line, reply, "$1T");
            line = std::regex_replace(line, reset, "RESET|T");
            all += line + "\n";
        }
    }
    return all;
}

// The answers of one REPLY line of a recorded definition.
std::vector<double> RecordedNumbers(const fs::path& file, const std::string& unit) {
    std::istringstream lines(test::ReadFile(file));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("REPLY|" + unit + "|", 0) != 0) continue;
        std::vector<double> values;
        std::istringstream fields(line);
        std::string field;
        for (int i = 0; std::getline(fields, field, '|'); ++i)
            if (i >= 4) values.push_back(std::stod(field));
        return values;
    }
    return {};
}

class RecordReplay : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("zep_record_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        std::ofstream(dir_ / "ZEP_INIT.INI") << "";
    }
    void TearDown() override {
        if (!HasFailure()) fs::remove_all(dir_);
    }

    // Serves the configuration and lists its resources of the transport in a device cache of that name.
    void Serve(test::InstsimProcess& simulator, const fs::path& config, const std::string& cache,
               std::vector<std::string> extra = {}, test::Transport transport = test::Transport::Socket) {
        std::vector<std::string> arguments{"--config", config.string()};
        const std::vector<std::string> own = test::SimulatorOptions(transport);
        arguments.insert(arguments.end(), own.begin(), own.end());
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        ASSERT_TRUE(simulator.Start(ZEP_INSTSIM_PATH, arguments, 120)) << simulator.Error();
        const std::vector<std::string> resources = test::ResourcesOver(transport, simulator);
        ASSERT_FALSE(resources.empty()) << "nothing served over " << ::testing::PrintToString(transport);
        std::ofstream file(dir_ / cache);
        file << "[SOFTWARE\\Veltmark\\VISADeviceCache]\n";
        int n = 0;
        for (const std::string& resource : resources)
            file << "DEVICE" << ++n << "=" << resource << "\n";
        file << "SERVER1=localhost\n";
    }

    struct Run {
        test::ChildResult result;
        std::string json;
    };
    Run RunTest(const fs::path& testSet, const std::string& test, const std::string& cache,
                const std::string& record, std::vector<std::string> extra = {},
                const std::vector<std::string>& environment = {}) const {
        const std::string json = (dir_ / (record + ".json")).string();
        std::vector<std::string> command{ZEP_CLI_PATH,
                                         "run",
                                         testSet.string(),
                                         "--test",
                                         test,
                                         "--all",
                                         "--registry",
                                         (dir_ / cache).string(),
                                         "--visa",
                                         "builtin",
                                         "--json",
                                         json,
                                         "--record",
                                         (dir_ / record).string()};
        command.insert(command.end(), extra.begin(), extra.end());
        test::ChildOptions options;
        options.environment = {"ZEP_SETTINGS=" + (dir_ / "ZEP_INIT.INI").string()};
        options.environment.insert(options.environment.end(), environment.begin(), environment.end());
        Run run{test::RunChild(command, options, 90000), {}};
        run.json = test::ReadFile(json);
        return run;
    }

    // A generator of the fixture's own: an instrument error after its calibration, a noisy reading.
    fs::path WriteBench() const {
        std::ofstream(dir_ / "Gen.ZEP_INST") << "IDN|Veltmark,SMG,100245/003,2.10.4\n"
                                                "OPT|B1\n"
                                                "NAME|gen\n"
                                                "PARAM|:FREQuency|1000000000|5\n"
                                                "COMMAND|:CALibration|30|211,\"Calibration source missing\"\n"
                                                "QUERY|:TEMPerature?|number 38.5 0.2|5\n";
        std::ofstream(dir_ / "Rec.ZEP_SET")
            << "Record\n>Measure|Measure and calibrate\n>Changed|One query more\n";
        const std::string lines = "NEED|SMG|Gen\n"
                                  "BLOCK|Main|Measure\n"
                                  "Main|Gen|:FREQ 2e9\n"
                                  "Main|Gen|:FREQ? <F>|Frequency|IsHz|0.000\n"
                                  "Main|Limit|F > 3e9|Above 3 GHz\n"
                                  "Main|Gen|:TEMP? <T>|Temperature|IsdB|0.00\n";
        std::ofstream(dir_ / "Measure.ZEP_CASE") << lines << "Main|Gen|:CAL\n";
        std::ofstream(dir_ / "Changed.ZEP_CASE") << lines << "Main|Gen|:OUTP?|Output\n"
                                                 << "Main|Gen|:CAL\n";
        return dir_ / "Rec.ZEP_SET";
    }

    fs::path dir_;
};

TEST_F(RecordReplay, TheExampleTestsReplayAsRecorded) {
    const fs::path testSet = ZEP_EXAMPLES_DIR "/rfbench/RFBench.ZEP_SET";
    struct Case {
        std::string test;
        std::vector<std::string> extra;
    };
    for (const Case& c : {Case{"GeneratorLevel", {"--loops", "3"}}, Case{"Harmonics", {}}}) {
        SCOPED_TRACE(c.test);
        Run recorded, replayed;
        {
            test::InstsimProcess bench;
            Serve(bench, ZEP_EXAMPLES_DIR "/instsim/RFBench.ZEP_BENCH", "bench.ini");
            recorded = RunTest(testSet, c.test, "bench.ini", c.test, c.extra);
        }
        ASSERT_EQ(recorded.result.exitCode, 0) << recorded.result.err;
        ASSERT_TRUE(fs::exists(dir_ / c.test / "bench.ZEP_BENCH"));
        {
            test::InstsimProcess replay; // recorded times honoured
            Serve(replay, dir_ / c.test / "bench.ZEP_BENCH", "replay.ini");
            replayed = RunTest(testSet, c.test, "replay.ini", c.test + "_again", c.extra);
            EXPECT_EQ(replay.Log().find("not recorded"), std::string::npos) << replay.Log();
        }
        EXPECT_EQ(replayed.result.exitCode, recorded.result.exitCode) << replayed.result.err;
        EXPECT_EQ(MaskReportTimes(replayed.result.out), MaskReportTimes(recorded.result.out));
        EXPECT_EQ(MaskJsonTimes(replayed.json), MaskJsonTimes(recorded.json));
        // The replay run, recorded in turn, sent and was answered the same.
        EXPECT_EQ(MaskRecording(dir_ / (c.test + "_again")), MaskRecording(dir_ / c.test));
    }
}

TEST_F(RecordReplay, ErrorsLimitsNoiseAndAChangedTestCase) {
    const fs::path testSet = WriteBench();
    Run recorded;
    {
        test::InstsimProcess bench;
        Serve(bench, dir_ / "Gen.ZEP_INST", "bench.ini");
        recorded = RunTest(testSet, "Measure", "bench.ini", "rec", {"--loops", "4"});
    }
    EXPECT_EQ(recorded.result.exitCode, 1) << recorded.result.err; // the limit fails
    const auto json = test::ParseJson(recorded.json);
    ASSERT_TRUE(json) << recorded.json;
    EXPECT_EQ((*json)["verdict"].Str(), "error"); // the instrument error outranks the failed limit
    EXPECT_TRUE(std::regex_search(recorded.json,
                                  std::regex("\"label\": \"Above 3 GHz\"[^}]*\"verdict\": \"failed\"")));
    EXPECT_TRUE(std::regex_search(recorded.json,
                                  std::regex("\"command\": \":CAL\"[^}]*\"errorText\": \"INST ERROR\", "
                                             "\"errorDetail\": \"211,\\\\\"Calibration source missing")))
        << recorded.json;
    const std::string definition = test::ReadFile(dir_ / "rec" / "Gen.ZEP_INST");
    EXPECT_NE(definition.find("ERRORAFTER|:CAL|1|211,\"Calibration source missing\"\n"), std::string::npos)
        << definition;
    const std::vector<double> temperatures = RecordedNumbers(dir_ / "rec" / "Gen.ZEP_INST", ":TEMP?");
    ASSERT_EQ(temperatures.size(), 4U) << definition;

    // In order: the error entry, the FAILED limit and every value again.
    {
        test::InstsimProcess replay;
        Serve(replay, dir_ / "rec" / "bench.ZEP_BENCH", "replay.ini", {"--fast"});
        const Run again = RunTest(testSet, "Measure", "replay.ini", "again", {"--loops", "4"});
        EXPECT_EQ(again.result.exitCode, 1) << again.result.err;
        EXPECT_EQ(MaskJsonTimes(again.json), MaskJsonTimes(recorded.json));
        EXPECT_EQ(RecordedNumbers(dir_ / "again" / "Gen.ZEP_INST", ":TEMP?"), temperatures);
    }

    // As a spread: values drawn within the recorded range.
    std::string spread = definition;
    spread.replace(spread.find("|order|"), 7, "|spread|");
    std::ofstream(dir_ / "rec" / "Gen.ZEP_INST") << spread;
    {
        test::InstsimProcess replay;
        Serve(replay, dir_ / "rec" / "bench.ZEP_BENCH", "replay.ini", {"--fast", "--seed", "7"});
        const Run noisy = RunTest(testSet, "Measure", "replay.ini", "noisy", {"--loops", "4"});
        EXPECT_EQ(noisy.result.exitCode, 1) << noisy.result.err;
        const auto [low, high] = std::minmax_element(temperatures.begin(), temperatures.end());
        const std::vector<double> drawn = RecordedNumbers(dir_ / "noisy" / "Gen.ZEP_INST", ":TEMP?");
        ASSERT_EQ(drawn.size(), 4U);
        for (const double value : drawn) {
            EXPECT_GE(value, *low);
            EXPECT_LE(value, *high);
        }
    }

    // One query more than recorded: a log line naming it and the unknown-header error, no hang.
    {
        test::InstsimProcess replay;
        Serve(replay, dir_ / "rec" / "bench.ZEP_BENCH", "replay.ini", {"--fast"});
        const Run changed = RunTest(testSet, "Changed", "replay.ini", "changed");
        EXPECT_EQ(changed.result.exitCode, 1);
        EXPECT_NE(replay.Log().find(
                      "zep-instsim: Gen: not recorded: \":OUTP?\" (answered as an unknown header, -113)"),
                  std::string::npos)
            << replay.Log();
        EXPECT_NE(changed.result.out.find("-113,\"Undefined header\""), std::string::npos)
            << changed.result.out;
        EXPECT_NE(changed.result.out.find("211,\"Calibration source missing\""), std::string::npos);
    }
}

// A command recorded as taking 300 ms takes at least that long on replay. With --fast nothing is
// waited for: a command recorded as taking ten minutes completes, where waiting would have run into
// the operation-complete time-out of 5 s and made its line an error.
TEST_F(RecordReplay, RecordedOperationTimesAreWaitedOutUnlessFast) {
    std::ofstream(dir_ / "ZEP_INIT.INI") << "[TestEnv]\nOPCTimeout=5\n";
    std::ofstream(dir_ / "Gen.ZEP_INST") << "IDN|Veltmark,SMG,100245/003,2.10.4\n"
                                            "OPT|0\n"
                                            "NAME|gen\n"
                                            "SENT|:SLOW|300\n"
                                            "SENT|:LONG|600000\n";
    std::ofstream(dir_ / "Ops.ZEP_SET") << "Ops\n>Slow|A slow command\n>Long|A long command\n";
    std::ofstream(dir_ / "Slow.ZEP_CASE") << "NEED|SMG|Gen\nBLOCK|Main|Run\nMain|Gen|:SLOW|Slow command\n";
    std::ofstream(dir_ / "Long.ZEP_CASE") << "NEED|SMG|Gen\nBLOCK|Main|Run\nMain|Gen|:LONG|Long command\n";
    const auto line = [](const Run& run, const std::string& label) {
        test::RunFiles files;
        if (auto json = test::ParseJson(run.json)) files.json = *json;
        const test::Json* found = files.Line(label);
        return found ? *found : test::Json{};
    };
    {
        test::InstsimProcess replay;
        Serve(replay, dir_ / "Gen.ZEP_INST", "replay.ini");
        const Run honoured = RunTest(dir_ / "Ops.ZEP_SET", "Slow", "replay.ini", "slow");
        EXPECT_EQ(honoured.result.exitCode, 0) << honoured.result.out << honoured.result.err;
        const test::Json slow = line(honoured, "Slow command");
        ASSERT_EQ(slow.kind, test::Json::Kind::Object) << honoured.json;
        EXPECT_GE(slow["time"].number, 300.0) << honoured.json;
    }
    {
        test::InstsimProcess replay;
        Serve(replay, dir_ / "Gen.ZEP_INST", "fast.ini", {"--fast"});
        const Run fast = RunTest(dir_ / "Ops.ZEP_SET", "Long", "fast.ini", "long");
        EXPECT_EQ(fast.result.exitCode, 0) << fast.result.out << fast.result.err;
        const test::Json unwaited = line(fast, "Long command");
        ASSERT_EQ(unwaited.kind, test::Json::Kind::Object) << fast.json;
        EXPECT_EQ(unwaited["verdict"].Str(), "passed") << fast.json;
        EXPECT_EQ(unwaited["errorText"].Str(), "(OK)") << fast.json;
    }
}

TEST_F(RecordReplay, BadRecordingsAndFoldersAreRefused) {
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {"IDN|a,b,c,d\nREPLY|:X?|order|0|\\q\n", "x.ZEP_INST:2: answer 1 has a malformed escape"},
        {"IDN|a,b,c,d\nREPLY|:X?|loud|0|1\n",
         "x.ZEP_INST:2: REPLY answers are given in order or as a spread"},
        {"IDN|a,b,c,d\nREPLY|:X?|order|0\n", "x.ZEP_INST:2: REPLY|unit|order or spread|ms|answer"},
        {"IDN|a,b,c,d\nSENT|:A|0\nERRORAFTER|:B|1|1,\"x\"\n", "x.ZEP_INST:3: ERRORAFTER names \":B\""},
        {"IDN|a,b,c,d\nSENT|:A|0\nSENT|:A|5\n", "x.ZEP_INST:3: \":A\" is recorded twice (line 2)"},
        {"IDN|a,b,c,d\nSENT|:A|-1\n", "x.ZEP_INST:2: duration \"-1\""},
    };
    for (const Case& c : cases) {
        std::ofstream(dir_ / "x.ZEP_INST") << c.text;
        const test::ChildResult run =
            test::RunChild({ZEP_INSTSIM_PATH, "--config", (dir_ / "x.ZEP_INST").string()}, {}, 20000);
        EXPECT_EQ(run.exitCode, 2) << c.text;
        EXPECT_NE(run.err.find(c.error), std::string::npos) << c.text << "\n" << run.err;
    }

    // A folder that cannot be made: refused before anything runs, the file in its way kept.
    std::ofstream(dir_ / "taken") << "kept";
    test::ChildOptions options;
    options.environment = {"ZEP_SETTINGS=" + (dir_ / "ZEP_INIT.INI").string()};
    const test::ChildResult run = test::RunChild(
        {ZEP_CLI_PATH, "run", ZEP_EXAMPLES_DIR "/rfbench/RFBench.ZEP_SET", "--test", "Identify", "--all",
         "--visa", "builtin", "--record", (dir_ / "taken" / "rec").string()},
        options, 20000);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("--record: cannot make the recording folder"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(test::ReadFile(dir_ / "taken"), "kept");
}

// One recording over raw sockets, replayed over each transport the simulator serves: the same JSON
// results (times aside), exit status and messages at the instrument. The rows share one folder, so
// the recording is made once, by the first row that runs.
class RecordReplayTransport : public RecordReplay, public ::testing::WithParamInterface<test::Transport> {
  protected:
    static fs::path SharedDir() {
        return fs::temp_directory_path() / ("zep_record_" + std::to_string(::getpid()) + "_transports");
    }
    void SetUp() override {
        dir_ = SharedDir();
        if (fs::exists(dir_ / "ZEP_INIT.INI")) return;
        fs::create_directories(dir_);
        std::ofstream(dir_ / "ZEP_INIT.INI") << "";
    }
    void TearDown() override {}
    static void TearDownTestSuite() {
        if (::testing::UnitTest::GetInstance()->current_test_suite()->Passed()) fs::remove_all(SharedDir());
    }

    static inline int recordedExit_ = -1;
};

TEST_P(RecordReplayTransport, OneRecordingReplaysTheSame) {
    const test::Transport transport = GetParam();
    const fs::path testSet = WriteBench();
    if (recordedExit_ < 0) {
        test::InstsimProcess bench;
        Serve(bench, dir_ / "Gen.ZEP_INST", "bench.ini");
        const Run recorded = RunTest(testSet, "Measure", "bench.ini", "rec", {"--loops", "2"});
        ASSERT_TRUE(fs::exists(dir_ / "rec" / "bench.ZEP_BENCH")) << recorded.result.err;
        recordedExit_ = recorded.result.exitCode;
    }
    const std::string recordedJson = test::ReadFile(dir_ / "rec.json");
    const std::string name = test::TransportName(transport);
    test::InstsimProcess replay;
    Serve(replay, dir_ / "rec" / "bench.ZEP_BENCH", "replay_" + name + ".ini", {"--fast"}, transport);
    const Run replayed = RunTest(testSet, "Measure", "replay_" + name + ".ini", "again_" + name,
                                 {"--loops", "2"}, test::ClientEnvironment(transport, replay));
    EXPECT_EQ(replayed.result.exitCode, recordedExit_) << replayed.result.err;
    EXPECT_EQ(MaskJsonTimes(replayed.json), MaskJsonTimes(recordedJson));
    EXPECT_EQ(MaskRecording(dir_ / ("again_" + name)), MaskRecording(dir_ / "rec"));
    EXPECT_EQ(replay.Log().find("not recorded"), std::string::npos) << replay.Log();
}

INSTANTIATE_TEST_SUITE_P(Transports, RecordReplayTransport, ::testing::ValuesIn(test::AvailableTransports()),
                         [](const auto& param) { return std::string(test::TransportName(param.param)); });

} // namespace
} // namespace zep
