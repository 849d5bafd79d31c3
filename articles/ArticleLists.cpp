/*
 * Describes the article list to the list shell: how its rows are selected, filtered, opened,
 * edited and deleted. The callbacks are stored in one ListKind under funcArticle and called later
 * with the module, frame or connection they work on, so they capture nothing. A row's link hands
 * the row's key to the session's viewer.
 */
#include "articles/ArticleLists.h"

#include "articles/ArticleAccess.h"
#include "articles/FromViewArticle.h"
#include "platform/sql/Statement.h"
#include "platform/web/Session.h"
#include "session/FunctionCodes.h"
#include "session/MainModule.h"
#include "shell/FrameFilterArticle.h"
#include "shell/FrameFunctionTemplate.h"

namespace tavrin {

void RegisterArticleLists() {
    ListKind kind;
    kind.functionCode = funcArticle;
    kind.table = "Articles";
    kind.select = [](const ListContext& list) {
        const TUniMainModule& module = list.module;
        ListSelect s;
        s.columns = "Articles.*,UserInfo.RealName";
        s.from = "Articles";
        s.Lookup("UserInfo", " left join UserInfo on UserInfo.UserCode=Articles.UserCode");
        // s.where names this alias for everyone but "admin", so the join must stay even though no
        // column of it is selected.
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
    // Authors edit their own articles; "admin" edits all.
    kind.canEdit = [](const TUniMainModule& module, const sql::DataSet& rows, int row) {
        // UserCode comes from Articles.* in the select above; TDialogArticle checks the authorship
        // again on saving.
        return module.IsAdmin() || rows.Cell(row, "UserCode").AsString() == module.UserCode;
    };
    kind.rowLinks.push_back({"Note", "ViewArticle", "查看", [](TFrameFunctionTemplate& frame, const std::string& key) {
                                 auto& viewer = frame.GetSession().Single<TFromViewArticle>();
                                 // Prepare must come first: the viewer reads the article when it
                                 // is shown.
                                 viewer.Prepare(key);
                                 viewer.ShowModal();
                             }});
    kind.DeleteByKey();
    // Articles deleted meanwhile (by another user): the user is told that
    // nothing was deleted, and no audit row says otherwise.
    kind.beforeDelete = [](const TUniMainModule&, sql::Connection& connection, const std::vector<std::string>& keys) {
        const sql::Condition which = sql::Condition::In("ID", keys, "ArticleKey");
        sql::DataSet count;
        // One survivor is enough to go on: of keys 5 and 9 with 9 gone the count is 1 and nothing
        // is thrown; with both gone it is 0.
        sql::RunStatement(connection, "select count(*) from Articles" + which.Where(), which.params, &count);
        if (count.RecordCount() == 0 || count.Cell(0, 0).AsInt64(0) == 0)
            throw DeleteRefused("要删除的文章已不存在，可能已被他人删除！");
    };
    RegisterListKind(std::move(kind));
}

}  // namespace tavrin
