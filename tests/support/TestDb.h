#pragma once
// Access to the throwaway MariaDB that scripts/test starts (TAVRIN_TEST_DB_*).
#include <string>

namespace tavrin::test {

struct DbSettings {
    std::string host;
    int port = 3306;
    std::string user;
    std::string password;
};

// Settings of the test server; fails the calling test when they are missing.
DbSettings TestDb();

// Drops and re-creates the database "tavrincrm" (or `name`) from db/schema.sql
// and db/seed.sql.
void ResetDatabase(const std::string& name = "tavrincrm");

// Runs statements through the mariadb command-line client; returns its
// tab-separated output without column names.
std::string RunSql(const std::string& sql, const std::string& database = "tavrincrm");

// Absolute path of a file in the source tree.
std::string SourcePath(const std::string& relative);

// A new empty folder under /tmp, removed at process end.
std::string TempFolder();

// Writes config.ini in `folder` pointing at the test server.
void WriteConfigIni(const std::string& folder, int serverPort = 8088);

}  // namespace tavrin::test
