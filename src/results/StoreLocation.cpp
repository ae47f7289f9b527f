#include "results/StoreLocation.h"

#include "common/StringOp.h"
#include "common/Utf8.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#ifdef _WIN32
#include <windows.h>
#endif

namespace zep {

namespace {

// The length of the URL scheme at text[at] ("postgresql://" or "postgres://", any case), or 0.
size_t SchemeAt(std::string_view text, size_t at) {
    const std::string lower = ToLowerAscii(text.substr(at, 13));
    if (lower.starts_with("postgresql://")) return 13;
    if (lower.starts_with("postgres://")) return 11;
    return 0;
}

bool IsUrl(std::string_view text) {
    return SchemeAt(text, 0) > 0;
}

// libpq's connection keywords that a keyword/value store location may start with.
bool IsConnectionString(std::string_view text) {
    static const char* const keywords[] = {
        "host",     "hostaddr",         "port",    "dbname",  "user",           "service", "passfile",
        "password", "application_name", "sslmode", "options", "connect_timeout"};
    size_t end = 0;
    while (end < text.size() && (std::islower(static_cast<unsigned char>(text[end])) || text[end] == '_'))
        ++end;
    const std::string_view key = text.substr(0, end);
    const std::string_view rest = TrimBlanksView(text.substr(end));
    if (rest.empty() || rest.front() != '=') return false;
    return std::any_of(std::begin(keywords), std::end(keywords), [&](const char* k) { return key == k; });
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A URL query parameter's name as libpq reads it: percent-decoded.
std::string Decoded(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
            HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool IsPasswordKey(std::string_view key) {
    const std::string lower = ToLowerAscii(key);
    return lower == "password" || lower == "sslpassword";
}

// Whether the '?' at q, in the URL whose authority starts at a, starts the query: a parameter
// (name=value) follows, and the text before it holds the path's '/' or ends in hosts and ports.
// Otherwise it belongs to a password ("user:pa?ss@host").
bool StartsQuery(std::string_view text, size_t a, size_t q) {
    const size_t amp = std::min(text.find('&', q + 1), text.size());
    const std::string_view parameter = text.substr(q + 1, amp - q - 1);
    if (parameter.find('=') == std::string_view::npos) return false;
    const std::string_view before = text.substr(a, q - a);
    if (before.find('/') != std::string_view::npos) return true;
    const size_t at = before.rfind('@');
    const std::string_view hosts = at == std::string_view::npos ? before : before.substr(at + 1);
    // host:port[,host:port]...: each ':' followed by digits up to ',' or the end.
    for (size_t colon = hosts.find(':'); colon != std::string_view::npos;
         colon = hosts.find(':', colon + 1)) {
        size_t end = colon + 1;
        while (end < hosts.size() && std::isdigit(static_cast<unsigned char>(hosts[end])))
            ++end;
        if (end < hosts.size() && hosts[end] != ',') return false;
    }
    return true;
}

// The ranges of passwords in the URL text[start, end) (start at its scheme).
void UrlPasswords(std::string_view text, size_t start, size_t end,
                  std::vector<std::pair<size_t, size_t>>& out) {
    const size_t a = start + SchemeAt(text, start);
    size_t query = std::string_view::npos;
    for (size_t q = text.find('?', a); q != std::string_view::npos && q < end; q = text.find('?', q + 1))
        if (StartsQuery(text, a, q)) {
            query = q;
            break;
        }
    const size_t authorityEnd = query == std::string_view::npos ? end : query;
    // The last '@' before the query ends the user and password: a password may hold '@'.
    const size_t at = text.substr(0, authorityEnd).rfind('@');
    if (at != std::string_view::npos && at >= a) {
        const size_t colon = text.find(':', a);
        if (colon < at && colon + 1 < at) out.emplace_back(colon + 1, at);
    }
    if (query == std::string_view::npos) return;
    for (size_t from = query + 1; from < end;) {
        size_t next = text.find('&', from);
        if (next == std::string_view::npos || next > end) next = end;
        const size_t equals = text.find('=', from);
        if (equals < next && IsPasswordKey(Decoded(text.substr(from, equals - from))) && equals + 1 < next)
            out.emplace_back(equals + 1, next);
        from = next + 1;
    }
}

// The ranges of password=... values in text[from, to) (keyword/value strings, messages).
void KeywordPasswords(std::string_view text, size_t from, size_t to,
                      std::vector<std::pair<size_t, size_t>>& out) {
    const std::string lower = ToLowerAscii(text.substr(0, to));
    for (size_t found = lower.find("password", from); found != std::string::npos && found < to;
         found = lower.find("password", found + 8)) {
        size_t i = found + 8;
        while (i < to && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        if (i >= to || text[i] != '=') continue;
        ++i;
        while (i < to && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        size_t end = i;
        if (i < to && text[i] == '\'') {
            // A quoted value: to the closing quote, \' and \\ inside it.
            end = i + 1;
            while (end < to && text[end] != '\'')
                end += text[end] == '\\' && end + 1 < to ? 2 : 1;
            end = std::min(to, end + 1);
        } else {
            while (end < to && !std::isspace(static_cast<unsigned char>(text[end])))
                ++end;
        }
        if (end > i) out.emplace_back(i, end);
    }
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
    if (IsUrl(trimmed) || IsConnectionString(trimmed))
        return {StoreLocation::Kind::Postgres, std::string(trimmed)};
    return {StoreLocation::Kind::Sqlite, std::string(trimmed)};
}

std::string DefaultResultsPath() {
    return Joined(DataFolder(), "results.sqlite");
}

std::string DefaultSpoolPath() {
    return Joined(DataFolder(), "spool.sqlite");
}

std::vector<std::pair<size_t, size_t>> PasswordRanges(std::string_view text) {
    std::vector<std::pair<size_t, size_t>> ranges;
    // Each URL in the text: the whole text when it starts with one (a password may hold blanks),
    // else up to the next blank or quote (a URL within a message).
    size_t plain = 0; // where the text outside URLs goes on
    for (size_t i = 0; i < text.size(); ++i) {
        if (!SchemeAt(text, i)) continue;
        size_t end = text.size();
        if (i > 0) {
            end = i;
            while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])) &&
                   text[end] != '"' && text[end] != '\'')
                ++end;
        }
        KeywordPasswords(text, plain, i, ranges);
        UrlPasswords(text, i, end, ranges);
        plain = end;
        i = end - 1;
    }
    KeywordPasswords(text, plain, text.size(), ranges);
    std::sort(ranges.begin(), ranges.end());
    // Overlapping ranges (a password= within a URL's user part) merge.
    std::vector<std::pair<size_t, size_t>> merged;
    for (const auto& range : ranges)
        if (!merged.empty() && range.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, range.second);
        else
            merged.push_back(range);
    return merged;
}

std::string MaskPassword(std::string_view text) {
    const auto ranges = PasswordRanges(text);
    std::string out;
    size_t from = 0;
    for (const auto& [first, last] : ranges) {
        out.append(text.substr(from, first - from));
        out += "***";
        from = last;
    }
    out.append(text.substr(from));
    return out;
}

std::string PasswordHint() {
    return "put the password in libpq's password file (~/.pgpass, or the file PGPASSFILE names: a line "
           "host:port:database:user:password, mode 0600) or in a connection service file "
           "(~/.pg_service.conf, or the file PGSERVICEFILE names; then name the store service=NAME), and "
           "name the store without it";
}

std::string PasswordRefusal(std::string_view location) {
    if (!HasPassword(location)) return {};
    return "the results store " + MaskPassword(location) +
           " carries a password, which ZEP takes neither on its command line (every user of the machine "
           "sees it there, in ps) nor in its settings (a plain-text file): " +
           PasswordHint();
}

void HidePasswordsInArguments(int argc, char** argv) {
#ifndef _WIN32
    for (int i = 1; i < argc; ++i) {
        if (!argv[i]) continue;
        const std::string_view argument(argv[i]);
        for (const auto& [first, last] : PasswordRanges(argument))
            std::memset(argv[i] + first, '*', last - first);
    }
#else
    (void)argc;
    (void)argv;
#endif
}

std::string StoreKey(const StoreLocation& location) {
    switch (location.Type) {
    case StoreLocation::Kind::Off:
        return "off";
    case StoreLocation::Kind::Sqlite: {
        std::error_code error;
        std::filesystem::path path = std::filesystem::absolute(StoreFilePath(location.Target), error);
        if (error) path = StoreFilePath(location.Target);
        const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
        const std::u8string name = (error ? path.lexically_normal() : resolved).generic_u8string();
        return utf8::Repair(std::string_view(reinterpret_cast<const char*>(name.data()), name.size()));
    }
    case StoreLocation::Kind::Postgres:
        break;
    }
    const std::string& target = location.Target;
    // Without its passwords (a "user:" left by itself loses its ':').
    std::string plain;
    size_t from = 0;
    for (const auto& [first, last] : PasswordRanges(target)) {
        plain.append(target, from, first - from);
        from = last;
    }
    plain.append(target, from);
    if (!IsUrl(plain)) {
        // Keyword/value: the entries sorted, an empty password= left out.
        std::vector<std::string> entries;
        for (const auto& entry : SplitText(plain, ' '))
            if (!entry.empty() && !IsPasswordKey(TrimBlanks(entry.substr(0, entry.find('=')))))
                entries.push_back(entry);
        std::sort(entries.begin(), entries.end());
        std::string out;
        for (const auto& entry : entries)
            out += (out.empty() ? "" : " ") + entry;
        return out;
    }
    std::string rest = plain.substr(SchemeAt(plain, 0));
    // user:@host once the password is gone; an empty password= parameter goes too.
    if (const size_t at = rest.find(":@"); at != std::string::npos && at < rest.find_first_of("/?"))
        rest.erase(at, 1);
    size_t hostsFrom = rest.find('@');
    const size_t hostsEnd = rest.find_first_of("/?");
    hostsFrom = hostsFrom == std::string::npos || hostsFrom > hostsEnd ? 0 : hostsFrom + 1;
    const size_t end = hostsEnd == std::string::npos ? rest.size() : hostsEnd;
    for (size_t i = hostsFrom; i < end; ++i)
        rest[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(rest[i])));
    if (const size_t query = rest.find('?'); query != std::string::npos) {
        std::string kept;
        for (const auto& parameter : SplitText(rest.substr(query + 1), '&'))
            if (!parameter.empty() && !IsPasswordKey(Decoded(parameter.substr(0, parameter.find('=')))))
                kept += (kept.empty() ? "?" : "&") + parameter;
        rest = rest.substr(0, query) + kept;
    }
    return "postgresql://" + rest;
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
    return !PasswordRanges(text).empty();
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
