// What a support request needs to know of this program: the VISA implementation in use with the
// version it reports, and a bounded diagnostic log of the last operations that survives a crash.
#pragma once

#include "instio/Visa.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zep {

// A VISA version attribute (major in the upper 12 bits, minor in the next 8, sub-minor in the
// lowest 12) as "major.minor.sub".
std::string VisaVersionText(std::uint32_t version);

// "built-in (raw sockets and VXI-11)", or "system library PATH" followed by the implementation
// and VISA standard versions the library reports; "none" without an implementation.
std::string VisaImplementationText(Visa* visa);

// Where the program keeps its state: ZEP_STATE_DIR when set, else zep below XDG_STATE_HOME or
// ~/.local/state (LOCALAPPDATA\ZEP on Windows).
std::filesystem::path UserStateFolder();

// A process as the running markers name it: its id, and what tells it apart from a later process
// that got the same id (on Linux the boot and the start time in clock ticks, on Windows the
// creation time). Empty identity: the process is gone.
std::int64_t CurrentProcessId();
std::string ProcessIdentity(std::int64_t pid);

// The diagnostic log: one line per operation, with its time and the id of the process that wrote
// it (instances share the log), appended and closed at once so a crash loses nothing; the file is
// renamed to ".1" once it passes maxBytes, so the two generations together stay below twice that.
// Each running instance has its own marker file, "running-PID", so the next start can tell that
// one did not end normally.
class DiagnosticLog {
  public:
    explicit DiagnosticLog(std::filesystem::path folder, std::uintmax_t maxBytes = 256 * 1024);

    const std::filesystem::path& File() const { return file_; }
    void Write(std::string_view text);

    // Marks this process as running. Returns the ids of the processes whose markers remain though
    // they are gone (they did not end with Stop); their markers are removed, so each is reported
    // by one start only. Markers of instances still running are left alone.
    std::vector<std::int64_t> Start();
    // Removes this process's marker, and no other.
    void Stop();
    const std::filesystem::path& Marker() const { return marker_; }

    // The last lines of the log (the older generation first), at most maxLines.
    std::vector<std::string> Tail(size_t maxLines) const;

    // On a fatal signal, writes the signal and the caller stack into the log (not on Windows).
    void InstallCrashHandler();

  private:
    std::filesystem::path folder_;
    std::filesystem::path file_;
    std::filesystem::path marker_;
    std::uintmax_t maxBytes_;
};

} // namespace zep
