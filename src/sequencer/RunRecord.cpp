// Verdicts of lines, blocks and runs.
#include "sequencer/RunRecord.h"

#include <cstdio>
#include <ctime>
#include <random>

namespace zep {

std::string_view LineStateName(LineState state) {
    switch (state) {
    case LineState::Done:
        return "done";
    case LineState::Aborted:
        return "aborted";
    case LineState::Suppressed:
        return "suppressed";
    case LineState::NoControl:
        return "no control";
    case LineState::NotRun:
        break;
    }
    return "not run";
}

std::string_view BlockStateName(BlockState state) {
    switch (state) {
    case BlockState::Done:
        return "done";
    case BlockState::Aborted:
        return "aborted";
    case BlockState::NotRun:
        break;
    }
    return "not run";
}

std::string UtcText(std::chrono::system_clock::time_point time) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
    std::tm parts{};
#ifdef _WIN32
    gmtime_s(&parts, &seconds);
#else
    gmtime_r(&seconds, &parts);
#endif
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                  static_cast<int>(((ms % 1000) + 1000) % 1000));
    return buffer;
}

std::string MakeRunId(std::chrono::system_clock::time_point started, std::string_view station) {
    std::string time = UtcText(started).substr(0, 19);
    std::erase(time, ':');
    std::erase(time, '-');
    static constexpr char digits[] = "0123456789abcdef";
    std::random_device device;
    std::mt19937_64 engine((static_cast<uint64_t>(device()) << 32) ^ device());
    std::string random;
    for (int i = 0; i < 12; ++i)
        random += digits[engine() % 16];
    return time + "Z-" + std::string(station) + "-" + random;
}

Verdict BlockVerdict(const BlockRecord& block, bool stoppedInIt) {
    if (stoppedInIt) return Verdict::Aborted;
    // A message on a block says why it did not run or what failed before its lines.
    if (!block.Message.empty()) return Verdict::Error;
    if (block.State == BlockState::NotRun) return Verdict::NotRun;
    Verdict verdict = Verdict::Passed;
    for (const auto& line : block.Lines)
        if (line.Worst == Verdict::Error || line.Worst == Verdict::Failed)
            verdict = Worse(verdict, line.Worst);
    return verdict;
}

Verdict RunVerdict(const RunRecord& run) {
    if (run.Stopped) return Verdict::Aborted;
    Verdict verdict = Verdict::NotRun;
    for (const auto& block : run.Blocks)
        if (block.Result != Verdict::NotRun) verdict = Worse(verdict, block.Result);
    return verdict;
}

} // namespace zep
