#include "customers/CustomerScreens.h"

#include "fields/CustomColumns.h"
#include "fields/DialogSystemCodeInfo.h"
#include "customers/DlgCustomFields.h"
#include "session/MainModule.h"
#include "session/FunctionCodes.h"
#include "shell/MainForm.h"
#include "shell/FunctionRegistry.h"
#include "shell/FrameFunctionTemplate.h"

namespace tavrin {

void ShowCustomFieldsDialog(web::Session& session, uint8_t functionCode,
                            std::function<void(bool fieldsChanged)> onClosed) {
    TUniMainModule* module = UniMainModule();
    if (!module || CustomFieldTableOf(functionCode).empty() || !module->CanOpenFunction(functionCode)) return;
    auto& dialog = session.Single<TDlgCustomFields>();
    dialog.Prepare(functionCode);
    dialog.ShowModal([&dialog, onClosed = std::move(onClosed)](web::ModalResult) {
        if (onClosed) onClosed(dialog.Changed);
    });
}

void ShowSystemCodeDialog(web::Session& session, int codeType, const std::string& code,
                          std::function<void(web::ModalResult)> onClosed) {
    auto& dialog = session.Single<TDialogSystemCodeInfo>();
    dialog.Embedded = false;
    dialog.SelectType(codeType);
    dialog.LoadCode(code);
    dialog.ShowModal(std::move(onClosed));
}

void RegisterCustomerFieldDialogs() {
    // The code list edits a code in the code dialog: the type comes from the
    // row (or the filter when adding), the code by its number within the type.
    TFrameFunctionTemplate::RegisterRecordDialog(
        funcSystemCode, [](TFrameFunctionTemplate& frame, const std::string& key, std::function<void(web::ModalResult)> onClosed) {
            std::string code = key.empty() ? std::string() : frame.ClientDataSet1.FieldByName("Code").AsString();
            ShowSystemCodeDialog(frame.GetSession(), frame.RecordCodeType(), code, std::move(onClosed));
        });
    // The three field definition functions open their dialog; a change of
    // fields sends the user back to sign in.
    for (uint8_t code : {uint8_t(funcCustomerFields), uint8_t(funcFlowupFields), uint8_t(funcUserFields)}) {
        RegisterFunctionDialog(code, [](TMainForm& mainForm, uint8_t functionCode) {
            ShowCustomFieldsDialog(mainForm.GetSession(), functionCode, [&mainForm](bool fieldsChanged) {
                if (fieldsChanged) mainForm.FieldsChanged();
            });
        });
    }
}

}  // namespace tavrin
