#pragma once
// Slows down the guessing of passwords: failed sign-ins are counted per
// account and per client address; from the fifth failure in a row on, a key
// is locked for a time that doubles with each further failure (up to five
// minutes). A success clears the account and the address. Counts fade after
// a quarter of an hour without failures. Shared by every session of the
// process; thread-safe.
#include <chrono>
#include <cstddef>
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
    static constexpr std::chrono::minutes kForgetAfter{15};
    static constexpr size_t kMostKeys = 20000;

    // The process's throttle.
    static SignInThrottle& Instance();

    // How long the account or the address must still wait; zero when a
    // sign-in may be tried now.
    std::chrono::seconds Wait(const std::string& account, const std::string& address);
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
    };
    Clock::time_point Now() const { return clock_ ? clock_() : Clock::now(); }
    std::chrono::seconds WaitOf(const std::string& key, Clock::time_point now);
    void Fail(const std::string& key, Clock::time_point now);
    void MakeRoom(Clock::time_point now);

    std::mutex mutex_;
    std::map<std::string, Entry> entries_;
    std::function<Clock::time_point()> clock_;
};

}  // namespace tavrin
