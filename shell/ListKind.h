#pragma once
// What one kind of list is, as data: the folder that owns a list registers
// its kind once at start, and the list frame (TFrameFunctionTemplate) is
// configured from it by the template type alone.
//
// The frame asks the database only for what it shows: the rows of the
// current page, the record count and the sums, each under the same
// conditions (the kind's base condition, the search form's and the owner's).
#include "platform/sql/Condition.h"
#include "platform/sql/Connection.h"
#include "platform/sql/DataSet.h"
#include "platform/sql/Query.h"
#include "platform/web/Control.h"
#include "session/Rights.h"

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

class TFrameFunctionTemplate;
class TFrameFilter;
class TUniMainModule;

// What a list's select depends on: the signed-in user, the user's rights on
// the list's function (the data scope) and the owner's parameters
// ("CustomerId" of a customer's follow-ups).
struct ListContext {
    const TUniMainModule& module;
    TFunctionRights rights;
    sql::Params params;

    // A parameter's value (letter case ignored); NULL when not set.
    sql::Value Param(std::string_view name) const;
};

// A left join that finds at most one row for each row of the list, by a
// unique key (a code's name by type and code, the owner by login name, a
// row by its ID): it neither adds nor removes rows. The count and the sums
// leave it out unless a condition or a sum names its alias. A join that can
// find several rows (the latest follow-ups: two at the same time) or none
// for an inner join is no lookup.
struct ListLookup {
    std::string alias;  // the name its table goes by in the select
    std::string join;   // its text within `from` (" left join ... on ...")
};

// The select of a list.
struct ListSelect {
    std::string columns;     // the select list
    std::string from;        // tables and joins
    sql::Condition where;    // every row the list may show: data scope, owner parameters
    std::string order;       // the default order ("CustomerInfo.CreateTime desc"); may be empty
    std::string key = "ID";  // the key as SQL ("CustomerInfo.ID"): the last tiebreaker of every order
    std::vector<ListLookup> lookups;  // the lookups among the joins of `from`

    // Appends a lookup's join to `from`.
    void Lookup(const std::string& alias, const std::string& join);
    // Appends the code lookup of CodeLookup() as a lookup.
    void LookupCode(int codeType, const std::string& column, const std::string& alias);
    // `from` without the lookups that `sqlUsed` (the text of the conditions
    // and sums) does not name, neither directly nor through the join of a
    // lookup that stays or any other join of `from`.
    std::string FromFor(std::string_view sqlUsed) const;
};

// Whether `sql` names `identifier` as a whole word (letter case ignored;
// also between backticks): "PayBankInfo" in "`PayBankInfo`.Name", but not
// in "PayBankInfoOld" or "tmpPayBankInfo".
bool NamesIdentifier(std::string_view sql, std::string_view identifier);

struct ListKind {
    int templateType = -1;
    uint8_t logFunctionCode = 0;  // TMenuFunctionCode of the audit rows of deletions
    // The select for a user, rights and parameters.
    std::function<ListSelect(const ListContext& context)> select;

    // The search form above the grid, or none; inline in the toolbar row, or
    // in the foldable area.
    std::function<TFrameFilter*(web::Control& parent, sql::Query& lookup)> createFilter;
    bool filterFoldable = false;

    // Amounts summed over the whole query for the paging text, each shown as
    // its caption followed by the sum ("，总金额：" "1,234.00").
    struct Sum {
        std::string expression;  // SQL over the list's tables
        std::string caption;
    };
    std::vector<Sum> sums;

    // Colour of a row's text ("" keeps the default); `row` is a row of `rows`.
    std::function<void(const sql::DataSet& rows, int row, std::string& color)> rowColor;

    // Deleting rows by key. The table whose rows go; the audit note of each
    // deleted row as an SQL expression over `deleteFrom` (the table, with
    // joins for the note).
    std::string deleteTable;
    std::string deleteFrom;
    std::string deleteNote;

    // Optional: runs inside the deletion's transaction before the rows of
    // `keys` go (once per slice of a whole-query deletion). Removes rows
    // that belong to them, or throws DeleteRefused to stop the whole
    // deletion; its text is what the user is told.
    std::function<void(const TUniMainModule& module, sql::Connection& connection, const std::vector<std::string>& keys)>
        beforeDelete;

    std::string exportTitle = "导出数据";

    // Rows of `table` deleted by key with the plain audit note
    // "删除 <table>[<ID>]".
    void DeleteByKey(const std::string& table) {
        deleteTable = table;
        deleteFrom = table;
        deleteNote = "concat('删除 " + table + "['," + table + ".ID,']')";
    }
};

// A deletion the list kind does not allow; the text is shown to the user
// and nothing is deleted.
struct DeleteRefused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Registration replaces an earlier kind of the same type. Register at
// process start, before sessions run.
void RegisterListKind(ListKind kind);
// The kind of a template type; nullptr when none is registered.
const ListKind* FindListKind(int templateType);
// The select of a registered kind for `context`; an empty select (no
// columns) when the type has none.
ListSelect SelectOfList(int templateType, const ListContext& context);

// "left join SystemCodeInfo <alias> on <alias>.Code=<column> and <alias>.Type=<codeType>".
std::string CodeLookup(int codeType, const std::string& column, const std::string& alias);

}  // namespace tavrin
