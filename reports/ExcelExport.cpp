#include "reports/ExcelExport.h"

#include "platform/xlsx/XlsxWriter.h"
#include "platform/base/Crypto.h"
#include "platform/base/StartPath.h"
#include "platform/base/Text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cerrno>
#include <chrono>
#include <filesystem>

#include <fcntl.h>
#include <unistd.h>
#include <optional>
#include <string_view>

namespace tavrin {
namespace {

using sql::DataSet;
using sql::FieldType;
using sql::Value;

constexpr std::string_view kActionColumn = "HtmlModify";
constexpr std::string_view kZeroDate = "1899-12-30";
constexpr std::string_view kTotalsCaption = "合计";

// How a field's values go into cells.
enum class CellKind { Whole, Fraction, Date, DateTime, Text };

CellKind KindOf(FieldType type) {
    switch (type) {
        case FieldType::Integer:
        case FieldType::BigInt:
            return CellKind::Whole;
        // DECIMAL columns hold the money amounts (sums included); the grids
        // show them as numbers with two decimals, so they export as numbers.
        case FieldType::Float:
        case FieldType::Decimal:
            return CellKind::Fraction;
        case FieldType::Date:
            return CellKind::Date;
        case FieldType::DateTime:
            return CellKind::DateTime;
        default:
            return CellKind::Text;
    }
}

// The value's plain text, without a copy for texts.
std::string_view TextOf(const Value& v, std::string& buffer) {
    if (v.IsText() || v.GetKind() == Value::Kind::Decimal) return v.TextView();
    buffer = v.AsString();
    return buffer;
}

bool ParseWhole(std::string_view s, int64_t& out) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return !s.empty() && ec == std::errc() && p == s.data() + s.size();
}

bool ParseNumber(std::string_view s, double& out) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return !s.empty() && ec == std::errc() && p == s.data() + s.size() && std::isfinite(out);
}

// The number as "%.2f" shows it (correctly rounded decimal digits, without
// the C library's locale); -0.00 is plain 0.
double RoundTo2(double v) {
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
    double rounded = v;
    if (ec == std::errc()) std::from_chars(buf, end, rounded);
    return rounded == 0 ? 0.0 : rounded;
}

// One exported grid column.
struct OutColumn {
    const ExportColumn* column;
    int field;  // -1: not in the dataset
    CellKind kind = CellKind::Text;
    double sum = 0;
};

[[noreturn]] void ThrowBadValue(const OutColumn& out, int row, std::string_view text) {
    throw ExportError("\"" + out.column->title + "\" row " + std::to_string(row + 1) + ": \"" + std::string(text) +
                      "\" is not a number");
}

// Holds the dataset's controls off for the pass and puts the cursor back
// on its row afterwards, however the export ends.
class DataSetPause {
public:
    explicit DataSetPause(DataSet& data) : data_(data), bookmark_(data.GetBookmark()), recNo_(data.RecNo()) {
        data_.DisableControls();
    }
    ~DataSetPause() {
        if (data_.RecNo() != recNo_ && !data_.GotoBookmark(bookmark_)) data_.SetRecNo(recNo_);
        data_.EnableControls();
    }
    DataSetPause(const DataSetPause&) = delete;
    DataSetPause& operator=(const DataSetPause&) = delete;

private:
    DataSet& data_;
    sql::Bookmark bookmark_;
    int recNo_;
};

// Removes a half-written file unless the export got through.
class FileGuard {
public:
    explicit FileGuard(std::string path) : path_(std::move(path)) {}
    ~FileGuard() {
        if (!kept_) {
            std::error_code ec;
            std::filesystem::remove(path_, ec);
        }
    }
    FileGuard(const FileGuard&) = delete;
    FileGuard& operator=(const FileGuard&) = delete;
    void Keep() { kept_ = true; }

private:
    std::string path_;
    bool kept_ = false;
};

void WriteCell(xlsx::XlsxWriter& sheet, OutColumn& out, int col, int row, const Value& value, std::string& buffer) {
    std::string_view text = TrimmedView(TextOf(value, buffer), FullWidthBlanks::Keep);
    double number = 0;
    bool haveNumber = false;
    switch (out.kind) {
        case CellKind::Whole: {
            int64_t whole = 0;
            if (value.GetKind() == Value::Kind::Int) {
                whole = value.AsInt64();
            } else if (!text.empty() && !ParseWhole(text, whole)) {
                ThrowBadValue(out, row, text);
            }
            sheet.WriteInt(col, row + 1, whole);
            number = static_cast<double>(whole);
            haveNumber = true;
            break;
        }
        case CellKind::Fraction: {
            if (value.GetKind() == Value::Kind::Double) {
                number = value.AsDouble();
            } else if (!text.empty() && !ParseNumber(text, number)) {
                ThrowBadValue(out, row, text);
            }
            sheet.WriteDouble(col, row + 1, RoundTo2(number));
            haveNumber = true;
            break;
        }
        case CellKind::Date:
        case CellKind::DateTime:
            if (text.find(kZeroDate) != std::string_view::npos) {
                text = {};
            } else if (out.kind == CellKind::DateTime && text.size() == 19 && text.ends_with(" 00:00:00")) {
                text = text.substr(0, 10);
            }
            sheet.WriteText(col, row + 1, text);
            break;
        case CellKind::Text:
            sheet.WriteText(col, row + 1, text);
            break;
    }
    if (!out.column->totalled) return;
    if (!haveNumber && !text.empty() && !ParseNumber(text, number)) ThrowBadValue(out, row, text);
    out.sum += number;  // the value itself, not the two-decimal cell
}

}  // namespace

std::string ExportFolder() {
    return StartPath() + "temp/";
}

int SweepExportFolder(std::chrono::seconds olderThan) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const auto limit = fs::file_time_type::clock::now() - olderThan;
    int removed = 0;
    for (const auto& entry : fs::directory_iterator(ExportFolder(), ec)) {
        if (!entry.is_regular_file(ec) || entry.path().extension() != ".xlsx") continue;
        const auto written = entry.last_write_time(ec);
        if (!ec && written < limit && fs::remove(entry.path(), ec)) ++removed;
    }
    return removed;
}

std::string FormatTotal(double sum, int decimals) {
    // Four decimals first, then the shown decimals rounded half away from
    // zero on the decimal digits (not on the binary value).
    if (!std::isfinite(sum)) return std::to_string(sum);
    decimals = std::clamp(decimals, 0, 3);
    // Beyond 1e15 a double holds no fourth decimal to round.
    double four = std::fabs(sum) < 1e15 ? std::round(sum * 10000.0) / 10000.0 : sum;
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, std::fabs(four), std::chars_format::fixed, 4);
    if (ec != std::errc()) return std::to_string(sum);
    std::string digits(buf, end);
    size_t point = digits.find('.');
    std::string intPart = digits.substr(0, point);
    std::string fracPart = digits.substr(point + 1, static_cast<size_t>(decimals));
    if (digits[point + 1 + static_cast<size_t>(decimals)] >= '5') {
        // Carry through the kept digits.
        std::string all = intPart + fracPart;
        int i = static_cast<int>(all.size()) - 1;
        for (; i >= 0; --i) {
            if (all[static_cast<size_t>(i)] == '9') {
                all[static_cast<size_t>(i)] = '0';
            } else {
                ++all[static_cast<size_t>(i)];
                break;
            }
        }
        if (i < 0) all.insert(all.begin(), '1');
        intPart = all.substr(0, all.size() - fracPart.size());
        fracPart = all.substr(all.size() - fracPart.size());
    }
    std::string grouped;
    for (size_t i = 0; i < intPart.size(); ++i) {
        if (i > 0 && (intPart.size() - i) % 3 == 0) grouped += ',';
        grouped += intPart[i];
    }
    bool zero = intPart.find_first_not_of('0') == std::string::npos &&
                fracPart.find_first_not_of('0') == std::string::npos;
    std::string text = (four < 0 && !zero ? "-" : "") + grouped;
    if (decimals > 0) text += "." + fracPart;
    return text;
}

std::optional<ExportFile> ExportToExcel(const std::vector<ExportColumn>& columns, DataSet& data,
                                        const std::string& title) {
    if (!data.Active() || data.RecordCount() == 0) return std::nullopt;
    DataSetPause pause(data);
    return ExportChunksToExcel(columns, [&data](const ChunkWriter& write) { write(data); }, title);
}

std::optional<ExportFile> ExportChunksToExcel(const std::vector<ExportColumn>& columns, const ChunkProducer& produce,
                                              const std::string& title) {
    std::filesystem::create_directories(ExportFolder());
    // A random name: exports of the same title at the same moment (two
    // users, two tabs) never meet in one file.
    std::string path = ExportFolder() + RandomHex(16) + ".xlsx";
    FileGuard guard(path);
    // Only the server's account may read a list of customers: the file is
    // made 0600 before the writer fills it (it keeps an existing file's mode).
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw std::filesystem::filesystem_error("cannot create export file", path,
                                                        std::error_code(errno, std::generic_category()));
    ::close(fd);
    std::optional<xlsx::XlsxWriter> sheet;
    std::vector<OutColumn> out;
    int rows = 0;
    std::string buffer;

    // The columns' kinds come from the first chunk's fields; the sheet is
    // only started once there is a row to write.
    auto begin = [&](const DataSet& data) {
        for (const ExportColumn& c : columns) {
            if (c.field == kActionColumn) continue;
            OutColumn o{&c, data.FieldIndex(c.field)};
            if (o.field >= 0) o.kind = KindOf(data.Field(o.field).type);
            out.push_back(o);
        }
        sheet.emplace(path);
        const int columnCount = static_cast<int>(out.size());
        for (int k = 0; k < columnCount; ++k) sheet->SetColumnWidthPixels(k, out[k].column->widthPx);
        if (columnCount > 0) sheet->SetFont({0, 0, columnCount - 1, 0}, {true, "宋体", 11});
        for (int k = 0; k < columnCount; ++k) sheet->WriteText(k, 0, out[k].column->title);
    };

    produce([&](DataSet& data) {
        if (!data.Active() || data.RecordCount() == 0) return;
        if (!sheet) begin(data);
        const int columnCount = static_cast<int>(out.size());
        const int count = data.RecordCount();
        for (int r = 0; r < count; ++r, ++rows) {
            for (int k = 0; k < columnCount; ++k) {
                if (out[k].field < 0) continue;  // a field the dataset lacks: an empty cell
                WriteCell(*sheet, out[k], k, rows, data.Cell(r, out[k].field), buffer);
            }
        }
    });
    if (!sheet) return std::nullopt;

    const int columnCount = static_cast<int>(out.size());
    bool anyTotal = false;
    for (const OutColumn& o : out) anyTotal = anyTotal || (o.column->totalled && o.field >= 0);
    if (anyTotal) {
        const int totalsRow = rows + 1;
        for (int k = 0; k < columnCount; ++k) {
            if (k == 0) {
                sheet->WriteText(0, totalsRow, kTotalsCaption);
            } else if (out[k].column->totalled && out[k].field >= 0) {
                sheet->WriteText(k, totalsRow, FormatTotal(out[k].sum, out[k].kind == CellKind::Fraction ? 2 : 0));
            }
        }
    }

    sheet->Save();
    guard.Keep();
    return ExportFile{path, title + ".xlsx"};
}

}  // namespace tavrin
