// Manual pages and the bash completion, made from the programs' option tables.
#pragma once

#include "help/CommandHelp.h"

#include <string>

namespace zep::docgen {

// The program's manual page in roff (man(7) macros).
std::string ManualPage(const help::Program& program);
// A bash completion for a program with sub-commands: sub-commands, their options, and file names
// where an option or argument takes a file.
std::string BashCompletion(const help::Program& program);

} // namespace zep::docgen
