/*
 * Describes the staff list to the shell as one ListKind: the query with its lookups, the filter
 * frame, the row colours and the work before a deletion. The callbacks get what they need as
 * arguments and capture nothing, so one registration serves all users. The select narrows the rows
 * twice, by leaving out the administrator and by the viewer's data scope.
 */
#include "staff/StaffFunctions.h"

#include "session/FunctionCodes.h"
#include "session/MainModule.h"
#include "shell/FrameFilterUserInfo.h"
#include "shell/FrameFunctionTemplate.h"
#include "shell/LoginTokens.h"
#include "platform/sql/Statement.h"

namespace tavrin {

void RegisterStaffList() {
    ListKind kind;
    kind.functionCode = funcUser;
    kind.table = "UserInfo";
    kind.select = [](const ListContext& list) {
        ListSelect s;
        s.columns = "UserInfo.*,DepartmentInfo.Name as DepartmentName,PostInfo.Name as PostName,SexInfo.Name as SexName";
        s.from = "UserInfo";
        s.Lookup("DepartmentInfo", " left join DepartmentInfo on DepartmentInfo.ID=UserInfo.DepartmentId");
        s.Lookup("PostInfo", " left join PostInfo on PostInfo.ID=UserInfo.PostId");
        s.LookupCode(4, "UserInfo.Sex", "SexInfo");
        s.where = sql::Condition("UserInfo.UserCode<>'admin'");
        s.where.And(BuildDataScope(list.rights, list.module, "UserInfo.UserCode"));
        s.key = "UserInfo.ID";
        return s;
    };
    kind.createFilter = [](web::Control& parent, sql::Query& lookup) -> TFrameFilter* {
        return parent.Add<TFrameFilterUserInfo>("FrameFilterUserInfo", lookup);
    };
    // Departed staff are drawn in red.
    kind.rowColor = [](const sql::DataSet& rows, int row, std::string& color) {
        if (rows.Cell(row, "Deleted").AsInt(0) == 1) color = "#ff0000";
    };
    // An SQL expression, not finished text. The ifnull matters because concat gives null as soon
    // as one argument is null.
    kind.deleteNote = "concat('删除员工 ',ifnull(UserInfo.RealName,''),'(',UserInfo.UserCode,')')";
    // Nobody deletes himself or the built-in administrator, and staff who
    // still own customers stay (their customers would lose their owner):
    // they hand their customers over first. A departed staff member's
    // customers stay reachable through the filters' staff choice. A
    // deleted staff member takes his rights and sign-in tokens along.
    kind.beforeDelete = [](const TUniMainModule& module, sql::Connection& connection,
                           const std::vector<std::string>& keys) {
        sql::Condition which = sql::Condition::In("UserInfo.ID", keys, "StaffKey");
        sql::DataSet rows;
        // The lock keeps the chosen rows as checked until the transaction ends, and the fixed ID
        // order lets two overlapping deletions queue up instead of each holding what the other
        // waits for.
        sql::RunStatement(connection,
                          "select UserInfo.UserCode,UserInfo.RealName,(select count(*) from CustomerInfo where "
                          "CustomerInfo.UserCode=UserInfo.UserCode) as Customers from UserInfo" + which.Where() +
                              " order by UserInfo.ID for update",
                          which.params, &rows);
        // The chosen staff are all checked before anything is removed, so one refused member stops
        // the batch with rights and tokens untouched.
        for (int r = 0; r < rows.RecordCount(); ++r) {
            const std::string code = rows.Cell(r, "UserCode").AsString();
            const std::string name = rows.Cell(r, "RealName").AsString();
            // The list query hides this account, but the keys arrive separately from it, so it is
            // checked again.
            if (web::SameText(code, "admin")) throw DeleteRefused("不能删除系统管理员！");
            if (web::SameText(code, module.UserCode)) throw DeleteRefused("不能删除自己！");
            if (rows.Cell(r, "Customers").AsInt64(0) > 0)
                throw DeleteRefused("员工“" + name + "”名下还有客户，不能删除！\r\n请先把客户分配给其他员工。");
        }
        for (int r = 0; r < rows.RecordCount(); ++r) {
            const std::string code = rows.Cell(r, "UserCode").AsString();
            connection.Execute("delete from UserFunctionActionInfo where UserCode=:UserCode", {{"UserCode", code}});
            DropUserLoginTokens(connection, code);
        }
    };
    kind.exportTitle = "员工信息";
    RegisterListKind(std::move(kind));
}

}  // namespace tavrin
