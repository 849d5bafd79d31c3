/*
 * Lets an administrator change the port in the ini file and make, restore or delete database
 * backups. The constructor builds the controls, and UniFormShow loads the port, the backup folder
 * and its list. The backup actions rely on backupFolder_, which is set there and nowhere else. A
 * backup or a deletion finishes in its own handler, while a restore takes three steps:
 * btnRestoreClick asks, the Yes answer stores the name in confirmedRestore_, and
 * btnRestoreAjaxEvent takes it out and calls RunRestore. Failures go to the server log in detail
 * and to the user as a fixed message.
 */
#include "settings/DialogSystemSet.h"

#include "platform/web/Layout.h"

#include "platform/base/Ini.h"
#include "platform/base/ServerLog.h"
#include "platform/base/Settings.h"
#include "platform/web/Session.h"
#include "session/FunctionCodes.h"
#include "session/KeywordIndex.h"
#include "session/LatestFlowups.h"
#include "session/MainModule.h"
#include "session/SortKeys.h"
#include "settings/DatabaseBackup.h"
#include "shell/FunctionRegistry.h"
#include "shell/MainForm.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <thread>

namespace tavrin {
namespace {

using web::Align;
using web::MessageKind;
using web::ModalResult;

// Half the width of a full settings window.
constexpr int kClientWidth = 380;
constexpr int kClientHeight = 340;
constexpr int kButtonWidth = 76;
constexpr int kButtonHeight = 28;
constexpr int kButtonGap = 12;

// Atomic, so that sessions on different threads can read it without a lock. The initial 8088
// equals the fallback UniFormShow uses when the ini file has no ServerPort.
std::atomic<int> g_listeningPort{8088};

// The steady clock keeps the duration right when the system time is changed meanwhile. A run of
// 2340 ms gives "2.3 s".
std::string SecondsSince(std::chrono::steady_clock::time_point start) {
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f s", s);
    return buf;
}

// A TCP port written as a whole number (blanks around it allowed).
std::optional<int> ParsePort(std::string text) {
    // The unsigned parameter matters: as a signed char, the bytes of a Chinese character would be
    // negative and pass for blanks. Control characters such as tabs count as blanks too.
    const auto blank = [](unsigned char c) { return c <= ' '; };
    while (!text.empty() && blank(text.back())) text.pop_back();
    size_t start = 0;
    while (start < text.size() && blank(text[start])) ++start;
    text.erase(0, start);
    // Five characters are enough for 65535 and keep std::stoi below from overflowing. Leading
    // zeros are accepted within that length: "00080" gives 80, "000080" is refused.
    if (text.empty() || text.size() > 5) return std::nullopt;
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    const int port = std::stoi(text);
    // Catches what the digit test lets through, such as "0" or "70000".
    if (port < 1 || port > 65535) return std::nullopt;
    return port;
}

}  // namespace

void SetListeningPort(int port) { g_listeningPort = port; }
int ListeningPort() { return g_listeningPort; }

std::string TDialogSystemSet::RestoreQuestion(const std::string& name) {
    return "确认要用备份 " + name + " 恢复数据库吗？当前的全部数据将被该备份中的数据替换！";
}

TDialogSystemSet::TDialogSystemSet(web::Session& session) : Form(session, "DialogSystemSet") {
    SetTitle(kCaption);
    SetClientSize(kClientWidth, kClientHeight);

    UniPageControl1 = Add<web::PageControl>("UniPageControl1");
    UniPageControl1->SetAlign(Align::Client);

    tabBasic = UniPageControl1->AddPage("基本参数", "tabBasic");
    // The port beside its label, the save button centred under them.
    web::SetGridLayout(*tabBasic, {.columns = {80, 170}, .columnGap = 4, .rowGap = 30, .padding = {40, 28, 40, 8}});
    UniLabel1 = tabBasic->Add<web::Label>("UniLabel1", "服务端口号");
    UniLabel1->SetStyle("line-height:26px;");
    edtPort = tabBasic->Add<web::Edit>("edtPort");
    edtPort->SetHeight(26);
    btnOK = tabBasic->Add<web::Button>("btnOK", "保存");
    btnOK->SetWidth(kButtonWidth);
    btnOK->SetHeight(kButtonHeight);
    for (web::Control* c : std::initializer_list<web::Control*>{UniLabel1, edtPort}) web::SetCell(*c, {});
    web::SetCell(*btnOK, {.span = 0, .keepWidth = true, .justify = "center"});
    btnOK->SetMask("正在保存...");
    btnOK->OnClick.Connect([this] { btnOKClick(); });

    tabBackup = UniPageControl1->AddPage("数据库备份与恢复", "tabBackup");
    UniLabel2 = tabBackup->Add<web::Label>("UniLabel2", "备份列表");
    UniLabel2->SetAlign(Align::Top);
    UniLabel2->SetHeight(20);
    UniLabel2->SetMargins({.left = 10, .top = 8, .right = 10});
    pnlBackupTools = tabBackup->Add<web::Panel>("pnlBackupTools");
    pnlBackupTools->SetAlign(Align::Bottom);
    pnlBackupTools->SetHeight(46);
    pnlBackupTools->SetBorder(false);
    lstBackups = tabBackup->Add<kit::TLumoUniListBox>("lstBackups");
    lstBackups->SetAlign(Align::Client);
    lstBackups->SetMargins({.left = 10, .top = 4, .right = 10});
    btnBackup = pnlBackupTools->Add<web::Button>("btnBackup", "备份");
    btnBackup->SetMask(kBackupMask);
    btnBackup->OnClick.Connect([this] { btnBackupClick(); });
    btnRestore = pnlBackupTools->Add<web::Button>("btnRestore", "恢复");
    btnRestore->SetMask(kRestoreMask);
    btnRestore->OnClick.Connect([this] { btnRestoreClick(); });
    // The click only asks for confirmation; the replay itself starts from this event.
    btnRestore->OnAjaxEvent.Connect([this](const std::string& event, const web::Params&) { btnRestoreAjaxEvent(event); });
    btnDeleteBackup = pnlBackupTools->Add<web::Button>("btnDeleteBackup", "删除");
    btnDeleteBackup->OnClick.Connect([this] { btnDeleteBackupClick(); });

    OnShow.Connect([this] { UniFormShow(); });
    // Comes last because it positions the three backup buttons and selects a page, so they must
    // exist already.
    UniFormCreate();
}

void TDialogSystemSet::UniFormCreate() {
    // The backup tool bar stands in the middle.
    const int bar = 3 * kButtonWidth + 2 * kButtonGap;
    // With the present sizes the bar is 3*76 + 2*12 = 252 wide, so the buttons start at 64, 152
    // and 240 and leave 64 free on both sides.
    int left = (kClientWidth - bar) / 2;
    for (web::Button* b : {btnBackup, btnRestore, btnDeleteBackup}) {
        b->SetBounds(left, 9, kButtonWidth, kButtonHeight);
        left += kButtonWidth + kButtonGap;
    }
    UniPageControl1->SetActivePageIndex(0);
}

void TDialogSystemSet::UniFormShow() {
    backupFolder_ = BackupFolder();
    // This is the saved port, which differs from ListeningPort() between a change and the next
    // restart. It is set before the folder is read, so a folder error does not keep it from being
    // shown.
    edtPort->SetText(IniReadString(ConfigFilePath(), "Params", "ServerPort", "8088"));

    lstBackups->Clear();
    // Null stands for both failures, a folder that cannot be made and one that cannot be read. An
    // empty folder is neither: it gives an empty list and no message.
    const std::optional<std::vector<std::string>> names =
        EnsureBackupFolder(backupFolder_) ? ListBackups(backupFolder_) : std::nullopt;
    if (!names) {
        ServerLogTag("backup", "cannot read the backup folder " + backupFolder_);
        GetSession().MessageDlg(kListFailed, MessageKind::Error);
        return;
    }
    for (const std::string& name : *names) lstBackups->AddItem(name);
}

// False without a session module as well. The handlers rely on this when they dereference
// UniMainModule() after the check without testing it again.
bool TDialogSystemSet::Allowed() const {
    TUniMainModule* module = UniMainModule();
    return module && module->CanOpenFunction(funcSystemSet);
}

void TDialogSystemSet::btnOKClick() {
    if (!Allowed()) return;
    web::Session& session = GetSession();
    const std::optional<int> port = ParsePort(edtPort->Text());
    if (!port) {
        session.MessageDlg(kInvalidPort, MessageKind::Warning);
        return;
    }
    // Writes the parsed number, not the typed text, so " 08080 " is stored as 8080.
    if (!IniWriteValue(ConfigFilePath(), "Params", "ServerPort", std::to_string(*port))) {
        ServerLogTag("settings", "cannot write the port to " + ConfigFilePath());
        session.MessageDlg(kSaveFailed, MessageKind::Error);
        return;
    }
    edtPort->SetText(std::to_string(*port));
    // Compares with the port in use, not with the one saved before. While the server runs on 8088,
    // saving 9000 twice announces the restart both times, and going back to 8088 just reports
    // success.
    session.MessageDlg(*port == ListeningPort() ? kSaved : kPortChanged, MessageKind::Info);
}

void TDialogSystemSet::btnBackupClick() {
    if (!Allowed()) return;
    web::Session& session = GetSession();
    TUniMainModule& module = *UniMainModule();
    // Checked again here because the folder may have disappeared since the dialog was shown.
    if (!EnsureBackupFolder(backupFolder_)) {
        ServerLogTag("backup", "cannot create the backup folder " + backupFolder_);
        session.MessageDlg(kBackupFailed, MessageKind::Error);
        return;
    }
    // Names carry milliseconds; a name already taken waits for the next one.
    std::string name = BackupFileName(std::chrono::system_clock::now());
    // The limit of 50 rounds keeps the request from waiting here without end.
    for (int i = 0; i < 50 && std::filesystem::exists(backupFolder_ + name); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        name = BackupFileName(std::chrono::system_clock::now());
    }
    const auto started = std::chrono::steady_clock::now();
    // Runs within the click's request, so the button's wait mask stays until the tool has ended.
    const ToolOutcome outcome =
        BackupDatabase(BackupTargetOf(module.UniConnection1.Settings()), backupFolder_, name);
    if (!outcome.ok) {
        ServerLogTag("backup", "backup " + name + " by " + module.UserCode + " failed: " + outcome.detail);
        session.MessageDlg(kBackupFailed, MessageKind::Error);
        return;
    }
    ServerLogTag("backup", "backup " + name + " made by " + module.UserCode + " in " + SecondsSince(started));
    // Added only after success and without reading the folder again, so the new name stands at the
    // end of the list.
    lstBackups->AddItem(name);
    session.MessageDlg(kBackupDone, MessageKind::Info);
}

std::string TDialogSystemSet::SelectedBackup() const {
    const int index = lstBackups->ItemIndex();
    // Covers the -1 of an empty selection and an index beyond the current items.
    if (index < 0 || index >= lstBackups->Count()) return {};
    return lstBackups->Items()[static_cast<size_t>(index)];
}

// Searches by name because the selection may have moved while the confirmation was open. A name no
// longer listed is ignored. Clearing the selection afterwards makes the next action need a fresh
// choice.
void TDialogSystemSet::RemoveBackupItem(const std::string& name) {
    web::StringList items = lstBackups->Items();
    const auto it = std::find(items.begin(), items.end(), name);
    if (it == items.end()) return;
    items.erase(it);
    lstBackups->SetItems(std::move(items));
    lstBackups->SetItemIndex(-1);
}

void TDialogSystemSet::btnRestoreClick() {
    if (!Allowed()) return;
    web::Session& session = GetSession();
    const std::string name = SelectedBackup();
    if (name.empty()) {
        session.MessageDlg(kSelectRestore, MessageKind::Info);
        return;
    }
    // Drops an earlier confirmation, so a late restore event cannot replay that backup while the
    // new question is open.
    confirmedRestore_.clear();
    // A restore replaces every record: the user confirms the backup by name.
    session.MessageDlg(RestoreQuestion(name), MessageKind::Confirm, [this, name](ModalResult answer) {
        if (answer != ModalResult::Yes) return;
        // The name stays on the server; the browser sends back only the event, so it cannot choose
        // another backup.
        confirmedRestore_ = name;
        // The browser comes straight back through btnRestore, whose wait
        // mask then covers the page while the backup is replayed.
        GetSession().CallClient("ajaxRequest", {btnRestore->ClientId(), kRestoreEvent});
    });
}

void TDialogSystemSet::btnRestoreAjaxEvent(const std::string& event) {
    if (event != kRestoreEvent || confirmedRestore_.empty()) return;
    // The name is taken out before the replay, so each confirmation serves one event and a
    // repeated one finds nothing. The clear() is needed because a moved-from string has no
    // guaranteed content.
    const std::string name = std::move(confirmedRestore_);
    confirmedRestore_.clear();
    // The event is a separate request, so the right is checked anew. A refusal uses up the
    // confirmation too.
    if (!Allowed()) return;
    RunRestore(name);
}

void TDialogSystemSet::RunRestore(const std::string& name) {
    web::Session& session = GetSession();
    TUniMainModule& module = *UniMainModule();
    // The name becomes part of a file path below, so anything but the backup pattern stops here,
    // before the database is touched.
    if (!IsBackupFileName(name)) {
        session.MessageDlg(kRestoreFailed, MessageKind::Error);
        return;
    }
    const auto started = std::chrono::steady_clock::now();
    const ToolOutcome outcome =
        RestoreDatabase(BackupTargetOf(module.UniConnection1.Settings()), backupFolder_ + name);
    // The derived latest-follow-up table and its triggers follow the
    // restored follow-ups, also after a replay that stopped halfway.
    try {
        // An exception from this check is only logged, so the user still learns how the restore
        // itself ended.
        const LatestFlowupRepair repair = CheckLatestFlowups(module.UniConnection1);
        if (repair.Any())
            ServerLogTag("backup", "after the restore of " + name + " the latest follow-ups were repaired: table " +
                                       std::to_string(repair.table) + ", triggers " + std::to_string(repair.triggers) +
                                       ", rows " + std::to_string(repair.driftRows));
    } catch (const std::exception& e) {
        ServerLogTag("backup", "checking the latest follow-ups after the restore of " + name + " failed: " + e.what());
    }
    CheckSortKeysLogged(module.UniConnection1.Settings(), "after the restore of " + name);
    CheckKeywordIndexLogged(module.UniConnection1.Settings(), "after the restore of " + name);
    // Looked at only now, so that the three checks above run after a failed restore too. The time
    // logged on success therefore includes them.
    if (!outcome.ok) {
        ServerLogTag("backup", "restore of " + name + " by " + module.UserCode + " failed: " + outcome.detail);
        session.MessageDlg(kRestoreFailed, MessageKind::Error);
        return;
    }
    ServerLogTag("backup",
                 "backup " + name + " restored by " + module.UserCode + " in " + SecondsSince(started));
    session.MessageDlg(kRestoreDone, MessageKind::Info);
}

void TDialogSystemSet::btnDeleteBackupClick() {
    if (!Allowed()) return;
    web::Session& session = GetSession();
    const std::string name = SelectedBackup();
    if (name.empty()) {
        session.MessageDlg(kSelectDelete, MessageKind::Info);
        return;
    }
    session.MessageDlg(kConfirmDelete, MessageKind::Confirm, [this, name](ModalResult answer) {
        // The answer arrives after the click has returned, so the right is asked for once more.
        // The captured name is the one selected at the click, whatever is selected now.
        if (answer != ModalResult::Yes || !Allowed()) return;
        web::Session& s = GetSession();
        const std::string path = backupFolder_ + name;
        std::error_code ec;
        // A badly formed name fails before remove() is reached. remove() also returns false for a
        // file that is already gone; exists() tells that case apart, and it counts as deleted so
        // that the stale entry leaves the list.
        if (!IsBackupFileName(name) || (!std::filesystem::remove(path, ec) && std::filesystem::exists(path))) {
            ServerLogTag("backup", "cannot delete " + path + ": " + ec.message());
            s.MessageDlg(kDeleteFailed, MessageKind::Error);
            return;
        }
        ServerLogTag("backup", "backup " + name + " deleted by " + UniMainModule()->UserCode);
        RemoveBackupItem(name);
    });
}

void RegisterSystemSettings() {
    RegisterFunctionDialog(funcSystemSet, [](TMainForm& mainForm, uint8_t) {
        TUniMainModule* module = UniMainModule();
        if (!module || !module->CanOpenFunction(funcSystemSet)) return;
        web::Session& session = mainForm.GetSession();
        // Made when opened and gone when closed: the list shows the folder
        // as it is at every opening.
        auto* dialog = session.CreateForm<TDialogSystemSet>();
        // The result is ignored because the buttons have already done their work; closing only
        // destroys the form.
        dialog->ShowModal([&session, dialog](ModalResult) { session.DestroyForm(dialog); });
    });
}

}  // namespace tavrin
