#pragma once
// tmpCustomerFlowupInfo: the latest follow-up of each customer, a table
// that the customer list joins instead of computing the latest follow-ups
// of every customer on each load.
//
// Content: for each customer, the CustomerFlowupInfo row with the greatest
// FlowupTime, of several at that time the greatest ID (none for a customer
// without a dated follow-up). Same columns, in the same order, as
// CustomerFlowupInfo, and a unique key on CustomerId: at most one row per
// customer, so a customer is listed once.
//
// Three triggers on CustomerFlowupInfo recompute a customer's rows inside
// the statement that inserts, updates or deletes one of its follow-ups, so
// every writer (screens, imports, plain SQL) keeps the table exact in its
// own transaction. Custom follow-up columns are added to and dropped from
// both tables (fields/CustomColumns). CheckLatestFlowups repairs what a
// restore or a write without the triggers may have left behind.
#include "platform/sql/Connection.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tavrin {

// The statements that (re-)create the three triggers, in order; db/schema.sql
// holds the same statements.
const std::vector<std::string>& LatestFlowupTriggerStatements();

// Rows of the table that differ from the rule computed from scratch: rows
// missing, surplus or with other values. 0 when the table is exact. Throws
// sql::Error.
int64_t LatestFlowupDrift(sql::Connection& connection);

// Replaces every row by the rule computed from scratch, in one transaction
// (readers see the old rows until it commits). Throws sql::Error.
void RebuildLatestFlowupRows(sql::Connection& connection);

// What CheckLatestFlowups found and repaired.
struct LatestFlowupRepair {
    bool table = false;     // missing, a view, or other columns: re-created
    bool triggers = false;  // missing or other: re-created
    int64_t driftRows = 0;  // rows that differed; the rows were rebuilt
    bool Any() const { return table || triggers || driftRows > 0; }
};

// Brings the table, its triggers and its rows in line with CustomerFlowupInfo;
// for the server's start and after a database restore. Throws sql::Error.
LatestFlowupRepair CheckLatestFlowups(sql::Connection& connection);

// Gives tmpCustomerFlowupInfo the column list of CustomerFlowupInfo and its
// unique key again after a column change of the follow-ups; true when they
// already matched.
// Throws sql::Error.
bool MatchLatestFlowupColumns(sql::Connection& connection);

}  // namespace tavrin
