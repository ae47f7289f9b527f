// Where results go: the ResultsStore setting or the --results option read as off, a SQLite file or
// a PostgreSQL URL; the default file in the user's data folder and the spool beside it.
#pragma once

#include "results/StoreConnection.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zep {

struct StoreLocation {
    enum class Kind { Off, Sqlite, Postgres };
    Kind Type = Kind::Sqlite;
    std::string Target; // the file path or the URL
    bool IsServer() const { return Type == Kind::Postgres; }
};

// "off", a postgresql:// (or postgres://) URL, a libpq keyword/value string that starts with one of
// its connection keywords ("service=zep", "host=db dbname=zep"), a file path; empty: the default file.
StoreLocation ParseStoreLocation(std::string_view text);
// $XDG_DATA_HOME/zep/results.sqlite (~/.local/share/zep/...); %LOCALAPPDATA%\ZEP\results.sqlite on Windows.
std::string DefaultResultsPath();
// The spool: where results wait while the configured store cannot take them.
std::string DefaultSpoolPath();
// Where a text holds a password, as libpq would read it or a user may have meant it: in every
// postgresql:// or postgres:// URL within the text, the part between the user's ':' and the '@'
// before the host (percent-encoded or not; holding '?', '#', '@', ':' or '/'), and the value of
// a password or sslpassword query parameter (its name percent-encoded or not); elsewhere the value
// of password=... and sslpassword=... (blanks around '=' allowed, a quoted value whole). Each
// [first, last) range is a password's characters; an empty password is none.
std::vector<std::pair<size_t, size_t>> PasswordRanges(std::string_view text);
// The text for messages: each of those passwords replaced by "***".
std::string MaskPassword(std::string_view text);
std::string Describe(const StoreLocation& location);
// True when the text carries a password of its own (which ZEP never takes from its command line,
// where every user sees it in ps, nor keeps in its settings).
bool HasPassword(std::string_view text);
// Where the password belongs instead, for every message that refuses one.
std::string PasswordHint();
// The refusal of a store location that carries a password, naming it masked and where the password
// belongs; empty when it carries none.
std::string PasswordRefusal(std::string_view location);
// Overwrites each password in the program's arguments with '*', so that ps and /proc/PID/cmdline
// show it no longer (a no-op on Windows, whose command line is a copy). Called after the
// arguments were read.
void HidePasswordsInArguments(int argc, char** argv);
// The store a location names, the same text for every way of writing it: a file's absolute path
// with its folders resolved; a URL with the scheme postgresql://, the hosts in lower case and
// without any password; a keyword/value string's entries sorted, without any password. What the
// spool records for each run, so that a run goes only to the store it was meant for.
std::string StoreKey(const StoreLocation& location);

// A store file's name (as the command line, the environment and the settings give it) as a path of
// the file system. On Windows those names are in the ANSI code page, which the C++ runtime does not
// take its narrow paths in: a user folder beyond ASCII would name another folder.
std::filesystem::path StoreFilePath(const std::string& file);

// Opens the location; create: a missing SQLite file is made (else StoreError naming it).
std::unique_ptr<StoreConnection> OpenStore(const StoreLocation& location, bool create = true,
                                           int connectTimeoutSeconds = 10, const StoreWaits& waits = {});

} // namespace zep
