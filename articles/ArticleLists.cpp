#include "articles/ArticleLists.h"

#include "articles/ArticleAccess.h"
#include "session/FunctionCodes.h"
#include "session/MainModule.h"
#include "shell/FrameFilterArticle.h"
#include "shell/FrameFunctionTemplate.h"

namespace tavrin {

void RegisterArticleLists() {
    ListKind kind;
    kind.templateType = 10;
    kind.logFunctionCode = funcArticle;
    kind.select = [](const ListContext& list) {
        const TUniMainModule& module = list.module;
        ListSelect s;
        s.columns = "Articles.*,UserInfo.RealName";
        s.from = "Articles";
        s.Lookup("UserInfo", " left join UserInfo on UserInfo.UserCode=Articles.UserCode");
        s.Lookup("ArticleTypeInfo", ArticleTypeJoin());
        // Articles of the types open to the user's department; "admin" reads all.
        s.where = ArticleReadable(module);
        s.order = "Articles.CreateTime desc";
        s.key = "Articles.ID";
        return s;
    };
    kind.createFilter = [](web::Control& parent, sql::Query& lookup) -> TFrameFilter* {
        return parent.Add<TFrameFilterArticle>("FrameFilterArticle", lookup);
    };
    kind.filterFoldable = true;
    kind.DeleteByKey("Articles");
    RegisterListKind(std::move(kind));
}

}  // namespace tavrin
