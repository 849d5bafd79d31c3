// web::Signal: order of slots, scoped disconnection, changes of the slot list
// while the signal runs, handles that outlive their signal.
#include "platform/web/Signal.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using tavrin::web::Connection;
using tavrin::web::ScopedConnection;
using tavrin::web::Signal;

namespace {

using Log = std::vector<std::string>;

// The first Emit runs with no slots and has to leave the log empty, since the final comparison
// would show any stray entry. Emit(7, "x") then gives "a7x" and "b7x".
TEST(Signal, CallsEverySlotInConnectionOrderWithTheArguments) {
    Signal<int, const std::string&> signal;
    Log log;
    EXPECT_TRUE(signal.Empty());
    signal.Emit(1, "nobody listens");
    signal.Connect([&](int n, const std::string& s) { log.push_back("a" + std::to_string(n) + s); });
    signal.Connect([&](int n, const std::string& s) { log.push_back("b" + std::to_string(n) + s); });
    EXPECT_FALSE(signal.Empty());
    signal.Emit(7, "x");
    EXPECT_EQ(log, (Log{"a7x", "b7x"}));
}

TEST(Signal, SlotsSeeWhatEarlierSlotsDidToAReference) {
    // With bool& as the signal's parameter type, the slots share the caller's variable instead of
    // copies. The first slot writes false, the second reads that false, and the caller finds it
    // after Emit.
    Signal<bool&> veto;
    veto.Connect([](bool& allow) { allow = false; });
    bool seen = true;
    veto.Connect([&](bool& allow) { seen = allow; });
    bool allow = true;
    veto.Emit(allow);
    EXPECT_FALSE(allow);
    EXPECT_FALSE(seen);
}

TEST(Signal, DisconnectByHandleByScopeAndByReassignment) {
    Signal<> signal;
    Log log;
    Connection kept = signal.Connect([&] { log.push_back("kept"); });
    Connection dropped = signal.Connect([&] { log.push_back("dropped"); });
    ScopedConnection moved;
    {
        ScopedConnection scoped = signal.Connect([&] { log.push_back("scoped"); });
        ScopedConnection replaced = signal.Connect([&] { log.push_back("replaced"); });
        // Assigning a new connection drops the slot held before, so "replaced" never reaches the
        // log.
        replaced = signal.Connect([&] { log.push_back("replacement"); });
        // The move hands the connection to a handle that outlives the block. "replacement"
        // therefore survives the closing brace, while "scoped" is disconnected there.
        moved = std::move(replaced);
        signal.Emit();
    }
    dropped.Disconnect();
    dropped.Disconnect();  // twice is harmless
    EXPECT_FALSE(dropped.Connected());
    signal.Emit();
    // The first emission logs four entries. The block's end and dropped.Disconnect() then remove
    // two slots, which leaves "kept" and "replacement" for the second.
    EXPECT_EQ(log, (Log{"kept", "dropped", "scoped", "replacement", "kept", "replacement"}));
    EXPECT_TRUE(kept.Connected());
    EXPECT_TRUE(moved.Connected());

    log.clear();
    moved.Disconnect();
    kept.Disconnect();
    EXPECT_TRUE(signal.Empty());
    signal.Emit();
    EXPECT_TRUE(log.empty());
}

// A slot changes the list while the signal runs: the running emission calls
// the slots connected when it began, minus those disconnected meanwhile.
TEST(Signal, SlotsDisconnectAndConnectWhileTheSignalRuns) {
    struct Case {
        const char* name;
        int victim;  // slot the first slot disconnects (0 = itself), -1 none
        bool connectNew;
        Log firstRun, secondRun;
    };
    const Case cases[] = {
        {"itself", 0, false, {"0", "1", "2"}, {"1", "2"}},
        {"the next slot", 1, false, {"0", "2"}, {"0", "2"}},
        {"the last slot", 2, false, {"0", "1"}, {"0", "1"}},
        {"a new slot waits for the next run", -1, true, {"0", "1", "2"}, {"0", "1", "2", "new"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Signal<> signal;
        Log log;
        // Slot 0 captures this vector by reference, so it can reach handles that are filled in
        // after it was connected itself.
        std::vector<Connection> slots(3);
        bool connected = false;
        slots[0] = signal.Connect([&] {
            log.push_back("0");
            if (c.victim >= 0) slots[static_cast<size_t>(c.victim)].Disconnect();
            // The flag limits the case to one new slot; without it the second run would connect
            // another.
            if (c.connectNew && !connected) {
                connected = true;
                signal.Connect([&] { log.push_back("new"); });
            }
        });
        slots[1] = signal.Connect([&] { log.push_back("1"); });
        slots[2] = signal.Connect([&] { log.push_back("2"); });
        signal.Emit();
        EXPECT_EQ(log, c.firstRun);
        log.clear();
        signal.Emit();
        EXPECT_EQ(log, c.secondRun);
    }
}

TEST(Signal, ASlotMayEmitTheSameSignalAgain) {
    Signal<int> signal;
    Log log;
    // The lambda refers to first before it is assigned, which works because it runs only at Emit.
    // At depth 0 it logs "first0", disconnects itself and emits 1, which reaches only the second
    // slot ("second1"). The outer emission then continues with "second0".
    Connection first = signal.Connect([&](int depth) {
        log.push_back("first" + std::to_string(depth));
        if (depth == 0) {
            first.Disconnect();
            signal.Emit(1);
        }
    });
    signal.Connect([&](int depth) { log.push_back("second" + std::to_string(depth)); });
    signal.Emit(0);
    EXPECT_EQ(log, (Log{"first0", "second1", "second0"}));
}

TEST(Signal, DestroyedWhileRunningCallsNoFurtherSlot) {
    // Like a button whose click closes and destroys its own form.
    auto signal = std::make_unique<Signal<>>();
    Log log;
    // The slot destroys the signal whose Emit is still on the call stack, so Emit may not touch
    // the signal's members once a slot has returned unless it knows the signal is still there.
    signal->Connect([&] {
        log.push_back("destroy");
        signal.reset();
    });
    signal->Connect([&] { log.push_back("after"); });
    signal->Emit();
    EXPECT_EQ(log, (Log{"destroy"}));
}

TEST(Signal, HandlesOutliveTheirSignalHarmlessly) {
    // Both handles are declared outside the block so that they are destroyed after the signal.
    ScopedConnection scoped;
    Connection plain;
    auto payload = std::make_shared<int>(0);
    {
        Signal<> signal;
        scoped = signal.Connect([payload] {});
        plain = signal.Connect([] {});
        // One reference is the test's own, the other is the copy captured by the connected slot.
        EXPECT_EQ(payload.use_count(), 2);
    }
    // The slot went with the signal, and the handles know.
    EXPECT_EQ(payload.use_count(), 1);
    EXPECT_FALSE(scoped.Connected());
    EXPECT_FALSE(plain.Connected());
    plain.Disconnect();
    scoped.Disconnect();
}  // ~ScopedConnection of a dead signal

TEST(Signal, ADisconnectedSlotIsReleasedByTheNextChange) {
    Signal<> signal;
    auto payload = std::make_shared<int>(0);
    Connection c = signal.Connect([payload] {});
    c.Disconnect();
    signal.Emit();
    // The count is read after an Emit, so the captured copy may be released by the Disconnect or
    // by the emission, but no later.
    EXPECT_EQ(payload.use_count(), 1);
}

}  // namespace
