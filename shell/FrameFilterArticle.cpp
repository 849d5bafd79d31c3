/*
 * Offers a single keyword edit and turns its trimmed text into a contains test over the title and
 * note columns, which Report receives together with a caption. Reset empties the edit without
 * searching, so the rows shown stay until Search runs.
 */
#include "shell/FrameFilterArticle.h"
#include "platform/base/Text.h"

namespace tavrin {

TFrameFilterArticle::TFrameFilterArticle(web::Control& parent, std::string name, sql::Query& lookupQuery)
    : TFrameFilter(parent, std::move(name), lookupQuery) {
    SetBounds(0, 0, 751, 40);
    AddLabelAt(*this, "查找", 8, 9, 36);
    edtSearchText = Add<web::Edit>("edtSearchText");
    edtSearchText->SetBounds(46, 8, 321, 24);
    edtSearchText->SetPlaceholder("输入要查找的标题或内容关键字");
    Reset();
}

void TFrameFilterArticle::Search() {
    FilterConditionBuilder conditions;
    std::string caption;
    const std::string& typed = edtSearchText->Text();
    if (!TrimText(typed).empty()) {
        conditions.AddContains({"Articles.Title", "Articles.Note"}, TrimText(typed));
        caption = "关键字：" + typed;
    }
    // A blank keyword adds no term, so the condition leaves the articles unrestricted and the
    // caption is empty.
    Report(conditions.Take(), FoldableHeight(), caption);
}

void TFrameFilterArticle::Reset() { edtSearchText->SetText(""); }

}  // namespace tavrin
