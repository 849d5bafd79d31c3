#pragma once
// The server module: the listener's settings, fixed for the process's life
// once read at start, and the HTTP listener itself.
#include "platform/base/Settings.h"
#include "platform/sql/Connection.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavrin {

struct ContentTypeEntry {
    std::string extension;  // without the dot
    std::string mimeType;
};

class TUniServerModule {
public:
    ServerSettings Settings;                 // config.ini [Params]
    std::string FilesFolder = "files";       // served under /files/, below the start folder
    std::string TempFolder = "temp";         // scratch files of the web layer
    std::int64_t SessionTimeoutMs = 600000000;  // an idle browser session ends after this
    std::string Title = "Tavrin营销CRM";
    std::string Charset = "utf-8";
    std::string Locale = "zh_CN";            // of the client widget library
    std::size_t CompressMinBytes = 512;      // answers this long or longer are compressed
    // Documents served from the files folder beyond the listener's own table.
    std::vector<ContentTypeEntry> ExtraContentTypes{
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"otf", "font/otf"},
        {"eot", "application/vnd.ms-fontobject"},
        {"ttf", "font/ttf"},
        {"woff", "font/woff"},
    };

    // Reads Settings from `configFile` (a missing file or bad value keeps
    // its default) and sets the database connection budget.
    void ReadSettings(const std::string& configFile);

    std::string FilesPath() const;  // absolute, with trailing '/'
    std::string TempPath() const;
};

// The process's server module.
TUniServerModule& UniServerModule();

// The check of the derived data of the database of a config file (the
// latest follow-ups, the keyword index) on a thread of its own: it repairs
// drift and logs what it repaired. A database that cannot be reached is
// logged and left to the sessions. It also fits the connection budget under
// the database's max_connections (DatabaseConnectionBudget).
class DatabaseCheck {
public:
    DatabaseCheck() = default;
    DatabaseCheck(const DatabaseCheck&) = delete;
    DatabaseCheck& operator=(const DatabaseCheck&) = delete;
    ~DatabaseCheck();

    void Start(const std::string& configFile);
    // Ends the check early (its running statement is interrupted) and waits
    // for its thread; at once when it has ended or never started.
    void Stop();

private:
    void Run();
    bool Stopping();
    bool Publish(sql::Connection& connection);

    sql::ConnectionSettings database_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    bool ended_ = false;
    int64_t connectionId_ = 0;  // the check's connection, as the database numbers it
};

// The budget of database connections for a configured number and the
// database's max_connections (0: unknown): a tenth of the database's
// connections, at least 5, stay for its administrators and other programs.
size_t DatabaseConnectionBudget(int configured, long long databaseMax);

// Serves HTTP on `port` (all interfaces) with the settings of
// UniServerModule() until StopServer(), with the DatabaseCheck of
// ConfigFilePath() beside it once the listener is up. Returns 0 after a requested stop,
// 1 when the port cannot be opened.
int RunServer(int port);

// Ends RunServer from any thread (not from a signal handler); also when it
// is called before the listener is up. Returns once the listener is closed.
void StopServer();

}  // namespace tavrin
