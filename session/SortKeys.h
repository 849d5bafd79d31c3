#pragma once
// The sort keys of the customer list and the follow-up query: Sort* columns
// of CustomerInfo and CustomerFlowupInfo that hold what the lists' joins
// show in a sortable column (the owner's name, code names, the customer's
// name, the latest follow-up's times and bank; NULL where the join finds
// nothing, so NULLs come first ascending as in the join), each indexed with
// the row's ID. Columns the rows own (contact, phones, amounts, dates) have
// plain (column, ID) indexes instead. A sort then reads one index in the
// order shown and stops after the page.
//
// BEFORE triggers set a row's own keys as it is written; AFTER triggers on
// UserInfo and SystemCodeInfo rewrite only the rows that carry a renamed
// staff member or code; a follow-up's write refreshes its customer's latest
// follow-up keys. Every writer (screens, imports, assignment, batch edits,
// plain SQL) keeps the keys exact in its own transaction. Since a
// follow-up's triggers write its customer, the server refuses a single
// statement that writes follow-ups while reading CustomerInfo (a join in a
// DELETE, an INSERT ... SELECT from the customers); the program has none.
#include "platform/sql/Connection.h"

#include <string>
#include <vector>

namespace tavrin {

// The statements that (re-)create the triggers, in order; db/schema.sql
// holds the same statements.
const std::vector<std::string>& SortKeyTriggerStatements();

// What CheckSortKeys found and repaired.
struct SortKeyRepair {
    bool columns = false;   // key columns missing: added, every key written
    bool triggers = false;  // missing or other: re-created, every key written again
    bool indexes = false;   // sort indexes (or the count's) missing or on other columns: built
    bool Any() const { return columns || triggers || indexes; }
};

// Brings the key columns, their indexes and triggers in line with the
// schema, and gives a database from before it the index the customer
// list's count reads; for the server's start (before it listens: a rewrite
// runs with the key triggers off) and after a restore. A rewrite brings the
// latest follow-ups up to date first. Reads only the catalogue when nothing is missing;
// rewrites every key only when columns or triggers were missing, since the
// triggers keep them otherwise. Throws sql::Error.
SortKeyRepair CheckSortKeys(sql::Connection& connection);

// Rewrites every key from the looked-up tables, in one pass per table
// (the key triggers and the latest-follow-up triggers are off meanwhile;
// the latest follow-ups are rebuilt after). Throws sql::Error.
void RewriteSortKeys(sql::Connection& connection);

// CheckSortKeys on a connection of its own, logging what it repaired or
// why it failed (`when` names the occasion); never throws.
void CheckSortKeysLogged(const sql::ConnectionSettings& database, const std::string& when);

}  // namespace tavrin
