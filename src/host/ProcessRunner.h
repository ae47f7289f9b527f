// Starting the programs of the DOSCommand and Shell lines: one waited for with its whole output
// captured, one started and left to run. Behind the host so that tests can stand in for it.
#pragma once

#include "host/Host.h"

#include <functional>
#include <string>

namespace zep {

struct ProcessResult {
    bool Started = false;
    bool Stopped = false; // ended by the run's stop
    int ExitCode = -1;
    int Signal = 0; // the signal that ended it; 0 when it exited
    // Standard output and standard error of every command of the line, in the order written; each
    // line ended by a line feed only, the last one without it.
    std::string Output;
    bool Cut = false;  // the output was longer than the cap: Output holds its start
    std::string Error; // why the program could not be started
};

class ProcessRunner {
  public:
    virtual ~ProcessRunner() = default;
    // Runs the command line through the system's command interpreter and waits for it, letting
    // events run (host.Pause) meanwhile; stopRequested is asked between pauses, and a stop ends the
    // program with everything it started.
    // The output goes to a temporary file as it is written; at most outputCap bytes of it are kept.
    virtual ProcessResult RunCaptured(const std::string& commandLine, Host& host,
                                      const std::function<bool()>& stopRequested, size_t outputCap) = 0;
    // Starts the command line without waiting for it; false when it could not be started.
    virtual bool StartDetached(const std::string& commandLine) = 0;
};

// The operating system's runner.
ProcessRunner& SystemProcessRunner();

} // namespace zep
