#include "staff/StaffFunctions.h"

#include "platform/web/Session.h"
#include "session/FunctionCodes.h"
#include "shell/FunctionRegistry.h"
#include "shell/MainForm.h"
#include "staff/DlgModifyPassword.h"

namespace tavrin {

void RegisterStaffFunctions() {
    RegisterFunctionDialog(funcMyPass, [](TMainForm& mainForm, uint8_t) {
        mainForm.GetSession().Single<TDlgModifyPassword>().ShowModal();
    });
    RegisterStaffList();
}

}  // namespace tavrin
