// The option tables of ZEP's four programs.
#pragma once

#include "help/CommandHelp.h"

namespace zep::help {

const Program& CliHelp();
const Program& RemoteHelp();
const Program& InstsimHelp();
const Program& AppHelp();

} // namespace zep::help
