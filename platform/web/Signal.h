#pragma once
// Events of controls and forms: a Signal calls every connected slot, in the
// order they were connected.
//
//   button->OnClick.Connect([this] { btnOKClick(); });
//
// Connect returns a Connection, a handle that can disconnect the slot later.
// Keep a ScopedConnection instead when the slot must not outlive its owner
// (a slot of one screen connected to a control of another): it disconnects
// when destroyed. Slots connected to a screen's own controls need neither,
// they die with the controls.
//
// A slot may disconnect itself or any other slot, connect new ones, or
// destroy the signal's control while the signal runs: the running emission
// calls only slots that were connected when it began and are still
// connected. A handle that outlives its signal is harmless.
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace tavrin::web {

namespace detail {
struct SlotBase {
    bool connected = true;
    virtual ~SlotBase() = default;
};
}  // namespace detail

class Connection {
public:
    Connection() = default;
    void Disconnect() {
        if (auto slot = slot_.lock()) slot->connected = false;
        slot_.reset();
    }
    bool Connected() const {
        auto slot = slot_.lock();
        return slot && slot->connected;
    }

private:
    template <class...>
    friend class Signal;
    explicit Connection(std::weak_ptr<detail::SlotBase> slot) : slot_(std::move(slot)) {}
    std::weak_ptr<detail::SlotBase> slot_;
};

// Owns a connection: disconnects it on destruction and on reassignment.
class ScopedConnection {
public:
    ScopedConnection() = default;
    ScopedConnection(Connection connection) : connection_(std::move(connection)) {}  // NOLINT: implicit by design
    ~ScopedConnection() { connection_.Disconnect(); }
    ScopedConnection(ScopedConnection&& other) noexcept : connection_(std::exchange(other.connection_, {})) {}
    ScopedConnection& operator=(ScopedConnection&& other) noexcept {
        if (this != &other) {
            connection_.Disconnect();
            connection_ = std::exchange(other.connection_, {});
        }
        return *this;
    }
    ScopedConnection(const ScopedConnection&) = delete;
    ScopedConnection& operator=(const ScopedConnection&) = delete;

    void Disconnect() { connection_.Disconnect(); }
    bool Connected() const { return connection_.Connected(); }

private:
    Connection connection_;
};

template <class... Args>
class Signal {
public:
    using Slot = std::function<void(Args...)>;

    Signal() = default;
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;
    // Handles left behind see their slots as disconnected.
    ~Signal() {
        for (auto& slot : slots_) slot->connected = false;
    }

    Connection Connect(Slot fn) {
        Sweep();
        auto slot = std::make_shared<Entry>();
        slot->fn = std::move(fn);
        slots_.push_back(slot);
        return Connection(slot);
    }

    void DisconnectAll() {
        for (auto& slot : slots_) slot->connected = false;
        slots_.clear();
    }

    // True when no slot is connected (controls ask the browser to report an
    // event only when something listens).
    bool Empty() const {
        for (auto& slot : slots_)
            if (slot->connected) return false;
        return true;
    }

    // Arguments are passed to each slot as they are: a slot sees what the
    // slots before it did to a reference argument.
    void Emit(Args... args) {
        Sweep();
        // The copy keeps the slots alive and the list stable while slots run;
        // nothing of `this` is touched after the first call, since a slot may
        // destroy the signal.
        const std::vector<std::shared_ptr<Entry>> running = slots_;
        for (auto& slot : running)
            if (slot->connected && slot->fn) slot->fn(args...);
    }

private:
    struct Entry : detail::SlotBase {
        Slot fn;
    };
    void Sweep() {
        std::erase_if(slots_, [](const std::shared_ptr<Entry>& slot) { return !slot->connected; });
    }
    std::vector<std::shared_ptr<Entry>> slots_;
};

}  // namespace tavrin::web
