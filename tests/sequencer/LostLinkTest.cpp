// A link lost to an instrument during a run, against zep-instsim over loopback through the built-in
// VISA: an instrument that restarted gets one new session and its line goes on; one that is gone for
// good fails the line that found it out, and every further line of the block at once, naming it.
#include "InstsimProcess.h"
#include "cli/TerminalHost.h"
#include "common/Sockets.h"
#include "discovery/DeviceCache.h"
#include "session/Session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace zep {
namespace {

namespace fs = std::filesystem;

// A loopback port nobody listens on now, for a simulator that is to come back on the same one.
int FreePort() {
    net::StartSockets();
    const int fd = net::OpenSocket(AF_INET, SOCK_STREAM);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    net::CloseSocket(fd);
    return port;
}

size_t Occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

class LostLink : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        port_ = FreePort();
        ASSERT_NE(port_, 0);
    }
    void TearDown() override {
        session_.reset();
        simulator_.Stop();
        restarted_.Stop();
        std::fclose(quiet_);
        fs::remove_all(dir_);
    }

    // The generator of the example bench on raw sockets from the fixed port.
    bool StartSimulator(test::InstsimProcess& simulator) {
        const std::vector<std::string> options{"--config",    ZEP_EXAMPLES_DIR "/instsim/SMG.ZEP_INST",
                                               "--base-port", std::to_string(port_),
                                               "--no-vxi11",  "--no-hislip"};
        const bool started = simulator.Start(ZEP_INSTSIM_PATH, options, 120);
        EXPECT_TRUE(started) << simulator.Error();
        return started;
    }

    // The test case on the simulator's generator, its VISA calls logged.
    Session& Open(const std::string& testCase) {
        std::ofstream(dir_ / "S.ZEP_SET") << "G\n>T|The test\n";
        std::ofstream(dir_ / "T.ZEP_CASE") << testCase;
        std::ofstream(dir_ / "cache.ini")
            << "[SOFTWARE\\Veltmark\\VISADeviceCache]\nDEVICE1=TCPIP0::127.0.0.1::" << port_
            << "::SOCKET\nSERVER1=localhost\n";
        cache_ = OpenFileDeviceCache(dir_ / "cache.ini");
        session_ = std::make_unique<Session>(host_);
        std::string error;
        EXPECT_TRUE(session_->UseVisa("builtin", error)) << error;
        session_->Wrap()->ConfigureLog(true, true, dir_ / "visa.log");
        EXPECT_TRUE(session_->OpenTestSet((dir_ / "S.ZEP_SET").string()));
        EXPECT_TRUE(session_->SelectTest(session_->EntryForKey("T")));
        EXPECT_TRUE(session_->LoadIEEEInstruments(*cache_));
        session_->PrepareRun(nullptr);
        return *session_;
    }

    RunRecord Run(int block, int loops = 1) {
        RunRequest request;
        request.Blocks = {block};
        request.Loops = loops;
        request.UseEveryNeed = true;
        const auto run = session_->Run(request);
        EXPECT_TRUE(run.has_value());
        return run.value_or(RunRecord{});
    }

    std::string CallLog() const {
        std::ifstream file(dir_ / "visa.log", std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

    fs::path dir_ = fs::temp_directory_path() / ("zep_lostlink_" + std::to_string(::getpid()));
    std::FILE* quiet_ = std::tmpfile();
    cli::TerminalHost host_{quiet_, quiet_, quiet_};
    int port_ = 0;
    test::InstsimProcess simulator_;
    test::InstsimProcess restarted_;
    std::unique_ptr<DeviceCache> cache_;
    std::unique_ptr<Session> session_;
};

TEST_F(LostLink, AnInstrumentThatRestartedBetweenTwoBlocksGetsOneNewSession) {
    ASSERT_TRUE(StartSimulator(simulator_));
    Open("NEED|SMG|Gen\nBLOCK|A|A\nBLOCK|B|B\n"
         "A|Gen|:POW -10|Level A\n"
         "B|Gen|:POW -20|Level B\n"
         "B|Gen|:POW?|Level read|IsdBm\n");
    ASSERT_EQ(Run(0).Result, Verdict::Passed);
    simulator_.Stop();
    ASSERT_TRUE(StartSimulator(restarted_)); // the same port: the instrument came back

    const RunRecord run = Run(1);
    ASSERT_EQ(run.Blocks.size(), 1U);
    EXPECT_EQ(run.Result, Verdict::Passed) << run.Blocks[0].Lines[0].ErrorDetail;
    ASSERT_EQ(run.Blocks[0].Lines.size(), 2U);
    EXPECT_EQ(run.Blocks[0].Lines[1].Value, std::optional<std::string>("-20"));
    const std::string log = CallLog();
    EXPECT_EQ(Occurrences(log, ": opening a new session"), 1U) << log;
    EXPECT_EQ(Occurrences(log, "new session to \"TCPIP0::127.0.0.1::" + std::to_string(port_) + "::SOCKET\""),
              1U)
        << log;
}

TEST_F(LostLink, AnInstrumentGoneForGoodFailsEachFurtherLineAtOnce) {
    ASSERT_TRUE(StartSimulator(simulator_));
    Open("NEED|SMG|Gen\nBLOCK|A|A\n"
         "A|Gen|:POW -10|Level\n"
         "A|Gen|:POW?|Level read|IsdBm\n");
    ASSERT_EQ(Run(0).Result, Verdict::Passed);
    simulator_.Stop();

    const auto began = std::chrono::steady_clock::now();
    const RunRecord run = Run(0, 2000);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    RecordProperty("seconds_for_2000_loops", std::to_string(seconds));
    std::printf("2000 loops without the instrument: %.2f s\n", seconds);
    ASSERT_EQ(run.Blocks.size(), 1U);
    const BlockRecord& block = run.Blocks[0];
    EXPECT_EQ(run.Result, Verdict::Error);
    EXPECT_EQ(block.LoopsCompleted, 2000);
    ASSERT_EQ(block.Lines.size(), 2U);
    for (const auto& line : block.Lines) {
        EXPECT_EQ(line.Executions, 2000) << line.Label;
        EXPECT_EQ(line.LastVerdict, Verdict::Error) << line.Label;
        EXPECT_EQ(line.ErrorText, "VISA ERROR") << line.Label;
        EXPECT_FALSE(line.Value.has_value()) << line.Label;
        // The line that found the link gone is named, with what happened there.
        EXPECT_NE(line.ErrorDetail.find("not reachable since line 1 (\":POW -10\": "), std::string::npos)
            << line.ErrorDetail;
    }
    // One new session was tried, once: no time-out or connection attempt for every further line.
    const std::string log = CallLog();
    EXPECT_EQ(Occurrences(log, ": opening a new session"), 1U);
    EXPECT_EQ(Occurrences(log, "no new session to"), 1U);
}

} // namespace
} // namespace zep
