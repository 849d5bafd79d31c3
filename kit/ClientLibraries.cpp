#include "kit/ClientLibraries.h"

#include "platform/web/Server.h"

namespace tavrin::kit {

// The HTML cleaner every display of stored HTML uses. The editor itself
// (TinyMCE) is loaded by the page the first time an editor is shown, and
// the upload panel is part of the page's own client code.
void RegisterKitClientLibraries() { web::RegisterClientScript("/vendor/dompurify/dist/purify.min.js"); }

}  // namespace tavrin::kit
