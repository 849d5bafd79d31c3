/*
 * Checks that the log file gets one complete line per event, even when many threads write at once.
 * InitServerLog picks the folder first, then two single events and 1600 threaded ones go to the
 * same file, which is read back after all threads have ended.
 */
#include "platform/base/ServerLog.h"
#include "tests/unit/server/TestFolder.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace tavrin {
namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(ServerLog, OneWholeLinePerEventFromManyThreads) {
    test::TempDir dir;
    InitServerLog(dir.Path());
    // Each line break character becomes one blank, so \n leaves one and \r\n leaves two.
    ServerLog("connection failed:\nAccess denied\r\nfor user");
    ServerLogTag("AppLog", "uploaded a.png");

    // Thread numbers must stay below ten, because the pattern below allows one digit.
    constexpr int kThreads = 8, kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) ServerLogTag("T" + std::to_string(t), "line " + std::to_string(i));
        });
    for (auto& th : threads) th.join();

    auto lines = Lines(test::ReadText(dir.File("tavrin-crm.log")));
    ASSERT_EQ(lines.size(), 2u + kThreads * kLines);
    const std::regex stamp(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} )");
    EXPECT_TRUE(std::regex_search(lines[0], stamp)) << lines[0];
    // The time stamp has 23 characters and a blank follows, so the message starts at 24.
    EXPECT_EQ(lines[0].substr(24), "connection failed: Access denied  for user");
    EXPECT_EQ(lines[1].substr(24), "[AppLog] uploaded a.png");
    const std::regex threadLine(R"(^.{24}\[T\d\] line \d+$)");
    // Interleaved writes would break this pattern or the line count above.
    for (std::size_t i = 2; i < lines.size(); ++i) ASSERT_TRUE(std::regex_match(lines[i], threadLine)) << lines[i];
}

}  // namespace
}  // namespace tavrin
