#include "customers/FrameCustomerInfo.h"

#include "customers/FrameCustomeFlowup.h"
#include "fields/UnitCustomFields.h"
#include "platform/web/Session.h"
#include "session/Helpers.h"
#include "session/MainModule.h"
#include "shell/FrameFunctionTemplate.h"

#include <map>
#include <mutex>

namespace tavrin {
namespace {

struct ToolRegistry {
    std::mutex mutex;
    std::map<TFrameCustomerInfo::Tool, TFrameCustomerInfo::ToolOpener> openers;
};

ToolRegistry& Tools() {
    static ToolRegistry registry;
    return registry;
}

TFrameCustomerInfo::ToolOpener FindTool(TFrameCustomerInfo::Tool tool) {
    ToolRegistry& r = Tools();
    std::lock_guard lock(r.mutex);
    auto it = r.openers.find(tool);
    return it == r.openers.end() ? TFrameCustomerInfo::ToolOpener{} : it->second;
}

}  // namespace

void TFrameCustomerInfo::RegisterTool(Tool tool, ToolOpener opener) {
    ToolRegistry& r = Tools();
    std::lock_guard lock(r.mutex);
    if (opener) r.openers[tool] = std::move(opener);
    else r.openers.erase(tool);
}

TFrameCustomerInfo::TFrameCustomerInfo(web::Control& parent, std::string name)
    : Frame(parent, std::move(name)), UniQuery1(UniMainModule()->UniConnection1) {
    SetBorder(false);
    pnlClient = Add<web::Panel>("pnlClient");
    pnlClient->SetAlign(web::Align::Client);
    pnlClient->SetBorder(false);

    // Bottom-aligned controls stack upwards in creation order: the detail
    // area first, the splitter above it, the list fills the rest.
    UniPanelDetails = pnlClient->Add<web::Panel>("UniPanelDetails");
    UniPanelDetails->SetAlign(web::Align::Bottom);
    UniPanelDetails->SetHeight(kDetailsHeight);
    UniPanelDetails->SetBorder(false);
    // On a phone the details fold to their tabs under the list (a tap on a tab opens them).
    UniPanelDetails->SetCls("t-phone-fold");
    UniSplitter2 = pnlClient->Add<web::Splitter>("UniSplitter2");
    UniSplitter2->SetAlign(web::Align::Bottom);
    UniSplitter2->SetHeight(6);
    FrameCustomerList = pnlClient->Add<TFrameFunctionTemplate>("FrameCustomerList");
    FrameCustomerList->SetAlign(web::Align::Client);

    UniPageControl1 = UniPanelDetails->Add<web::PageControl>("UniPageControl1");
    UniPageControl1->SetAlign(web::Align::Client);
    TabSheetCustomerDetails = UniPageControl1->AddPage("客户详细信息", "TabSheetCustomerDetails");
    sbCustomerDetail = TabSheetCustomerDetails->Add<web::ScrollBox>("sbCustomerDetail");
    sbCustomerDetail->SetAlign(web::Align::Client);
    sbCustomerDetail->SetMargins({.top = 8});
    sbCustomerDetail->SetStyle("overflow:auto");
    TabSheetFlowup = UniPageControl1->AddPage("跟进详情", "TabSheetFlowup");
    FrmCustomerFlowup = TabSheetFlowup->Add<TFrameCustomeFlowup>("FrmCustomerFlowup");
    FrmCustomerFlowup->SetAlign(web::Align::Client);
    TabSheetSmsRecords = UniPageControl1->AddPage("短信发送记录", "TabSheetSmsRecords");
    FrameSmsRecords = TabSheetSmsRecords->Add<TFrameFunctionTemplate>("FrameSmsRecords");
    FrameSmsRecords->SetAlign(web::Align::Client);
    UniPageControl1->SetActivePageIndex(0);

    UniPopupMenuSmsNote = Add<web::PopupMenu>("UniPopupMenuSmsNote");
    web::MenuItemState n1;
    n1.name = "N1";
    n1.caption = kCopySmsCaption;
    n1.hasHandler = true;
    UniPopupMenuSmsNote->SetItems({n1});
    UniPopupMenuSmsNote->OnItemClick.Connect([this](web::MenuItemState& item) {
        if (web::SameText(item.name, "N1")) N1Click();
    });

    SetUpScreen();
}

void TFrameCustomerInfo::SetUpScreen() {
    TUniMainModule& module = *UniMainModule();

    // The record of the current customer, read-only, fields flowing side by side.
    int top = 32;
    sql::Query definitions(module.UniConnection1);
    if (!TUnitCustomFields::CreateCustomFields(definitions, UniQuery1, "CustomerInfo", *sbCustomerDetail, {}, {}, {},
                                               top, false, true, true))
        GetSession().MessageDlg(kDbFailedText, web::MessageKind::Error);

    TabSheetFlowup->SetTabVisible(module.CanView(funcFlowup));
    TabSheetSmsRecords->SetTabVisible(module.CanView(funcSmsRecords));

    TFrameFunctionTemplate& flowups = *FrmCustomerFlowup->FrameFlowupList;
    flowups.SetParam("CustomerId", sql::Value("0"));
    flowups.SetParam("CustomerName", sql::Value(""));
    // A saved or deleted follow-up may change the customer's latest follow-up
    // and its type: the customer list follows.
    flowups.OnDataChanged = [this](TFrameFunctionTemplate& sender) {
        FrameCustomerList->RefreshList(sender.ReloadingAfterSave());
        shownRow_ = -2;  // the detail area follows the reloaded row too
    };
    // The detail lists read their rights when first shown; until then, and
    // while that read fails, they offer nothing.
    flowups.SetRights({});
    flowups.PanelTools->SetEnabled(false);

    FrameSmsRecords->SetParam("CustomerId", sql::Value("0"));
    FrameSmsRecords->SetRights({});
    UniPageControl1->OnChange.Connect([this](int) { RefreshShownDetails(); });
    FrameSmsRecords->UniDBGrid1->OnCellContextClick.Connect([this](int row, const std::string& field, int x, int y) {
        FrameSmsRecordsUniDBGrid1CellContextClick(row, field, x, y);
    });

    TFrameFunctionTemplate& customers = *FrameCustomerList;
    customers.SetRightsOf(funcCustomer);
    customers.SetListKind(funcCustomer);
    customers.SetParam("TypeId", sql::Value("0"));
    customers.OnRowChange.Connect([this] { FrameCustomerListClientDataSet1AfterScroll(); });
    customers.OnDataChanged = [this](TFrameFunctionTemplate&) { shownRow_ = -2; };
    customers.btnAlert->OnClick.Connect([this] { FrameCustomerListToolClick(Tool::Assign); });
    customers.btnImport->OnClick.Connect([this] { FrameCustomerListToolClick(Tool::Import); });
    customers.btnSendSms->OnClick.Connect([this] { FrameCustomerListToolClick(Tool::SendSms); });
    // Reloads that keep the same row still refresh the detail area (after
    // the list's own handler, connected first).
    for (web::Button* b : {customers.btnRefresh, customers.btnSearch, customers.btnReset})
        b->OnClick.Connect([this] { shownRow_ = -2; });
    customers.ShowList();
    FrameCustomerListClientDataSet1AfterScroll();
}

std::string TFrameCustomerInfo::CurrentCustomerId() const {
    const sql::DataSet& data = FrameCustomerList->ClientDataSet1;
    if (!data.Active() || data.RecordCount() == 0) return "0";
    std::string id = data.FieldByName("ID").AsString();
    return id.empty() ? "0" : id;
}

std::string TFrameCustomerInfo::CurrentCustomerName() const {
    const sql::DataSet& data = FrameCustomerList->ClientDataSet1;
    if (!data.Active() || data.RecordCount() == 0) return {};
    return data.FieldByName("Name").AsString();
}

void TFrameCustomerInfo::FrameCustomerListClientDataSet1AfterScroll() {
    const sql::DataSet& data = FrameCustomerList->ClientDataSet1;
    shownVersion_ = data.Version();
    shownRow_ = data.Active() ? data.RecNo() : -1;
    const std::string id = CurrentCustomerId();
    shownKey_ = id;

    if (data.Active() && data.RecordCount() > 0) {
        TUnitCustomFields::SetValues(*sbCustomerDetail, data);
    } else {
        // No customer: the detail fields show nothing.
        for (TCustomFieldPanel* panel : TUnitCustomFields::Panels(*sbCustomerDetail))
            if (auto* edit = dynamic_cast<web::Edit*>(TUnitCustomFields::GetComponent(*sbCustomerDetail, panel->FieldName())))
                edit->SetText("");
    }

    TFrameFunctionTemplate& flowups = *FrmCustomerFlowup->FrameFlowupList;
    flowups.SetParam("CustomerId", sql::Value(id));
    flowups.SetParam("CustomerName", sql::Value(CurrentCustomerName()));
    flowups.BuildSql();
    flowups.PanelTools->SetEnabled(id != "0");

    FrameSmsRecords->SetParam("CustomerId", sql::Value(id));
    FrameSmsRecords->BuildSql();
    flowupsStale_ = smsStale_ = true;
    RefreshShownDetails();
}

void TFrameCustomerInfo::RefreshShownDetails() {
    web::TabSheet* shown = UniPageControl1->Page(UniPageControl1->ActivePageIndex());
    // Shown for the first time, a list reads its rights and columns (its
    // select follows the current customer from then on).
    const auto setUp = [](TFrameFunctionTemplate& list, uint8_t function, bool& done) {
        if (done) return;
        list.SetRightsOf(function);
        list.SetListKind(function);
        done = true;
    };
    // A list that could not be read is read again the next time.
    if (shown == TabSheetFlowup) {
        setUp(*FrmCustomerFlowup->FrameFlowupList, funcFlowup, flowupsSetUp_);
        if (flowupsStale_) flowupsStale_ = !FrmCustomerFlowup->FrameFlowupList->LoadData();
    } else if (shown == TabSheetSmsRecords) {
        setUp(*FrameSmsRecords, funcSmsRecords, smsSetUp_);
        if (smsStale_) smsStale_ = !FrameSmsRecords->LoadData();
    }
}

void TFrameCustomerInfo::BeforeFlush() {
    if (!FrameCustomerList->Initialized) return;
    const sql::DataSet& data = FrameCustomerList->ClientDataSet1;
    const int row = data.Active() ? data.RecNo() : -1;
    if (data.Version() != shownVersion_ || row != shownRow_ || CurrentCustomerId() != shownKey_)
        FrameCustomerListClientDataSet1AfterScroll();
}

void TFrameCustomerInfo::FrameCustomerListToolClick(Tool tool) {
    TFrameFunctionTemplate& list = *FrameCustomerList;
    // Assigning and sending need customers to act on.
    if (tool != Tool::Import && (!list.ClientDataSet1.Active() || list.ClientDataSet1.RecordCount() == 0)) return;
    ToolOpener open = FindTool(tool);
    if (!open) return;
    list.HoldRowChange(true);
    open(*this, [this, tool](web::ModalResult result) {
        FrameCustomerList->HoldRowChange(false);
        if (tool == Tool::SendSms) {
            smsStale_ = true;
            RefreshShownDetails();
        } else if (result == web::ModalResult::OK) {
            FrameCustomerList->RefreshList();
            shownRow_ = -2;
        }
    });
}

void TFrameCustomerInfo::FrameSmsRecordsUniDBGrid1CellContextClick(int row, const std::string&, int x, int y) {
    const sql::DataSet& data = FrameSmsRecords->ClientDataSet1;
    if (!data.Active() || row < 0 || row >= data.RecordCount()) return;
    smsNoteToCopy_ = data.Cell(row, "SmsNote").AsString();
    UniPopupMenuSmsNote->Popup(x, y);
}

void TFrameCustomerInfo::N1Click() {
    // The browser client copies it (the page's clipboard library, else the
    // browser's own clipboard); the text travels as data only.
    GetSession().CallClient("copyText", {smsNoteToCopy_});
}

}  // namespace tavrin
