// The settings dialog through the test driver, against the test MariaDB
// with an installation's account rights: the port in config.ini, backups
// made, listed, replayed and deleted from the dialog, and what other
// sessions see afterwards.
#include "settings/DialogSystemSet.h"

#include "customers/FrameCustomerInfo.h"
#include "platform/base/Crypto.h"
#include "platform/base/Ini.h"
#include "platform/base/Scramble.h"
#include "platform/base/StartPath.h"
#include "platform/sql/Connection.h"
#include "platform/web/TestDriver.h"
#include "server/App.h"
#include "session/LatestFlowups.h"
#include "shell/FrameFunctionTemplate.h"
#include "shell/MainForm.h"
#include "settings/DatabaseBackup.h"
#include "tests/support/BackupAccount.h"
#include "tests/support/ScreenFixture.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace tavrin::test {
namespace {

namespace fs = std::filesystem;
using web::MessageKind;
using web::ModalResult;
using web::TestDriver;

// Typed in plain form by SignedIn(); config.ini gets just its MD5 digest. The non-ASCII characters
// make the digest depend on the same bytes arriving through the sign-in form.
constexpr const char* kAdminPassword = "设置Admin#9";
// The main menu's label of 系统设置.
constexpr const char* kMenuLabel = "MainMenuBar9";

// Binary mode keeps the bytes as they are on disk, so two reads can be compared for an unchanged
// file. A file that can't be opened gives an empty string.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The tests share one start folder and one saved config.ini text, and SetUp puts both the folder
// and the database back to a known state. Each test then signs in through the real form, opens the
// dialog from the main menu and checks three places: the message shown, the files on disk and the
// rows in the database.
class SettingsScreenTest : public ScreenTest {
protected:
    static void SetUpTestSuite() {
        RegisterAllFunctions();
        CreateBackupAccount();
        folder_ = new std::string(TempFolder());
        WriteConfigIni(*folder_);
        const std::string config = *folder_ + "/config.ini";
        // The sessions connect with the installation's account.
        IniWriteValues(config, {{"Database", "Username", kBackupUser},
                                {"Database", "Password", ScrambleText(kBackupPassword)},
                                {"Admin", "InitialPasswordDigest", MD5Hex(kAdminPassword)}});
        // Taken after the account and the digest are written, because SetUp rewrites config.ini
        // from this text; an earlier copy would lose them and the sessions could not sign in.
        config_ = new std::string(ReadAll(config));
    }

    void SetUp() override {
        SetStartPath(*folder_);
        std::ofstream(ConfigPath(), std::ios::binary | std::ios::trunc) << *config_;
        // Removes backups left by the previous test. No error if the folder is absent, and the
        // dialog makes it again when it opens.
        fs::remove_all(*folder_ + "/mysqltavrin");
        SetBackupAccountPassword(kBackupPassword);
        // The port the process counts as listening on. The port test relies on it: 8088 saves
        // without a restart notice, 8089 with one.
        SetListeningPort(8088);
        ResetDatabase();
        // One follow-up for each customer, with fixed IDs, so tests can delete customer 2 with its
        // follow-up and check that exactly those rows return.
        RunSql("insert into CustomerInfo (ID, Name, UserCode) values (1, '甲公司', 'admin'), (2, '乙公司', 'admin');"
               "insert into CustomerFlowupInfo (ID, CustomerId, FlowupTime, FlowupMemo) values "
               "(11, 1, '2024-03-05 08:00:00', '电话'), (12, 2, '2024-03-06 09:00:00', '拜访');");
    }
    // A test that stops at a failed ASSERT may leave the account with the changed password, so it
    // is put back here as well as in SetUp.
    void TearDown() override {
        SetBackupAccountPassword(kBackupPassword);
        ScreenTest::TearDown();
    }

    static std::string ConfigPath() { return *folder_ + "/config.ini"; }
    static std::string Backups() { return *folder_ + "/mysqltavrin/backups/"; }

    // Uses EXPECT because a gtest ASSERT can't be used in a function that returns a value; after a
    // failed sign-in the driver is still returned and later steps fail too.
    static std::unique_ptr<TestDriver> SignedIn() {
        auto d = std::make_unique<TestDriver>(TavrinAppHooks());
        d->Start();
        d->SetText("edtUserId", "admin");
        d->SetText("edtUserPass", kAdminPassword);
        d->Click("btnOK");
        EXPECT_TRUE(d->GetSession().FindForm<TMainForm>()) << "sign-in failed";
        return d;
    }
    static std::unique_ptr<TestDriver> OpenDialog() {
        auto d = SignedIn();
        d->Click(kMenuLabel);
        EXPECT_TRUE(d->TopForm() && d->TopForm()->Name() == "DialogSystemSet");
        return d;
    }
    // Needs an open dialog, as the found pointer is dereferenced unchecked. The reference must not
    // be used after the dialog closes, since closing removes the form from the session.
    static TDialogSystemSet& Dialog(TestDriver& d) { return *d.GetSession().FindForm<TDialogSystemSet>(); }
    static std::vector<std::string> Listed(TestDriver& d) { return Dialog(d).lstBackups->Items(); }

    // The message box shown now: its kind and text; answered with `answer`.
    static std::pair<MessageKind, std::string> Answer(TestDriver& d, ModalResult answer = ModalResult::OK) {
        // Copied before answering, because the answer takes the message off the pending list.
        const web::PendingMessage m = d.TopMessage();
        d.AnswerMessage(answer);
        return {m.kind, m.text};
    }

    // Leaves the outcome message unanswered, so the caller reads it with Answer(). The Yes alone
    // replays nothing; the Ajax event does the work.
    static void Restore(TestDriver& d, int index) {
        d.SelectIndex("lstBackups", index);
        d.Click("btnRestore");
        d.AnswerMessage(ModalResult::Yes);
        // What the browser's script does next: the restore event through
        // btnRestore, under its wait mask.
        d.Ajax("btnRestore", TDialogSystemSet::kRestoreEvent);
    }

    // Puts the customers in one string in ID order, \"甲公司,乙公司\" for the starting rows. The line
    // end after the query output is stripped so that tests can compare plain names.
    static std::string Names() {
        std::string out = RunSql("select group_concat(Name order by ID) from CustomerInfo");
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }

    // Both are set once in SetUpTestSuite, before the first SetUp reads them.
    static std::string* folder_;
    static std::string* config_;
};

std::string* SettingsScreenTest::folder_ = nullptr;
std::string* SettingsScreenTest::config_ = nullptr;

TEST_F(SettingsScreenTest, OpensWithThePortAndTheBackupsOfTheFolder) {
    // No port in config.ini reads as 8088; other files of the folder are not
    // backups.
    {
        std::string text = *config_;
        const size_t at = text.find("ServerPort=8088\n");
        ASSERT_NE(at, std::string::npos);
        // 16 is the length of \"ServerPort=8088\" plus its line end (10 + 1 + 4 + 1), so the whole
        // line goes and the neighbouring keys stay intact.
        std::ofstream(ConfigPath(), std::ios::binary | std::ios::trunc) << text.erase(at, 16);
    }
    auto d = OpenDialog();
    TDialogSystemSet& dialog = Dialog(*d);
    EXPECT_EQ(dialog.Title(), "系统设置");
    EXPECT_EQ(dialog.UniPageControl1->Page(0)->Caption(), "基本参数");
    EXPECT_EQ(dialog.UniPageControl1->Page(1)->Caption(), "数据库备份与恢复");
    EXPECT_EQ(d->Text("edtPort"), "8088");
    EXPECT_EQ(d->Caption("btnBackup"), "备份");
    EXPECT_EQ(dialog.btnBackup->Mask(), "正在备份...");
    EXPECT_EQ(dialog.btnRestore->Mask(), "正在恢复...");
    EXPECT_TRUE(fs::is_directory(Backups())) << "the folder is made when the dialog opens";
    EXPECT_TRUE(Listed(*d).empty());
    d->CloseTopForm();
    EXPECT_EQ(d->GetSession().FindForm<TDialogSystemSet>(), nullptr) << "the dialog goes when closed";

    // Just the first name has both the digits and the .dbb ending: the others fail on the ending
    // or on \"old\". The content \"x\" shows that listing goes by name and doesn't look inside.
    for (const char* name : {"20240101000000000.dbb", "notes.txt", "20240101000000001.sql", "old.dbb"})
        std::ofstream(Backups() + name) << "x";
    d->Click(kMenuLabel);
    EXPECT_EQ(Listed(*d), std::vector<std::string>{"20240101000000000.dbb"});
}

TEST_F(SettingsScreenTest, APortIsSavedOnlyWhenItIsOne) {
    auto d = OpenDialog();
    struct Case {
        const char* typed;
        MessageKind kind;
        const char* message;
        const char* stored;  // nullptr: config.ini unchanged
    } cases[] = {
        {"abc", MessageKind::Warning, "无效端口号！", nullptr},
        {"", MessageKind::Warning, "无效端口号！", nullptr},
        {"80a", MessageKind::Warning, "无效端口号！", nullptr},
        {"0", MessageKind::Warning, "无效端口号！", nullptr},
        {"-8088", MessageKind::Warning, "无效端口号！", nullptr},
        // Read back at start as no port at all: the server would quietly
        // keep 8088.
        {"70000", MessageKind::Warning, "无效端口号！", nullptr},
        {"8088", MessageKind::Info, "保存成功！", "8088"},
        {" 8089 ", MessageKind::Info, "端口号已改变，需要重启程序才生效！", "8089"},
        {"8088", MessageKind::Info, "保存成功！", "8088"},
    };
    // The cases run in order in one dialog, and each starts from the file the last one left. In
    // the final case 8089 is stored, yet 8088 brings no restart notice: the comparison is with the
    // listening port, not with config.ini.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // The whole text is kept, so a refused port that still rewrote some other part of the file
        // would be noticed.
        const std::string before = ReadAll(ConfigPath());
        d->SetText("edtPort", c.typed);
        d->Click("btnOK");
        EXPECT_EQ(Answer(*d), std::make_pair(c.kind, std::string(c.message)));
        if (c.stored)
            EXPECT_EQ(IniReadString(ConfigPath(), "Params", "ServerPort", ""), c.stored);
        else
            EXPECT_EQ(ReadAll(ConfigPath()), before);
        EXPECT_EQ(IniReadString(ConfigPath(), "Database", "Username", ""), kBackupUser) << "other keys stay";
    }
}

TEST_F(SettingsScreenTest, BackupThenRestoreBringsBackADeletedCustomerForEverySession) {
    // Signed in before the backup and kept open throughout, so that the restore happens underneath
    // a live session.
    auto other = SignedIn();
    auto& otherList = *dynamic_cast<TFrameCustomerInfo*>(other->GetSession().FindForm<TMainForm>()->FunctionFrame(
                                                             funcCustomer))
                           ->FrameCustomerList;
    EXPECT_EQ(otherList.RecordCount(), 2);

    auto d = OpenDialog();
    d->Click("btnBackup");
    EXPECT_EQ(Answer(*d), std::make_pair(MessageKind::Info, std::string("备份完成！")));
    ASSERT_EQ(Listed(*d).size(), 1u);
    const std::string name = Listed(*d)[0];
    EXPECT_TRUE(IsBackupFileName(name)) << name;
    struct stat st{};
    ASSERT_EQ(stat((Backups() + name).c_str(), &st), 0);
    // The mask drops the file type bits of st_mode. 0600 means the owner alone may read or write
    // the backup, which holds the customer data.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Done after the backup, so customer 2 now exists in the backup file alone.
    RunSql("delete from CustomerFlowupInfo where CustomerId=2; delete from CustomerInfo where ID=2;");
    other->Click("FrameCustomerList.btnSearch");
    EXPECT_EQ(otherList.RecordCount(), 1);

    // The question names the backup; No changes nothing.
    d->SelectIndex("lstBackups", 0);
    d->Click("btnRestore");
    EXPECT_EQ(Answer(*d, ModalResult::No),
              std::make_pair(MessageKind::Confirm, "确认要用备份 " + name + " 恢复数据库吗？当前的全部数据将被该备份中的数据替换！"));
    d->Ajax("btnRestore", TDialogSystemSet::kRestoreEvent);
    EXPECT_TRUE(d->Messages().empty()) << "a restore event without a Yes does nothing";
    EXPECT_EQ(Names(), "甲公司");

    // Counted before the click, so the check that follows proves that the last call came from this
    // Yes and not from an earlier step.
    const size_t calls = d->Calls().size();
    d->Click("btnRestore");
    d->AnswerMessage(ModalResult::Yes);
    ASSERT_GT(d->Calls().size(), calls);
    EXPECT_EQ(d->Calls().back().function, "ajaxRequest");
    EXPECT_EQ(d->Calls().back().args,
              (std::vector<std::string>{Dialog(*d).btnRestore->ClientId(), TDialogSystemSet::kRestoreEvent}));
    EXPECT_EQ(Names(), "甲公司") << "nothing is replayed before the browser's restore event";
    d->Ajax("btnRestore", TDialogSystemSet::kRestoreEvent);
    EXPECT_EQ(Answer(*d), std::make_pair(MessageKind::Info, std::string("恢复完成！")));
    EXPECT_EQ(Names(), "甲公司,乙公司");

    // The derived table and its triggers work; the other session carries on
    // and its list shows the restored customers at the next load.
    sql::Connection db;
    // A separate connection with the test account, so the checks don't depend on either session's
    // own connection.
    const DbSettings t = TestDb();
    db.Connect({t.host, t.port, t.user, t.password, "tavrincrm"});
    EXPECT_EQ(LatestFlowupDrift(db), 0);
    // Customer 2's restored follow-up is from 2024-03-06, so this one from 2024-04-01 becomes the
    // latest. The drift stays 0 afterwards just if the restored triggers updated the derived
    // table.
    EXPECT_EQ(db.Execute("insert into CustomerFlowupInfo (ID, CustomerId, FlowupTime) values (13, 2, '2024-04-01')"), 1);
    EXPECT_EQ(LatestFlowupDrift(db), 0);
    other->Click("FrameCustomerList.btnSearch");
    EXPECT_EQ(otherList.RecordCount(), 2);
    EXPECT_FALSE(other->Ended());

    // The second click replays nothing without a new Yes.
    RunSql("delete from CustomerInfo where ID=2");
    d->Ajax("btnRestore", TDialogSystemSet::kRestoreEvent);
    EXPECT_TRUE(d->Messages().empty());
    EXPECT_EQ(Names(), "甲公司");
}

TEST_F(SettingsScreenTest, FailingToolsAreReportedAndAddNoBackup) {
    auto d = OpenDialog();
    // Made while the password still works: it gives the later restores a file to use and the
    // failed backup a list to be compared with.
    d->Click("btnBackup");
    EXPECT_EQ(Answer(*d).second, "备份完成！");
    const std::vector<std::string> files{Listed(*d)};
    RunSql("delete from CustomerFlowupInfo where CustomerId=2; delete from CustomerInfo where ID=2;");

    // The database no longer takes the session's password.
    SetBackupAccountPassword("changed-elsewhere");
    d->Click("btnBackup");
    EXPECT_EQ(Answer(*d), std::make_pair(MessageKind::Error, std::string("备份失败！")));
    EXPECT_EQ(Listed(*d), files);
    EXPECT_EQ(ListBackups(Backups()), files);
    // Counts the raw directory entries, so a partial or temporary file left by the failed backup
    // shows up even if its name keeps it out of ListBackups().
    EXPECT_EQ(std::distance(fs::directory_iterator(Backups()), fs::directory_iterator()), 1);

    Restore(*d, 0);
    EXPECT_EQ(Answer(*d), std::make_pair(MessageKind::Error, std::string("恢复失败！")));
    EXPECT_EQ(Names(), "甲公司");
    // With the password valid again, the next failure can come from the shortened file and not
    // from the connection.
    SetBackupAccountPassword(kBackupPassword);

    // A backup file cut short is refused before anything is replayed.
    const std::string whole = ReadAll(Backups() + files[0]);
    std::ofstream(Backups() + files[0], std::ios::binary | std::ios::trunc) << whole.substr(0, whole.size() / 2);
    Restore(*d, 0);
    EXPECT_EQ(Answer(*d), std::make_pair(MessageKind::Error, std::string("恢复失败！")));
    EXPECT_EQ(Names(), "甲公司");
}

TEST_F(SettingsScreenTest, DeletingABackupAsksFirst) {
    auto d = OpenDialog();
    // No backup exists yet and nothing is selected, so both buttons must answer with a notice
    // instead of a question.
    for (const char* button : {"btnRestore", "btnDeleteBackup"}) {
        d->Click(button);
        EXPECT_EQ(Answer(*d), std::make_pair(MessageKind::Info, std::string(std::string(button) == "btnRestore"
                                                                                  ? "请选择要恢复的备份！"
                                                                                  : "请选择要删除的备份！")));
    }
    d->Click("btnBackup");
    d->AnswerMessage();
    d->Click("btnBackup");
    d->AnswerMessage();
    const std::vector<std::string> names = Listed(*d);
    ASSERT_EQ(names.size(), 2u);
    // Two backups made in quick succession must get different names, or the second would take the
    // place of the first.
    ASSERT_NE(names[0], names[1]);

    d->SelectIndex("lstBackups", 1);
    d->Click("btnDeleteBackup");
    EXPECT_EQ(Answer(*d, ModalResult::No), std::make_pair(MessageKind::Confirm, std::string("确认要删除当前备份吗？")));
    EXPECT_TRUE(fs::exists(Backups() + names[1]));
    // No new SelectIndex: the selection outlives the No, so the same entry is asked about again.
    d->Click("btnDeleteBackup");
    d->AnswerMessage(ModalResult::Yes);
    EXPECT_TRUE(d->Messages().empty());
    EXPECT_FALSE(fs::exists(Backups() + names[1]));
    EXPECT_TRUE(fs::exists(Backups() + names[0]));
    EXPECT_EQ(Listed(*d), std::vector<std::string>{names[0]});
    // Deleting clears the selection rather than moving it to the remaining backup; otherwise this
    // click would ask to delete names[0].
    d->Click("btnDeleteBackup");
    EXPECT_EQ(Answer(*d).second, "请选择要删除的备份！") << "the deleted entry was selected";
}

}  // namespace
}  // namespace tavrin::test
