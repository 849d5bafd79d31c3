/*
 * Shows one follow-up of a customer for adding or editing and saves it together with the
 * customer's own FlowupType. Prepare only stores the key and the customer; UniFormShow then builds
 * the fields, reads the starting values and records in read_ how that went. OnAccept hands read_
 * to RecordMayBeSaved before it writes anything. An empty key_ means an add throughout.
 */
#include "customers/DialogCustomerFlowupInfo.h"

#include "customers/CustomerRecordScreens.h"
#include "fields/UnitCustomFields.h"
#include "platform/sql/Transaction.h"
#include "platform/web/Session.h"
#include "platform/base/ServerLog.h"
#include "session/DbFailure.h"
#include "session/Helpers.h"
#include "session/MainModule.h"

#include <algorithm>

namespace tavrin {
namespace {

using web::MessageKind;
using web::ModalResult;

}  // namespace

TDialogCustomerFlowupInfo::TDialogCustomerFlowupInfo(web::Session& session)
    : TFieldsRecordDialog(session, "DialogCustomerFlowupInfo", kDesignCaption, "CustomerFlowupInfo") {
    OnShow.Connect([this] { UniFormShow(); });
}

TDialogCustomerFlowupInfo::~TDialogCustomerFlowupInfo() = default;

// Must run before the dialog is shown, since UniFormShow chooses between add and edit by the key
// stored here.
void TDialogCustomerFlowupInfo::Prepare(const std::string& key, int64_t customerId, std::string customerName) {
    key_ = key;
    customerId_ = customerId;
    customerName_ = std::move(customerName);
}

void TDialogCustomerFlowupInfo::UniFormShow() {
    SetTitleFor(key_.empty());
    // The fields must exist before SetValues can fill them. If building fails, read_ becomes
    // Failed and no record is read.
    const bool built = BuildFields();
    FitToFields();
    if (!built) {
        read_ = RecordRead::Failed;
        GetSession().MessageDlg(kDbFailedText, MessageKind::Error);
        return;
    }
    try {
        UniQuery1.Close();
        if (!key_.empty()) {
            UniQuery1.SetSQL("select * from CustomerFlowupInfo where ID=:ID");
            UniQuery1.Param("ID") = key_;
        } else {
            // A new follow-up starts on the customer's current follow-up type.
            UniQuery1.SetSQL("select FlowupType from CustomerInfo where ID=:ID");
            UniQuery1.Param("ID") = customerId_;
        }
        UniQuery1.Open();
        if (!UniQuery1.IsEmpty()) TUnitCustomFields::SetValues(*sbCustom, UniQuery1.Data());
        // Only an edit can be Gone: with key "15" and no such row the user is warned, whereas an
        // add is Ready even when the customer query returns nothing.
        read_ = key_.empty() || !UniQuery1.IsEmpty() ? RecordRead::Ready : RecordRead::Gone;
        if (read_ == RecordRead::Gone) GetSession().MessageDlg(kRecordGone, MessageKind::Warning);
    } catch (const std::exception& e) {
        ServerLogTag("customers", "follow-up dialog could not read its record: " + std::string(e.what()));
        read_ = RecordRead::Failed;
        GetSession().MessageDlg(kDbFailedText, MessageKind::Error);
    }
    // Reached after success and after an exception alike, so the query is not left open between
    // showings.
    UniQuery1.Close();
}

// Writes the follow-up, the customer's type and the log entry before one Commit; an exception in
// any of them skips the Commit and returns false.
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
            // Without assignments the statement would have an empty set list, so the update is
            // skipped; the steps after it still run.
            if (!values.empty()) {
                params.emplace_back("ID", key_);
                connection.Execute("update CustomerFlowupInfo set " + values + " where ID=:ID", params);
            }
        } else {
            TUnitCustomFields::MakeSql(*sbCustom, false, values, params);
            const std::string fields = TUnitCustomFields::ParseFields(*sbCustom);
            params.emplace_back("CustomerId", customerId_);
            // CustomerId stands first so the commas work out with no fields at all: the statement
            // is then "insert into CustomerFlowupInfo (CustomerId) values (:CustomerId)". The
            // names from ParseFields and the values from MakeSql must come in the same order.
            connection.Execute("insert into CustomerFlowupInfo (CustomerId" + (fields.empty() ? "" : "," + fields) +
                                   ") values (:CustomerId" + (values.empty() ? "" : "," + values) + ")",
                               params);
        }
        // The customer carries the type of the follow-up saved last.
        if (TUnitCustomFields::GetPanel(*sbCustom, "FlowupType")) {
            // Runs for edits as well as adds. If the form has no FlowupType field, the customer's
            // type stays as it is.
            connection.Execute("update CustomerInfo set FlowupType=:FlowupType where ID=:ID",
                               {{"FlowupType", TUnitCustomFields::GetValue(*sbCustom, "FlowupType")},
                                {"ID", customerId_}});
        }
        module.WriteUserLog(kRecordSaveLogFunction, (key_.empty() ? "添加跟进 " : "修改跟进 ") + customerName_ + " " +
                                                    TUnitCustomFields::GetValue(*sbCustom, "FlowupTime"));
        transaction.Commit();
    } catch (const std::exception& e) {
        ReportDbFailure(GetSession(), "customers",
                        "saving follow-up of customer " + std::to_string(customerId_) + " failed: " + e.what());
        return false;
    }
    return true;
}

}  // namespace tavrin
