/*
 * Stores uploaded files on disk, one open at a time, and deletes the leftovers at the end. Begin
 * closes the previous file and opens a new one, Write appends to it, and Finish closes it and
 * reports late errors.
 */
#include "platform/web/internal/UploadSpool.h"

#include "platform/base/Crypto.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

namespace tavrin::web::detail {

UploadSpool::UploadSpool(const CallbackLimits& limits) {
    std::error_code ec;
    folder_ = limits.spoolFolder.empty() ? (fs::temp_directory_path(ec) / "tavrin-uploads").string() : limits.spoolFolder;
}

// A file the handler has moved away is no longer found under its name; the error code keeps that
// from throwing in a destructor.
UploadSpool::~UploadSpool() {
    if (fd_ >= 0) ::close(fd_);
    for (auto& p : paths_) {
        std::error_code ec;
        fs::remove(p, ec);
    }
}

bool UploadSpool::Begin(std::string& path) {
    if (!Finish()) return false;
    std::error_code ec;
    fs::create_directories(folder_, ec);
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::string candidate = (fs::path(folder_) / ("upload-" + RandomHex(12) + ".part")).string();
        // O_EXCL makes the call fail if the name exists, so no other file is overwritten. Only
        // that failure is worth another random name; a missing folder or a full disk ends the
        // attempts at once.
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            fd_ = fd;
            paths_.push_back(candidate);
            path = candidate;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

bool UploadSpool::Write(const char* data, size_t length) {
    while (length > 0) {
        // One call may take only part of the data, so the loop moves on by the count written; a
        // call interrupted by a signal is repeated.
        const ssize_t n = ::write(fd_, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool UploadSpool::Finish() {
    if (fd_ < 0) return true;
    // Some file systems report a failed write only on close. The descriptor is forgotten even
    // then, since closing the number again could hit a file opened meanwhile.
    const bool ok = ::close(fd_) == 0;
    fd_ = -1;
    return ok;
}

}  // namespace tavrin::web::detail
