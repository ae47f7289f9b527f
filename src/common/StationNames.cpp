// Where and by whom a program runs.
#include "common/StationNames.h"

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#else
#include <pwd.h>
#include <unistd.h>
#endif

namespace zep {

namespace {

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

} // namespace

std::string HostName() {
#ifdef _WIN32
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof name;
    if (GetComputerNameA(name, &size)) return name;
    return Environment("COMPUTERNAME");
#else
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
#endif
}

std::string LoginName() {
#ifdef _WIN32
    return Environment("USERNAME");
#else
    char login[256] = {};
    if (::getlogin_r(login, sizeof login) == 0 && login[0] != '\0') return login;
    if (const passwd* entry = ::getpwuid(::geteuid()); entry && entry->pw_name) return entry->pw_name;
    std::string name = Environment("USER");
    return name.empty() ? Environment("LOGNAME") : name;
#endif
}

} // namespace zep
