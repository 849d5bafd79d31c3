#include "server/ServerModule.h"

#include "server/core/ServerLog.h"
#include "server/core/Settings.h"
#include "server/core/StartPath.h"

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

namespace tavrin {
namespace {

std::mutex g_mutex;
std::condition_variable g_done;
httplib::Server* g_server = nullptr;
bool g_stopRequested = false;

std::string PlaceholderPage(const TUniServerModule& m) {
    return "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"" + m.Charset + "\"><title>" + m.Title +
           "</title></head><body><h1>" + m.Title + "</h1><p>服务已启动。</p></body></html>\n";
}

void Mount(httplib::Server& server, const std::string& urlPath, const std::string& folder) {
    if (std::filesystem::is_directory(folder) && !server.set_mount_point(urlPath, folder))
        ServerLog("cannot serve " + folder + " under " + urlPath);
}

}  // namespace

void TUniServerModule::ReadSettings(const std::string& configFile) { Port = ReadServerPort(configFile); }

std::string TUniServerModule::FilesPath() const { return StartPath() + FilesFolder + "/"; }
std::string TUniServerModule::TempPath() const { return StartPath() + TempFolder + "/"; }

TUniServerModule& UniServerModule() {
    static TUniServerModule module;
    return module;
}

int RunServer(int port) {
    const TUniServerModule& m = UniServerModule();
    httplib::Server server;
    for (const auto& t : m.ExtraContentTypes) {
        try {
            server.set_file_extension_and_mimetype_mapping(t.extension, t.mimeType);
        } catch (...) {
            // One bad entry must not keep the others out.
        }
    }
    Mount(server, "/files/", m.FilesPath());
    Mount(server, "/UploadFiles/", StartPath() + "UploadFiles/");
    const std::string page = PlaceholderPage(m);
    server.Get("/", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(page, "text/html; charset=" + m.Charset);
    });

    if (!server.bind_to_port("0.0.0.0", port)) {
        ServerLog("cannot listen on port " + std::to_string(port));
        return 1;
    }
    {
        std::lock_guard lock(g_mutex);
        if (g_stopRequested) return 0;
        g_server = &server;
    }
    ServerLog(m.Title + " listening on port " + std::to_string(port));
    server.listen_after_bind();
    {
        std::lock_guard lock(g_mutex);
        g_server = nullptr;
    }
    g_done.notify_all();
    ServerLog("listener stopped");
    return 0;
}

void StopServer() {
    std::unique_lock lock(g_mutex);
    g_stopRequested = true;
    // stop() only takes effect once the listener runs; repeat until it has
    // returned, in case the request came in just before.
    while (g_server) {
        g_server->stop();
        g_done.wait_for(lock, std::chrono::milliseconds(20));
    }
}

}  // namespace tavrin
