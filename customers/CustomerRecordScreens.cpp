/*
 * Decides whether a record dialog may write, and connects the customer screen, its dialogs and its
 * tools to the shared registries. Registration only stores callbacks under a function code or
 * tool; no dialog is built until a user's action runs one. The callback then takes the dialog from
 * the session of the calling frame, prepares it and shows it, handing `onClosed` on so that the
 * caller learns the result. RecordMayBeSaved stands apart from this path and keeps no state
 * between calls.
 */
#include "customers/CustomerRecordScreens.h"

#include "customers/DialogAlertCustomer.h"
#include "customers/DialogCustomerFlowupInfo.h"
#include "customers/DialogCustomerInfo.h"
#include "customers/DialogImportCustomer.h"
#include "customers/FrameCustomerInfo.h"
#include "fields/UnitCustomFields.h"
#include "session/MainModule.h"
#include "platform/web/Session.h"
#include "session/FunctionCodes.h"
#include "session/Helpers.h"
#include "shell/FrameFunctionTemplate.h"
#include "shell/FunctionRegistry.h"

namespace tavrin {

// The checks run from the read to the rights to the field values and stop at the first that fails,
// so the user sees one message at a time.
bool RecordMayBeSaved(web::Control& fields, RecordRead read, bool adding, uint8_t functionCode) {
    web::Session& session = fields.GetSession();
    // A record that could not be read is never written from empty fields.
    if (read == RecordRead::Gone) {
        session.MessageDlg(kRecordGoneText, web::MessageKind::Warning);
        return false;
    }
    if (read == RecordRead::Failed) {
        session.MessageDlg(kDbFailedText, web::MessageKind::Error);
        return false;
    }
    // Rights are fetched on each call, so a right withdrawn while the dialog is open stops the
    // save.
    const TFunctionRights rights = UniMainModule()->GetRights(functionCode);
    if (adding ? !rights.Add : !rights.Edit) {
        session.MessageDlg(kNoRightText, web::MessageKind::Warning);
        return false;
    }
    std::string warning;
    // CheckValues fills `warning` with the text to show when it returns false.
    if (!TUnitCustomFields::CheckValues(fields, warning)) {
        session.MessageDlg(warning, web::MessageKind::Warning);
        return false;
    }
    return true;
}

void RegisterCustomerRecordScreens() {
    RegisterCustomerLists();
    TFrameFunctionTemplate::RegisterRecordDialog(
        funcCustomer, [](TFrameFunctionTemplate& frame, const std::string& key, std::function<void(web::ModalResult)> onClosed) {
            auto* dialog = frame.GetSession().CreateForm<TDialogCustomerInfo>();
            // A frame without a TypeId passes 0.
            dialog->Prepare(key, static_cast<int>(frame.ParamValue("TypeId").AsInt(0)), &frame);
            dialog->ShowOnce(std::move(onClosed));
        });
    TFrameFunctionTemplate::RegisterRecordDialog(
        funcFlowup, [](TFrameFunctionTemplate& frame, const std::string& key, std::function<void(web::ModalResult)> onClosed) {
            // Follow-ups belong to a customer: with none chosen there is nothing to add to.
            const int64_t customerId = frame.ParamValue("CustomerId").AsInt64(0);
            // A missing CustomerId reads as 0 and ends here too; no dialog opens and `onClosed` is
            // not called.
            if (customerId <= 0) return;
            auto* dialog = frame.GetSession().CreateForm<TDialogCustomerFlowupInfo>();
            dialog->Prepare(key, customerId, frame.ParamValue("CustomerName").AsString());
            dialog->ShowOnce(std::move(onClosed));
        });

    // 分配 of the customer list: hand customers to another staff member.
    TFrameCustomerInfo::RegisterTool(TFrameCustomerInfo::Tool::Assign,
                                     [](TFrameCustomerInfo& screen, std::function<void(web::ModalResult)> onClosed) {
                                         auto& dialog = screen.GetSession().Single<TDialogAlertCustomer>();
                                         // The dialog works on the screen's own customer list, so
                                         // it must be given that list before each showing.
                                         dialog.Prepare(screen.FrameCustomerList);
                                         dialog.ShowModal(std::move(onClosed));
                                     });
    // 导入 of the customer list: customers from an Excel workbook.
    TFrameCustomerInfo::RegisterTool(TFrameCustomerInfo::Tool::Import,
                                     [](TFrameCustomerInfo& screen, std::function<void(web::ModalResult)> onClosed) {
                                         auto& dialog = screen.GetSession().Single<TDialogImportCustomer>();
                                         dialog.ShowModal(std::move(onClosed));
                                     });

    FunctionFrameClass screen;
    screen.className = "TFrameCustomerInfo";
    screen.create = [](web::Control& tab, uint8_t, const std::string& name) -> web::Frame* {
        return tab.Add<TFrameCustomerInfo>(name);
    };
    // The callback ignores the function code it receives, as this screen is registered for
    // funcCustomer alone.
    RegisterFunctionFrame(funcCustomer, std::move(screen));
}

}  // namespace tavrin
