/*
 * Handles the add, edit and delete icons of the code drop-downs. A click is traced to its field
 * through the icon, and the field to its code type; a modal dialog follows, and its callback
 * updates the drop-down. Add and edit share OpenDialog and reload the list through the query,
 * while delete removes the row with its own statement and drops the entry from the list in memory.
 * The delete click leaves its field and type in members for the confirmation to read.
 */
#include "fields/UnitSystemCode.h"

#include "fields/DialogSystemCodeInfo.h"
#include "platform/web/Session.h"
#include "platform/base/ServerLog.h"
#include "session/MainModule.h"

namespace tavrin {

using web::MessageKind;
using web::ModalResult;

TUnitSystemCode::TUnitSystemCode(web::Form& owner, web::Control& custom, sql::Query& query)
    : sbCustom(&custom), UniQuery1(&query), FOwnerForm(&owner) {}

// The handler keeps a bare pointer to this object, which must outlive any control that can still
// call it; EditEvent and DeleteEvent work alike.
TUnitCustomFields::SystemCodeEvent TUnitSystemCode::AddEvent() {
    return [this](web::Control& sender) { OnAddSystemCodeClick(sender); };
}
TUnitCustomFields::SystemCodeEvent TUnitSystemCode::EditEvent() {
    return [this](web::Control& sender) { OnEditSystemCodeClick(sender); };
}
TUnitCustomFields::SystemCodeEvent TUnitSystemCode::DeleteEvent() {
    return [this](web::Control& sender) { OnDeleteSystemCodeClick(sender); };
}

void TUnitSystemCode::OnAddSystemCodeClick(web::Control& sender) { OpenDialog(sender, false); }

void TUnitSystemCode::OnEditSystemCodeClick(web::Control& sender) { OpenDialog(sender, true); }

void TUnitSystemCode::OpenDialog(web::Control& sender, bool edit) {
    TUniMainModule* module = UniMainModule();
    if (!module) return;
    const std::string field = TUnitCustomFields::GetFieldBySystemCodeBtn(sender);
    const TSystemCodeInfo info = module->FindSystemCodeType(field);
    if (info.Name.empty()) return;
    std::string code;
    if (edit) {
        web::ComboBox* combo = TUnitCustomFields::GetSystemCodeComboBox(*sbCustom, field);
        // The empty entry (0) is no code to edit.
        if (!combo || combo->ItemIndex() < 0 || combo->SelectedValue(0) == 0) return;
        code = std::to_string(combo->SelectedValue(0));
    }
    // The dialog is fetched from the session, not created here, so type, code and title are set at
    // each opening. An empty code means adding.
    auto& dialog = FOwnerForm->GetSession().Single<TDialogSystemCodeInfo>();
    dialog.Embedded = true;
    dialog.SelectType(info._Type);
    dialog.LoadCode(code);
    dialog.SetTitle((edit ? "修改" : "添加") + info.Name);
    dialog.ShowModal([this, &dialog](ModalResult res) { CBConfirmAddSystemCode(dialog, res); });
}

void TUnitSystemCode::CBConfirmAddSystemCode(TDialogSystemCodeInfo& dialog, ModalResult res) {
    if (res != ModalResult::OK || dialog.SelectedType() < 0) return;
    TUniMainModule* module = UniMainModule();
    if (!module) return;
    const int type = dialog.SelectedType();
    // The field comes from the type the dialog ended with, not from the clicked icon, so the list
    // reloaded belongs to the saved code.
    const std::string field = module->GetSystemCodeTypeField(type);
    if (field.empty()) return;
    web::ComboBox* combo = TUnitCustomFields::GetSystemCodeComboBox(*sbCustom, field);
    if (!combo) return;
    const bool editing = !dialog.CodeKey.empty();
    // Read before the reload below refills the list.
    const int selected = combo->ItemIndex();
    // A required field keeps having no empty entry.
    TCustomFieldPanel* panel = TUnitCustomFields::GetPanel(*sbCustom, field);
    const bool addBlank = !(panel && panel->Define().IsNeed);
    TUnitCustomFields::LoadCodeComboBox(*combo, type, addBlank, *UniQuery1);
    // An edited code keeps its position unless the list got shorter: position 4 in a list of 4
    // becomes 3, and an empty list gives -1.
    if (editing)
        combo->SetItemIndex(selected < combo->Count() ? selected : combo->Count() - 1);
    else
        combo->SetItemIndex(combo->Count() - 1);  // the new code has the highest number
}

void TUnitSystemCode::OnDeleteSystemCodeClick(web::Control& sender) {
    TUniMainModule* module = UniMainModule();
    if (!module) return;
    FSystemCodeFld = TUnitCustomFields::GetFieldBySystemCodeBtn(sender);
    const TSystemCodeInfo info = module->FindSystemCodeType(FSystemCodeFld);
    FSystemCodeType = info._Type;
    if (info.Name.empty()) return;
    web::ComboBox* combo = TUnitCustomFields::GetSystemCodeComboBox(*sbCustom, FSystemCodeFld);
    if (!combo || combo->ItemIndex() < 0 || combo->SelectedValue(0) == 0) return;
    FOwnerForm->GetSession().MessageDlg("确认要删除该" + info.Name + "吗？", MessageKind::Confirm,
                                        [this](ModalResult res) { CBConfirmDeleteSystemCode(res); });
}

void TUnitSystemCode::CBConfirmDeleteSystemCode(ModalResult res) {
    if (res != ModalResult::Yes) return;
    web::ComboBox* combo = TUnitCustomFields::GetSystemCodeComboBox(*sbCustom, FSystemCodeFld);
    if (!combo || combo->ItemIndex() < 0) return;
    const int index = combo->ItemIndex();
    const int64_t code = combo->SelectedValue(0);
    if (code == 0) return;
    try {
        // Both conditions are needed to confine the delete to this field's type. On failure the
        // drop-down stays as it was.
        UniQuery1->GetConnection().Execute("delete from SystemCodeInfo where Code=:Code and Type=:Type",
                                           {{"Code", std::to_string(code)}, {"Type", FSystemCodeType}});
    } catch (const std::exception& e) {
        ServerLogTag("codes", std::string("deleting a code failed: ") + e.what());
        return;
    }
    web::StringList items;
    std::vector<int64_t> values;
    // Texts and values are copied in step, so they stay paired: values 0, 3, 7 with index 1 become
    // 0, 7, and the first entry is selected.
    for (int i = 0; i < combo->Count(); ++i) {
        if (i == index) continue;
        items.push_back(combo->Items()[i]);
        values.push_back(combo->ItemValue(i));
    }
    combo->SetItems(std::move(items), std::move(values));
    combo->SetItemIndex(combo->Count() > 0 ? 0 : -1);
}

}  // namespace tavrin
