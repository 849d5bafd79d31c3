#pragma once
// A database operation that failed, as the user sees it: the cause goes to
// the log, the user is told kDbFailedText (session/Helpers.h) and nothing
// more (no SQL, no server text reaches the browser).
#include <string_view>

namespace tavrin {

namespace web {
class Session;
}

void ReportDbFailure(web::Session& session, std::string_view logTag, std::string_view cause);

}  // namespace tavrin
