// Manual pages in roff, made from the programs' option tables.
#include "ManualPage.h"

#include <algorithm>
#include <cctype>

namespace zep::docgen {

namespace {

// Text as roff shows it: backslashes and dashes escaped, no line taken for a request.
std::string Roff(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    return out;
}

std::string TextLines(std::string_view text) {
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        if (line.empty())
            out += ".PP\n";
        else
            out += (line.front() == '.' || line.front() == '\'' ? "\\&" : "") + Roff(line) + "\n";
        start = end + 1;
    }
    return out;
}

std::string OptionEntry(const help::Option& option) {
    std::string head = help::IsPositional(option) ? "\\fI" + Roff(option.Name) + "\\fR"
                                                  : "\\fB" + Roff(option.Name) + "\\fR";
    if (!option.Argument.empty()) head += " \\fI" + Roff(option.Argument) + "\\fR";
    if (option.Repeatable) head += "\\ ...";
    return ".TP\n" + head + "\n" + TextLines(option.Text);
}

std::string Upper(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
    return out;
}

} // namespace

std::string ManualPage(const help::Program& program) {
    std::string page = ".\\\" Made by zep-docgen from the option table of " + std::string(program.Name) +
                       " (src/help/); edit the table, not this page.\n";
    page += ".TH " + Upper(Roff(program.Name)) + " 1 \"" + std::string(help::BuildDate()) + "\" \"ZEP " +
            std::string(help::Version()) + "\" \"ZEP manual\"\n";
    // Option names and usage lines are read as typed: no hyphenation, no stretched blanks.
    page += ".nh\n.ad l\n";
    page += ".SH NAME\n" + Roff(program.Name) + " \\- " + Roff(program.Summary) + "\n";
    page += ".SH SYNOPSIS\n";
    for (const help::Command& command : program.Commands) {
        const std::string line = help::UsageLine(program, command);
        page += ".B " + Roff(program.Name) + "\n" + TextLines(line.substr(program.Name.size() + 1)) + ".br\n";
    }
    page += ".SH DESCRIPTION\n" + TextLines(program.Description);
    const bool subCommands = program.Commands.size() != 1 || !program.Commands.front().Name.empty();
    if (subCommands) {
        page += ".SH COMMANDS\n";
        for (const help::Command& command : program.Commands) {
            page += ".SS \"" + Roff(command.Name) + "\"\n.B " + Roff(help::UsageLine(program, command)) +
                    "\n.PP\n" + TextLines(command.Summary);
            for (const help::Option& option : command.Options)
                page += OptionEntry(option);
            page += OptionEntry(help::StandardOptions().front());
            if (!command.Details.empty()) page += ".PP\n" + TextLines(command.Details);
        }
        page += ".SH OPTIONS\n";
        for (const help::Option& option : help::StandardOptions())
            page += OptionEntry(option);
    } else {
        const help::Command& command = program.Commands.front();
        page += ".SH OPTIONS\n";
        for (const help::Option& option : command.Options)
            page += OptionEntry(option);
        for (const help::Option& option : help::StandardOptions())
            page += OptionEntry(option);
        if (!command.Details.empty()) page += ".PP\n" + TextLines(command.Details);
    }
    if (!program.ExitStatus.empty()) page += ".SH \"EXIT STATUS\"\n" + TextLines(program.ExitStatus);
    if (!program.Environment.empty()) {
        page += ".SH ENVIRONMENT\n";
        for (const auto& [name, text] : program.Environment)
            page += ".TP\n.B " + Roff(name) + "\n" + TextLines(text);
    }
    page += ".SH \"SEE ALSO\"\n";
    std::string seeAlso;
    for (const std::string_view other : {"zep", "zep-cli", "zep-remote", "zep-instsim"})
        if (other != program.Name)
            seeAlso += (seeAlso.empty() ? "" : ",\n") + std::string("\\fB") + Roff(other) + "\\fR(1)";
    page += seeAlso + "\n";
    return page;
}

} // namespace zep::docgen
