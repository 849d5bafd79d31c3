// .xls (BIFF) reading through FreeXL. FreeXL reads a worksheet whole when
// it is selected (its size is bounded by the format: 65536 rows of 256
// columns) and tells dates from numbers by their formats itself.
#include "platform/xlsx/ReaderFormats.h"

#include <freexl.h>

#include <algorithm>
#include <cstdio>

namespace tavrin::xlsx::detail {
namespace {

using Kind = ReadError::Kind;

class XlsReader : public WorkbookReader {
public:
    explicit XlsReader(const std::string& path) {
        const int rc = freexl_open(path.c_str(), &handle_);
        if (rc != FREEXL_OK) {
            if (handle_) freexl_close(handle_);
            handle_ = nullptr;
            throw ReadError(rc == FREEXL_FILE_NOT_FOUND ? Kind::NotWorkbook : Kind::Damaged,
                            "FreeXL cannot open the workbook (" + std::to_string(rc) + ")");
        }
        unsigned int count = 0;
        if (freexl_get_info(handle_, FREEXL_BIFF_SHEET_COUNT, &count) != FREEXL_OK) Fail("sheet count");
        unsigned int password = 0;
        if (freexl_get_info(handle_, FREEXL_BIFF_PASSWORD, &password) == FREEXL_OK && password == FREEXL_BIFF_OBFUSCATED)
            Fail("the workbook is protected by a password");
        for (unsigned short i = 0; i < count; ++i) {
            const char* name = nullptr;
            if (freexl_get_worksheet_name(handle_, i, &name) != FREEXL_OK) Fail("sheet name");
            sheetNames_.push_back(name ? name : "");
        }
    }
    ~XlsReader() override {
        if (handle_) freexl_close(handle_);
    }

    void ReadRows(int sheet, int firstRow, int maxCols, const RowHandler& onRow) override {
        CheckSheet(sheet);
        if (freexl_select_active_worksheet(handle_, static_cast<unsigned short>(sheet)) != FREEXL_OK)
            Fail("cannot select the worksheet");
        unsigned int rows = 0;
        unsigned short cols = 0;
        if (freexl_worksheet_dimensions(handle_, &rows, &cols) != FREEXL_OK) Fail("worksheet dimensions");
        const int width = std::min<int>(cols, std::max(0, maxCols));
        std::vector<Cell> cells;
        for (unsigned int r = static_cast<unsigned>(std::max(0, firstRow)); r < rows; ++r) {
            cells.clear();
            for (int c = 0; c < width; ++c) {
                FreeXL_CellValue value;
                if (freexl_get_cell_value(handle_, r, static_cast<unsigned short>(c), &value) != FREEXL_OK) continue;
                if (value.type == FREEXL_CELL_NULL) continue;
                if (static_cast<size_t>(c) >= cells.size()) cells.resize(static_cast<size_t>(c) + 1);
                Fill(value, cells[static_cast<size_t>(c)]);
            }
            if (!onRow(static_cast<int>(r), cells)) return;
        }
    }

private:
    [[noreturn]] void Fail(const std::string& what) { throw ReadError(Kind::Damaged, "FreeXL: " + what); }

    static void Fill(const FreeXL_CellValue& value, Cell& cell) {
        cell = Cell{};
        switch (value.type) {
            case FREEXL_CELL_INT:
                cell.kind = CellKind::Number;
                cell.number = value.value.int_value;
                cell.text = std::to_string(value.value.int_value);
                break;
            case FREEXL_CELL_DOUBLE:
                cell.kind = CellKind::Number;
                cell.number = value.value.double_value;
                cell.text = GeneralNumberText(value.value.double_value);
                break;
            case FREEXL_CELL_TEXT:
            case FREEXL_CELL_SST_TEXT:
                cell.kind = CellKind::Text;
                cell.text = value.value.text_value ? value.value.text_value : "";
                break;
            case FREEXL_CELL_DATE:
            case FREEXL_CELL_DATETIME:
                cell = DateCellOfText(value.value.text_value ? value.value.text_value : "");
                break;
            case FREEXL_CELL_TIME:
                cell.kind = CellKind::Text;
                cell.text = value.value.text_value ? value.value.text_value : "";
                break;
            default:
                break;
        }
    }

    const void* handle_ = nullptr;
};

}  // namespace

std::unique_ptr<WorkbookReader> OpenXls(const std::string& path, const ReadLimits&) {
    return std::make_unique<XlsReader>(path);
}

}  // namespace tavrin::xlsx::detail
