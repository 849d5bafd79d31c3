#pragma once
// Slows down the guessing of passwords. Failures are counted per account
// (whatever spelling of its name was typed) and client address: from the
// fifth failure in a row on, that account is locked for that address for a
// time that doubles with each further failure (up to five minutes); only the
// account's own success from that address clears the count.
// Two wider counts catch guessing spread over many addresses or accounts:
// per account and per address, with more room and shorter locks. They hold up
// only pairs of account and address that have not signed in successfully
// lately, so that a stranger's guessing keeps a user out of his account only
// from an address he has not used, and only for a minute at a time.
// Counts fade after a quarter of an hour without failures. Shared by every
// session of the process; thread-safe.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace tavrin {

class SignInThrottle {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr int kFreeFailures = 4;
    static constexpr std::chrono::seconds kLongestLock{300};
    static constexpr int kWideFreeFailures = 20;
    static constexpr std::chrono::seconds kLongestWideLock{60};
    static constexpr std::chrono::minutes kForgetAfter{15};
    static constexpr std::chrono::hours kKnownFor{24 * 30};
    static constexpr size_t kMostKeys = 20000;

    // The process's throttle.
    static SignInThrottle& Instance();

    struct Refusal {
        std::chrono::seconds wait{0};  // zero: the sign-in may be tried now
        int64_t refusedInLock = 0;     // this refusal's number within the lock
    };

    // `account` names the account the typed name resolves to (or the typed
    // name when it resolves to none). A refusal is counted.
    Refusal Check(const std::string& account, const std::string& address);
    void Failed(const std::string& account, const std::string& address);
    void Succeeded(const std::string& account, const std::string& address);

    // Tests move time on and start from nothing.
    void SetClock(std::function<Clock::time_point()> clock);
    void Clear();

private:
    struct Entry {
        int failures = 0;
        Clock::time_point last{};
        Clock::time_point lockedUntil{};
        int64_t refused = 0;            // refusals during the current lock
        Clock::time_point succeeded{};  // pairs only: the last success
    };
    struct Rule {
        int freeFailures;
        std::chrono::seconds longestLock;
    };
    Clock::time_point Now() const { return clock_ ? clock_() : Clock::now(); }
    bool Known(const std::string& pairKey, Clock::time_point now) const;
    void Fail(const std::string& key, const Rule& rule, Clock::time_point now);
    void MakeRoom(Clock::time_point now);

    std::mutex mutex_;
    std::map<std::string, Entry> entries_;
    std::function<Clock::time_point()> clock_;
};

}  // namespace tavrin
