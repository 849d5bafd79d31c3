#pragma once
// Writing .xlsx workbooks (Office Open XML) through libxlsxwriter.
//
// A writer holds one new workbook with one worksheet (default name
// "Sheet1") and saves it to the file named at construction. Rows stream to
// disk as they are written (libxlsxwriter's constant-memory mode), so a
// sheet of any length costs the memory of one row: cells are written from
// the top row down, and a row is final once a later row has been written.
//
// Cells are addressed by zero-based column and row, column first.
// Every failure throws XlsxError; nothing is written to the target file
// until Save().
//
// The workbook reader of the customer import (WorkbookReader.h) shares
// nothing with the writer.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct lxw_workbook;
struct lxw_worksheet;
struct lxw_format;

namespace tavrin::xlsx {

class XlsxError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Font of a range of cells; an empty name or a size of 0 keeps the
// workbook's default (Calibri 11).
struct Font {
    bool bold = false;
    std::string name;
    double size = 0;
};

// Inclusive rectangle of cells.
struct CellRange {
    int firstCol = 0;
    int firstRow = 0;
    int lastCol = 0;
    int lastRow = 0;
};

// Excel's limits.
inline constexpr int kMaxRows = 1048576;
inline constexpr int kMaxCols = 16384;
inline constexpr size_t kMaxCellChars = 32767;

class XlsxWriter {
public:
    // A new workbook with one worksheet, to be saved as `path`.
    explicit XlsxWriter(std::string path);
    // Without Save() the workbook is dropped; the target file is not touched.
    ~XlsxWriter();
    XlsxWriter(const XlsxWriter&) = delete;
    XlsxWriter& operator=(const XlsxWriter&) = delete;

    const std::string& Path() const noexcept { return path_; }

    // Text cell. Invalid UTF-8 sequences become U+FFFD and texts longer
    // than a cell can hold (32767 characters) are cut there; an empty text
    // leaves the cell empty.
    void WriteText(int col, int row, std::string_view text);
    // Number cells. Integers are exact up to 2^53; non-finite doubles throw.
    void WriteInt(int col, int row, int64_t value);
    void WriteDouble(int col, int row, double value);

    // Width of a column in pixels at the default font (converted to
    // Excel's character units by libxlsxwriter: 7 pixels a character plus
    // 5 pixels of padding). 0 hides the column.
    void SetColumnWidthPixels(int col, int pixels);

    // Font of every cell of the range. Must come before anything is written
    // into the range's rows (rows already streamed cannot change); a later
    // call wins where ranges overlap.
    void SetFont(const CellRange& range, const Font& font);

    // Writes the file (replacing an existing one). The writer is finished
    // afterwards, also when saving fails.
    void Save();

private:
    void CheckCell(int col, int row);
    lxw_format* FormatOf(int col, int row) const;
    void Finish() noexcept;

    std::string path_;
    lxw_workbook* workbook_ = nullptr;
    lxw_worksheet* sheet_ = nullptr;
    int lastRow_ = -1;  // highest row written so far
    struct RangeFormat {
        CellRange range;
        lxw_format* format;
    };
    std::vector<RangeFormat> fonts_;
};

}  // namespace tavrin::xlsx
