#include "customers/DialogAlertCustomer.h"

#include "platform/web/Layout.h"

#include "platform/base/ServerLog.h"
#include "platform/sql/Statement.h"
#include "platform/sql/Transaction.h"
#include "platform/web/Session.h"
#include "session/DbFailure.h"
#include "session/Helpers.h"
#include "session/FunctionCodes.h"
#include "session/MainModule.h"
#include "shell/FrameFunctionTemplate.h"
#include "staff/FrameUserInfo.h"

#include <algorithm>
#include <charconv>

namespace tavrin {
namespace {

using web::MessageKind;

// A whole number >= 1 typed into a row box; 0 for anything else.
int64_t RowNumber(const std::string& text) {
    int64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    return ec == std::errc() && end == text.data() + text.size() && n >= 1 ? n : 0;
}

// The new owner takes the customers; each keeps who had it before. (The
// assignments of one UPDATE run left to right, so FromUserCode gets the
// owner before the change.)
constexpr const char* kAssign = "update CustomerInfo set FromUserCode=UserCode,UserCode=:NewOwner where ";

}  // namespace

TDialogAlertCustomer::TDialogAlertCustomer(web::Session& session) : Dialog(session, "DialogAlertCustomer") {
    SetTitle("分配客户");
    SetClientSize(743, 459);

    pnlBottom = Add<web::Panel>("pnlBottom");
    pnlBottom->SetAlign(web::Align::Bottom);
    pnlBottom->SetHeight(51);
    pnlBottom->SetBorder(false);
    // Whose customers, the row range, and the pair on the right: one row.
    web::SetGridLayout(*pnlBottom, {.columns = {170, 240, 0, 80, 80}, .columnGap = 8, .rowGap = 6,
                                    .padding = {12, 12, 16, 10}});
    cmbSelectType = pnlBottom->Add<web::ComboBox>("cmbSelectType");
    cmbSelectType->SetHeight(26);
    cmbSelectType->SetItems({"当前勾选的客户", "当前查询的所有客户", "指定行"});
    cmbSelectType->SetItemIndex(kTicked);
    cmbSelectType->OnChange.Connect([this] { cmbSelectTypeChange(); });
    UniPanelSetRows = pnlBottom->Add<web::Panel>("UniPanelSetRows");
    UniPanelSetRows->SetHeight(26);
    UniPanelSetRows->SetBorder(false);
    web::SetGridLayout(*UniPanelSetRows, {.columns = {100, 20, 100}, .columnGap = 6, .rowGap = 0, .reflow = false});
    edtRowStart = UniPanelSetRows->Add<web::Edit>("edtRowStart");
    edtRowStart->SetNumber(true);
    lblTo = UniPanelSetRows->Add<web::Label>("lblTo", "至");
    lblTo->SetStyle("line-height:26px;text-align:center;");
    edtRowEnd = UniPanelSetRows->Add<web::Edit>("edtRowEnd");
    edtRowEnd->SetNumber(true);
    for (auto& child : UniPanelSetRows->Children()) web::SetCell(*child, {});
    AddButtonBar(*pnlBottom, {.okCaption = "分配", .cancelCaption = "返回"});
    web::SetCell(*cmbSelectType, {});
    web::SetCell(*UniPanelSetRows, {});
    web::SetCell(*btnOK, {.column = 4, .keepWidth = true});
    web::SetCell(*btnCancel, {.keepWidth = true});
    btnOK->SetMask("正在处理中...");

    FrameUserInfo = Add<TFrameUserInfo>("FrameUserInfo");
    FrameUserInfo->SetAlign(web::Align::Client);

    OnShow.Connect([this] { UniFormShow(); });
    UniFormCreate();
}

void TDialogAlertCustomer::UniFormCreate() {
    TFrameFunctionTemplate& staff = *FrameUserInfo->FrameUserList;
    // Only the choice of a staff member: no toolbar, no filter, no login names.
    staff.PanelTools->SetVisible(false);
    auto& columns = staff.UniDBGrid1->Columns();
    if (columns.size() > 1) columns[1].visible = false;
    cmbSelectTypeChange();
}

void TDialogAlertCustomer::Prepare(TFrameFunctionTemplate* customers) { customers_ = customers; }

void TDialogAlertCustomer::UniFormShow() {
    // Staff may have come or gone since the last opening; no one is chosen.
    FrameUserInfo->FrameUserList->RefreshList();
    const int rows = customers_ ? customers_->RecordCount() : 0;
    const bool wholePage = customers_ && TUniMainModule::IsPageFullySelected(customers_->UniDBGrid1->TickedCount(),
                                                                             customers_->UniDBGrid1->PageSize(), rows);
    cmbSelectType->SetItemIndex(wholePage ? kWholeQuery : kTicked);
    edtRowStart->SetText("1");
    edtRowEnd->SetText("1");
    edtRowStart->SetHint("1 - " + std::to_string(rows));
    edtRowEnd->SetHint("1 - " + std::to_string(rows));
    cmbSelectTypeChange();
}

void TDialogAlertCustomer::cmbSelectTypeChange() { UniPanelSetRows->SetVisible(cmbSelectType->ItemIndex() == kRows); }

std::string TDialogAlertCustomer::NewOwner() {
    TFrameFunctionTemplate& staff = *FrameUserInfo->FrameUserList;
    const ListSelection ticked = staff.Selection(ListSelection::Kind::Ticked);
    std::string owner;
    if (ticked.keys.size() == 1) {
        // Only someone the staff list shows (current staff the user may see).
        const sql::Condition which = ticked.Within(ticked.keys);
        sql::DataSet row;
        sql::RunStatement(UniMainModule()->UniConnection1, "select UserInfo.UserCode" + ticked.From(which, "UserInfo.UserCode"),
                          which.params, &row);
        if (row.RecordCount() == 1) owner = row.Cell(0, 0).AsString();
    }
    if (owner.empty()) GetSession().MessageDlg(kChooseOneStaff, MessageKind::Info);
    return owner;
}

bool TDialogAlertCustomer::OnAccept() {
    web::Session& session = GetSession();
    TUniMainModule& module = *UniMainModule();
    if (!customers_) return false;
    TFrameFunctionTemplate& list = *customers_;
    try {
        const std::string owner = NewOwner();
        if (owner.empty()) return false;

        const int type = cmbSelectType->ItemIndex();
        int64_t first = 0, last = 0;
        if (type == kTicked && list.UniDBGrid1->TickedCount() == 0) {
            session.MessageDlg(kNoCustomerTicked, MessageKind::Info);
            return false;
        }
        if (type == kRows) {
            first = RowNumber(edtRowStart->Text());
            last = RowNumber(edtRowEnd->Text());
            if (first == 0 || last < first) {
                session.MessageDlg(kBadRange, MessageKind::Info);
                return false;
            }
            if (list.RecordCount() < first) {
                session.MessageDlg(kRangeBeyondEnd, MessageKind::Info);
                return false;
            }
        }
        // The right counts as it is now, not as it was when the list opened.
        if (!module.CanAssign(funcCustomer)) {
            session.MessageDlg(kNoRightText, MessageKind::Warning);
            return false;
        }

        // The customers as the list showed them; when the list's rows
        // changed since it read them, nothing is assigned.
        const ListSelection chosen = type == kTicked       ? list.Selection(ListSelection::Kind::Ticked)
                                     : type == kWholeQuery ? list.Selection(ListSelection::Kind::WholeQuery)
                                                           : list.Selection(ListSelection::Kind::Rows, first, last);
        sql::Connection& connection = module.UniConnection1;
        sql::Transaction transaction(connection);
        chosen.Check(connection);
        // Only customers of the list's query: a tick never reaches a
        // customer the user cannot see. The whole query as checked (its
        // rows locked) is one statement.
        chosen.ForEachCondition(connection, [&](const sql::Condition& which) {
            sql::Params params = which.params;
            params.emplace_back("NewOwner", owner);
            connection.Execute(std::string(kAssign) + chosen.KeyIn("ID", which), params);
        });
        transaction.Commit();
    } catch (const ListChanged& e) {
        session.MessageDlg(e.what(), MessageKind::Warning);
        return false;
    } catch (const std::exception& e) {
        ReportDbFailure(session, "customers", std::string("assigning customers failed: ") + e.what());
        return false;
    }
    return true;
}

}  // namespace tavrin
