#include "platform/web/SessionManager.h"

#include "platform/base/Crypto.h"

#include <vector>

namespace tavrin::web {

SessionManager::SessionManager(AppHooks hooks, SessionSettings settings)
    : hooks_(std::move(hooks)), settings_(std::move(settings)) {
    if (settings_.basePath.empty() || settings_.basePath.back() != '/') settings_.basePath += '/';
    if (settings_.basePath.front() != '/') settings_.basePath.insert(settings_.basePath.begin(), '/');
}

SessionManager::~SessionManager() {
    StopSweeper();
    EndAll();
}

std::shared_ptr<Session> SessionManager::Create(RequestInfo request,
                                                std::map<std::string, std::string, std::less<>> pageParams) {
    std::unique_lock lock(mutex_);
    if (sessions_.size() >= settings_.maxSessions) return nullptr;
    size_t& fromAddress = perAddress_[request.remoteAddress];
    if (fromAddress >= settings_.maxSessionsPerAddress) return nullptr;
    const std::string id = NewId();
    auto session = std::make_shared<Session>(*this, id, RandomHex(16), std::move(request), std::move(pageParams));
    sessions_.emplace(id, session);
    ++fromAddress;
    return session;
}

std::string SessionManager::NewId() const {
    std::string id;
    do {
        id = RandomHex(16);  // 128 bits from the system's secure generator
    } while (sessions_.count(id));
    return id;
}

void SessionManager::Forget(const Session& session) {
    auto it = perAddress_.find(session.Origin());
    if (it != perAddress_.end() && --it->second == 0) perAddress_.erase(it);
}

void SessionManager::Renew(Session& session) {
    std::unique_lock lock(mutex_);
    auto it = sessions_.find(session.Id());
    if (it == sessions_.end()) return;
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
        session = std::move(it->second);
        sessions_.erase(it);
        Forget(*session);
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
        perAddress_.clear();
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
            const auto quiet = now - s.LastActivity();
            // A session busy with a request is not idle; LastActivity is
            // only read here, written under the session's own lock.
            if (quiet > limit && s.Mutex().try_lock()) {
                s.Mutex().unlock();
                Forget(s);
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
    StopSweeper();
    sweepStop_ = false;
    sweeper_ = std::thread([this, interval] {
        std::unique_lock lock(sweepMutex_);
        while (!sweepStop_) {
            sweepWake_.wait_for(lock, interval, [this] { return sweepStop_; });
            if (sweepStop_) break;
            lock.unlock();
            SweepIdle(std::chrono::steady_clock::now());
            lock.lock();
        }
    });
}

void SessionManager::StopSweeper() {
    {
        std::lock_guard lock(sweepMutex_);
        sweepStop_ = true;
    }
    sweepWake_.notify_all();
    if (sweeper_.joinable()) sweeper_.join();
}

}  // namespace tavrin::web
