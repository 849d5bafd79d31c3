/*
 * Builds the main window: a title bar with the menu labels the user has rights to, above a tab
 * control that holds the frames of opened functions. The constructor creates the controls and then
 * runs UniFormCreate, which reads the rights, fills the bar and opens the customer screen. Clicks
 * lead to OpenFunction, which gets a frame or dialog from the function registry and lets ShowTab
 * bring the frame's tab forward. Each frame's tag holds its page index and frames_ finds the frame
 * by function code. Closing a tab hides it, so a later opening reuses the same frame.
 */
#include "shell/MainForm.h"

#include "platform/web/Html.h"
#include "platform/web/Session.h"
#include "platform/base/ServerLog.h"
#include "session/UnitComm.h"
#include "shell/FunctionRegistry.h"

#include <algorithm>
#include <cctype>

namespace tavrin {
namespace {

using web::Align;
using web::MessageKind;
using web::ModalResult;

// One label of the menu. The icon is the part of the CSS class after "icon-", so "trophy" becomes
// "icon-trophy"; the caption also serves as the title of the function's tab.
struct MainMenuEntry {
    uint8_t code;
    const char* caption;
    const char* icon;
};

// The main menu in display order; position i+1 gives the label name
// "MainMenuBar<i+1>".
constexpr MainMenuEntry kMainMenu[] = {
    {funcCustomer, "客户管理", "trophy"},       {funcFlowupDetail, "业务查询", "calendar"},
    {funcSumReport, "统计报表", "bar-chart"},    {funcUser, "员工管理", "group"},
    {funcArticle, "知识管理", "book"},          {funcCustomerFields, "客户字段", "list-ol"},
    {funcFlowupFields, "跟进字段", "list-ul"},  {funcUserFields, "员工字段", "list-ul"},
    {funcSystemSet, "系统设置", "gears"},        {funcUserLogs, "操作日志", "desktop"},
};

// The function whose right shows a menu entry: the follow-up query is
// open to whoever may see the follow-ups.
uint8_t MenuRightOf(uint8_t code) { return code == funcFlowupDetail ? uint8_t{funcFlowup} : code; }

const char* const kLabelStyle = "cursor:pointer;line-height:33px;white-space:nowrap;";
const char* const kLoadingMask = "正在加载...";

// `first`: the leftmost label keeps a little space to the window's edge.
void SetMenuLabelLook(web::Label& label, bool first) {
    label.SetAlign(Align::Left);
    label.SetMargins({.left = first ? 8 : 0, .right = 16});
    label.SetHtml(true);
    label.SetFontColor("#ffffff");
    label.SetStyle(kLabelStyle);
    label.SetMask(kLoadingMask);
}

// The search goes on behind the inserted text, so a replacement that itself contains `from` is not
// replaced again. `from` must not be empty, as an empty one matches at every position.
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
    for (size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
        text.replace(pos, from.size(), to);
    return text;
}

// Addresses from SystemParams become links and images only when they are web
// addresses or paths of this site; "javascript:" and the like never reach
// the page.
bool UsableAddress(std::string_view url) {
    std::string lower(url.substr(0, 8));
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0) return true;
    // A path needs a single leading slash: "/chat" passes, while "//host" and "/\host" are refused
    // because browsers read them as another site's address. An empty address is refused too.
    return url.size() >= 1 && url[0] == '/' && (url.size() == 1 || (url[1] != '/' && url[1] != '\\'));
}

}  // namespace

TMainForm::TMainForm(web::Session& session)
    : Form(session, "MainForm", web::FormKind::Main), module_(*UniMainModule()), UniQuery1(module_.UniConnection1) {
    SetTitle("Tavrin营销CRM");
    SetBorder(false);
    SetClosable(false);
    SetStyle("font-family:'微软雅黑','Microsoft YaHei',sans-serif;font-size:13px;");

    PanelTitle = Add<web::Panel>("PanelTitle");
    PanelTitle->SetAlign(Align::Top);
    PanelTitle->SetHeight(kTitleHeight);
    // Narrow screens fold the menu labels into a drawer or wrap them.
    PanelTitle->SetCls("t-menubar");

    pnlSoftTitle = PanelTitle->Add<web::Panel>("pnlSoftTitle");
    pnlSoftTitle->SetAlign(Align::Right);
    pnlSoftTitle->SetWidth(360);

    PopupMenuSystem = Add<kit::TLumoUniPopupMenu>("PopupMenuSystem");
    mnuModifyPass = PopupMenuSystem->Items().Add("修改密码", "mnuModifyPass");
    mnuModifyPass->OnClick = [this] { OpenFunction(funcMyPass); };
    mnuLogout = PopupMenuSystem->Items().Add("切换用户", "mnuLogout");
    mnuLogout->OnClick = [this] { OpenFunction(funcLogout); };
    mnuExit = PopupMenuSystem->Items().Add("退出", "mnuExit");
    mnuExit->OnClick = [this] { OpenFunction(funcExit); };

    PopupMenuSumReport = Add<kit::TLumoUniPopupMenu>("PopupMenuSumReport");
    mnuSumReportFlowupCustomerCount =
        PopupMenuSumReport->Items().Add("员工客户跟进统计表", "mnuSumReportFlowupCustomerCount");
    mnuSumReportFlowupCustomerCount->OnClick = [this] { OpenFunction(funcSumReportFlowupCustomerCount); };

    // From the right: the system menu, the user's name, the product title.
    LabelSystemMenu = pnlSoftTitle->Add<kit::TLumoUniMenuLabel>("LabelSystemMenu");
    LabelSystemMenu->SetAlign(Align::Right);
    LabelSystemMenu->SetWidth(34);
    LabelSystemMenu->SetHtml(true);
    LabelSystemMenu->SetFontColor("#ffffff");
    LabelSystemMenu->SetFontSize(19);
    LabelSystemMenu->SetStyle("text-align:center;line-height:33px;");
    LabelSystemMenu->SetPopupMenu(PopupMenuSystem);

    lblUserName = pnlSoftTitle->Add<web::Label>("lblUserName");
    lblUserName->SetAlign(Align::Right);
    lblUserName->SetWidth(120);
    lblUserName->SetFontColor("#ffffff");
    lblUserName->SetFontSize(13);
    lblUserName->SetStyle("text-align:right;line-height:33px;white-space:nowrap;overflow:hidden;text-overflow:ellipsis;");
    lblUserName->SetMargins({.right = 8});

    lblSoftTitle = pnlSoftTitle->Add<web::Label>("lblSoftTitle", "Tavrin营销CRM");
    lblSoftTitle->SetAlign(Align::Right);
    lblSoftTitle->SetFontColor("#ffffff");
    lblSoftTitle->SetFontSize(20);
    lblSoftTitle->SetStyle("font-style:italic;line-height:33px;white-space:nowrap;");
    lblSoftTitle->SetMargins({.right = 12});

    UniPageControlClient = Add<web::PageControl>("UniPageControlClient");
    UniPageControlClient->SetAlign(Align::Client);
    UniPageControlClient->SetMask(kLoadingMask);
    // The empty area of the tab control shows in the accent's darker blue;
    // every page has a white background of its own.
    UniPageControlClient->SetClientEvent("afterrender", "paintBackground", {"rgb(21,127,204)"});
    UniPageControlClient->OnTabClose = [this](int index, bool& allow) { UniPageControlClientTabClose(index, allow); };

    OnShow.Connect([this] { UniFormShow(); });
    // Comes last because it colours, fills and opens tabs in the controls created above.
    UniFormCreate();
}

void TMainForm::UniFormCreate() {
    PanelTitle->SetColor(TUniMainModule::GetThemeColorCss());
    pnlSoftTitle->SetColor(TUniMainModule::GetThemeColorCss());
    LabelSystemMenu->SetCaption("<i class=\"icon-tasks\" style=\"cursor:pointer\"></i>");

    // Without a known screen width the form gets 1024 by 670 as its bounds; it is maximized in
    // either case.
    if (module_.ScreenWidth < 1) SetBounds(0, 0, 1024, 670);
    else SetBounds(0, 0, module_.ScreenWidth, module_.ScreenHeight);
    SetMaximized(true);

    // The menu and the customer screen shown first ask the user's rights
    // in one read.
    std::vector<uint8_t> asked;
    // The rights are asked in the order of kMainMenu, so open[i] answers for kMainMenu[i];
    // AddMenuLabels depends on this pairing.
    for (const MainMenuEntry& entry : kMainMenu) asked.push_back(MenuRightOf(entry.code));
    const std::vector<bool> open = module_.CanOpenFunctions(asked);
    AddMenuLabels(open);
    AddServiceIcons();

    // If the menu had no customer entry, the search would yield asked.size(), and the bounds test
    // below keeps that from being used as an index.
    const size_t customers = std::find(asked.begin(), asked.end(), uint8_t{funcCustomer}) - asked.begin();
    if (customers < open.size() && open[customers]) OpenFunction(funcCustomer);
    GetSession().CallClient("enableClipboardListener");
}

void TMainForm::AddMenuLabels(const std::vector<bool>& open) {
    for (size_t i = 0; i < std::size(kMainMenu); ++i) {
        const MainMenuEntry& entry = kMainMenu[i];
        if (!open[i]) continue;
        // The number comes from the place in kMainMenu, not from the labels shown: a user with
        // only the second and fourth entries gets MainMenuBar2 and MainMenuBar4, so a label's name
        // does not depend on rights.
        const std::string name = "MainMenuBar" + std::to_string(i + 1);
        const std::string caption = std::string("<i class=\"icon-") + entry.icon + "\"></i>" + entry.caption;
        const bool first = BarIsEmpty();
        web::Label* label;
        // The report entry drops down a menu instead of opening a function, so it gets no click
        // handler of its own.
        if (entry.code == funcSumReport) {
            auto* menuLabel = PanelTitle->Add<kit::TLumoUniMenuLabel>(name, caption);
            menuLabel->SetPopupMenu(PopupMenuSumReport);
            label = menuLabel;
        } else {
            label = PanelTitle->Add<web::Label>(name, caption);
            label->OnClick.Connect([this, code = entry.code] { OpenFunction(code); });
        }
        label->SetTag(entry.code);
        SetMenuLabelLook(*label, first);
    }
}

// The online-support icons: one per number of "ServiceQQs", a picture
// linking to the chat page. Every value read from SystemParams is escaped
// where it enters HTML.
void TMainForm::AddServiceIcons() {
    const auto numbers = TUnitComm::GetSystemParamList(UniQuery1, "ServiceQQs", ";");
    if (!numbers) return;
    const std::string url = TUnitComm::GetSystemParamStr(UniQuery1, "QQurl", "");
    const std::string image = TUnitComm::GetSystemParamStr(UniQuery1, "QQImg", "");
    int position = 0;
    for (const std::string& number : *numbers) {
        if (number.empty()) continue;
        // Counts before the address check, so the log line and the label name use the same
        // numbering. Empty items do not count: in "a;;b" the second number is at position 2.
        ++position;
        // The number is percent-encoded before it enters the address, and the finished address is
        // what UsableAddress judges. HTML escaping follows separately below, since it serves the
        // attribute and not the URL.
        const std::string href = ReplaceAll(url, "{QQ}", web::PercentEncode(number));
        const std::string src = ReplaceAll(image, "{QQ}", web::PercentEncode(number));
        if (!UsableAddress(href) || !UsableAddress(src)) {
            ServerLogTag("main", "online-support icon " + std::to_string(position) +
                                     " left out: QQurl and QQImg must be web addresses");
            continue;
        }
        const std::string caption = "<a href=\"" + web::HtmlEscape(href) +
                                    "\" target=\"_blank\" rel=\"noopener noreferrer\">"
                                    "<img style=\"cursor:pointer;border:0;vertical-align:middle\" src=\"" +
                                    web::HtmlEscape(src) + "\" title=\"在线客服QQ：" + web::HtmlEscape(number) +
                                    "\" alt=\"在线客服\"></a>";
        const bool first = BarIsEmpty();
        auto* label = PanelTitle->Add<web::Label>("MainMenuBarQQ" + std::to_string(position), caption);
        SetMenuLabelLook(*label, first);
    }
}

void TMainForm::UniFormShow() { lblUserName->SetCaption(module_.RealName); }

void TMainForm::OpenFunction(uint8_t functionCode) {
    if (functionCode == funcNone) return;
    // The report menu exists for every user, so its entry is asked again
    // here: a user who may not open the reports gets nothing from it.
    if (functionCode == funcSumReportFlowupCustomerCount && !module_.CanOpenFunction(funcSumReport)) return;
    // True only when a new frame was built now; a reused frame and a dialog both give false. The
    // value is handed to the frame's `shown` callback at the end.
    const bool created = CreateFunctionFrame(functionCode);
    if (functionCode == funcLogout) {
        module_.WriteUserLog(funcLogout, "切换用户");
        // Switching users closes with OK and leaving closes with Cancel, so whoever receives the
        // result can tell the two apart. The log entry is written before the form closes.
        Close(ModalResult::OK);
        return;
    }
    if (functionCode == funcExit) {
        module_.WriteUserLog(funcExit, "退出");
        Close(ModalResult::Cancel);
        return;
    }
    web::Frame* frame = FunctionFrame(functionCode);
    // Functions that open a dialog have no entry in frames_, so they end here without touching the
    // tabs.
    if (!frame) return;
    ShowTab(static_cast<int>(frame->Tag()), true, GetFunctionCaption(functionCode));
    // Runs after the tab is in front, on the first opening and on each later one.
    if (auto frameClass = FindFunctionFrame(functionCode); frameClass && frameClass->shown)
        frameClass->shown(*frame, created);
}

// A registered frame takes precedence; the dialog is looked up only when there is none.
bool TMainForm::CreateFunctionFrame(uint8_t functionCode) {
    if (auto frameClass = FindFunctionFrame(functionCode)) return AddFrameTab(functionCode, *frameClass);
    if (auto open = FindFunctionDialog(functionCode)) (*open)(*this, functionCode);
    return false;
}

bool TMainForm::AddFrameTab(uint8_t functionCode, const FunctionFrameClass& frameClass) {
    if (auto it = frames_.find(functionCode); it != frames_.end()) {
        web::TabSheet* tab = TabOf(static_cast<int>(it->second->Tag()));
        // A frame is reused only while the page at its stored index is still its parent. Otherwise
        // the entry is dropped and a new tab and frame are made.
        if (tab && it->second->Parent() == tab) return false;
        frames_.erase(it);
    }
    if (!frameClass.create) return false;
    web::TabSheet* tab = UniPageControlClient->AddPage("", "TabSheet" + std::to_string(functionCode));
    tab->SetClosable(functionCode != funcCustomer);
    tab->SetColor("#ffffff");
    // The tab stays hidden until ShowTab gives it a caption, so no untitled tab appears while the
    // frame is being built.
    tab->SetTabVisible(false);
    UniPageControlClient->SetVisible(true);

    // The name is the class name without its first letter, followed by the function code:
    // "TFrameList" with code 5 would give "FrameList5". The test for an empty class name is needed
    // because substr(1) throws on an empty string.
    const std::string name =
        (frameClass.className.empty() ? std::string() : frameClass.className.substr(1)) + std::to_string(functionCode);
    web::Frame* frame = frameClass.create(*tab, functionCode, name);
    if (!frame) {
        ServerLogTag("main", "no frame for function " + std::to_string(functionCode));
        // Takes back the page just added, so a failed creation leaves no empty tab behind.
        UniPageControlClient->DeleteChild(tab);
        return false;
    }
    frame->SetAlign(Align::Client);
    frame->SetVisible(false);
    // ShowTab finds the page by this index later. Removing or reordering pages in front of it
    // would make the stored number point to another tab.
    frame->SetTag(UniPageControlClient->PageIndexOf(tab));
    frames_[functionCode] = frame;
    return true;
}

// Shows or hides one tab together with its frames. The caption is written in both cases, so a
// caller that hides a tab must pass the caption to keep.
void TMainForm::ShowTab(int index, bool visible, const std::string& caption) {
    if (index == -1) return;
    web::TabSheet* tab = TabOf(index);
    if (!tab) return;
    tab->SetCaption(caption);
    for (auto& child : tab->Children())
        if (auto* frame = dynamic_cast<web::Frame*>(child.get())) frame->SetVisible(visible);
    tab->SetTabVisible(visible);

    if (visible) {
        UniPageControlClient->SetVisible(true);
        UniPageControlClient->SetActivePageIndex(index);
        return;
    }
    const int count = UniPageControlClient->PageCount();
    // Nearest visible tabs on either side; the tab at `index` was hidden above and is skipped.
    // With tabs 0, 2 and 5 visible, hiding 2 gives before 0 and after 5, and 0 takes over; hiding
    // 0 gives only after 2.
    int before = -1, after = -1;
    for (int i = 0; i < count; ++i) {
        if (!TabOf(i)->TabVisible()) continue;
        if (i < index) before = i;
        else if (after < 0) after = i;
    }
    // With no visible tab left the whole tab control disappears; AddFrameTab and ShowTab bring it
    // back.
    UniPageControlClient->SetVisible(before >= 0 || after >= 0);
    // The page in front takes over from a hidden active page; a hidden
    // first page hands over to the next visible one.
    if (UniPageControlClient->ActivePageIndex() == index && (before >= 0 || after >= 0))
        UniPageControlClient->SetActivePageIndex(before >= 0 ? before : after);
}

std::string TMainForm::GetFunctionCaption(uint8_t functionCode) {
    // This report is reached through the popup menu and has no entry in kMainMenu, so its caption
    // is given here. A code found in neither place gets an empty caption.
    if (functionCode == funcSumReportFlowupCustomerCount) return "员工客户跟进统计表";
    for (const MainMenuEntry& entry : kMainMenu)
        if (entry.code == functionCode) return entry.caption;
    return {};
}

void TMainForm::FieldsChanged() {
    // The form closes once the message is answered, with the same result as switching users.
    GetSession().MessageDlg(kFieldsChanged, MessageKind::Info, [this](ModalResult) { Close(ModalResult::OK); });
}

web::Frame* TMainForm::FunctionFrame(uint8_t functionCode) const {
    auto it = frames_.find(functionCode);
    return it == frames_.end() ? nullptr : it->second;
}

// Ask this before adding a label, because the new label would itself count as a child and never be
// taken for the first.
bool TMainForm::BarIsEmpty() const {
    // Only pnlSoftTitle stands in the title bar so far.
    return PanelTitle->Children().size() == 1;
}

web::TabSheet* TMainForm::TabOf(int index) const { return UniPageControlClient->Page(index); }

void TMainForm::UniPageControlClientTabClose(int index, bool& allow) {
    // A tab is never destroyed: it is hidden and keeps its frame.
    allow = false;
    // Passes the tab's present caption back, since ShowTab overwrites it even when hiding.
    if (web::TabSheet* tab = TabOf(index)) ShowTab(index, false, tab->Caption());
}

}  // namespace tavrin
