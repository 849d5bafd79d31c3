/*
 * Builds the staging root for this host, creates randomly named private folders below it and
 * empties it again. The sweep would remove the folders of live dialogs too, so it has to run
 * before the first one is made.
 */
#include "kit/UploadStaging.h"

#include "platform/base/Crypto.h"
#include "platform/base/StartPath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <filesystem>

namespace fs = std::filesystem;

namespace tavrin::kit {

std::string UploadStagingRoot() {
    char host[256] = {};
    // One byte is held back, so a cut-off host name still ends in the zero from the initialiser.
    if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') std::snprintf(host, sizeof host, "local");
    std::string name(host);
    for (char& c : name)
        if (c == '/' || c == '\\') c = '_';
    std::string start = StartPath();
    if (!start.empty() && start.back() != '/') start += '/';
    return start + "Uploads/staging/" + name + "/";
}

std::string NewStagingFolder() {
    const fs::path root = UploadStagingRoot();
    std::error_code ec;
    fs::create_directories(root, ec);
    for (int attempt = 0; attempt < 8; ++attempt) {
        const fs::path folder = root / RandomHex(12);
        // mkdir fails on an existing folder: the folder is this dialog's alone.
        if (::mkdir(folder.c_str(), 0700) == 0) return folder.string() + "/";
        // Only a name clash is worth a new random name.
        if (errno != EEXIST) return {};
    }
    return {};
}

void SweepUploadStaging() {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(UploadStagingRoot(), ec)) fs::remove_all(entry.path(), ec);
}

}  // namespace tavrin::kit
