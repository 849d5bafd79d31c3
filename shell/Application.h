#pragma once
// How a browser session runs: its session module, the sign-in form, then
// the main window, and back to the sign-in form after "切换用户".
#include "platform/web/Session.h"

namespace tavrin {

// Hooks for the web layer: one TUniMainModule per browser session (started
// from config.ini in the start folder at the first sign-in; a failed start
// ends the session with "连接数据库失败！"), made current for every request
// together with the browser's address, and TFormSysLogin as the first form.
web::AppHooks ShellAppHooks();

// Shows a new sign-in form; after OK the main window follows, after Cancel
// the session ends. `acceptSignInLink`: see TFormSysLogin.
void ShowLoginForm(web::Session& session, bool acceptSignInLink);
// Shows a new main window; closed with OK the sign-in form comes back, with
// Cancel the session ends.
void ShowMainForm(web::Session& session);

}  // namespace tavrin
