#include "customers/DialogCustomerFlowupInfo.h"

#include "customers/CustomerRecordScreens.h"
#include "fields/UnitCustomFields.h"
#include "fields/UnitSystemCode.h"
#include "platform/sql/Transaction.h"
#include "platform/web/Session.h"
#include "platform/base/ServerLog.h"
#include "session/MainModule.h"

#include <algorithm>

namespace tavrin {
namespace {

using web::MessageKind;
using web::ModalResult;

}  // namespace

TDialogCustomerFlowupInfo::TDialogCustomerFlowupInfo(web::Session& session)
    : Dialog(session, "DialogCustomerFlowupInfo"),
      UniQuery1(UniMainModule()->UniConnection1),
      UniQuery2(UniMainModule()->UniConnection1) {
    SetTitle(kDesignCaption);
    SetBorder(true);
    SetClosable(true);
    SetCentered(true);

    pnlBottom = Add<web::Panel>("pnlBottom");
    pnlBottom->SetAlign(web::Align::Bottom);
    pnlBottom->SetHeight(kBottomHeight);
    pnlBottom->SetBorder(false);
    pnlLine = pnlBottom->Add<web::Panel>("pnlLine");
    pnlLine->SetAlign(web::Align::Top);
    pnlLine->SetHeight(2);
    pnlLine->SetBorder(false);
    pnlLine->SetStyle("border-top:1px solid #c0c0c0;border-bottom:1px solid #ffffff");
    AddButtonBar(*pnlBottom, {.left = kClientWidth - 196, .top = 12, .gap = 12});
    btnOK->SetMask("正在保存...");

    sbCustom = Add<web::ScrollBox>("sbCustom");
    sbCustom->SetAlign(web::Align::Client);
    sbCustom->SetWidth(kClientWidth);
    sbCustom->SetStyle("overflow:auto");

    OnShow.Connect([this] { UniFormShow(); });
    UniFormCreate();
}

TDialogCustomerFlowupInfo::~TDialogCustomerFlowupInfo() = default;

void TDialogCustomerFlowupInfo::UniFormCreate() {
    systemCode_ = std::make_unique<TUnitSystemCode>(*this, *sbCustom, UniQuery2);
    BuildFields();
}

void TDialogCustomerFlowupInfo::BuildFields() {
    sbCustom->DeleteChildren();
    int top = 8;
    TUnitCustomFields::CreateCustomFields(UniQuery1, UniQuery2, "CustomerFlowupInfo", *sbCustom,
                                          systemCode_->AddEvent(), systemCode_->EditEvent(),
                                          systemCode_->DeleteEvent(), top, false, false, false);
    int height = top + 8 + kBottomHeight;
    const TUniMainModule* module = UniMainModule();
    const int screen = module && module->ScreenHeight > 0 ? module->ScreenHeight : GetSession().PageHeight();
    if (screen > 0) height = std::min(height, std::max(160, screen - 40));
    SetClientSize(kClientWidth, height);
}

void TDialogCustomerFlowupInfo::Prepare(const std::string& key, int64_t customerId, std::string customerName) {
    key_ = key;
    customerId_ = customerId;
    customerName_ = std::move(customerName);
}

void TDialogCustomerFlowupInfo::UniFormShow() {
    // Every opening starts from the fields' defaults (today for dates).
    BuildFields();
    try {
        UniQuery1.Close();
        if (!key_.empty()) {
            SetTitle(std::string("修改") + kDesignCaption);
            UniQuery1.SetSQL("select * from CustomerFlowupInfo where ID=:ID");
            UniQuery1.Param("ID") = key_;
        } else {
            // A new follow-up starts on the customer's current follow-up type.
            SetTitle(std::string("添加") + kDesignCaption);
            UniQuery1.SetSQL("select FlowupType from CustomerInfo where ID=:ID");
            UniQuery1.Param("ID") = customerId_;
        }
        UniQuery1.Open();
        if (!UniQuery1.IsEmpty()) TUnitCustomFields::SetValues(*sbCustom, UniQuery1.Data());
        read_ = key_.empty() || !UniQuery1.IsEmpty() ? RecordRead::Done : RecordRead::Gone;
        if (read_ == RecordRead::Gone) GetSession().MessageDlg(kRecordGone, MessageKind::Warning);
    } catch (const std::exception& e) {
        ServerLogTag("customers", "follow-up dialog could not read its record: " + std::string(e.what()));
        read_ = key_.empty() ? RecordRead::Done : RecordRead::Failed;
        if (read_ == RecordRead::Failed) GetSession().MessageDlg(kDbFailed, MessageKind::Error);
    }
    UniQuery1.Close();
}

bool TDialogCustomerFlowupInfo::OnAccept() {
    if (!RecordMayBeSaved(*sbCustom, read_, key_.empty(), funcFlowup)) return false;
    TUniMainModule& module = *UniMainModule();
    sql::Connection& connection = module.UniConnection1;
    try {
        sql::Transaction transaction(connection);
        sql::Params params;
        std::string values;
        if (!key_.empty()) {
            TUnitCustomFields::MakeSql(*sbCustom, true, values, params);
            if (!values.empty()) {
                params.emplace_back("ID", key_);
                connection.Execute("update CustomerFlowupInfo set " + values + " where ID=:ID", params);
            }
        } else {
            TUnitCustomFields::MakeSql(*sbCustom, false, values, params);
            const std::string fields = TUnitCustomFields::ParseFields(*sbCustom);
            params.emplace_back("CustomerId", customerId_);
            connection.Execute("insert into CustomerFlowupInfo (CustomerId" + (fields.empty() ? "" : "," + fields) +
                                   ") values (:CustomerId" + (values.empty() ? "" : "," + values) + ")",
                               params);
        }
        // The customer carries the type of the follow-up saved last.
        if (TUnitCustomFields::GetPanel(*sbCustom, "FlowupType")) {
            connection.Execute("update CustomerInfo set FlowupType=:FlowupType where ID=:ID",
                               {{"FlowupType", TUnitCustomFields::GetValue(*sbCustom, "FlowupType")},
                                {"ID", customerId_}});
        }
        module.WriteUserLog(kRecordSaveLogFunction, (key_.empty() ? "添加跟进 " : "修改跟进 ") + customerName_ + " " +
                                                    TUnitCustomFields::GetValue(*sbCustom, "FlowupTime"));
        transaction.Commit();
    } catch (const std::exception& e) {
        ServerLogTag("customers", "saving follow-up of customer " + std::to_string(customerId_) + " failed: " +
                                      e.what());
        GetSession().MessageDlg(kDbFailed, MessageKind::Error);
        return false;
    }
    return true;
}

}  // namespace tavrin
