#include "platform/base/Settings.h"

#include "platform/base/Ini.h"
#include "platform/base/Scramble.h"
#include "platform/base/StartPath.h"

namespace tavrin {
namespace {

constexpr int kDefaultServerPort = 8088;
constexpr int kDefaultDatabasePort = 3306;

int ReadPort(const std::string& file, const char* section, const char* key, int def) {
    int port = IniReadInt(file, section, key, def);
    return port >= 1 && port <= 65535 ? port : def;
}

}  // namespace

DatabaseSettings ReadDatabaseSettings(const std::string& configFile) {
    DatabaseSettings s;
    s.server = IniReadString(configFile, "Database", "Server", s.server);
    s.username = IniReadString(configFile, "Database", "Username", s.username);
    s.password = UnscrambleText(IniReadString(configFile, "Database", "Password", ""));
    s.port = ReadPort(configFile, "Database", "Port", kDefaultDatabasePort);
    return s;
}

int ReadServerPort(const std::string& configFile) {
    return ReadPort(configFile, "Params", "ServerPort", kDefaultServerPort);
}

std::string ReadInitialAdminDigest(const std::string& configFile) {
    return IniReadString(configFile, "Admin", "InitialPasswordDigest", "");
}

std::string ConfigFilePath() { return StartPath() + "config.ini"; }

}  // namespace tavrin
