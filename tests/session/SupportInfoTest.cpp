// Support information: VISA versions and the diagnostic log's rotation, process ids, running
// markers of one process each and crash handler.
#include "session/SupportInfo.h"

#include "common/TextFile.h"
#include "instio/VisaFactory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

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

TEST_F(DiagnosticLogTest, EachLineNamesItsProcess) {
    DiagnosticLog log(folder_);
    log.Write("hello");
    const auto tail = log.Tail(1);
    ASSERT_EQ(tail.size(), 1U);
    EXPECT_TRUE(tail[0].ends_with(" [" + std::to_string(CurrentProcessId()) + "] hello")) << tail[0];
}

TEST_F(DiagnosticLogTest, AStartStopPairLeavesNothingToReport) {
    {
        DiagnosticLog log(folder_);
        EXPECT_TRUE(log.Start().empty());
        EXPECT_TRUE(fs::exists(log.Marker()));
        log.Stop();
        EXPECT_FALSE(fs::exists(log.Marker()));
    }
    DiagnosticLog again(folder_);
    EXPECT_TRUE(again.Start().empty());
    // A marker of this process's id from a process before it (the id reused) is a run that did not
    // end; one that is no marker at all is left alone.
    std::ofstream(again.Marker()) << "pid=" << CurrentProcessId() << "\nidentity=an-earlier-boot/42\n";
    std::ofstream(folder_ / "running-12x") << "";
    EXPECT_EQ(again.Start(), std::vector<std::int64_t>{CurrentProcessId()});
    EXPECT_TRUE(again.Start().empty()); // its own marker now
    EXPECT_TRUE(fs::exists(folder_ / "running-12x"));
    again.Stop();
}

#ifndef _WIN32
// A child that starts the log in the folder, then either lives until killed or ends without Stop.
pid_t StartedChild(const fs::path& folder, bool live) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        DiagnosticLog log(folder);
        log.Start();
        (void)!::write(ready[1], "x", 1);
        if (live) ::pause();
        ::_exit(0);
    }
    char byte = 0;
    (void)!::read(ready[0], &byte, 1);
    ::close(ready[0]);
    ::close(ready[1]);
    return child;
}

TEST_F(DiagnosticLogTest, OnlyGoneProcessesAreReportedAndEachOnce) {
    const pid_t running = StartedChild(folder_, true);
    const pid_t ended = StartedChild(folder_, false);
    ASSERT_GT(running, 0);
    ASSERT_GT(ended, 0);
    ::waitpid(ended, nullptr, 0);
    EXPECT_FALSE(ProcessIdentity(running).empty());
    EXPECT_TRUE(ProcessIdentity(ended).empty());

    DiagnosticLog log(folder_);
    EXPECT_EQ(log.Start(), std::vector<std::int64_t>{ended});
    log.Stop();
    EXPECT_TRUE(fs::exists(folder_ / ("running-" + std::to_string(running)))); // still runs: left alone
    EXPECT_TRUE(log.Start().empty()); // the ended one was reported once
    log.Stop();

    ::kill(running, SIGKILL);
    ::waitpid(running, nullptr, 0);
    EXPECT_EQ(log.Start(), std::vector<std::int64_t>{running});
    EXPECT_TRUE(log.Start().empty());
    log.Stop();
}
#endif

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
    EXPECT_NE(text.find("[" + std::to_string(child) + "] fatal signal 11, caller stack:"), std::string::npos)
        << text;
    DiagnosticLog next(folder_);
    EXPECT_EQ(next.Start(), std::vector<std::int64_t>{child});
}
#endif

} // namespace
} // namespace zep
