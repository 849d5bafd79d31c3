#include "shell/SignInThrottle.h"

#include <algorithm>

namespace tavrin {

namespace {
// Accounts and addresses never share a key.
std::string AccountKey(const std::string& account) { return "u:" + account; }
std::string AddressKey(const std::string& address) { return "a:" + address; }
}  // namespace

SignInThrottle& SignInThrottle::Instance() {
    static SignInThrottle throttle;
    return throttle;
}

std::chrono::seconds SignInThrottle::Wait(const std::string& account, const std::string& address) {
    std::lock_guard lock(mutex_);
    const Clock::time_point now = Now();
    return std::max(WaitOf(AccountKey(account), now), WaitOf(AddressKey(address), now));
}

void SignInThrottle::Failed(const std::string& account, const std::string& address) {
    std::lock_guard lock(mutex_);
    const Clock::time_point now = Now();
    MakeRoom(now);
    Fail(AccountKey(account), now);
    Fail(AddressKey(address), now);
}

void SignInThrottle::Succeeded(const std::string& account, const std::string& address) {
    std::lock_guard lock(mutex_);
    entries_.erase(AccountKey(account));
    entries_.erase(AddressKey(address));
}

void SignInThrottle::SetClock(std::function<Clock::time_point()> clock) {
    std::lock_guard lock(mutex_);
    clock_ = std::move(clock);
}

void SignInThrottle::Clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

std::chrono::seconds SignInThrottle::WaitOf(const std::string& key, Clock::time_point now) {
    auto it = entries_.find(key);
    if (it == entries_.end() || it->second.lockedUntil <= now) return std::chrono::seconds(0);
    // Round up: "wait 0 seconds" would invite an attempt that is refused.
    return std::chrono::ceil<std::chrono::seconds>(it->second.lockedUntil - now);
}

void SignInThrottle::Fail(const std::string& key, Clock::time_point now) {
    Entry& e = entries_[key];
    if (e.failures > 0 && now - e.last > kForgetAfter) e = Entry{};
    ++e.failures;
    e.last = now;
    if (e.failures > kFreeFailures) {
        const int doublings = std::min(e.failures - kFreeFailures - 1, 16);
        const auto lock = std::min<std::chrono::seconds>(std::chrono::seconds(int64_t{1} << doublings), kLongestLock);
        e.lockedUntil = now + lock;
    }
}

void SignInThrottle::MakeRoom(Clock::time_point now) {
    if (entries_.size() < kMostKeys) return;
    // Faded entries go first; when every entry is fresh, the table is full
    // of an attack's keys and the oldest of them go.
    std::erase_if(entries_, [&](const auto& item) { return now - item.second.last > kForgetAfter; });
    while (entries_.size() >= kMostKeys) {
        auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                       [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
        entries_.erase(oldest);
    }
}

}  // namespace tavrin
