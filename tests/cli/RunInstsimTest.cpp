// zep-cli run end to end: the example test set against zep-instsim serving the example bench,
// through the built-in VISA over loopback on each of its transports; the reports match the reviewed
// texts with the timing figures masked, and each instrument receives the reviewed messages.
#include "ChildProcess.h"
#include "InstsimProcess.h"
#include "Transports.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <unistd.h>

namespace zep {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Execution times vary from run to run; everything else is exact.
std::string MaskTimes(const std::string& report) {
    static const std::regex seconds(": [0-9]+\\.[0-9]{3} s\n");
    return std::regex_replace(report, seconds, ": X s\n");
}

// A device cache listing every resource of the transport the simulator serves, on this computer.
void WriteDeviceCache(const fs::path& path, const test::InstsimProcess& simulator,
                      test::Transport transport = test::Transport::Socket) {
    std::ofstream cache(path);
    cache << "[SOFTWARE\\Veltmark\\VISADeviceCache]\n";
    int n = 0;
    for (const std::string& resource : test::ResourcesOver(transport, simulator))
        cache << "DEVICE" << ++n << "=" << resource << "\n";
    cache << "SERVER1=localhost\n";
}

// The messages each instrument received as the simulator's trace shows them ("<- text"), instrument by
// instrument in the order of the log (instruments run side by side, so only each one's own order is
// fixed). A status byte is read with a message on a raw socket and a serial line only, and as often as
// the timing makes it: those reads are left out.
std::string MessagesAtInstruments(const std::string& log) {
    std::map<std::string, std::string> byInstrument;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        // "zep-instsim: <instrument> <peer> <- <message>"
        static const std::regex received("^zep-instsim: (\\S+) \\S+ <- (.*)$");
        std::smatch match;
        if (!std::regex_match(line, match, received) || match[2] == "*STB?") continue;
        byInstrument[match[1]] += match[1].str() + " <- " + match[2].str() + "\n";
    }
    std::string messages;
    for (const auto& [instrument, received] : byInstrument)
        messages += received;
    return messages;
}

struct Case {
    const char* test;
    std::vector<std::string> extra;
};

class RunInstsim : public ::testing::TestWithParam<std::tuple<test::Transport, Case>> {};

TEST_P(RunInstsim, TheExampleTestRunsAsReviewed) {
    const auto& [transport, example] = GetParam();
    const fs::path dir = fs::temp_directory_path() / ("zep_runinst_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    test::InstsimProcess simulator; // a fresh bench for every test: its noise starts the same
    std::vector<std::string> simulatorOptions{"--config", ZEP_EXAMPLES_DIR "/instsim/RFBench.ZEP_BENCH",
                                              "--trace"};
    const std::vector<std::string> own = test::SimulatorOptions(transport);
    simulatorOptions.insert(simulatorOptions.end(), own.begin(), own.end());
    ASSERT_TRUE(simulator.Start(ZEP_INSTSIM_PATH, simulatorOptions, 60)) << simulator.Error();
    WriteDeviceCache(dir / "cache.ini", simulator, transport);
    std::ofstream(dir / "ZEP_INIT.INI") << "";

    std::vector<std::string> command{ZEP_CLI_PATH,
                                     "run",
                                     ZEP_EXAMPLES_DIR "/rfbench/RFBench.ZEP_SET",
                                     "--test",
                                     example.test,
                                     "--all",
                                     "--registry",
                                     (dir / "cache.ini").string(),
                                     "--visa",
                                     "builtin",
                                     "--report",
                                     (dir / "report.html").string()};
    command.insert(command.end(), example.extra.begin(), example.extra.end());
    test::ChildOptions options;
    options.environment = test::ClientEnvironment(transport, simulator);
    options.environment.push_back("ZEP_SETTINGS=" + (dir / "ZEP_INIT.INI").string());
    const test::ChildResult run = test::RunChild(command, options, 60000);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const fs::path reviewed = fs::path(ZEP_FIXTURES_DIR) / "run" / example.test;
    EXPECT_EQ(MaskTimes(run.out), ReadFile(reviewed.string() + ".txt"));
    EXPECT_NE(ReadFile(dir / "report.html").find("<html"), std::string::npos);
    simulator.Stop();
    EXPECT_EQ(MessagesAtInstruments(simulator.Log()), ReadFile(reviewed.string() + ".messages"));
    fs::remove_all(dir);
}

// Every command kind, an instrument error and a failing inline equation, a missing option and the
// aborted path, against the simulator's generator.
class RunInstsimKinds : public ::testing::TestWithParam<test::Transport> {};

TEST_P(RunInstsimKinds, KindsErrorsRefusalAndAbort) {
    const fs::path dir = fs::temp_directory_path() / ("zep_runkinds_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::copy(fs::path(ZEP_FIXTURES_DIR) / "run" / "kinds", dir, fs::copy_options::recursive);
    test::InstsimProcess simulator;
    std::vector<std::string> simulatorOptions{"--config", ZEP_EXAMPLES_DIR "/instsim/SMG.ZEP_INST"};
    const std::vector<std::string> own = test::SimulatorOptions(GetParam());
    simulatorOptions.insert(simulatorOptions.end(), own.begin(), own.end());
    ASSERT_TRUE(simulator.Start(ZEP_INSTSIM_PATH, simulatorOptions, 60)) << simulator.Error();
    WriteDeviceCache(dir / "cache.ini", simulator, GetParam());
    std::ofstream(dir / "none.ini") << "";
    std::ofstream(dir / "stop.ini") << "[TestEnv]\nStopOnBlockError=1\n";
    auto run = [&](const std::string& test, const std::string& settings) {
        test::ChildOptions options;
        options.environment = test::ClientEnvironment(GetParam(), simulator);
        options.environment.push_back("ZEP_SETTINGS=" + (dir / settings).string());
        return test::RunChild({ZEP_CLI_PATH, "run", (dir / "Kinds.ZEP_SET").string(), "--test", test, "--all",
                               "--registry", (dir / "cache.ini").string(), "--visa", "builtin"},
                              options, 60000);
    };
    const auto kinds = run("Kinds", "none.ini");
    EXPECT_EQ(kinds.exitCode, 1); // a FAILED limit and two failed lines
    EXPECT_EQ(MaskTimes(kinds.out), ReadFile(dir / "expected_Kinds.txt"));
    EXPECT_EQ(ReadFile(dir / "stored.txt"), "1000000000\n"); // Store appended the answer variable

    const auto refused = run("NoOption", "none.ini");
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err,
              "[ERROR] Option B99 missing for Gen (SMG)!\nMissing instruments, sequence is not executed!\n");

    const auto missing = run("NoInstrument", "none.ini");
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err,
              "[ERROR] SA (FSA) was not found!\nMissing instruments, sequence is not executed!\n");

    const auto aborted = run("Aborted", "stop.ini");
    EXPECT_EQ(aborted.exitCode, 1);
    EXPECT_EQ(MaskTimes(aborted.out), ReadFile(dir / "expected_Aborted.txt"));
    EXPECT_EQ(aborted.out.find("not reached"), std::string::npos);
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Transports, RunInstsimKinds, ::testing::ValuesIn(test::AvailableTransports()),
                         [](const auto& param) { return std::string(test::TransportName(param.param)); });

INSTANTIATE_TEST_SUITE_P(Examples, RunInstsim,
                         ::testing::Combine(::testing::ValuesIn(test::AvailableTransports()),
                                            ::testing::Values(Case{"GeneratorLevel", {"--loops", "3"}},
                                                              Case{"AnalyserLevel", {}},
                                                              Case{"Harmonics", {}}, Case{"PowerSweep", {}},
                                                              Case{"Identify", {}})),
                         [](const auto& param) {
                             return std::string(test::TransportName(std::get<0>(param.param))) + "_" +
                                    std::get<1>(param.param).test;
                         });

// A whole remote session over the real socket: zep-cli serve with the built-in VISA against the
// example bench in zep-instsim, driven by zep-remote.
TEST(ServeInstsim, ARemoteSessionAgainstTheSimulatedBench) {
    const fs::path dir = fs::temp_directory_path() / ("zep_serveinst_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    test::InstsimProcess simulator;
    ASSERT_TRUE(simulator.Start(
        ZEP_INSTSIM_PATH, {"--config", ZEP_EXAMPLES_DIR "/instsim/RFBench.ZEP_BENCH", "--portmap-port", "0"},
        60))
        << simulator.Error();
    WriteDeviceCache(dir / "cache.ini", simulator);
    std::ofstream(dir / "ZEP_INIT.INI") << "";
    const std::string socket = (dir / "remote.sock").string();

    test::ChildProcess serve;
    test::ChildOptions options;
    options.environment = {"ZEP_SETTINGS=" + (dir / "ZEP_INIT.INI").string()};
    ASSERT_TRUE(serve.Start({ZEP_CLI_PATH, "serve", ZEP_EXAMPLES_DIR "/rfbench/RFBench.ZEP_SET", "--socket",
                             socket, "--registry", (dir / "cache.ini").string(), "--visa", "builtin"},
                            options));
    ASSERT_TRUE(serve.WaitForStderr(
        [](const std::string& err) { return err.find("listening on") != std::string::npos; }, 20000))
        << serve.Stderr();
    const std::string remote = (fs::path(ZEP_CLI_PATH).parent_path() / "zep-remote").string();
    const test::ChildResult session = test::RunChild(
        {remote, "--socket", socket, "--timeout", "60",
         "MSGTARGET::", "CONNECT::", "SELGROUP::Transmitter path", "SELTEST::Generator level*", "VERBOSE::ON",
         "EXECUTE::Prepare bench", "EXECUTE::Measure level", "GETVARRAW::Sensor", "GETVARRAW::Nope",
         "EXECUTE::No such block", "GETREPORT::", "RELEASE::"},
        {}, 120000);
    // The unknown variable and block answer ERROR: every command still had its replies, exit 1.
    EXPECT_EQ(session.exitCode, 1) << session.err;
    std::string err = session.err;
    std::erase(err, '\r'); // standard error in text mode on Windows
    EXPECT_EQ(err, "zep-remote: GETVARRAW::Nope was answered GETVARRAW::ERROR::Variable Nope not found\n"
                   "zep-remote: EXECUTE::No such block was answered EXECUTE::ERROR:Unknown test block\n"
                   "zep-remote: EXECUTE::No such block was answered EXECUTE::ERROR::Test step not "
                   "found\n");
    const std::string& out = session.out;
    EXPECT_NE(out.find("SELTEST::STARTED\nSELTEST::OK\nSELTEST::FINISHED\n"), std::string::npos) << out;
    EXPECT_NE(out.find("EXECUTE::STARTED\nEXECUTE::Measure level::STARTED\n"), std::string::npos);
    // Every report text of the run is echoed, in order.
    const size_t started = out.find("EXECUTION::VERBOSE:: - Measure level started - ");
    const size_t sensor = out.find("EXECUTION::VERBOSE::Sensor level.", started);
    const size_t done = out.find("EXECUTION::VERBOSE:: - Measure level done -", sensor);
    EXPECT_TRUE(started != std::string::npos && sensor != std::string::npos && done != std::string::npos)
        << out;
    EXPECT_NE(out.find("GETVARRAW::STARTED\nGETVARRAW::VARRAW::-10."), std::string::npos) << out;
    EXPECT_NE(out.find("GETVARRAW::ERROR::Variable Nope not found\n"), std::string::npos);
    EXPECT_NE(
        out.find("EXECUTE::STARTED\nEXECUTE::ERROR:Unknown test block\nEXECUTE::ERROR::Test step not found\n"
                 "EXECUTE::No such block::FINISHED\nEXECUTE::FINISHED\n"),
        std::string::npos);
    EXPECT_NE(out.find("GETREPORT::REPORT::{\\rtf1"), std::string::npos);
    EXPECT_NE(out.find("RELEASE::STARTED\nRELEASE::OK\nRELEASE::FINISHED\n"), std::string::npos);
    serve.Signal(SIGTERM);
    EXPECT_TRUE(serve.Wait(20000));
    fs::remove_all(dir);
}

} // namespace
} // namespace zep
