#pragma once
// The keyword search of the customer list from an index, with the results of
// `column like '%keyword%'` over the keyword columns.
//
// KeywordGrams holds, for every position of the searchable text of every
// customer (Source 1, RowId = CustomerInfo.ID) and follow-up (Source 2,
// RowId = CustomerFlowupInfo.ID), the three characters from there (fewer at
// the end) as their weight under utf8mb4_general_ci: characters that `like`
// takes for equal have equal weights. A row that contains a keyword holds
// all its trigrams, and a gram starting with a keyword of one or two
// characters. A search intersects those postings and runs the exact `like`
// on the candidates only; a keyword that many rows hold is left to the
// scan, which stops at the page.
//
// Triggers on CustomerInfo and CustomerFlowupInfo keep the postings in the
// statement that writes a row, whoever writes (screens, imports, batch
// edits, plain SQL). KeywordGramRows holds a hash of each row's indexed text,
// so that the start-up check finds rows written without the triggers in one
// pass. KeywordGramColumns names the columns the index answers for: a
// keyword column it does not name (a custom field added on another server,
// an index being rebuilt) is searched by the plain scan.
#include "platform/sql/Condition.h"
#include "platform/sql/Connection.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tavrin {

// The customer list's keyword criterion: customers where one of `columns`
// (FieldDefines names: "CustomerInfo.Name", "CustomerFlowupInfo.FlowupMemo"
// of the latest follow-up, "UserInfo.RealName" of the owner, a custom
// "CF..." of the customer) contains `keyword`. Markers ":KW...". Empty when
// there are no columns. When the index state cannot be read it is the scan.
// The columns of `table` a keyword searches, in the filter's order: those
// its field definitions mark for it, and only plain column names. Throws on
// a failed read.
std::vector<std::string> KeywordSearchColumns(sql::Connection& connection, const std::string& table);

sql::Condition CustomerKeywordCondition(sql::Connection& connection, const std::vector<std::string>& columns,
                                        const std::string& keyword);

// The same criterion as the scan of every customer computes it.
sql::Condition CustomerKeywordScan(const std::vector<std::string>& columns, const std::string& keyword);

// What CheckKeywordIndex found and repaired.
struct KeywordIndexRepair {
    bool tables = false;    // missing: created
    bool triggers = false;  // missing or other (a column came or went): re-created
    int64_t driftRows = 0;  // rows whose postings differed; the postings were rebuilt
    bool Any() const { return tables || triggers || driftRows > 0; }
};

// Brings tables, triggers and postings in line with the customers and
// follow-ups; for the server's start and after a restore. Throws sql::Error.
KeywordIndexRepair CheckKeywordIndex(sql::Connection& connection);

// CheckKeywordIndex, logging what it repaired or why it failed (`when`
// names the occasion); never throws. On `connection`, or on a connection of
// its own to `database`.
void CheckKeywordIndexLogged(sql::Connection& connection, const std::string& when);
void CheckKeywordIndexLogged(const sql::ConnectionSettings& database, const std::string& when);

// Re-creates the triggers after a column of CustomerInfo or
// CustomerFlowupInfo came or went (a new column is empty, so no posting
// changes); true when they already matched. Throws sql::Error.
bool MatchKeywordIndexColumns(sql::Connection& connection);

// Rows whose postings are not those of their text (missing, surplus or
// other); 0 when the index is exact. Throws sql::Error.
int64_t KeywordIndexDrift(sql::Connection& connection);

// Builds every posting again. Searches use the scan while it runs. Throws
// sql::Error.
void RebuildKeywordIndex(sql::Connection& connection);

}  // namespace tavrin
