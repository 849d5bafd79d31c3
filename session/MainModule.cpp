/*
 * Holds the per-session state of the server: one database connection, one shared query, the code
 * types cached at the start, and the helpers that fill choice lists, delete records and write the
 * user log. SessionStart connects, reads the message paths and caches the code types; SessionEnd
 * releases all this and also runs from the destructor. Most helpers run on UniQuery1 and close it
 * before and after use, so a caller must not be reading a result from UniQuery1 while calling
 * them. Database errors are mostly caught here and turned into a false result or a fallback value,
 * with list contents that can still be shown.
 */
#include "session/MainModule.h"

#include "platform/base/DateTime.h"
#include "platform/base/ServerLog.h"
#include "platform/base/Settings.h"
#include "platform/base/StartPath.h"
#include "session/Helpers.h"
#include "session/UnitComm.h"

#include <algorithm>
#include <cctype>

namespace tavrin {
namespace {

// One pointer per thread, null until SetCurrentMainModule runs on that thread. A module set on one
// thread is not seen by code on another.
thread_local TUniMainModule* currentModule = nullptr;

// Compares byte by byte. The size test comes first because std::equal takes its length from `a`
// alone and would read past a shorter `b`. The casts are needed because tolower is undefined for
// negative values, which the bytes of UTF-8 text are where char is signed.
bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

TUniMainModule* UniMainModule() {
    return currentModule;
}

// The module is not owned by the pointer. The destructor can clear only the pointer of the thread
// it runs on, so any other thread that was given the module has to be set to another one, or to
// null, before the module goes.
void SetCurrentMainModule(TUniMainModule* module) {
    currentModule = module;
}

TUniMainModule::TUniMainModule() = default;

TUniMainModule::~TUniMainModule() {
    SessionEnd();
    if (currentModule == this) currentModule = nullptr;
}

// Server, port and login come from the configuration file, but the database name is fixed in the
// program.
sql::ConnectionSettings ProductDatabase(const std::string& configFile) {
    const DatabaseSettings db = ReadDatabaseSettings(configFile);
    sql::ConnectionSettings cs;
    cs.host = db.server;
    cs.port = db.port;
    cs.user = db.username;
    cs.password = db.password;
    cs.database = TUniMainModule::kDatabaseName;
    return cs;
}

bool TUniMainModule::SessionStart() {
    return SessionStart(StartPath() + "config.ini");
}

bool TUniMainModule::SessionStart(const std::string& configFile) {
    SystemCodeTypes.clear();
    // Read outside the try block, so that the handler below can still name the host and port it
    // failed to reach.
    const sql::ConnectionSettings cs = ProductDatabase(configFile);
    try {
        UniConnection1.Connect(cs);

        // The results are taken by position: sms[0] belongs to the first pair, sms[4] to the last.
        // A pair added or moved here needs the same change in the assignments below.
        const std::vector<std::string> sms = TUnitComm::GetSystemParams(
            UniQuery1, {{"Func_BatchSendSMNormal", "msg/HttpBatchSendSM"},
                        {"Func_BatchSendSMVar", "msg/HttpVarSM"},
                        {"Func_QueryBalance", "msg/QueryBalanceNew"},
                        {"Func_ChangePswd", "msg/ChangePswd"},
                        {"Func_QueryReport", "msg/QueryReport"}});
        SmsFuncBatchSendNormal = sms[0];
        SmsFuncBatchSendVar = sms[1];
        SmsFuncQueryBalance = sms[2];
        SmsFuncChangePswd = sms[3];
        SmsFuncQueryReport = sms[4];

        // Handles its own read errors, so a failure there leaves the session started with few or
        // no code types.
        LoadSystemCodeTypes();
        return true;
    } catch (const std::exception& e) {
        ServerLog("Connection fail>>" + cs.host + ":" + std::to_string(cs.port) + ">>" + e.what());
        UniQuery1.Close();
        UniConnection1.Close();
        return false;
    }
}

// Can run twice, once by a call and again from the destructor, so each step must tolerate being
// repeated. The query is closed before the connection it reads from.
void TUniMainModule::SessionEnd() {
    UniQuery1.Close();
    UniConnection1.Close();
    SystemCodeTypes.clear();
}

// Executes on the connection itself and not through UniQuery1, so a result open there is left
// alone.
void TUniMainModule::WriteUserLog(uint8_t functionCode, std::string_view note) {
    try {
        UniConnection1.Execute(
            "insert into UserLogs (UserCode, FunctionCode, Note, OpDate, IP) "
            "values (:UserCode, :FunctionCode, :Note, :OpDate, :IP)",
            {{"UserCode", UserCode},
             {"FunctionCode", std::to_string(functionCode)},
             {"Note", std::string(note)},
             {"OpDate", NowText()},
             {"IP", RemoteAddress}});
    } catch (const std::exception&) {
        // The audit row is lost silently, as a failed log write must not
        // stop the action it records.
    }
}

// Builds the log text first, since the names it quotes are gone once the row is deleted, and
// writes the log only after the delete statement succeeded. True means that the statement ran, not
// that a row matched.
bool TUniMainModule::DeleteRecord(uint8_t functionCode, const std::string& tableName,
                                  const std::string& extraCondition, const std::string& keyField,
                                  const std::string& keyValue) {
    if (!UniConnection1.IsOpen()) return false;
    // Table and key names cannot be bound as parameters and become part of the statement text, so
    // anything but a plain identifier is refused before any SQL is built.
    if (!IsSqlIdentifier(tableName) || !IsSqlIdentifier(keyField)) return false;

    std::string note;
    try {
        UniQuery1.Close();
        if (EqualNoCase(tableName, "CustomerInfo")) {
            UniQuery1.SetSQL("select Name from CustomerInfo where ID=:ID");
            UniQuery1.Param("ID") = keyValue;
            UniQuery1.Open();
            if (!UniQuery1.IsEmpty()) note = "删除客户 " + UniQuery1.FieldByName("Name").AsString();
        } else if (EqualNoCase(tableName, "UserInfo")) {
            UniQuery1.SetSQL("select RealName, UserCode from UserInfo where ID=:ID");
            UniQuery1.Param("ID") = keyValue;
            UniQuery1.Open();
            if (!UniQuery1.IsEmpty())
                note = "删除员工 " + UniQuery1.FieldByName("RealName").AsString() + "(" +
                       UniQuery1.FieldByName("UserCode").AsString() + ")";
        } else if (EqualNoCase(tableName, "CustomerFlowupInfo")) {
            UniQuery1.SetSQL(
                "select CustomerFlowupInfo.FlowupTime, CustomerInfo.Name from CustomerFlowupInfo "
                "left join CustomerInfo on CustomerInfo.ID = CustomerFlowupInfo.CustomerId "
                "where CustomerFlowupInfo.ID=:ID");
            UniQuery1.Param("ID") = keyValue;
            UniQuery1.Open();
            if (!UniQuery1.IsEmpty()) {
                const sql::Value& t = UniQuery1.FieldByName("FlowupTime");
                // A missing time reads as the zero day of the date type.
                std::string time = t.IsNull() ? "1899-12-30 00:00:00" : t.AsString();
                // A text of ten characters is a date alone: 2024-05-01 becomes 2024-05-01
                // 00:00:00, so that the note shows a time in each case.
                if (time.size() == 10) time += " 00:00:00";
                note = "删除跟进 " + UniQuery1.FieldByName("Name").AsString() + "(" + time + ")";
            }
        }
    } catch (const std::exception&) {
        // The note falls back below.
    }
    UniQuery1.Close();
    // Reached for any other table, for a row that was not found and after a failed lookup. Key 7
    // of PostInfo gives "删除 PostInfo[7]".
    if (note.empty()) note = "删除 " + tableName + "[" + keyValue + "]";

    try {
        std::string sql = "delete from " + tableName + " where " + keyField + "=:KeyValue";
        // The parentheses keep an `or` inside the condition from widening the delete: without
        // them, `key and A or B` would also delete each row where B holds, whatever its key.
        if (!extraCondition.empty()) sql += " and (" + extraCondition + ")";
        UniQuery1.SetSQL(sql);
        UniQuery1.Param("KeyValue") = keyValue;
        UniQuery1.ExecSQL();
        UniQuery1.Close();
    } catch (const std::exception&) {
        UniQuery1.Close();
        return false;
    }
    WriteUserLog(functionCode, note);
    return true;
}

// LAST_INSERT_ID() is kept per connection, so `query` must belong to the connection that did the
// insert, and no other insert may come between. A failed read yields 1.
int32_t TUniMainModule::GetLastInsertId(sql::Query& query) {
    int32_t id = 1;
    try {
        query.Close();
        query.SetSQL("select LAST_INSERT_ID() as ID");
        query.Open();
        if (!query.IsEmpty()) id = static_cast<int32_t>(query.FieldByName("ID").AsInt64(1));
    } catch (const std::exception&) {
        id = 1;
    }
    query.Close();
    return id;
}

// Type 0 reads the code types themselves, any other type the codes of that type. `notes` gets no
// entry for the blank item, so with addBlank the note at index 0 belongs to the item at index 1.
// After a failure the target keeps the blank and whatever rows were already added.
bool TUniMainModule::LoadSystemCodes(StringList& target, int type, std::vector<std::string>* notes, bool addBlank,
                                     sql::Query* query) {
    sql::Query& q = query ? *query : UniQuery1;
    std::string sql = type == 0 ? "select Code,Name,Note from SystemCodeType" : "select Code,Name,Note from SystemCodeInfo";
    // The cast sorts by number: as text, code 10 would come before code 2.
    sql += " where Type=:Type order by cast(Code as signed)";
    target.Clear();
    if (addBlank) target.Add("", 0);
    if (notes) notes->clear();
    try {
        q.Close();
        q.SetSQL(sql);
        q.Param("Type") = type;
        q.Open();
        for (q.First(); !q.Eof(); q.Next()) {
            target.Add(q.FieldByName("Name").AsString(), q.FieldByName("Code").AsInt64(0));
            if (notes) notes->push_back(q.FieldByName("Note").AsString());
        }
    } catch (const std::exception& e) {
        q.Close();
        ServerLogTag("session", std::string("LoadSystemCodes failed: ") + e.what());
        return false;
    }
    q.Close();
    return true;
}

// Fetches the codes of several types in one query. Each requested type gets its list, with the
// blank item, before the read, so a type without codes still has an entry in the map.
bool TUniMainModule::LoadSystemCodes(std::map<int, StringList>& byType, const std::vector<int>& types,
                                     sql::Query& query) {
    byType.clear();
    std::vector<sql::Value> wanted;
    for (int type : types) {
        byType[type].Add("", 0);
        wanted.emplace_back(int64_t{type});
    }
    if (wanted.empty()) return true;
    const sql::Condition in = sql::Condition::In("Type", wanted, "Type");
    try {
        query.Close();
        query.SetSQL("select Type,Code,Name from SystemCodeInfo where " + in.sql + " order by Type, cast(Code as signed)");
        query.SetParams(in.params);
        query.Open();
        for (query.First(); !query.Eof(); query.Next()) {
            // Uses find and not the subscript, which would add a list for a type that was not
            // asked for.
            auto list = byType.find(static_cast<int>(query.FieldByName("Type").AsInt64(0)));
            if (list != byType.end()) list->second.Add(query.FieldByName("Name").AsString(), query.FieldByName("Code").AsInt64(0));
        }
    } catch (const std::exception& e) {
        query.Close();
        ServerLogTag("session", std::string("LoadSystemCodes failed: ") + e.what());
        // Rows may have been added before the error, so each list goes back to its blank item
        // alone and no list is left half filled.
        for (auto& [type, list] : byType) {
            list.Clear();
            list.Add("", 0);
        }
        return false;
    }
    query.Close();
    return true;
}

void TUniMainModule::LoadSystemCodeTypes() {
    SystemCodeTypes.clear();
    try {
        UniQuery1.Close();
        UniQuery1.SetSQL("select * from systemcodetype");
        UniQuery1.Open();
        for (UniQuery1.First(); !UniQuery1.Eof(); UniQuery1.Next()) {
            // The values follow the member order of TSystemCodeInfo: the row's Name becomes the
            // field name, its Code the type number.
            SystemCodeTypes.push_back({UniQuery1.FieldByName("Name").AsString(),
                                       UniQuery1.FieldByName("Code").AsInt(0),
                                       UniQuery1.FieldByName("Note").AsString()});
        }
    } catch (const std::exception&) {
    }
    UniQuery1.Close();
}

std::string TUniMainModule::GetSystemCodeTypeField(int type) const {
    for (const auto& t : SystemCodeTypes)
        if (t._Type == type) return t.FieldName;
    return {};
}

// The first match wins, ignoring the case of ASCII letters; an unknown field gives a
// default-constructed entry.
TSystemCodeInfo TUniMainModule::FindSystemCodeType(std::string_view fieldName) const {
    for (const auto& t : SystemCodeTypes)
        if (EqualNoCase(t.FieldName, fieldName)) return t;
    return {};
}

// A negative departmentId lists all departments; zero or more limits the list to that ID. The
// parameter is set under the same test that puts its marker into the SQL, and the two must stay in
// step.
bool TUniMainModule::LoadDepartments(StringList& target, int departmentId, bool addBlank) {
    target.Clear();
    if (addBlank) target.Add("", 0);
    try {
        UniQuery1.Close();
        UniQuery1.SetSQL(std::string("select ID,Name from DepartmentInfo") +
                         (departmentId >= 0 ? " where ID=:ID" : "") + " order by OrderId");
        if (departmentId >= 0) UniQuery1.Param("ID") = departmentId;
        UniQuery1.Open();
        for (UniQuery1.First(); !UniQuery1.Eof(); UniQuery1.Next())
            target.Add(UniQuery1.FieldByName("Name").AsString(), UniQuery1.FieldByName("ID").AsInt64(0));
    } catch (const std::exception& e) {
        UniQuery1.Close();
        ServerLogTag("session", std::string("LoadDepartments failed: ") + e.what());
        return false;
    }
    UniQuery1.Close();
    return true;
}

bool TUniMainModule::LoadPosts(StringList& target) {
    target.Clear();
    target.Add("全部", 0);
    try {
        UniQuery1.Close();
        UniQuery1.SetSQL("select ID,Name from PostInfo order by OrderId");
        UniQuery1.Open();
        for (UniQuery1.First(); !UniQuery1.Eof(); UniQuery1.Next())
            target.Add(UniQuery1.FieldByName("Name").AsString(), UniQuery1.FieldByName("ID").AsInt64(0));
    } catch (const std::exception& e) {
        UniQuery1.Close();
        ServerLogTag("session", std::string("LoadPosts failed: ") + e.what());
        return false;
    }
    UniQuery1.Close();
    return true;
}

// Names and codes are linked by position only, as both carry the value 0: item i of one belongs to
// item i of the other. Whatever is added to one list, the blank included, must be added to the
// other. Deleted users and the admin account are left out.
bool TUniMainModule::LoadUsers(StringList& names, StringList& codes, bool addBlank, int departmentId) {
    names.Clear();
    codes.Clear();
    if (addBlank) {
        names.Add("", 0);
        codes.Add("", 0);
    }
    try {
        UniQuery1.Close();
        UniQuery1.SetSQL(std::string("select UserCode,RealName from UserInfo where Deleted=0 and UserCode<>'admin'") +
                         (departmentId >= 0 ? " and DepartmentId=:DepartmentId" : ""));
        if (departmentId >= 0) UniQuery1.Param("DepartmentId") = departmentId;
        UniQuery1.Open();
        for (UniQuery1.First(); !UniQuery1.Eof(); UniQuery1.Next()) {
            names.Add(UniQuery1.FieldByName("RealName").AsString(), 0);
            codes.Add(UniQuery1.FieldByName("UserCode").AsString(), 0);
        }
    } catch (const std::exception& e) {
        UniQuery1.Close();
        ServerLogTag("session", std::string("LoadUsers failed: ") + e.what());
        return false;
    }
    UniQuery1.Close();
    return true;
}

void TUniMainModule::SortDataSet(sql::DataSet& dataSet, std::string_view fieldName, bool ascending) {
    // Cleared first, so that a field that cannot be indexed leaves the rows unsorted and not in
    // the order of the previous sort.
    dataSet.ClearIndex();
    try {
        dataSet.SetIndex(fieldName, !ascending);
    } catch (const sql::Error&) {
    }
}

// An unknown value selects the first item, which is the blank one in lists loaded with addBlank;
// -1, for no selection, is returned only for an empty list or by an index that is not found in
// none other.
int TUniMainModule::SelectItemByObject(const StringList& list, int64_t value) {
    if (list.Empty()) return -1;
    int i = list.IndexOfValue(value);
    return i >= 0 ? i : 0;
}

bool TUniMainModule::IsPageFullySelected(int ticked, int pageSize, int rowCount) {
    if (ticked <= 0) return false;
    if (pageSize <= 0) return ticked == rowCount;  // an unpaged grid is one page
    if (ticked == pageSize) return true;
    // Counts the pages before the last one, so that the rest is the size of the last page. With 45
    // rows and pages of 20 it is 2, leaving 5 rows. With 40 rows the division is exact and one is
    // taken off, giving 1 and a last page of 20, not 0.
    int fullPages = rowCount / pageSize - (rowCount % pageSize == 0 ? 1 : 0);
    return ticked == rowCount - pageSize * fullPages;
}

// The protocol parameter has to include its "://", as the parts are simply joined. The closing
// slash lets a path without a leading one, such as msg/QueryReport, follow directly.
std::string TUniMainModule::GetSmsServerUrl() {
    return TUnitComm::GetSystemParamStr(UniQuery1, "HttpProtocol", "http://") +
           TUnitComm::GetSystemParamStr(UniQuery1, "ServerIp", kDefaultSmsServerIp) + "/";
}

}  // namespace tavrin
