// Waiting in a test for what it needs (a line in a log, a state, a reply, a child that ended) instead
// of sleeping a fixed time and hoping it came. The limit only costs time when the test fails, so it is
// generous: a loaded machine must never fail a test that is right.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace zep::test {

// Tries the condition every few milliseconds until it holds (true) or the limit has passed (false).
inline bool WaitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds limit = std::chrono::seconds(20),
                    std::chrono::milliseconds every = std::chrono::milliseconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(every);
    }
    return true;
}

} // namespace zep::test
