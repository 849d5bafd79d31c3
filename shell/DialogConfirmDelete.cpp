/*
 * Asks which records a batch deletion should take and shows how many that is; it deletes nothing
 * itself. The caller passes the list with SetGrid before showing the dialog, and reads
 * SelectType() after a Yes. Showing it preselects a choice from the grid's ticks, and each change
 * of choice recounts.
 */
#include "shell/DialogConfirmDelete.h"

#include "session/MainModule.h"

namespace tavrin {

TDialogConfirmDelete::TDialogConfirmDelete(web::Session& session)
    : RecordDialog(session, "DialogConfirmDelete",
                   {.title = "确认删除",
                    .clientWidth = 329,
                    .rows = {.columns = {50, 0}, .columnGap = 10, .rowGap = 0, .padding = {24, 24, 16, 8}},
                    .saveMask = {}}) {
    // The question icon beside the question, the choice and the count.
    LabelIcon = AddCell<web::Label>({}, "LabelIcon");
    LabelIcon->SetHeight(35);
    LabelIcon->SetHtml(true);
    LabelIcon->SetCaption(
        "<div class=\"x-component x-box-item x-component-default x-dlg-icon x-message-box-question\" "
        "style=\"width: 50px; height: 35px; margin: 0px; right: auto; left: 0px; top: 0px;\"></div>");
    auto* question = AddCell<web::Panel>({}, "pnlQuestion");
    question->SetBorder(false);
    web::SetGridLayout(*question, {.columns = {0}, .rowGap = 8, .padding = {0, 2, 0, 0}});
    LabelQuestion = question->Add<web::Label>("LabelQuestion", "确认要删除以下记录吗？");
    cmbSelectType = question->Add<web::ComboBox>("cmbSelectType");
    cmbSelectType->SetWidth(200);
    cmbSelectType->SetHeight(26);
    // The order carries meaning: the positions must match kTicked (0) and kWholeQuery (1).
    cmbSelectType->SetItems({"当前勾选的记录", "当前查询的所有记录"});
    cmbSelectType->SetItemIndex(kTicked);
    cmbSelectType->OnChange.Connect([this] { ShowCount(); });
    LabelCount = question->Add<web::Label>("LabelCount");
    for (web::Control* c : std::initializer_list<web::Control*>{LabelQuestion, cmbSelectType, LabelCount})
        web::SetCell(*c, {});

    btnOK->SetDefault(true);
    // Accepting closes with Yes, which is what a caller has to test for.
    SetAcceptResult(web::ModalResult::Yes);
    FitHeight(BodyHeight());

    OnShow.Connect([this] { UniFormShow(); });
}

void TDialogConfirmDelete::SetGrid(web::DBGrid* grid) { grid_ = grid; }

void TDialogConfirmDelete::UniFormShow() {
    // Without a grid this is false, so the narrower choice, the ticked rows, is preselected.
    const bool wholePage =
        grid_ && TUniMainModule::IsPageFullySelected(grid_->TickedCount(), grid_->PageSize(), grid_->RowCount());
    cmbSelectType->SetItemIndex(wholePage ? kWholeQuery : kTicked);
    ShowCount();
}

void TDialogConfirmDelete::ShowCount() {
    if (!grid_) {
        LabelCount->SetCaption("");
        return;
    }
    // With 3 rows ticked in a query of 57, the caption says 3 or 57 depending on the choice.
    const int count = SelectType() == kWholeQuery ? grid_->RowCount() : grid_->TickedCount();
    LabelCount->SetCaption("将删除" + std::to_string(count) + "条记录");
}

}  // namespace tavrin
