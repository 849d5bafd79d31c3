#pragma once
// Fixed date and time texts, independent of the machine's regional
// settings: "yyyy-MM-dd", "HH:mm:ss" (24-hour) and "yyyy-MM-dd HH:mm:ss",
// in the server's local time.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

std::string NowText();    // "yyyy-MM-dd HH:mm:ss"
std::string TodayText();  // "yyyy-MM-dd"

std::string FormatDate(std::chrono::system_clock::time_point tp);
std::string FormatDateTime(std::chrono::system_clock::time_point tp);
std::string FormatTime(std::chrono::system_clock::time_point tp);

// Reads "yyyy-MM-dd" (midnight) or "yyyy-MM-dd HH:mm:ss"; month, day and
// time parts may have one digit. Surrounding spaces are ignored. Anything
// else, or a date that does not exist, gives nullopt.
std::optional<std::chrono::system_clock::time_point> ParseDateTime(std::string_view text);

// True when the text is empty or begins with "1899-12-30", the day that
// stands for "no date".
bool IsEmptyDateText(std::string_view text);

}  // namespace tavrin
