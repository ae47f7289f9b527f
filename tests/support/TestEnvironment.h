// Setting and removing an environment variable of the test process, on every platform.
#pragma once

#include <cstdlib>
#include <string>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#undef MessageBox
#endif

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

// The name a Linux program started from the tests knows a file by: under Wine, Wine's own
// translation of the Windows path; elsewhere the path itself.
inline std::string PathForLinuxPeer(const std::string& path) {
#ifdef _WIN32
    using Translate = char* (*)(const wchar_t*);
    const auto translate = reinterpret_cast<Translate>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    if (!translate) return path;
    std::wstring wide(path.begin(), path.end());
    char* unix = translate(wide.c_str());
    if (!unix) return path;
    std::string result = unix;
    HeapFree(GetProcessHeap(), 0, unix);
    return result;
#else
    return path;
#endif
}

} // namespace zep::test
