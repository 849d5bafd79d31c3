#pragma once
// The two workbook formats behind WorkbookReader (internal to this folder).
#include "platform/xlsx/WorkbookReader.h"

namespace tavrin::xlsx::detail {

// Excel's limits: cells beyond them are not read.
inline constexpr int kMaxRows = 1048576;
inline constexpr int kMaxCols = 16384;

std::unique_ptr<WorkbookReader> OpenXlsx(const std::string& path, const ReadLimits& limits);
std::unique_ptr<WorkbookReader> OpenXls(const std::string& path, const ReadLimits& limits);

}  // namespace tavrin::xlsx::detail
