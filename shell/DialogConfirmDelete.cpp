#include "shell/DialogConfirmDelete.h"

#include "session/MainModule.h"

namespace tavrin {

TDialogConfirmDelete::TDialogConfirmDelete(web::Session& session)
    : Dialog(session, "DialogConfirmDelete") {
    SetTitle("确认删除");
    SetClosable(true);
    SetCentered(true);
    SetClientSize(329, 175);

    LabelIcon = Add<web::Label>("LabelIcon");
    LabelIcon->SetBounds(24, 28, 50, 35);
    LabelIcon->SetHtml(true);
    LabelIcon->SetCaption(
        "<div class=\"x-component x-box-item x-component-default x-dlg-icon x-message-box-question\" "
        "style=\"width: 50px; height: 35px; margin: 0px; right: auto; left: 0px; top: 0px;\"></div>");

    LabelQuestion = Add<web::Label>("LabelQuestion", "确认要删除以下记录吗？");
    LabelQuestion->SetBounds(84, 30, 220, 22);

    cmbSelectType = Add<web::ComboBox>("cmbSelectType");
    cmbSelectType->SetBounds(84, 66, 200, 26);
    cmbSelectType->SetItems({"当前勾选的记录", "当前查询的所有记录"});
    cmbSelectType->SetItemIndex(kTicked);
    cmbSelectType->OnChange.Connect([this] { ShowCount(); });
    LabelCount = Add<web::Label>("LabelCount");
    LabelCount->SetBounds(84, 98, 220, 20);

    AddButtonBar(*this, {.left = 84, .top = 128, .width = 90, .gap = 20});
    btnOK->SetDefault(true);
    SetAcceptResult(web::ModalResult::Yes);

    OnShow.Connect([this] { UniFormShow(); });
}

void TDialogConfirmDelete::SetGrid(web::DBGrid* grid) { grid_ = grid; }

void TDialogConfirmDelete::UniFormShow() {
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
    const int count = SelectType() == kWholeQuery ? grid_->RowCount() : grid_->TickedCount();
    LabelCount->SetCaption("将删除" + std::to_string(count) + "条记录");
}

}  // namespace tavrin
