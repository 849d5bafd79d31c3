#include "staff/StaffFunctions.h"

#include "session/FunctionCodes.h"
#include "session/MainModule.h"
#include "shell/FrameFilterUserInfo.h"
#include "shell/FrameFunctionTemplate.h"

namespace tavrin {

void RegisterStaffList() {
    ListKind kind;
    kind.templateType = 1;
    kind.logFunctionCode = funcUser;
    kind.select = [](const ListContext& list) {
        ListSelect s;
        s.columns = "UserInfo.*,DepartmentInfo.Name as DepartmentName,PostInfo.Name as PostName,SexInfo.Name as SexName";
        s.from = "UserInfo left join DepartmentInfo on DepartmentInfo.ID=UserInfo.DepartmentId "
                 "left join PostInfo on PostInfo.ID=UserInfo.PostId" +
                 CodeLookup(4, "UserInfo.Sex", "SexInfo");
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
    kind.deleteTable = "UserInfo";
    kind.deleteFrom = "UserInfo";
    kind.deleteNote = "concat('删除员工 ',ifnull(UserInfo.RealName,''),'(',UserInfo.UserCode,')')";
    kind.exportTitle = "员工信息";
    RegisterListKind(std::move(kind));
}

}  // namespace tavrin
