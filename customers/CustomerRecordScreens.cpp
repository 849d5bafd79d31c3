#include "customers/CustomerRecordScreens.h"

#include "customers/DialogCustomerFlowupInfo.h"
#include "customers/DialogCustomerInfo.h"
#include "customers/FrameCustomerInfo.h"
#include "platform/web/Session.h"
#include "session/FunctionCodes.h"
#include "shell/FrameFunctionTemplate.h"
#include "shell/FunctionRegistry.h"

namespace tavrin {

void RegisterCustomerRecordScreens() {
    RegisterCustomerLists();
    TFrameFunctionTemplate::RegisterRecordDialog(
        6, [](TFrameFunctionTemplate& frame, const std::string& key, std::function<void(web::ModalResult)> onClosed) {
            auto& dialog = frame.GetSession().Single<TDialogCustomerInfo>();
            dialog.Prepare(key, static_cast<int>(frame.ParamValue("TypeId").AsInt(0)), &frame);
            dialog.ShowModal(std::move(onClosed));
        });
    TFrameFunctionTemplate::RegisterRecordDialog(
        8, [](TFrameFunctionTemplate& frame, const std::string& key, std::function<void(web::ModalResult)> onClosed) {
            // Follow-ups belong to a customer: with none chosen there is nothing to add to.
            const int64_t customerId = frame.ParamValue("CustomerId").AsInt64(0);
            if (customerId <= 0) return;
            auto& dialog = frame.GetSession().Single<TDialogCustomerFlowupInfo>();
            dialog.Prepare(key, customerId, frame.ParamValue("CustomerName").AsString());
            dialog.ShowModal(std::move(onClosed));
        });

    FunctionFrameClass screen;
    screen.className = "TFrameCustomerInfo";
    screen.create = [](web::Control& tab, uint8_t, const std::string& name) -> web::Frame* {
        return tab.Add<TFrameCustomerInfo>(name);
    };
    RegisterFunctionFrame(funcCustomer, std::move(screen));
}

}  // namespace tavrin
