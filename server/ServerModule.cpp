#include "server/ServerModule.h"

#include "platform/web/Server.h"
#include "server/App.h"
#include "platform/base/ServerLog.h"
#include "platform/base/Settings.h"
#include "platform/base/StartPath.h"
#include "platform/sql/Connection.h"
#include "platform/sql/Query.h"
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

void CheckDatabaseAtStart(const std::string& configFile) {
    try {
        sql::Connection connection;
        connection.Connect(ProductDatabase(configFile));
        {
            sql::Query query(connection);
            query.SetSQL("select @@max_connections as M");
            query.Open();
            const long long databaseMax = query.IsEmpty() ? 0 : query.FieldByName("M").AsInt64(0);
            query.Close();
            const size_t budget = DatabaseConnectionBudget(UniServerModule().Settings.maxDatabaseConnections, databaseMax);
            sql::Connection::SetBudget(budget);
            ServerLog("database connections: at most " + std::to_string(budget) + " of the database's " +
                      std::to_string(databaseMax));
        }
        const LatestFlowupRepair repair = CheckLatestFlowups(connection);
        if (repair.Any())
            ServerLog("latest follow-ups repaired: table " + std::to_string(repair.table) + ", triggers " +
                      std::to_string(repair.triggers) + ", rows that differed " + std::to_string(repair.driftRows));
    } catch (const std::exception& e) {
        ServerLog(std::string("checking the latest follow-ups failed: ") + e.what());
    }
    CheckSortKeysLogged(ProductDatabase(configFile), "at start");
    CheckKeywordIndexLogged(ProductDatabase(configFile), "at start");
}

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
    if (!server.Start()) {
        ServerLog("cannot listen on port " + std::to_string(port));
        return 1;
    }
    ServerLog(m.Title + " listening on port " + std::to_string(server.Port()));
    // The settings dialog tells whether a saved port differs from this one.
    SetListeningPort(server.Port());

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
