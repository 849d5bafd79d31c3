#include "server/ServerModule.h"

#include "platform/web/Server.h"
#include "server/App.h"
#include "platform/base/ServerLog.h"
#include "platform/base/Settings.h"
#include "platform/base/StartPath.h"
#include "platform/sql/Connection.h"
#include "platform/sql/DataSet.h"
#include "platform/sql/Statement.h"
#include "session/Helpers.h"
#include "session/KeywordIndex.h"
#include "session/LatestFlowups.h"
#include "session/MainModule.h"
#include "session/SortKeys.h"
#include "settings/DialogSystemSet.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace tavrin {
namespace {

constexpr int kRequestThreads = 64;

std::mutex g_mutex;
std::condition_variable g_changed;
bool g_stopRequested = false;
bool g_running = false;

web::WebSettings ListenerSettings(const TUniServerModule& m, int port) {
    web::WebSettings s;
    s.port = port;
    s.bindAddress = "0.0.0.0";
    s.threads = kRequestThreads;
    s.startPath = StartPath();
    // webRoot stays empty: <start>/web, else the source tree's web/.
    s.filesFolder = m.FilesFolder;
    s.sessions.idleTimeout = std::chrono::milliseconds(m.SessionTimeoutMs);
    s.title = m.Title;
    if (!m.Settings.supportContact.empty()) s.supportContact = m.Settings.supportContact;
    s.gzipMinBytes = m.CompressMinBytes;
    s.certificateFile = m.Settings.certificateFile;
    s.privateKeyFile = m.Settings.privateKeyFile;
    s.sessions.maxSessions = static_cast<size_t>(m.Settings.maxSessions);
    s.sessions.maxSessionsPerAddress = static_cast<size_t>(m.Settings.maxSessionsPerAddress);
    s.trustedProxies = m.Settings.trustedProxies;
    return s;
}

}  // namespace

void TUniServerModule::ReadSettings(const std::string& configFile) {
    Settings = ReadServerSettings(configFile);
    sql::Connection::SetBudget(DatabaseConnectionBudget(Settings.maxDatabaseConnections, 0));
}

std::string TUniServerModule::FilesPath() const { return StartPath() + FilesFolder + "/"; }
std::string TUniServerModule::TempPath() const { return StartPath() + TempFolder + "/"; }

size_t DatabaseConnectionBudget(int configured, long long databaseMax) {
    size_t budget = static_cast<size_t>(std::max(1, configured));
    if (databaseMax > 0) {
        const long long kept = std::max(5LL, databaseMax / 10);
        budget = std::min<size_t>(budget, static_cast<size_t>(std::max(1LL, databaseMax - kept)));
    }
    return budget;
}

void DatabaseCheck::Start(const std::string& configFile) {
    database_ = ProductDatabase(configFile);
    thread_ = std::thread([this] { Run(); });
}

bool DatabaseCheck::Stopping() {
    std::lock_guard lock(mutex_);
    return stopping_;
}

// The check's connection as the database numbers it, for Stop's KILL QUERY;
// false when the check is to stop.
bool DatabaseCheck::Publish(sql::Connection& connection) {
    sql::DataSet row;
    sql::RunStatement(connection, "select connection_id()", {}, &row);
    std::lock_guard lock(mutex_);
    connectionId_ = row.IsEmpty() ? 0 : row.Cell(0, 0).AsInt64(0);
    return !stopping_;
}

void DatabaseCheck::Run() {
    sql::Connection connection;
    try {
        connection.Connect(database_);
        sql::DataSet row;
        sql::RunStatement(connection, "select @@max_connections", {}, &row);
        const long long databaseMax = row.IsEmpty() ? 0 : row.Cell(0, 0).AsInt64(0);
        const size_t budget = DatabaseConnectionBudget(UniServerModule().Settings.maxDatabaseConnections, databaseMax);
        sql::Connection::SetBudget(budget);
        ServerLog("database connections: at most " + std::to_string(budget) + " of the database's " +
                  std::to_string(databaseMax));
        if (Publish(connection)) {
            const LatestFlowupRepair repair = CheckLatestFlowups(connection);
            if (repair.Any())
                ServerLog("latest follow-ups repaired: table " + std::to_string(repair.table) + ", triggers " +
                          std::to_string(repair.triggers) + ", rows that differed " + std::to_string(repair.driftRows));
        }
    } catch (const std::exception& e) {
        if (!Stopping()) ServerLog(std::string("checking the latest follow-ups failed: ") + e.what());
    }
    try {
        if (connection.IsOpen() && Publish(connection)) CheckKeywordIndexLogged(connection, "at start");
    } catch (const std::exception& e) {
        if (!Stopping()) ServerLog(std::string("checking the keyword index at start failed: ") + e.what());
    }
    // A check cut short leaves the data as the last commit left it: a rebuild
    // rolls back whole, or searches scan until the next start rebuilds.
    if (Stopping()) ServerLog("start-up check of the database stopped with the server");
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
}

void DatabaseCheck::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    if (!thread_.joinable()) return;
    // The check gives up at its next step; the statement it runs now (a pass
    // over every row, or a wait for a lock) is interrupted, again and again
    // until the check has ended, since a statement may start right after a kill.
    sql::Connection killer;
    for (;;) {
        int64_t id = 0;
        {
            std::unique_lock lock(mutex_);
            if (changed_.wait_for(lock, std::chrono::milliseconds(100), [this] { return ended_; })) break;
            id = connectionId_;
        }
        if (id == 0) continue;
        try {
            if (!killer.IsOpen()) killer.Connect(database_);
            killer.Execute("kill query " + std::to_string(id));
        } catch (const std::exception&) {
            // No connection to spare, or the statement just ended: next round.
        }
    }
    thread_.join();
}

DatabaseCheck::~DatabaseCheck() { Stop(); }

TUniServerModule& UniServerModule() {
    static TUniServerModule module;
    return module;
}

int RunServer(int port) {
    const TUniServerModule& m = UniServerModule();
    {
        std::error_code ec;
        std::filesystem::create_directories(m.TempPath(), ec);
    }
    // The listener's own table of content types already holds the
    // documents of the files folder (xlsx, otf, eot, ttf, woff).
    web::WebServer server(ListenerSettings(m, port), TavrinAppHooks());
    {
        std::lock_guard lock(g_mutex);
        if (g_stopRequested) return 0;
    }
    // Before the listener: the sort keys' check reads the catalogue only,
    // unless a database from before the keys needs them added, and that
    // rewrite runs with the key triggers off, so no user may write meanwhile.
    CheckSortKeysLogged(ProductDatabase(ConfigFilePath()), "at start");
    if (!server.Start()) {
        ServerLog("cannot listen on port " + std::to_string(port));
        return 1;
    }
    ServerLog(m.Title + " listening on port " + std::to_string(server.Port()));
    // The settings dialog tells whether a saved port differs from this one.
    SetListeningPort(server.Port());
    // The check reads every follow-up and customer (a minute on millions of
    // rows): it starts once the listener serves and never holds it up. The
    // triggers keep new writes exact meanwhile, and a repair commits in one
    // transaction (readers see the old rows until then).
    DatabaseCheck check;
    check.Start(ConfigFilePath());

    bool listenerEnded = false;
    {
        std::lock_guard lock(g_mutex);
        g_running = true;
    }
    // The listener may also end on its own; a watcher reports that.
    std::thread watcher([&] {
        server.Wait();
        std::lock_guard lock(g_mutex);
        listenerEnded = true;
        g_changed.notify_all();
    });
    {
        std::unique_lock lock(g_mutex);
        g_changed.wait(lock, [&] { return g_stopRequested || listenerEnded; });
    }
    server.Stop();  // closes the listener and ends every session
    watcher.join();
    check.Stop();
    {
        std::lock_guard lock(g_mutex);
        g_running = false;
    }
    g_changed.notify_all();
    ServerLog("listener stopped");
    return 0;
}

void StopServer() {
    std::unique_lock lock(g_mutex);
    g_stopRequested = true;
    g_changed.notify_all();
    g_changed.wait(lock, [] { return !g_running; });
}

}  // namespace tavrin
