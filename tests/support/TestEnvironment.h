// Setting and removing an environment variable of the test process, on every platform.
#pragma once

#include <cstdlib>
#include <string>

namespace zep::test {

inline bool SetEnvironment(const std::string& name, const std::string& value) {
#ifdef _WIN32
    return _putenv_s(name.c_str(), value.c_str()) == 0;
#else
    return ::setenv(name.c_str(), value.c_str(), 1) == 0;
#endif
}

inline void UnsetEnvironment(const std::string& name) {
#ifdef _WIN32
    _putenv_s(name.c_str(), ""); // an empty value removes it
#else
    ::unsetenv(name.c_str());
#endif
}

} // namespace zep::test
