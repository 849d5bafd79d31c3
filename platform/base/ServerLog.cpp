/*
 * Writes log lines through one shared spdlog logger, which starts on standard error and can be
 * switched to a rotating file. Each line passes through ServerLog, which cleans it and asks
 * Logger() for the current target. The mutex guards only the pointer; writing happens outside it,
 * on a sink that does its own locking.
 */
#include "platform/base/ServerLog.h"

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <mutex>

namespace tavrin {
namespace {

constexpr const char* kPattern = "%Y-%m-%d %H:%M:%S.%e %v";
constexpr std::size_t kMaxFileSize = 10 * 1024 * 1024;
constexpr std::size_t kMaxFiles = 5;

std::mutex g_mutex;
std::shared_ptr<spdlog::logger> g_logger;

std::shared_ptr<spdlog::logger> MakeLogger(spdlog::sink_ptr sink) {
    auto logger = std::make_shared<spdlog::logger>("tavrin", std::move(sink));
    logger->set_pattern(kPattern);
    logger->set_level(spdlog::level::info);
    // Flushing at the level ServerLog uses puts each line out at once, so a crash does not lose
    // buffered ones.
    logger->flush_on(spdlog::level::info);
    return logger;
}

std::shared_ptr<spdlog::logger> Logger() {
    std::lock_guard lock(g_mutex);
    if (!g_logger) g_logger = MakeLogger(std::make_shared<spdlog::sinks::stderr_sink_mt>());
    // The returned copy keeps the logger alive for a thread still writing while InitServerLog
    // replaces it.
    return g_logger;
}

std::string OneLine(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return out;
}

}  // namespace

void InitServerLog(const std::string& folder) {
    std::string dir = folder.empty() ? "./" : folder;
    if (dir.back() != '/') dir += '/';
    std::string path = dir + "tavrin-crm.log";
    try {
        auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path, kMaxFileSize, kMaxFiles);
        auto logger = MakeLogger(std::move(sink));
        std::lock_guard lock(g_mutex);
        g_logger = std::move(logger);
    } catch (const std::exception& e) {
        // The lock taken in the try block is already released here; ServerLog locks the same
        // non-recursive mutex.
        ServerLog("cannot open the log file " + path + ": " + e.what());
    }
}

void ServerLog(std::string_view line) {
    try {
        // The text goes in as an argument, so braces in it are not read as format fields.
        Logger()->info("{}", OneLine(line));
    } catch (...) {
        // A full disk must not take a request down with it.
    }
}

void ServerLogTag(std::string_view tag, std::string_view line) {
    std::string text;
    text.reserve(tag.size() + line.size() + 3);
    text.append("[").append(tag).append("] ").append(line);
    ServerLog(text);
}

}  // namespace tavrin
