/*
 * Collects rows in one flat list and sends them as multi-row INSERT statements. Add sends a batch
 * as soon as it is full, and Flush sends the remainder. The caller must call Flush at the end,
 * since the destructor only closes the statement and drops waiting rows. The connection is held by
 * reference and has to outlive its use here.
 */
#include "platform/sql/BatchInsert.h"

#include "platform/sql/internal/ParamBinds.h"

#include <mysql.h>

#include <algorithm>
#include <cstring>

namespace tavrin::sql {
namespace {

constexpr size_t kMaxValues = 65535;  // markers one statement can bind

}  // namespace

BatchInsert::BatchInsert(Connection& connection, std::string table, std::vector<std::string> columns,
                         size_t rowsPerStatement)
    : connection_(connection), table_(std::move(table)), columns_(std::move(columns)) {
    if (columns_.empty()) throw Error("an insert needs columns");
    const size_t fit = kMaxValues / columns_.size();
    // With 100 columns 655 rows fit, which lowers the default of 1000. The outer max keeps at
    // least one row, even when the columns alone exceed the limit.
    rowsPerStatement_ = std::max<size_t>(1, std::min(rowsPerStatement ? rowsPerStatement : 1000, fit));
    pending_.reserve(rowsPerStatement_ * columns_.size());
}

BatchInsert::~BatchInsert() {
    if (full_) mysql_stmt_close(full_);
}

// Two rows of columns a and b in table t give "insert into t (a,b) values (?,?),(?,?)".
std::string BatchInsert::Sql(size_t rows) const {
    std::string sql = "insert into " + table_ + " (";
    for (size_t c = 0; c < columns_.size(); ++c) sql += (c ? "," : "") + columns_[c];
    sql += ") values ";
    std::string one = "(";
    for (size_t c = 0; c < columns_.size(); ++c) one += c ? ",?" : "?";
    one += ")";
    sql.reserve(sql.size() + rows * (one.size() + 1));
    for (size_t r = 0; r < rows; ++r) {
        if (r) sql += ',';
        sql += one;
    }
    return sql;
}

std::string BatchInsert::StatementText(size_t rows) const {
    std::string text = Sql(std::min<size_t>(rows, 1));
    if (rows > 1) text += ",... (" + std::to_string(rows) + " rows)";
    return text;
}

void BatchInsert::Add(std::vector<Value>& row) {
    // Checked before anything is moved, so a bad row leaves the waiting ones intact and pending_
    // holds whole rows only.
    if (row.size() != columns_.size()) throw Error("a row of an insert has the wrong number of values");
    for (auto& v : row) pending_.push_back(std::move(v));
    if (pending_.size() >= rowsPerStatement_ * columns_.size()) Send(rowsPerStatement_);
}

void BatchInsert::Flush() {
    if (!pending_.empty()) Send(pending_.size() / columns_.size());
}

void BatchInsert::Send(size_t rows) {
    MYSQL* h = connection_.Handle();
    // Closes a statement of a partial batch, or a full one that failed to prepare.
    struct StmtCloser {
        MYSQL_STMT* s;
        ~StmtCloser() {
            if (s) mysql_stmt_close(s);
        }
    };
    const bool full = rows == rowsPerStatement_;
    MYSQL_STMT* stmt = full ? full_ : nullptr;
    StmtCloser closer{nullptr};
    auto fail = [&](unsigned code, const char* message, const char* state) {
        // Dropping the batch keeps a later Flush from sending the failed rows again.
        pending_.clear();
        std::string text = message;
        // The error is built before Lost() and before the closer runs, because the message and
        // state passed in point into memory of the client library.
        Error error(text, code, state);
        if (Connection::IsConnectionLost(code)) connection_.Lost();
        throw error;
    };
    if (!stmt) {
        stmt = mysql_stmt_init(h);
        if (!stmt) fail(mysql_errno(h), mysql_error(h), mysql_sqlstate(h));
        closer.s = stmt;
        const std::string sql = Sql(rows);
        if (mysql_stmt_prepare(stmt, sql.data(), sql.size()))
            fail(mysql_stmt_errno(stmt), mysql_stmt_error(stmt), mysql_stmt_sqlstate(stmt));
        if (full) {
            // Ownership passes to full_ only after a successful prepare; until then the closer
            // frees the statement when fail throws.
            full_ = stmt;
            closer.s = nullptr;
        }
    }
    const size_t count = rows * columns_.size();
    detail::ParamBinds binds(count);
    // Markers are numbered row by row: with 3 columns, the second value of the third row is number
    // 7, counted from 0.
    for (size_t k = 0; k < count; ++k) binds.Set(k, &pending_[k]);
    if (mysql_stmt_bind_param(stmt, binds.Data()) || mysql_stmt_execute(stmt))
        fail(mysql_stmt_errno(stmt), mysql_stmt_error(stmt), mysql_stmt_sqlstate(stmt));
    written_ += static_cast<int64_t>(rows);
    // The values stay in place until execution is over, because the library reads bound buffers
    // while executing.
    pending_.clear();
}

}  // namespace tavrin::sql
