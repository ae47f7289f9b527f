// The option table of zep-instsim.
#include "help/ProgramHelp.h"

namespace zep::help {

const Program& InstsimHelp() {
    static const Program program{
        "zep-instsim",
        "simulated SCPI instruments on loopback",
        "zep-instsim serves simulated SCPI instruments: without --config one generic instrument, otherwise "
        "those of an instrument definition file or of a bench file (INSTRUMENT lines naming definition "
        "files). It prints READY, then one line per resource: the VISA resource string, a tab, the *IDN? "
        "answer.",
        {{"",
          "Serves simulated SCPI instruments over raw sockets, VXI-11, HiSLIP and pseudo-terminals.",
          {{"--config", "FILE", "instrument definition or bench file (may be given more than once)", false,
            true},
           {"--host", "ADDRESS", "numeric address to listen on (default 127.0.0.1)"},
           {"--max-seconds", "N", "end after N seconds (default: run until SIGINT/SIGTERM)"},
           {"--base-port", "P", "raw sockets on P, P+1, ..., the VXI-11 channel after them"},
           {"--portmap-port", "P", "portmapper port; 0: one the system gives (default 111 when free)"},
           {"--no-raw", "", "leave out the raw sockets"},
           {"--no-vxi11", "", "leave out VXI-11"},
           {"--no-hislip", "", "leave out HiSLIP"},
           {"--hislip-port", "P", "HiSLIP port; 0: one the system gives (default 4880 when free)"},
           {"--hislip-synchronized", "", "HiSLIP sessions start in synchronized mode (default: overlapped)"},
           {"--serial", "", "also serve each instrument on a pseudo-terminal (ASRL/dev/pts/N::INSTR)"},
           {"--serial-link", "DIR", "with --serial: name each terminal by a link DIR/<instrument name>"},
           {"--mdns", "", "answer LAN discovery (mDNS, broadcast portmapper calls); needs --host"},
           {"--mdns-port", "P", "port of the mDNS queries (default 5353)"},
           {"--seed", "N", "seed of the noise and garbage generators (default 1)"},
           {"--fast", "", "recordings: operations and answers complete at once"},
           {"--trace", "", "log every message received and every answer sent on standard error"},
           {"--max-connections", "N", "connections open at once over all ports (default 128)"},
           {"--max-links", "N", "VXI-11 links at once; more answer out of resources (default 128)"},
           {"--drop-after", "N", "fault: close each connection when its message N+1 arrives"},
           {"--stall", "MS", "fault: hold every answer back MS milliseconds"},
           {"--garbage", "", "fault: answer random bytes instead of the answers"},
           {"--never-complete", "", "fault: operations never complete (*OPC, *OPC?, *WAI wait forever)"},
           {"--fault-header", "HEADER",
            "limit the faults to commands matching HEADER (*STB?: device_readstb too)"},
           {"--fault-instrument", "NAME", "apply the faults only to instrument NAME (or instN)"}},
          "[--config FILE] [--host ADDRESS] [--max-seconds N] [options] [fault options]",
          "The fault options (--drop-after, --stall, --garbage, --never-complete) hold for every "
          "instrument,\n"
          "or for the one --fault-instrument names; with --fault-header, --drop-after counts only the\n"
          "messages holding that header. The default ports are logged on standard error.\n"}},
        "0 served until the time or the signal ended it, 2 bad usage or a definition file that cannot be "
        "loaded",
    };
    return program;
}

} // namespace zep::help
