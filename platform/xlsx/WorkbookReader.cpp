/*
 * Opens a workbook by its leading bytes and supplies the date and number rules for its cells.
 * Dates are held as Excel serials, a day count whose fraction is the time of day, and are shown as
 * ISO-style text; SerialDateText and SerialOfText convert between the two through day numbers
 * counted from 1970. ParseDateText is the one parser behind the text conversions, so they accept
 * the same spellings. Used scans a sheet once through ReadRows and remembers the result in the
 * reader.
 */
#include "platform/xlsx/WorkbookReader.h"

#include "platform/xlsx/ReaderFormats.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>

namespace tavrin::xlsx {
namespace {

// First serial out of range: the last day with a four-digit year, 9999-12-31, is 2958465.
constexpr double kMaxSerial = 2958466.0;  // 10000-01-01

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // The year is counted from March, which puts the leap day at its end; January and February
    // belong to the year before. Eras of 400 years have 146097 days each, and 719468 moves day 0
    // from 0000-03-01 to 1970-01-01. For 1970-01-01 the year becomes 1969, era 4, year 369 of the
    // era, day 306 of the year: 584388 + 135080 - 719468 = 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of DaysFromCivil. Day 0 gives era 4 and day 135080 of it, then year 369 and day 306;
// `mp` is 10, counted from March as 0, so the result is 1 January, and the year goes from 1969 to
// 1970.
void CivilFromDays(int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yy + (m <= 2));
}

// Counting from this day makes serials from 61 (1900-03-01) on a plain day count; 1970-01-01 is
// 25569. Earlier serials need the shift made in SerialDateText and SerialOfText.
const int64_t kEpoch = DaysFromCivil(1899, 12, 30);

// The year range also keeps every accepted date at four digits, on which the fixed ten-character
// date texts rely.
bool ValidDate(int y, int m, int d) {
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= days[m - 1] + (m == 2 && leap);
}

// Reads a run of digits (at most `maxDigits`) at `at`.
bool Digits(std::string_view s, size_t& at, int& value, size_t maxDigits) {
    // The digit limit also protects the int from overflow: callers ask for nine digits at most.
    // `at` ends behind the last digit taken, and the result is false when there was none.
    size_t start = at;
    value = 0;
    while (at < s.size() && at - start < maxDigits && std::isdigit(static_cast<unsigned char>(s[at])))
        value = value * 10 + (s[at++] - '0');
    return at > start;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// y, m, d and seconds of the day of a date text; false for anything else.
bool ParseDateText(std::string_view text, int& y, int& m, int& d, int& seconds) {
    std::string_view s = Trim(text);
    size_t at = 0;
    seconds = 0;
    // The year needs exactly four digits, so "24-1-5" is refused, while month and day may have one
    // or two.
    if (!Digits(s, at, y, 4) || at != 4) return false;
    // Separators: - / . or 年 月 日 (UTF-8).
    auto separator = [&](std::string_view han) {
        // Each separator is checked by itself, so a text may mix them, as in "2024/1-5".
        if (at < s.size() && (s[at] == '-' || s[at] == '/' || s[at] == '.')) {
            ++at;
            return true;
        }
        if (!han.empty() && s.substr(at, han.size()) == han) {
            at += han.size();
            return true;
        }
        return false;
    };
    if (!separator("年") || !Digits(s, at, m, 2) || !separator("月") || !Digits(s, at, d, 2)) return false;
    // The day mark is optional; it takes three bytes in UTF-8.
    if (s.substr(at, 3) == "日") at += 3;
    if (!ValidDate(y, m, d)) return false;
    if (at == s.size()) return true;
    // An optional time: blank or T, then H:mm[:ss].
    if (s[at] != ' ' && s[at] != 'T') return false;
    while (at < s.size() && (s[at] == ' ' || s[at] == 'T')) ++at;
    int hh = 0, mm = 0, ss = 0;
    if (!Digits(s, at, hh, 2) || at >= s.size() || s[at++] != ':' || !Digits(s, at, mm, 2)) return false;
    if (at < s.size() && s[at] == ':') {
        ++at;
        if (!Digits(s, at, ss, 2)) return false;
        if (at < s.size() && s[at] == '.') {  // fractions of a second
            ++at;
            // The fraction is read only to get past it: "12:30:45.9" counts as 45 seconds, without
            // rounding.
            int frac;
            Digits(s, at, frac, 9);
        }
    }
    if (at != s.size() || hh > 23 || mm > 59 || ss > 59) return false;
    seconds = hh * 3600 + mm * 60 + ss;
    return true;
}

}  // namespace

std::string GeneralNumberText(double value) {
    if (!std::isfinite(value)) return {};
    char buf[64];
    // Below 1e15 a whole number prints in full, without an exponent. Other values get 15
    // significant digits, which hides binary noise: 0.1 + 0.2 prints as 0.3.
    if (value == std::floor(value) && std::fabs(value) < 1e15) {
        std::snprintf(buf, sizeof buf, "%.0f", value);
        // Negative zero passes the whole-number test and would otherwise show its sign.
        if (std::string_view(buf) == "-0") return "0";
        return buf;
    }
    std::snprintf(buf, sizeof buf, "%.15g", value);
    return buf;
}

// Gives empty text for a serial out of range. 45296.75 becomes "2024-01-05 18:00:00" and 45296 the
// date alone; with `timeOnly`, 0.75 becomes "18:00:00".
std::string SerialDateText(double serial, bool timeOnly) {
    if (!std::isfinite(serial) || serial < 0 || serial >= kMaxSerial) return {};
    int64_t days = static_cast<int64_t>(std::floor(serial));
    int64_t secs = std::llround((serial - static_cast<double>(days)) * 86400.0);
    // Rounding to whole seconds can reach a full day, which must carry over, or the time would
    // read 24:00:00.
    if (secs >= 86400) {
        ++days;
        secs -= 86400;
    }
    char buf[32];
    if (timeOnly && days == 0) {
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60),
                      static_cast<int>(secs % 60));
        return buf;
    }
    // The 1900 system counts a 29 February 1900 that never was: serials
    // before it are one day later than their count from 1899-12-30.
    if (days >= 1 && days < 60) ++days;
    // Serial 1 is now 2 and gives 1900-01-01; 59 is now 60, which gives 1900-02-28, as does serial
    // 60 itself.
    int y, m, d;
    CivilFromDays(kEpoch + days, y, m, d);
    if (secs == 0) {
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
    } else {
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, m, d, static_cast<int>(secs / 3600),
                      static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
    }
    return buf;
}

// Built-in ids are settled by number alone, so their code may be empty. For other ids the code is
// scanned for a date or time letter outside quotes, escapes and brackets: 0.0" days" is a number,
// yyyy-mm is a date.
bool IsDateFormat(int numFmtId, std::string_view code) {
    if ((numFmtId >= 14 && numFmtId <= 22) || (numFmtId >= 27 && numFmtId <= 36) ||
        (numFmtId >= 45 && numFmtId <= 47) || (numFmtId >= 50 && numFmtId <= 58))
        return true;
    if (code.empty()) return false;
    // Only the first section (positive numbers) counts.
    bool quoted = false;
    for (size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (quoted) {
            if (c == '"') quoted = false;
            continue;
        }
        switch (c) {
            case '"':
                quoted = true;
                break;
            case '\\':
            case '_':
            case '*':
                ++i;  // the next character is literal
                break;
            case '[': {
                // A bracket is judged as a whole and then skipped, otherwise the d of [Red] would
                // pass for a day. One that is never closed makes the format no date.
                const size_t end = code.find(']', i);
                if (end == std::string_view::npos) return false;
                std::string inner(code.substr(i + 1, end - i - 1));
                for (char& ch : inner) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                // Elapsed time ([h]:mm) is a time; colours and conditions are not.
                if (!inner.empty() && inner.find_first_not_of("hms") == std::string::npos) return true;
                i = end;
                break;
            }
            case ';':
                return false;
            default: {
                // "General" has to be skipped as a word, because its e would be taken for an era
                // year. Six characters are added here and the loop adds the seventh.
                std::string word(code.substr(i, 7));
                for (char& ch : word) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                if (word == "general") {
                    i += 6;
                    break;
                }
                const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                // 0.00E+00 is a number; e alone is an era year.
                if (lower == 'e' && i + 1 < code.size() && (code[i + 1] == '+' || code[i + 1] == '-')) break;
                if (lower == 'y' || lower == 'm' || lower == 'd' || lower == 'h' || lower == 's' || lower == 'e')
                    return true;
                break;
            }
        }
    }
    return false;
}

// A time in the text must be valid too, but is left out of the result.
std::string DateOfText(std::string_view text) {
    int y, m, d, seconds;
    if (!ParseDateText(text, y, m, d, seconds)) return {};
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
    return buf;
}

// For serials that were typed or stored as text: "45296" gives 2024-01-05. The whole text must be
// an integer from 1 up, so "45296.5" is refused, and "20240105" is too long, as the highest serial
// has seven digits. Small plain numbers count as dates too: "12" is 1900-01-12.
std::string DateOfSerialText(std::string_view text) {
    const std::string_view s = Trim(text);
    if (s.empty() || s.size() > 7) return {};
    int days = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), days);
    if (ec != std::errc() || end != s.data() + s.size() || days < 1) return {};
    return SerialDateText(days).substr(0, 10);
}

bool SerialOfText(std::string_view text, double& serial) {
    int y, m, d, seconds;
    if (!ParseDateText(text, y, m, d, seconds)) return false;
    int64_t days = DaysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)) - kEpoch;
    // Dates before 1899-12-30 have no serial.
    if (days < 0) return false;
    // 1900-01-01 is day 2 of the count and becomes serial 1; 1900-02-28 goes from 60 to 59;
    // 1900-03-01 stays 61. Serial 60 is thus never produced.
    if (days >= 1 && days < 61) --days;  // the 1900 system's count (see SerialDateText)
    serial = static_cast<double>(days) + seconds / 86400.0;
    return true;
}

namespace detail {

Cell DateCellOfText(std::string text) {
    Cell cell;
    double serial = 0;
    if (SerialOfText(text, serial)) {
        cell.kind = CellKind::Date;
        cell.number = serial;
        // The text is rebuilt from the serial, so "2024/1/5" is stored as "2024-01-05", the form
        // Cell::DateText cuts its date from.
        cell.text = SerialDateText(serial);
    } else {
        cell.kind = CellKind::Text;
        cell.text = std::move(text);
    }
    return cell;
}

}  // namespace detail

// A date cell gives the first ten characters of its text, so that text must start with the ISO
// date. A text cell is tried as a written date first and then as a serial. Cells of other kinds,
// plain numbers included, give nothing.
std::string Cell::DateText() const {
    if (kind == CellKind::Date) {
        if (number < 1) return {};  // a time of day without a date
        return text.substr(0, 10);
    }
    if (kind == CellKind::Text) {
        std::string date = DateOfText(text);
        return date.empty() ? DateOfSerialText(text) : date;
    }
    return {};
}

// ---- the reader -----------------------------------------------------------

std::unique_ptr<WorkbookReader> WorkbookReader::Open(const std::string& path, const ReadLimits& limits) {
    // The file's content decides the format, not its name. The array starts as zeros, so a file of
    // four to seven bytes can be compared with the eight-byte signature and does not match.
    unsigned char head[8] = {};
    {
        std::ifstream in(path, std::ios::binary);
        if (!in) throw ReadError(ReadError::Kind::NotWorkbook, "cannot open " + path);
        in.read(reinterpret_cast<char*>(head), sizeof head);
        if (in.gcount() < 4) throw ReadError(ReadError::Kind::NotWorkbook, "not a workbook: " + path);
    }
    if (head[0] == 'P' && head[1] == 'K' && head[2] == 3 && head[3] == 4) return detail::OpenXlsx(path, limits);
    static const unsigned char cfbf[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    if (std::equal(head, head + 8, cfbf)) return detail::OpenXls(path, limits);
    throw ReadError(ReadError::Kind::NotWorkbook, "not a workbook: " + path);
}

void WorkbookReader::CheckSheet(int sheet) const {
    if (sheet < 0 || sheet >= SheetCount()) throw ReadError(ReadError::Kind::Damaged, "no such worksheet");
}

UsedRange WorkbookReader::Used(int sheet) {
    CheckSheet(sheet);
    // The cache is sized on first use and starts afresh if the number of sheets has changed.
    if (used_.size() != sheetNames_.size()) {
        used_.assign(sheetNames_.size(), {});
        usedKnown_.assign(sheetNames_.size(), false);
    }
    if (usedKnown_[static_cast<size_t>(sheet)]) return used_[static_cast<size_t>(sheet)];
    // Collected in a local and stored only after the whole sheet was read, so an exception from
    // ReadRows leaves the sheet unknown and the next call reads it again.
    UsedRange used;
    ReadRows(sheet, 0, detail::kMaxCols, [&](int row, const std::vector<Cell>& cells) {
        for (size_t c = 0; c < cells.size(); ++c) {
            // Cells without a value do not widen the range; a negative firstCol means that none
            // with a value was met so far.
            if (!cells[c].HasValue()) continue;
            const int col = static_cast<int>(c);
            if (used.firstCol < 0 || col < used.firstCol) used.firstCol = col;
            used.lastCol = std::max(used.lastCol, col);
            used.lastRow = std::max(used.lastRow, row);
        }
        return true;
    });
    used_[static_cast<size_t>(sheet)] = used;
    usedKnown_[static_cast<size_t>(sheet)] = true;
    return used;
}

}  // namespace tavrin::xlsx
