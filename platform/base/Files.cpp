/*
 * Lists the regular files of one folder that match a mask, sorted by age on request. Matches are
 * collected first with their times and handed to the target after sorting; a folder that cannot be
 * opened gives an empty list, not an error.
 */
#include "platform/base/Files.h"

#include <algorithm>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <fnmatch.h>
#include <sys/stat.h>

namespace tavrin {
namespace {

// Creation (birth) time in whole seconds where the file system keeps one,
// else the last modification time.
int64_t CreationSeconds(const std::string& path) {
    struct statx sx;
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &sx) == 0) {
        // The mask tells which fields the file system filled in.
        if (sx.stx_mask & STATX_BTIME) return sx.stx_btime.tv_sec;
        return sx.stx_mtime.tv_sec;
    }
    // A time that cannot be read counts as 0 and so sorts first.
    return 0;
}

}  // namespace

int ListFiles(const std::string& folder, const std::string& mask, std::vector<std::string>* target,
              bool sortByCreation) {
    if (target) target->clear();
    if (folder.empty()) return 0;
    std::string base = folder;
    if (base.back() != '/') base += '/';
    struct Entry {
        std::string path;
        int64_t created;
    };
    std::vector<Entry> found;
    std::error_code ec;
    std::filesystem::directory_iterator it(base, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        // A separate error code, since a failure in ec would end the whole loop.
        std::error_code fec;
        if (!it->is_regular_file(fec) || fec) continue;
        std::string name = it->path().filename().string();
        if (fnmatch(mask.c_str(), name.c_str(), FNM_CASEFOLD) != 0) continue;
        std::string path = base + name;
        found.push_back({path, sortByCreation ? CreationSeconds(path) : 0});
    }
    if (sortByCreation)
        std::stable_sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) { return a.created < b.created; });
    if (target)
        for (auto& e : found) target->push_back(std::move(e.path));
    return 0;
}

}  // namespace tavrin
