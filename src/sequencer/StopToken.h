// Whether the run is to end: the run's stop (button, Esc, Ctrl+C, SIGTERM, remote STOP) or the
// block-error flag (a failing line while StopOnBlockError is on). Checked before every line starts,
// after the host has delivered a stop that came while a call blocked, so no line starts after one.
#pragma once

#include "host/Host.h"

namespace zep {

class StopToken {
  public:
    StopToken(Host& host, const bool& stop, bool& blockError)
        : host_(host), stop_(stop), blockError_(blockError) {}

    // Before a line starts: a stop still waiting in the host is taken first.
    bool BeforeLine();
    // Without asking the host.
    bool Stopping() const { return stop_ || blockError_; }
    // The run itself was stopped (not only the block ended by an error).
    bool RunStopped() const { return stop_; }
    // A line ended in an error: with StopOnBlockError on, the block ends with it.
    void LineFailed(bool stopOnBlockError) {
        if (stopOnBlockError) blockError_ = true;
    }

  private:
    Host& host_;
    const bool& stop_;
    bool& blockError_;
};

} // namespace zep
