#pragma once
// The whole product as the web layer runs it: the shell's session flow with
// the functions of every feature folder registered.
#include "platform/web/Session.h"

namespace tavrin {

// Registers the functions of the feature folders (once per process; later
// calls do nothing).
void RegisterAllFunctions();

// RegisterAllFunctions() and the hooks of the shell.
web::AppHooks TavrinAppHooks();

}  // namespace tavrin
