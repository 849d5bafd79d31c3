/*
 * Turns SQL text with named markers into a server statement, runs it and passes the result on
 * through two callbacks, one for the columns and one for the rows. The entry points at the end
 * share one path: RunOnNewConnectionIfLost decides whether a lost connection allows a second
 * attempt, Run parses, binds and executes, and FetchRows converts columns into Values. Text and
 * date Values in a row point into buffers that the next fetch overwrites, so a callback has to
 * copy what it keeps.
 */
#include "platform/sql/Statement.h"

#include "platform/sql/Connection.h"
#include "platform/sql/DataSet.h"
#include "platform/sql/internal/ParamBinds.h"

#include <mysql.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

namespace tavrin::sql {
namespace {

bool IsNameStart(char c) {
    // The cast is needed because std::isalpha is undefined for a negative char, which a byte of a
    // UTF-8 letter can be.
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}

bool IsNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The first match wins. The result points into params, so it holds only while params stays
// unchanged; Run passes a null on to ParamBinds for a marker without a value.
const Value* FindParam(const Params& params, std::string_view name) {
    for (const auto& [n, v] : params)
        if (EqualNoCase(n, name)) return &v;
    return nullptr;
}

// Owns a prepared statement handle.
struct StmtCloser {
    void operator()(MYSQL_STMT* s) const { mysql_stmt_close(s); }
};
using StmtPtr = std::unique_ptr<MYSQL_STMT, StmtCloser>;

struct ResCloser {
    void operator()(MYSQL_RES* r) const { mysql_free_result(r); }
};

// Takes the error from the statement handle, not the connection. RunOnNewConnectionIfLost later
// decides by its number whether the connection was lost.
[[noreturn]] void ThrowStmt(MYSQL_STMT* s) {
    throw Error(mysql_stmt_error(s), mysql_stmt_errno(s), mysql_stmt_sqlstate(s));
}

// The result decides both how BindColumn reads a column and how FetchRows makes a Value of it, so
// a new case has to suit both.
FieldType MapType(const MYSQL_FIELD& f) {
    switch (f.type) {
        case MYSQL_TYPE_TINY:
        case MYSQL_TYPE_SHORT:
        case MYSQL_TYPE_INT24:
        case MYSQL_TYPE_YEAR:
            return FieldType::Integer;
        case MYSQL_TYPE_LONG:
            // An unsigned INT reaches 4294967295, beyond the 2147483647 of a signed 32-bit
            // integer, so it is reported as BigInt.
            return (f.flags & UNSIGNED_FLAG) ? FieldType::BigInt : FieldType::Integer;
        case MYSQL_TYPE_LONGLONG:
        case MYSQL_TYPE_BIT:
            return FieldType::BigInt;
        case MYSQL_TYPE_FLOAT:
        case MYSQL_TYPE_DOUBLE:
            return FieldType::Float;
        case MYSQL_TYPE_DECIMAL:
        case MYSQL_TYPE_NEWDECIMAL:
            return FieldType::Decimal;
        case MYSQL_TYPE_DATE:
        case MYSQL_TYPE_NEWDATE:
            return FieldType::Date;
        case MYSQL_TYPE_DATETIME:
        case MYSQL_TYPE_TIMESTAMP:
        case MYSQL_TYPE_DATETIME2:
        case MYSQL_TYPE_TIMESTAMP2:
            return FieldType::DateTime;
        case MYSQL_TYPE_TIME:
        case MYSQL_TYPE_TIME2:
            return FieldType::Time;
        case MYSQL_TYPE_TINY_BLOB:
        case MYSQL_TYPE_MEDIUM_BLOB:
        case MYSQL_TYPE_LONG_BLOB:
        case MYSQL_TYPE_BLOB:
        case MYSQL_TYPE_JSON:
        case MYSQL_TYPE_GEOMETRY:
            return FieldType::Memo;
        default:
            return FieldType::Text;
    }
}

// A decimal's text without trailing zeros after the point ("12.50" ->
// "12.5", "100.00" -> "100"), as the screens show numbers.
std::string_view TrimDecimal(std::string_view s) {
    // Without a point the zeros carry value: "100" must not become "1".
    if (s.find('.') == std::string_view::npos) return s;
    while (!s.empty() && s.back() == '0') s.remove_suffix(1);
    if (!s.empty() && s.back() == '.') s.remove_suffix(1);
    return s;
}

// Date and time texts in the system's fixed forms.
std::string_view FormatTime(const MYSQL_TIME& t, FieldType type, char* buf, size_t size) {
    // The result is a view into buf without a terminating null, so buf must outlive it. Fractions
    // of a second are not written.
    char* p = buf;
    // Gathers digits from last to first, pads with zeros and writes them in reverse: put(5, 2)
    // gathers "5", then "50", and writes "05". The width is a minimum, so put(838, 2) writes
    // "838".
    auto put = [&](unsigned v, int digits) {
        char tmp[12];
        int n = 0;
        do {
            tmp[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v && n < 10);
        while (n < digits) tmp[n++] = '0';
        while (n) *p++ = tmp[--n];
    };
    if (type == FieldType::Time) {
        if (t.neg) *p++ = '-';
        // Days are folded into the hours, which may pass 23: 2 days and 3 hours give 51.
        put(t.day * 24 + t.hour, 2);
        *p++ = ':';
        put(t.minute, 2);
        *p++ = ':';
        put(t.second, 2);
    } else {
        put(t.year, 4);
        *p++ = '-';
        put(t.month, 2);
        *p++ = '-';
        put(t.day, 2);
        if (type == FieldType::DateTime) {
            *p++ = ' ';
            put(t.hour, 2);
            *p++ = ':';
            put(t.minute, 2);
            *p++ = ':';
            put(t.second, 2);
        }
    }
    (void)size;  // the longest text ("-838:59:59" or a date-time) fits in 40 bytes
    return {buf, static_cast<size_t>(p - buf)};
}

// One output column's binding and buffer.
struct Column {
    FieldType type = FieldType::Text;
    bool isFloat = false;  // FLOAT (not DOUBLE): read as float
    // BindColumn gives the client library the addresses of these members, so a Column must not
    // move while it is bound. The type and isFloat pick which one receives the value.
    int64_t i = 0;
    double d = 0;
    float f = 0;
    MYSQL_TIME t{};
    std::vector<char> text;
    // The value's full length, even when text was too small for it; FetchRows finds truncated
    // values by comparing the two.
    unsigned long length = 0;
    my_bool isNull = 0;
    my_bool error = 0;
};

constexpr size_t kInitialTextBuffer = 64;
// Growth stops here, so a value over 65536 bytes costs a second call in each row that has one.
constexpr size_t kMaxBoundTextBuffer = 64 * 1024;

void BindColumn(Column& c, MYSQL_BIND& b) {
    std::memset(&b, 0, sizeof b);
    b.is_null = &c.isNull;
    b.error = &c.error;
    b.length = &c.length;
    switch (c.type) {
        case FieldType::Integer:
        case FieldType::BigInt:
            b.buffer_type = MYSQL_TYPE_LONGLONG;
            b.buffer = &c.i;
            break;
        case FieldType::Float:
            if (c.isFloat) {
                b.buffer_type = MYSQL_TYPE_FLOAT;
                b.buffer = &c.f;
            } else {
                b.buffer_type = MYSQL_TYPE_DOUBLE;
                b.buffer = &c.d;
            }
            break;
        case FieldType::Date:
        case FieldType::DateTime:
        case FieldType::Time:
            b.buffer_type = c.type == FieldType::Date       ? MYSQL_TYPE_DATE
                            : c.type == FieldType::DateTime ? MYSQL_TYPE_DATETIME
                                                            : MYSQL_TYPE_TIME;
            b.buffer = &c.t;
            b.buffer_length = sizeof c.t;
            break;
        // Decimals arrive here too: read as text they keep their exact digits instead of passing
        // through a double.
        default:
            b.buffer_type = MYSQL_TYPE_STRING;
            b.buffer = c.text.data();
            b.buffer_length = c.text.size();
            break;
    }
}

void FetchRows(MYSQL_STMT* stmt, MYSQL_RES* meta, const FieldsSink& onFields, const RowSink& onRow) {
    unsigned n = mysql_num_fields(meta);
    MYSQL_FIELD* fields = mysql_fetch_fields(meta);
    std::vector<FieldDef> defs(n);
    std::vector<Column> cols(n);
    for (unsigned i = 0; i < n; ++i) {
        const MYSQL_FIELD& f = fields[i];
        defs[i].name.assign(f.name, f.name_length);
        defs[i].table.assign(f.table ? f.table : "", f.table ? f.table_length : 0);
        defs[i].column.assign(f.org_name ? f.org_name : "", f.org_name ? f.org_name_length : 0);
        defs[i].type = MapType(f);
        defs[i].decimals = static_cast<uint8_t>(std::min<unsigned>(f.decimals, 255));
        // Lengths come in bytes of the connection's character set (utf8mb4).
        defs[i].length = static_cast<uint32_t>(f.charsetnr == 63 ? f.length : f.length / 4);
        cols[i].type = defs[i].type;
        cols[i].isFloat = f.type == MYSQL_TYPE_FLOAT;
        // The declared length only lowers the first guess: 10 bytes give max(11, 16) = 16, and
        // 1020 bytes give 64.
        size_t want = std::min<size_t>(f.length + 1, kInitialTextBuffer);
        cols[i].text.resize(std::max<size_t>(want, 16));
    }
    onFields(std::move(defs));

    std::vector<MYSQL_BIND> binds(n);
    for (unsigned i = 0; i < n; ++i) BindColumn(cols[i], binds[i]);
    if (n && mysql_stmt_bind_result(stmt, binds.data())) ThrowStmt(stmt);

    std::vector<Value> row(n);
    // One buffer per column, since a row can hold several long texts or dates, and all must last
    // until onRow returns.
    std::vector<std::string> longTexts(n);
    std::vector<std::array<char, 40>> timeBuf(n);
    for (;;) {
        int rc = mysql_stmt_fetch(stmt);
        if (rc == MYSQL_NO_DATA) break;
        // A truncated row has its own return code, MYSQL_DATA_TRUNCATED, and goes on to the loop
        // below, where the lengths show which text was cut.
        if (rc == 1) ThrowStmt(stmt);
        bool rebind = false;
        for (unsigned i = 0; i < n; ++i) {
            Column& c = cols[i];
            if (c.isNull) {
                row[i] = Value();
                continue;
            }
            switch (c.type) {
                case FieldType::Integer:
                case FieldType::BigInt:
                    row[i] = Value(c.i);
                    break;
                case FieldType::Float:
                    row[i] = c.isFloat ? Value(c.f) : Value(c.d);
                    break;
                case FieldType::Date:
                case FieldType::DateTime:
                case FieldType::Time:
                    row[i] = Value::Unowned(FormatTime(c.t, c.type, timeBuf[i].data(), timeBuf[i].size()));
                    break;
                default: {
                    std::string_view text;
                    if (c.length > c.text.size()) {
                        // Truncated: fetch the whole value, and grow the
                        // buffer for the rows to come.
                        longTexts[i].resize(c.length);
                        MYSQL_BIND b;
                        std::memset(&b, 0, sizeof b);
                        unsigned long len = 0;
                        b.buffer_type = MYSQL_TYPE_STRING;
                        b.buffer = longTexts[i].data();
                        b.buffer_length = longTexts[i].size();
                        b.length = &len;
                        if (mysql_stmt_fetch_column(stmt, &b, i, 0)) ThrowStmt(stmt);
                        text = std::string_view(longTexts[i].data(), std::min<unsigned long>(len, c.length));
                        if (c.text.size() < kMaxBoundTextBuffer) {
                            // Takes the larger of the needed size and twice the old one, up to the
                            // limit: from 64 bytes, a value of 100 gives max(101, 128) = 128 and
                            // one of 300 gives 301.
                            c.text.resize(std::min(kMaxBoundTextBuffer, std::max<size_t>(c.length + 1, c.text.size() * 2)));
                            rebind = true;
                        }
                    } else {
                        text = std::string_view(c.text.data(), c.length);
                    }
                    if (c.type == FieldType::Decimal)
                        row[i] = Value::Unowned(TrimDecimal(text), true);
                    else
                        row[i] = Value::Unowned(text);
                    break;
                }
            }
        }
        // The Values may borrow from text, longTexts and timeBuf, so this call must finish before
        // the next fetch. Copying a Value gives the copy its own text.
        onRow(std::span<const Value>(row.data(), row.size()));
        // The library still holds the old address of a grown buffer, so the new bindings must be
        // in place before the next fetch. They are set as a whole array, hence the loop over all
        // columns.
        if (rebind) {
            for (unsigned i = 0; i < n; ++i) BindColumn(cols[i], binds[i]);
            if (mysql_stmt_bind_result(stmt, binds.data())) ThrowStmt(stmt);
        }
    }
}

}  // namespace

// Walks the text once. Each branch copies one unit (a quoted part, a comment, a marker or a single
// character) and moves i past it, so colons inside strings and comments are not examined as
// markers. "WHERE Id = :Id" gives "WHERE Id = ?" and the name "Id".
MarkedSql ParseMarkers(std::string_view sql) {
    MarkedSql out;
    out.text.reserve(sql.size());
    size_t i = 0, n = sql.size();
    auto copyQuoted = [&](char quote) {
        // Copies a quoted string or identifier including its quotes; a
        // doubled quote stays inside, and in strings a backslash escapes the
        // next character (the server's default).
        out.text += sql[i++];
        while (i < n) {
            char c = sql[i];
            // The escaped quote in 'it\'s' must not end the string, so the pair is copied
            // together. Backquoted identifiers have no such escape, and a backslash at the very
            // end is copied alone.
            if (c == '\\' && quote != '`' && i + 1 < n) {
                out.text += c;
                out.text += sql[i + 1];
                i += 2;
                continue;
            }
            out.text += c;
            ++i;
            if (c == quote) {
                if (i < n && sql[i] == quote) {
                    out.text += sql[i++];
                    continue;
                }
                return;
            }
        }
    };
    while (i < n) {
        char c = sql[i];
        if (c == '\'' || c == '"' || c == '`') {
            copyQuoted(c);
        } else if (c == '#' || (c == '-' && i + 1 < n && sql[i + 1] == '-' &&
                                (i + 2 == n || std::isspace(static_cast<unsigned char>(sql[i + 2]))))) {
            // Two dashes open a comment only before whitespace or at the end of the text, so 5--3
            // stays arithmetic. The newline is left for the next pass to copy.
            size_t end = sql.find('\n', i);
            if (end == std::string_view::npos) end = n;
            out.text.append(sql.substr(i, end - i));
            i = end;
        } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
            size_t end = sql.find("*/", i + 2);
            end = end == std::string_view::npos ? n : end + 2;
            out.text.append(sql.substr(i, end - i));
            i = end;
        } else if (c == ':' && i + 1 < n && IsNameStart(sql[i + 1]) && (i == 0 || !IsNameChar(sql[i - 1])) &&
                   (i == 0 || sql[i - 1] != ':')) {
            // A colon right after a name character or another colon does not get here: a:b and
            // a::b pass unchanged, as does the second colon of ":a:b".
            size_t j = i + 1;
            while (j < n && IsNameChar(sql[j])) ++j;
            out.names.emplace_back(sql.substr(i + 1, j - i - 1));
            out.text += '?';
            i = j;
        } else if (c == '?') {
            throw Error("a \"?\" outside quotes is not allowed in a statement; use a named marker");
        } else {
            out.text += c;
            ++i;
        }
    }
    return out;
}

namespace {

// Runs the statement; with sinks, hands its result to them row by row as the
// server sends it (nothing is buffered in the client library).
int64_t Run(Connection& connection, std::string_view sql, const Params& params, const FieldsSink* onFields,
            const RowSink* onRow) {
    const bool wantRows = onFields != nullptr;
    MYSQL* h = connection.Handle();
    connection.CountStatement();
    MarkedSql marked = ParseMarkers(sql);

    if (marked.names.empty() && !wantRows) {
        // Nothing to bind: one round trip in the text protocol, which also
        // takes the few statements the server cannot prepare.
        if (mysql_real_query(h, sql.data(), sql.size())) throw Error(mysql_error(h), mysql_errno(h), mysql_sqlstate(h));
        int64_t affected = 0;
        // All results must be taken off the connection before it can carry another statement. The
        // count returned is the last one reported, not a sum: 3 and then 5 give 5.
        do {
            if (MYSQL_RES* r = mysql_store_result(h)) {
                mysql_free_result(r);
            } else if (mysql_field_count(h) == 0) {
                my_ulonglong a = mysql_affected_rows(h);
                if (a != static_cast<my_ulonglong>(-1)) affected = static_cast<int64_t>(a);
            }
        } while (mysql_more_results(h) && mysql_next_result(h) == 0);
        return affected;
    }

    // The handle is closed on every way out, also when a callback throws, and closing discards
    // rows not yet fetched.
    StmtPtr stmt(mysql_stmt_init(h));
    if (!stmt) throw Error(mysql_error(h), mysql_errno(h), mysql_sqlstate(h));
    if (mysql_stmt_prepare(stmt.get(), marked.text.data(), marked.text.size())) ThrowStmt(stmt.get());

    size_t count = marked.names.size();
    // Binding reads as many entries as the server counted, so a disagreement between its parse and
    // ParseMarkers must stop here. A name used twice counts twice on both sides.
    if (mysql_stmt_param_count(stmt.get()) != count)
        throw Error("the statement's markers do not match its parameters");
    detail::ParamBinds binds(count);
    for (size_t k = 0; k < count; ++k) binds.Set(k, FindParam(params, marked.names[k]));
    if (count && mysql_stmt_bind_param(stmt.get(), binds.Data())) ThrowStmt(stmt.get());
    if (mysql_stmt_execute(stmt.get())) ThrowStmt(stmt.get());

    std::unique_ptr<MYSQL_RES, ResCloser> meta(mysql_stmt_result_metadata(stmt.get()));
    if (!meta) {
        // The receiver still gets an empty column list, which tells it that the statement ran
        // without a result set.
        if (wantRows) (*onFields)({});
        my_ulonglong affected = mysql_stmt_affected_rows(stmt.get());
        return affected == static_cast<my_ulonglong>(-1) ? 0 : static_cast<int64_t>(affected);
    }
    if (!wantRows) return 0;  // rows are discarded when the statement closes
    int64_t rows = 0;
    FetchRows(stmt.get(), meta.get(), *onFields, [&](std::span<const Value> row) {
        ++rows;
        (*onRow)(row);
    });
    return rows;
}

// A statement that only reads: sent again when the connection turned out
// to be lost (a write may have reached the server before the loss).
bool OnlyReads(std::string_view sql) {
    // Only the first word after blanks and opening parentheses decides: "(SELECT 1)" gives
    // "select". A text that opens with a comment gives an empty word and is not sent again.
    size_t i = 0;
    while (i < sql.size() && (std::isspace(static_cast<unsigned char>(sql[i])) || sql[i] == '(')) ++i;
    size_t end = i;
    while (end < sql.size() && std::isalpha(static_cast<unsigned char>(sql[end]))) ++end;
    std::string word(sql.substr(i, end - i));
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return word == "select" || word == "show" || word == "with" || word == "describe" || word == "desc" ||
           word == "explain";
}

// Runs the statement; a read that finds the connection lost, outside a
// transaction and before any row reached the caller, is sent once more on a
// new connection.
int64_t RunOnNewConnectionIfLost(Connection& connection, std::string_view sql, const Params& params,
                                 const FieldsSink* onFields, const RowSink* onRow) {
    // Set when the column list goes out, before the caller's callback runs. From then on a second
    // run would deliver the columns, and perhaps rows, twice.
    bool delivered = false;
    FieldsSink fieldsSeen;
    if (onFields) {
        fieldsSeen = [&](std::vector<FieldDef> defs) {
            delivered = true;
            (*onFields)(std::move(defs));
        };
    }
    for (int attempt = 0;; ++attempt) {
        try {
            return Run(connection, sql, params, onFields ? &fieldsSeen : nullptr, onRow);
        } catch (const Error& e) {
            // Done before the check for a lost connection, so the connection object is told of the
            // rollback even when the error is just passed on.
            if (Connection::EndsTheTransaction(e.Code())) connection.RolledBackByServer();
            if (!Connection::IsConnectionLost(e.Code())) throw;
            const bool inTransaction = connection.InTransaction();
            connection.Lost();
            // A new connection would lack the transaction's earlier statements, so the caller must
            // hear of the loss. The attempt check limits the loop to two runs.
            if (attempt > 0 || inTransaction || delivered || !OnlyReads(sql)) throw;
        }
    }
}

}  // namespace

DataSet ReadRows(Connection& connection, std::string_view sql, const Params& params) {
    DataSet rows;
    RunStatement(connection, sql, params, &rows);
    return rows;
}

// When the statement fails partway, rows already appended stay in out; nothing here removes them.
int64_t RunStatement(Connection& connection, std::string_view sql, const Params& params, DataSet* out) {
    if (!out) return RunOnNewConnectionIfLost(connection, sql, params, nullptr, nullptr);
    FieldsSink fields = [out](std::vector<FieldDef> defs) { out->DefineFields(std::move(defs)); };
    RowSink rows = [out](std::span<const Value> row) { out->AppendRow(row); };
    return RunOnNewConnectionIfLost(connection, sql, params, &fields, &rows);
}

int64_t StreamStatement(Connection& connection, std::string_view sql, const Params& params,
                        const FieldsSink& onFields, const RowSink& onRow) {
    return RunOnNewConnectionIfLost(connection, sql, params, &onFields, &onRow);
}

}  // namespace tavrin::sql
