#pragma once
// What every screen test needs: a start folder whose config.ini points at
// the test database (with an initial administrator password), a fresh
// database per test, a few SQL helpers, staff rows and rights, and texts
// that break careless code (quotes, patterns, markup, paths, emoji).
#include "platform/base/Crypto.h"
#include "platform/base/Ini.h"
#include "platform/base/StartPath.h"
#include "tests/support/TestDb.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::test {

// A text a screen must keep exactly and never run: quotes that end SQL
// literals, an SQL comment, markup and an entity, characters outside the
// basic plane.
inline const std::string& HostileText() {
    static const std::string text = "O'Brien \"<script>alert(1)</script>\" <b>粗</b> 😀 & ;-- ' OR '1'='1";
    return text;
}

// The text's bytes as SQL's hex() gives them (upper-case digits), to
// compare stored values byte for byte.
inline std::string Hex(std::string_view text) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

class ScreenTest : public ::testing::Test {
protected:
    // The start folder of the suite, made once per administrator password.
    static const std::string& StartFolder(const std::string& adminPassword) {
        static std::map<std::string, std::string> folders;
        auto [it, made] = folders.try_emplace(adminPassword);
        if (made) {
            it->second = TempFolder();
            WriteConfigIni(it->second);
            IniWriteValue(it->second + "/config.ini", "Admin", "InitialPasswordDigest", MD5Hex(adminPassword));
        }
        return it->second;
    }

    // Every test starts in the suite's folder on a fresh database.
    void UseFolder(const std::string& folder) {
        SetStartPath(folder);
        ResetDatabase();
    }
    void TearDown() override { SetStartPath(""); }

    // One value (the first line of the client's output; NULL reads "NULL").
    static std::string Sql(const std::string& statement) {
        std::string out = RunSql(statement);
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
    }
    // Rows of a query, each as its tab-separated line.
    static std::vector<std::string> Rows(const std::string& sql) {
        std::vector<std::string> rows;
        std::istringstream in(RunSql(sql));
        for (std::string line; std::getline(in, line);) rows.push_back(line);
        return rows;
    }

    static void AddUser(const std::string& code, const std::string& realName, const std::string& password,
                        int deleted = 0, int departmentId = 0) {
        RunSql("insert into UserInfo (UserCode, RealName, UserPass, Deleted, DepartmentId) values ('" + code +
               "', '" + realName + "', '" + MD5Hex(password) + "', " + std::to_string(deleted) + ", " +
               std::to_string(departmentId) + ")");
    }
    // Grants one (function, action) pair to a user.
    static void Grant(const std::string& user, int function, const std::string& action) {
        RunSql("insert into UserFunctionActionInfo (UserCode, FunctionCode, ActionCode) values ('" + user + "', '" +
               std::to_string(function) + "', '" + action + "')");
    }
    // Every action of a function.
    static void GrantAll(const std::string& user, int function) {
        RunSql("insert into UserFunctionActionInfo (UserCode, FunctionCode, ActionCode) select '" + user +
               "', FunctionCode, ActionCode from FunctionActionInfo where FunctionCode='" + std::to_string(function) +
               "'");
    }
};

}  // namespace tavrin::test
