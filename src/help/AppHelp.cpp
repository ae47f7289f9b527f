// The option table of zep, the desktop application.
#include "help/ProgramHelp.h"

namespace zep::help {

const Program& AppHelp() {
    static const Program program{
        "zep",
        "the desktop test executor for remote-controlled measurement instruments",
        "zep opens a test set, finds the instruments it needs through VISA and runs the blocks of its tests, "
        "writing a measurement report. Other programs drive it by remote control when that is on.",
        {{"",
          "The desktop test executor. Opens TESTSETFILE, else the last test set.",
          {{"/DEBUG", "", "log every VISA call when the VISALog setting is on"},
           {"TESTSETFILE", "", "the test set to open (.ZEP_SET)"}}}},
        "0 the window was closed normally, 2 bad usage",
        {{"ZEP_SETTINGS", "the settings file ZEP_INIT.INI"},
         {"ZEP_REGISTRY", "the device cache"},
         {"ZEP_VISA", "the VISA implementation: builtin or a library's path"},
         {"ZEP_REMOTE_SOCKET", "the remote-control socket"}},
    };
    return program;
}

} // namespace zep::help
