// The command kinds the sequencer carries out itself: comments, messages, calculations, limits,
// waits, operating-system commands and file appends.
#include "sequencer/KindLines.h"
#include "common/StringOp.h"
#include "host/ProcessRunner.h"
#include "report/ValueFormat.h"

#include "sequencer/BlockRun.h"
#include "sequencer/LineLimits.h"
#include "sequencer/VariableSubstitution.h"
#include "testdef/ResultKinds.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace zep {

namespace {

using namespace std::chrono_literals;

// Splits "name = equation" at the first "=".
bool SplitAssignment(std::string_view text, std::string& left, std::string& right) {
    const size_t equals = text.find('=');
    if (equals == std::string_view::npos) return false;
    left = TrimBlanks(text.substr(0, equals));
    right = TrimBlanks(text.substr(equals + 1));
    return true;
}

// Appends the text and a line feed; the system's reason when that fails.
std::string AppendLine(const std::filesystem::path& path, const std::string& text) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return "is a folder";
#ifndef _WIN32
    // Opened without blocking: a FIFO nobody reads would otherwise hold the run in the open.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return errno == ENXIO ? std::string("nobody reads it") : std::strerror(errno);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const std::string line = text + "\n";
    for (size_t done = 0; done < line.size();) {
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const std::string reason = std::strerror(errno);
            ::close(fd);
            return reason;
        }
        done += static_cast<size_t>(n);
    }
    return ::close(fd) == 0 ? std::string() : std::strerror(errno);
#else
    FILE* file = std::fopen(path.string().c_str(), "ab");
    if (!file) return std::strerror(errno);
    const std::string line = text + "\n";
    const bool written = std::fwrite(line.data(), 1, line.size(), file) == line.size();
    const int writeError = errno;
    const bool closed = std::fclose(file) == 0;
    if (!written) return std::strerror(writeError);
    if (!closed) return std::strerror(errno);
    return {};
#endif
}

// A failed command's output for its error detail: each line after a CR LF, the last 4000 bytes at
// most (what it wrote last is what says why it failed).
std::string OutputLines(std::string_view output) {
    constexpr size_t Most = 4000;
    if (output.size() > Most) output = output.substr(output.size() - Most);
    std::string lines;
    for (const char c : output) {
        if (c == '\n')
            lines += "\r\n";
        else if (c != '\r')
            lines += c;
    }
    return lines.empty() ? lines : "\r\n" + lines;
}

} // namespace

std::string FormatLineValue(const CommandLine& line, const ResultValue& value, const FormatOptions& format) {
    const ResultForm& result = line.Result;
    if (result.Kind == ResultKind::String)
        return AntFormat(value.Value, result.Kind, result.Argument, !result.NoScaling, format, result.Format);
    return AntFormatCompact(value.Value, result.Kind, result.Argument, !result.NoScaling, format,
                            result.Format);
}

void KindLineRunner::Fail(const CommandLine& line, LineRun& state, OutcomeKind kind,
                          std::string_view detail) {
    while (!detail.empty() && (detail.back() == '\r' || detail.back() == '\n'))
        detail.remove_suffix(1);
    SetOutcome(state, kind, detail);
    state.Status = LineStatus::Done;
    state_.Blocks[static_cast<size_t>(line.BlockIndex)].ErrorFlag = true;
    ShowInstrumentError(context_, line, state,
                        StandardCommandKinds()[static_cast<size_t>(-line.InstrumentIndex - 1)].Keyword);
    stop_.LineFailed(context_.Options.StopOnBlockError);
}

void KindLineRunner::Run(const CommandLine& line, LineRun& state, int loopCount) {
    const int kind = -line.InstrumentIndex;
    state.LastTime = -1.0F;
    SetOutcome(state, OutcomeKind::Ok);
    state.Status = LineStatus::Running;
    switch (kind) {
    case CommandKindCode::Comment:
        WriteComment(context_, line, loopCount);
        break;
    case CommandKindCode::Message:
        host_.MessageBox(line.CommandText, MsgStyle::Information, model_.SelectedTestText);
        break;
    case CommandKindCode::Calculator:
        RunCalculator(line, state, loopCount);
        break;
    case CommandKindCode::Limit:
        RunLimit(line, state, loopCount);
        break;
    case CommandKindCode::Wait:
        RunWait(line, state);
        break;
    case CommandKindCode::DOSCommand:
        RunProgram(line, state);
        break;
    case CommandKindCode::Shell:
        // Started and left to run: only a start that fails is known.
        if (!host_.Processes().StartDetached(line.CommandText))
            Fail(line, state, OutcomeKind::ShellError, "\"" + line.CommandText + "\" could not be started");
        break;
    case CommandKindCode::Store:
        RunStore(line, state);
        break;
    default:
        // A line that does nothing must not pass as if it had done what it names.
        Fail(line, state, OutcomeKind::ShellError,
             "ProcessCall is not supported: a DOSCommand line runs a program and waits for its end");
        break;
    }
    state.Status = LineStatus::Done;
}

void KindLineRunner::RunCalculator(const CommandLine& line, LineRun& state, int loopCount) {
    std::string name, equation;
    if (!SplitAssignment(line.CommandText, name, equation)) equation = line.CommandText;
    std::string error;
    bool isFile = false;
    const std::string value = EvaluateEquation(model_, equation, error, isFile);
    // A line whose result is a number holds a number or nothing: a text variable taken whole is no
    // number either.
    if (error.empty() && line.Result.Kind == ResultKind::Number && (isFile || !IsPlainNumber(value)))
        error = "the equation \"" + equation + "\" gives \"" + Excerpt(value) + "\", not a number";
    if (!error.empty()) {
        notifier_.ReportError(error, true);
        state.Result.Value.clear();
        state.Result.RawValue.clear();
        state.Result.ValueText.clear();
        // An equation that fails measures nothing: its variable must not keep an old value.
        if (!name.empty()) MarkNotMeasured(model_, name);
        Fail(line, state, OutcomeKind::ParseError, error);
        return;
    }
    state.Result.Value = value;
    state.Result.RawValue = value;
    state.Result.ValueText = FormatLineValue(line, state.Result, context_.Options.Format);
    if (!name.empty()) {
        ResultSpec stored{line.Result, state.Result};
        stored.NotMeasured = false;
        SetRunVariable(model_, name, stored);
    }
    WriteCalculation(context_, line, state, loopCount);
}

void KindLineRunner::RunLimit(const CommandLine& line, LineRun& state, int loopCount) {
    // "a < X and X < b" is evaluated as its conditions, each a number that is true when not 0; the
    // evaluator itself knows "and" only as the function "and(a; b)".
    std::string error;
    bool passed = true;
    std::string value;
    const std::vector<std::string> terms = AndTerms(line.CommandText);
    for (const std::string& term : terms) {
        bool isFile = false;
        std::string termError;
        if (TrimBlanksView(term).empty()) {
            error += (error.empty() ? "" : "\r\n") + ("an empty condition in \"" + line.CommandText + "\"");
            continue;
        }
        value = EvaluateEquation(model_, term, termError, isFile);
        if (termError.empty() && (isFile || !IsPlainNumber(value) || !std::isfinite(LeadingNumber(value))))
            termError = "the condition \"" + term + "\" gives \"" + Excerpt(value) + "\", not a number";
        if (!termError.empty()) {
            error += (error.empty() ? "" : "\r\n") + termError;
            continue;
        }
        passed = passed && LeadingNumber(value) != 0;
    }
    if (!error.empty()) {
        notifier_.ReportError(error, true);
        state.Result.Value.clear();
        state.Result.ValueText.clear();
        Fail(line, state, OutcomeKind::ParseError, error);
        return;
    }
    state.Result.Value = terms.size() == 1 ? value : passed ? "1" : "0";
    // The verdict stays with the line for the run's results and the command list.
    if (!passed) state.LastVerdict = Verdict::Failed;
    state.Result.ValueText = LimitText(state.LastVerdict);
    if (!passed) state.ErrorText = LimitText(state.LastVerdict);
    WriteLimit(context_, line, loopCount, passed ? 1.0 : 0.0);
}

void KindLineRunner::RunWait(const CommandLine& line, LineRun& state) {
    const double ms = std::clamp(LeadingNumber(line.CommandText), 0.0, 30.0 * 24 * 3600 * 1000);
    const HostTime start = host_.Now();
    WaitMilliseconds(ms);
    // A stopped wait reports the time it waited.
    const double waited = std::chrono::duration<double, std::milli>(host_.Now() - start).count();
    const bool stopped = stop_.Stopping() && waited < ms;
    const double time = stopped ? waited : ms;
    state.LastTime = static_cast<float>(time);
    state.TimeHistory.push_back(time);
    if (stopped) SetOutcome(state, OutcomeKind::Aborted, "the run was stopped during the wait");
}

void KindLineRunner::RunProgram(const CommandLine& line, LineRun& state) {
    const ProcessResult result = host_.Processes().RunCaptured(
        line.CommandText, host_, [this] { return stop_.Stopping(); }, maxOutputBytes_);
    state.Result.Value = result.Output;
    state.Result.RawValue = result.Output;
    const std::string cut =
        result.Cut ? "output cut at " + std::to_string(maxOutputBytes_) + " bytes" : std::string();
    if (!result.Started) {
        Fail(line, state, OutcomeKind::ShellError, result.Error);
        return;
    }
    if (result.Stopped) {
        SetOutcome(state, OutcomeKind::Aborted, "the run was stopped while the command ran");
        return;
    }
    // A failed command has no value, but what it wrote stays with its error, in the report and
    // the results: it is what says why.
    const std::string output = OutputLines(result.Output);
    if (result.Signal != 0) {
        Fail(line, state, OutcomeKind::ShellError,
             "\"" + line.CommandText + "\" was ended by signal " + std::to_string(result.Signal) +
                 (cut.empty() ? "" : "; " + cut) + output);
        return;
    }
    if (result.ExitCode != 0) {
        const std::string status = result.ExitCode < 0 ? std::string("an unknown exit status")
                                                       : "exit status " + std::to_string(result.ExitCode);
        const std::string hint = result.ExitCode == 127   ? " (the program was not found)"
                                 : result.ExitCode == 126 ? " (the program could not be run)"
                                                          : "";
        Fail(line, state, OutcomeKind::ShellError,
             "\"" + line.CommandText + "\" ended with " + status + hint + (cut.empty() ? "" : "; " + cut) +
                 output);
        return;
    }
    state.ErrorDetail = cut;
}

void KindLineRunner::RunStore(const CommandLine& line, LineRun& state) {
    std::string name, file;
    ResultSpec spec;
    int source = 0;
    std::string failure;
    if (!SplitAssignment(line.CommandText, name, file)) {
        failure = "no \"variable = file\" in \"" + line.CommandText + "\"";
    } else if (!FindVariable(model_, name, spec, source)) {
        failure = "variable <" + name + "> not defined";
    } else if (spec.NotMeasured) {
        failure = "variable <" + name + "> was not measured";
    } else {
        std::filesystem::path path(file);
        if (path.is_relative() && !model_.TestDirectory.empty())
            path = std::filesystem::path(model_.TestDirectory) / path;
        if (std::string reason = AppendLine(path, spec.RawValue); !reason.empty())
            failure = "cannot append to " + path.string() + ": " + reason;
    }
    if (!failure.empty()) Fail(line, state, OutcomeKind::StoreError, failure);
}

void KindLineRunner::WaitMilliseconds(double ms) {
    const HostTime start = host_.Now();
    const auto wanted = std::chrono::duration<double, std::milli>(ms);
    // The stop ends a wait too.
    while (!stop_.Stopping()) {
        const auto elapsed = std::chrono::duration<double, std::milli>(host_.Now() - start);
        if (elapsed > wanted) return;
        const auto left = std::chrono::duration_cast<HostTime>(wanted - elapsed) + 1us;
        host_.Pause(std::min<HostTime>(left, 10ms));
    }
}

} // namespace zep
