#pragma once
// The server module: the listener's settings, fixed for the process's life
// once read at start, and the HTTP listener itself.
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
    int Port = 8088;                         // from config.ini [Params] ServerPort
    std::string FilesFolder = "files";       // served under /files/, below the start folder
    std::string TempFolder = "temp";         // scratch files of the web layer
    std::int64_t SessionTimeoutMs = 600000000;  // an idle browser session ends after this
    std::string Title = "Tavrin营销CRM";
    // The help sentence of the ended and invalid pages; config.ini [Params]
    // SupportContact, else the listener's own sentence.
    std::string SupportContact;
    // [Params] CertificateFile and PrivateKeyFile (PEM): HTTPS when both are
    // set; relative names are under the start folder.
    std::string CertificateFile;
    std::string PrivateKeyFile;
    // [Params] MaxSessions and MaxSessionsPerAddress: open pages in all and
    // per browser address.
    // MaxSessionsPerAddress counts the pages nobody signed in to.
    int MaxSessions = 2000;
    int MaxSessionsPerAddress = 30;
    // [Params] MaxDatabaseConnections: database connections the process
    // opens at most; lowered at start to stay below the database's own
    // max_connections with room for its administrators.
    int MaxDatabaseConnections = 100;
    // [Params] TrustedProxies: addresses of the balancers in front of this
    // instance, separated by commas; their X-Forwarded-For names the browser.
    std::vector<std::string> TrustedProxies;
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

    // Reads the port (a missing file or bad value leaves 8088) and the
    // support sentence from `configFile`.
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
