// The operating system's process runner.
#include "host/ProcessRunner.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace zep {

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// After the stop asks a program to end, this long before it is killed.
constexpr auto KillGrace = 2s;

// At most cap bytes of the file; cut tells whether there was more.
std::string ReadAtMost(const fs::path& path, size_t cap, bool& cut) {
    std::ifstream in(path, std::ios::binary);
    std::string data(cap, '\0');
    in.read(data.data(), static_cast<std::streamsize>(cap));
    data.resize(static_cast<size_t>(in.gcount()));
    cut = data.size() == cap && in.peek() != std::char_traits<char>::eof();
    return data;
}

// Each line ended by a line feed only, no line break after the last.
std::string OutputLines(const std::string& output) {
    std::string value;
    value.reserve(output.size());
    for (size_t i = 0; i < output.size(); ++i)
        if (!(output[i] == '\r' && i + 1 < output.size() && output[i + 1] == '\n')) value += output[i];
    while (!value.empty() && value.back() == '\n')
        value.pop_back();
    return value;
}

#ifdef _WIN32
// Text for the system's "A" functions and cmd.exe: the system code page.
std::string ToSystemCodePage(const std::string& utf8) {
    const int wide = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (wide <= 0) return utf8;
    std::wstring buffer(static_cast<size_t>(wide), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), buffer.data(), wide);
    const int narrow = WideCharToMultiByte(CP_ACP, 0, buffer.data(), wide, nullptr, 0, nullptr, nullptr);
    if (narrow <= 0) return utf8;
    std::string result(static_cast<size_t>(narrow), '\0');
    WideCharToMultiByte(CP_ACP, 0, buffer.data(), wide, result.data(), narrow, nullptr, nullptr);
    return result;
}

// A new, empty file prefix + a number + extension in folder, made exclusively so that two runs never
// share one; empty when none could be made.
fs::path CreateUniqueFile(const fs::path& folder, const char* prefix, const char* extension) {
    static std::mt19937 generator{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto path = folder / (prefix + std::to_string(generator() % 100000000U) + extension);
        const HANDLE file = CreateFileW(path.wstring().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            return path;
        }
        if (GetLastError() != ERROR_FILE_EXISTS) break;
    }
    return {};
}
#endif

class OsProcessRunner final : public ProcessRunner {
  public:
    ProcessResult RunCaptured(const std::string& commandLine, Host& host,
                              const std::function<bool()>& stopRequested, size_t outputCap) override;
    bool StartDetached(const std::string& commandLine) override;
};

#ifdef _WIN32

ProcessResult OsProcessRunner::RunCaptured(const std::string& command, Host& host,
                                           const std::function<bool()>& stopRequested, size_t outputCap) {
    // The command goes into a batch file that cmd.exe runs with a hidden window, in a job, so that
    // a stop ends whatever the command started too; both output handles of the whole batch go to
    // one temporary file, so every command of a list is captured.
    ProcessResult result;
    std::error_code ec;
    const fs::path folder = fs::temp_directory_path(ec);
    const fs::path outputName = CreateUniqueFile(folder, "MyShell", ".tmp");
    const fs::path scriptName = outputName.empty() ? fs::path() : CreateUniqueFile(folder, "MyBatch", ".bat");
    if (outputName.empty() || scriptName.empty()) {
        if (!outputName.empty()) fs::remove(outputName, ec);
        result.Error = "no temporary file could be made in " + folder.string();
        return result;
    }
    {
        std::ofstream script(scriptName, std::ios::binary | std::ios::trunc);
        script << "@" << ToSystemCodePage(command) << "\r\n";
    }
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE output = CreateFileW(outputName.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    const HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // One pair of quotes around an existing file's name is kept by cmd.exe as it is.
    std::string commandLine = "cmd.exe /d /c \"" + scriptName.string() + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
    startup.wShowWindow = SW_HIDE;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = output;
    PROCESS_INFORMATION process{};
    const HANDLE job = CreateJobObjectA(nullptr, nullptr);
    if (CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                       CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr, nullptr, &startup, &process)) {
        result.Started = true;
        if (job) AssignProcessToJobObject(job, process.hProcess);
        ResumeThread(process.hThread);
        CloseHandle(process.hThread);
        while (WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT) {
            if (stopRequested()) {
                result.Stopped = true;
                if (job)
                    TerminateJobObject(job, 1);
                else
                    TerminateProcess(process.hProcess, 1);
                WaitForSingleObject(process.hProcess, 5000);
                break;
            }
            host.Pause(10ms);
        }
        DWORD code = 0;
        if (GetExitCodeProcess(process.hProcess, &code)) result.ExitCode = static_cast<int>(code);
        CloseHandle(process.hProcess);
    } else {
        result.Error = "cmd.exe could not be started (error " + std::to_string(GetLastError()) + ")";
    }
    if (job) CloseHandle(job);
    if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
    if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
    fs::remove(scriptName, ec);
    result.Output = OutputLines(ReadAtMost(outputName, outputCap, result.Cut));
    fs::remove(outputName, ec);
    return result;
}

bool OsProcessRunner::StartDetached(const std::string& command) {
    // Started without waiting, in a normal window that does not take the focus.
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNOACTIVATE;
    PROCESS_INFORMATION process{};
    std::string commandLine = ToSystemCodePage(command);
    if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

#else

ProcessResult OsProcessRunner::RunCaptured(const std::string& command, Host& host,
                                           const std::function<bool()>& stopRequested, size_t outputCap) {
    ProcessResult result;
    std::error_code ec;
    const fs::path folder = fs::temp_directory_path(ec);
    std::string outputName = (folder / "MyShellXXXXXX").string();
    const int outputFd = ::mkstemp(outputName.data());
    if (outputFd < 0) {
        result.Error = "no temporary file could be made in " + folder.string() + ": " + std::strerror(errno);
        return result;
    }
    // Both output streams of the whole command line go to the file, so every command of a list is
    // captured; standard input is empty, so the command never reads what belongs to this program.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outputFd, 1);
    posix_spawn_file_actions_adddup2(&actions, outputFd, 2);
    posix_spawn_file_actions_addclose(&actions, outputFd);
    // Its own process group, so that a stop ends whatever the command started too.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    char shell[] = "/bin/sh";
    char dashC[] = "-c";
    std::string commandText = command;
    char* argv[] = {shell, dashC, commandText.data(), nullptr};
    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, "/bin/sh", &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(outputFd);
    if (spawned != 0) {
        result.Error = std::string("/bin/sh could not be started: ") + std::strerror(spawned);
    } else {
        result.Started = true;
        int status = 0;
        pid_t done = 0;
        while ((done = ::waitpid(child, &status, WNOHANG)) == 0) {
            if (stopRequested()) {
                result.Stopped = true;
                ::kill(-child, SIGTERM);
                const HostTime asked = host.Now();
                while ((done = ::waitpid(child, &status, WNOHANG)) == 0 && host.Now() - asked < KillGrace)
                    host.Pause(10ms);
                if (done == 0) {
                    ::kill(-child, SIGKILL);
                    ::waitpid(child, &status, 0);
                }
                break;
            }
            host.Pause(10ms);
        }
        // Whatever the command left running in its group ends with it.
        if (result.Stopped) ::kill(-child, SIGKILL);
        if (WIFEXITED(status)) result.ExitCode = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) result.Signal = WTERMSIG(status);
    }
    result.Output = OutputLines(ReadAtMost(outputName, outputCap, result.Cut));
    fs::remove(outputName, ec);
    return result;
}

bool OsProcessRunner::StartDetached(const std::string& command) {
    // A second fork detaches it, so no child is left to reap.
    const pid_t child = ::fork();
    if (child == 0) {
        if (::fork() == 0) {
            ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::_exit(0);
    }
    if (child < 0) return false;
    ::waitpid(child, nullptr, 0);
    return true;
}

#endif

} // namespace

ProcessRunner& SystemProcessRunner() {
    static OsProcessRunner runner;
    return runner;
}

ProcessRunner& Host::Processes() {
    return SystemProcessRunner();
}

} // namespace zep
