#pragma once
// Reading workbooks: .xlsx (Office Open XML, through minizip and pugixml)
// and the older .xls (BIFF, through FreeXL), behind one interface. The kind
// is told by the file's first bytes, not by its name.
//
// Sheets are read as a stream of rows, top to bottom, so that a long sheet
// costs the memory of a piece of it (an .xlsx sheet part is unzipped and
// parsed a few megabytes at a time). Rows and columns count from 0.
//
// Cells read as what a user sees in them, in this system's forms: texts as
// they are, numbers in the general format ("13800138000", "3.5"), booleans
// "TRUE"/"FALSE", error cells their code ("#N/A"), formulas their cached
// result, dates (numbers shown with a date format) "yyyy-MM-dd" or
// "yyyy-MM-dd HH:mm:ss" in either date system of the workbook. Merged
// ranges hold their value in their top-left cell only, as in the workbook.
//
// Every failure throws ReadError; a reader never holds more than its limits
// allow, whatever the file claims about itself. Texts are valid UTF-8:
// bytes or character references that are no character read as U+FFFD.
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::xlsx {

class ReadError : public std::runtime_error {
public:
    enum class Kind : uint8_t {
        NotWorkbook,  // neither an .xlsx nor an .xls file, or no file at all
        TooLarge,     // a part unpacks past the limit (a zip bomb), or a row is absurdly long
        Damaged,      // the right kind of file, but its contents cannot be read
    };
    ReadError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind GetKind() const noexcept { return kind_; }

private:
    Kind kind_;
};

// What one workbook may cost; past any of these the reader throws
// TooLarge. Together they bound the reader's memory (see README, "Imports").
struct ReadLimits {
    // Bytes one part of an .xlsx may unpack to (each time it is read),
    // counted as they come out of the zip, whatever the zip announces.
    uint64_t maxPartBytes = 256ull << 20;
    // Bytes all parts together may unpack to over the reader's life.
    uint64_t maxInflatedBytes = 1ull << 30;
    // Shared strings of an .xlsx: how many, and their text together.
    size_t maxSharedStrings = 1000000;
    size_t maxSharedStringBytes = 32u << 20;
    // Cells of one sheet (each time it is read).
    uint64_t maxCells = 5000000;
};

enum class CellKind : uint8_t { Empty, Text, Number, Boolean, Date, Error };

struct Cell {
    CellKind kind = CellKind::Empty;
    std::string text;   // what the cell shows (see above); "" for an empty cell
    double number = 0;  // Number, Boolean (0 or 1); Date: days since 1899-12-30

    bool HasValue() const noexcept { return kind != CellKind::Empty && !(kind == CellKind::Text && text.empty()); }
    // The cell's date as "yyyy-MM-dd": of a date cell, or of a text that
    // reads as a date ("2024-03-05", "2024/3/5", "2024年3月5日", with or
    // without a time, or a day count such as "45366"). "" when the cell
    // holds no date.
    std::string DateText() const;
};

// The cells that hold a value; all -1 for a sheet without any.
struct UsedRange {
    int firstCol = -1;
    int lastCol = -1;
    int lastRow = -1;
    bool Empty() const noexcept { return lastRow < 0; }
};

// One row: its index and its cells from column 0 on (missing cells empty).
// Return false to stop reading.
using RowHandler = std::function<bool(int row, const std::vector<Cell>& cells)>;

class WorkbookReader {
public:
    // Opens the file. Throws ReadError (NotWorkbook for a file that is no
    // workbook or cannot be opened).
    static std::unique_ptr<WorkbookReader> Open(const std::string& path, const ReadLimits& limits = {});

    virtual ~WorkbookReader() = default;
    WorkbookReader(const WorkbookReader&) = delete;
    WorkbookReader& operator=(const WorkbookReader&) = delete;

    // Worksheet names in workbook order.
    const std::vector<std::string>& SheetNames() const noexcept { return sheetNames_; }
    int SheetCount() const noexcept { return static_cast<int>(sheetNames_.size()); }

    // The used range of a sheet: one pass over it (remembered).
    UsedRange Used(int sheet);

    // Hands every row from `firstRow` on that holds a cell of any kind to
    // `onRow`, in order, with the cells of columns below `maxCols` only.
    virtual void ReadRows(int sheet, int firstRow, int maxCols, const RowHandler& onRow) = 0;

protected:
    WorkbookReader() = default;
    void CheckSheet(int sheet) const;
    std::vector<std::string> sheetNames_;

private:
    std::vector<UsedRange> used_;
    std::vector<bool> usedKnown_;
};

// ---- helpers shared by the two formats (also used by tests) --------------

// A text cell holding a bare day count ("45366"), as a worksheet column of
// text format keeps a date typed as a number: its "yyyy-MM-dd", else "".
std::string DateOfSerialText(std::string_view text);
// A number in the general format: whole numbers up to 15 digits without a
// fraction or exponent, others with up to 15 significant digits.
std::string GeneralNumberText(double value);
// Days since 1899-12-30 (Excel's 1900 date system, its leap-day quirk of
// 1900 included) as "yyyy-MM-dd", "yyyy-MM-dd HH:mm:ss" (with a time of
// day) or "HH:mm:ss" (below 1 with `timeOnly`); "" outside 0..9999-12-31.
std::string SerialDateText(double serial, bool timeOnly = false);
// Whether a number format shows a date or a time: the built-in formats
// 14-22, 27-36, 45-47, 50-58, or a format code with date or time parts
// outside quotes and brackets.
bool IsDateFormat(int numFmtId, std::string_view formatCode);
// "yyyy-MM-dd" of a text that reads as a date (see Cell::DateText), else "".
std::string DateOfText(std::string_view text);
// Days since 1899-12-30 of "yyyy-MM-dd[ HH:mm:ss]" (as DateOfText reads it);
// false when it is no date.
bool SerialOfText(std::string_view text, double& serial);

}  // namespace tavrin::xlsx
