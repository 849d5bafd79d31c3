#include "session/LatestFlowups.h"

#include "platform/sql/DataSet.h"
#include "platform/sql/Statement.h"
#include "platform/sql/Transaction.h"
#include "session/Helpers.h"
#include "session/Triggers.h"

#include <utility>

namespace tavrin {

namespace {

// The follow-up `f` is its customer's latest: dated, and no other dated
// follow-up of the customer comes after it (by time, then ID). A probe of
// the customer's follow-ups in the (CustomerId, FlowupTime) index; grouping
// every follow-up by customer instead takes minutes at a million customers.
std::string IsLatest(const std::string& f) {
    return f + ".FlowupTime is not null and not exists (select 1 from CustomerFlowupInfo g where g.CustomerId=" + f +
           ".CustomerId and g.FlowupTime>=" + f + ".FlowupTime and (g.FlowupTime>" + f + ".FlowupTime or g.ID>" + f +
           ".ID))";
}

// The rule from scratch: each customer's follow-up at its greatest time, of
// several at that time the one entered last (the greatest ID).
const std::string& RuleSql() {
    static const std::string rule = "select f.* from CustomerFlowupInfo f where " + IsLatest("f");
    return rule;
}

// One row per customer, so that the customer list joins it as a lookup.
constexpr const char* kUniqueIndex = "Idx_LatestOfCustomer";

// The body that recomputes the rows of the customer `id` (an expression
// of the trigger, NEW.CustomerId or OLD.CustomerId).
std::string RecomputeRows(const std::string& id) {
    return "  DELETE FROM tmpCustomerFlowupInfo WHERE CustomerId = " + id +
           ";\n"
           "  INSERT INTO tmpCustomerFlowupInfo SELECT f.* FROM CustomerFlowupInfo f WHERE f.CustomerId = " +
           id + " AND f.FlowupTime IS NOT NULL ORDER BY f.FlowupTime DESC, f.ID DESC LIMIT 1;\n";
}

const std::vector<TriggerDef>& Triggers() {
    static const std::vector<TriggerDef> triggers = {
        {"LatestFlowupsAfterInsert", "AFTER", "INSERT", "CustomerFlowupInfo", "BEGIN\n" + RecomputeRows("NEW.CustomerId") + "END"},
        {"LatestFlowupsAfterUpdate", "AFTER", "UPDATE", "CustomerFlowupInfo",
         // A follow-up moved to another customer leaves its old customer
         // first, so that its row is gone before the new customer's rows come.
         // An update that keeps the customer, the time and the key keeps
         // which follow-up is the latest: only the latest one's copy changes
         // (an assignment rewrites the owner key of every follow-up of the
         // customers handed over).
         "BEGIN\n  IF OLD.CustomerId <> NEW.CustomerId OR OLD.ID <> NEW.ID OR NOT (OLD.FlowupTime <=> NEW.FlowupTime) THEN\n"
         "  IF OLD.CustomerId <> NEW.CustomerId THEN\n" +
             RecomputeRows("OLD.CustomerId") + "  END IF;\n" + RecomputeRows("NEW.CustomerId") +
             "  ELSEIF EXISTS (SELECT 1 FROM tmpCustomerFlowupInfo t WHERE t.ID = NEW.ID) THEN\n"
             "  REPLACE INTO tmpCustomerFlowupInfo SELECT f.* FROM CustomerFlowupInfo f WHERE f.ID = NEW.ID;\n"
             "  END IF;\nEND"},
        {"LatestFlowupsAfterDelete", "AFTER", "DELETE", "CustomerFlowupInfo", "BEGIN\n" + RecomputeRows("OLD.CustomerId") + "END"},
    };
    return triggers;
}

struct Column {
    std::string name, type;
    bool operator==(const Column&) const = default;
};

std::vector<Column> Columns(sql::Connection& connection, const std::string& table) {
    sql::DataSet rows = sql::ReadRows(connection,
                             "select COLUMN_NAME, COLUMN_TYPE from information_schema.COLUMNS where "
                             "TABLE_SCHEMA=database() and lower(TABLE_NAME)=lower(:T) order by ORDINAL_POSITION",
                             {{"T", table}});
    std::vector<Column> columns;
    for (int r = 0; r < rows.RecordCount(); ++r)
        columns.push_back({rows.Cell(r, 0).AsString(), rows.Cell(r, 1).AsString()});
    return columns;
}

// "BASE TABLE", "VIEW", or "" when there is no such table.
std::string TableType(sql::Connection& connection, const std::string& table) {
    sql::DataSet rows = sql::ReadRows(connection,
                             "select TABLE_TYPE from information_schema.TABLES where TABLE_SCHEMA=database() "
                             "and lower(TABLE_NAME)=lower(:T)",
                             {{"T", table}});
    return rows.IsEmpty() ? std::string() : rows.Cell(0, 0).AsString();
}

void RecreateTable(sql::Connection& connection) {
    const std::string type = TableType(connection, "tmpCustomerFlowupInfo");
    if (type == "VIEW") connection.Execute("drop view tmpCustomerFlowupInfo");
    else if (!type.empty()) connection.Execute("drop table tmpCustomerFlowupInfo");
    connection.Execute("create table tmpCustomerFlowupInfo like CustomerFlowupInfo");
    connection.Execute(std::string("alter table tmpCustomerFlowupInfo add unique key ") + kUniqueIndex +
                       " (CustomerId)");
}

bool HasUniqueIndex(sql::Connection& connection) {
    sql::DataSet rows = sql::ReadRows(connection,
                             "select group_concat(COLUMN_NAME order by SEQ_IN_INDEX) from information_schema.STATISTICS "
                             "where TABLE_SCHEMA=database() and lower(TABLE_NAME)='tmpcustomerflowupinfo' and "
                             "INDEX_NAME=:I and NON_UNIQUE=0",
                             {{"I", std::string(kUniqueIndex)}});
    return !rows.IsEmpty() && rows.Cell(0, 0).AsString() == "CustomerId";
}

void RecreateTriggers(sql::Connection& connection) {
    for (const std::string& statement : LatestFlowupTriggerStatements()) connection.Execute(statement);
}

}  // namespace

const std::vector<std::string>& LatestFlowupTriggerStatements() {
    static const std::vector<std::string> statements = TriggerStatements(Triggers());
    return statements;
}

int64_t LatestFlowupDrift(sql::Connection& connection) {
    // Rows are equal when every column is byte for byte the same (binary,
    // so that a change of letter case counts) or both are NULL.
    std::string same = "t.ID=r.ID";
    for (const Column& c : Columns(connection, "CustomerFlowupInfo")) {
        if (!IsSqlIdentifier(c.name)) throw sql::Error("unexpected column name " + c.name);
        same += " and binary t." + c.name + " <=> binary r." + c.name;
    }
    // In one statement, so that the three counts see the same rows: the
    // table's rows, the rule's (one per customer with a dated follow-up),
    // and the table's rows equal to their follow-up when it is the latest
    // (the rule's rows the table holds, in one pass over the table).
    sql::DataSet counts = sql::ReadRows(
        connection, "select (select count(*) from tmpCustomerFlowupInfo), (select count(distinct CustomerId) from "
                    "CustomerFlowupInfo where FlowupTime is not null), (select count(*) from tmpCustomerFlowupInfo t "
                    "join CustomerFlowupInfo r on " + same + " where " + IsLatest("r") + ")");
    if (counts.IsEmpty()) throw sql::Error("no counts of the latest follow-ups");
    const int64_t kept = counts.Cell(0, 0).AsInt64(0);
    const int64_t wanted = counts.Cell(0, 1).AsInt64(0);
    const int64_t matched = counts.Cell(0, 2).AsInt64(0);
    return kept + wanted - 2 * matched;
}

void RebuildLatestFlowupRows(sql::Connection& connection) {
    sql::Transaction transaction(connection);
    connection.Execute("delete from tmpCustomerFlowupInfo");
    connection.Execute("insert into tmpCustomerFlowupInfo " + RuleSql());
    transaction.Commit();
}

bool MatchLatestFlowupColumns(sql::Connection& connection) {
    if (TableType(connection, "tmpCustomerFlowupInfo") == "BASE TABLE" &&
        Columns(connection, "tmpCustomerFlowupInfo") == Columns(connection, "CustomerFlowupInfo") &&
        HasUniqueIndex(connection))
        return true;
    RecreateTable(connection);
    RebuildLatestFlowupRows(connection);
    return false;
}

LatestFlowupRepair CheckLatestFlowups(sql::Connection& connection) {
    LatestFlowupRepair repair;
    // The table first: the triggers' statements name it.
    repair.table = !MatchLatestFlowupColumns(connection);
    if (!TriggersMatch(connection, Triggers(), "LatestFlowups")) {
        RecreateTriggers(connection);
        repair.triggers = true;
    }
    // Fresh statistics first: after a restore or a bulk load the planner
    // would otherwise take both tables for nearly empty and compare every
    // row with every row.
    connection.Execute("analyze table CustomerFlowupInfo, tmpCustomerFlowupInfo");
    // Writes of other servers between the steps above are caught here.
    repair.driftRows = LatestFlowupDrift(connection);
    if (repair.driftRows > 0) RebuildLatestFlowupRows(connection);
    return repair;
}

}  // namespace tavrin
