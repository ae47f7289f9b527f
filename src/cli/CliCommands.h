// The zep-cli sub-commands. Each takes the arguments after its name and returns the exit status.
#pragma once

#include "help/CommandHelp.h"

#include <string>
#include <string_view>
#include <vector>

namespace zep::cli {

using Args = std::vector<std::string>;

struct SubCommand {
    std::string_view name;
    int (*run)(const Args& args);
};

// The table of sub-commands; every one has its entry in zep-cli's help table.
const std::vector<SubCommand>& SubCommands();
// The sub-command's entry in zep-cli's help table: its options, usage line and help text.
const help::Command& CommandHelp(std::string_view name);
// "usage: zep-cli " and the sub-command's line: what a usage error says, and --help's first line.
std::string UsageLine(std::string_view name);

int RunList(const Args& args);
int RunDump(const Args& args);
int RunCheck(const Args& args);
int RunEval(const Args& args);
int RunCodegen(const Args& args);
int RunScan(const Args& args);
int RunDiscover(const Args& args);
int RunRun(const Args& args);
int RunServe(const Args& args);
int RunResults(const Args& args);

} // namespace zep::cli
