/*
 * Hooks the message-sending dialog into the customer list screen: the registered callback creates
 * the dialog in that screen's own session, hands it the customer list, then shows it once.
 */
#include "sms/SmsScreens.h"

#include "customers/FrameCustomerInfo.h"
#include "platform/web/Session.h"
#include "sms/DialogSendSms.h"

namespace tavrin {

void RegisterSmsScreens() {
    TFrameCustomerInfo::RegisterTool(TFrameCustomerInfo::Tool::SendSms,
                                     [](TFrameCustomerInfo& screen, std::function<void(web::ModalResult)> onClosed) {
                                         // The session comes from the screen passed in, so one
                                         // process-wide registration serves them all.
                                         auto* dialog = screen.GetSession().CreateForm<TDialogSendSms>();
                                         dialog->Prepare(screen.FrameCustomerList);
                                         dialog->ShowOnce(std::move(onClosed));
                                     });
}

}  // namespace tavrin
