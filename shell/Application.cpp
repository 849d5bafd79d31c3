#include "shell/Application.h"

#include "session/MainModule.h"
#include "shell/FormSysLogin.h"
#include "shell/MainForm.h"

#include <memory>

namespace tavrin {

web::AppHooks ShellAppHooks() {
    web::AppHooks hooks;
    // The module connects when the sign-in form first needs the database
    // (TFormSysLogin::OnAccept): a page nobody signs in from holds no
    // database connection.
    hooks.onSessionStart = [](web::Session& session) {
        auto module = std::make_shared<TUniMainModule>();
        session.SetData(module);
        SetCurrentMainModule(module.get());
        module->RemoteAddress = session.RemoteAddress();
        return true;
    };
    hooks.onRequestBegin = [](web::Session& session) {
        TUniMainModule* module = session.Data<TUniMainModule>();
        SetCurrentMainModule(module);
        if (module) module->RemoteAddress = session.RemoteAddress();
    };
    hooks.onRequestEnd = [](web::Session&) { SetCurrentMainModule(nullptr); };
    // An idle session gives its database connection back; the next request
    // opens a new one.
    hooks.onIdle = [](web::Session& session) {
        if (TUniMainModule* module = session.Data<TUniMainModule>()) module->UniConnection1.Release();
    };
    hooks.showFirstForm = [](web::Session& session) { ShowLoginForm(session, true); };
    return hooks;
}

void ShowLoginForm(web::Session& session, bool acceptSignInLink) {
    auto* form = session.CreateForm<TFormSysLogin>(acceptSignInLink);
    form->OnClose.Connect([&session, form](web::ModalResult result) {
        session.DestroyForm(form);
        if (result == web::ModalResult::OK) {
            // Whatever was seen of the session before sign-in is worth
            // nothing after it.
            session.SetSignedIn(true);
            session.RenewIdentity();
            ShowMainForm(session);
        } else {
            session.End();
        }
    });
    form->Show();
}

void ShowMainForm(web::Session& session) {
    auto* form = session.CreateForm<TMainForm>();
    form->OnClose.Connect([&session, form](web::ModalResult result) {
        session.DestroyForm(form);
        if (result == web::ModalResult::OK) {
            session.SetSignedIn(false);
            // Back at the sign-in form the connection waits for the next sign-in.
            if (TUniMainModule* module = session.Data<TUniMainModule>()) module->UniConnection1.Release();
            session.RenewIdentity();
            ShowLoginForm(session, false);
        } else {
            session.End();
        }
    });
    form->Show();
}

}  // namespace tavrin
