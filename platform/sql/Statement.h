#pragma once
// Running one statement with named markers as a server-side prepared
// statement. Used by Connection and Query; tests use ParseMarkers directly.
#include "platform/sql/Value.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::sql {

class Connection;
class DataSet;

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

}  // namespace tavrin::sql
