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
    // Live sessions in all, and pages nobody signed in to per browser
    // address. A page beyond either takes the place of an idle page nobody
    // signed in to: of its own address, or in all of the address with the
    // most such pages, so that a flood from a few addresses (or one behind a
    // NAT) pushes out its own pages, never anybody's signed-in session or a
    // smaller address's sign-in page. Only when no such page is left does a
    // page load get a refusal page.
    size_t maxSessions = 2000;
    size_t maxSessionsPerAddress = 30;
    // A page that never sent its first event (sent at once on load) is
    // dropped after this long.
    std::chrono::milliseconds unstartedTimeout{std::chrono::minutes(1)};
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

    // Why Create gave no session.
    enum class Refusal { None, Address, Server };

    // A new session with a 128-bit random id and token; nullptr when the
    // caps of the settings are reached and no page may make room (`why`
    // then says which cap).
    std::shared_ptr<Session> Create(RequestInfo request, std::map<std::string, std::string, std::less<>> pageParams,
                                    Refusal* why = nullptr);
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
    std::string NewId() const;  // mutex_ held: an id no live session has
    // mutex_ held: pages nobody signed in to, of `address` and by address.
    size_t SignedOutOf(const std::string& address) const;
    std::unordered_map<std::string, size_t> SignedOutByAddress() const;
    // mutex_ held: takes out the page of `address` that may go first (one
    // that never started, else the longest idle; never a signed-in or busy
    // one); nullptr when there is none.
    std::shared_ptr<Session> Evict(const std::string& address);

    AppHooks hooks_;
    SessionSettings settings_;
    mutable std::shared_mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<Session>> sessions_;

    std::mutex sweepMutex_;
    std::condition_variable sweepWake_;
    bool sweepStop_ = false;
    std::thread sweeper_;
};

}  // namespace tavrin::web
