#pragma once
// The two workbook formats behind WorkbookReader (internal to this folder).
#include "platform/xlsx/WorkbookReader.h"

namespace tavrin::xlsx::detail {

// Excel's limits: cells beyond them are not read.
inline constexpr int kMaxRows = 1048576;
inline constexpr int kMaxCols = 16384;

// A date the file keeps as text (an .xlsx "d" cell, FreeXL's date cells):
// a date cell when the text reads as a date, else a text cell as it stands.
Cell DateCellOfText(std::string text);

std::unique_ptr<WorkbookReader> OpenXlsx(const std::string& path, const ReadLimits& limits);
std::unique_ptr<WorkbookReader> OpenXls(const std::string& path, const ReadLimits& limits);

}  // namespace tavrin::xlsx::detail
