#pragma once
// Article bodies and comments are stored cleaned (kit/HtmlCleaner.h).
#include <string>

namespace tavrin {

namespace web {
class Control;
class Session;
}  // namespace web

// The editor's HTML, cleaned for storing. False when the text is refused
// (too large, nested too deeply): the user has been told why and the
// editor has the focus, so that the dialog stays open with its text.
bool CleanArticleHtml(web::Session& session, web::Control& editor, const std::string& html, std::string& cleaned);

}  // namespace tavrin
