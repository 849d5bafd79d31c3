/*
 * Keeps live sessions in a table keyed by id, guarded by `mutex_`, and decides which ones have to
 * go. Create, End, EndAll and the sweeper take a session out of the table under that lock, then
 * shut it down after releasing it, since shutdown waits for the session's own lock. Code holding
 * the table lock only tries a session's request lock, so a long request cannot stall lookups. A
 * background thread runs SweepIdle at intervals and must be stopped before the table is torn down.
 */
#include "platform/web/SessionManager.h"

#include "platform/base/Crypto.h"

#include <algorithm>
#include <vector>

namespace tavrin::web {

SessionManager::SessionManager(AppHooks hooks, SessionSettings settings)
    : hooks_(std::move(hooks)), settings_(std::move(settings)) {
    // The path ends up with a slash at both ends: "app" becomes "/app/", and an empty path becomes
    // "/". This step runs first so that `front()` below has a character to read.
    if (settings_.basePath.empty() || settings_.basePath.back() != '/') settings_.basePath += '/';
    if (settings_.basePath.front() != '/') settings_.basePath.insert(settings_.basePath.begin(), '/');
}

SessionManager::~SessionManager() {
    // The sweeper thread uses the table and the hooks, so it is joined before the sessions end and
    // the members go away.
    StopSweeper();
    EndAll();
}

std::shared_ptr<Session> SessionManager::Create(RequestInfo request,
                                                std::map<std::string, std::string, std::less<>> pageParams,
                                                Refusal* why) {
    std::vector<std::shared_ptr<Session>> evicted;  // ended outside the lock
    std::shared_ptr<Session> session;
    Refusal refusal = Refusal::None;
    {
        std::unique_lock lock(mutex_);
        // A reference into `request`, which is moved into the new session below; it must not be
        // read after that move.
        const std::string& address = request.remoteAddress;
        // At a cap of 30, the 31st page replaces one of the 30. If all of them are busy, nothing
        // can be evicted and the page is refused.
        if (SignedOutOf(address) >= settings_.maxSessionsPerAddress) {
            if (auto old = Evict(address)) evicted.push_back(std::move(old));
            else refusal = Refusal::Address;
        }
        if (refusal == Refusal::None && sessions_.size() >= settings_.maxSessions) {
            // Room is made by the address with the most pages nobody signed
            // in to, and only by one with more of them than this one.
            const auto counts = SignedOutByAddress();
            const auto largest = std::max_element(counts.begin(), counts.end(),
                                                  [](auto& a, auto& b) { return a.second < b.second; });
            const auto own = counts.find(address);
            const size_t ownCount = own == counts.end() ? 0 : own->second;
            std::shared_ptr<Session> old;
            // The margin of one keeps the other address at or above this one after the swap. With
            // 3 own pages and 5 there, both end at 4; with 3 and 4, this address gives up its own
            // page instead. With 0 own pages and 1 there, neither branch applies and the server
            // refuses.
            if (largest != counts.end() && largest->second > ownCount + 1) old = Evict(largest->first);
            if (!old && ownCount > 0) old = Evict(address);
            if (old) evicted.push_back(std::move(old));
            else refusal = Refusal::Server;
        }
        if (refusal == Refusal::None) {
            const std::string id = NewId();
            session = std::make_shared<Session>(*this, id, RandomHex(16), std::move(request), std::move(pageParams));
            sessions_.emplace(id, session);
        }
    }
    for (auto& s : evicted) Shutdown(s);
    if (why) *why = refusal;
    return session;
}

std::string SessionManager::NewId() const {
    std::string id;
    // An id already in the table is drawn again, so the later emplace cannot silently fail.
    do {
        id = RandomHex(16);  // 128 bits from the system's secure generator
    } while (sessions_.count(id));
    return id;
}

size_t SessionManager::SignedOutOf(const std::string& address) const {
    size_t n = 0;
    for (auto& [id, s] : sessions_)
        if (!s->SignedIn() && s->Origin() == address) ++n;
    return n;
}

std::unordered_map<std::string, size_t> SessionManager::SignedOutByAddress() const {
    std::unordered_map<std::string, size_t> counts;
    for (auto& [id, s] : sessions_)
        if (!s->SignedIn()) ++counts[s->Origin()];
    return counts;
}

std::shared_ptr<Session> SessionManager::Evict(const std::string& address) {
    auto best = sessions_.end();
    bool bestStarted = true;
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
        Session& s = *it->second;
        if (s.SignedIn() || s.Origin() != address) continue;
        // A page busy with a request stays; Started is written under its lock.
        std::unique_lock busy(s.Mutex(), std::try_to_lock);
        // Sign-in is checked again because it may have finished between the first test and getting
        // the lock.
        if (!busy.owns_lock() || s.SignedIn()) continue;
        const bool started = s.Started();
        // A page that never started beats a started one however recent it is; between two in the
        // same state, the one with the older activity goes.
        if (best == sessions_.end() || (bestStarted && !started) ||
            (started == bestStarted && s.LastActivity() < best->second->LastActivity())) {
            best = it;
            bestStarted = started;
        }
    }
    if (best == sessions_.end()) return nullptr;
    std::shared_ptr<Session> old = std::move(best->second);
    sessions_.erase(best);
    return old;
}

void SessionManager::Renew(Session& session) {
    std::unique_lock lock(mutex_);
    auto it = sessions_.find(session.Id());
    // A session that has already left the table keeps its old id and token.
    if (it == sessions_.end()) return;
    // The entry moves to its new key under one hold of the table lock, so no lookup sees the
    // session missing in between. Afterwards the old id finds nothing.
    std::shared_ptr<Session> kept = std::move(it->second);
    sessions_.erase(it);
    std::string id = NewId();
    {
        std::lock_guard identity(session.identityMutex_);
        session.id_ = id;
        session.token_ = RandomHex(16);
    }
    sessions_.emplace(std::move(id), std::move(kept));
}

// The returned pointer shares ownership, so the session object stays alive even if another thread
// ends it meanwhile.
std::shared_ptr<Session> SessionManager::Find(std::string_view id) const {
    std::shared_lock lock(mutex_);
    auto it = sessions_.find(std::string(id));
    return it == sessions_.end() ? nullptr : it->second;
}

void SessionManager::Shutdown(const std::shared_ptr<Session>& session) {
    std::lock_guard lock(session->Mutex());
    session->Shutdown();
}

void SessionManager::End(std::string_view id) {
    std::shared_ptr<Session> session;
    {
        std::unique_lock lock(mutex_);
        auto it = sessions_.find(std::string(id));
        if (it == sessions_.end()) return;
        // Whoever removes the entry is the one who shuts the session down; a second End with the
        // same id finds nothing and returns.
        session = std::move(it->second);
        sessions_.erase(it);
    }
    Shutdown(session);
}

void SessionManager::FinishIfEnding(const std::shared_ptr<Session>& session) {
    if (session && session->Ending()) End(session->Id());
}

void SessionManager::EndAll() {
    std::unordered_map<std::string, std::shared_ptr<Session>> all;
    {
        std::unique_lock lock(mutex_);
        all.swap(sessions_);
    }
    for (auto& [id, session] : all) Shutdown(session);
}

size_t SessionManager::Count() const {
    std::shared_lock lock(mutex_);
    return sessions_.size();
}

size_t SessionManager::SweepIdle(std::chrono::steady_clock::time_point now) {
    std::vector<std::shared_ptr<Session>> idle, resting;
    {
        std::unique_lock lock(mutex_);
        for (auto it = sessions_.begin(); it != sessions_.end();) {
            Session& s = *it->second;
            const auto limit = !s.Started() ? settings_.unstartedTimeout
                               : s.SignedIn() ? settings_.idleTimeout
                                              : std::min(settings_.idleTimeout, settings_.signedOutIdleTimeout);
            // A request that came in after `now` was taken makes this negative, which counts as
            // not idle.
            const auto quiet = now - s.LastActivity();
            // A session busy with a request is not idle; LastActivity is
            // only read here, written under the session's own lock.
            if (quiet > limit && s.Mutex().try_lock()) {
                s.Mutex().unlock();
                idle.push_back(std::move(it->second));
                it = sessions_.erase(it);
                continue;
            }
            if (quiet > settings_.releaseAfter && s.Started() && !s.IdleReleased()) resting.push_back(it->second);
            ++it;
        }
    }
    for (auto& s : idle) Shutdown(s);
    for (auto& s : resting) {
        std::unique_lock lock(s->Mutex(), std::try_to_lock);
        if (!lock.owns_lock() || s->IdleReleased()) continue;  // busy again
        // Set before the hook runs, so a hook that throws is not called again by the next sweep
        // for the same rest.
        s->SetIdleReleased();
        if (hooks_.onIdle) {
            try {
                hooks_.onIdle(*s);
            } catch (...) {
            }
        }
    }
    return idle.size();
}

void SessionManager::StartSweeper(std::chrono::milliseconds interval) {
    // Assigning to a thread that is still joinable terminates the process, so an earlier sweeper
    // is joined first.
    StopSweeper();
    sweepStop_ = false;
    sweeper_ = std::thread([this, interval] {
        std::unique_lock lock(sweepMutex_);
        while (!sweepStop_) {
            sweepWake_.wait_for(lock, interval, [this] { return sweepStop_; });
            if (sweepStop_) break;
            // Released during the sweep so that StopSweeper can set its flag at once; it then
            // waits in the join for the sweep to finish.
            lock.unlock();
            SweepIdle(std::chrono::steady_clock::now());
            lock.lock();
        }
    });
}

// Does nothing harmful when no sweeper runs. It must not be called from the sweeper thread, and so
// not from an idle hook running there, because a thread cannot join itself.
void SessionManager::StopSweeper() {
    {
        std::lock_guard lock(sweepMutex_);
        sweepStop_ = true;
    }
    sweepWake_.notify_all();
    if (sweeper_.joinable()) sweeper_.join();
}

}  // namespace tavrin::web
