#pragma once
// Small helpers over the test database for the schema and seed tests.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tavrin::test {

using Row = std::vector<std::string>;

// Rows of a statement run through the mariadb client (tab-separated output,
// NULL as "NULL"). Throws when the client reports an error.
std::vector<Row> Rows(const std::string& sql);

// First field of the first row ("" when there is none).
std::string Scalar(const std::string& sql);

// Column names of the result of `sql`, in order (duplicates kept), read with
// the client library.
std::vector<std::string> ResultColumns(const std::string& sql);

// Column names of a table or view of "tavrincrm", lower-cased, in order.
std::vector<std::string> TableColumns(const std::string& table);

// Every column of "tavrincrm": "table.column" (lower case) -> data type,
// character length ("NULL" for non-text).
std::map<std::string, Row> ColumnCatalogue();

std::string Lower(std::string s);

// The shape of one list's query, taken from the product's list kinds:
// columns and joins, its fixed condition (may be empty) and order. Sql() inserts an extra
// condition where the list frame puts the filter's.
struct ListQuery {
    uint8_t functionCode;
    std::string tableName;  // FieldDefines.TableName that feeds its columns
    std::string selectFrom;
    std::string where;
    std::string order;
    std::string Sql(const std::string& extra = {}) const;
};

// Every registered list kind with all data in scope.
const std::vector<ListQuery>& ListQueries();
const ListQuery& ListOf(uint8_t functionCode);

}  // namespace tavrin::test
