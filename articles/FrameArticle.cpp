/*
 * Joins the type list on the left to the article list on the right. Choosing a type runs
 * lstArticleTypeChange, which narrows the right list with a fixed filter, leaves the type's code
 * in the parameter "TypeId" for the add dialog, and reloads. Changes to the types themselves
 * reload the left list first and then go through the same method, so both sides agree. The edit
 * button follows the current row through a single method. The registration at the end ties the
 * list, the record dialog and this frame to funcArticle.
 */
#include "articles/FrameArticle.h"

#include "articles/ArticleLists.h"
#include "articles/DialogArticle.h"
#include "articles/DialogArticleType.h"
#include "platform/base/ServerLog.h"
#include "platform/web/Session.h"
#include "session/FunctionCodes.h"
#include "session/MainModule.h"
#include "shell/FrameFilter.h"
#include "shell/FunctionRegistry.h"

namespace tavrin {

TFrameArticle::TFrameArticle(web::Control& parent, std::string name)
    : Frame(parent, std::move(name)), UniQuery1(UniMainModule()->UniConnection1) {
    SetBorder(false);
    TUniMainModule& module = *UniMainModule();

    pnlTypes = Add<web::Panel>("pnlTypes");
    pnlTypes->SetAlign(web::Align::Left);
    pnlTypes->SetWidth(200);
    pnlTypes->SetBorder(true);
    // On a phone the side stands above the list, folded to its title.
    pnlTypes->SetCls("t-phone-fold");
    pnlTypeTitle = pnlTypes->Add<web::Panel>("pnlTypeTitle");
    pnlTypeTitle->SetAlign(web::Align::Top);
    pnlTypeTitle->SetHeight(34);
    pnlTypeTitle->SetBorder(false);
    lblTypeTitle = pnlTypeTitle->Add<web::Label>("lblTypeTitle", "知识分类");
    lblTypeTitle->SetBounds(8, 8, 80, 20);
    lblTypeTitle->SetFontBold(true);
    auto icon = [this](const char* name, const char* iconName, const char* hint, int left) {
        auto* b = pnlTypeTitle->Add<web::Button>(name, std::string("<i class=\"icon-") + iconName + "\"></i>");
        b->SetBounds(left, 5, 26, 24);
        b->SetHint(hint);
        b->SetFontColor("rgb(56,146,211)");
        return b;
    };
    btnAddArticleType = icon("btnAddArticleType", "plus", "添加", 110);
    btnEditArticleType = icon("btnEditArticleType", "edit", "修改", 138);
    btnDeleteArticleType = icon("btnDeleteArticleType", "remove", "删除", 166);
    // This governs visibility alone: the type dialog and the delete handler test the same rights
    // again when they write.
    btnAddArticleType->SetVisible(module.CanAdd(funcArticleType));
    btnEditArticleType->SetVisible(module.CanEdit(funcArticleType));
    btnDeleteArticleType->SetVisible(module.CanDelete(funcArticleType));
    btnAddArticleType->OnClick.Connect([this] { btnAddArticleTypeClick(); });
    btnEditArticleType->OnClick.Connect([this] { btnEditArticleTypeClick(); });
    btnDeleteArticleType->OnClick.Connect([this] { btnDeleteArticleTypeClick(); });

    lstArticleType = pnlTypes->Add<kit::TLumoUniListBox>("lstArticleType");
    lstArticleType->SetAlign(web::Align::Client);
    lstArticleType->OnChange.Connect([this] { lstArticleTypeChange(); });

    FrameArticleList = Add<TFrameFunctionTemplate>("FrameArticleList");
    FrameArticleList->SetAlign(web::Align::Client);
    FrameArticleList->SetRightsOf(funcArticle);
    FrameArticleList->SetListKind(funcArticle);
    FrameArticleList->OnRowChange.Connect([this] { FrameArticleListAfterScroll(); });
    // Every reload may make another row current (after a save or a
    // deletion, a refresh, a search): the edit button follows it.
    FrameArticleList->OnDataChanged = [this](TFrameFunctionTemplate&) { FrameArticleListAfterScroll(); };
    FrameArticleList->btnRefresh->OnClick.Connect([this] { FrameArticleListAfterScroll(); });
    if (TFrameFilter* filter = FrameArticleList->Filter()) {
        // Wraps the handler already there instead of replacing it: the old one is moved into the
        // closure and runs first, so the button is judged after the search. Dropping the call to
        // `search` would lose that handler's work.
        filter->OnSearch = [this, search = std::move(filter->OnSearch)](TFrameFilter& sender,
                                                                        const sql::Condition& condition, int height,
                                                                        const std::string& caption) {
            if (search) search(sender, condition, height, caption);
            FrameArticleListAfterScroll();
        };
    }

    // The types must be loaded before index 0 ("全部") can be chosen, and the last call shows the
    // list for that choice.
    LoadArticleTypes();
    lstArticleType->SetItemIndex(0);
    lstArticleTypeChange();
}

// Item 0 is put in after loading, in names and values alike, so that both stay parallel; its value
// 0 means no type. Callers choose an index afterwards.
void TFrameArticle::LoadArticleTypes() {
    StringList types;
    UniMainModule()->LoadSystemCodes(types, 7, nullptr, false, &UniQuery1);
    types.items.insert(types.items.begin(), "全部");
    types.values.insert(types.values.begin(), 0);
    lstArticleType->SetItems(types.items, types.values);
}

// Both "nothing selected" (-1) and "全部" (0) give 0.
int64_t TFrameArticle::SelectedTypeCode() const {
    return lstArticleType->ItemIndex() >= 1 ? lstArticleType->ItemValue(lstArticleType->ItemIndex()) : 0;
}

void TFrameArticle::lstArticleTypeChange() {
    const int64_t code = SelectedTypeCode();
    // An empty condition lifts the filter, so code 0 lists the articles of all types the user may
    // read.
    FrameArticleList->SetFixedFilter(
        code != 0 ? sql::Condition("Articles.TypeId=:ArticleTypeId", {{"ArticleTypeId", code}}) : sql::Condition());
    // Read back by the record dialog's opener in RegisterArticleScreens to preselect the type of a
    // new article.
    FrameArticleList->SetParam("TypeId", std::to_string(code));
    // ShowList opens the list once; later choices reload it. The filter is set above so that the
    // first load already uses it.
    if (!listOpened_) {
        listOpened_ = true;
        FrameArticleList->ShowList();
    } else {
        FrameArticleList->RefreshList();
    }
    FrameArticleListAfterScroll();
}

// Enables editing for "admin", even on an empty list, and for others only on a current row of
// their own. It governs the button alone; TDialogArticle::EditRefusal checks the stored row on
// saving.
void TFrameArticle::FrameArticleListAfterScroll() {
    TUniMainModule& module = *UniMainModule();
    bool own = module.IsAdmin();
    sql::DataSet& rows = FrameArticleList->ClientDataSet1;
    if (!own && rows.Active() && rows.RecordCount() > 0 && rows.FieldIndex("UserCode") >= 0)
        own = rows.FieldByName("UserCode").AsString() == module.UserCode;
    FrameArticleList->btnEdit->SetEnabled(own);
}

void TFrameArticle::OpenTypeDialog(const std::string& code, bool adding) {
    auto& dialog = GetSession().Single<TDialogArticleType>();
    dialog.Embedded = true;
    dialog.SelectType(7);
    dialog.LoadCode(code);
    dialog.SetTitle(adding ? "添加知识分类" : "修改知识分类");
    // Taken before the dialog opens, as reloading replaces the items. With 5 entries afterwards, a
    // remembered 2 is chosen again; -1 (adding) or 6 gives the last, index 4.
    const int remembered = adding ? -1 : lstArticleType->ItemIndex();
    dialog.ShowModal([this, remembered](web::ModalResult result) {
        if (result != web::ModalResult::OK) return;
        LoadArticleTypes();
        lstArticleType->SetItemIndex(remembered >= 0 && remembered < lstArticleType->Count() ? remembered
                                                                                              : lstArticleType->Count() - 1);
        lstArticleTypeChange();
    });
}

void TFrameArticle::btnAddArticleTypeClick() { OpenTypeDialog("", true); }

void TFrameArticle::btnEditArticleTypeClick() {
    // Index 0 is "全部", which is no stored type.
    if (lstArticleType->ItemIndex() < 1) return;
    OpenTypeDialog(std::to_string(SelectedTypeCode()), false);
}

void TFrameArticle::btnDeleteArticleTypeClick() {
    const int index = lstArticleType->ItemIndex();
    if (index < 1) return;
    // Fixed at the click: the answer deletes the type the question was about, even if the
    // selection has moved since.
    const int64_t code = SelectedTypeCode();
    GetSession().MessageDlg(
        std::string("确认要删除该") + "知识分类" + "吗？", web::MessageKind::Confirm, [this, code](web::ModalResult answer) {
            if (answer != web::ModalResult::Yes) return;
            TUniMainModule& module = *UniMainModule();
            if (!module.CanDelete(funcArticleType)) return;  // the right counts at the moment of writing
            try {
                // Type=7 keeps a code of another type with the same number from being deleted.
                module.UniConnection1.Execute("delete from SystemCodeInfo where Code=:Code and Type=7",
                                              {{"Code", std::to_string(code)}});
            } catch (const std::exception& e) {
                ServerLogTag("articles", std::string("deleting an article type failed: ") + e.what());
                return;
            }
            LoadArticleTypes();
            lstArticleType->SetItemIndex(0);
            lstArticleTypeChange();
        });
}

void RegisterArticleScreens() {
    RegisterArticleLists();
    TFrameFunctionTemplate::RegisterRecordDialog(
        funcArticle, [](TFrameFunctionTemplate& frame, const std::string& key, std::function<void(web::ModalResult)> onClosed) {
            auto& dialog = frame.GetSession().Single<TDialogArticle>();
            // An empty key adds, and the type comes from "TypeId". An edit passes 0, as the dialog
            // takes the type from the article's row.
            dialog.Prepare(key, key.empty() ? frame.ParamValue("TypeId").AsInt64(0) : 0);
            dialog.ShowModal(std::move(onClosed));
        });
    FunctionFrameClass screen;
    screen.className = "TFrameArticle";
    screen.create = [](web::Control& tab, uint8_t, const std::string& name) -> web::Frame* {
        return tab.Add<TFrameArticle>(name);
    };
    RegisterFunctionFrame(funcArticle, std::move(screen));
}

}  // namespace tavrin
