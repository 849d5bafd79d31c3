#pragma once
// Backup files of the database: made by the MariaDB dump tool, replayed by
// the MariaDB client, kept as "<17 digits>.dbb" in the backup folder.
//
// The tools are started with an argument vector (no shell). The password
// reaches them through an option file readable by the server's account only
// (--defaults-extra-file), deleted when the tool has ended; it is never on a
// command line. A backup is written under a temporary name and gets its
// ".dbb" name only when the tool succeeded and the dump is complete, so the
// folder never offers a partial backup.
#include "platform/sql/Connection.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

// The database the tools work on: the server, account and database of the
// session's connection.
struct BackupTarget {
    std::string host;
    int port = 3306;
    std::string user;
    std::string password;
    std::string database;
};
BackupTarget BackupTargetOf(const sql::ConnectionSettings& settings);

// StartPath() + "mysqltavrin/backups/".
std::string BackupFolder();
// Creates the folder with its parents (owner only for new folders); false
// when it cannot be made.
bool EnsureBackupFolder(const std::string& folder);

// "yyyyMMddHHmmsszzz.dbb" of a moment in the server's local time.
std::string BackupFileName(std::chrono::system_clock::time_point when);
// Exactly 17 digits followed by ".dbb": the only names the folder's list
// offers and the only files a backup action touches.
bool IsBackupFileName(std::string_view name);
// Names (no folder) of the backups in `folder`, in the file system's order;
// nullopt when the folder cannot be read.
std::optional<std::vector<std::string>> ListBackups(const std::string& folder);

// The tools: "mysqltavrin/bin/<tool>" under the start folder when that file
// exists, else the tool of the system ("mariadb-dump", "mariadb").
std::string DumpToolPath();
std::string ClientToolPath();

// How a tool run ended; `detail` is for the server log (the tool's own
// error text or what went wrong before it ran), never for the browser.
struct ToolOutcome {
    bool ok = false;
    std::string detail;
};

// Dumps the target into `folder` + `name` (a consistent snapshot taken
// with --single-transaction, routines, triggers and views included). The
// file is readable by the owner only. On failure no file of that name
// exists and the temporary file is gone.
ToolOutcome BackupDatabase(const BackupTarget& target, const std::string& folder, const std::string& name,
                           const std::string& tool = DumpToolPath());

// Replays the backup file into the target. A file that does not end like a
// complete dump, or that names a database of its own, is refused before
// anything is changed. The replay goes into a scratch database
// (RestoreScratchDatabase, which the account must be allowed to create);
// only when it succeeded are its tables swapped in for the live tables of
// the same names, in one RENAME TABLE, and its triggers created on them.
// A failed restore leaves the live database as it was. The accounts named
// as DEFINER of triggers, views and routines in the file are left out, so
// they belong to the restoring account, which needs no right to act for
// others.
ToolOutcome RestoreDatabase(const BackupTarget& target, const std::string& file,
                            const std::string& tool = ClientToolPath());

// The scratch database a restore of `database` replays into.
std::string RestoreScratchDatabase(std::string_view database);

// Whether a line of a dump switches or creates a database ("USE ...",
// "CREATE DATABASE ...").
bool SwitchesDatabase(std::string_view line);

// Whether the file ends with the dump tool's closing line.
bool IsCompleteDump(const std::string& path);

// The [client] option file text that hands `password` to the tools.
std::string ClientOptionFileText(std::string_view password);

// A line of a dump without any "DEFINER=<account>" of a CREATE statement;
// other lines (table data among them) come back unchanged.
std::string WithoutDefiner(std::string_view line);

}  // namespace tavrin
