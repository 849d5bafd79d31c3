#pragma once
// The table of live sessions: creation with a random id and token, lookup,
// ending, and the sweeper that ends idle sessions.
#include "platform/web/Session.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>

namespace tavrin::web {

struct SessionSettings {
    // A signed-in session with no request for this long ends.
    std::chrono::milliseconds idleTimeout{600000000};
    // A session nobody signed in to ends after this long without a request.
    std::chrono::milliseconds signedOutIdleTimeout{std::chrono::minutes(5)};
    // After this long without a request the application's idle hook runs
    // (the session gives back its database connection).
    std::chrono::milliseconds releaseAfter{std::chrono::minutes(1)};
    // Live sessions in all and per browser address; a page load beyond
    // either gets a refusal page instead of a session.
    size_t maxSessions = 2000;
    size_t maxSessionsPerAddress = 200;
    // A page that never sent its first event is dropped after this long.
    std::chrono::milliseconds unstartedTimeout{std::chrono::minutes(10)};
    std::string basePath = "/";
    // Cookies set by the application go out only over HTTPS.
    bool secureCookies = false;
};

class SessionManager {
public:
    explicit SessionManager(AppHooks hooks, SessionSettings settings = {});
    ~SessionManager();  // ends every session
    SessionManager(const SessionManager&) = delete;
    SessionManager& operator=(const SessionManager&) = delete;

    // A new session with a 128-bit random id and token; nullptr when the
    // caps of the settings are reached.
    std::shared_ptr<Session> Create(RequestInfo request, std::map<std::string, std::string, std::less<>> pageParams);
    std::shared_ptr<Session> Find(std::string_view id) const;
    // Ends a session now (waits for its running request).
    void End(std::string_view id);
    // Ends the session if its last request asked for it.
    void FinishIfEnding(const std::shared_ptr<Session>& session);
    void EndAll();
    size_t Count() const;

    // Gives a session a new id and token (Session::RenewIdentity).
    void Renew(Session& session);

    // Ends sessions idle at `now` and runs the idle hook of those idle for
    // a while; returns how many ended.
    size_t SweepIdle(std::chrono::steady_clock::time_point now);
    void StartSweeper(std::chrono::milliseconds interval);
    void StopSweeper();

    const AppHooks& Hooks() const noexcept { return hooks_; }
    const SessionSettings& Settings() const noexcept { return settings_; }

private:
    void Shutdown(const std::shared_ptr<Session>& session);
    void Forget(const Session& session);  // mutex_ held: the per-address count
    std::string NewId() const;            // mutex_ held: an id no live session has

    AppHooks hooks_;
    SessionSettings settings_;
    mutable std::shared_mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<Session>> sessions_;
    std::unordered_map<std::string, size_t> perAddress_;

    std::mutex sweepMutex_;
    std::condition_variable sweepWake_;
    bool sweepStop_ = false;
    std::thread sweeper_;
};

}  // namespace tavrin::web
