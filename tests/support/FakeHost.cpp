/*
 * A scripted test host that answers message and input boxes from queues while recording each call,
 * runs a virtual clock over a timer queue, and logs every view call as one line of text. The clock
 * moves only through ProcessEvents, Pause and Advance; each of them fires due timers in order of
 * due time, and each calls TimerQueue::FireDue. ProcessEvents and Pause also run at most one
 * scripted user action from the events queue before touching the clock. Tests inspect the public
 * vectors and counters afterwards.
 */
#include "FakeHost.h"

#include <algorithm>

namespace zep::test {

int FakeHost::MessageBox(std::string_view text, int style, std::string_view title) {
    boxes.push_back({std::string(text), style, std::string(title)});
    // With no scripted answers left, every box returns Ok.
    if (answers.empty()) return MsgAnswer::Ok;
    const int answer = answers.front();
    answers.pop_front();
    return answer;
}

std::optional<std::string> FakeHost::InputBox(std::string_view prompt, std::string_view title,
                                              std::string_view defaultAnswer) {
    inputs.push_back({std::string(prompt), std::string(title), std::string(defaultAnswer)});
    // With no scripted answers left, every input box reads as cancelled.
    if (inputAnswers.empty()) return std::nullopt;
    auto answer = std::move(inputAnswers.front());
    inputAnswers.pop_front();
    return answer;
}

void FakeHost::DeliverPendingStop() {
    // The stop is cleared before it runs, so it is delivered once and a new stop it sets is kept
    // for next time.
    if (auto stop = std::exchange(pendingStop, nullptr)) stop();
}

void FakeHost::ProcessEvents() {
    ++rounds;
    const bool acted = !events.empty();
    if (acted) {
        auto event = std::move(events.front());
        events.pop_front();
        event();
    }
    // The clock moves on only in a round where no action ran and no timer was due, so scripted
    // actions see time stand still.
    if (timers_.FireDue(now_) > 0 || acted || !autoAdvance) return;
    const auto next = timers_.NextDue();
    // Never moves backwards; with nothing pending it steps by idleStep, so waiting loops end after
    // finitely many rounds.
    now_ = next ? std::max(now_, *next) : now_ + idleStep;
    timers_.FireDue(now_);
}

void FakeHost::Pause(HostTime duration) {
    ++pauses;
    // Like a ProcessEvents round, a pause runs at most one scripted action before time passes.
    if (!events.empty()) {
        auto event = std::move(events.front());
        events.pop_front();
        event();
    }
    Advance(duration);
}

TimerId FakeHost::StartTimer(HostTime delay, TimerCallback callback) {
    return timers_.Start(now_, delay, std::move(callback));
}

void FakeHost::Advance(HostTime delay) {
    const HostTime end = now_ + delay;
    while (true) {
        const auto next = timers_.NextDue();
        // NextDue is asked again on each pass, so timers started by callbacks inside the window
        // fire too; from 0, timers at 3 and 7 and Advance(5) fire the one at 3, end at 5 and keep
        // 7 pending.
        if (!next || *next > end) break;
        now_ = std::max(now_, *next);
        timers_.FireDue(now_);
    }
    now_ = end;
}

void FakeHost::BlockStatus(int blockIndex, std::string_view state) {
    viewLog.push_back("BlockStatus " + std::to_string(blockIndex) + " " + std::string(state));
}
void FakeHost::MarkCommand(int lineIndex) {
    viewLog.push_back("MarkCommand " + std::to_string(lineIndex));
}
void FakeHost::NextStep(std::string_view text) {
    viewLog.push_back("NextStep " + std::string(text));
}
void FakeHost::ClearScanLines() {
    viewLog.push_back("ClearScanLines");
}
void FakeHost::ScanLine(std::string_view text) {
    viewLog.push_back("ScanLine " + std::string(text));
}
void FakeHost::Indicator(ViewIndicator which, bool on) {
    // Both name arrays are indexed by the enum's value, so their order must follow the enum's
    // declaration.
    static constexpr const char* Names[] = {"busy", "error", "link lost", "run", "scan", "remote colours"};
    viewLog.push_back("Indicator " + std::string(Names[static_cast<int>(which)]) + (on ? " on" : " off"));
}
void FakeHost::Progress(ProgressKind kind, std::string_view what, int done, int total) {
    static constexpr const char* Kinds[] = {"done", "line", "loop", "scan"};
    viewLog.push_back("Progress " + std::string(Kinds[static_cast<int>(kind)]) + " " + std::string(what) +
                      " " + std::to_string(done) + "/" + std::to_string(total));
}
void FakeHost::RunFinished(Verdict verdict) {
    viewLog.push_back("RunFinished " + std::string(VerdictName(verdict)));
}
void FakeHost::TestCaseReloaded() {
    viewLog.push_back("TestCaseReloaded");
}

} // namespace zep::test
