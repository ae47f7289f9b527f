// CreateProcess with pipes; a thread collects the output, so a chatty child never blocks on a full
// pipe, and one writes the input.
#include "ChildProcess.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>

#include <windows.h>

namespace zep::test {

// The pipes are read without blocking, by a polling thread and by every caller that asks for the
// output, so what the pipes hold is read at once, as on POSIX (a blocking read in a thread would
// hold the pipe's lock).
struct ChildProcess::Streams {
    // Guards every field below; the polling thread, Stdout, Stderr, WaitFor and FinishDraining all
    // take it before touching the pipes or the text.
    std::mutex mutex;
    std::condition_variable changed;
    // Index 0 is the child's stdout read end and index 1 its stderr read end; text and closed use
    // the same indexes.
    HANDLE pipe[2] = {nullptr, nullptr};
    // Only ever appended to, so each string holds everything the stream produced since Start.
    std::string text[2];
    // Set once PeekNamedPipe fails, at which point the handle has already been closed; a closed
    // stream is never read again.
    bool closed[2] = {false, false};

    // With mutex held; true when anything changed.
    bool ReadAvailable() {
        // Reports whether any text arrived or any stream closed, so the polling thread notifies
        // waiters only when something changed.
        bool any = false;
        for (int k = 0; k < 2; ++k) {
            // Drains one stream until it is empty or closed before moving on to the other.
            while (!closed[k]) {
                DWORD available = 0;
                // PeekNamedPipe only reports how many bytes are waiting and removes none; it fails
                // once the pipe is broken.
                if (!PeekNamedPipe(pipe[k], nullptr, 0, nullptr, &available, nullptr)) {
                    CloseHandle(pipe[k]); // every writer is gone
                    closed[k] = true;
                    any = true;
                    break;
                }
                // Stops as soon as nothing is waiting, so the caller never sits in ReadFile while
                // holding the mutex.
                if (available == 0) break;
                char buffer[65536];
                DWORD count = 0;
                // Asking for no more than is available makes ReadFile return at once; with 100000
                // bytes waiting, the first pass reads 65536 and the next peek finds 34464.
                if (!ReadFile(pipe[k], buffer, std::min<DWORD>(available, sizeof buffer), &count, nullptr) ||
                    count == 0)
                    break;
                text[k].append(buffer, count);
                any = true;
            }
        }
        return any;
    }
};

namespace {

// One argument as the C runtime's command-line parser reads it back.
std::string Quote(const std::string& argument) {
    // Non-empty arguments without blanks or quotes pass through unchanged, backslashes included;
    // an empty argument falls through and becomes "".
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) return argument;
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count as literal unless a quote follows, so before a quote each one is
        // doubled and one more escapes the quote: a\"b becomes "a\\\"b".
        if (c == '"')
            quoted.append(backslashes * 2 + 1, '\\');
        else
            quoted.append(backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\');
    return quoted + "\"";
}

// This environment with the NAME=VALUE overrides applied, as a block of NUL-ended entries.
std::string EnvironmentBlock(const std::vector<std::string>& overrides) {
    std::vector<std::string> entries;
    if (char* strings = GetEnvironmentStringsA()) {
        for (const char* entry = strings; *entry; entry += std::strlen(entry) + 1) {
            const std::string text = entry;
            // The search starts at index 1, so an entry whose first character is '=' takes its
            // name up to its second '='.
            const std::string name = text.substr(0, text.find('=', 1));
            bool replaced = false;
            for (const std::string& o : overrides)
                replaced = replaced || _stricmp(o.substr(0, o.find('=')).c_str(), name.c_str()) == 0;
            if (!replaced) entries.push_back(text);
        }
        FreeEnvironmentStringsA(strings);
    }
    // Overrides go after the kept entries in their given order; two overrides of one name both
    // stay.
    entries.insert(entries.end(), overrides.begin(), overrides.end());
    std::string block;
    for (const std::string& entry : entries)
        block += entry + '\0';
    // Each entry already ends in a NUL, and this extra NUL ends the block.
    return block + '\0';
}

std::string LastErrorText() {
    char text[512] = "";
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                  GetLastError(), 0, text, sizeof text, nullptr);
    // Trims the line break that FormatMessageA puts at the end of a system message.
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r'))
        --length;
    return std::string(text, length);
}

// Resets the handle to null, so a later call on the same variable does nothing.
void CloseIfOpen(HANDLE& handle) {
    if (handle) CloseHandle(handle);
    handle = nullptr;
}

} // namespace

ChildProcess::~ChildProcess() {
    // Stop runs only while the child may still be alive; draining comes before the process handle
    // is closed.
    if (process_ && !ended_) Stop(0);
    FinishDraining();
    if (process_) CloseHandle(static_cast<HANDLE>(process_));
}

bool ChildProcess::Start(const std::vector<std::string>& arguments, const ChildOptions& options) {
    // One ChildProcess starts at most one child; process_ stays set after the child ends, so Start
    // cannot be called again.
    if (process_ || arguments.empty()) {
        error_ = arguments.empty() ? "no program to start" : "a child is already running";
        return false;
    }
    // All six ends are created inheritable; the loop below strips inheritance from the three ends
    // this process keeps, so the child inherits only its own ends.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr, errRead = nullptr,
           errWrite = nullptr;
    if (!CreatePipe(&inRead, &inWrite, &inherit, 0) || !CreatePipe(&outRead, &outWrite, &inherit, 0) ||
        !CreatePipe(&errRead, &errWrite, &inherit, 0)) {
        error_ = "cannot create a pipe: " + LastErrorText();
        for (HANDLE* h : {&inRead, &inWrite, &outRead, &outWrite, &errRead, &errWrite})
            CloseIfOpen(*h);
        return false;
    }
    // Our ends stay with us.
    for (HANDLE h : {inWrite, outRead, errRead})
        SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);

    // Each argument is quoted so that the child's C runtime splits the line back into the same
    // words.
    std::string commandLine;
    for (const std::string& argument : arguments)
        commandLine += (commandLine.empty() ? "" : " ") + Quote(argument);
    // An ANSI block, because no Unicode flag is passed to CreateProcessA.
    std::string environment = EnvironmentBlock(options.environment);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inRead;
    // With closedOutput the child starts with no valid stdout; outWrite is still closed below, so
    // the stdout read end soon reports closed.
    startup.hStdOutput = options.closedOutput ? INVALID_HANDLE_VALUE : outWrite;
    startup.hStdError = errWrite;
    PROCESS_INFORMATION info{};
    // Wine's process creation fails now and then with "Internal error" when its server is
    // busy; nothing was started then, so trying again is safe. A missing or bad program is
    // reported at once.
    BOOL started = FALSE;
    std::string startError;
    // Up to five attempts, sleeping 50, 100, 150 and 200 ms before the second to fifth.
    for (int attempt = 0; attempt < 5 && !started; ++attempt) {
        if (attempt > 0) Sleep(50 * attempt);
        // CreateProcessA may write into the command line buffer, which is why a non-const
        // std::string buffer is passed.
        started = CreateProcessA(
            nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, environment.data(),
            options.directory.empty() ? nullptr : options.directory.c_str(), &startup, &info);
        if (started) break;
        const DWORD code = GetLastError();
        startError = LastErrorText();
        // These errors come back on every attempt, so the loop stops and reports at once.
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_BAD_EXE_FORMAT ||
            code == ERROR_ACCESS_DENIED || code == ERROR_DIRECTORY)
            break;
    }
    // The child's ends are closed here, so a read end reports closed once every process that
    // inherited the write end has exited.
    for (HANDLE* h : {&inRead, &outWrite, &errWrite})
        CloseIfOpen(*h);
    if (!started) {
        error_ = "cannot run " + arguments[0] + ": " + startError;
        for (HANDLE* h : {&inWrite, &outRead, &errRead})
            CloseIfOpen(*h);
        return false;
    }
    CloseHandle(info.hThread);
    // The mask has just bit cpu set (cpu 3 gives 0b1000), and a failure is ignored.
    if (options.cpu >= 0) SetProcessAffinityMask(info.hProcess, DWORD_PTR{1} << options.cpu); // a hint
    process_ = info.hProcess;
    pid_ = static_cast<pid_t>(info.dwProcessId);
    // Shared with the polling thread, so a thread detached by FinishDraining keeps the Streams
    // alive.
    streams_ = std::make_shared<Streams>();
    streams_->pipe[0] = outRead;
    streams_->pipe[1] = errRead;
    // Polls both pipes and wakes WaitFor callers when anything changed; the thread ends once both
    // streams are closed.
    threads_.emplace_back([streams = streams_] {
        for (;;) {
            {
                std::lock_guard lock(streams->mutex);
                if (streams->ReadAvailable()) streams->changed.notify_all();
                if (streams->closed[0] && streams->closed[1]) return;
            }
            // The sleep is taken outside the lock, so readers and waiters can get in between
            // polls.
            Sleep(2);
        }
    });
    // Writes all of the input, possibly over several WriteFile calls, and stops early if a write
    // fails.
    threads_.emplace_back([pipe = inWrite, input = options.input] {
        size_t written = 0;
        while (written < input.size()) {
            DWORD count = 0;
            if (!WriteFile(pipe, input.data() + written, static_cast<DWORD>(input.size() - written), &count,
                           nullptr))
                break;
            written += count;
        }
        // Closing the write end gives the child end-of-file on stdin; with empty input this
        // happens at once.
        CloseHandle(pipe);
    });
    return true;
}

std::string ChildProcess::Stdout() {
    if (!streams_) return {};
    std::lock_guard lock(streams_->mutex);
    // Collects what the pipe already holds instead of waiting up to 2 ms for the polling thread.
    streams_->ReadAvailable();
    return streams_->text[0];
}

std::string ChildProcess::Stderr() {
    if (!streams_) return {};
    std::lock_guard lock(streams_->mutex);
    streams_->ReadAvailable();
    return streams_->text[1];
}

bool ChildProcess::WaitFor(bool errStream, const OutputTest& test, int timeoutMs) const {
    if (!streams_) return false;
    const int k = errStream ? 1 : 0;
    std::unique_lock lock(streams_->mutex);
    // Wakes on each change notification; it returns once the test passes, once the stream is
    // closed so no more text can come, or when timeoutMs runs out.
    streams_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [&] { return test(streams_->text[k]) || streams_->closed[k]; });
    // The result is the test itself, so a closed stream or a time-out without a match returns
    // false.
    return test(streams_->text[k]);
}

bool ChildProcess::WaitForStdout(const OutputTest& test, int timeoutMs) const {
    return WaitFor(false, test, timeoutMs);
}

bool ChildProcess::WaitForStderr(const OutputTest& test, int timeoutMs) const {
    return WaitFor(true, test, timeoutMs);
}

bool ChildProcess::Running() {
    if (!process_ || ended_) return false;
    DWORD code = 0;
    // A zero wait only polls; the exit code is cached and ended_ stays true from then on, so later
    // calls skip the system.
    if (WaitForSingleObject(static_cast<HANDLE>(process_), 0) == WAIT_OBJECT_0 &&
        GetExitCodeProcess(static_cast<HANDLE>(process_), &code)) {
        ended_ = true;
        exitCode_ = static_cast<int>(code);
    }
    return !ended_;
}

bool ChildProcess::Wait(int timeoutMs) {
    if (!process_ || ended_) return true;
    // A negative time-out is clamped to 0 and becomes a single poll; the result comes from
    // Running, which caches the exit code.
    WaitForSingleObject(static_cast<HANDLE>(process_), static_cast<DWORD>(std::max(timeoutMs, 0)));
    return !Running();
}

// Windows has no signals to send: every one ends the child, with 128 + the number as its status.
void ChildProcess::Signal(int signal) const {
    // SIGTERM, for instance, gives the child the exit status 128 + SIGTERM.
    if (process_ && !ended_) TerminateProcess(static_cast<HANDLE>(process_), static_cast<UINT>(128 + signal));
}

void ChildProcess::Stop(int graceMs) {
    if (!process_) return;
    (void)graceMs; // nothing asks a Windows program to end: it is ended at once
    // A child that already ended keeps its own exit code, and signal_ is left untouched.
    if (Running()) {
        Signal(SIGTERM);
        Wait(10000);
        if (ended_) {
            // Once terminated here, the result reads as a SIGTERM kill with exit code -1,
            // replacing the status set by Signal.
            signal_ = SIGTERM;
            exitCode_ = -1;
        }
    }
    FinishDraining();
}

void ChildProcess::FinishDraining() {
    // Empty once drained, so the call in the destructor after Stop does nothing.
    if (threads_.empty()) return;
    // Output still in the pipes is collected; a grandchild holding them open must not hold us too.
    {
        std::unique_lock lock(streams_->mutex);
        // Waits at most 2 s for both pipes to close, since a process still holding a write end
        // would keep them open.
        streams_->changed.wait_for(lock, std::chrono::seconds(2),
                                   [&] { return streams_->closed[0] && streams_->closed[1]; });
    }
    const bool drained = [&] {
        std::lock_guard lock(streams_->mutex);
        return streams_->closed[0] && streams_->closed[1];
    }();
    // Threads are joined only when both pipes closed; otherwise they are detached and keep their
    // own shared Streams and input copy.
    for (std::thread& thread : threads_) {
        if (drained)
            thread.join();
        else
            thread.detach(); // it owns what it touches
    }
    threads_.clear();
}

ChildResult RunCommandLine(const std::string& line, ChildOptions options, int timeoutMs) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    // Splits like a small shell: quotes have no escapes and join adjacent text, so a"b c"d gives
    // the one word ab cd.
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\'' || c == '"') {
            // An unclosed quote takes the rest of the line.
            const size_t end = line.find(c, i + 1);
            word += line.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
            i = end == std::string::npos ? line.size() : end;
            inWord = true;
        } else if (c == ' ' || c == '\t') {
            // inWord is set by a quote, so '' yields an empty argument.
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(word);
    std::vector<std::string> arguments;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        // Like the later NAME=VALUE check, this applies only before the first program word, so env
        // -u NAME adds the override NAME=.
        if (arguments.empty() && w == "env" && i + 2 < words.size() && words[i + 1] == "-u") {
            options.environment.push_back(words[i + 2] + "="); // an empty value removes it
            i += 2;
        } else if (arguments.empty() && w.find('=') != std::string::npos && w.find('=') > 0) {
            options.environment.push_back(w);
        } else if (w == ">&-") {
            options.closedOutput = true;
        } else {
            arguments.push_back(w);
        }
    }
    return RunChild(arguments, options, timeoutMs);
}

} // namespace zep::test
