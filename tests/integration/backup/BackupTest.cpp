// Backups made by the real dump tool and replayed by the real client
// against the test MariaDB, with the account rights of an installation:
// what a restore brings back, what a failed dump leaves behind (nothing),
// and what never reaches a command line.
#include "settings/DatabaseBackup.h"

#include "platform/sql/Connection.h"
#include "session/LatestFlowups.h"
#include "tests/support/BackupAccount.h"
#include "tests/support/TestDb.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tavrin::test {
namespace {

namespace fs = std::filesystem;

// Gives a query's output without its line end, so that a single value can be compared with a
// literal.
std::string Sql(const std::string& statement) {
    std::string out = RunSql(statement);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stream's own block closes the file before it is made runnable: Linux refuses to execute a
// file still open for writing.
void WriteExecutable(const std::string& path, const std::string& text) {
    {
        std::ofstream out(path, std::ios::binary);
        out << text;
    }
    fs::permissions(path, fs::perms::owner_all);
}

// A loopback port where nothing listens.
int UnusedPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 from the zeroed address makes the kernel pick a free port, getsockname reads which
    // one, and closing the socket without a listen leaves it refusing connections.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// Gives each test a freshly seeded database, an empty backup folder and a target that signs in as
// the backup account. The folder for the tools' private files is shared by the suite, so each test
// checks that it left nothing there.
class BackupTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The option and error files of the tools go here, where the tests
        // can see that none is left behind.
        privateTmp_ = new std::string(TempFolder());
        setenv("TMPDIR", privateTmp_->c_str(), 1);
        CreateBackupAccount();
    }

    void SetUp() override {
        ResetDatabase();
        folder_ = TempFolder() + "/backups/";
        ASSERT_TRUE(EnsureBackupFolder(folder_));
        const DbSettings db = TestDb();
        target_ = {db.host, db.port, kBackupUser, kBackupPassword, "tavrincrm"};
        // Customer 2 gets two follow-ups, so the latest ones are 11 for customer 1 and 13 for
        // customer 2, dated a day after 12.
        RunSql("insert into CustomerInfo (ID, Name, UserCode) values (1, '甲公司', 'admin'), (2, '乙公司', 'admin');"
               "insert into CustomerFlowupInfo (ID, CustomerId, FlowupTime, FlowupMemo) values "
               "(11, 1, '2024-03-05 08:00:00', '电话'), (12, 2, '2024-03-06 09:00:00', '拜访'), "
               "(13, 2, '2024-03-07 10:00:00', '成交');");
    }

    // The tools' option and error files left in the temporary folder.
    std::vector<std::string> PrivateTmpEntries() const {
        // Only names with the tools' prefix count, so other entries of that folder do not fail a
        // test.
        std::vector<std::string> left;
        for (const std::string& name : FolderEntries(*privateTmp_))
            if (name.rfind("tavrin-db-", 0) == 0) left.push_back(name);
        return left;
    }

    static std::string* privateTmp_;
    std::string folder_;
    BackupTarget target_;
};

std::string* BackupTest::privateTmp_ = nullptr;

// Takes a backup, changes rows, columns and rights, restores, and checks that each change is gone.
// The schema counts as much as the data: fldBefore has to return and fldAfter, added afterwards,
// has to vanish, which replaying rows into the existing tables would not achieve.
TEST_F(BackupTest, RestoreBringsBackRecordsColumnsAndRightsOfTheBackup) {
    RunSql("alter table CustomerInfo add column fldBefore varchar(20) null;"
           "update CustomerInfo set fldBefore='旧值' where ID=2;"
           "insert into UserFunctionActionInfo (UserCode, FunctionCode, ActionCode) values ('zhang', '1', '1003');");
    // Counted before the backup, so the check after the restore does not depend on how many
    // triggers the schema has.
    const std::string triggers =
        Sql("select count(*) from information_schema.TRIGGERS where TRIGGER_SCHEMA='tavrincrm'");
    const std::string name = "20240315093012045.dbb";
    const ToolOutcome made = BackupDatabase(target_, folder_, name);
    ASSERT_TRUE(made.ok) << made.detail;
    EXPECT_EQ(FolderEntries(folder_), std::vector<std::string>{name});
    struct stat st{};
    ASSERT_EQ(stat((folder_ + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "a backup holds every customer and password digest";
    EXPECT_TRUE(IsCompleteDump(folder_ + name));
    EXPECT_TRUE(PrivateTmpEntries().empty()) << "the option file outlived the dump";

    // Work after the backup that the restore takes back.
    RunSql("delete from CustomerFlowupInfo where CustomerId=2; delete from CustomerInfo where ID=2;"
           "alter table CustomerInfo drop column fldBefore, add column fldAfter varchar(20) null;"
           "delete from UserFunctionActionInfo where UserCode='zhang';"
           "insert into CustomerInfo (ID, Name, UserCode) values (3, '丙公司', 'admin');");

    const ToolOutcome restored = RestoreDatabase(target_, folder_ + name);
    ASSERT_TRUE(restored.ok) << restored.detail;
    EXPECT_TRUE(PrivateTmpEntries().empty());
    EXPECT_EQ(FolderEntries(folder_), std::vector<std::string>{name}) << "the replayed copy stays behind";

    // Customer 2, deleted after the backup, is back, and customer 3, added after it, is gone.
    EXPECT_EQ(Sql("select group_concat(Name order by ID) from CustomerInfo"), "甲公司,乙公司");
    EXPECT_EQ(Sql("select fldBefore from CustomerInfo where ID=2"), "旧值");
    EXPECT_EQ(Sql("select count(*) from information_schema.COLUMNS where TABLE_SCHEMA='tavrincrm' and "
                  "TABLE_NAME='CustomerInfo' and COLUMN_NAME='fldAfter'"),
              "0");
    EXPECT_EQ(Sql("select count(*) from UserFunctionActionInfo where UserCode='zhang'"), "1");
    // Follow-up 12 is absent because the table keeps one row per customer and 13 is later.
    EXPECT_EQ(Sql("select group_concat(ID order by ID) from tmpCustomerFlowupInfo"), "11,13");

    // The triggers came back under the restoring account and keep the
    // latest follow-ups exact.
    EXPECT_EQ(Sql("select count(*) from information_schema.TRIGGERS where TRIGGER_SCHEMA='tavrincrm' and "
                  "DEFINER like 'tavrin_bk@%'"),
              triggers);
    // Dated after 13, so a working trigger has to put 14 in its place for customer 2.
    RunSql("insert into CustomerFlowupInfo (ID, CustomerId, FlowupTime, FlowupMemo) values "
           "(14, 2, '2024-03-08 10:00:00', '回访')");
    EXPECT_EQ(Sql("select ID from tmpCustomerFlowupInfo where CustomerId=2"), "14");
    sql::Connection db;
    db.Connect({target_.host, target_.port, target_.user, target_.password, "tavrincrm"});
    EXPECT_EQ(LatestFlowupDrift(db), 0);
}

// Runs five ways for a dump to fail, with the real tool against wrong settings and with small
// scripts, and expects each to report its cause and leave nothing behind. The failing script also
// saves the options and arguments it got, which are checked after the loop.
TEST_F(BackupTest, FailedDumpLeavesNoFile) {
    const std::string tools = TempFolder();
    const std::string record = TempFolder();
    // Writes part of a dump, then fails as on a full disk; it records what
    // it was given.
    WriteExecutable(tools + "/failing-dump",
                    "#!/bin/sh\nopt=\"${1#--defaults-extra-file=}\"\n"
                    "stat -c %a \"$opt\" > '" + record + "/mode'\ncat \"$opt\" > '" + record + "/options'\n"
                    "printf '%s\\n' \"$@\" > '" + record + "/args'\n"
                    "printf -- '-- MariaDB dump\\nCREATE TABLE CustomerInfo (\\n'\n"
                    "echo 'mariadb-dump: Got errno 28 on write' >&2\nexit 2\n");
    // Ends well but the dump stops short of its closing line.
    WriteExecutable(tools + "/short-dump", "#!/bin/sh\nprintf -- '-- MariaDB dump\\nINSERT INTO x VALUES (1'\nexit 0\n");

    struct Case {
        const char* what;
        BackupTarget target;
        std::string tool;
        const char* detail;  // part of the logged detail
    };
    BackupTarget wrongPassword = target_;
    wrongPassword.password = "not-the-password";
    BackupTarget wrongPort = target_;
    wrongPort.port = UnusedPort();
    const Case cases[] = {
        {"wrong password", wrongPassword, DumpToolPath(), "Access denied"},
        {"no server on the port", wrongPort, DumpToolPath(), "Can't connect"},
        {"tool fails after partial output", target_, tools + "/failing-dump", "errno 28"},
        {"dump without its closing line", target_, tools + "/short-dump", "incomplete"},
        {"tool missing", target_, tools + "/no-such-tool", "cannot start"},
    };
    // The cases share one folder and one file name, so a leftover of one would also fail those
    // after it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ToolOutcome outcome = BackupDatabase(c.target, folder_, "20240315093012045.dbb", c.tool);
        EXPECT_FALSE(outcome.ok);
        EXPECT_NE(outcome.detail.find(c.detail), std::string::npos) << outcome.detail;
        EXPECT_TRUE(FolderEntries(folder_).empty()) << "a failed dump left a file";
        EXPECT_EQ(ListBackups(folder_), std::vector<std::string>{});
        EXPECT_TRUE(PrivateTmpEntries().empty()) << "the option file outlived the run";
    }

    // The password went through an owner-only file, never as an argument.
    EXPECT_EQ(ReadAll(record + "/mode"), "600\n");
    // Inside the double quotes a backslash goes before each quote mark and backslash, while # and
    // ; need none, since they start no comment there.
    EXPECT_EQ(ReadAll(record + "/options"), "[client]\npassword=\"Bk\\'\\\"\\\\#;=p w[x]\"\n");
    const std::string args = ReadAll(record + "/args");
    // This end of the password has no character that escaping alters, so it would be found however
    // the password had been quoted.
    EXPECT_EQ(args.find("p w[x]"), std::string::npos) << args;
    // The script prints one argument to a line, so a needle ending in a line break also pins the
    // end of the option. Port and host depend on the test server, so only their prefixes are
    // looked for.
    for (const char* option : {"--single-transaction\n", "--routines\n", "--triggers\n", "--user=tavrin_bk\n",
                               "--port=", "--host="})
        EXPECT_NE(args.find(option), std::string::npos) << option << " missing in\n" << args;
}

// Three restores that cannot work: a shortened file, a wrong password with a good file, and a file
// that is not there. The database has to stay as the deletions below left it.
TEST_F(BackupTest, RestoreRefusesACutDumpAndAWrongPasswordChangesNothing) {
    const std::string name = "20240315093012045.dbb";
    ASSERT_TRUE(BackupDatabase(target_, folder_, name).ok);
    const std::string whole = ReadAll(folder_ + name);
    // One millisecond later than the whole backup, so that both lie in the folder and sort in this
    // order.
    const std::string cut = "20240315093012046.dbb";
    {
        std::ofstream out(folder_ + cut, std::ios::binary);
        // Two thirds of the bytes lose the closing line by which a whole dump is known.
        out << whole.substr(0, whole.size() * 2 / 3);
    }
    // Makes a restore visible: had one of them gone through, customer 2 would be back in the list
    // checked below.
    RunSql("delete from CustomerFlowupInfo where CustomerId=2; delete from CustomerInfo where ID=2;");

    BackupTarget wrongPassword = target_;
    wrongPassword.password = "not-the-password";
    const ToolOutcome refused = RestoreDatabase(target_, folder_ + cut);
    EXPECT_FALSE(refused.ok);
    const ToolOutcome denied = RestoreDatabase(wrongPassword, folder_ + name);
    EXPECT_FALSE(denied.ok);
    EXPECT_NE(denied.detail.find("Access denied"), std::string::npos) << denied.detail;
    EXPECT_FALSE(RestoreDatabase(target_, folder_ + "20240315093012047.dbb").ok) << "a missing file";

    EXPECT_EQ(Sql("select group_concat(Name order by ID) from CustomerInfo"), "甲公司");
    EXPECT_EQ(FolderEntries(folder_), (std::vector<std::string>{name, cut}));
    EXPECT_TRUE(PrivateTmpEntries().empty());
}

// A replay that fails after its first DROP TABLE, or a file that would
// write into another database, leaves the live tables, their triggers and
// their counters as they were; nothing of the scratch database stays.
TEST_F(BackupTest, FailedRestoreLeavesTheLiveDatabaseAsItWas) {
    const std::string name = "20240315093012045.dbb";
    ASSERT_TRUE(BackupDatabase(target_, folder_, name).ok);
    const std::string whole = ReadAll(folder_ + name);
    // The server may keep table names in lower case.
    std::string lower = whole;
    // Lowering single bytes keeps the length, so an offset found here also fits the original text.
    // The unsigned char matters for the bytes of the Chinese names, which may be negative as plain
    // char.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // Ends with the semicolon and line break, so text put before or after it falls between two
    // statements.
    const std::string drop = "drop table if exists `customerinfo`;\n";
    const size_t dropAt = lower.find(drop);
    ASSERT_NE(dropAt, std::string::npos);
    // Work after the backup that a failed restore must not take back.
    RunSql("insert into CustomerInfo (Name, UserCode) values ('丙公司', 'admin');"
           "alter table CustomerInfo add column fldAfter varchar(20) null;");
    // The names, the trigger count and the counter are the state each failed restore has to leave.
    // The customer just added took ID 3, so the next one is 4.
    const std::string names = Sql("select group_concat(Name order by ID) from CustomerInfo");
    const std::string triggers =
        Sql("select count(*) from information_schema.TRIGGERS where TRIGGER_SCHEMA='tavrincrm'");
    const std::string nextId = Sql("select AUTO_INCREMENT from information_schema.TABLES where "
                                   "TABLE_SCHEMA='tavrincrm' and TABLE_NAME='CustomerInfo'");

    // The first file breaks after a table is already dropped. The other two put the switch right
    // before that drop, so following it would drop the live table; the server runs the text inside
    // a version comment like any statement.
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"a bad statement right after the customers' table is dropped",
         whole.substr(0, dropAt + drop.size()) + "INSERT INTO `NoSuchTable` VALUES (1);\n" +
             whole.substr(dropAt + drop.size())},
        {"a file that switches to the live database",
         whole.substr(0, dropAt) + "USE `tavrincrm`;\n" + whole.substr(dropAt)},
        {"a file that switches inside a version comment",
         whole.substr(0, dropAt) + "/*!40000 USE `tavrincrm`*/;\n" + whole.substr(dropAt)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bad = "20240315093012046.dbb";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // when the restore reads it; trunc replaces the text of the previous case.
        std::ofstream(folder_ + bad, std::ios::binary | std::ios::trunc) << c.text;
        const ToolOutcome outcome = RestoreDatabase(target_, folder_ + bad);
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(Sql("select group_concat(Name order by ID) from CustomerInfo"), names);
        EXPECT_EQ(Sql("select count(*) from information_schema.COLUMNS where TABLE_SCHEMA='tavrincrm' and "
                      "TABLE_NAME='CustomerInfo' and COLUMN_NAME='fldAfter'"),
                  "1");
        EXPECT_EQ(Sql("select AUTO_INCREMENT from information_schema.TABLES where TABLE_SCHEMA='tavrincrm' and "
                      "TABLE_NAME='CustomerInfo'"),
                  nextId);
        EXPECT_EQ(Sql("select count(*) from information_schema.TRIGGERS where TRIGGER_SCHEMA='tavrincrm'"), triggers);
        EXPECT_EQ(Sql("select count(*) from information_schema.SCHEMATA where SCHEMA_NAME='" +
                      RestoreScratchDatabase("tavrincrm") + "'"),
                  "0");
        EXPECT_TRUE(PrivateTmpEntries().empty());
    }

    // The good backup still restores, counters and triggers included.
    ASSERT_TRUE(RestoreDatabase(target_, folder_ + name).ok);
    EXPECT_EQ(Sql("select group_concat(Name order by ID) from CustomerInfo"), "甲公司,乙公司");
    RunSql("insert into CustomerInfo (Name, UserCode) values ('丁公司', 'admin');"
           "insert into CustomerFlowupInfo (ID, CustomerId, FlowupTime, FlowupMemo) values "
           "(14, 1, '2024-03-08 10:00:00', '回访')");
    // 3 again, although the customer added after the backup had that ID: the restore put the
    // counter back to where the backup had it.
    EXPECT_EQ(Sql("select ID from CustomerInfo where Name='丁公司'"), "3");
    EXPECT_EQ(Sql("select ID from tmpCustomerFlowupInfo where CustomerId=1"), "14");
    EXPECT_EQ(Sql("select count(*) from information_schema.SCHEMATA where SCHEMA_NAME='" +
                  RestoreScratchDatabase("tavrincrm") + "'"),
              "0");
}

// A name needs exactly 17 digits and a lower-case .dbb, with nothing before or after; 16 or 18
// digits fail, and so does a path. The second half builds such a name from a time.
TEST(BackupNames, SeventeenDigitsAndTheExtension) {
    struct Case {
        const char* name;
        bool ok;
    } cases[] = {
        {"20240315093012045.dbb", true},  {"2024031509301204.dbb", false},  {"202403150930120450.dbb", false},
        {"2024031509301204a.dbb", false}, {"20240315093012045.DBB", false}, {"20240315093012045.dbb.part", false},
        {"../0315093012045.dbb", false},  {"/etc/passwd", false},           {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsBackupFileName(c.name), c.ok) << c.name;

    // tm counts years from 1900 and months from 0, and -1 leaves daylight saving to mktime. The
    // time is local, and 45 milliseconds have to appear as 045.
    std::tm tm{};
    tm.tm_year = 2024 - 1900;
    tm.tm_mon = 2;
    tm.tm_mday = 15;
    tm.tm_hour = 9;
    tm.tm_min = 30;
    tm.tm_sec = 12;
    tm.tm_isdst = -1;
    const auto when = std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(45);
    EXPECT_EQ(BackupFileName(when), "20240315093012045.dbb");
}

TEST(BackupNames, OnlyBackupsOfTheFolderAreListed) {
    const std::string folder = TempFolder() + "/backups";
    ASSERT_TRUE(EnsureBackupFolder(folder));
    for (const char* name : {"20240315093012045.dbb", "20240315093012046.dbb.part", "notes.dbb", "20240315093012047.txt"})
        std::ofstream(folder + "/" + name) << "x";
    // A folder can have a valid backup name too, and must not be listed as a file.
    fs::create_directory(folder + "/20240101000000000.dbb");
    EXPECT_EQ(ListBackups(folder), std::vector<std::string>{"20240315093012045.dbb"});
    // A missing folder and an empty one differ: nullopt here, an empty list there.
    EXPECT_EQ(ListBackups(folder + "/missing"), std::nullopt);
}

// A definer names an account of the server the dump came from. The clause goes, the blanks around
// it stay, and a version comment may be left empty. In `tav``rin` the doubled backtick belongs to
// the name and must not end it, and SQL SECURITY DEFINER remains because it names no account.
TEST(DumpLines, DefinersLeaveStatementHeadsOnly) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"/*!50003 CREATE*/ /*!50017 DEFINER=`root`@`localhost`*/ /*!50003 TRIGGER t AFTER INSERT ON x FOR EACH ROW",
         "/*!50003 CREATE*/ /*!50017 */ /*!50003 TRIGGER t AFTER INSERT ON x FOR EACH ROW"},
        {"/*!50013 DEFINER=`tav``rin`@`10.0.%` SQL SECURITY DEFINER */", "/*!50013  SQL SECURITY DEFINER */"},
        {"CREATE DEFINER=`a`@`%` PROCEDURE `p`()", "CREATE  PROCEDURE `p`()"},
        {"CREATE DEFINER=CURRENT_USER() FUNCTION f() RETURNS int", "CREATE  FUNCTION f() RETURNS int"},
        {"/*!50003 CREATE*/ /*!50017 DEFINER='x'@'y'*/ TRIGGER", "/*!50003 CREATE*/ /*!50017 */ TRIGGER"},
        // Data and column definitions stay as they are.
        {"INSERT INTO `Articles` VALUES (1,'DEFINER=`root`@`localhost`')",
         "INSERT INTO `Articles` VALUES (1,'DEFINER=`root`@`localhost`')"},
        {"  `Note` varchar(20) DEFAULT 'DEFINER=`a`@`b`',", "  `Note` varchar(20) DEFAULT 'DEFINER=`a`@`b`',"},
        {"/*!50003 SET sql_mode = 'DEFINER=' */", "/*!50003 SET sql_mode = 'DEFINER=' */"},
    };
    for (const Case& c : cases) EXPECT_EQ(WithoutDefiner(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tavrin::test
