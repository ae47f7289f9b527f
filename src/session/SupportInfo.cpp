// Support information: the VISA implementation and the diagnostic log.
#include "session/SupportInfo.h"

#include "common/LocalTime.h"
#include "common/TextFile.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace zep {

namespace fs = std::filesystem;

namespace {
constexpr ViAttr ImplementationVersion = 0x3FFF0003; // VI_ATTR_RSRC_IMPL_VERSION
constexpr ViAttr StandardVersion = 0x3FFF0170; // VI_ATTR_RSRC_SPEC_VERSION: the VISA standard it follows

std::string Now() {
    const auto now = std::chrono::system_clock::now();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    const std::tm local = LocalTime(now);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(ms));
    return text;
}

constexpr std::string_view MarkerPrefix = "running-";

// The process id of a marker's file name "running-PID"; 0 for any other name (a temporary file
// of a marker being written, say).
std::int64_t MarkerPid(const std::string& name) {
    if (name.size() <= MarkerPrefix.size() || name.compare(0, MarkerPrefix.size(), MarkerPrefix) != 0)
        return 0;
    std::int64_t pid = 0;
    const char* first = name.data() + MarkerPrefix.size();
    const char* last = name.data() + name.size();
    const auto [end, error] = std::from_chars(first, last, pid);
    return error == std::errc() && end == last && pid > 0 ? pid : 0;
}

// The identity a marker recorded: its "identity=" line; empty when it has none.
std::string MarkerIdentity(const fs::path& marker) {
    std::ifstream in(marker, std::ios::binary);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("identity=")) return line.substr(9);
    return {};
}

#ifdef __linux__
std::string FirstLine(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    std::getline(in, line);
    return line;
}
#endif

#ifndef _WIN32
// What the signal handler may touch: a descriptor opened and a prefix made beforehand.
int crashFd = -1;
char crashPrefix[32] = "";

void OnFatalSignal(int signal) {
    if (crashFd >= 0) {
        char line[96];
        const int length =
            std::snprintf(line, sizeof line, "%sfatal signal %d, caller stack:\n", crashPrefix, signal);
        if (length > 0) (void)!::write(crashFd, line, static_cast<size_t>(length));
        void* frames[64];
        const int count = ::backtrace(frames, 64);
        ::backtrace_symbols_fd(frames, count, crashFd);
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}
#endif

} // namespace

std::string VisaVersionText(std::uint32_t version) {
    return std::to_string(version >> 20) + "." + std::to_string((version >> 12) & 0xFF) + "." +
           std::to_string(version & 0xFFF);
}

std::string VisaImplementationText(Visa* visa) {
    if (!visa) return "none";
    const std::string description = visa->Description();
    if (description == "builtin") return "built-in (raw sockets and VXI-11)";
    std::string text = "system library " + description;
    ViSession manager = VI_NULL;
    if (visa->viOpenDefaultRM(manager) < VI_SUCCESS) return text + " (no resource manager)";
    ViAttrState value = 0;
    if (visa->viGetAttribute(manager, ImplementationVersion, value) >= VI_SUCCESS)
        text += ", implementation version " + VisaVersionText(static_cast<std::uint32_t>(value));
    if (visa->viGetAttribute(manager, StandardVersion, value) >= VI_SUCCESS)
        text += ", VISA standard " + VisaVersionText(static_cast<std::uint32_t>(value));
    visa->viClose(manager);
    return text;
}

std::int64_t CurrentProcessId() {
#ifdef _WIN32
    return static_cast<std::int64_t>(GetCurrentProcessId());
#else
    return static_cast<std::int64_t>(::getpid());
#endif
}

std::string ProcessIdentity(std::int64_t pid) {
    if (pid <= 0) return {};
#ifdef _WIN32
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!process) return {}; // gone, or another user's process that reused the id
    std::string identity;
    DWORD exitCode = 0;
    FILETIME created{}, exited{}, kernel{}, user{};
    if (GetExitCodeProcess(process, &exitCode) && exitCode == STILL_ACTIVE &&
        GetProcessTimes(process, &created, &exited, &kernel, &user))
        identity = std::to_string((static_cast<std::uint64_t>(created.dwHighDateTime) << 32) |
                                  created.dwLowDateTime);
    CloseHandle(process);
    return identity;
#elif defined(__linux__)
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat", std::ios::binary);
    const std::string stat{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The command name (field 2) is in parentheses and may hold anything, blanks and ")" included.
    const size_t nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos) return {};
    std::istringstream fields(stat.substr(nameEnd + 1));
    std::string state;
    fields >> state;                                              // field 3
    if (state.empty() || state == "Z" || state == "X") return {}; // ended, not yet reaped
    std::string startTime;
    for (int number = 4; number <= 22; ++number)
        fields >> startTime; // fields 4 to 21 are passed over; 22 is the start time
    if (!fields) return {};
    // The start time counts from the boot, so the boot is part of the identity.
    return FirstLine("/proc/sys/kernel/random/boot_id") + "/" + startTime;
#else
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return {};
    return "running"; // no start time here: the id alone tells
#endif
}

fs::path UserStateFolder() {
    if (const char* forced = std::getenv("ZEP_STATE_DIR"); forced && *forced) return forced;
#ifdef _WIN32
    if (const char* local = std::getenv("LOCALAPPDATA"); local && *local) return fs::path(local) / "ZEP";
    return fs::temp_directory_path() / "ZEP";
#else
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state) return fs::path(state) / "zep";
    if (const char* home = std::getenv("HOME"); home && *home)
        return fs::path(home) / ".local" / "state" / "zep";
    return fs::temp_directory_path() / "zep";
#endif
}

DiagnosticLog::DiagnosticLog(fs::path folder, std::uintmax_t maxBytes)
    : folder_(std::move(folder)), file_(folder_ / "diagnostic.log"),
      marker_(folder_ / (std::string(MarkerPrefix) + std::to_string(CurrentProcessId()))),
      maxBytes_(maxBytes) {
    std::error_code error;
    fs::create_directories(folder_, error);
}

void DiagnosticLog::Write(std::string_view text) {
    std::error_code error;
    if (const auto size = fs::file_size(file_, error); !error && size >= maxBytes_) {
        fs::rename(file_, fs::path(file_.string() + ".1"), error);
    }
    std::string line = Now() + " [" + std::to_string(CurrentProcessId()) + "] ";
    for (const char c : text)
        line += c == '\r' || c == '\n' ? ' ' : c; // one line per entry
    line += '\n';
    // One write per line in append mode, so lines of instances writing at once do not mix.
    std::ofstream out(file_, std::ios::binary | std::ios::app);
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
}

std::vector<std::int64_t> DiagnosticLog::Start() {
    const std::int64_t self = CurrentProcessId();
    const std::string selfIdentity = ProcessIdentity(self);
    std::vector<std::pair<std::int64_t, fs::path>> markers;
    std::error_code error;
    for (fs::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error))
        if (const std::int64_t pid = MarkerPid(it->path().filename().string()); pid != 0)
            markers.emplace_back(pid, it->path());
    std::vector<std::int64_t> ended;
    for (const auto& [pid, path] : markers) {
        const std::string recorded = MarkerIdentity(path);
        if (pid == self) {
            if (recorded == selfIdentity) continue; // started before: this marker is ours
        } else if (const std::string now = ProcessIdentity(pid);
                   !now.empty() && (recorded.empty() || recorded == now)) {
            continue; // that instance still runs
        }
        // Whoever removes the marker reports it: two starts at once never report one run twice.
        if (fs::remove(path, error)) ended.push_back(pid);
    }
    std::sort(ended.begin(), ended.end());
    (void)WriteFileAtomically(marker_, "pid=" + std::to_string(self) + "\nidentity=" + selfIdentity + "\n");
    return ended;
}

void DiagnosticLog::Stop() {
    // The marker is named after this process, so no other instance's marker is touched.
    std::error_code error;
    fs::remove(marker_, error);
}

std::vector<std::string> DiagnosticLog::Tail(size_t maxLines) const {
    std::vector<std::string> lines;
    for (const auto& path : {fs::path(file_.string() + ".1"), file_}) {
        const auto text = ReadFileBytes(path);
        if (!text) continue;
        for (auto& line : SplitLines(*text))
            if (!line.empty()) lines.push_back(std::move(line));
    }
    if (lines.size() > maxLines)
        lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(maxLines));
    return lines;
}

void DiagnosticLog::InstallCrashHandler() {
#ifndef _WIN32
    if (crashFd >= 0) ::close(crashFd);
    crashFd = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    std::snprintf(crashPrefix, sizeof crashPrefix, "[%lld] ", static_cast<long long>(CurrentProcessId()));
    // The stack printer loads its helper library on first use, which a signal handler must not do.
    void* warmUp[1];
    ::backtrace(warmUp, 1);
    for (const int signal : {SIGSEGV, SIGABRT, SIGFPE, SIGBUS, SIGILL})
        std::signal(signal, OnFatalSignal);
#endif
}

} // namespace zep
