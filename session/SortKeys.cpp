/*
 * Keeps the stored sort columns, their triggers and their indexes equal to the definitions held
 * here. The three definition lists are the target: CheckSortKeys reads what the database has, adds
 * missing columns, and calls RewriteSortKeys when columns were added or the triggers differ.
 * RewriteSortKeys refills the follow-ups, then the latest follow-ups, then the customers, because
 * each step reads what the one before it wrote. Indexes are compared after that, so they are built
 * over finished values. All work goes through the caller's connection; CheckSortKeysLogged opens
 * one of its own and turns the outcome into log lines.
 */
#include "session/SortKeys.h"

#include "platform/base/ServerLog.h"
#include "platform/sql/DataSet.h"
#include "platform/sql/Statement.h"
#include "session/LatestFlowups.h"
#include "session/Triggers.h"

#include <algorithm>
#include <map>
#include <set>

namespace tavrin {

namespace {

// One key column the database must have. CheckSortKeys looks only for the table and column name,
// so changing `type` here affects columns added from then on and leaves an existing column as it
// is.
struct KeyColumn {
    const char* table;
    const char* name;
    // Pasted as it stands into the ALTER TABLE, which appends "default null": a key has to be able
    // to hold NULL for a lookup that finds nothing.
    const char* type;
};

// Follow-up columns come first: the customers' latest keys are read from
// the follow-ups' own.
constexpr KeyColumn kColumns[] = {
    {"CustomerFlowupInfo", "SortCustomerName", "varchar(200)"},
    {"CustomerFlowupInfo", "SortFlowupTypeName", "varchar(40)"},
    {"CustomerFlowupInfo", "SortProductName", "varchar(40)"},
    {"CustomerFlowupInfo", "SortPayBankName", "varchar(40)"},
    {"CustomerInfo", "SortOwnerName", "varchar(20)"},
    {"CustomerInfo", "SortFlowupTypeName", "varchar(40)"},
    {"CustomerInfo", "SortCustomerClassName", "varchar(40)"},
    {"CustomerInfo", "SortIndustryClassName", "varchar(40)"},
    {"CustomerInfo", "SortFlowupTime", "datetime"},
    {"CustomerInfo", "SortNextFlowupTime", "datetime"},
    {"CustomerInfo", "SortPayTime", "datetime"},
    {"CustomerInfo", "SortPayBankName", "varchar(40)"},
};

// One index the lists need, in one of two forms. With `name` null, both the name and the column
// list are composed from `column` and `more`; with `name` set, `column` already is the full list,
// and neither ID nor `more` is added.
struct SortIndex {
    const char* table;
    const char* column;  // the index is Idx_Sort<column without "Sort"> (column, ID<more>)
    // Appended directly after "ID", so a value that is not empty must begin with a comma, as in ",
    // CustomerId".
    const char* more;    // further columns a page's conditions and joins read without the row
    const char* name = nullptr;  // another index the lists read: its name, `column` its whole column list
};

// The follow-ups' indexes carry the customer, and the owner's name its
// owner, so that a deep page walks the index without reading each row
// (CustomerId and the owner do not change with the other keys' columns).
constexpr SortIndex kIndexes[] = {
    {"CustomerInfo", "SortOwnerName", ", UserCode"},
    {"CustomerInfo", "SortFlowupTypeName", ""},
    {"CustomerInfo", "SortCustomerClassName", ""},
    {"CustomerInfo", "SortIndustryClassName", ""},
    {"CustomerInfo", "SortFlowupTime", ""},
    {"CustomerInfo", "SortNextFlowupTime", ""},
    {"CustomerInfo", "SortPayTime", ""},
    {"CustomerInfo", "SortPayBankName", ""},
    {"CustomerInfo", "LinkMan1", ""},
    {"CustomerInfo", "LinkPhone1", ""},
    {"CustomerInfo", "LinkPhone2", ""},
    {"CustomerInfo", "Telephone", ""},
    {"CustomerFlowupInfo", "SortCustomerName", ", CustomerId"},
    {"CustomerFlowupInfo", "SortFlowupTypeName", ", CustomerId"},
    {"CustomerFlowupInfo", "SortProductName", ", CustomerId"},
    {"CustomerFlowupInfo", "SortPayBankName", ", CustomerId"},
    {"CustomerFlowupInfo", "PlanBuyMoney", ", CustomerId"},
    {"CustomerFlowupInfo", "PlanBuyCount", ", CustomerId"},
    {"CustomerFlowupInfo", "Price", ", CustomerId"},
    {"CustomerFlowupInfo", "SaleMoney", ", CustomerId"},
    {"CustomerFlowupInfo", "BuyDate", ", CustomerId"},
    {"CustomerFlowupInfo", "PayTime", ", CustomerId"},
    {"CustomerFlowupInfo", "NextFlowupTime", ", CustomerId"},
    // The customer list's count and change fingerprint read this one alone;
    // a database from before it gets it here.
    {"CustomerInfo", "UserCode, ModifyTime", "", "Idx_UserCode_ModifyTime"},
};

// The column list as it goes into ADD KEY. SortOwnerName with ", UserCode" gives "SortOwnerName,
// ID, UserCode"; LinkMan1 with an empty `more` gives "LinkMan1, ID". ID comes right after the
// sorted column so that rows with equal values still have one fixed order within the index.
std::string IndexColumns(const SortIndex& index) {
    return index.name ? index.column : std::string(index.column) + ", ID" + index.more;
}

// SortOwnerName becomes Idx_SortOwnerName and LinkMan1 becomes Idx_SortLinkMan1. Since the leading
// "Sort" is cut before the prefix is put on, a table must not list both a column X and a column
// SortX: the two would get the same index name. The same name on different tables is fine, as with
// PayTime of the follow-ups and SortPayTime of the customers.
std::string IndexName(const SortIndex& index) {
    if (index.name) return index.name;
    std::string column = index.column;
    // rfind with position 0 tests the start of the text only; 4 is the length of "Sort".
    if (column.rfind("Sort", 0) == 0) column = column.substr(4);
    return "Idx_Sort" + column;
}

// A row's keys are set from its own columns only when those changed, so a
// write that leaves them alone (and the keys' own rewrites below) costs no
// lookup; a rename writes the new name into the rows that carry the code.
const std::vector<TriggerDef>& Triggers() {
    // The bodies compare old and new values with <=>, which treats two NULLs as equal and NULL
    // against a value as different, so setting or clearing a code counts as a change. A customer's
    // latest follow-up is the one with the greatest FlowupTime, the greater ID winning a tie: of
    // IDs 5 and 7 with the same time, 7 is taken. Follow-ups without a time are passed over; when
    // none is left, `latest` is NULL and the four keys become NULL. The code types 1, 2, 3, 6 and
    // 8 must agree with those RewriteSortKeys joins on.
    static const std::vector<TriggerDef> triggers = {
        {"SortKeysCustomerBeforeInsert", "BEFORE", "INSERT", "CustomerInfo", R"SQL(BEGIN
  DECLARE latest int(11);
  SET NEW.SortOwnerName = (SELECT o.RealName FROM UserInfo o WHERE o.UserCode = NEW.UserCode), NEW.SortFlowupTypeName = (SELECT n.Name FROM SystemCodeInfo n WHERE n.Type = 1 AND n.Code = NEW.FlowupType), NEW.SortCustomerClassName = (SELECT n.Name FROM SystemCodeInfo n WHERE n.Type = 2 AND n.Code = NEW.CustomerClass), NEW.SortIndustryClassName = (SELECT n.Name FROM SystemCodeInfo n WHERE n.Type = 3 AND n.Code = NEW.IndustryClass);
  IF EXISTS (SELECT 1 FROM CustomerFlowupInfo f WHERE f.CustomerId = NEW.ID) THEN
  SET latest = (SELECT g.ID FROM CustomerFlowupInfo g WHERE g.CustomerId = NEW.ID AND g.FlowupTime IS NOT NULL ORDER BY g.FlowupTime DESC, g.ID DESC LIMIT 1);
  SET NEW.SortFlowupTime = (SELECT g.FlowupTime FROM CustomerFlowupInfo g WHERE g.ID = latest), NEW.SortNextFlowupTime = (SELECT g.NextFlowupTime FROM CustomerFlowupInfo g WHERE g.ID = latest), NEW.SortPayTime = (SELECT g.PayTime FROM CustomerFlowupInfo g WHERE g.ID = latest), NEW.SortPayBankName = (SELECT g.SortPayBankName FROM CustomerFlowupInfo g WHERE g.ID = latest);
  UPDATE CustomerFlowupInfo SET SortCustomerName = NEW.Name WHERE CustomerId = NEW.ID;
  ELSE
  SET NEW.SortFlowupTime = NULL, NEW.SortNextFlowupTime = NULL, NEW.SortPayTime = NULL, NEW.SortPayBankName = NULL;
  END IF;
END)SQL"},
        {"SortKeysCustomerBeforeUpdate", "BEFORE", "UPDATE", "CustomerInfo", R"SQL(BEGIN
  DECLARE latest int(11);
  IF NOT (OLD.UserCode <=> NEW.UserCode) THEN
  SET NEW.SortOwnerName = (SELECT o.RealName FROM UserInfo o WHERE o.UserCode = NEW.UserCode);
  END IF;
  IF NOT (OLD.FlowupType <=> NEW.FlowupType) THEN
  SET NEW.SortFlowupTypeName = (SELECT n.Name FROM SystemCodeInfo n WHERE n.Type = 1 AND n.Code = NEW.FlowupType);
  END IF;
  IF NOT (OLD.CustomerClass <=> NEW.CustomerClass) THEN
  SET NEW.SortCustomerClassName = (SELECT n.Name FROM SystemCodeInfo n WHERE n.Type = 2 AND n.Code = NEW.CustomerClass);
  END IF;
  IF NOT (OLD.IndustryClass <=> NEW.IndustryClass) THEN
  SET NEW.SortIndustryClassName = (SELECT n.Name FROM SystemCodeInfo n WHERE n.Type = 3 AND n.Code = NEW.IndustryClass);
  END IF;
  IF OLD.ID <> NEW.ID THEN
  SET latest = (SELECT g.ID FROM CustomerFlowupInfo g WHERE g.CustomerId = NEW.ID AND g.FlowupTime IS NOT NULL ORDER BY g.FlowupTime DESC, g.ID DESC LIMIT 1);
  SET NEW.SortFlowupTime = (SELECT g.FlowupTime FROM CustomerFlowupInfo g WHERE g.ID = latest), NEW.SortNextFlowupTime = (SELECT g.NextFlowupTime FROM CustomerFlowupInfo g WHERE g.ID = latest), NEW.SortPayTime = (SELECT g.PayTime FROM CustomerFlowupInfo g WHERE g.ID = latest), NEW.SortPayBankName = (SELECT g.SortPayBankName FROM CustomerFlowupInfo g WHERE g.ID = latest);
  UPDATE CustomerFlowupInfo SET SortCustomerName = NULL WHERE CustomerId = OLD.ID;
  UPDATE CustomerFlowupInfo SET SortCustomerName = NEW.Name WHERE CustomerId = NEW.ID;
  ELSEIF NOT (OLD.Name <=> NEW.Name) THEN
  UPDATE CustomerFlowupInfo SET SortCustomerName = NEW.Name WHERE CustomerId = NEW.ID;
  END IF;
END)SQL"},
        {"SortKeysFlowupBeforeInsert", "BEFORE", "INSERT", "CustomerFlowupInfo", R"SQL(BEGIN
  SET NEW.SortCustomerName = (SELECT m.Name FROM CustomerInfo m WHERE m.ID = NEW.CustomerId), NEW.SortFlowupTypeName = (SELECT n.Name FROM SystemCodeInfo n WHERE n.Type = 1 AND n.Code = NEW.FlowupType), NEW.SortProductName = (SELECT n.Name FROM SystemCodeInfo n WHERE n.Type = 8 AND n.Code = NEW.ProductType), NEW.SortPayBankName = (SELECT n.Name FROM SystemCodeInfo n WHERE n.Type = 6 AND n.Code = NEW.PayBankCode);
END)SQL"},
        {"SortKeysFlowupBeforeUpdate", "BEFORE", "UPDATE", "CustomerFlowupInfo", R"SQL(BEGIN
  IF OLD.CustomerId <> NEW.CustomerId THEN
  SET NEW.SortCustomerName = (SELECT m.Name FROM CustomerInfo m WHERE m.ID = NEW.CustomerId);
  END IF;
  IF NOT (OLD.FlowupType <=> NEW.FlowupType) THEN
  SET NEW.SortFlowupTypeName = (SELECT n.Name FROM SystemCodeInfo n WHERE n.Type = 1 AND n.Code = NEW.FlowupType);
  END IF;
  IF NOT (OLD.ProductType <=> NEW.ProductType) THEN
  SET NEW.SortProductName = (SELECT n.Name FROM SystemCodeInfo n WHERE n.Type = 8 AND n.Code = NEW.ProductType);
  END IF;
  IF NOT (OLD.PayBankCode <=> NEW.PayBankCode) THEN
  SET NEW.SortPayBankName = (SELECT n.Name FROM SystemCodeInfo n WHERE n.Type = 6 AND n.Code = NEW.PayBankCode);
  END IF;
END)SQL"},
        {"SortKeysFlowupAfterInsert", "AFTER", "INSERT", "CustomerFlowupInfo", R"SQL(BEGIN
  IF NEW.ID = (SELECT g.ID FROM CustomerFlowupInfo g WHERE g.CustomerId = NEW.CustomerId AND g.FlowupTime IS NOT NULL ORDER BY g.FlowupTime DESC, g.ID DESC LIMIT 1) THEN
  UPDATE CustomerInfo SET SortFlowupTime = NEW.FlowupTime, SortNextFlowupTime = NEW.NextFlowupTime, SortPayTime = NEW.PayTime, SortPayBankName = NEW.SortPayBankName WHERE ID = NEW.CustomerId;
  END IF;
END)SQL"},
        {"SortKeysFlowupAfterUpdate", "AFTER", "UPDATE", "CustomerFlowupInfo", R"SQL(BEGIN
  DECLARE latest int(11);
  IF OLD.ID <> NEW.ID OR OLD.CustomerId <> NEW.CustomerId OR NOT (OLD.FlowupTime <=> NEW.FlowupTime) OR NOT (OLD.NextFlowupTime <=> NEW.NextFlowupTime) OR NOT (OLD.PayTime <=> NEW.PayTime) OR NOT (OLD.SortPayBankName <=> NEW.SortPayBankName) THEN
  IF OLD.CustomerId <> NEW.CustomerId THEN
  SET latest = (SELECT g.ID FROM CustomerFlowupInfo g WHERE g.CustomerId = OLD.CustomerId AND g.FlowupTime IS NOT NULL ORDER BY g.FlowupTime DESC, g.ID DESC LIMIT 1);
  UPDATE CustomerInfo SET SortFlowupTime = (SELECT g.FlowupTime FROM CustomerFlowupInfo g WHERE g.ID = latest), SortNextFlowupTime = (SELECT g.NextFlowupTime FROM CustomerFlowupInfo g WHERE g.ID = latest), SortPayTime = (SELECT g.PayTime FROM CustomerFlowupInfo g WHERE g.ID = latest), SortPayBankName = (SELECT g.SortPayBankName FROM CustomerFlowupInfo g WHERE g.ID = latest) WHERE ID = OLD.CustomerId;
  END IF;
  SET latest = (SELECT g.ID FROM CustomerFlowupInfo g WHERE g.CustomerId = NEW.CustomerId AND g.FlowupTime IS NOT NULL ORDER BY g.FlowupTime DESC, g.ID DESC LIMIT 1);
  UPDATE CustomerInfo SET SortFlowupTime = (SELECT g.FlowupTime FROM CustomerFlowupInfo g WHERE g.ID = latest), SortNextFlowupTime = (SELECT g.NextFlowupTime FROM CustomerFlowupInfo g WHERE g.ID = latest), SortPayTime = (SELECT g.PayTime FROM CustomerFlowupInfo g WHERE g.ID = latest), SortPayBankName = (SELECT g.SortPayBankName FROM CustomerFlowupInfo g WHERE g.ID = latest) WHERE ID = NEW.CustomerId;
  END IF;
END)SQL"},
        {"SortKeysFlowupAfterDelete", "AFTER", "DELETE", "CustomerFlowupInfo", R"SQL(BEGIN
  DECLARE latest int(11);
  SET latest = (SELECT g.ID FROM CustomerFlowupInfo g WHERE g.CustomerId = OLD.CustomerId AND g.FlowupTime IS NOT NULL ORDER BY g.FlowupTime DESC, g.ID DESC LIMIT 1);
  UPDATE CustomerInfo SET SortFlowupTime = (SELECT g.FlowupTime FROM CustomerFlowupInfo g WHERE g.ID = latest), SortNextFlowupTime = (SELECT g.NextFlowupTime FROM CustomerFlowupInfo g WHERE g.ID = latest), SortPayTime = (SELECT g.PayTime FROM CustomerFlowupInfo g WHERE g.ID = latest), SortPayBankName = (SELECT g.SortPayBankName FROM CustomerFlowupInfo g WHERE g.ID = latest) WHERE ID = OLD.CustomerId;
END)SQL"},
        {"SortKeysUserAfterInsert", "AFTER", "INSERT", "UserInfo", R"SQL(BEGIN
  UPDATE CustomerInfo SET SortOwnerName = NEW.RealName WHERE UserCode = NEW.UserCode;
END)SQL"},
        {"SortKeysUserAfterUpdate", "AFTER", "UPDATE", "UserInfo", R"SQL(BEGIN
  IF NOT (OLD.UserCode <=> NEW.UserCode) THEN
  UPDATE CustomerInfo SET SortOwnerName = NULL WHERE UserCode = OLD.UserCode;
  UPDATE CustomerInfo SET SortOwnerName = NEW.RealName WHERE UserCode = NEW.UserCode;
  ELSEIF NOT (OLD.RealName <=> NEW.RealName) THEN
  UPDATE CustomerInfo SET SortOwnerName = NEW.RealName WHERE UserCode = NEW.UserCode;
  END IF;
END)SQL"},
        {"SortKeysUserAfterDelete", "AFTER", "DELETE", "UserInfo", R"SQL(BEGIN
  UPDATE CustomerInfo SET SortOwnerName = NULL WHERE UserCode = OLD.UserCode;
END)SQL"},
        {"SortKeysCodeAfterInsert", "AFTER", "INSERT", "SystemCodeInfo", R"SQL(BEGIN
  IF NEW.Type = 1 THEN
  UPDATE CustomerInfo SET SortFlowupTypeName = NEW.Name WHERE FlowupType = NEW.Code;
  UPDATE CustomerFlowupInfo SET SortFlowupTypeName = NEW.Name WHERE FlowupType = NEW.Code;
  ELSEIF NEW.Type = 2 THEN
  UPDATE CustomerInfo SET SortCustomerClassName = NEW.Name WHERE CustomerClass = NEW.Code;
  ELSEIF NEW.Type = 3 THEN
  UPDATE CustomerInfo SET SortIndustryClassName = NEW.Name WHERE IndustryClass = NEW.Code;
  ELSEIF NEW.Type = 6 THEN
  UPDATE CustomerFlowupInfo SET SortPayBankName = NEW.Name WHERE PayBankCode = NEW.Code;
  ELSEIF NEW.Type = 8 THEN
  UPDATE CustomerFlowupInfo SET SortProductName = NEW.Name WHERE ProductType = NEW.Code;
  END IF;
END)SQL"},
        {"SortKeysCodeAfterUpdate", "AFTER", "UPDATE", "SystemCodeInfo", R"SQL(BEGIN
  IF OLD.Type <> NEW.Type OR NOT (OLD.Code <=> NEW.Code) THEN
  IF OLD.Type = 1 THEN
  UPDATE CustomerInfo SET SortFlowupTypeName = NULL WHERE FlowupType = OLD.Code;
  UPDATE CustomerFlowupInfo SET SortFlowupTypeName = NULL WHERE FlowupType = OLD.Code;
  ELSEIF OLD.Type = 2 THEN
  UPDATE CustomerInfo SET SortCustomerClassName = NULL WHERE CustomerClass = OLD.Code;
  ELSEIF OLD.Type = 3 THEN
  UPDATE CustomerInfo SET SortIndustryClassName = NULL WHERE IndustryClass = OLD.Code;
  ELSEIF OLD.Type = 6 THEN
  UPDATE CustomerFlowupInfo SET SortPayBankName = NULL WHERE PayBankCode = OLD.Code;
  ELSEIF OLD.Type = 8 THEN
  UPDATE CustomerFlowupInfo SET SortProductName = NULL WHERE ProductType = OLD.Code;
  END IF;
  IF NEW.Type = 1 THEN
  UPDATE CustomerInfo SET SortFlowupTypeName = NEW.Name WHERE FlowupType = NEW.Code;
  UPDATE CustomerFlowupInfo SET SortFlowupTypeName = NEW.Name WHERE FlowupType = NEW.Code;
  ELSEIF NEW.Type = 2 THEN
  UPDATE CustomerInfo SET SortCustomerClassName = NEW.Name WHERE CustomerClass = NEW.Code;
  ELSEIF NEW.Type = 3 THEN
  UPDATE CustomerInfo SET SortIndustryClassName = NEW.Name WHERE IndustryClass = NEW.Code;
  ELSEIF NEW.Type = 6 THEN
  UPDATE CustomerFlowupInfo SET SortPayBankName = NEW.Name WHERE PayBankCode = NEW.Code;
  ELSEIF NEW.Type = 8 THEN
  UPDATE CustomerFlowupInfo SET SortProductName = NEW.Name WHERE ProductType = NEW.Code;
  END IF;
  ELSEIF NOT (OLD.Name <=> NEW.Name) THEN
  IF NEW.Type = 1 THEN
  UPDATE CustomerInfo SET SortFlowupTypeName = NEW.Name WHERE FlowupType = NEW.Code;
  UPDATE CustomerFlowupInfo SET SortFlowupTypeName = NEW.Name WHERE FlowupType = NEW.Code;
  ELSEIF NEW.Type = 2 THEN
  UPDATE CustomerInfo SET SortCustomerClassName = NEW.Name WHERE CustomerClass = NEW.Code;
  ELSEIF NEW.Type = 3 THEN
  UPDATE CustomerInfo SET SortIndustryClassName = NEW.Name WHERE IndustryClass = NEW.Code;
  ELSEIF NEW.Type = 6 THEN
  UPDATE CustomerFlowupInfo SET SortPayBankName = NEW.Name WHERE PayBankCode = NEW.Code;
  ELSEIF NEW.Type = 8 THEN
  UPDATE CustomerFlowupInfo SET SortProductName = NEW.Name WHERE ProductType = NEW.Code;
  END IF;
  END IF;
END)SQL"},
        {"SortKeysCodeAfterDelete", "AFTER", "DELETE", "SystemCodeInfo", R"SQL(BEGIN
  IF OLD.Type = 1 THEN
  UPDATE CustomerInfo SET SortFlowupTypeName = NULL WHERE FlowupType = OLD.Code;
  UPDATE CustomerFlowupInfo SET SortFlowupTypeName = NULL WHERE FlowupType = OLD.Code;
  ELSEIF OLD.Type = 2 THEN
  UPDATE CustomerInfo SET SortCustomerClassName = NULL WHERE CustomerClass = OLD.Code;
  ELSEIF OLD.Type = 3 THEN
  UPDATE CustomerInfo SET SortIndustryClassName = NULL WHERE IndustryClass = OLD.Code;
  ELSEIF OLD.Type = 6 THEN
  UPDATE CustomerFlowupInfo SET SortPayBankName = NULL WHERE PayBankCode = OLD.Code;
  ELSEIF OLD.Type = 8 THEN
  UPDATE CustomerFlowupInfo SET SortProductName = NULL WHERE ProductType = OLD.Code;
  END IF;
END)SQL"},
    };
    // The triggers also work through one another. Renaming a code of type 6 writes SortPayBankName
    // in the follow-ups; their AFTER UPDATE trigger sees that key change and carries it on to the
    // customer, which is why its condition tests a key column beside the times. The customer's own
    // BEFORE UPDATE trigger then finds its codes, ID and Name unchanged, takes none of its
    // branches and writes nothing back to the follow-ups. A new condition there on a Sort column
    // could close that circle.
    return triggers;
}

// "table.column" of every column of the key tables, lower case.
std::set<std::string> PresentColumns(sql::Connection& connection) {
    // Names are lowered in the query and again by the caller, because the server may report table
    // names in another case than the one written here, depending on its platform and settings. An
    // entry looks like "customerinfo.sortownername".
    sql::DataSet rows = sql::ReadRows(connection,
                             "select lower(concat(TABLE_NAME,'.',COLUMN_NAME)) from information_schema.COLUMNS where "
                             "TABLE_SCHEMA=database() and lower(TABLE_NAME) in ('customerinfo','customerflowupinfo')");
    std::set<std::string> present;
    for (int r = 0; r < rows.RecordCount(); ++r) present.insert(rows.Cell(r, 0).AsString());
    return present;
}

// "table.index" of every index of the key tables -> its columns ("a,ID"),
// lower case.
std::map<std::string, std::string> PresentIndexes(sql::Connection& connection) {
    // The catalogue has one row per column of an index; grouping by the first output column folds
    // them into one row per index, and SEQ_IN_INDEX keeps the columns in index order, which the
    // comparison in CheckSortKeys relies on. An entry reads "customerinfo.idx_sortownername" ->
    // "sortownername,id,usercode". The latest follow-ups' table is included for the clean-up at
    // the end of CheckSortKeys.
    sql::DataSet rows = sql::ReadRows(connection,
                             "select lower(concat(TABLE_NAME,'.',INDEX_NAME)), "
                             "lower(group_concat(COLUMN_NAME order by SEQ_IN_INDEX)) from information_schema.STATISTICS "
                             "where TABLE_SCHEMA=database() and lower(TABLE_NAME) in "
                             "('customerinfo','customerflowupinfo','tmpcustomerflowupinfo') group by 1");
    std::map<std::string, std::string> present;
    for (int r = 0; r < rows.RecordCount(); ++r) present[rows.Cell(r, 0).AsString()] = rows.Cell(r, 1).AsString();
    return present;
}

// Takes a full list of re-creating statements and runs just its DROP ones, so the same list serves
// to switch triggers off here and on again later. It goes by the text: a statement counts only if
// it begins with "DROP " in capitals.
void DropTriggers(sql::Connection& connection, const std::vector<std::string>& statements) {
    for (const std::string& statement : statements)
        if (statement.rfind("DROP ", 0) == 0) connection.Execute(statement);
}

// A code's name as the lists join it: NULL when the type has no such code.
std::string CodeJoin(const char* alias, int type, const std::string& column) {
    // CodeJoin("a", 1, "f.FlowupType") gives " left join SystemCodeInfo a on a.Type=1 and
    // a.Code=f.FlowupType". The type is tested in the ON part: in a WHERE it would remove the rows
    // without a matching code, and their old keys would stay. The leading space lets several joins
    // be strung together, each under an alias of its own.
    return std::string(" left join SystemCodeInfo ") + alias + " on " + alias + ".Type=" + std::to_string(type) +
           " and " + alias + ".Code=" + column;
}

}  // namespace

const std::vector<std::string>& SortKeyTriggerStatements() {
    // Built once, at the first call, from the same definitions CheckSortKeys compares with the
    // database; callers share the one list.
    static const std::vector<std::string> statements = TriggerStatements(Triggers());
    return statements;
}

// Steps depend on each other: follow-ups take their names from the looked-up tables, the latest
// follow-ups are made from the follow-ups, and the customers copy their times and bank from the
// latest follow-ups. Between the first DROP and the last CREATE, a write by anyone else would
// leave its keys unset, so the caller must see to it that nothing else writes meanwhile.
void RewriteSortKeys(sql::Connection& connection) {
    // Row by row through the triggers this would take hours at a million
    // customers: both sets of triggers go, each table is written in one pass,
    // then the triggers come back and the latest follow-ups (which copy the
    // follow-ups' columns) are rebuilt.
    DropTriggers(connection, SortKeyTriggerStatements());
    // These go as well, since the first pass updates the follow-ups and would otherwise set them
    // off for each changed row.
    DropTriggers(connection, LatestFlowupTriggerStatements());
    try {
        // Every join is a left join, so a follow-up whose customer or code is gone still gets
        // written, with NULL in that key, and no stale name survives.
        connection.Execute(
            "update CustomerFlowupInfo f left join CustomerInfo m on m.ID=f.CustomerId" +
            CodeJoin("a", 1, "f.FlowupType") + CodeJoin("p", 8, "f.ProductType") + CodeJoin("b", 6, "f.PayBankCode") +
            " set f.SortCustomerName=m.Name, f.SortFlowupTypeName=a.Name, f.SortProductName=p.Name, "
            "f.SortPayBankName=b.Name");
    } catch (const sql::Error&) {
        // The latest follow-ups keep their triggers whatever failed; the
        // next check finds the keys' own missing and tries again.
        for (const std::string& statement : LatestFlowupTriggerStatements()) connection.Execute(statement);
        // The key triggers stay off on this path: their absence is the mark by which the next
        // CheckSortKeys knows that the keys must be written again.
        throw;
    }
    for (const std::string& statement : LatestFlowupTriggerStatements()) connection.Execute(statement);
    // Has to come before the customers' pass, which reads SortPayBankName and the times from this
    // table; with old rows in it, the customers would get old keys.
    if (MatchLatestFlowupColumns(connection)) RebuildLatestFlowupRows(connection);
    // Runs with the key triggers still off, so the customers' BEFORE UPDATE trigger is not run per
    // row. A customer without a latest follow-up finds no row in the last join and gets NULL in
    // all four of those keys, the same result the triggers give.
    connection.Execute(
        "update CustomerInfo c left join UserInfo o on o.UserCode=c.UserCode" + CodeJoin("a", 1, "c.FlowupType") +
        CodeJoin("k", 2, "c.CustomerClass") + CodeJoin("i", 3, "c.IndustryClass") +
        " left join tmpCustomerFlowupInfo l on l.CustomerId=c.ID"
        " set c.SortOwnerName=o.RealName, c.SortFlowupTypeName=a.Name, c.SortCustomerClassName=k.Name, "
        "c.SortIndustryClassName=i.Name, c.SortFlowupTime=l.FlowupTime, c.SortNextFlowupTime=l.NextFlowupTime, "
        "c.SortPayTime=l.PayTime, c.SortPayBankName=l.SortPayBankName");
    // Last on purpose: if the customers' pass throws, this line is not reached and the missing
    // triggers make the next check start the rewrite over.
    for (const std::string& statement : SortKeyTriggerStatements()) connection.Execute(statement);
}

// Works in the order columns, triggers, rewrite, indexes: the trigger bodies and the rewrite name
// the key columns, and the indexes cover them. Each part is compared before it is changed, so a
// second call on a database in order alters nothing and returns all three flags false.
SortKeyRepair CheckSortKeys(sql::Connection& connection) {
    SortKeyRepair repair;
    const std::set<std::string> columns = PresentColumns(connection);
    for (const KeyColumn& c : kColumns) {
        // Both sides are lower case, so a column spelled in another case counts as present and is
        // not added twice.
        if (columns.count(AsciiLowered(std::string(c.table) + "." + c.name))) continue;
        connection.Execute(std::string("alter table ") + c.table + " add column " + c.name + " " + c.type +
                           " default null");
        repair.columns = true;
    }
    // New columns of the follow-ups go to the latest follow-ups too.
    if (repair.columns) MatchLatestFlowupColumns(connection);
    // Compares the whole set under the name prefix "SortKeys", which every trigger defined above
    // carries; a new one needs it too. Editing a body above therefore makes the next check on an
    // existing database re-create the triggers and rewrite all keys.
    repair.triggers = !TriggersMatch(connection, Triggers(), "SortKeys");
    // Writes without the triggers may have left any key behind.
    if (repair.columns || repair.triggers) RewriteSortKeys(connection);
    // The indexes last, built over the written keys in one pass per table.
    // (An index that lost its column with it is built again.)
    const std::map<std::string, std::string> indexes = PresentIndexes(connection);
    // Changes are gathered per table and sent as one ALTER TABLE, since building the indexes one
    // statement at a time could mean going through a large table again for each.
    for (const char* table : {"CustomerInfo", "CustomerFlowupInfo"}) {
        std::string missing;
        for (const SortIndex& index : kIndexes) {
            // One side is made a std::string so that the texts are compared; two const char* would
            // be compared by address.
            if (std::string(index.table) != table) continue;
            const std::string name = IndexName(index);
            const auto present = indexes.find(AsciiLowered(std::string(table) + "." + name));
            std::string wanted = AsciiLowered(IndexColumns(index));
            // The catalogue's list has no spaces after its commas: "SortOwnerName, ID, UserCode"
            // must become "sortownername,id,usercode" to match it. Without this step each index
            // would look different and be rebuilt at every check.
            wanted.erase(std::remove(wanted.begin(), wanted.end(), ' '), wanted.end());
            if (present != indexes.end() && present->second == wanted) continue;
            // An index of the right name on other columns is dropped and added within the same
            // statement, the drop first because the name must be free. The text then reads " drop
            // key Idx_SortPayTime, add key Idx_SortPayTime (SortPayTime, ID)"; a comma is put
            // before every clause but the first.
            if (present != indexes.end()) missing += std::string(missing.empty() ? "" : ",") + " drop key " + name;
            missing += std::string(missing.empty() ? "" : ",") + " add key " + name + " (" + IndexColumns(index) + ")";
        }
        if (missing.empty()) continue;
        connection.Execute(std::string("alter table ") + table + missing);
        repair.indexes = true;
    }
    // The latest follow-ups, a copy of the follow-ups' table, need none of
    // the follow-up query's.
    for (const SortIndex& index : kIndexes) {
        const std::string name = IndexName(index);
        // Goes by the index list read before the loop above, and drops only names found in it,
        // since dropping a key that does not exist is an error. These drops set no flag in the
        // result, so they do not appear in the log.
        if (std::string(index.table) == "CustomerFlowupInfo" &&
            indexes.count(AsciiLowered("tmpCustomerFlowupInfo." + name)))
            connection.Execute("alter table tmpCustomerFlowupInfo drop key " + name);
    }
    return repair;
}

// For callers that should go on whether or not the check succeeds. The connection is local to the
// try block and is gone before a failure is logged.
void CheckSortKeysLogged(const sql::ConnectionSettings& database, const std::string& when) {
    try {
        sql::Connection connection;
        connection.Connect(database);
        const SortKeyRepair repair = CheckSortKeys(connection);
        // Stays silent when nothing was repaired. The flags are printed as numbers: a run that
        // only built indexes logs "columns 0, triggers 0, indexes 1".
        if (repair.Any())
            ServerLog("sort keys repaired " + when + ": columns " + std::to_string(repair.columns) + ", triggers " +
                      std::to_string(repair.triggers) + ", indexes " + std::to_string(repair.indexes));
    } catch (const std::exception& e) {
        ServerLog("checking the sort keys " + when + " failed: " + e.what());
    }
}

}  // namespace tavrin
