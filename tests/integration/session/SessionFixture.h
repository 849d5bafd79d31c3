#pragma once
// A fresh "tavrincrm" from the schema and seed, and a session module started
// from a config.ini that points at the test server.
#include "platform/base/StartPath.h"
#include "session/MainModule.h"
#include "tests/support/TestDb.h"

#include <gtest/gtest.h>

#include <string>

namespace tavrin::test {

class SessionFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ResetDatabase();
        folder = TempFolder();
        WriteConfigIni(folder);
        SetStartPath(folder);
        ASSERT_TRUE(module.SessionStart());
    }
    void TearDown() override {
        module.SessionEnd();
        SetStartPath("");
    }

    // First column of the first row of a query run by the command-line
    // client ("" when none).
    static std::string Scalar(const std::string& sql) {
        std::string out = RunSql(sql);
        size_t end = out.find_first_of("\t\n");
        return out.substr(0, end);
    }

    std::string folder;
    TUniMainModule module;
};

}  // namespace tavrin::test
