#include "server/App.h"

#include "customers/CustomerRecordScreens.h"
#include "customers/CustomerScreens.h"
#include "reports/ExportGrid.h"
#include "session/FunctionCodes.h"
#include "shell/Application.h"
#include "shell/FrameFunctionTemplate.h"
#include "shell/FunctionRegistry.h"
#include "shell/MainForm.h"
#include "staff/StaffFunctions.h"

#include <mutex>

namespace tavrin {

void RegisterCustomerFieldDialogs();

void RegisterAllFunctions() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Each feature folder registers the frames and dialogs of its
        // functions here as its screens are built.
        RegisterStaffFunctions();
        // The bare lists of the main window (code list, audit log, follow-up
        // query) and the Excel export of every list frame.
        RegisterListFrameFunctions();
        TFrameFunctionTemplate::RegisterExporter(
            [](web::DBGrid& grid, const std::string& title) { ExportGrid(grid, title); });
        RegisterCustomerRecordScreens();
        RegisterCustomerFieldDialogs();
    });
}

void RegisterCustomerFieldDialogs() {
    // The code list edits a code in the code dialog: the type comes from the
    // row (or the filter when adding), the code by its number within the type.
    TFrameFunctionTemplate::RegisterRecordDialog(
        3, [](TFrameFunctionTemplate& frame, const std::string& key, std::function<void(web::ModalResult)> onClosed) {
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

web::AppHooks TavrinAppHooks() {
    RegisterAllFunctions();
    return ShellAppHooks();
}

}  // namespace tavrin
