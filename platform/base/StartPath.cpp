/*
 * Finds the folder other paths are built on: the override when one is set, else the folder of the
 * running program, looked up once and kept.
 */
#include "platform/base/StartPath.h"

#include <filesystem>
#include <mutex>
#include <system_error>

namespace tavrin {
namespace {

std::mutex g_mutex;
std::string g_override;

std::string ProgramFolder() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return "./";
    std::string folder = exe.parent_path().string();
    // The root folder already ends in a slash: /server gives "/", while /opt/app/server gives
    // "/opt/app/".
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

}  // namespace

std::string StartPath() {
    {
        std::lock_guard lock(g_mutex);
        if (!g_override.empty()) return g_override;
    }
    static const std::string folder = ProgramFolder();
    return folder;
}

void SetStartPath(std::string folder) {
    if (!folder.empty() && folder.back() != '/') folder += '/';
    std::lock_guard lock(g_mutex);
    g_override = std::move(folder);
}

}  // namespace tavrin
