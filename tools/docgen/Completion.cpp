// The bash completion of a program with sub-commands, made from its option table.
#include "ManualPage.h"

#include <algorithm>

namespace zep::docgen {

namespace {

// How the completion function completes a value: file, folder, none, or choices joined by "|".
std::string KindWord(const help::Option& option) {
    switch (help::KindOfValue(option)) {
    case help::ValueKind::File:
        return "file";
    case help::ValueKind::Folder:
        return "folder";
    case help::ValueKind::Choice: {
        std::string words(option.Choices);
        std::replace(words.begin(), words.end(), ' ', '|');
        return words;
    }
    case help::ValueKind::None:
        break;
    }
    return "none";
}

std::string Join(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& word : words)
        out += (out.empty() ? "" : " ") + word;
    return out;
}

} // namespace

std::string BashCompletion(const help::Program& program) {
    std::string function = "_" + std::string(program.Name);
    std::replace(function.begin(), function.end(), '-', '_');
    std::vector<std::string> names;
    for (const help::Command& command : program.Commands)
        names.emplace_back(command.Name);
    const std::string commands = Join(names);

    std::string cases, values;
    for (const help::Command& command : program.Commands) {
        std::vector<std::string> options, valued, positionals;
        bool lastRepeats = false;
        for (const help::Option& option : command.Options) {
            if (help::IsPositional(option)) {
                positionals.push_back(KindWord(option));
                lastRepeats = option.Repeatable;
                continue;
            }
            options.emplace_back(option.Name);
            if (option.Argument.empty()) continue;
            valued.emplace_back(option.Name);
            values += "    " + std::string(command.Name) + ":" + std::string(option.Name) + ") " + function +
                      "_value \"" + KindWord(option) + "\" \"$cur\"; return 0 ;;\n";
        }
        options.push_back("--help");
        if (!lastRepeats) positionals.push_back("none");
        cases += "    " + std::string(command.Name) + ") options=\"" + Join(options) + "\" valued=\"" +
                 Join(valued) + "\" positionals=\"" + Join(positionals) + "\" ;;\n";
    }

    return "# bash completion for " + std::string(program.Name) +
           ": sub-commands, their options, and file names where they take files.\n"
           "# Made by zep-docgen from the option table in src/help/; a test checks that this file is what\n"
           "# the table gives (zep-docgen completion " +
           std::string(program.Name) + " > THIS_FILE writes it anew).\n\n" + function +
           "_value() {\n"
           "    case $1 in\n"
           "    none) ;;\n"
           "    file) compopt -o filenames 2>/dev/null; mapfile -t COMPREPLY < <(compgen -f -- \"$2\") ;;\n"
           "    folder) compopt -o filenames 2>/dev/null; mapfile -t COMPREPLY < <(compgen -d -- \"$2\") ;;\n"
           "    *) mapfile -t COMPREPLY < <(compgen -W \"${1//|/ }\" -- \"$2\") ;;\n"
           "    esac\n"
           "}\n\n" +
           function +
           "() {\n"
           "    local cur=${COMP_WORDS[COMP_CWORD]} prev=\n"
           "    ((COMP_CWORD > 1)) && prev=${COMP_WORDS[COMP_CWORD - 1]}\n"
           "    COMPREPLY=()\n"
           "    if ((COMP_CWORD == 1)); then\n"
           "        " +
           function + "_value \"" +
           [&] {
               std::string words = commands + " help --help --version";
               std::replace(words.begin(), words.end(), ' ', '|');
               return words;
           }() +
           "\" \"$cur\"\n"
           "        return 0\n"
           "    fi\n"
           "    local command=${COMP_WORDS[1]} options= valued= positionals=\n"
           "    case $command in\n"
           "    help)\n"
           "        ((COMP_CWORD == 2)) && " +
           function + "_value \"" +
           [&] {
               std::string words = commands;
               std::replace(words.begin(), words.end(), ' ', '|');
               return words;
           }() +
           "\" \"$cur\"\n"
           "        return 0\n"
           "        ;;\n" +
           cases +
           "    *) return 0 ;;\n"
           "    esac\n"
           "    case $command:$prev in\n" +
           values +
           "    esac\n"
           "    if [[ $cur == -* ]]; then\n"
           "        " +
           function +
           "_value \"${options// /|}\" \"$cur\"\n"
           "        return 0\n"
           "    fi\n"
           "    # Which positional argument this is: the words before it that are neither options nor\n"
           "    # their values; the last kind holds for every further one.\n"
           "    local i n=0 kinds=($positionals)\n"
           "    for ((i = 2; i < COMP_CWORD; i++)); do\n"
           "        if [[ ${COMP_WORDS[i]} == -* ]]; then\n"
           "            [[ \" $valued \" == *\" ${COMP_WORDS[i]} \"* ]] && ((i++))\n"
           "            continue\n"
           "        fi\n"
           "        ((n++))\n"
           "    done\n"
           "    ((n < ${#kinds[@]})) || n=$((${#kinds[@]} - 1))\n"
           "    " +
           function +
           "_value \"${kinds[n]}\" \"$cur\"\n"
           "    return 0\n"
           "}\n\n"
           "complete -F " +
           function + " " + std::string(program.Name) + "\n";
}

} // namespace zep::docgen
