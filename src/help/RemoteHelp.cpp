// The option table of zep-remote.
#include "help/ProgramHelp.h"

namespace zep::help {

const Program& RemoteHelp() {
    static const Program program{
        "zep-remote",
        "send remote-control commands to a running ZEP executor",
        "zep-remote connects to a running executor (the desktop application with remote control on, or "
        "zep-cli serve), names itself with MSGTARGET, sends each command in turn and prints every reply, one "
        "per line, until the command's FINISHED reply. After a command answered with an ERROR reply it "
        "sends no further command.",
        {{"",
          "Sends remote-control commands to a running executor and prints every reply.",
          {{"--socket", "PATH",
            "the executor's socket (else ZEP_REMOTE_SOCKET or the default; on Windows its window file)"},
           {"--timeout", "SECONDS", "how long all commands may take together (default 60)"},
           {"COMMAND::ARGUMENT", "", "a remote-control command, as SELGROUP::Receiver or RUN::", true,
            true}}}},
        "0 every command finished without an ERROR reply; 1 a reply was an ERROR (COMMAND::ERROR:... or "
        "EXECUTION::ERROR::...), a time-out, a lost connection or another controller took over; 2 nothing "
        "listens, the listener is another user's, or bad usage",
        {{"ZEP_REMOTE_SOCKET", "the executor's socket"}},
    };
    return program;
}

} // namespace zep::help
