#include "shell/DialogConfirmDelete.h"

#include "session/MainModule.h"

namespace tavrin {

TDialogConfirmDelete::TDialogConfirmDelete(web::Session& session)
    : Form(session, "DialogConfirmDelete", web::FormKind::Dialog) {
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

    btnOK = Add<web::Button>("btnOK", "确定");
    btnOK->SetBounds(84, 128, 90, 28);
    btnOK->SetDefault(true);
    btnOK->OnClick.Connect([this] { Close(web::ModalResult::Yes); });
    btnCancel = Add<web::Button>("btnCancel", "取消");
    btnCancel->SetBounds(194, 128, 90, 28);
    btnCancel->OnClick.Connect([this] { Close(web::ModalResult::Cancel); });

    OnShow.Connect([this] { UniFormShow(); });
}

void TDialogConfirmDelete::SetGrid(web::DBGrid* grid) { grid_ = grid; }

void TDialogConfirmDelete::UniFormShow() {
    const bool wholePage =
        grid_ && TUniMainModule::IsPageFullySelected(grid_->TickedCount(), grid_->PageSize(), grid_->RowCount());
    cmbSelectType->SetItemIndex(wholePage ? kWholeQuery : kTicked);
}

}  // namespace tavrin
