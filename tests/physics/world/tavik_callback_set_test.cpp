/*
 * Exercises CallbackSet, which stores callbacks under caller-chosen ids and runs them in ascending
 * priority. The tests change the set between calls, from inside a running callback and from
 * another thread. The common rule is that a removal during a call disables the callback at once
 * but erases it only when the outermost call ends. GetNumStored therefore still counts a disabled
 * callback until then.
 */
#include <world/tavik_callback_set.h>

#include <support/assert_capture.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace tavik {
namespace tavik_callback_set_test {

using IntSet = CallbackSet<void(int)>;

TEST(CallbackSet, CallsInAscendingPriorityWithTheArgument) {
    IntSet set;
    std::vector<std::string> calls;
    // The arguments are id, callback and priority. Registering in the order 5, -1, 3 makes sure
    // that the expected order comes from sorting, not from insertion.
    set.Register(1, [&](int v) { calls.push_back("p5:" + std::to_string(v)); }, 5);
    set.Register(2, [&](int v) { calls.push_back("p-1:" + std::to_string(v)); }, -1);
    set.Register(3, [&](int v) { calls.push_back("p3:" + std::to_string(v)); }, 3);
    set.Call(7);
    set.Call(8);
    EXPECT_EQ(calls, (std::vector<std::string>{"p-1:7", "p3:7", "p5:7", "p-1:8", "p3:8", "p5:8"}));
}

TEST(CallbackSet, DeregisterResetsTheIdAndIgnoresUnknownIds) {
    IntSet set;
    int calls = 0;
    set.Register(4, [&](int) { ++calls; }, 0);
    uint64_t unknown = 99;
    set.Deregister(unknown);
    // An id that is not found is left as it was; only a successful removal resets the caller's
    // variable.
    EXPECT_EQ(unknown, 99u);
    uint64_t zero = kInvalidCallbackId;
    set.Deregister(zero);
    uint64_t id = 4;
    set.Deregister(id);
    EXPECT_EQ(id, kInvalidCallbackId);
    set.Call(0);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(set.GetNumStored(), 0u);
}

// A set emptied in every way, called while empty, then given a new callback calls that one only:
// the order of the emptied set must not outlive a call that found nothing to do.
TEST(CallbackSet, ACallOfAnEmptiedSetLeavesNoStaleOrder) {
    const auto emptyByDeregister = [](IntSet& set) {
        uint64_t id = 1;
        set.Deregister(id);
    };
    const auto emptyByClear = [](IntSet& set) { set.Clear(); };
    // Empties the set from within a call: callback 2 is added, callback 1 removed, then the call
    // runs 2, which removes itself. The erasure thus happens at the end of a call instead of in
    // Deregister.
    const auto emptyBySelfDeregister = [](IntSet& set) {
        uint64_t id = 2;
        set.Register(id, [&set, &id](int) { set.Deregister(id); }, 0);
        uint64_t first = 1;
        set.Deregister(first);
        set.Call(0);
    };
    // The unary plus turns each captureless lambda into a plain function pointer. Without it the
    // three closures have different types and the braced list would not compile.
    for (const auto& empty : {+emptyByDeregister, +emptyByClear, +emptyBySelfDeregister}) {
        IntSet set;
        std::vector<int> calls;
        set.Register(1, [&](int v) { calls.push_back(-v); }, 0);
        set.Call(1);
        empty(set);
        EXPECT_EQ(set.GetNumStored(), 0u);
        set.Call(2);
        set.Register(3, [&](int v) { calls.push_back(v); }, 0);
        set.Call(3);
        // Call(1) gives -1 from the first callback, Call(2) finds an empty set, and Call(3)
        // reaches only the new callback.
        EXPECT_EQ(calls, (std::vector<int>{-1, 3}));
    }
}

TEST(CallbackSet, SelfDeregistrationFinishesTheCallAndIsErasedAfterIt) {
    IntSet set;
    int calls = 0;
    set.Register(
        1,
        [&](int) {
            ++calls;
            // Deregister takes the id by reference and resets it, so a local variable is needed
            // here.
            uint64_t self = 1;
            set.Deregister(self);
            EXPECT_EQ(self, kInvalidCallbackId);
            EXPECT_EQ(set.GetNumStored(), 1u);  // kept, disabled, until the call ends
        },
        0);
    set.Call(0);
    EXPECT_EQ(set.GetNumStored(), 0u);
    set.Call(0);
    EXPECT_EQ(calls, 1);
}

TEST(CallbackSet, DeregisteringALaterCallbackSkipsItInTheSameCall) {
    IntSet set;
    std::vector<int> calls;
    set.Register(
        1,
        [&](int) {
            calls.push_back(1);
            uint64_t later = 2;
            set.Deregister(later);
        },
        0);
    set.Register(2, [&](int) { calls.push_back(2); }, 1);
    set.Call(0);
    set.Call(0);
    // One entry per call, both from callback 1. In the second call id 2 is already gone and its
    // removal is ignored.
    EXPECT_EQ(calls, (std::vector<int>{1, 1}));
}

TEST(CallbackSet, RegistrationDuringACallTakesEffectFromTheNextCall) {
    IntSet set;
    std::vector<int> calls;
    bool added = false;
    set.Register(
        1,
        [&](int) {
            calls.push_back(1);
            // Guards against registering id 2 again in the second call, which would be a failed
            // check for a duplicate id.
            if (!added) {
                added = true;
                // Priority -10 sorts before the running callback, yet the first call gives only
                // {1}. From the second call on it runs first, giving {2, 1}.
                set.Register(2, [&](int) { calls.push_back(2); }, -10);
            }
        },
        0);
    set.Call(0);
    EXPECT_EQ(calls, (std::vector<int>{1}));
    set.Call(0);
    EXPECT_EQ(calls, (std::vector<int>{1, 2, 1}));
}

TEST(CallbackSet, ClearDuringACallDisablesTheRestAndErasesAfterwards) {
    IntSet set;
    std::vector<int> calls;
    set.Register(
        1,
        [&](int) {
            calls.push_back(1);
            // Callback 2 has not run yet when the set is cleared, so it must be skipped although
            // the call still has it ahead.
            set.Clear();
        },
        0);
    set.Register(2, [&](int) { calls.push_back(2); }, 1);
    set.Call(0);
    EXPECT_EQ(calls, (std::vector<int>{1}));
    EXPECT_EQ(set.GetNumStored(), 0u);
}

TEST(CallbackSet, NestedCallsEraseOnlyWhenTheOutermostEnds) {
    IntSet set;
    std::vector<int> calls;
    set.Register(
        1,
        [&](int depth) {
            calls.push_back(depth);
            if (depth == 0) {
                set.Call(1);
                // The inner call has ended and its callback has removed itself, but the outer call
                // still runs that same callback, so the entry must remain.
                EXPECT_EQ(set.GetNumStored(), 1u);
            } else {
                uint64_t self = 1;
                set.Deregister(self);
            }
        },
        0);
    set.Call(0);
    EXPECT_EQ(calls, (std::vector<int>{0, 1}));
    EXPECT_EQ(set.GetNumStored(), 0u);
}

TEST(CallbackSet, AThrowingCallbackLeavesTheSetConsistent) {
    IntSet set;
    int calls = 0;
    set.Register(
        1,
        [&](int) {
            uint64_t self = 1;
            set.Deregister(self);
            throw std::runtime_error("boom");
        },
        0);
    set.Register(2, [&](int) { ++calls; }, 1);
    EXPECT_THROW(set.Call(0), std::runtime_error);
    // The exception ends the first call before callback 2 runs, yet callback 1 is still erased on
    // the way out. Only callback 2 is left, and the next call runs it normally.
    EXPECT_EQ(set.GetNumStored(), 1u);
    set.Call(0);
    EXPECT_EQ(calls, 1);
}

TEST(CallbackSet, InvalidAndDuplicateIdsAreFailedChecks) {
    // Collects failed checks as reports, which lets the test go on after each bad Register. The
    // first use of id 5 is valid and adds no report.
    test::AssertCapture capture;
    IntSet set;
    set.Register(kInvalidCallbackId, [](int) {}, 0);
    set.Register(5, [](int) {}, 0);
    set.Register(5, [](int) {}, 0);
    std::vector<std::string> expressions;
    for (const auto& report : capture.Reports()) expressions.push_back(report.expression);
    EXPECT_EQ(expressions, (std::vector<std::string>{"newId != kInvalidCallbackId",
                                                     "_callbacks.find(newId) == _callbacks.end()"}));
}

// Deregistration from another thread waits until a running call sequence has finished.
TEST(CallbackSet, DeregistrationFromAnotherThreadWaitsForTheRunningCall) {
    IntSet set;
    std::atomic<bool> inCall{false};
    std::atomic<bool> release{false};
    std::atomic<int> calls{0};
    set.Register(
        1,
        [&](int) {
            ++calls;
            inCall = true;
            while (!release) std::this_thread::yield();
        },
        0);
    std::thread caller([&] { set.Call(0); });
    while (!inCall) std::this_thread::yield();
    std::atomic<bool> deregistered{false};
    std::thread remover([&] {
        uint64_t id = 1;
        set.Deregister(id);
        deregistered = true;
    });
    // Gives the remover time to reach Deregister while the callback is still spinning; a
    // Deregister that did not wait would most likely have set the flag by then.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(deregistered);
    // Must come before the joins: the caller spins until this is set and the remover waits for the
    // caller, so joining first would hang.
    release = true;
    caller.join();
    remover.join();
    EXPECT_TRUE(deregistered);
    EXPECT_EQ(set.GetNumStored(), 0u);
    set.Call(0);
    EXPECT_EQ(calls, 1);
}

}  // namespace tavik_callback_set_test
}  // namespace tavik
