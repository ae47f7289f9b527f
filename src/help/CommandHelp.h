// The command-line help of ZEP's programs: one table per program or sub-command feeds the usage
// line, --help, the option parser of zep-cli, the manual pages and the shell completion.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zep::help {

// An option ("--test" with Argument "KEY", or a switch without one) or a positional argument (Name
// in capitals without dashes, as "TESTSETFILE").
struct Option {
    std::string_view Name;
    std::string_view Argument;
    std::string_view Text; // one line: what it does
    bool Required = false;
    bool Repeatable = false;
    std::string_view Choices = {}; // the words its value may be, blank-separated, for the completion
};

struct Command {
    std::string_view Name;    // the sub-command; empty for a program without sub-commands
    std::string_view Summary; // one line
    std::vector<Option> Options;
    // The usage line after the program's name where it is more than the options in order
    // (alternative forms); empty: made from the options.
    std::string_view Usage = {};
    std::string_view Details = {}; // further paragraphs of --help, each line ending in a line feed
};

struct Program {
    std::string_view Name;
    std::string_view Summary; // one line, the manual page's NAME
    std::string_view Description;
    std::vector<Command> Commands; // one without a name for a program without sub-commands
    std::string_view ExitStatus;
    std::vector<std::pair<std::string_view, std::string_view>> Environment = {};
};

// The program-wide --help and --version, which every program takes.
const std::vector<Option>& StandardOptions();

bool IsPositional(const Option& option);
// How a shell completes the option's value or the positional argument: file names for FILE, PATH
// and STORE, folder names for DIR, its choices where it has them, else nothing.
enum class ValueKind { None, File, Folder, Choice };
ValueKind KindOfValue(const Option& option);

// The usage line without "usage: ", as "zep-cli list TESTSETFILE".
std::string UsageLine(const Program& program, const Command& command);
// The usage line, the summary and every option (and --help) in one line each, then the details.
std::string CommandHelpText(const Program& program, const Command& command);
// For a program with sub-commands: every usage line, the program's options and the exit status.
std::string ProgramHelpText(const Program& program);
const Command* FindCommand(const Program& program, std::string_view name);

// "zep-cli 0.1.0 (commit 1a2b3c4, built 2024-05-01)": the version, the commit the program was
// built from ("unknown" outside a git checkout) and the build date.
std::string VersionLine(std::string_view program);
std::string_view Version();
std::string_view BuildDate();

} // namespace zep::help
