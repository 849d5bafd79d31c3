/*
 * Generates the SQL that installs a set of triggers and checks the current database against such a
 * set. Definitions go into the statements unchanged, so timing, event and body must be spelled as
 * the catalogue reports them, or the comparison fails after a successful install.
 */
#include "session/Triggers.h"

#include "platform/sql/DataSet.h"
#include "platform/sql/Statement.h"

#include <cctype>

namespace tavrin {

std::vector<std::string> TriggerStatements(const std::vector<TriggerDef>& triggers) {
    std::vector<std::string> statements;
    for (const TriggerDef& t : triggers) {
        statements.push_back("DROP TRIGGER IF EXISTS " + t.name);
        statements.push_back("CREATE TRIGGER " + t.name + " " + t.timing + " " + t.event + " ON " + t.table +
                             " FOR EACH ROW\n" + t.body);
    }
    return statements;
}

bool TriggersMatch(sql::Connection& connection, const std::vector<TriggerDef>& wanted, const std::string& prefix) {
    const sql::DataSet rows = sql::ReadRows(
        connection,
        "select lower(TRIGGER_NAME), ACTION_TIMING, EVENT_MANIPULATION, lower(EVENT_OBJECT_TABLE), ACTION_STATEMENT "
        "from information_schema.TRIGGERS where TRIGGER_SCHEMA=database() and lower(TRIGGER_NAME) like lower(:P)",
        {{"P", prefix + "%"}});
    // Equal counts rule out extra triggers under the prefix; the loop then needs only to find each
    // wanted one.
    if (rows.RecordCount() != static_cast<int>(wanted.size())) return false;
    for (const TriggerDef& t : wanted) {
        bool found = false;
        // Names were lowered in the query, so only they are lowered here; one different blank in a
        // body counts as a change.
        for (int r = 0; r < rows.RecordCount() && !found; ++r)
            found = rows.Cell(r, 0).AsString() == AsciiLowered(t.name) && rows.Cell(r, 1).AsString() == t.timing &&
                    rows.Cell(r, 2).AsString() == t.event && rows.Cell(r, 3).AsString() == AsciiLowered(t.table) &&
                    rows.Cell(r, 4).AsString() == t.body;
        if (!found) return false;
    }
    return true;
}

std::string AsciiLowered(std::string text) {
    // The cast keeps bytes above 127 from reaching tolower as negative values, which is undefined.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace tavrin
