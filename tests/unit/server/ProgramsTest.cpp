// tavrin-crm and tavrin-admin run as real processes.
#include "platform/base/Crypto.h"
#include "platform/base/Ini.h"
#include "platform/base/Settings.h"
#include "platform/base/SingleInstance.h"
#include "tests/support/Processes.h"
#include "tests/unit/server/TestFolder.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using test::FreePort;
using test::ReadText;
using test::Spawn;
using test::WaitExit;
using test::WaitFor;
using test::WriteText;

// Tries one connection to the loopback address and closes it at once. True means something is
// listening, so it serves both as a condition to wait for and as proof that a port stayed closed.
bool Accepts(int port) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

// Runs tavrin-admin to its end, for at most ten seconds. Without an exit code the result is -1,
// which no check for 0 accepts.
int RunAdmin(const std::vector<std::string>& args) {
    pid_t pid = Spawn(TAVRIN_ADMIN_EXE, args);
    return WaitExit(pid, 10s).value_or(-1);
}

// Counts matches that do not overlap, since the search resumes behind each one. part must not be
// empty, or the search would stay in place.
int Occurrences(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// A copy of tavrin-crm in its own start folder with its own config.ini.
struct Installation {
    // Members are initialized in this order: exe needs dir, and the constructor body needs all
    // three.
    test::TempDir dir;
    int port = FreePort();
    std::string exe = dir.File("tavrin-crm");
    Installation() {
        // The program finds config.ini and files/ and writes its log beside its own executable, so
        // a copy per folder makes independent installations.
        fs::copy_file(TAVRIN_CRM_EXE, exe);
        WriteText(dir.File("config.ini"), "[Params]\nServerPort=" + std::to_string(port) +
                                              "\nSupportContact=请致电 400-123-4567\n");
    }
};

// Runs servers under a lock name of this test process, so they neither block nor are blocked by a
// server already running on the machine.
class ProgramsTest : public ::testing::Test {
protected:
    std::string lockName = "tavrin-test-crm-" + std::to_string(::getpid());
    // Processes launched and not yet collected; TearDown kills and reaps what is left, even after
    // a failed assertion.
    std::vector<pid_t> started;

    // Children inherit the environment when they start, so the name must be set before Launch.
    void SetUp() override { ::setenv("TAVRIN_INSTANCE_LOCK", lockName.c_str(), 1); }
    void TearDown() override {
        for (pid_t pid : started) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        ::unsetenv("TAVRIN_INSTANCE_LOCK");
        ::unlink(InstanceLockPath(lockName).c_str());
    }
    pid_t Launch(const Installation& inst) {
        pid_t pid = Spawn(inst.exe);
        started.push_back(pid);
        return pid;
    }
    // Call this once WaitExit has delivered the exit code. The system may reuse the pid of a
    // collected process, and TearDown would then kill a stranger.
    void Forget(pid_t pid) { std::erase(started, pid); }
};

TEST_F(ProgramsTest, SecondStartEndsQuietlyAndTheFirstKeepsServing) {
    Installation first, second;
    fs::create_directories(first.dir.File("files"));
    WriteText(first.dir.File("files/font.woff"), "wOFF");
    WriteText(first.dir.File("files/list.xlsx"), "PK");

    pid_t a = Launch(first);
    // The second start must wait for this, or either process could win the lock.
    ASSERT_TRUE(WaitFor([&] { return Accepts(first.port); }, 10s)) << "first instance does not listen";

    pid_t b = Launch(second);
    auto code = WaitExit(b, 5s);
    ASSERT_TRUE(code.has_value()) << "second instance keeps running";
    Forget(b);
    EXPECT_EQ(*code, 0);
    // The two installations use different ports, so it is the lock and not a port conflict that
    // ends the second one.
    EXPECT_FALSE(Accepts(second.port)) << "second instance opened its port";
    // The refused process must end before it opens its log.
    EXPECT_FALSE(fs::exists(second.dir.File("tavrin-crm.log")));

    // The first still serves, with the registered document types.
    httplib::Client client("127.0.0.1", first.port);
    auto page = client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    auto font = client.Get("/files/font.woff");
    ASSERT_TRUE(font);
    EXPECT_EQ(font->get_header_value("Content-Type"), "font/woff");
    auto sheet = client.Get("/files/list.xlsx");
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->get_header_value("Content-Type"),
              "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
    EXPECT_TRUE(fs::exists(first.dir.File("tavrin-crm.log")));
    // The ended page says how to get help once, in the installation's words.
    auto ended = client.Get("/ended");
    ASSERT_TRUE(ended);
    EXPECT_EQ(Occurrences(ended->body, "请致电 400-123-4567"), 1) << ended->body;
    EXPECT_EQ(Occurrences(ended->body, "如需帮助"), 0) << ended->body;

    // Stopped, the first frees the machine for the other installation.
    ::kill(a, SIGTERM);
    // A stop by signal is an orderly end with code 0, not a death by signal. The exit must also
    // release the lock, which the next launch relies on.
    code = WaitExit(a, 5s);
    ASSERT_TRUE(code.has_value()) << "SIGTERM did not stop the server";
    Forget(a);
    EXPECT_EQ(*code, 0);
    EXPECT_FALSE(Accepts(first.port));

    b = Launch(second);
    ASSERT_TRUE(WaitFor([&] { return Accepts(second.port); }, 10s));
    ::kill(b, SIGINT);
    code = WaitExit(b, 5s);
    ASSERT_TRUE(code.has_value()) << "Ctrl-C did not stop the server";
    Forget(b);
    EXPECT_EQ(*code, 0);
}

TEST_F(ProgramsTest, PortInUseFailsWithoutHanging) {
    Installation inst;
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(inst.port));
    // The test takes the configured port before the server starts and holds it until the server
    // has exited.
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::listen(s, 1);
    pid_t pid = Launch(inst);
    auto code = WaitExit(pid, 5s);
    ::close(s);
    ASSERT_TRUE(code.has_value());
    Forget(pid);
    // A failed start gives 1, unlike the 0 of a start refused by the lock.
    EXPECT_EQ(*code, 1);
    EXPECT_NE(ReadText(inst.dir.File("tavrin-crm.log")).find("cannot listen on port"), std::string::npos);
}

// ---- tavrin-admin ----

class AdminTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::string config = dir.File("config.ini");
    // Passwords reach tavrin-admin through variables named on its command line, and RunAdmin's
    // children inherit them. The values contain blanks, quotes, separators and non-ASCII text;
    // TEST_UNSET is removed in case the caller's environment has it.
    void SetUp() override {
        ::setenv("TEST_DB_PW", "db pass;=\"x\"", 1);
        ::setenv("TEST_ADMIN_PW", "管理员abc", 1);
        ::setenv("TEST_EMPTY", "", 1);
        ::unsetenv("TEST_UNSET");
    }
};

TEST_F(AdminTest, WritesSettingsPrivatelyAndKeepsTheRestOfTheFile) {
    WriteText(config, "; local notes\n[Params]\nServerPort=8088\n\n[Custom]\nKeep=yes\n");
    ::chmod(config.c_str(), 0644);
    ASSERT_EQ(RunAdmin({"--config", config, "--port", "9000", "--db-server", "db.local", "--db-port", "3307",
                   "--db-user", "crm", "--db-password-env", "TEST_DB_PW", "--admin-password-env", "TEST_ADMIN_PW"}),
              0);

    EXPECT_EQ(ReadServerPort(config), 9000);
    DatabaseSettings db = ReadDatabaseSettings(config);
    EXPECT_EQ(db.server, "db.local");
    EXPECT_EQ(db.port, 3307);
    EXPECT_EQ(db.username, "crm");
    // The separators and quotes come back unchanged because the file holds the scrambled form.
    EXPECT_EQ(db.password, "db pass;=\"x\"");
    EXPECT_EQ(ReadInitialAdminDigest(config), MD5Hex("管理员abc"));

    std::string text = ReadText(config);
    // rfind from position 0 can match only at the start, so this checks a prefix: the old lines
    // keep their order, the port changes in place and the new sections follow.
    EXPECT_EQ(text.rfind("; local notes\n[Params]\nServerPort=9000\n\n[Custom]\nKeep=yes\n", 0), 0u) << text;
    EXPECT_EQ(text.find("db pass"), std::string::npos);
    EXPECT_EQ(text.find("管理员"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(config.c_str(), &st), 0);
    // The file began as 0644. The tool tightens it, while IniWriteValues by itself keeps the mode
    // it finds.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Another run changes only what it is given.
    ASSERT_EQ(RunAdmin({"--config=" + config, "--db-password-env=TEST_EMPTY"}), 0);
    // Options also work in the --name=value form. A variable that is set but empty clears the
    // database password.
    EXPECT_EQ(ReadDatabaseSettings(config).password, "");
    EXPECT_EQ(ReadDatabaseSettings(config).server, "db.local");
    EXPECT_EQ(ReadInitialAdminDigest(config), MD5Hex("管理员abc"));
}

TEST_F(AdminTest, CreatesANewPrivateFile) {
    ASSERT_EQ(RunAdmin({"--config", config, "--port", "8090"}), 0);
    // Only the option given is written; defaults for the others are not added.
    EXPECT_EQ(ReadText(config), "[Params]\nServerPort=8090\n");
    struct stat st {};
    ASSERT_EQ(::stat(config.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AdminTest, RefusesBadInputAndLeavesTheFileAlone) {
    const std::string original = "[Params]\nServerPort=8088\n";
    WriteText(config, original);
    // An empty variable is refused for the admin password although the database password may be
    // empty, and an unset variable is refused rather than read as empty. Without --config nothing
    // is written, and the last case lacks its value.
    const std::vector<std::vector<std::string>> bad = {
        {"--config", config, "--port", "0"},
        {"--config", config, "--port", "70000"},
        {"--config", config, "--db-port", "33x"},
        {"--config", config, "--db-server", "a\nPassword=x"},
        {"--config", config, "--db-user", ""},
        {"--config", config, "--db-password-env", "TEST_UNSET"},
        {"--config", config, "--admin-password-env", "TEST_EMPTY"},
        {"--config", config, "--db-password", "inline"},
        {"--port", "9000"},
        {"--config", config, "--port"},
    };
    for (const auto& args : bad) {
        EXPECT_NE(RunAdmin(args), 0) << args.back();
        // Compared after each run, so a partial write is pinned to the arguments that caused it.
        EXPECT_EQ(ReadText(config), original) << args.back();
    }
}

TEST_F(AdminTest, PrintsThePortTheServerWillUse) {
    // Runs the tool through the shell to redirect its output into a file; the single quotes keep
    // blanks in the paths from splitting them.
    auto printed = [&] {
        std::string out = dir.File("out.txt");
        std::string cmd = std::string("'") + TAVRIN_ADMIN_EXE + "' --config '" + config + "' --print-port > '" + out + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        return ReadText(out);
    };
    // There is no config file yet, so the default is printed. A value that is not a port gives the
    // same answer, as in ReadServerPort.
    EXPECT_EQ(printed(), "8088\n");
    WriteText(config, "[Params]\nServerPort=9123\n");
    EXPECT_EQ(printed(), "9123\n");
    WriteText(config, "[Params]\nServerPort=http\n");
    EXPECT_EQ(printed(), "8088\n");
}

}  // namespace
}  // namespace tavrin
