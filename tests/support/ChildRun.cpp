// The one-call runner over either platform's ChildProcess.
#include "ChildProcess.h"

namespace zep::test {

ChildResult RunChild(const std::vector<std::string>& arguments, const ChildOptions& options, int timeoutMs) {
    ChildResult result;
    ChildProcess child;
    if (!child.Start(arguments, options)) {
        result.err = child.Error();
        return result;
    }
    if (!child.Wait(timeoutMs)) {
        result.timedOut = true;
        child.Stop(0);
    }
    child.Stop(0); // collects the rest of the output
    result.exitCode = child.ExitCode();
    result.signal = child.TermSignal();
    result.out = child.Stdout();
    result.err = child.Stderr();
    return result;
}

} // namespace zep::test
