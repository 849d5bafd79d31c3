#pragma once
// The knowledge base's filter, in the foldable area: a keyword in the title
// or the content of an article.
#include "shell/FrameFilter.h"

namespace tavrin {

class TFrameFilterArticle : public TFrameFilter {
public:
    TFrameFilterArticle(web::Control& parent, std::string name, sql::Query& lookupQuery);

    // Articles whose title or content contain the keyword, and the caption
    // "关键字：" + the keyword. The keyword goes to the query as a bound
    // value, so that every character in it (also % and _) counts literally.
    void Search() override;
    // Clears the keyword.
    void Reset() override;

    web::Edit* edtSearchText;
};

}  // namespace tavrin
