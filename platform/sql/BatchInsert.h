#pragma once
// Inserting many rows into one table: multi-row INSERT statements with
// bound values, a batch of rows per statement. The statement of a full batch
// is prepared once and executed for every batch, so a long import costs one
// round trip per batch, not per row. Table and column names come from the
// caller (internal names and field definitions only), values are always
// bound. Run it inside a transaction: a failed batch leaves the ones before
// it written until the transaction is rolled back.
#include "platform/sql/Connection.h"
#include "platform/sql/Value.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct st_mysql_stmt;

namespace tavrin::sql {

class BatchInsert {
public:
    // `rowsPerStatement` 0 takes as many rows as fit a statement's 65535
    // values, at most 1000.
    BatchInsert(Connection& connection, std::string table, std::vector<std::string> columns,
                size_t rowsPerStatement = 0);
    ~BatchInsert();
    BatchInsert(const BatchInsert&) = delete;
    BatchInsert& operator=(const BatchInsert&) = delete;

    size_t ColumnCount() const noexcept { return columns_.size(); }
    size_t RowsPerStatement() const noexcept { return rowsPerStatement_; }

    // Adds one row of ColumnCount() values (moved from `row`); sends the
    // batch when it is full. Throws Error (the batch is dropped).
    void Add(std::vector<Value>& row);
    // Sends the rows still waiting. Throws Error.
    void Flush();
    int64_t RowsWritten() const noexcept { return written_; }

    // The statement text of a batch of `rows` rows, for messages; long
    // value lists are shortened.
    std::string StatementText(size_t rows) const;

private:
    void Send(size_t rows);
    std::string Sql(size_t rows) const;

    Connection& connection_;
    std::string table_;
    std::vector<std::string> columns_;
    size_t rowsPerStatement_;
    std::vector<Value> pending_;  // rows one after the other
    st_mysql_stmt* full_ = nullptr;  // the prepared statement of a full batch
    int64_t written_ = 0;
};

}  // namespace tavrin::sql
