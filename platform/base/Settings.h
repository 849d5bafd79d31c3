#pragma once
// Process settings from config.ini; every missing or bad value falls back
// to its default.
#include <string>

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

// Section "Admin" key "InitialPasswordDigest" (MD5 hex of the initial
// administrator password), "" when none.
std::string ReadInitialAdminDigest(const std::string& configFile);

// StartPath() + "config.ini".
std::string ConfigFilePath();

}  // namespace tavrin
