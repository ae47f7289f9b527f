// Support information: VISA versions and the diagnostic log's rotation, crash marker and crash
// handler.
#include "session/SupportInfo.h"

#include "common/TextFile.h"
#include "instio/VisaFactory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace zep {
namespace {

namespace fs = std::filesystem;

class DiagnosticLogTest : public ::testing::Test {
  protected:
    void SetUp() override { fs::remove_all(folder_); }
    void TearDown() override { fs::remove_all(folder_); }
    // A name of its own for every run of every test.
    fs::path folder_ =
        fs::temp_directory_path() /
        ("zep_diagnostic_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
         "_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
};

TEST(SupportInfoTest, VisaVersionsAndImplementation) {
    EXPECT_EQ(VisaVersionText((5u << 20) | (8u << 12) | 3u), "5.8.3");
    EXPECT_EQ(VisaVersionText(0), "0.0.0");
    EXPECT_EQ(VisaImplementationText(nullptr), "none");
    std::string error;
    const auto builtin = MakeVisa("builtin", error);
    ASSERT_TRUE(builtin) << error;
    EXPECT_EQ(VisaImplementationText(builtin.get()), "built-in (raw sockets and VXI-11)");
}

TEST_F(DiagnosticLogTest, LinesAreKeptWithinTwoGenerations) {
    DiagnosticLog log(folder_, 1000);
    for (int i = 0; i < 200; ++i)
        log.Write("operation " + std::to_string(i) + "\r\nsecond part");
    const auto size = fs::file_size(log.File()) + fs::file_size(fs::path(log.File().string() + ".1"));
    EXPECT_LT(size, 2100U);
    const auto tail = log.Tail(3);
    ASSERT_EQ(tail.size(), 3U);
    EXPECT_TRUE(tail[2].ends_with(" operation 199  second part")) << tail[2]; // one line per entry
    EXPECT_TRUE(tail[0].ends_with(" operation 197  second part")) << tail[0];
}

TEST_F(DiagnosticLogTest, AStartAfterARunWithoutStopReportsIt) {
    {
        DiagnosticLog log(folder_);
        EXPECT_FALSE(log.Start());
        log.Stop();
        EXPECT_FALSE(log.Start());
    }
    DiagnosticLog again(folder_);
    EXPECT_TRUE(again.Start()); // the first one never stopped
}

#ifndef _WIN32
TEST_F(DiagnosticLogTest, AFatalSignalWritesTheCallerStack) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        DiagnosticLog log(folder_);
        log.Start();
        log.Write("about to fail");
        log.InstallCrashHandler();
        std::raise(SIGSEGV);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
    const std::string text = ReadFileBytes(folder_ / "diagnostic.log").value_or("");
    EXPECT_NE(text.find("about to fail"), std::string::npos) << text;
    EXPECT_NE(text.find("fatal signal 11, caller stack:"), std::string::npos) << text;
    DiagnosticLog next(folder_);
    EXPECT_TRUE(next.Start());
}
#endif

} // namespace
} // namespace zep
