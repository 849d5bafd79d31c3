#include "shell/Application.h"

#include "session/MainModule.h"
#include "shell/FormSysLogin.h"
#include "shell/MainForm.h"

#include <memory>

namespace tavrin {

web::AppHooks ShellAppHooks() {
    web::AppHooks hooks;
    hooks.onSessionStart = [](web::Session& session) {
        auto module = std::make_shared<TUniMainModule>();
        session.SetData(module);
        SetCurrentMainModule(module.get());
        module->RemoteAddress = session.RemoteAddress();
        if (!module->SessionStart()) {
            session.End(TUniMainModule::kConnectFailedMessage);
            return false;
        }
        return true;
    };
    hooks.onRequestBegin = [](web::Session& session) {
        TUniMainModule* module = session.Data<TUniMainModule>();
        SetCurrentMainModule(module);
        if (module) module->RemoteAddress = session.RemoteAddress();
    };
    hooks.onRequestEnd = [](web::Session&) { SetCurrentMainModule(nullptr); };
    hooks.showFirstForm = [](web::Session& session) { ShowLoginForm(session, true); };
    return hooks;
}

void ShowLoginForm(web::Session& session, bool acceptSignInLink) {
    auto* form = session.CreateForm<TFormSysLogin>(acceptSignInLink);
    form->OnClose.Connect([&session, form](web::ModalResult result) {
        session.DestroyForm(form);
        if (result == web::ModalResult::OK) ShowMainForm(session);
        else session.End();
    });
    form->Show();
}

void ShowMainForm(web::Session& session) {
    auto* form = session.CreateForm<TMainForm>();
    form->OnClose.Connect([&session, form](web::ModalResult result) {
        session.DestroyForm(form);
        if (result == web::ModalResult::OK) ShowLoginForm(session, false);
        else session.End();
    });
    form->Show();
}

}  // namespace tavrin
