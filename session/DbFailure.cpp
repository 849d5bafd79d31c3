/*
 * Logs the cause under the caller's tag, then shows the session one fixed error dialog without it.
 */
#include "session/DbFailure.h"

#include "platform/base/ServerLog.h"
#include "platform/web/Session.h"
#include "session/Helpers.h"

namespace tavrin {

void ReportDbFailure(web::Session& session, std::string_view logTag, std::string_view cause) {
    ServerLogTag(logTag, cause);
    session.MessageDlg(kDbFailedText, web::MessageKind::Error);
}

}  // namespace tavrin
