#pragma once
// Writing a staff member's rights. Nobody hands out more than he holds: a
// user other than "admin" may grant only rights he holds himself (rights the
// staff member already holds may stay), and nobody changes his own rights.
// The check runs here, where the rights are written, inside the caller's
// transaction.
#include <cstdint>
#include <stdexcept>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tavrin {
namespace sql {
class Connection;
}

class TUniMainModule;

// A refused grant; what() is the message for the user, naming the right.
struct GrantRefused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline constexpr const char* kOwnRightsText = "不能修改自己的权限！";

struct GrantChange {
    int64_t staffId = 0;         // the staff member's ID; 0 for a new one
    std::string storedCode;      // his login name before the save; empty for a new one
    std::string code;            // his login name after the save
    std::vector<std::string> ids;  // the ticked FunctionActionInfo IDs
};

// The message refusing the right, e.g. "不能分配您自己没有的权限“客户管理 - 全部数据”！".
std::string GrantRefusalText(const std::string& functionName, const std::string& actionName);

// Replaces the staff member's rights by one row per ticked pair, after the
// check above; throws GrantRefused (nothing written) or sql::Error.
void WriteGrants(TUniMainModule& module, const GrantChange& change, const std::string& now);

// The (FunctionCode, ActionCode) pairs granted to the user.
using RightPair = std::pair<std::string, std::string>;
std::set<RightPair> RightsHeld(sql::Connection& connection, const std::string& userCode);

}  // namespace tavrin
