#include "customers/CustomerScreens.h"

#include "customers/CustomColumns.h"
#include "customers/DialogSystemCodeInfo.h"
#include "customers/DlgCustomFields.h"
#include "session/MainModule.h"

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

}  // namespace tavrin
