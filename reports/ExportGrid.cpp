/*
 * Maps a grid's columns to export columns, has the workbook written from the grid's dataset or
 * from streamed chunks, and hands the resulting file to the grid's session.
 */
#include "reports/ExportGrid.h"

#include "platform/web/Session.h"

namespace tavrin {

std::vector<ExportColumn> GridExportColumns(web::DBGrid& grid, const TotalledFields& totalled) {
    std::vector<ExportColumn> columns;
    for (const web::GridColumn& c : grid.Columns())
        columns.push_back({c.field, c.title, c.width, totalled.count(c.field) > 0});
    return columns;
}

void ExportGrid(web::DBGrid& grid, const std::string& title, const TotalledFields& totalled) {
    sql::DataSet* data = grid.DataSet();
    // ExportToExcel takes a reference, so a null dataset must end here, before the dereference.
    if (!data) return;
    auto file = ExportToExcel(GridExportColumns(grid, totalled), *data, title);
    if (file) grid.GetSession().SendFile(file->path, file->downloadName, /*removeAfter=*/true);
}

void ExportList(web::DBGrid& grid, const std::string& title, const ChunkProducer& produce) {
    // No totalled set is passed, so every column goes out with totalled false.
    auto file = ExportChunksToExcel(GridExportColumns(grid), produce, title);
    // The workbook goes once it has been sent (or with the session).
    if (file) grid.GetSession().SendFile(file->path, file->downloadName, /*removeAfter=*/true);
}

}  // namespace tavrin
