/*
 * Moves a file into a folder under a name built from the current local time, trying the next
 * millisecond while a name is taken. The name is first claimed by creating an empty file, then the
 * source is renamed over it, or copied when the rename fails. An empty result means that nothing
 * was stored.
 */
#include "kit/TimeNamedFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>

namespace fs = std::filesystem;

namespace tavrin::kit {

std::string TimeName(std::chrono::system_clock::time_point t) {
    const std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&secs, &tm);
    const auto sinceEpoch = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    // The remainder of a negative count is negative in C++: -1 gives 999 here, so the field stays
    // three digits without a sign.
    const int ms = static_cast<int>(sinceEpoch % 1000 < 0 ? sinceEpoch % 1000 + 1000 : sinceEpoch % 1000);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    return buf;
}

std::string StoreUnderTimeName(const std::string& source, const std::string& folder, const std::string& ext,
                               mode_t mode) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    auto t = std::chrono::system_clock::now();
    for (int attempt = 0; attempt < 1000; ++attempt, t += std::chrono::milliseconds(1)) {
        const std::string name = TimeName(t) + ext;
        const fs::path target = fs::path(folder) / name;
        // The name is claimed first, so that another session cannot take it.
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0) {
            // Only a taken name is worth another try; other errors, such as a folder that could
            // not be made above, end the call.
            if (errno == EEXIST) continue;
            return {};
        }
        ::close(fd);
        if (::rename(source.c_str(), target.c_str()) != 0) {
            fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
            if (ec) {
                // The empty or half-copied claim must go, or it would pass for a stored file.
                fs::remove(target, ec);
                return {};
            }
            fs::remove(source, ec);
        }
        // A renamed file keeps the mode of its source.
        fs::permissions(target, static_cast<fs::perms>(mode), ec);
        return name;
    }
    return {};
}

}  // namespace tavrin::kit
