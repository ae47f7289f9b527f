#include "results/StoreLocation.h"

#include "common/StringOp.h"

#include <cstdlib>
#include <filesystem>

#ifdef _WIN32
#include <windows.h>
#endif

namespace zep {

namespace {

bool IsUrl(std::string_view text) {
    const std::string lower = ToLowerAscii(text.substr(0, 13));
    return lower.starts_with("postgresql://") || lower.starts_with("postgres://");
}

#ifdef _WIN32
// Names stay in the ANSI code page, as the environment gives them: joined as text, since a
// std::filesystem::path would hand them back in UTF-8.
std::string Joined(std::string folder, const char* name) {
    if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '\\';
    return folder + name;
}
#else
std::string Joined(const std::string& folder, const char* name) {
    return (std::filesystem::path(folder) / name).string();
}
#endif

std::string DataFolder() {
#ifdef _WIN32
    if (const char* local = std::getenv("LOCALAPPDATA"); local && *local) return Joined(local, "ZEP");
    char temp[MAX_PATH + 1];
    const DWORD length = GetTempPathA(sizeof temp, temp);
    return Joined(length > 0 && length < sizeof temp ? std::string(temp, length) : std::string("."), "ZEP");
#else
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data)
        return (std::filesystem::path(data) / "zep").string();
    if (const char* home = std::getenv("HOME"); home && *home)
        return (std::filesystem::path(home) / ".local" / "share" / "zep").string();
    return (std::filesystem::temp_directory_path() / "zep").string();
#endif
}

} // namespace

StoreLocation ParseStoreLocation(std::string_view text) {
    const std::string_view trimmed = TrimBlanksView(text);
    if (trimmed.empty()) return {StoreLocation::Kind::Sqlite, DefaultResultsPath()};
    if (EqualsIgnoreCase(trimmed, "off")) return {StoreLocation::Kind::Off, ""};
    if (IsUrl(trimmed)) return {StoreLocation::Kind::Postgres, std::string(trimmed)};
    return {StoreLocation::Kind::Sqlite, std::string(trimmed)};
}

std::string DefaultResultsPath() {
    return Joined(DataFolder(), "results.sqlite");
}

std::string DefaultSpoolPath() {
    return Joined(DataFolder(), "spool.sqlite");
}

std::string MaskPassword(std::string_view text) {
    std::string out(text);
    if (IsUrl(out)) {
        // scheme://user:password@host: the authority ends at the first '/', '?' or '#' after "//".
        const size_t start = out.find("//") + 2;
        size_t end = out.find_first_of("/?#", start);
        if (end == std::string::npos) end = out.size();
        const size_t at = out.rfind('@', end);
        if (at != std::string::npos && at >= start) {
            const size_t colon = out.find(':', start);
            if (colon != std::string::npos && colon < at) out.replace(colon + 1, at - colon - 1, "***");
        }
    }
    // password=... as a URL parameter or in a key/value connection string.
    size_t from = 0;
    for (size_t found; (found = ToLowerAscii(out).find("password=", from)) != std::string::npos;) {
        const size_t value = found + 9;
        size_t end = out.find_first_of("& ", value);
        if (end == std::string::npos) end = out.size();
        out.replace(value, end - value, "***");
        from = value + 3;
    }
    return out;
}

std::filesystem::path StoreFilePath(const std::string& file) {
#ifdef _WIN32
    const int size = static_cast<int>(file.size());
    const int wide = MultiByteToWideChar(CP_ACP, 0, file.data(), size, nullptr, 0);
    std::wstring name(static_cast<size_t>(wide), L'\0');
    if (wide > 0) MultiByteToWideChar(CP_ACP, 0, file.data(), size, name.data(), wide);
    return std::filesystem::path(name);
#else
    return std::filesystem::path(file);
#endif
}

bool HasPassword(std::string_view text) {
    return MaskPassword(text) != text;
}

std::string Describe(const StoreLocation& location) {
    switch (location.Type) {
    case StoreLocation::Kind::Off:
        return "off";
    case StoreLocation::Kind::Sqlite:
        return location.Target;
    case StoreLocation::Kind::Postgres:
        return MaskPassword(location.Target);
    }
    return location.Target;
}

std::unique_ptr<StoreConnection> OpenStore(const StoreLocation& location, bool create,
                                           int connectTimeoutSeconds, const StoreWaits& waits) {
    switch (location.Type) {
    case StoreLocation::Kind::Off:
        throw StoreError("the results store is off");
    case StoreLocation::Kind::Postgres:
        return OpenPostgres(location.Target, connectTimeoutSeconds, waits);
    case StoreLocation::Kind::Sqlite:
        break;
    }
    std::error_code error;
    if (!create && !std::filesystem::exists(StoreFilePath(location.Target), error))
        throw StoreError("no results are stored in " + location.Target);
    return OpenSqlite(location.Target, waits);
}

} // namespace zep
