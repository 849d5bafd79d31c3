/*
 * Creates and drops the database columns that hold custom fields and derives their names from a
 * clock. AddCustomColumn gathers the names in use, then moves its moment forward until a name is
 * free and the ALTER TABLE succeeds. A change to the follow-up table is repeated on its
 * latest-rows table, and AfterColumnChange brings the triggers and that copy back in line
 * afterwards. The replaceable clock is state shared by all sessions and is guarded by clockMutex.
 */
#include "fields/CustomColumns.h"

#include "platform/sql/Query.h"
#include "platform/web/Types.h"
#include "platform/base/ServerLog.h"
#include "session/FunctionCodes.h"
#include "session/Helpers.h"
#include "session/KeywordIndex.h"
#include "session/LatestFlowups.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <vector>

namespace tavrin {

namespace {

constexpr unsigned kDuplicateColumn = 1060;  // ER_DUP_FIELDNAME
constexpr int kNameAttempts = 1000;

// Follow-up columns live twice: in the follow-ups and in their latest rows.
constexpr const char* kLatestFlowups = "tmpCustomerFlowupInfo";

bool IsFlowupTable(std::string_view table) { return table == "CustomerFlowupInfo"; }

std::mutex clockMutex;
// Hands out a reference to the shared clock, so the caller must hold clockMutex for as long as it
// uses the result.
CustomFieldClock& ClockSlot() {
    static CustomFieldClock clock;
    return clock;
}

// Column names of the table and the names its definitions hold.
std::vector<std::string> TakenNames(sql::Connection& connection, const std::string& table) {
    std::vector<std::string> names;
    sql::Query q(connection);
    // The false condition returns no rows, but the result still describes the table's columns.
    q.SetSQL("select * from " + table + " where 1=0");
    q.Open();
    for (const auto& f : q.Data().Fields()) names.push_back(f.name);
    q.Close();
    // A name that only a definition holds counts as taken too; otherwise the new column would turn
    // up under another field's definition.
    q.SetSQL("select FieldName,UpdateFieldName from FieldDefines where TableName=:TableName");
    q.Param("TableName") = table;
    q.Open();
    for (q.First(); !q.Eof(); q.Next()) {
        names.push_back(q.FieldByName("FieldName").AsString());
        names.push_back(q.FieldByName("UpdateFieldName").AsString());
    }
    q.Close();
    return names;
}

bool Taken(const std::vector<std::string>& names, const std::string& name) {
    for (const auto& n : names)
        if (web::SameText(n, name)) return true;
    return false;
}

}  // namespace

bool IsCustomFieldTable(std::string_view table) {
    return table == "CustomerInfo" || table == "CustomerFlowupInfo" || table == "UserInfo";
}

std::string CustomFieldTableOf(uint8_t functionCode) {
    switch (functionCode) {
        case funcCustomerFields: return "CustomerInfo";
        case funcFlowupFields: return "CustomerFlowupInfo";
        case funcUserFields: return "UserInfo";
        // The empty name fails IsCustomFieldTable, so passing it on to AddCustomColumn or
        // DropCustomColumn throws.
        default: return {};
    }
}

std::string CustomColumnName(std::chrono::system_clock::time_point moment) {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(moment.time_since_epoch()).count();
    // Division truncates toward zero, so a moment before the epoch needs one second less. For -1
    // ms this gives second -1, and the next line gives 999 ms.
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
    const int millis = static_cast<int>(((ms % 1000) + 1000) % 1000);
    std::tm tm{};
    localtime_r(&seconds, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "CF%04d%02d%02d%02d%02d%02d%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
    return buf;
}

void SetCustomFieldClock(CustomFieldClock clock) {
    std::lock_guard lock(clockMutex);
    ClockSlot() = std::move(clock);
}

std::chrono::system_clock::time_point CustomFieldNow() {
    std::lock_guard lock(clockMutex);
    // The clock runs while the lock is held. A replacement must not call CustomFieldNow or
    // SetCustomFieldClock itself, as the mutex is not recursive.
    return ClockSlot() ? ClockSlot()() : std::chrono::system_clock::now();
}

std::string AddCustomColumn(sql::Connection& connection, const std::string& table, bool isDate,
                            std::chrono::system_clock::time_point moment) {
    // The table name is joined into the SQL text, where no parameter can stand, so it must be one
    // of the fixed names.
    if (!IsCustomFieldTable(table)) throw sql::Error("no custom fields on table " + table);
    const std::vector<std::string> taken = TakenNames(connection, table);
    const char* type = isDate ? "datetime DEFAULT '1899-12-30 00:00:00'" : "text";
    // The attempts cover the moment and the 999 milliseconds after it. When the name ending in 042
    // is taken, the next one tried ends in 043.
    for (int attempt = 0; attempt < kNameAttempts; ++attempt, moment += std::chrono::milliseconds(1)) {
        const std::string name = CustomColumnName(moment);
        if (Taken(taken, name)) continue;
        try {
            connection.Execute("alter table " + table + " add column " + name + " " + type);
            if (IsFlowupTable(table))
                connection.Execute(std::string("alter table ") + kLatestFlowups + " add column " + name + " " + type);
            return name;
        } catch (const sql::Error& e) {
            // Another session added a column of this name a moment ago.
            if (e.Code() != kDuplicateColumn) throw;
        }
    }
    throw sql::Error("no free column name for a custom field of " + table);
}

void DropCustomColumn(sql::Connection& connection, const std::string& table, const std::string& column) {
    if (!IsCustomFieldTable(table) || !IsSqlIdentifier(column))
        throw sql::Error("refused to drop column " + column + " of " + table);
    // With "if exists", a column already gone from this table does not stop the drop in the latest
    // rows below.
    connection.Execute("alter table " + table + " drop column if exists " + column);
    if (IsFlowupTable(table))
        connection.Execute(std::string("alter table ") + kLatestFlowups + " drop column if exists " + column);
}

bool AfterColumnChange(sql::Connection& connection, std::string_view table) {
    try {
        // The keyword triggers name the columns they index.
        if (!MatchKeywordIndexColumns(connection))
            ServerLogTag("fields", "the keyword index triggers follow the columns of " + std::string(table));
        if (IsFlowupTable(table) && !MatchLatestFlowupColumns(connection))
            ServerLogTag("fields", "the latest follow-ups had other columns than the follow-ups; re-created");
        return true;
    } catch (const std::exception& e) {
        ServerLogTag("fields", "matching the tables derived from " + std::string(table) + " failed: " + e.what());
        return false;
    }
}

}  // namespace tavrin
