/*
 * Adds a customer, edits one, or writes the same changes to many customers of a list. Prepare
 * stores the key, the type for a new customer and the list; UniFormShow builds the fields, reads
 * the record and decides whether the multi-edit row appears. OnAccept checks the request and picks
 * the targets, and Save writes them in one transaction. multiEditFields_ ties the steps together:
 * it decides whether the row is shown, which fields are enabled and which changes are written.
 */
#include "customers/DialogCustomerInfo.h"

#include "customers/CustomerRecordScreens.h"
#include "fields/UnitCustomFields.h"
#include "platform/sql/Transaction.h"
#include "platform/web/Session.h"
#include "platform/base/DateTime.h"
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

TDialogCustomerInfo::TDialogCustomerInfo(web::Session& session)
    : TFieldsRecordDialog(session, "DialogCustomerInfo", kDesignCaption, "CustomerInfo", "pnlMultiEdit") {
    // The base class's footer row serves as the multi-edit panel, so it is configured here rather
    // than created.
    pnlMultiEdit = footerRow;
    pnlMultiEdit->SetHeight(kMultiEditHeight);
    web::SetGridLayout(*pnlMultiEdit, {.columns = {90, 180, 0}, .columnGap = 6, .rowGap = 0, .padding = {0, 0, 0, 6}});
    chkMultiEdit = pnlMultiEdit->Add<web::CheckBox>("chkMultiEdit", "批量修改");
    chkMultiEdit->SetHeight(22);
    chkMultiEdit->OnChange.Connect([this] { chkMultiEditClick(); });
    cmbSelectType = pnlMultiEdit->Add<web::ComboBox>("cmbSelectType");
    cmbSelectType->SetHeight(24);
    cmbSelectType->SetItems({"当前勾选的客户", "当前查询的所有客户"});
    cmbSelectType->SetItemIndex(0);
    cmbSelectType->OnChange.Connect([this] { ShowMultiEditNote(); });
    lblMultiEditNote = pnlMultiEdit->Add<web::Label>("lblMultiEditNote", "");
    lblMultiEditNote->SetStyle("line-height:24px;white-space:nowrap;overflow:hidden;text-overflow:ellipsis;");

    OnShow.Connect([this] { UniFormShow(); });
    ReadMultiEditFields();
}

TDialogCustomerInfo::~TDialogCustomerInfo() = default;

// Collects the fields in use that are marked for multi-edit and have an update name, in their
// display order. A failure is only logged; if nothing was read, the list stays empty and
// UniFormShow keeps the multi-edit row hidden.
void TDialogCustomerInfo::ReadMultiEditFields() {
    multiEditFields_.clear();
    try {
        UniQuery1.Close();
        UniQuery1.SetSQL(
            "select UpdateFieldName from FieldDefines where TableName='CustomerInfo' and IsUse='1' and IsMultiEdit=1 "
            "and UpdateFieldName<>'' order by OrderId");
        UniQuery1.Open();
        for (; !UniQuery1.Eof(); UniQuery1.Next()) multiEditFields_.push_back(UniQuery1.FieldByName("UpdateFieldName").AsString());
    } catch (const std::exception& e) {
        ServerLogTag("customers", std::string("multi-edit fields unreadable: ") + e.what());
    }
    UniQuery1.Close();
}

// Only stores its arguments, so it must come before the showing. The dialog keeps the bare list
// pointer and uses it up to the save, so the list must outlive that. A null list still allows
// adding and editing a single customer.
void TDialogCustomerInfo::Prepare(const std::string& key, int typeId, TFrameFunctionTemplate* list) {
    key_ = key;
    typeId_ = typeId;
    list_ = list;
}

void TDialogCustomerInfo::UniFormShow() {
    read_ = BuildFields() ? RecordRead::Ready : RecordRead::Failed;
    bool multiEdit = false;
    if (read_ == RecordRead::Failed) GetSession().MessageDlg(kDbFailedText, MessageKind::Error);
    SetTitleFor(key_.empty());
    if (!key_.empty() && read_ == RecordRead::Ready) {
        // Assume failure until the row is read: if the query throws, read_ is still Failed when
        // OnAccept passes it on.
        read_ = RecordRead::Failed;
        try {
            UniQuery1.Close();
            UniQuery1.SetSQL("select * from CustomerInfo where ID=:ID");
            UniQuery1.Param("ID") = key_;
            UniQuery1.Open();
            read_ = UniQuery1.IsEmpty() ? RecordRead::Gone : RecordRead::Ready;
            if (read_ == RecordRead::Ready) TUnitCustomFields::SetValues(*sbCustom, UniQuery1.Data());
            else GetSession().MessageDlg(kRecordGone, MessageKind::Warning);
        } catch (const std::exception& e) {
            ReportDbFailure(GetSession(), "customers", "customer " + key_ + " unreadable: " + e.what());
        }
        UniQuery1.Close();
        // Multi-edit is offered only for an existing customer, whose values are the starting point
        // for finding changes, and only if some field allows it.
        multiEdit = !multiEditFields_.empty();
    }
    pnlMultiEdit->SetVisible(multiEdit);
    FitToFields();
    // When the list's page counts as fully ticked, the whole query is preselected instead of the
    // ticked rows. The user can still change the choice.
    if (multiEdit && list_ &&
        TUniMainModule::IsPageFullySelected(list_->UniDBGrid1->TickedCount(), list_->UniDBGrid1->PageSize(),
                                            list_->RecordCount()))
        cmbSelectType->SetItemIndex(1);
    ShowMultiEditNote();
}

// The count is added only for the whole query: with 37 records in the list the note ends in
// "共37位客户".
void TDialogCustomerInfo::ShowMultiEditNote() {
    std::string note = "只改写改动过的字段";
    if (cmbSelectType->ItemIndex() == 1 && list_) note += "，共" + std::to_string(list_->RecordCount()) + "位客户";
    lblMultiEditNote->SetCaption(note);
}

// Ticking the box limits input to the multi-edit fields; clearing it enables the fields again for
// an ordinary edit.
void TDialogCustomerInfo::chkMultiEditClick() {
    if (chkMultiEdit->Checked()) TUnitCustomFields::EnableMultiEditFields(*sbCustom, multiEditFields_);
    else TUnitCustomFields::EnableFields(*sbCustom, true);
}

// Called for Ticked or WholeQuery only. Without a list, or with nothing to change in it, the user
// gets two messages and the save stops. A true result also guarantees that list_ is not null,
// which Save relies on.
bool TDialogCustomerInfo::HaveMultiEditTargets(Targets targets) {
    const bool any = list_ && (targets == Targets::WholeQuery ? list_->RecordCount() > 0
                                                                 : list_->UniDBGrid1->TickedCount() > 0);
    if (!any) {
        GetSession().MessageDlg(kNoCustomerTicked, MessageKind::Warning);
        GetSession().MessageDlg(kChooseCustomers, MessageKind::Info);
    }
    return any;
}

bool TDialogCustomerInfo::OnAccept() {
    if (!RecordMayBeSaved(*sbCustom, read_, key_.empty(), funcCustomer)) return false;
    // The tick alone is not enough: the box may still be ticked while its row is hidden or a new
    // customer is being added, and such a save must affect one record.
    const bool multiEdit = !key_.empty() && pnlMultiEdit->Visible() && chkMultiEdit->Checked();
    if (!multiEdit) return Save(Targets::One);
    if (multiEditFields_.empty()) {
        GetSession().MessageDlg(kNoMultiEditFields, MessageKind::Info);
        return false;
    }
    const Targets targets = cmbSelectType->ItemIndex() == 1 ? Targets::WholeQuery : Targets::Ticked;
    if (!HaveMultiEditTargets(targets)) return false;
    // Save adds the modifier and the time in every case, so without this check an unchanged form
    // would still stamp all the chosen customers as modified.
    if (TUnitCustomFields::ChangedFields(*sbCustom, multiEditFields_).empty()) {
        GetSession().MessageDlg(kNothingChanged, MessageKind::Info);
        return false;
    }
    return Save(targets);
}

// Targets other than One require a non-empty key_ and a non-null list_, both ensured by OnAccept.
// The key then only selects the update branch; the rows written come from the list's selection.
bool TDialogCustomerInfo::Save(Targets targets) {
    const bool multiEdit = targets != Targets::One;
    TUniMainModule& module = *UniMainModule();
    sql::Connection& connection = module.UniConnection1;
    // Taken once, so a new customer gets identical CreateTime and ModifyTime.
    const std::string now = NowText();
    const std::string name = TUnitCustomFields::GetValue(*sbCustom, "Name");
    try {
        sql::Transaction transaction(connection);
        if (!key_.empty()) {
            sql::Params params;
            std::string assignments;
            // Multi-edit writes only what the user changed here: the other
            // customers keep their own values of the untouched fields.
            const std::vector<std::string> changed =
                multiEdit ? TUnitCustomFields::ChangedFields(*sbCustom, multiEditFields_) : std::vector<std::string>{};
            // The null pointer in a single edit means no restriction to changed fields.
            TUnitCustomFields::MakeSql(*sbCustom, true, assignments, params, multiEdit ? &changed : nullptr);
            // The comma is needed only after field assignments; if there are none, the set list
            // starts with ModifyUserCode.
            if (!assignments.empty()) assignments += ",";
            assignments += "ModifyUserCode=:ModifyUserCode,ModifyTime=:ModifyTime";
            params.emplace_back("ModifyUserCode", module.UserCode);
            params.emplace_back("ModifyTime", now);
            if (!multiEdit) {
                params.emplace_back("ID", key_);
                connection.Execute("update CustomerInfo set " + assignments + " where ID=:ID", params);
            } else {
                // The customers as the list showed them (none when its rows
                // changed since); every key is a bound value, in slices.
                const ListSelection chosen = list_->Selection(targets == Targets::WholeQuery
                                                                  ? ListSelection::Kind::WholeQuery
                                                                  : ListSelection::Kind::Ticked);
                // Checked inside the transaction and before the first update, so a changed list
                // ends the save with nothing written.
                chosen.Check(connection);
                // Only customers of the list's query: a tick never reaches
                // a customer the user cannot see.
                chosen.ForEachCondition(connection, [&](const sql::Condition& which) {
                    // Each slice starts from a fresh copy of the shared parameters. Appending to
                    // params itself would carry the keys of the first slice into the statement for
                    // the second.
                    sql::Params sliceParams = params;
                    sliceParams.insert(sliceParams.end(), which.params.begin(), which.params.end());
                    connection.Execute("update CustomerInfo set " + assignments + " where " + chosen.KeyIn("ID", which),
                                       sliceParams);
                });
            }
        } else {
            // The new customer belongs to the user who adds it: UserCode, CreateUserCode and
            // ModifyUserCode all start with the same login.
            sql::Params params{{"TypeId", int64_t{typeId_}},
                               {"UserCode", module.UserCode},
                               {"CreateUserCode", module.UserCode},
                               {"ModifyUserCode", module.UserCode},
                               {"CreateTime", now},
                               {"ModifyTime", now}};
            std::string values = ":TypeId,:UserCode,:CreateUserCode,:ModifyUserCode,:CreateTime,:ModifyTime";
            // Names and values are matched by position, so a column added here needs its
            // placeholder at the same place in values and an entry in params.
            std::string columns = "TypeId,UserCode,CreateUserCode,ModifyUserCode,CreateTime,ModifyTime";
            std::string fieldValues;
            TUnitCustomFields::MakeSql(*sbCustom, false, fieldValues, params);
            const std::string fields = TUnitCustomFields::ParseFields(*sbCustom);
            // With no custom fields both lists keep their six fixed entries and gain no trailing
            // comma.
            if (!fields.empty()) {
                columns += "," + fields;
                values += "," + fieldValues;
            }
            connection.Execute("insert into CustomerInfo (" + columns + ") values (" + values + ")", params);
        }
        // One entry per save, even for a multi-edit, carrying the name in this dialog. It precedes
        // Commit, so an exception while logging leaves the changes uncommitted.
        module.WriteUserLog(kRecordSaveLogFunction, (key_.empty() ? "添加客户 " : "修改客户 ") + name);
        transaction.Commit();
    } catch (const ListChanged& e) {
        // A changed list has its own handler so the user sees its message instead of a database
        // failure.
        GetSession().MessageDlg(e.what(), MessageKind::Warning);
        return false;
    } catch (const std::exception& e) {
        ReportDbFailure(GetSession(), "customers",
                        "saving customer " + (key_.empty() ? std::string("(new)") : key_) + " failed: " + e.what());
        return false;
    }
    return true;
}

}  // namespace tavrin
