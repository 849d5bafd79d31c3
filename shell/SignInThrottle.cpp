/*
 * Decides whether a sign-in may be tried now and turns repeated failures into growing waits. A
 * caller asks Check first, makes its attempt when the wait is zero, and reports the outcome
 * through Failed or Succeeded, which shape the next Check. One failure is counted under three keys
 * of the same map: the pair, the account and the address. The private helpers work on that map
 * with the mutex already held by their caller, so they must not lock it again.
 */
#include "shell/SignInThrottle.h"

#include <algorithm>
#include <array>

namespace tavrin {

namespace {
// Pairs, accounts and addresses never share a key; an address holds no
// line break.
std::string PairKey(const std::string& account, const std::string& address) {
    // The address goes first, so the first line break ends it even when a typed account holds one.
    return "p:" + address + "\n" + account;
}
std::string AccountKey(const std::string& account) { return "u:" + account; }
std::string AddressKey(const std::string& address) { return "a:" + address; }
}  // namespace

SignInThrottle& SignInThrottle::Instance() {
    static SignInThrottle throttle;
    return throttle;
}

// A default success time means no success yet. The steady clock may have started less than 30 days
// ago, so the age alone would make such a pair look known.
bool SignInThrottle::Known(const std::string& pairKey, Clock::time_point now) const {
    auto it = entries_.find(pairKey);
    return it != entries_.end() && it->second.succeeded != Clock::time_point{} &&
           now - it->second.succeeded < kKnownFor;
}

SignInThrottle::Refusal SignInThrottle::Check(const std::string& account, const std::string& address) {
    std::lock_guard lock(mutex_);
    const Clock::time_point now = Now();
    const std::string pair = PairKey(account, address);
    std::array<std::string, 3> keys{pair, AccountKey(account), AddressKey(address)};
    // The pair's key stands first, so a known pair is held up by its own lock alone.
    const size_t asked = Known(pair, now) ? 1 : keys.size();
    Entry* longest = nullptr;
    for (size_t i = 0; i < asked; ++i) {
        auto it = entries_.find(keys[i]);
        if (it == entries_.end() || it->second.lockedUntil <= now) continue;
        if (!longest || it->second.lockedUntil > longest->lockedUntil) longest = &it->second;
    }
    if (!longest) return {};
    // Round up: "wait 0 seconds" would invite an attempt that is refused.
    return {std::chrono::ceil<std::chrono::seconds>(longest->lockedUntil - now), ++longest->refused};
}

void SignInThrottle::Failed(const std::string& account, const std::string& address) {
    std::lock_guard lock(mutex_);
    const Clock::time_point now = Now();
    MakeRoom(now);
    Fail(PairKey(account, address), {kFreeFailures, kLongestLock}, now);
    Fail(AccountKey(account), {kWideFreeFailures, kLongestWideLock}, now);
    Fail(AddressKey(address), {kWideFreeFailures, kLongestWideLock}, now);
}

void SignInThrottle::Succeeded(const std::string& account, const std::string& address) {
    std::lock_guard lock(mutex_);
    const Clock::time_point now = Now();
    MakeRoom(now);
    // The wide counts stay: a success of one's own account says nothing
    // about the guesses at others.
    Entry& pair = entries_[PairKey(account, address)];
    pair = Entry{};
    pair.succeeded = now;
}

void SignInThrottle::SetClock(std::function<Clock::time_point()> clock) {
    std::lock_guard lock(mutex_);
    clock_ = std::move(clock);
}

void SignInThrottle::Clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

void SignInThrottle::Fail(const std::string& key, const Rule& rule, Clock::time_point now) {
    Entry& e = entries_[key];
    // The longest lock, 300 seconds, is shorter than these 15 minutes, so no running lock is
    // dropped here.
    if (e.failures > 0 && now - e.last > kForgetAfter) {
        e.failures = 0;
        e.lockedUntil = {};
    }
    ++e.failures;
    e.last = now;
    if (e.failures > rule.freeFailures) {
        // With 4 free failures the fifth gives 1 second, the sixth 2, the 13th 256, and the 14th
        // 512, cut to 300. The limit of 16 keeps the shift in range.
        const int doublings = std::min(e.failures - rule.freeFailures - 1, 16);
        const auto wait = std::min<std::chrono::seconds>(std::chrono::seconds(int64_t{1} << doublings), rule.longestLock);
        e.lockedUntil = now + wait;
        e.refused = 0;
    }
}

void SignInThrottle::MakeRoom(Clock::time_point now) {
    if (entries_.size() < kMostKeys) return;
    // Succeeded leaves `last` at its default, so the later of the two times tells an entry's age.
    const auto lastUse = [](const Entry& e) { return std::max(e.last, e.succeeded); };
    // Faded entries go first; when every entry is fresh, the table is full
    // of an attack's keys and the oldest of them go.
    std::erase_if(entries_, [&](const auto& item) {
        const Entry& e = item.second;
        const bool known = e.succeeded != Clock::time_point{} && now - e.succeeded < kKnownFor;
        return now - e.last > kForgetAfter && !known;
    });
    while (entries_.size() >= kMostKeys) {
        auto oldest = std::min_element(entries_.begin(), entries_.end(), [&](const auto& a, const auto& b) {
            return lastUse(a.second) < lastUse(b.second);
        });
        entries_.erase(oldest);
    }
}

}  // namespace tavrin
