// The option table of zep-cli: one entry per sub-command, in the order --help lists them.
#include "help/ProgramHelp.h"

namespace zep::help {

namespace {

constexpr Option TestSet{"TESTSETFILE", "", "the test set to load (.ZEP_SET)", true};
constexpr Option Settings{"--settings", "FILE",
                          "settings file to use instead of ZEP_SETTINGS or the default"};
constexpr Option Registry{"--registry", "FILE", "device cache to use instead of ZEP_REGISTRY or the default"};
constexpr Option Visa{"--visa", "V", "VISA implementation: builtin or a VISA library's path (else ZEP_VISA)"};
constexpr Option Results{"--results", "STORE",
                         "results store: a SQLite file, a postgresql:// URL or off (else the setting)"};

} // namespace

const Program& CliHelp() {
    static const Program program{
        "zep-cli",
        "run ZEP test sets and query their results without windows",
        "zep-cli loads, checks and runs test sets of measurement instruments without windows, for scripts, "
        "CI and headless test stations. Each call runs one sub-command.",
        {
            {"list", "Prints every group of the test set and under it its test list.", {TestSet}},
            {"dump",
             "Prints what loading the test set (and the test KEY) gave, as one JSON document.",
             {TestSet, {"--test", "KEY", "also load the test case of KEY, as selecting it does"}, Settings}},
            {"check",
             "Loads every runnable test and prints one FILE:LINE: TEXT line per finding; exit 1 when any.",
             {TestSet,
              {"--test", "KEY", "check only the test KEY"},
              {"--report", "FILE", "store the report loading wrote (.rtf RTF, .html HTML, else text)"},
              Settings}},
            {"eval",
             "Evaluates an equation and prints its value; an evaluation error is exit 1.",
             {{"--var", "NAME=VALUE", "give variable NAME its value (the others are 0)", false, true},
              {"--eval1", "X", "evaluate with the one-variable entry point at X"},
              {"EQUATION", "", "the equation to evaluate", true}}},
            {"codegen",
             "Prints the test's command lines as program code, as the code generator copies them.",
             {TestSet,
              {"--test", "KEY", "the test whose command lines are turned into code", true},
              {"--rows", "FIRST-LAST", "only these rows of the command list (counted from 1)"},
              Settings}},
            {"run",
             "Runs blocks of a test and prints the report's plain text; exit 1 when the run did not pass.",
             {TestSet,
              {"--test", "KEY", "the test to run", true},
              {"--group", "NAME", "look for KEY in this group (default: the first group holding it)"},
              {"--block", "CAPTION", "run the block of this caption, in the order given", false, true},
              {"--all", "", "run every block in order, as the Run button"},
              {"--loops", "N", "loops of each block run, 1 to 32767"},
              {"--simulate", "",
               "run in simulation (no instruments): query answers come from standard input"},
              {"--step", "", "step by step: ask before every line"},
              {"--reset", "NAME", "reset instrument NAME before the first block", false, true},
              {"--report", "FILE", "store the report (.rtf RTF, .html HTML, else text)", false, true},
              {"--junit", "FILE", "write a JUnit XML file, one test case per run block"},
              {"--json", "FILE", "write the run's verdicts, values and statistics as one JSON document"},
              Results,
              {"--record", "DIR", "record the exchanges with each used instrument into DIR for zep-instsim"},
              Settings,
              Registry,
              Visa}},
            {"scan",
             "Scans for instruments as a run does first, and lists the available ones.",
             {Settings, Registry, Visa}},
            {"discover",
             "Finds LAN instruments by VXI-11 broadcast and mDNS and asks each *IDN?.",
             {{"--timeout", "MS", "how long discovery takes in all, 1 to 60000 (default 2000)"},
              {"--add", "", "append the identified instruments to the device cache"},
              {"--json", "", "print a JSON array of objects instead of lines"},
              Settings,
              Registry},
             {},
             "--timeout MS (1 to 60000, default 2000) bounds the whole discovery: answers to the VXI-11\n"
             "broadcast and the mDNS queries are listened for during its first half, then each resource\n"
             "found is asked *IDN? (at most 64 at once) until it has passed. A resource not asked by then\n"
             "is listed as not probed: \"(not probed)\" in place of its identification, and with --json\n"
             "\"identification\": \"\" and \"probed\": false. --add writes only identified instruments.\n"},
            {"serve",
             "Runs the executor with remote control on a local socket until SIGINT or SIGTERM.",
             {{"TESTSETFILE", "", "the test set to open first"},
              {"--socket", "PATH", "the remote-control socket (else ZEP_REMOTE_SOCKET or the default)"},
              {"--simulate", "", "run in simulation (no instruments); query answers are empty"},
              Results,
              Settings,
              Registry,
              Visa}},
            {"results",
             "Queries the results history: runs, one run, a label's trend, the yield, exports; flush.",
             {{"ACTION", "", "runs, show RUN, trend LABEL, yield, export RUN... or flush", true, false,
               "runs show trend yield export flush"},
              {"ARGUMENT", "", "the run (show, export) or the result label (trend)", false, true},
              {"--test", "KEY", "runs, trend, yield: only runs of test KEY"},
              {"--station", "NAME", "runs, trend: only runs of this station"},
              {"--since", "TIME",
               "runs, trend: only runs started from TIME on (UTC: 2026-12-13 or 2026-12-13T18:30)"},
              {"--until", "TIME", "runs, trend: only runs started before TIME (UTC)"},
              {"--failed", "", "runs: only runs that did not pass"},
              {"--limit", "N", "runs: at most N rows; trend: the values of the latest N runs"},
              {"--unit", "U", "trend: only the line of this unit (\"\" for none)"},
              {"--line", "N", "trend: only the line of this index in the test case"},
              {"--include-simulated", "", "trend: runs with simulated answers count too"},
              {"--by", "day|station", "yield: one row per day or per station", false, false, "day station"},
              {"--json", "", "print one JSON document (export: the runs as JSON)"},
              {"--csv", "", "export: the runs as CSV"},
              {"--list", "", "flush: only list what waits in the spool for which store"},
              {"--unrecorded", "", "flush: also send runs spooled without their store (by an older ZEP)"},
              Results,
              Settings},
             "runs [--test KEY] [--station NAME] [--since TIME] [--until TIME] [--failed] [--limit N] "
             "[--json] | show RUN [--json] | trend LABEL [--test KEY] [--unit U] [--line N] [--station NAME] "
             "[--since TIME] [--until TIME] [--include-simulated] [--limit N] [--json] | yield [--test KEY] "
             "[--by day|station] [--json] | export RUN... --csv|--json | flush [--list] [--unrecorded]; each "
             "with [--results STORE] [--settings FILE]"},
        },
        "0 success, 1 what ran failed (a failing verdict, findings, an evaluation error, nothing found), "
        "2 could not run (bad usage, a missing file, output that could not be written)",
        {{"ZEP_SETTINGS", "the settings file ZEP_INIT.INI"},
         {"ZEP_REGISTRY", "the device cache"},
         {"ZEP_VISA", "the VISA implementation: builtin or a library's path"},
         {"ZEP_REMOTE_SOCKET", "the remote-control socket of serve"}},
    };
    return program;
}

} // namespace zep::help
