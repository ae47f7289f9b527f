// Usage lines and help texts made from the option tables.
#include "help/CommandHelp.h"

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
    if (!option.Argument.empty()) item += " " + std::string(option.Argument);
    if (!option.Required) item = "[" + item + "]";
    if (option.Repeatable) item += "...";
    return item;
}

std::string OptionLines(const std::vector<Option>& options) {
    std::string text;
    for (const Option& option : options) {
        std::string left = "  " + std::string(option.Name);
        if (!option.Argument.empty()) left += " " + std::string(option.Argument);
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
    if (!command.Name.empty()) line += " " + std::string(command.Name);
    if (!command.Usage.empty()) return line + " " + std::string(command.Usage);
    for (const Option& option : command.Options)
        line += " " + UsageItem(option);
    return line;
}

std::string CommandHelpText(const Program& program, const Command& command) {
    std::string text =
        "usage: " + UsageLine(program, command) + "\n\n" + std::string(command.Summary) + "\n\n";
    std::vector<Option> options = command.Options;
    if (command.Name.empty())
        options.insert(options.end(), StandardOptions().begin(), StandardOptions().end());
    else
        options.push_back(StandardOptions().front());
    text += OptionLines(options);
    if (!command.Details.empty()) text += "\n" + std::string(command.Details);
    if (command.Name.empty() && !program.ExitStatus.empty())
        text += "\nExit status: " + std::string(program.ExitStatus) + "\n";
    return text;
}

std::string ProgramHelpText(const Program& program) {
    std::string text = "usage: " + std::string(program.Name) + " SUBCOMMAND [ARGUMENTS]\n\n" +
                       std::string(program.Summary) + "\n\nsub-commands:\n";
    for (const Command& command : program.Commands)
        text += "  " + UsageLine(program, command) + "\n";
    text += "\n" + OptionLines(StandardOptions());
    text += "\n" + std::string(program.Name) + " SUBCOMMAND --help (or " + std::string(program.Name) +
            " help SUBCOMMAND) explains each option of one sub-command.\n";
    if (!program.ExitStatus.empty()) text += "Exit status: " + std::string(program.ExitStatus) + "\n";
    return text;
}

const Command* FindCommand(const Program& program, std::string_view name) {
    const auto found = std::find_if(program.Commands.begin(), program.Commands.end(),
                                    [&](const Command& command) { return command.Name == name; });
    return found == program.Commands.end() ? nullptr : &*found;
}

} // namespace zep::help
