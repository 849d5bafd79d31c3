// The audit log list: its own list of the shell.
#include "session/FunctionCodes.h"
#include "shell/FrameFilterUserLogs.h"
#include "shell/FrameFunctionTemplate.h"

namespace tavrin {

// Describes the list as data and callbacks and hands it to the shell's registry.
void RegisterAuditLogList() {
    ListKind kind;
    kind.functionCode = funcUserLogs;
    kind.table = "UserLogs";
    kind.select = [](const ListContext&) {
        ListSelect s;
        s.columns = "UserLogs.*,UserInfo.RealName,FunctionInfo.FunctionName";
        s.from = "UserLogs";
        // Left joins keep log rows whose user or function has no matching record; the name is then
        // null.
        s.Lookup("UserInfo", " left join UserInfo on UserInfo.UserCode=UserLogs.UserCode");
        s.Lookup("FunctionInfo", " left join FunctionInfo on FunctionInfo.FunctionCode=UserLogs.FunctionCode");
        s.order = "UserLogs.OpDate desc";
        // Qualified with the table because UserInfo has an ID column too.
        s.key = "UserLogs.ID";
        return s;
    };
    kind.createFilter = [](web::Control& parent, sql::Query& lookup) -> TFrameFilter* {
        return parent.Add<TFrameFilterUserLogs>("FrameFilterUserLogs", lookup);
    };
    kind.filterFoldable = true;
    kind.DeleteByKey();
    // Moves kind away, so every setting must be made before this.
    RegisterListKind(std::move(kind));
}

}  // namespace tavrin
