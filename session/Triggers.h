#pragma once
// Triggers the program keeps in the database (the latest follow-ups, the
// keyword index, the sort keys): each kept as a definition, created by
// statements made from it and compared with what the catalogue holds, so
// that a start-up check finds one missing or changed.
#include "platform/sql/Connection.h"

#include <string>
#include <vector>

namespace tavrin {

struct TriggerDef {
    std::string name;
    std::string timing;  // "BEFORE" or "AFTER"
    std::string event;   // "INSERT", "UPDATE" or "DELETE"
    std::string table;
    std::string body;    // "BEGIN ... END", as the server keeps it
};

// DROP TRIGGER IF EXISTS and CREATE TRIGGER of each, in order.
std::vector<std::string> TriggerStatements(const std::vector<TriggerDef>& triggers);

// The database holds exactly `wanted` among its triggers whose names start
// with `prefix` (in any case): none more, none missing, none other.
// Throws sql::Error.
bool TriggersMatch(sql::Connection& connection, const std::vector<TriggerDef>& wanted, const std::string& prefix);

// `text` with ASCII letters in lower case, for names the catalogue compares
// without case.
std::string AsciiLowered(std::string text);

}  // namespace tavrin
