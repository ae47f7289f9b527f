// Usage lines and help texts made from the option tables.
#include "help/CommandHelp.h"

#include "common/StringOp.h"

#include <algorithm>
#include <cctype>

namespace zep::help {

namespace {

// Options longer than this take their text after two blanks instead of in the column.
constexpr size_t OptionColumn = 26;

bool EndsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

std::string UsageItem(const Option& option) {
    std::string item(option.Name);
    if (!option.Argument.empty()) item.append(" ").append(option.Argument);
    if (!option.Required) item = Concat({"[", item, "]"});
    if (option.Repeatable) item += "...";
    return item;
}

std::string OptionLines(const std::vector<Option>& options) {
    std::string text;
    for (const Option& option : options) {
        std::string left = Concat({"  ", option.Name});
        if (!option.Argument.empty()) left.append(" ").append(option.Argument);
        left += left.size() + 2 <= OptionColumn ? std::string(OptionColumn - left.size(), ' ') : "  ";
        text += left + std::string(option.Text) + "\n";
    }
    return text;
}

} // namespace

const std::vector<Option>& StandardOptions() {
    static const std::vector<Option> options = {
        {"--help", "", "show this help and exit"},
        {"--version", "", "show the version, the commit it was built from and the build date, and exit"},
    };
    return options;
}

bool IsPositional(const Option& option) {
    return !option.Name.starts_with("-") && !option.Name.starts_with("/");
}

ValueKind KindOfValue(const Option& option) {
    if (!option.Choices.empty()) return ValueKind::Choice;
    const std::string_view value = IsPositional(option) ? option.Name : option.Argument;
    if (value.empty()) return ValueKind::None;
    if (EndsWith(value, "DIR")) return ValueKind::Folder;
    if (EndsWith(value, "FILE") || value == "PATH" || value == "STORE") return ValueKind::File;
    return ValueKind::None;
}

std::string UsageLine(const Program& program, const Command& command) {
    std::string line(program.Name);
    if (!command.Name.empty()) line.append(" ").append(command.Name);
    if (!command.Usage.empty()) return Concat({line, " ", command.Usage});
    for (const Option& option : command.Options)
        line.append(" ").append(UsageItem(option));
    return line;
}

std::string CommandHelpText(const Program& program, const Command& command) {
    std::string text = Concat({"usage: ", UsageLine(program, command), "\n\n", command.Summary, "\n\n"});
    std::vector<Option> options = command.Options;
    if (command.Name.empty())
        options.insert(options.end(), StandardOptions().begin(), StandardOptions().end());
    else
        options.push_back(StandardOptions().front());
    text += OptionLines(options);
    if (!command.Details.empty()) text.append("\n").append(command.Details);
    if (command.Name.empty() && !program.ExitStatus.empty())
        text += Concat({"\nExit status: ", program.ExitStatus, "\n"});
    return text;
}

std::string ProgramHelpText(const Program& program) {
    std::string text = Concat(
        {"usage: ", program.Name, " SUBCOMMAND [ARGUMENTS]\n\n", program.Summary, "\n\nsub-commands:\n"});
    for (const Command& command : program.Commands)
        text += Concat({"  ", UsageLine(program, command), "\n"});
    text.append("\n").append(OptionLines(StandardOptions()));
    text += Concat({"\n", program.Name, " SUBCOMMAND --help (or ", program.Name,
                    " help SUBCOMMAND) explains each option of one sub-command.\n"});
    if (!program.ExitStatus.empty()) text += Concat({"Exit status: ", program.ExitStatus, "\n"});
    return text;
}

const Command* FindCommand(const Program& program, std::string_view name) {
    const auto found = std::find_if(program.Commands.begin(), program.Commands.end(),
                                    [&](const Command& command) { return command.Name == name; });
    return found == program.Commands.end() ? nullptr : &*found;
}

} // namespace zep::help
