/*
 * Checks how points in time become text and how text becomes points in time, with local time on
 * both sides. Expected instants come from Local, so the results do not depend on the machine's
 * time zone. Parsing is strict about ranges and separators but lenient about leading zeros and
 * outer blanks.
 */
#include "platform/base/DateTime.h"

#include <gtest/gtest.h>

#include <ctime>

namespace tavrin {
namespace {

// Takes calendar numbers as written; std::tm counts years from 1900 and months from 0, hence the
// two subtractions.
std::chrono::system_clock::time_point Local(int y, int mo, int d, int h, int mi, int s) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // A negative value lets mktime decide whether daylight saving applies; 0 would move summer
    // times by an hour in zones that have it.
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

TEST(DateTime, FixedFormatsWithLeadingZeros) {
    auto tp = Local(2016, 7, 16, 8, 5, 9);
    EXPECT_EQ(FormatDate(tp), "2016-07-16");
    EXPECT_EQ(FormatTime(tp), "08:05:09");
    EXPECT_EQ(FormatDateTime(tp), "2016-07-16 08:05:09");
    EXPECT_EQ(FormatDateTime(Local(2016, 12, 31, 23, 59, 59)), "2016-12-31 23:59:59");  // 24-hour clock

    std::string now = NowText();
    ASSERT_EQ(now.size(), 19u);
    EXPECT_EQ(now.substr(0, 10), TodayText().substr(0, 10));
    EXPECT_TRUE(ParseDateTime(now).has_value());
}

TEST(DateTime, ParsesDatesAndDateTimes) {
    struct Case {
        const char* text;
        int y, mo, d, h, mi, s;
    };
    const Case valid[] = {
        {"2016-07-16", 2016, 7, 16, 0, 0, 0},
        {"2016-07-16 08:05:09", 2016, 7, 16, 8, 5, 9},
        {"2016-7-6 8:5:9", 2016, 7, 6, 8, 5, 9},
        {" 2016-07-16 ", 2016, 7, 16, 0, 0, 0},
        {"2016-02-29", 2016, 2, 29, 0, 0, 0},
        {"2000-02-29", 2000, 2, 29, 0, 0, 0},
        {"1899-12-30", 1899, 12, 30, 0, 0, 0},
    };
    for (const auto& c : valid) {
        auto tp = ParseDateTime(c.text);
        ASSERT_TRUE(tp.has_value()) << c.text;
        EXPECT_EQ(*tp, Local(c.y, c.mo, c.d, c.h, c.mi, c.s)) << c.text;
    }
    // 1900 is divisible by 100 but not by 400, so it has no 29 February, while 2000 has one. A
    // time needs its seconds, and hour 24 is refused.
    const char* invalid[] = {
        "2015-02-29", "1900-02-29",          "2016-02-30",          "2016-13-01",          "2016-00-10",
        "16-07-16",   "2016/07/16",          "2016-07-16 24:00:00", "2016-07-16 08:60:00", "2016-07-16 08:05",
        "2016-07-16T08:05:09", "2016-07-16 08:05:09x", "",          "abc",
    };
    for (const char* text : invalid) EXPECT_FALSE(ParseDateTime(text).has_value()) << text;
}

TEST(DateTime, EmptyDateText) {
    // 1899-12-30 counts as empty here although ParseDateTime accepts it as a date. A lone blank is
    // not empty.
    const std::pair<const char*, bool> cases[] = {
        {"", true},
        {"1899-12-30", true},
        {"1899-12-30 00:00:00", true},
        {"1899-12-31", false},
        {"2016-07-16", false},
        {" ", false},
    };
    for (const auto& [text, empty] : cases) EXPECT_EQ(IsEmptyDateText(text), empty) << "'" << text << "'";
}

}  // namespace
}  // namespace tavrin
