#pragma once
// The "导出" button of a list or report: the grid's rows as a workbook,
// offered to the browser as the title followed by ".xlsx".
#include "platform/web/DBGrid.h"
#include "reports/ExcelExport.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace tavrin {

// Field names of the columns that show a total (a grid carries its totals
// row as a hook, not per column).
using TotalledFields = std::set<std::string, std::less<>>;

// The grid's columns in its order, hidden ones included.
std::vector<ExportColumn> GridExportColumns(web::DBGrid& grid, const TotalledFields& totalled = {});

// Exports every row the grid's dataset holds now (all pages, current order
// and row filter) and sends the file to the grid's session as a download.
// An empty list (or a grid without a dataset) sends nothing. Errors pass to
// the caller; the web layer turns them into its error message. The file is
// removed once the browser has fetched it.
void ExportGrid(web::DBGrid& grid, const std::string& title, const TotalledFields& totalled = {});

// Exports a list that lives in the database: the grid's columns, the rows
// that `produce` streams in chunks (the whole query in the list's order).
void ExportList(web::DBGrid& grid, const std::string& title, const ChunkProducer& produce);

}  // namespace tavrin
