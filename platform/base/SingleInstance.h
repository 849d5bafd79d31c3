#pragma once
// One server process per machine: an exclusive flock() on a lock file named
// after the instance name, held until the guard is destroyed (the process's
// life). The kernel drops the lock when the process dies, so a crash never
// leaves a stale lock behind.
#include <string>

namespace tavrin {

class SingleInstanceGuard {
public:
    static constexpr const char* kDefaultName = "LumoToAll_TAVRINCRM";

    explicit SingleInstanceGuard(const std::string& name = kDefaultName);
    ~SingleInstanceGuard();
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

    // This process holds the lock.
    bool Acquired() const { return fd_ >= 0; }
    // Another process holds it: this one should end quietly.
    bool HeldElsewhere() const { return heldElsewhere_; }
    // Why the lock could not be checked at all (neither of the above).
    const std::string& Error() const { return error_; }
    const std::string& LockPath() const { return path_; }

private:
    int fd_ = -1;
    bool heldElsewhere_ = false;
    std::string path_;
    std::string error_;
};

// The instance name to lock: kDefaultName, or the value of the environment
// variable TAVRIN_INSTANCE_LOCK when it is a plain name (letters, digits,
// '.', '_', '-'), so that tests can run a private instance beside a real one.
std::string InstanceLockName();

// Lock file of `name`: "/run/lock/<name>.lock", or under /tmp where /run/lock
// is not usable.
std::string InstanceLockPath(const std::string& name);

}  // namespace tavrin
