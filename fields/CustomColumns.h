#pragma once
// The columns of custom fields: their names, adding and dropping them, also
// in the latest-follow-up table that has CustomerFlowupInfo's columns.
//
// MySQL ends a transaction implicitly at ALTER TABLE, so a column change
// and the change of its definition cannot be one transaction. The callers
// keep the two consistent by their order: a new column is added first and
// dropped again when its definition cannot be written; a deleted field's
// definition goes first, its column after.
#include "platform/sql/Connection.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tavrin {

// The tables that have custom fields.
bool IsCustomFieldTable(std::string_view table);
// The table whose fields a field function administers: funcCustomerFields
// "CustomerInfo", funcFlowupFields "CustomerFlowupInfo", funcUserFields
// "UserInfo"; "" for any other function.
std::string CustomFieldTableOf(uint8_t functionCode);

// "CF" followed by the local time of `moment` as yyyyMMddHHmmsszzz.
std::string CustomColumnName(std::chrono::system_clock::time_point moment);

// The clock that names new columns (tests replace it to add two fields
// within the same millisecond); the system clock by default.
using CustomFieldClock = std::function<std::chrono::system_clock::time_point()>;
void SetCustomFieldClock(CustomFieldClock clock);
std::chrono::system_clock::time_point CustomFieldNow();

// Adds the column of a new custom field to `table` ("text", or "datetime"
// holding the empty date 1899-12-30 for the rows that exist) and returns its
// name: the name of `moment`, one millisecond later while the table already
// has such a column or a definition names it. A follow-up column is added to
// tmpCustomerFlowupInfo as well. Throws sql::Error (also for a table without
// custom fields).
std::string AddCustomColumn(sql::Connection& connection, const std::string& table, bool isDate,
                            std::chrono::system_clock::time_point moment);

// Drops the column when it exists (from tmpCustomerFlowupInfo as well for a
// follow-up column). `column` must be a plain identifier.
// Throws sql::Error.
void DropCustomColumn(sql::Connection& connection, const std::string& table, const std::string& column);

// After a column change of `table`: the keyword index's triggers name the
// columns again, and when it is CustomerFlowupInfo, tmpCustomerFlowupInfo
// has its columns again (AddCustomColumn and DropCustomColumn change both;
// this repairs a change that reached only one). Errors are logged; false
// when the repair failed.
bool AfterColumnChange(sql::Connection& connection, std::string_view table);

}  // namespace tavrin
