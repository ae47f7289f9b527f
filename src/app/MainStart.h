// The application frame's own texts and rules, free of windows: the main caption, the command
// line's "/DEBUG", the file facts of a test case and the editor's command line.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zep::app {

inline constexpr std::string_view AppTitle = "ZEP";
inline constexpr std::string_view DebugSwitch = "/DEBUG";

// "Veltmark  " + title + " v" + version + " from " + the date dd.mm.yyyy.
std::string GetMainCaption(std::string_view title, std::string_view version, std::string_view date);
// The modification date of a file as dd.mm.yyyy; empty when it cannot be read.
std::string FileDate(const std::filesystem::path& path);

// The command line after "/DEBUG" (exact, case-sensitive, anywhere) is taken out of it.
struct StartCommandLine {
    bool Debug = false;
    std::string Path;
};
// Arguments are joined with blanks as the command line held them. Blanks left at either end once
// the switch is gone are dropped: "zep /DEBUG file" opens "file".
StartCommandLine ReadCommandLine(std::string_view line);

// The text of the "Information on current selected test case" box.
std::string MainStatusText(const std::string& testCasePath, const std::string& testFolder,
                           const std::string& testSet);

// The editor's command line for the test-set file: editor + " \"" + path + "\"". Outside Windows
// an empty editor or Windows' notepad is the system's default editor (DefaultTestCaseEditor).
std::string EditTestSetCommand(std::string_view editor, std::string_view path);

// True when the folder holds at least one entry (a missing folder holds none).
bool FolderHoldsFiles(const std::filesystem::path& folder);

} // namespace zep::app
