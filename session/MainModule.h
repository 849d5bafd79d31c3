#pragma once
// The session module: one per browser session. It owns the session's
// database connection and shared query, the signed-in user, the SMS gateway
// paths and the cached code types, and offers the operations every screen
// uses. It knows nothing of the web layer: the web layer creates it, sets
// RemoteAddress for each request and makes it current for the request's
// thread with SetCurrentMainModule.
#include "platform/sql/Connection.h"
#include "platform/sql/DataSet.h"
#include "platform/sql/Query.h"
#include "session/FunctionCodes.h"
#include "session/Rights.h"
#include "session/StringList.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <map>
#include <vector>

namespace tavrin {

// One cached code type (a row of SystemCodeType).
struct TSystemCodeInfo {
    std::string Name;
    int32_t _Type = 0;       // SystemCodeType.Code
    std::string FieldName;   // SystemCodeType.Note
};

struct TRGBColor {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
};

class TUniMainModule {
public:
    static constexpr const char* kDatabaseName = "tavrincrm";
    // Gateway address used when SystemParams has no "ServerIp".
    static constexpr const char* kDefaultSmsServerIp = "127.0.0.1:8089";
    static constexpr const char* kConnectFailedMessage = "连接数据库失败！";

    TUniMainModule();
    ~TUniMainModule();
    TUniMainModule(const TUniMainModule&) = delete;
    TUniMainModule& operator=(const TUniMainModule&) = delete;

    // ---- life -------------------------------------------------------------
    // Session start with StartPath() + "config.ini": connect, read the
    // gateway paths, load the code types. On failure writes the server log
    // line "Connection fail>>" server ":" port ">>" message and returns
    // false; the caller then ends the session with kConnectFailedMessage.
    bool SessionStart();
    bool SessionStart(const std::string& configFile);
    // Session end: disconnect, drop the code types.
    void SessionEnd();
    bool Connected() const { return UniConnection1.IsOpen(); }

    // ---- state ------------------------------------------------------------
    sql::Connection UniConnection1;
    sql::Query UniQuery1{UniConnection1};
    std::vector<TSystemCodeInfo> SystemCodeTypes;

    int32_t UserId = 0;
    std::string UserCode;
    std::string RealName;
    int32_t DepartmentId = 0;
    int32_t ScreenWidth = 0;
    int32_t ScreenHeight = 0;

    std::string SmsFuncBatchSendNormal;
    std::string SmsFuncBatchSendVar;
    std::string SmsFuncQueryBalance;
    std::string SmsFuncChangePswd;
    std::string SmsFuncQueryReport;

    // Remote IP of the browser for the request being served (set by the web
    // layer); written to UserLogs.
    std::string RemoteAddress;
    std::string Theme = "blue";

    // ---- operations -------------------------------------------------------
    // UserCode is exactly "admin" (case-sensitive).
    bool IsAdmin() const { return UserCode == "admin"; }

    // One row of UserLogs (user, code, note, now, RemoteAddress); errors are
    // ignored.
    void WriteUserLog(uint8_t functionCode, std::string_view note);

    // Deletes the rows of `tableName` whose `keyField` equals `keyValue`
    // (and `extraCondition`, a fixed condition of the caller such as
    // "Type=3", when not empty) and writes the audit row. Table and key
    // field are internal names: anything but a plain identifier is refused
    // (false, nothing executed). False when the connection is closed or the
    // delete fails.
    bool DeleteRecord(uint8_t functionCode, const std::string& tableName, const std::string& extraCondition,
                      const std::string& keyField, const std::string& keyValue);

    // LAST_INSERT_ID() through the given query (closed afterwards); 1 when
    // nothing came back or on error.
    int32_t GetLastInsertId(sql::Query& query);
    int32_t GetLastInsertId() { return GetLastInsertId(UniQuery1); }

    // Code names of one type (type 0: the code types themselves), each
    // carrying its integer code, in numeric code order; `notes` (when given)
    // receives each code's Note. With addBlank the list starts with "" (0).
    // The list readers below return false when the database could not be
    // read (logged); the list then holds only what was read before. A dialog
    // that writes what the user picks from such a list must not save.
    bool LoadSystemCodes(StringList& target, int type, std::vector<std::string>* notes = nullptr,
                         bool addBlank = false, sql::Query* query = nullptr);
    // The codes of several types of SystemCodeInfo in one read, each list
    // starting with "" (0); false as above (the lists then hold the blank
    // entry only).
    bool LoadSystemCodes(std::map<int, StringList>& byType, const std::vector<int>& types, sql::Query& query);
    void LoadSystemCodeTypes();
    // FieldName of the first cached type with this number, else "".
    std::string GetSystemCodeTypeField(int type) const;
    // First cached type whose FieldName equals `fieldName` ignoring case;
    // Name empty when none.
    TSystemCodeInfo FindSystemCodeType(std::string_view fieldName) const;

    // Departments by OrderId, each carrying its ID; departmentId >= 0 lists
    // only that one.
    bool LoadDepartments(StringList& target, int departmentId = -1, bool addBlank = false);
    // "全部" (0) followed by the posts by OrderId.
    bool LoadPosts(StringList& target);
    // Current staff (Deleted=0, never "admin"): names[i] is the RealName and
    // codes[i] the UserCode of the same user; departmentId >= 0 restricts to
    // that department.
    bool LoadUsers(StringList& names, StringList& codes, bool addBlank = false, int departmentId = -1);

    // Orders the dataset by one field ("asc_"/"desc_" + field); an unknown
    // field leaves it unordered.
    void SortDataSet(sql::DataSet& dataSet, std::string_view fieldName, bool ascending);

    // Index of the first item carrying `value`, else 0 (-1 for an empty
    // list).
    static int SelectItemByObject(const StringList& list, int64_t value);

    // Whether `ticked` rows fill a whole page of `pageSize` rows of a list of
    // `rowCount` rows: a full page, or exactly the rows of the last page.
    static bool IsPageFullySelected(int ticked, int pageSize, int rowCount);
    // The same for a grid's dataset (its rows after the filter).
    static bool IsPageFullySelected(int ticked, int pageSize, const sql::DataSet& data) {
        return IsPageFullySelected(ticked, pageSize, data.RecordCount());
    }

    // SystemParams "HttpProtocol" (default "http://") + "ServerIp" + "/".
    std::string GetSmsServerUrl();

    static TRGBColor GetThemeColor() { return {56, 146, 211}; }
    static std::string GetThemeColorCss() { return "#3892D3"; }

    // ---- rights (Rights.cpp) ---------------------------------------------
    bool HasRight(uint8_t functionCode, std::string_view actionCode);
    bool CanView(uint8_t functionCode);
    bool CanAdd(uint8_t functionCode);
    bool CanEdit(uint8_t functionCode);
    bool CanDelete(uint8_t functionCode);
    bool CanExport(uint8_t functionCode);
    bool CanViewDepartment(uint8_t functionCode);
    bool CanViewAll(uint8_t functionCode);
    bool CanImport(uint8_t functionCode);
    bool CanAssign(uint8_t functionCode);
    bool CanSendSms(uint8_t functionCode);
    TFunctionRights GetRights(uint8_t functionCode);
    // The pairs the user holds of `functions`; throws web::UserError with
    // kDbFailedText when they cannot be read.
    RightPairs ReadRightPairs(const std::vector<uint8_t>& functions);
    bool CanOpenFunction(uint8_t functionCode);
    // CanOpenFunction of each code, from one read of the user's rights.
    std::vector<bool> CanOpenFunctions(const std::vector<uint8_t>& functionCodes);
};

// The session module of the request being served on this thread (nullptr
// outside a request).
TUniMainModule* UniMainModule();
void SetCurrentMainModule(TUniMainModule* module);

// The connection of config.ini's [Database] to the product's database.
sql::ConnectionSettings ProductDatabase(const std::string& configFile);

// Makes a module current for a scope and restores the previous one.
class CurrentMainModuleScope {
public:
    explicit CurrentMainModuleScope(TUniMainModule* module) : previous_(UniMainModule()) {
        SetCurrentMainModule(module);
    }
    ~CurrentMainModuleScope() { SetCurrentMainModule(previous_); }
    CurrentMainModuleScope(const CurrentMainModuleScope&) = delete;
    CurrentMainModuleScope& operator=(const CurrentMainModuleScope&) = delete;

private:
    TUniMainModule* previous_;
};

}  // namespace tavrin
