/*
 * Runs SQL against the test database, either as text through the command-line client or over a
 * direct client-library connection, and hands the results back as plain strings. The catalogue
 * readers build on the text route and lower-case the names they return, so lookups don't depend on
 * spelling. The second half registers the product's lists, asks each for its select in an
 * administrator's context and keeps the parts as query shapes that a test can extend with a
 * condition. Those shapes are built on first use and then shared by later calls.
 */
#include "tests/integration/schema/SchemaDb.h"

#include "articles/ArticleLists.h"
#include "customers/CustomerRecordScreens.h"
#include "platform/sql/Statement.h"
#include "session/Helpers.h"
#include "session/MainModule.h"
#include "shell/FrameFunctionTemplate.h"
#include "staff/StaffFunctions.h"

#include "tests/support/TestDb.h"

#include <mysql.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace tavrin::test {

std::vector<Row> Rows(const std::string& sql) {
    std::vector<Row> rows;
    std::istringstream in(RunSql(sql));
    std::string line;
    while (std::getline(in, line)) {
        Row row;
        size_t start = 0;
        for (;;) {
            // The last field has no tab behind it, so it runs to the end of the line. "a", tab,
            // tab, "b" gives "a", "" and "b"; an empty line gives one empty field.
            size_t tab = line.find('\t', start);
            row.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string Scalar(const std::string& sql) {
    auto rows = Rows(sql);
    return rows.empty() || rows[0].empty() ? std::string() : rows[0][0];
}

std::vector<std::string> ResultColumns(const std::string& sql) {
    DbSettings db = TestDb();
    // Declared before the result below, so it is destroyed after it; the connection is closed on
    // both throws as well.
    std::unique_ptr<MYSQL, decltype(&mysql_close)> conn(mysql_init(nullptr), &mysql_close);
    mysql_options(conn.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
    if (!mysql_real_connect(conn.get(), db.host.c_str(), db.user.c_str(), db.password.c_str(), "tavrincrm",
                            static_cast<unsigned>(db.port), nullptr, 0))
        throw std::runtime_error(std::string("connect: ") + mysql_error(conn.get()));
    if (mysql_real_query(conn.get(), sql.data(), sql.size()) != 0)
        throw std::runtime_error(std::string(mysql_error(conn.get())) + " in: " + sql);
    std::unique_ptr<MYSQL_RES, decltype(&mysql_free_result)> res(mysql_store_result(conn.get()),
                                                                  &mysql_free_result);
    std::vector<std::string> names;
    // A statement without a result set, such as an update, has no columns to name.
    if (!res) return names;
    MYSQL_FIELD* fields = mysql_fetch_fields(res.get());
    for (unsigned i = 0; i < mysql_num_fields(res.get()); ++i) names.emplace_back(fields[i].name);
    return names;
}

std::vector<std::string> TableColumns(const std::string& table) {
    std::vector<std::string> names;
    for (auto& r : Rows("select lower(column_name) from information_schema.columns where table_schema='tavrincrm' "
                        "and table_name='" + Lower(table) + "' order by ordinal_position"))
        names.push_back(r.at(0));
    return names;
}

std::map<std::string, Row> ColumnCatalogue() {
    std::map<std::string, Row> out;
    for (auto& r : Rows("select lower(concat(table_name,'.',column_name)), data_type, character_maximum_length "
                        "from information_schema.columns where table_schema='tavrincrm'"))
        out[r[0]] = {r[1], r[2]};
    return out;
}

std::string Lower(std::string s) {
    // Taking unsigned char keeps the bytes of UTF-8 text within the range tolower accepts.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string ListQuery::Sql(const std::string& extra) const {
    std::string cond = where;
    // The brackets keep an "or" in the extra condition together: "a" with "b or c" becomes "a and
    // (b or c)", where "a and b or c" would let c pass alone.
    if (!extra.empty()) cond = cond.empty() ? "(" + extra + ")" : cond + " and (" + extra + ")";
    return selectFrom + (cond.empty() ? "" : " where " + cond) + (order.empty() ? "" : " order by " + order);
}

namespace {

// The condition as text for the command-line client: each marker replaced
// by its value as a quoted literal (the lists' parameters are plain codes).
std::string Inlined(const sql::Condition& condition) {
    const sql::MarkedSql marked = sql::ParseMarkers(condition.sql);
    std::string text;
    size_t next = 0;
    for (char c : marked.text) {
        if (c != '?') {
            text += c;
            continue;
        }
        // Names stand in marker order, so each question mark takes the next one; at() throws if
        // the names run out.
        const std::string& name = marked.names.at(next++);
        std::string value;
        for (const auto& [n, v] : condition.params)
            if (Lower(n) == Lower(name)) value = v.AsString();
        text += "'" + value + "'";
    }
    return text;
}

}  // namespace

const std::vector<ListQuery>& ListQueries() {
    // The product's own selects, as an administrator sees them (no data
    // scope) for customer 0.
    static const std::vector<ListQuery> lists = [] {
        // Registration precedes the walk over the kinds, and sits in the initializer so that it
        // happens once.
        RegisterCustomerLists();
        RegisterStaffList();
        RegisterArticleLists();
        RegisterAuditLogList();
        static TUniMainModule administrator;
        administrator.UserCode = "admin";
        const ListContext context{administrator, TFunctionRights{}, {{"CustomerId", sql::Value("0")}}};
        std::vector<ListQuery> out;
        for (uint8_t code : ListKindCodes()) {
            const ListSelect s = SelectOfList(code, context);
            if (s.columns.empty()) throw std::runtime_error("no list of function " + std::to_string(code));
            out.push_back({code, FindListKind(code)->table, "select " + s.columns + " from " + s.from, Inlined(s.where),
                           s.order});
        }
        return out;
    }();
    return lists;
}

const ListQuery& ListOf(uint8_t functionCode) {
    // The reference points into the static vector, so it stays valid after the call.
    for (auto& l : ListQueries())
        if (l.functionCode == functionCode) return l;
    throw std::out_of_range("no list of function " + std::to_string(functionCode));
}

}  // namespace tavrin::test
