// The server's start-up check of the derived data, with the real program:
// the sign-in page is served while the check waits, a stop during the check
// ends the program at once, and the next start repairs what was left.
#include "platform/sql/Connection.h"
#include "tests/support/Processes.h"
#include "tests/support/TestDb.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace tavrin::test {
namespace {

using namespace std::chrono_literals;

std::string ReadText(const std::string& file) {
    std::ifstream f(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// tavrin-crm in a start folder of its own, its config.ini written by
// tavrin-admin for the test database.
class Server {
public:
    Server() {
        folder_ = TempFolder();
        fs::copy_file(TAVRIN_CRM_EXE, folder_ + "/tavrin-crm");
        const DbSettings db = TestDb();
        ::setenv("START_TEST_DB_PASSWORD", db.password.c_str(), 1);
        ::setenv("START_TEST_ADMIN_PASSWORD", "Start-test#1", 1);
        const pid_t admin = Spawn(TAVRIN_ADMIN_EXE, {"--config", folder_ + "/config.ini", "--port", std::to_string(port),
                                                     "--db-server", db.host, "--db-port", std::to_string(db.port),
                                                     "--db-user", db.user, "--db-password-env", "START_TEST_DB_PASSWORD",
                                                     "--admin-password-env", "START_TEST_ADMIN_PASSWORD"});
        EXPECT_EQ(WaitExit(admin, 10s), std::optional<int>(0)) << "tavrin-admin";
        ::setenv("TAVRIN_INSTANCE_LOCK", ("tavrin-start-test-" + std::to_string(::getpid())).c_str(), 1);
        pid_ = Spawn(folder_ + "/tavrin-crm", {}, folder_);
    }
    ~Server() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // The sign-in page's status, 0 when nothing answered.
    int SignInPage() const {
        httplib::Client client("127.0.0.1", port);
        client.set_connection_timeout(1s);
        const auto page = client.Get("/");
        return page ? page->status : 0;
    }
    std::string Log() const { return ReadText(folder_ + "/tavrin-crm.log"); }
    // Exit code after SIGTERM, nullopt when it did not end within `limit`.
    std::optional<int> Stop(std::chrono::milliseconds limit) {
        ::kill(pid_, SIGTERM);
        const std::optional<int> code = WaitExit(pid_, limit);
        if (code) pid_ = 0;
        return code;
    }

    const int port = FreePort();

private:
    std::string folder_;
    pid_t pid_ = 0;
};

// Statements of the check waiting for the test's table lock.
int WaitingStatements() {
    return std::atoi(RunSql("select count(*) from information_schema.PROCESSLIST where DB='tavrincrm' and "
                            "STATE like 'Waiting for table metadata lock%'")
                         .c_str());
}

TEST(StartCheck, ServesWhileCheckingStopsAtOnceAndRepairsOnTheNextStart) {
    ResetDatabase();
    // Drift that only the check finds: a latest follow-up without its follow-up.
    RunSql("insert into tmpCustomerFlowupInfo (ID, CustomerId, FlowupTime) values (99, 5, '2024-01-01 00:00:00')");
    const DbSettings db = TestDb();
    sql::Connection locker;
    locker.Connect({db.host, db.port, db.user, db.password, "tavrincrm"});
    // The check then waits for the lock as it would pass over a million rows.
    locker.Execute("lock tables CustomerFlowupInfo write");
    {
        Server server;
        ASSERT_TRUE(WaitFor([&] { return server.SignInPage() == 200; }, 20s)) << server.Log();
        ASSERT_TRUE(WaitFor([] { return WaitingStatements() > 0; }, 20s)) << "the check does not wait for the lock";
        EXPECT_EQ(server.SignInPage(), 200) << "the sign-in page waits for the check";
        EXPECT_EQ(server.Stop(10s), std::optional<int>(0)) << "a stop waits for the check";
        EXPECT_NE(server.Log().find("start-up check of the database stopped with the server"), std::string::npos)
            << server.Log();
        EXPECT_EQ(WaitingStatements(), 0);
    }
    locker.Execute("unlock tables");
    EXPECT_EQ(RunSql("select count(*) from tmpCustomerFlowupInfo"), "1\n") << "nothing repaired half-way";

    Server server;
    ASSERT_TRUE(WaitFor([&] { return server.Log().find("rows that differed 1") != std::string::npos; }, 60s))
        << server.Log();
    EXPECT_EQ(RunSql("select count(*) from tmpCustomerFlowupInfo"), "0\n");
    EXPECT_EQ(server.Stop(10s), std::optional<int>(0));
}

}  // namespace
}  // namespace tavrin::test
