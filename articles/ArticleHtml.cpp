/*
 * Passes the editor's text through the cleaner and fills `cleaned` on status Clean alone; on a
 * refusal `cleaned` keeps its old value and the caller must stop saving.
 */
#include "articles/ArticleHtml.h"

#include "kit/HtmlCleaner.h"
#include "platform/web/Session.h"

namespace tavrin {

bool CleanArticleHtml(web::Session& session, web::Control& editor, const std::string& html, std::string& cleaned) {
    kit::HtmlCleanResult result = kit::CleanHtml(html);
    if (result.status != kit::HtmlCleanStatus::Clean) {
        session.MessageDlg(kit::HtmlCleanRefusal(result.status), web::MessageKind::Warning);
        session.Focus(editor);
        return false;
    }
    cleaned = std::move(result.html);
    return true;
}

}  // namespace tavrin
