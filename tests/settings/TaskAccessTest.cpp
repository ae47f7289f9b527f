// Priority names and values, and real priority changes of a child process (lowering works for
// everyone; raising needs privileges, so those checks follow what the system actually did).
#include "settings/TaskAccess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#undef MessageBox
#else
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace zep {
namespace {

// Each name is turned into a value and that value back into the name, so a change to either
// direction of the tables fails here. The thread levels are symmetric around "normal" (0), and the
// class values are 64, 32, 128 and 256.
TEST(PriorityNames, MapToTheirValuesAndBack) {
    const std::pair<const char*, int> threads[] = {
        {"idle", -15},       {"lowest", -2}, {"below normal", -1}, {"normal", 0},
        {"above normal", 1}, {"highest", 2}, {"time critical", 15}};
    for (const auto& [name, value] : threads) {
        EXPECT_EQ(ThreadPriorityValue(name), value) << name;
        EXPECT_EQ(ThreadPriorityName(value), name);
    }
    const std::pair<const char*, int> classes[] = {
        {"Idle", 64}, {"Normal", 32}, {"High", 128}, {"Real-Time", 256}};
    for (const auto& [name, value] : classes) {
        EXPECT_EQ(ProcessPriorityValue(name), value) << name;
        EXPECT_EQ(ProcessPriorityName(value), name);
    }
    // The lookup is case sensitive. "Normal" is a class name and not a thread name, so it falls
    // back to 0, the same as an unknown word like "fast". Likewise the thread name "normal" is no
    // class and gives 0.
    EXPECT_EQ(ThreadPriorityValue("Normal"), 0); // names are exact
    EXPECT_EQ(ThreadPriorityValue("fast"), 0);
    EXPECT_EQ(ProcessPriorityValue("normal"), 0);
    // 3 lies between "highest" (2) and "time critical" (15), so no name matches it.
    EXPECT_EQ(ThreadPriorityName(3), std::nullopt);
}

// Classes are walked from Idle to Real-Time and, within each, threads from idle to time critical.
// Every pair must give a nice value in -20..19 that PriorityValuesOf maps back to the same two
// names.
TEST(PriorityNames, EveryPairHasItsOwnUnixPriority) {
    const char* threads[] = {"idle",         "lowest",  "below normal", "normal",
                             "above normal", "highest", "time critical"};
    const char* classes[] = {"Idle", "Normal", "High", "Real-Time"};
    // 100 is above any valid nice value, so the first ordered pair always passes the strict check.
    int lastNice = 100;
    for (const char* processName : classes) {
        for (const char* threadName : threads) {
            const auto priority =
                UnixPriorityOf(ThreadPriorityValue(threadName), ProcessPriorityValue(processName));
            ASSERT_TRUE(priority);
            EXPECT_GE(priority->Nice, -20);
            EXPECT_LE(priority->Nice, 19);
            const PriorityValues values = PriorityValuesOf(*priority);
            EXPECT_TRUE(values.Named);
            EXPECT_EQ(ThreadPriorityName(values.ThreadValue), threadName);
            EXPECT_EQ(ProcessPriorityName(values.ClassValue), processName);
            // Pairs flagged IdlePolicy are left out of the ordering and do not move lastNice.
            // Every other pair must have a lower nice, that is a higher priority, than the one
            // before it in this walk.
            if (!priority->IdlePolicy) {
                EXPECT_LT(priority->Nice, lastNice) << processName << " " << threadName; // strictly ordered
                lastNice = priority->Nice;
            }
        }
    }
    // A class value of 0 is none of 64, 32, 128 or 256, so no Unix priority exists for it.
    EXPECT_FALSE(UnixPriorityOf(0, 0));
    // The second member is IdlePolicy; nice 6 is produced by no named pair, so it reads back as
    // unnamed.
    EXPECT_FALSE(PriorityValuesOf({6, false}).Named); // between the Normal and Idle bands
}

#ifndef _WIN32

// Runs body in a child process (priorities cannot be raised back in the test process) and returns
// what it reported: empty when every check held.
std::string InChild(const std::function<std::string()>& body) {
    int pipeEnds[2];
    // The parent reads the report from this pipe until EOF, after the child has written it and
    // exited.
    if (::pipe(pipeEnds) != 0) return "pipe failed";
    const pid_t child = ::fork();
    if (child < 0) return "fork failed";
    if (child == 0) {
        ::close(pipeEnds[0]);
        // body runs only in the child, so any priority it changes vanishes with that process and
        // cannot affect later tests.
        const std::string report = body();
        // The report goes out in one write. A short write makes the child exit with 3, which the
        // parent turns into a failure note.
        const ssize_t written = ::write(pipeEnds[1], report.data(), report.size());
        ::_exit(written == static_cast<ssize_t>(report.size()) ? 0 : 3);
    }
    ::close(pipeEnds[1]);
    std::string report;
    char buffer[256];
    // EOF arrives only once every write end is closed. The parent closed its own copy above, so
    // the child's _exit ends this loop.
    for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, static_cast<size_t>(n));
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A signal or a non-zero exit, such as 3 from a short write, makes the report non-empty, so
    // the test fails even if every check in body held.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) report += " (child ended abnormally)";
    return report;
}

int CurrentNice() {
    // On Linux each thread has its own nice value, and getpriority with a thread id reads that
    // thread's value rather than the whole process's.
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
}

std::string Names() {
    std::string thread = "?";
    std::string process = "?";
    // A failed read gives "unreadable" so that a mismatch message shows why.
    if (!GetPriority(thread, process)) return "unreadable";
    return thread + "/" + process;
}

std::string Expect(bool condition, const std::string& what) {
    // Failed checks append "what; " so several failures read as one list, and an empty result
    // means all held.
    return condition ? "" : what + "; ";
}

// Sets a pair and checks that the system state, GetPriority and SetTaskPrior agree on the outcome.
std::string ApplyAndCheck(const char* threadName, const char* processName) {
    const int before = CurrentNice();
    const std::string namesBefore = Names();
    // This is dereferenced without a check, which relies on every named pair having a Unix
    // priority, as EveryPairHasItsOwnUnixPriority asserts.
    const auto wanted = UnixPriorityOf(ThreadPriorityValue(threadName), ProcessPriorityValue(processName));
    // SetTaskPrior returns true when it failed.
    const bool failed = SetTaskPrior(threadName, processName);
    const int after = CurrentNice();
    const std::string pair = std::string(threadName) + "/" + processName;
    // Reaching the target nice counts as applied, which then needs success to be reported and the
    // names to read back as this pair. Otherwise it counts as refused, and nice, the names and the
    // failure report must all show that nothing moved.
    if (after == wanted->Nice) {
        return Expect(!failed, pair + ": applied but reported as failed") +
               Expect(Names() == pair, pair + ": reads back as " + Names());
    }
    return Expect(after == before, pair + ": refused, yet nice moved from " + std::to_string(before)) +
           Expect(failed, pair + ": refused but not reported") +
           Expect(Names() == namesBefore, pair + ": refused, yet reads " + Names());
}

TEST(TaskAccess, LoweringWorksAndReadsBack) {
    EXPECT_EQ(InChild([] {
                  std::string report;
                  // lowest/Idle gives nice 18, so a child already above 17 skips the checks and
                  // passes with an empty report.
                  if (CurrentNice() > 17) return std::string(); // started too low to lower further
                  // Only the default start at nice 0 has known names to compare against.
                  if (CurrentNice() == 0)
                      report += Expect(Names() == "normal/Normal", "starts as " + Names());
                  report += Expect(!SetTaskPrior("lowest", "Idle"), "lowest/Idle reported as failed");
                  report +=
                      Expect(CurrentNice() == 18, "lowest/Idle gives nice " + std::to_string(CurrentNice()));
                  report += Expect(Names() == "lowest/Idle", "lowest/Idle reads " + Names());
                  return report;
              }),
              "");
}

TEST(TaskAccess, IdleThreadUsesTheIdlePolicy) {
    EXPECT_EQ(InChild([] {
                  if (CurrentNice() > 16) return std::string();
                  std::string report = Expect(!SetTaskPrior("idle", "Idle"), "idle/Idle reported as failed");
                  // sched_getscheduler(0) reads the calling thread's policy, so idle/Idle must
                  // switch the policy and not just the nice value.
                  report +=
                      Expect(::sched_getscheduler(0) == SCHED_IDLE, "idle thread without the idle policy");
                  report += Expect(Names() == "idle/Idle", "idle/Idle reads " + Names());
                  return report;
              }),
              "");
}

TEST(TaskAccess, RaisingEitherWorksOrIsReportedAsFailed) {
    EXPECT_EQ(InChild([] {
                  // The first call lowers priority. Each later pair raises it, which is either
                  // applied and read back or refused and reported, depending on the child's
                  // privileges.
                  std::string report = ApplyAndCheck("lowest", "Idle");
                  report += ApplyAndCheck("normal", "High");
                  report += ApplyAndCheck("time critical", "Real-Time");
                  report += ApplyAndCheck("normal", "Normal");
                  return report;
              }),
              "");
}

TEST(TaskAccess, WithoutPrivilegesRaisingIsRefusedAndReported) {
    EXPECT_EQ(InChild([] {
                  // As root, give up the privilege for real; where that is impossible the check
                  // above already covered the outcome.
                  if (::geteuid() == 0 && ::setuid(65534) != 0) return std::string();
                  if (CurrentNice() > 17) return std::string();
                  std::string report = ApplyAndCheck("lowest", "Idle");
                  // The refused raise below must leave nice at this lowered value.
                  const int lowered = CurrentNice();
                  report += Expect(SetTaskPrior("normal", "High"), "raising without privileges not reported");
                  report +=
                      Expect(CurrentNice() == lowered, "raising without privileges changed the nice value");
                  report += Expect(Names() == "lowest/Idle", "after the refusal reads " + Names());
                  return report;
              }),
              "");
}

TEST(TaskAccess, TheClassMovesEveryThreadOfTheProcess) {
    EXPECT_EQ(InChild([] {
                  // The expected 16 and 14 hold only for a child that starts at nice 0.
                  if (CurrentNice() != 0) return std::string();
                  std::atomic<long> otherThread{0};
                  std::atomic<bool> done{false};
                  std::thread other([&] {
                      // The kernel thread id is published so the main thread can read this
                      // thread's nice value with getpriority.
                      otherThread = ::syscall(SYS_gettid);
                      while (!done)
                          std::this_thread::sleep_for(std::chrono::milliseconds(1));
                  });
                  // Until the id is set it is 0, which getpriority would take as the caller
                  // itself.
                  while (otherThread == 0)
                      std::this_thread::sleep_for(std::chrono::milliseconds(1));
                  std::string report =
                      Expect(!SetTaskPrior("highest", "Idle"), "highest/Idle reported as failed");
                  const int otherNice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(otherThread.load()));
                  // The other thread never called SetTaskPrior, yet its nice must follow the Idle
                  // class to 16. Only the calling thread gets the "highest" offset, which gives
                  // 14.
                  report += Expect(otherNice == 16, "the other thread has nice " + std::to_string(otherNice));
                  report += Expect(CurrentNice() == 14,
                                   "the calling thread has nice " + std::to_string(CurrentNice()));
                  // done must be set before join, or the other thread's loop never ends and join
                  // blocks.
                  done = true;
                  other.join();
                  return report;
              }),
              "");
}

TEST(TaskAccess, AnUnknownClassLeavesTheClass) {
    EXPECT_EQ(InChild([] {
                  if (CurrentNice() > 17) return std::string();
                  std::string report = ApplyAndCheck("lowest", "Idle");
                  // "Batch" is no class: the class stays Idle, the thread becomes highest, and the
                  // read-back differs from the selected names.
                  report += Expect(SetTaskPrior("highest", "Batch"), "unknown class not reported");
                  const std::string names = Names();
                  // Going from lowest to highest is a raise, which an unprivileged child may be
                  // refused, so both readings are accepted.
                  report += Expect(names == "highest/Idle" || names == "lowest/Idle",
                                   "unknown class reads " + names);
                  return report;
              }),
              "");
}

#else

// In a thread of its own, whose priority ends with it; the process class is put back.
TEST(TaskAccess, TheWindowsPriorityFunctionsTakeAndGiveTheNames) {
    // The thread priority ends with this thread, but the Idle class applies to the whole process,
    // which is why it is put back after join.
    std::thread([] {
        std::string thread = "?", process = "?";
        ASSERT_TRUE(GetPriority(thread, process));
        EXPECT_EQ(thread + "/" + process, "normal/Normal");
        EXPECT_FALSE(SetTaskPrior("lowest", "Idle")) << "lowest/Idle reported as failed";
        EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_LOWEST);
        EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), static_cast<DWORD>(IDLE_PRIORITY_CLASS));
        ASSERT_TRUE(GetPriority(thread, process));
        EXPECT_EQ(thread + "/" + process, "lowest/Idle");
        // SetPriority returns true on success, the opposite of SetTaskPrior.
        EXPECT_TRUE(SetPriority("below normal", "Normal"));
        EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_BELOW_NORMAL);
        EXPECT_FALSE(SetPriority("normal", "No such class")) << "an unknown class is a failure";
    }).join();
    SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS);
}

#endif

} // namespace
} // namespace zep
