#pragma once
// Access rights: the action codes, the rights record of one function and
// the data-scope rule that lists, filters and the report share. The checks
// themselves (HasRight, CanView, ..., GetRights, CanOpenFunction) are
// operations of TUniMainModule and live in Rights.cpp.
#include "platform/sql/Condition.h"
#include "session/FunctionCodes.h"

#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace tavrin {

class TUniMainModule;

namespace ActionCode {
inline constexpr std::string_view View = "1000";
inline constexpr std::string_view Add = "1001";
inline constexpr std::string_view Edit = "1002";
inline constexpr std::string_view Delete = "1003";
inline constexpr std::string_view Export = "1004";
inline constexpr std::string_view Import = "1005";
inline constexpr std::string_view ViewDepartment = "1900";
inline constexpr std::string_view ViewAll = "1901";
inline constexpr std::string_view Assign = "2000";
inline constexpr std::string_view SendSms = "2001";
}  // namespace ActionCode

// What a user is told when a right he no longer holds is asked for. A
// check that could not be made is not a refusal: it throws a
// web::UserError with kDbFailedText (session/Helpers.h) instead.
inline constexpr const char* kNoRightText = "您没有此操作的权限！";

// (FunctionCode, ActionCode) pairs a user holds, as read from the database.
using RightPairs = std::set<std::pair<std::string, std::string>>;

// The ten rights of one function, in the order GetRights fills them.

struct TFunctionRights {
    bool View = false;
    bool Add = false;
    bool Edit = false;
    bool Delete = false;
    bool Export = false;
    bool ViewDepartment = false;
    bool ViewAll = false;
    bool Import = false;
    bool Assign = false;
    bool SendSms = false;

    bool operator==(const TFunctionRights&) const = default;
};

// Whose records a list shows.
enum class DataScope : uint8_t {
    All,         // every owner ("admin", or the all-data right)
    Department,  // owners of the signed-in user's department
    Own,         // the signed-in user's own records
};

DataScope ScopeOf(const TFunctionRights& rights, const TUniMainModule& module);

// The owner condition of a list: none for All; "<owner> in (select UserCode
// from UserInfo where DepartmentId=:ScopeDepartmentId)" for Department;
// "<owner>=:ScopeUserCode" for Own.
// `ownerColumn` is an internal column name such as "CustomerInfo.UserCode"
// (letters, digits, '_' and one '.'); anything else throws
// std::invalid_argument.
sql::Condition BuildDataScope(const TFunctionRights& rights, const TUniMainModule& module,
                              std::string_view ownerColumn);

}  // namespace tavrin
