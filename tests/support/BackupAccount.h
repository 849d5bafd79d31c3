#pragma once
// A database account as the product's installation makes it: every right on
// "tavrincrm" and on the scratch database of its restores, and nothing
// beyond (no SUPER, no right to act for another account), with a password
// that option files must quote and escape. The schema's triggers belong to
// the test account, as they belong to the installing account in a real
// installation, so a replay must not need to name their definer.
#include "tests/support/TestDb.h"

#include <string>

namespace tavrin::test {

inline constexpr const char* kBackupUser = "tavrin_bk";
inline constexpr const char* kBackupPassword = "Bk'\"\\#;=p w[x]";

// The password as a quoted SQL literal.
inline std::string SqlLiteral(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    return out + "'";
}

// Creates the account (again) with its password; grants survive the
// database being dropped and re-created.
inline void CreateBackupAccount(const std::string& password = kBackupPassword) {
    const std::string host = TestDb().host;
    RunSql("drop user if exists '" + std::string(kBackupUser) + "'@'" + host + "'; create user '" + kBackupUser +
               "'@'" + host + "' identified by " + SqlLiteral(password) + "; grant all privileges on tavrincrm.* to '" +
               kBackupUser + "'@'" + host + "'; grant all privileges on `tavrincrm\\_restore`.* to '" + kBackupUser +
               "'@'" + host + "';",
           "");
}

// Changes the account's password while its sessions stay connected.
inline void SetBackupAccountPassword(const std::string& password) {
    RunSql("alter user '" + std::string(kBackupUser) + "'@'" + TestDb().host + "' identified by " +
               SqlLiteral(password) + ";",
           "");
}

}  // namespace tavrin::test
