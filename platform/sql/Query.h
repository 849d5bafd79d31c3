#pragma once
// A statement with named markers (":CustomerId") run on a Connection as a
// server-side prepared statement. Open fetches every row into the query's
// DataSet.
#include "platform/sql/Connection.h"
#include "platform/sql/DataSet.h"
#include "platform/sql/Value.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tavrin::sql {

class Query {
public:
    explicit Query(Connection& connection);
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    Connection& GetConnection() noexcept { return *connection_; }

    // Closes the query and forgets all parameter values.
    void SetSQL(std::string sql);
    const std::string& SQL() const noexcept { return sql_; }

    // The value bound to ":name" (case-insensitive); created null when new.
    // A marker without a value is bound as NULL.
    Value& Param(std::string_view name);
    // Sets each (name, value) as Param(name) = value.
    void SetParams(const Params& params);
    void ClearParams() { params_.clear(); }
    const Params& GetParams() const noexcept { return params_; }

    // Runs the statement and fetches all rows into Data() (which keeps its
    // filter and index settings); cursor on the first row. A statement that
    // returns no result set leaves an active dataset without fields.
    // Throws Error (the query is then closed).
    void Open();
    // Runs a statement that returns no rows; gives the affected rows.
    int64_t ExecSQL();
    // Closes the dataset (rows dropped); SQL and parameters stay.
    void Close();
    bool Active() const noexcept { return data_.Active(); }
    int64_t RowsAffected() const noexcept { return rowsAffected_; }

    DataSet& Data() noexcept { return data_; }
    const DataSet& Data() const noexcept { return data_; }

    // Shortcuts to the dataset's cursor, as screens walk a query's rows.
    bool Eof() const { return data_.Eof(); }
    bool IsEmpty() const { return data_.IsEmpty(); }
    int RecordCount() const { return data_.RecordCount(); }
    void First() { data_.First(); }
    void Next() { data_.Next(); }
    const Value& FieldByName(std::string_view name) const { return data_.FieldByName(name); }

private:
    Connection* connection_;
    std::string sql_;
    Params params_;
    DataSet data_;
    int64_t rowsAffected_ = 0;
};

}  // namespace tavrin::sql
