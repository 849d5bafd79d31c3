#pragma once
// What one kind of list is, as data: the folder that owns a list registers
// its kind once at start, keyed by the menu function whose list it is, and
// the list frame (TFrameFunctionTemplate) is configured from it by that
// function code alone. What differs between lists (who may edit a row, the
// links of a row, which rows a deletion may reach) are hooks here, never
// branches in the frame.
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

    // A column of the rows that sorts by another expression of the same
    // values, one that an index (expression, key) serves: a sort key of
    // session/SortKeys or the column under its own table's name.
    struct SortKey {
        std::string field;       // the column of the rows ("RealName")
        std::string expression;  // "CustomerInfo.SortOwnerName"
    };
    std::vector<SortKey> sortKeys;

    // Appends a lookup's join to `from`.
    void Lookup(const std::string& alias, const std::string& join);
    // Appends the code lookup of CodeLookup() (session/SystemCodes.h) as a lookup.
    void LookupCode(int codeType, const std::string& column, const std::string& alias);
    // The sort key of the column `field` (letter case ignored); nullptr
    // when it sorts by itself.
    const SortKey* SortKeyOf(std::string_view field) const;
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
    // The menu function (TMenuFunctionCode) whose list this is: the key of
    // the registry, and the function of the audit rows of deletions.
    uint8_t functionCode = 0;
    // The keyed table: its FieldDefines rows (TableName) are the grid's
    // columns, and deletions remove its rows.
    std::string table;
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

    // Optional: whether the signed-in user may edit the row `row` of `rows`
    // (besides the edit right); without it every row may be edited.
    std::function<bool(const TUniMainModule& module, const sql::DataSet& rows, int row)> canEdit;

    // A link the cells of a column show on every row ("查看"), raising
    // `event` with the row's key; `open` runs when it is clicked.
    struct RowLink {
        std::string field;
        std::string event;
        std::string text;
        std::function<void(TFrameFunctionTemplate& frame, const std::string& key)> open;
    };
    std::vector<RowLink> rowLinks;

    // The columns a narrow-screen card shows of a row (field names of the
    // rows, in order); empty: the card shows the grid's columns.
    std::vector<std::string> cardColumns;
    // Those of them that are phone numbers: a card makes them tel: links.
    std::vector<std::string> cardPhoneColumns;

    // While the record dialog is open, the list's row changes wait (the
    // dialog may walk the rows); the owner catches up when it closes.
    bool holdRowChangeWhileEditing = false;

    // Deleting rows of `table` by key: the audit note of each deleted row as
    // an SQL expression over `deleteFrom` (the table, with joins for the
    // note). No note: the list deletes nothing.
    std::string deleteFrom;
    std::string deleteNote;
    // Optional: the condition and-ed to deleting the row `row` of `rows` (a
    // key alone does not name one row of the table).
    std::function<sql::Condition(const sql::DataSet& rows, int row)> deleteScope;

    // Optional: runs inside the deletion's transaction before the rows of
    // `keys` go (once per slice of a whole-query deletion). Removes rows
    // that belong to them, or throws DeleteRefused to stop the whole
    // deletion; its text is what the user is told.
    std::function<void(const TUniMainModule& module, sql::Connection& connection, const std::vector<std::string>& keys)>
        beforeDelete;

    std::string exportTitle = "导出数据";

    // Rows of `table` deleted by key with the plain audit note
    // "删除 <table>[<ID>]".
    void DeleteByKey() {
        deleteFrom = table;
        deleteNote = "concat('删除 " + table + "['," + table + ".ID,']')";
    }
    bool Deletes() const { return !table.empty() && !deleteNote.empty(); }
};

// A deletion the list kind does not allow; the text is shown to the user
// and nothing is deleted.
struct DeleteRefused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Registration replaces an earlier kind of the same function. Register at
// process start, before sessions run.
void RegisterListKind(ListKind kind);
// The kind of a menu function; nullptr when none is registered.
const ListKind* FindListKind(uint8_t functionCode);
// The function codes of every registered kind, in ascending order.
std::vector<uint8_t> ListKindCodes();
// The select of a registered kind for `context`; an empty select (no
// columns) when the function has none.
ListSelect SelectOfList(uint8_t functionCode, const ListContext& context);

}  // namespace tavrin
