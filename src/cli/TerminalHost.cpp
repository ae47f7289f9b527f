#include "cli/TerminalHost.h"

#include "common/StringOp.h"
#include "common/Utf8.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>
#include <unistd.h>

#ifndef _WIN32
#include <poll.h>
#endif

namespace zep::cli {

namespace {

volatile std::sig_atomic_t interrupted = 0;

extern "C" void NoteInterrupt(int) {
    interrupted = 1;
}

bool IsTerminal(std::FILE* stream) {
    return stream != nullptr && ::isatty(::fileno(stream)) == 1;
}

// Box texts join their lines with CR LF; a terminal line ends with LF alone.
std::string LinesOf(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

} // namespace

std::string ForStream(std::FILE* stream, std::string_view text) {
    return IsTerminal(stream) ? utf8::ForTerminal(text) : std::string(text);
}

void WriteOut(std::string_view text) {
    const std::string out = ForStream(stdout, text);
    std::fwrite(out.data(), 1, out.size(), stdout);
}

TerminalHost::TerminalHost(std::FILE* in, std::FILE* out, std::FILE* err)
    : in_(in), out_(out), err_(err), inTerminal_(IsTerminal(in)), outTerminal_(IsTerminal(out)),
      errTerminal_(IsTerminal(err)) {
#ifndef _WIN32
    // Unbuffered, so that what the descriptor says is ready is all there is to read: an answer is
    // waited for together with the stop.
    if (in_ == stdin) std::setvbuf(in_, nullptr, _IONBF, 0);
#endif
}

int TerminalHost::ReadInputChar() {
#ifndef _WIN32
    const int fd = ::fileno(in_);
    while (fd >= 0) {
        if (interrupted) return EOF;
        pollfd ready{fd, POLLIN, 0};
        const int n = ::poll(&ready, 1, 10);
        if (n > 0) break;
        if (n < 0 && errno != EINTR) break;
    }
#endif
    const int c = std::fgetc(in_);
    // A signal while reading ends the answer as the end of input would.
    if (c == EOF) std::clearerr(in_);
    return c;
}

int TerminalHost::MessageBox(std::string_view text, int style, std::string_view title) {
    EndProgressLine();
    std::string line = Concat({"[", title, "] ", LinesOf(text)});
    if (errTerminal_) line = utf8::ForTerminal(line);
    std::fprintf(err_, "%s\n", line.c_str());
    std::fflush(err_);
    const int buttons = style & 0xF;
    return buttons == MsgStyle::YesNo || buttons == 3 ? MsgAnswer::No : MsgAnswer::Ok; // 3: yes, no, cancel
}

std::optional<std::string> TerminalHost::InputBox(std::string_view prompt, std::string_view title,
                                                  std::string_view defaultAnswer) {
    EndProgressLine();
    if (inputsEmpty_) return std::nullopt;
    if (inTerminal_ && errTerminal_) {
        std::string ask = Concat({"[", title, "] ", LinesOf(prompt)});
        if (!defaultAnswer.empty()) ask += " [" + std::string(defaultAnswer) + "]";
        std::fprintf(err_, "%s: ", utf8::ForTerminal(ask).c_str());
        std::fflush(err_);
    }
    std::string answer;
    int c = 0;
    while ((c = ReadInputChar()) != EOF && c != '\n')
        answer += static_cast<char>(c);
    // Stopped while waiting for the answer: no answer, the stop is seen at the next round.
    if (interrupted) return std::nullopt;
    if (c == EOF && answer.empty()) return std::nullopt;
    if (!answer.empty() && answer.back() == '\r') answer.pop_back();
    return answer;
}

void TerminalHost::SetInterruptHandler(std::function<void()> handler) {
    interrupt_ = std::move(handler);
#ifdef _WIN32
    std::signal(SIGINT, NoteInterrupt);
    std::signal(SIGTERM, NoteInterrupt);
#else
    // Without SA_RESTART: a call that blocks (an open, a read) returns when the signal comes, so the
    // stop is seen at once and not after the call ends by itself.
    struct sigaction action {};
    action.sa_handler = NoteInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
#endif
}

bool TerminalHost::StopSignalled() {
    return interrupted != 0;
}

void TerminalHost::CheckInterrupt() {
    if (!interrupted || !interrupt_) return;
    interrupted = 0;
    interrupt_();
}

void TerminalHost::ProcessEvents() {
    CheckInterrupt();
    timers_.FireDue(Now());
    for (size_t i = 0; i < sources_.size(); ++i)
        sources_[i]();
}

void TerminalHost::DeliverPendingStop() {
    CheckInterrupt();
    // What a controller's connection carries is read too, as a round of events would.
    for (size_t i = 0; i < sources_.size(); ++i)
        sources_[i]();
}

void TerminalHost::Pause(HostTime duration) {
    PauseInRounds(*this, timers_, duration, [](HostTime wait) { std::this_thread::sleep_for(wait); });
}

HostTime TerminalHost::Now() const {
    return std::chrono::duration_cast<HostTime>(std::chrono::steady_clock::now().time_since_epoch());
}

TimerId TerminalHost::StartTimer(HostTime delay, TimerCallback callback) {
    return timers_.Start(Now(), delay, std::move(callback));
}

void TerminalHost::ScanLine(std::string_view text) {
    if (!showScanLines_) return;
    EndProgressLine();
    const std::string line = outTerminal_ ? utf8::ForTerminal(text) : std::string(text);
    std::fprintf(out_, "%s\n", line.c_str());
    std::fflush(out_);
}

void TerminalHost::NextStep(std::string_view text) {
    if (text.empty() || !next_) return;
    EndProgressLine();
    const std::string line = "[NEXT] " + LinesOf(text);
    std::fprintf(err_, "%s\n", errTerminal_ ? utf8::ForTerminal(line).c_str() : line.c_str());
    std::fflush(err_);
    for (int c = 0; (c = ReadInputChar()) != EOF && c != '\n';) {
    }
    next_();
}

void TerminalHost::Progress(ProgressKind kind, std::string_view what, int done, int total) {
    if (!errTerminal_) return;
    if (kind == ProgressKind::Done || total <= 0) {
        EndProgressLine();
        return;
    }
    const char* unit = kind == ProgressKind::Line ? ", line" : kind == ProgressKind::Loop ? ", loop" : "";
    std::fprintf(err_, "\r\033[K%s%s %d of %d", utf8::ForTerminal(what).c_str(), unit, done, total);
    std::fflush(err_);
    progressShown_ = true;
}

void TerminalHost::EndProgressLine() {
    if (!progressShown_) return;
    std::fprintf(err_, "\r\033[K");
    progressShown_ = false;
}

} // namespace zep::cli
