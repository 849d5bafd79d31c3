#pragma once
// Process settings from config.ini; every missing or bad value falls back
// to its default.
#include <string>
#include <vector>

namespace tavrin {

struct DatabaseSettings {
    std::string server = "127.0.0.1";
    std::string username = "tavrin";
    std::string password;  // clear text; "" when absent or not a valid scrambled value
    int port = 3306;
};

// Section "Database": Server, Username, Password (scrambled), Port. The
// database name is fixed ("tavrincrm") and not read.
DatabaseSettings ReadDatabaseSettings(const std::string& configFile);

// Section "Params" key "ServerPort"; 8088 when missing, not a number, or
// not a TCP port (1..65535).
int ReadServerPort(const std::string& configFile);

// Section "Params": the server process's settings, read once at its start.
struct ServerSettings {
    int port = 8088;  // ServerPort, as ReadServerPort reads it
    // SupportContact: the help sentence of the ended and invalid pages; ""
    // keeps the listener's own sentence.
    std::string supportContact;
    // CertificateFile and PrivateKeyFile (PEM): HTTPS when both are set;
    // relative names are under the start folder.
    std::string certificateFile;
    std::string privateKeyFile;
    // MaxSessions and MaxSessionsPerAddress: open pages in all and per
    // browser address (which counts the pages nobody signed in to); at least 1.
    int maxSessions = 2000;
    int maxSessionsPerAddress = 30;
    // MaxDatabaseConnections: database connections the process opens at
    // most (lowered at start to stay below the database's own); at least 1.
    int maxDatabaseConnections = 100;
    // TrustedProxies: addresses of the balancers in front of this instance,
    // separated by commas or blanks; their X-Forwarded-For names the browser.
    std::vector<std::string> trustedProxies;
};
ServerSettings ReadServerSettings(const std::string& configFile);

// Section "Admin" key "InitialPasswordDigest" (MD5 hex of the initial
// administrator password), "" when none.
std::string ReadInitialAdminDigest(const std::string& configFile);

// StartPath() + "config.ini".
std::string ConfigFilePath();

}  // namespace tavrin
