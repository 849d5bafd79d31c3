#pragma once
// What the customers folder opens for other screens: the field definition
// dialogs of the main window's menu and the code dialog of the code list.
#include "platform/web/Session.h"
#include "platform/web/Types.h"

#include <cstdint>
#include <functional>
#include <string>

namespace tavrin {

// Shows TDlgCustomFields modally for funcCustomerFields, funcFlowupFields
// or funcUserFields. `onClosed` runs after it closed, with true when fields
// were added, deleted, moved or renamed (the main window then tells the
// user "字段已改变，需要重新登录！" and returns to the sign-in form). Does
// nothing for other functions or when the user may not open the function.
void ShowCustomFieldsDialog(web::Session& session, uint8_t functionCode,
                            std::function<void(bool fieldsChanged)> onClosed);

// Shows TDialogSystemCodeInfo modally as the code list opens it: `codeType`
// preselected, `code` the number of the code to edit ("" to add one).
// `onClosed` gets the dialog's result (OK after a save).
void ShowSystemCodeDialog(web::Session& session, int codeType, const std::string& code,
                          std::function<void(web::ModalResult)> onClosed);

// Registers the code list's record dialog and the three field definition
// functions of the main window's menu.
void RegisterCustomerFieldDialogs();

}  // namespace tavrin
