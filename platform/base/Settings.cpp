/*
 * Builds the process settings by reading config.ini key by key and bringing each value into a
 * usable form. The defaults come from the structs' own initializers or the port constants here,
 * and are handed to the INI reader as fallbacks. No result is kept, so a call reads the file
 * again, and the caller holds on to what it got.
 */
#include "platform/base/Settings.h"

#include "platform/base/Ini.h"
#include "platform/base/Scramble.h"
#include "platform/base/StartPath.h"

#include <algorithm>

namespace tavrin {
namespace {

constexpr int kDefaultServerPort = 8088;
constexpr int kDefaultDatabasePort = 3306;

int ReadPort(const std::string& file, const char* section, const char* key, int def) {
    int port = IniReadInt(file, section, key, def);
    // A number outside the TCP range counts as missing: 70000 for the database port gives 3306.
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

ServerSettings ReadServerSettings(const std::string& configFile) {
    ServerSettings s;
    s.port = ReadServerPort(configFile);
    s.supportContact = IniReadString(configFile, "Params", "SupportContact", "");
    auto underStart = [](std::string name) {
        // An empty name stays empty, because prefixing it would make an unset certificate look
        // set.
        if (!name.empty() && name.front() != '/') name = StartPath() + name;
        return name;
    };
    s.certificateFile = underStart(IniReadString(configFile, "Params", "CertificateFile", ""));
    s.privateKeyFile = underStart(IniReadString(configFile, "Params", "PrivateKeyFile", ""));
    auto atLeastOne = [&configFile](const char* key, int def) {
        // Too small a number becomes 1, not the default: MaxSessions=0 gives 1, while
        // MaxSessions=abc gives 2000.
        return std::max(1, IniReadInt(configFile, "Params", key, def));
    };
    s.maxSessions = atLeastOne("MaxSessions", s.maxSessions);
    s.maxSessionsPerAddress = atLeastOne("MaxSessionsPerAddress", s.maxSessionsPerAddress);
    s.maxDatabaseConnections = atLeastOne("MaxDatabaseConnections", s.maxDatabaseConnections);
    std::string address;
    for (char c : IniReadString(configFile, "Params", "TrustedProxies", "") + ",") {
        // Quotes around an entry were accepted before and may stand in old files.
        if (c != ',' && c != '"' && static_cast<unsigned char>(c) > ' ') {
            address += c;
        } else if (!address.empty()) {
            s.trustedProxies.push_back(std::move(address));
            // A moved-from string has no guaranteed content, so it is emptied before the next
            // address.
            address.clear();
        }
    }
    return s;
}

std::string ReadInitialAdminDigest(const std::string& configFile) {
    return IniReadString(configFile, "Admin", "InitialPasswordDigest", "");
}

std::string ConfigFilePath() { return StartPath() + "config.ini"; }

}  // namespace tavrin
