#pragma once
// The rows of a query as one text ("∅" for NULL, "|" after each value, a
// line per row), for comparing whole tables in one expectation.
#include "platform/sql/Connection.h"
#include "platform/sql/DataSet.h"
#include "platform/sql/Statement.h"

#include <string>

namespace tavrin::test {

inline std::string RowsText(sql::Connection& connection, const std::string& sql) {
    sql::DataSet rows;
    sql::RunStatement(connection, sql, {}, &rows);
    std::string out;
    for (int r = 0; r < rows.RecordCount(); ++r) {
        for (int f = 0; f < rows.FieldCount(); ++f)
            out += (rows.Cell(r, f).IsNull() ? std::string("∅") : rows.Cell(r, f).AsString()) + "|";
        out += "\n";
    }
    return out;
}

}  // namespace tavrin::test
