// The table of zep-cli sub-commands.
#include "cli/CliCommands.h"

namespace zep::cli {

const std::vector<SubCommand>& SubCommands() {
    static const std::vector<SubCommand> commands = {
        {"list", "list TESTSETFILE", RunList},
        {"dump", "dump TESTSETFILE [--test KEY] [--settings FILE]", RunDump},
        {"check", "check TESTSETFILE [--test KEY] [--report FILE] [--settings FILE]", RunCheck},
        {"eval", "eval [--var NAME=VALUE]... [--eval1 X] EQUATION", RunEval},
        {"codegen", "codegen TESTSETFILE --test KEY [--rows FIRST-LAST] [--settings FILE]", RunCodegen},
        {"run",
         "run TESTSETFILE --test KEY [--group NAME] [--block CAPTION]... [--all] [--loops N] [--simulate] "
         "[--step] [--reset NAME]... [--report FILE]... [--junit FILE] [--json FILE] [--results STORE] "
         "[--record DIR] [--settings FILE] [--registry FILE] [--visa V]",
         RunRun},
        {"scan", "scan [--settings FILE] [--registry FILE] [--visa V]", RunScan},
        {"discover", "discover [--timeout MS] [--add] [--json] [--settings FILE] [--registry FILE]",
         RunDiscover,
         "--timeout MS (1 to 60000, default 2000) bounds the whole discovery: answers to the VXI-11\n"
         "broadcast and the mDNS queries are listened for during its first half, then each resource\n"
         "found is asked *IDN? (at most 64 at once) until it has passed. A resource not asked by then\n"
         "is listed as not probed: \"(not probed)\" in place of its identification, and with --json\n"
         "\"identification\": \"\" and \"probed\": false. --add writes only identified instruments.\n"},
        {"serve",
         "serve [TESTSETFILE] [--socket PATH] [--simulate] [--results STORE] [--settings FILE] [--registry "
         "FILE] [--visa V]",
         RunServe},
        {"results",
         "results runs [--test KEY] [--station NAME] [--since TIME] [--until TIME] [--failed] [--limit N] "
         "[--json] | show RUN [--json] | trend LABEL [--test KEY] [--unit U] [--line N] [--station NAME] "
         "[--since TIME] [--until TIME] [--include-simulated] [--limit N] [--json] | yield [--test KEY] "
         "[--by day|station] [--json] | export RUN... --csv|--json | flush [--list] [--unrecorded]; each "
         "with "
         "[--results STORE] "
         "[--settings FILE]",
         RunResults},
    };
    return commands;
}

std::string UsageLine(std::string_view name) {
    for (const auto& command : SubCommands())
        if (command.name == name) return "usage: zep-cli " + std::string(command.usage);
    return "usage: zep-cli SUBCOMMAND [ARGUMENTS]";
}

} // namespace zep::cli
