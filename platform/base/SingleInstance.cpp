#include "platform/base/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tavrin {
namespace {

bool IsPlainName(const std::string& s) {
    if (s.empty() || s.size() > 100 || s[0] == '.') return false;
    for (char c : s) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

std::string InstanceLockName() {
    const char* v = std::getenv("TAVRIN_INSTANCE_LOCK");
    if (v && IsPlainName(v)) return v;
    return SingleInstanceGuard::kDefaultName;
}

std::string InstanceLockPath(const std::string& name) {
    struct stat st {};
    const char* dir = (::stat("/run/lock", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/run/lock", W_OK | X_OK) == 0)
                          ? "/run/lock"
                          : "/tmp";
    return std::string(dir) + "/" + name + ".lock";
}

SingleInstanceGuard::SingleInstanceGuard(const std::string& name) : path_(InstanceLockPath(name)) {
    // Readable by all, so that an instance under another account can open it
    // and see that it is held. O_NOFOLLOW: the folder is shared with others.
    int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && (errno == EACCES || errno == EPERM))  // made by another account
        fd = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error_ = "cannot open " + path_ + ": " + std::strerror(errno);
        return;
    }
    int rc;
    do rc = ::flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        fd_ = fd;
        return;
    }
    if (errno == EWOULDBLOCK) heldElsewhere_ = true;
    else error_ = "cannot lock " + path_ + ": " + std::strerror(errno);
    ::close(fd);
}

SingleInstanceGuard::~SingleInstanceGuard() {
    // Closing releases the lock. The file stays: removing it would let a
    // third process lock a new file while a second still waits on the old.
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace tavrin
