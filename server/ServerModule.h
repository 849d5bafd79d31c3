#pragma once
// The server module: the listener's settings, fixed for the process's life
// once read at start, and the HTTP listener itself.
#include "platform/base/Settings.h"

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

// Checks the derived data of the database of `configFile` (the latest
// follow-ups) and repairs drift; the outcome goes to the log. A database that
// cannot be reached is logged and left to the sessions. Runs beside the
// listener at start. Also fits the connection budget under the database's
// max_connections (DatabaseConnectionBudget).
void CheckDatabaseAtStart(const std::string& configFile);

// The budget of database connections for a configured number and the
// database's max_connections (0: unknown): a tenth of the database's
// connections, at least 5, stay for its administrators and other programs.
size_t DatabaseConnectionBudget(int configured, long long databaseMax);

// Serves HTTP on `port` (all interfaces) with the settings of
// UniServerModule() until StopServer(). Returns 0 after a requested stop,
// 1 when the port cannot be opened.
int RunServer(int port);

// Ends RunServer from any thread (not from a signal handler); also when it
// is called before the listener is up. Returns once the listener is closed.
void StopServer();

}  // namespace tavrin
