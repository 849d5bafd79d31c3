/*
 * Reads a user's rights and replaces them as a whole. WriteGrants loads the stored pairs first,
 * walks the catalogue to compare them with the ticked IDs and the writer's own pairs, and throws
 * before its first write when a change is refused. Only then does it delete the rows under the old
 * login name and insert the ticked pairs under the new one. It opens no transaction itself, so
 * without the caller's a failed insert would leave the rights deleted.
 */
#include "staff/Grants.h"

#include "platform/sql/Condition.h"
#include "platform/sql/DataSet.h"
#include "platform/sql/Statement.h"
#include "session/MainModule.h"

namespace tavrin {

using Pair = RightPair;

std::set<RightPair> RightsHeld(sql::Connection& connection, const std::string& userCode) {
    sql::DataSet rows;
    sql::RunStatement(connection, "select FunctionCode,ActionCode from UserFunctionActionInfo where UserCode=:UserCode",
                      {{"UserCode", userCode}}, &rows);
    std::set<Pair> held;
    for (int r = 0; r < rows.RecordCount(); ++r) held.emplace(rows.Cell(r, 0).AsString(), rows.Cell(r, 1).AsString());
    return held;
}

std::string GrantRefusalText(const std::string& functionName, const std::string& actionName) {
    return "不能分配您自己没有的权限“" + functionName + " - " + actionName + "”！";
}

void WriteGrants(TUniMainModule& module, const GrantChange& change, const std::string& now) {
    sql::Connection& connection = module.UniConnection1;
    // A new staff member has ID 0, which must not count as the signed-in user.
    const bool self = change.staffId != 0 && change.staffId == module.UserId;
    // Read in the caller's transaction, so that what is checked is what is replaced.
    const std::set<Pair> before = change.storedCode.empty() ? std::set<Pair>{} : RightsHeld(connection, change.storedCode);
    if (self || !module.IsAdmin()) {
        // Empty for the administrator, who gets here only for his own record, where the first
        // throw below catches each difference before this set is asked.
        const std::set<Pair> mine = module.IsAdmin() ? std::set<Pair>{} : RightsHeld(connection, module.UserCode);
        const std::set<std::string> ticked(change.ids.begin(), change.ids.end());
        sql::DataSet catalogue;
        sql::RunStatement(connection,
                          "select FunctionActionInfo.ID,FunctionActionInfo.FunctionCode,FunctionActionInfo.ActionCode,"
                          "ifnull(FunctionInfo.FunctionName,''),ifnull(ActionInfo.ActionName,'') from FunctionActionInfo "
                          "left join FunctionInfo on FunctionInfo.FunctionCode=FunctionActionInfo.FunctionCode "
                          "left join ActionInfo on ActionInfo.ActionCode=FunctionActionInfo.ActionCode "
                          "order by cast(FunctionActionInfo.FunctionCode as signed),FunctionActionInfo.ActionCode",
                          {}, &catalogue);
        for (int r = 0; r < catalogue.RecordCount(); ++r) {
            const Pair pair{catalogue.Cell(r, 1).AsString(), catalogue.Cell(r, 2).AsString()};
            const bool on = ticked.count(catalogue.Cell(r, 0).AsString()) > 0;
            const bool had = before.count(pair) > 0;
            // Saving one's own record passes as long as the ticks equal the stored pairs.
            if (self && on != had) throw GrantRefused(kOwnRightsText);
            // With (1,1003) stored and no rights of the writer's own, keeping that tick passes,
            // but a new tick on another pair is refused.
            if (on && !had && !mine.count(pair))
                throw GrantRefused(GrantRefusalText(catalogue.Cell(r, 3).AsString(), catalogue.Cell(r, 4).AsString()));
        }
    }
    // After a rename the old rows stand under the former login name, so deleting by the new one
    // would leave them behind.
    if (!change.storedCode.empty())
        connection.Execute("delete from UserFunctionActionInfo where UserCode=:OldCode", {{"OldCode", change.storedCode}});
    // One grant per ticked pair of the catalogue.
    sql::Condition ticked = sql::Condition::In("ID", change.ids, "RightId");
    sql::Params grant = ticked.params;
    grant.emplace_back("UserCode", change.code);
    grant.emplace_back("Me", module.UserCode);
    grant.emplace_back("Now", now);
    connection.Execute(
        "insert into UserFunctionActionInfo (UserCode,FunctionCode,ActionCode,CreateUserCode,CreateTime,"
        "ModifyUserCode,ModifyTime) select :UserCode,FunctionCode,ActionCode,:Me,:Now,:Me,:Now from "
        "FunctionActionInfo" + ticked.Where(),
        grant);
}

}  // namespace tavrin
