/*
 * Gives tests a database server named by environment variables, plus scratch folders that are
 * deleted at process exit. ResetDatabase and RunSql both go through RunClient, which writes the
 * SQL to a file in a new folder, runs the command-line client and reads its output back from a
 * second file there. Settings are read again on each call, and a missing host stops the caller
 * with an exception.
 */
#include "tests/support/TestDb.h"

#include "platform/base/Scramble.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace tavrin::test {
namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// The handler is registered after `folders` is constructed, so at exit it runs before that vector
// is destroyed.
std::vector<fs::path>& TempFolders() {
    static std::vector<fs::path> folders;
    static bool registered = false;
    if (!registered) {
        registered = true;
        std::atexit([] {
            std::error_code ec;
            // With the error_code overload, a folder that cannot be removed is skipped instead of
            // throwing during exit.
            for (auto& f : TempFolders()) fs::remove_all(f, ec);
        });
    }
    return folders;
}

// Runs the mariadb client with `input` on standard input; throws on failure.
std::string RunClient(const std::string& database, const std::string& input) {
    DbSettings db = TestDb();
    fs::path in = fs::path(TempFolder()) / "input.sql";
    {
        // The inner scope closes the stream, so the SQL is flushed to disk before the client opens
        // the file.
        std::ofstream f(in, std::ios::binary);
        f << input;
    }
    fs::path out = in.parent_path() / "output.txt";
    // Passing the password through the environment keeps it off the client's command line.
    setenv("MYSQL_PWD", db.password.c_str(), 1);
    // An empty database name leaves that argument out, which ResetDatabase needs because its
    // database may not exist yet. Error output joins the result file, so the exception below can
    // carry the client's message.
    std::string cmd = "mariadb --no-defaults --default-character-set=utf8mb4 -N -B -h '" + db.host +
                      "' -P " + std::to_string(db.port) + " -u '" + db.user + "' " +
                      (database.empty() ? "" : "'" + database + "'") + " < '" + in.string() +
                      "' > '" + out.string() + "' 2>&1";
    int rc = std::system(cmd.c_str());
    std::ifstream f(out, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (rc != 0) throw std::runtime_error("mariadb client failed: " + text);
    return text;
}

std::string ReadFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + p.string());
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

}  // namespace

DbSettings TestDb() {
    DbSettings s;
    s.host = Env("TAVRIN_TEST_DB_HOST");
    if (s.host.empty()) {
        // Records a test failure first, so the test stays failed even if something catches the
        // exception.
        ADD_FAILURE() << "TAVRIN_TEST_DB_HOST is not set: run the tests through scripts/test";
        throw std::runtime_error("no test database");
    }
    s.port = std::atoi(Env("TAVRIN_TEST_DB_PORT").c_str());
    s.user = Env("TAVRIN_TEST_DB_USER");
    s.password = Env("TAVRIN_TEST_DB_PASSWORD");
    return s;
}

void ResetDatabase(const std::string& name) {
    // The USE statement makes the schema and seed land in the new database, since the client
    // starts with none selected.
    std::string sql = "DROP DATABASE IF EXISTS `" + name + "`;\nCREATE DATABASE `" + name +
                      "` CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;\nUSE `" + name + "`;\n" +
                      ReadFile(SourcePath("db/schema.sql")) + "\n" + ReadFile(SourcePath("db/seed.sql"));
    RunClient("", sql);
}

std::string RunSql(const std::string& sql, const std::string& database) {
    return RunClient(database, sql);
}

std::string SourcePath(const std::string& relative) {
    std::string root = Env("TAVRIN_SOURCE_DIR");
    // The environment variable outranks the path compiled in through the macro of the same name.
    if (root.empty()) root = TAVRIN_SOURCE_DIR;
    return (fs::path(root) / relative).string();
}

std::string TempFolder() {
    std::string templ = (fs::temp_directory_path() / "tavrin-t.XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    TempFolders().emplace_back(buf.data());
    return buf.data();
}

void WriteConfigIni(const std::string& folder, int serverPort) {
    DbSettings db = TestDb();
    std::ofstream f(fs::path(folder) / "config.ini", std::ios::binary);
    f << "[Params]\nServerPort=" << serverPort << "\n\n[Database]\nServer=" << db.host
      << "\nUsername=" << db.user << "\nPassword=" << tavrin::ScrambleText(db.password)
      << "\nPort=" << db.port << "\n";
}

}  // namespace tavrin::test
