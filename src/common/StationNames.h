// Where and by whom a program runs, as the system tells it.
#pragma once

#include <string>

namespace zep {

// This computer's name; empty when the system does not tell.
std::string HostName();
// The user's login: the session's login first (a user who switched with su or sudo is still that
// user), then the owner of the process, then the environment; empty when nothing tells.
std::string LoginName();

} // namespace zep
