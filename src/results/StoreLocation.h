// Where results go: the ResultsStore setting or the --results option read as off, a SQLite file or
// a PostgreSQL URL; the default file in the user's data folder and the spool beside it.
#pragma once

#include "results/StoreConnection.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace zep {

struct StoreLocation {
    enum class Kind { Off, Sqlite, Postgres };
    Kind Type = Kind::Sqlite;
    std::string Target; // the file path or the URL
    bool IsServer() const { return Type == Kind::Postgres; }
};

// "off", a postgresql:// (or postgres://) URL, a file path; empty: the default file.
StoreLocation ParseStoreLocation(std::string_view text);
// $XDG_DATA_HOME/zep/results.sqlite (~/.local/share/zep/...); %LOCALAPPDATA%\ZEP\results.sqlite on Windows.
std::string DefaultResultsPath();
// The spool: where results wait while the configured store cannot take them.
std::string DefaultSpoolPath();
// The location for messages: a URL's password (user:PASSWORD@ and password=...) replaced by "***".
std::string MaskPassword(std::string_view text);
std::string Describe(const StoreLocation& location);
// True when the text carries a password of its own (which ZEP does not keep in its settings).
bool HasPassword(std::string_view text);

// A store file's name (as the command line, the environment and the settings give it) as a path of
// the file system. On Windows those names are in the ANSI code page, which the C++ runtime does not
// take its narrow paths in: a user folder beyond ASCII would name another folder.
std::filesystem::path StoreFilePath(const std::string& file);

// Opens the location; create: a missing SQLite file is made (else StoreError naming it).
std::unique_ptr<StoreConnection> OpenStore(const StoreLocation& location, bool create = true,
                                           int connectTimeoutSeconds = 10, const StoreWaits& waits = {});

} // namespace zep
