/*
 * Builds the frame's window-free texts: the caption, the reading of the command line, the
 * test-case facts for the information box and the editor's command line, plus a check for an empty
 * folder. The functions stand alone and share no state. Every date passes through DateText, which
 * formats a time_t in local time, and file stamps reach it through ToTimeT.
 */
#include "app/MainStart.h"

#include "common/LocalTime.h"
#include "common/StringOp.h"
#include "settings/Settings.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <system_error>

#include <sys/stat.h>

namespace zep::app {

namespace fs = std::filesystem;

std::string GetMainCaption(std::string_view title, std::string_view version, std::string_view date) {
    std::string caption = "Veltmark  ";
    caption += title;
    caption += " v";
    caption += version;
    caption += " from ";
    caption += date;
    return caption;
}

namespace {

// Local time as dd.mm.yyyy, with hh:mm:ss appended when withClock; the longest result is 19
// characters, well inside the 32-byte buffer.
std::string DateText(std::time_t time, bool withClock) {
    const std::tm local = LocalTime(std::chrono::system_clock::from_time_t(time));
    char text[32];
    if (withClock)
        std::strftime(text, sizeof text, "%d.%m.%Y %H:%M:%S", &local);
    else
        std::strftime(text, sizeof text, "%d.%m.%Y", &local);
    return text;
}

// Moves a file-clock stamp onto the system clock at system_clock's precision so that to_time_t
// accepts it.
std::time_t ToTimeT(fs::file_time_type stamp) {
    const auto system = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
        std::chrono::file_clock::to_sys(stamp));
    return std::chrono::system_clock::to_time_t(system);
}

} // namespace

std::string FileDate(const fs::path& path) {
    // A missing or unreadable file sets the error code instead of throwing and yields an empty
    // text.
    std::error_code error;
    const auto stamp = fs::last_write_time(path, error);
    if (error) return {};
    return DateText(ToTimeT(stamp), false);
}

StartCommandLine ReadCommandLine(std::string_view line) {
    StartCommandLine result;
    std::string rest(line);
    // Every occurrence is removed, and each search starts again from the front of what is left:
    // "/DEBUG a /DEBUG" gives Debug true and Path "a".
    for (size_t at = rest.find(DebugSwitch); at != std::string::npos; at = rest.find(DebugSwitch)) {
        result.Debug = true;
        rest.erase(at, DebugSwitch.size());
    }
    // Only blanks left means Path stays empty; otherwise only the outer blanks go, and inner
    // blanks stay part of the path.
    const size_t first = rest.find_first_not_of(' ');
    if (first == std::string::npos) return result;
    result.Path = rest.substr(first, rest.find_last_not_of(' ') - first + 1);
    return result;
}

std::string MainStatusText(const std::string& testCasePath, const std::string& testFolder,
                           const std::string& testSet) {
    std::string created;
    std::string modified;
    std::string size;
    struct stat info {};
    // With no path or a failed stat the three fact fields stay empty, but the text still lists
    // every label.
    if (!testCasePath.empty() && ::stat(testCasePath.c_str(), &info) == 0) {
        // The creation date where the file system keeps one; else the last status change.
#if defined(__APPLE__)
        created = DateText(info.st_birthtime, true);
#else
        created = DateText(info.st_ctime, true);
#endif
        modified = DateText(info.st_mtime, true);
        size = std::to_string(static_cast<long long>(info.st_size));
    }
    std::string text;
    text += "Test File:\t\t" + testCasePath + "\r\n";
    text += "Test Set Folder:\t" + testFolder + "\r\n";
    text += "Test Set File:\t" + testSet + "\r\n";
    text += "\r\n";
    text += "File created:\t" + created + "\r\n";
    text += "File last modified:\t" + modified + "\r\n";
    text += "File size:\t\t" + size + " byte\r\n";
    return text;
}

std::string EditTestSetCommand(std::string_view editor, std::string_view path) {
    std::string command(editor);
#ifndef _WIN32
    // Settings written on Windows name its notepad, which no other system has.
    const std::string program = TrimBlanks(command);
    // The trimmed text is only compared; any other editor is kept exactly as given.
    if (program.empty() || EqualsIgnoreCase(program, "notepad.exe") || EqualsIgnoreCase(program, "notepad"))
        command = DefaultTestCaseEditor();
#endif
    // Quoting keeps a path with blanks as one argument to the editor.
    command += " \"";
    command += path;
    command += "\"";
    return command;
}

bool FolderHoldsFiles(const fs::path& folder) {
    std::error_code error;
    // A folder that cannot be opened counts as holding nothing, like an empty one; only the first
    // entry is looked at.
    fs::directory_iterator it(folder, error);
    return !error && it != fs::directory_iterator();
}

} // namespace zep::app
