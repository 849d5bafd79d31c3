#pragma once
// Saving the rows a list grid holds as an .xlsx workbook: a bold header row
// of column titles, one typed row per dataset row, and a totals row for the
// columns that show a total.
#include "platform/sql/DataSet.h"

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavrin {

// One grid column in the order the grid shows it (hidden ones included).
struct ExportColumn {
    std::string field;   // dataset field; "HtmlModify" (the action links) is left out
    std::string title;   // header text
    int widthPx = 0;     // column width in pixels
    bool totalled = false;
};

// The written workbook (mode 0600) and the name the browser saves it under.
struct ExportFile {
    std::string path;          // in ExportFolder(), a name no other export shares
    std::string downloadName;  // the title followed by ".xlsx"
};

// A value that is no number in a whole-number, floating-point or totalled
// column.
class ExportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The server's temporary folder, StartPath() + "temp/".
std::string ExportFolder();

// Removes workbooks of ExportFolder() written longer than `olderThan` ago
// (downloads never fetched, or left by a stopped server); the number removed.
int SweepExportFolder(std::chrono::seconds olderThan);

// Writes every row of `data` as it is ordered and filtered now (all pages,
// not only the shown one) into a new workbook in ExportFolder() (created
// when missing). Returns nullopt, and writes nothing, when `data` has no
// rows.
//
// Cells: whole-number fields as numbers, floating-point and decimal fields
// as numbers rounded to two decimals, dates as "yyyy-MM-dd" and date-times
// as "yyyy-MM-dd HH:mm:ss" (without the time at midnight; the zero date
// 1899-12-30 empty), everything else as trimmed text. A column whose field
// the dataset lacks stays empty under its title.
//
// Throws ExportError for a bad value, xlsx::XlsxError or a filesystem error
// when the file cannot be written; no file is left behind then. The cursor
// of `data` stays on its row and its controls are enabled again, also when
// the export fails.
std::optional<ExportFile> ExportToExcel(const std::vector<ExportColumn>& columns, sql::DataSet& data,
                                        const std::string& title);

// The same for a list too long to hold: `produce` calls the writer once per
// chunk of rows, in order (each chunk a dataset with the same fields, reused
// or not); rows stream into the file as they come, so memory stays that of
// one chunk. Returns nullopt, leaving no file, when no chunk held a row.
// Whatever `produce` throws passes on, and no file is left behind.
using ChunkWriter = std::function<void(sql::DataSet& chunk)>;
using ChunkProducer = std::function<void(const ChunkWriter& write)>;
std::optional<ExportFile> ExportChunksToExcel(const std::vector<ExportColumn>& columns, const ChunkProducer& produce,
                                              const std::string& title);

// The totals row's text of a sum: rounded to four decimals, then shown with
// thousands separators and `decimals` (0 to 3) decimals ("1,234", "12,345.60").
std::string FormatTotal(double sum, int decimals);

}  // namespace tavrin
