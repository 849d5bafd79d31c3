/*
 * Turns calls for cells, column widths and fonts into libxlsxwriter calls on a single streamed
 * worksheet. A cell write goes through CheckCell, which guards the state, the bounds and the row
 * order, and then asks FormatOf for the newest SetFont range covering the cell. workbook_ doubles
 * as the state flag: once Save() or Finish() has nulled it, writing calls throw and Finish() does
 * nothing.
 */
#include "platform/xlsx/XlsxWriter.h"

#include "platform/base/Utf8.h"

#include <xlsxwriter.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace tavrin::xlsx {
namespace {

std::string ErrorText(const std::string& what, lxw_error err) {
    return what + ": " + lxw_strerror(err);
}

// The text as a cell can hold it: valid UTF-8 (anything else becomes
// U+FFFD, as a broken byte would otherwise corrupt the sheet's XML) and at
// most kMaxCellChars characters.
void CellText(std::string_view in, std::string& out) {
    out.clear();
    size_t chars = 0;
    // Counts characters, not bytes, and a replaced byte counts as one: "A", a stray 0xFF and "B"
    // give 3 characters in 5 bytes. The cut therefore never splits a sequence.
    for (size_t i = 0; i < in.size() && chars < kMaxCellChars; ++chars) {
        size_t n = Utf8SequenceLength(in, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // Skips just the one bad byte, so a valid sequence right after it is still kept.
            ++i;
        } else {
            out.append(in.data() + i, n);
            i += n;
        }
    }
}

}  // namespace

XlsxWriter::XlsxWriter(std::string path) : path_(std::move(path)) {
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    workbook_ = workbook_new_opt(path_.c_str(), &options);
    if (!workbook_) throw XlsxError("cannot create a workbook");
    sheet_ = workbook_add_worksheet(workbook_, nullptr);
    if (!sheet_) {
        // The destructor does not run when the constructor throws, so the workbook is released
        // here.
        Finish();
        throw XlsxError("cannot add a worksheet");
    }
}

XlsxWriter::~XlsxWriter() {
    Finish();
}

void XlsxWriter::Finish() noexcept {
    if (!workbook_) return;
    // Dropping an unsaved workbook: libxlsxwriter keeps the streamed rows in
    // a temporary file that only workbook_close() would close.
    if (sheet_ && sheet_->optimize_tmpfile) {
        // Must come before lxw_workbook_free(), which also frees the worksheet holding this
        // handle.
        std::fclose(sheet_->optimize_tmpfile);
        sheet_->optimize_tmpfile = nullptr;
    }
    lxw_workbook_free(workbook_);
    workbook_ = nullptr;
    sheet_ = nullptr;
}

void XlsxWriter::CheckCell(int col, int row) {
    if (!workbook_) throw XlsxError("the workbook is already saved");
    if (col < 0 || col >= kMaxCols || row < 0 || row >= kMaxRows)
        throw XlsxError("cell out of the sheet: column " + std::to_string(col) + ", row " + std::to_string(row));
    // An equal row passes, so the cells of one row may come in any column order.
    if (row < lastRow_)
        throw XlsxError("row " + std::to_string(row) + " is already written (rows go from the top down)");
    // Moves on even if the caller then writes nothing: an empty text in row 5 already closes row
    // 4.
    lastRow_ = row;
}

lxw_format* XlsxWriter::FormatOf(int col, int row) const {
    // Searched from the newest range back. Formats don't merge: a cell in two ranges takes the
    // later one's format whole, and nullptr means the workbook's default.
    for (auto it = fonts_.rbegin(); it != fonts_.rend(); ++it) {
        const CellRange& r = it->range;
        if (col >= r.firstCol && col <= r.lastCol && row >= r.firstRow && row <= r.lastRow) return it->format;
    }
    return nullptr;
}

void XlsxWriter::WriteText(int col, int row, std::string_view text) {
    CheckCell(col, row);
    std::string cell;
    CellText(text, cell);
    lxw_format* format = FormatOf(col, row);
    // With a format the empty text is still written, so that the cell shows its formatting.
    if (cell.empty() && !format) return;  // an empty cell is no cell
    lxw_error err = worksheet_write_string(sheet_, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(col),
                                           cell.c_str(), format);
    if (err) throw XlsxError(ErrorText("writing a text cell", err));
}

void XlsxWriter::WriteInt(int col, int row, int64_t value) {
    // Beyond 2^53 the cast rounds: 9007199254740993 is stored as 9007199254740992.
    WriteDouble(col, row, static_cast<double>(value));
}

void XlsxWriter::WriteDouble(int col, int row, double value) {
    // Checked before CheckCell, so a refused number leaves lastRow_ as it was.
    if (!std::isfinite(value)) throw XlsxError("a cell cannot hold an infinite or undefined number");
    CheckCell(col, row);
    lxw_error err = worksheet_write_number(sheet_, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(col), value,
                                           FormatOf(col, row));
    if (err) throw XlsxError(ErrorText("writing a number cell", err));
}

void XlsxWriter::SetColumnWidthPixels(int col, int pixels) {
    if (!workbook_) throw XlsxError("the workbook is already saved");
    if (col < 0 || col >= kMaxCols) throw XlsxError("column out of the sheet: " + std::to_string(col));
    if (pixels < 0) pixels = 0;
    lxw_error err = worksheet_set_column_pixels(sheet_, static_cast<lxw_col_t>(col), static_cast<lxw_col_t>(col),
                                                static_cast<uint32_t>(pixels), nullptr);
    if (err) throw XlsxError(ErrorText("setting a column width", err));
}

void XlsxWriter::SetFont(const CellRange& range, const Font& font) {
    if (!workbook_) throw XlsxError("the workbook is already saved");
    if (range.firstCol < 0 || range.firstRow < 0 || range.lastCol < range.firstCol || range.lastRow < range.firstRow ||
        range.lastCol >= kMaxCols || range.lastRow >= kMaxRows)
        throw XlsxError("bad cell range");
    // The current row counts as written: with lastRow_ at 0, a range from row 0 throws and one
    // from row 1 passes.
    if (range.firstRow <= lastRow_) throw XlsxError("the font of a range is set before its rows are written");
    // The workbook owns the format; fonts_ only borrows the pointer, which is valid until the
    // workbook is freed.
    lxw_format* format = workbook_add_format(workbook_);
    if (!format) throw XlsxError("cannot add a cell format");
    if (font.bold) format_set_bold(format);
    if (!font.name.empty()) format_set_font_name(format, font.name.c_str());
    if (font.size > 0) format_set_font_size(format, font.size);
    fonts_.push_back({range, format});
}

void XlsxWriter::Save() {
    if (!workbook_) throw XlsxError("the workbook is already saved");
    // A file that cannot be created makes workbook_close() fail half way and
    // leak its temporary files, so find that out first.
    if (FILE* probe = std::fopen(path_.c_str(), "wb")) {
        std::fclose(probe);
    } else {
        Finish();
        throw XlsxError("cannot create " + path_);
    }
    lxw_workbook* workbook = workbook_;
    workbook_ = nullptr;  // workbook_close() frees it whatever happens
    sheet_ = nullptr;
    lxw_error err = workbook_close(workbook);
    if (err) throw XlsxError(ErrorText("saving " + path_, err));
}

}  // namespace tavrin::xlsx
