// The table of zep-cli sub-commands: each name's function. Their usage lines and options are in
// zep-cli's help table (help/CliHelp.cpp).
#include "cli/CliCommands.h"

#include "help/ProgramHelp.h"

#include <stdexcept>

namespace zep::cli {

const std::vector<SubCommand>& SubCommands() {
    static const std::vector<SubCommand> commands = {
        {"list", RunList},       {"dump", RunDump},       {"check", RunCheck}, {"eval", RunEval},
        {"codegen", RunCodegen}, {"run", RunRun},         {"scan", RunScan},   {"discover", RunDiscover},
        {"serve", RunServe},     {"results", RunResults},
    };
    return commands;
}

const help::Command& CommandHelp(std::string_view name) {
    if (const help::Command* command = help::FindCommand(help::CliHelp(), name)) return *command;
    throw std::logic_error("zep-cli's help table has no sub-command " + std::string(name));
}

std::string UsageLine(std::string_view name) {
    if (const help::Command* command = help::FindCommand(help::CliHelp(), name))
        return "usage: " + help::UsageLine(help::CliHelp(), *command);
    return "usage: zep-cli SUBCOMMAND [ARGUMENTS]";
}

} // namespace zep::cli
