/*
 * Hooks the staff screens into the shell's registries: the password dialog, the staff list, the
 * tab frame and the record dialog for that list. Forms and frames are created inside the
 * registered callbacks, so registering by itself opens no screen.
 */
#include "staff/StaffFunctions.h"

#include "platform/web/Session.h"
#include "session/FunctionCodes.h"
#include "shell/FrameFunctionTemplate.h"
#include "shell/FunctionRegistry.h"
#include "shell/MainForm.h"
#include "staff/DialogUserInfo.h"
#include "staff/DlgModifyPassword.h"
#include "staff/FrameUserInfo.h"

namespace tavrin {

void RegisterStaffFunctions() {
    RegisterFunctionDialog(funcMyPass, [](TMainForm& mainForm, uint8_t) {
        mainForm.GetSession().Single<TDlgModifyPassword>().ShowModal();
    });
    RegisterStaffList();

    FunctionFrameClass screen;
    screen.className = "TFrameUserInfo";
    screen.create = [](web::Control& tab, uint8_t, const std::string& name) -> web::Frame* {
        return tab.Add<TFrameUserInfo>(name);
    };
    // A frame that was just created is not refreshed here; only one shown again reloads its list,
    // to pick up changes made meanwhile.
    screen.shown = [](web::Frame& frame, bool created) {
        if (!created) static_cast<TFrameUserInfo&>(frame).FrameUserList->RefreshList();
    };
    RegisterFunctionFrame(funcUser, std::move(screen));

    TFrameFunctionTemplate::RegisterRecordDialog(
        funcUser, [](TFrameFunctionTemplate& frame, const std::string& key, std::function<void(web::ModalResult)> onClosed) {
            auto* dialog = frame.GetSession().CreateForm<TDialogUserInfo>();
            dialog->Prepare(key);
            dialog->ShowOnce(std::move(onClosed));
        });
}

}  // namespace tavrin
