#pragma once
// Running one statement with named markers as a server-side prepared
// statement. Used by Connection and Query; tests use ParseMarkers directly.
#include "platform/sql/Value.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::sql {

class Connection;
class DataSet;
struct FieldDef;

using FieldsSink = std::function<void(std::vector<FieldDef> fields)>;
using RowSink = std::function<void(std::span<const Value> row)>;

// SQL text with every marker ":Name" replaced by "?" and the names in order
// of appearance (a name used twice appears twice). Markers are recognised
// only outside quoted strings, quoted identifiers and comments; ":=" and
// the colons of texts such as '08:05:09' are not markers. A "?" outside
// quotes is refused (Error), so a value can never shift the binding.
struct MarkedSql {
    std::string text;
    std::vector<std::string> names;
};
MarkedSql ParseMarkers(std::string_view sql);

// Prepares, binds and executes `sql` on the connection. With `out`, every
// row of the result is fetched into it (DefineFields + AppendRow); without,
// rows are discarded. Returns the affected rows (for statements without a
// result set) or the number of rows fetched. Throws Error.
int64_t RunStatement(Connection& connection, std::string_view sql, const Params& params, DataSet* out);

// RunStatement's rows as a value, for a read of a few rows. Throws Error.
DataSet ReadRows(Connection& connection, std::string_view sql, const Params& params = {});

// Runs a statement that returns rows and hands them over one at a time as the
// server sends them, so that a result of any length costs the memory of one
// row: `onFields` once with the columns, then `onRow` per row (its values
// are valid only during the call). The connection takes no other statement
// until this returns. Returns the number of rows. Throws Error (also what
// the callbacks throw, after which the rest of the result is discarded).
int64_t StreamStatement(Connection& connection, std::string_view sql, const Params& params,
                        const FieldsSink& onFields, const RowSink& onRow);

}  // namespace tavrin::sql
