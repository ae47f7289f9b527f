// Support information: the VISA implementation and the diagnostic log.
#include "session/SupportInfo.h"

#include "common/LocalTime.h"
#include "common/TextFile.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <system_error>

#ifndef _WIN32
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

#ifndef _WIN32
// What the signal handler may touch: a descriptor opened beforehand.
int crashFd = -1;

void OnFatalSignal(int signal) {
    if (crashFd >= 0) {
        char line[64];
        const int length = std::snprintf(line, sizeof line, "fatal signal %d, caller stack:\n", signal);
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
    : folder_(std::move(folder)), file_(folder_ / "diagnostic.log"), marker_(folder_ / "running"),
      maxBytes_(maxBytes) {
    std::error_code error;
    fs::create_directories(folder_, error);
}

void DiagnosticLog::Write(std::string_view text) {
    std::error_code error;
    if (const auto size = fs::file_size(file_, error); !error && size >= maxBytes_) {
        fs::rename(file_, fs::path(file_.string() + ".1"), error);
    }
    std::ofstream out(file_, std::ios::binary | std::ios::app);
    std::string line = Now() + " ";
    for (const char c : text)
        line += c == '\r' || c == '\n' ? ' ' : c; // one line per entry
    out << line << '\n';
}

bool DiagnosticLog::Start() {
    std::error_code error;
    const bool crashed = fs::exists(marker_, error);
    std::ofstream(marker_, std::ios::binary | std::ios::trunc) << "running\n";
    return crashed;
}

void DiagnosticLog::Stop() {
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
    // The stack printer loads its helper library on first use, which a signal handler must not do.
    void* warmUp[1];
    ::backtrace(warmUp, 1);
    for (const int signal : {SIGSEGV, SIGABRT, SIGFPE, SIGBUS, SIGILL})
        std::signal(signal, OnFatalSignal);
#endif
}

} // namespace zep
