/*
 * Formats time points as local-time text and parses such text back strictly. The public formatters
 * share one strftime helper; the parser moves a position through the text with small readers,
 * checks the ranges itself and only then converts with mktime.
 */
#include "platform/base/DateTime.h"

#include <ctime>

namespace tavrin {
namespace {

std::string Format(std::chrono::system_clock::time_point tp, const char* format) {
    std::time_t t = std::chrono::system_clock::to_time_t(tp);
    std::tm tm{};
    localtime_r(&t, &tm);
    // The longest format in use gives 19 characters for a four-digit year.
    char buf[32];
    std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

// Reads 1..maxDigits decimal digits at `pos`.
bool ReadNumber(std::string_view s, std::size_t& pos, std::size_t minDigits, std::size_t maxDigits, int& out) {
    std::size_t start = pos;
    out = 0;
    while (pos < s.size() && pos - start < maxDigits && s[pos] >= '0' && s[pos] <= '9')
        out = out * 10 + (s[pos++] - '0');
    // pos has moved even when this fails, so a caller must give up rather than try another
    // reading.
    return pos - start >= minDigits;
}

bool Expect(std::string_view s, std::size_t& pos, char c) {
    if (pos < s.size() && s[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

// month must be 1 to 12, as it indexes the table; ParseDateTime tests that earlier in the same
// condition. 2000 is a leap year, 1900 is not.
int DaysInMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

std::string NowText() { return FormatDateTime(std::chrono::system_clock::now()); }
std::string TodayText() { return FormatDate(std::chrono::system_clock::now()); }

std::string FormatDate(std::chrono::system_clock::time_point tp) { return Format(tp, "%Y-%m-%d"); }
std::string FormatDateTime(std::chrono::system_clock::time_point tp) { return Format(tp, "%Y-%m-%d %H:%M:%S"); }
std::string FormatTime(std::chrono::system_clock::time_point tp) { return Format(tp, "%H:%M:%S"); }

std::optional<std::chrono::system_clock::time_point> ParseDateTime(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);

    std::size_t pos = 0;
    int year, month, day, hour = 0, minute = 0, second = 0;
    if (!ReadNumber(s, pos, 4, 4, year) || !Expect(s, pos, '-') || !ReadNumber(s, pos, 1, 2, month) ||
        !Expect(s, pos, '-') || !ReadNumber(s, pos, 1, 2, day))
        return std::nullopt;
    // Trailing spaces are gone, so anything left must be a space and a full time; with nothing
    // left the zeros above mean midnight.
    if (pos < s.size()) {
        if (!Expect(s, pos, ' ')) return std::nullopt;
        while (pos < s.size() && s[pos] == ' ') ++pos;
        if (!ReadNumber(s, pos, 1, 2, hour) || !Expect(s, pos, ':') || !ReadNumber(s, pos, 1, 2, minute) ||
            !Expect(s, pos, ':') || !ReadNumber(s, pos, 1, 2, second) || pos != s.size())
            return std::nullopt;
    }
    // mktime would turn 2023-02-30 into March 2 instead of failing, so such dates must be caught
    // here.
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
        minute > 59 || second > 59)
        return std::nullopt;

    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // -1 lets mktime find out whether daylight saving time applies at that moment.
    tm.tm_isdst = -1;
    std::time_t t = std::mktime(&tm);
    return std::chrono::system_clock::from_time_t(t);
}

// The match is tied to the start only, so "1899-12-30 00:00:00" counts too.
bool IsEmptyDateText(std::string_view text) { return text.empty() || text.rfind("1899-12-30", 0) == 0; }

}  // namespace tavrin
