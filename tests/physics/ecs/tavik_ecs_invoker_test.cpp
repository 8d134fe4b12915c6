/*
 * Checks how an invoker calls a plain function as a system, filling each parameter by its type:
 * externals given at construction, components of the entity, context values, the registry or the
 * entity itself. Externals lead the parameter list in the order they were given. InvokeOnEntity
 * calls directly and reports missing required input as a failed check, while the view loop, the
 * set loop and TryInvokeOnEntity pass over entities that do not qualify. The systems here record
 * their arguments in a Seen, which the tests then compare with the registry.
 */
#include <gtest/gtest.h>
#include <ecs/tavik_ecs_invoker.h>

#include "support/assert_capture.h"

#include <string>
#include <utility>
#include <vector>

namespace tavik::ecs {
namespace tavik_ecs_invoker_test {

struct CPos {
    float x = 0;
};
struct CVel {
    float v = 0;
};
struct CMass {
    float m = 0;
};
struct CSpin {
    float w = 0;
};
struct TagA {};
struct TagB {};
struct TagC {};
// Kept in the registry's context rather than on an entity, and reached through CtxGlobal.
struct CSettings {
    int steps = 0;
};

// What the systems under test saw, one entry per call.
struct Seen {
    // Holds addresses as well as values, so a test can tell the stored component from a copy of
    // it. The addresses are only good while the component stays where it is in its storage.
    struct Call {
        entt::entity e = entt::null;
        const entt::registry* registry = nullptr;
        const entt::registry* registry2 = nullptr;
        const void* pos = nullptr;
        const void* vel = nullptr;
        const CMass* mass = nullptr;
        CSpin* spin = nullptr;
        bool tagB = false;
        int byValue = 0;
        int steps = 0;
        float readX = 0;
    };
    std::vector<Call> calls;
    // Drops the version part of each entity, so expectations can be written as plain numbers. A
    // new registry hands out indices 0, 1, 2 and so on.
    std::vector<std::uint32_t> Indices() const {
        std::vector<std::uint32_t> indices;
        for (const Call& c : calls) indices.push_back(entt::to_entity(c.e));
        return indices;
    }
};

using Mutable = entt::type_list<policy::AllowMutableExternalParams>;
using MutableWithRegistry = entt::type_list<policy::AllowMutableExternalParams, policy::AllowFullRegistryAccess>;

// Every parameter kind in one list.
void Everything(Seen& seen, int byValue, entt::get_t<TagA>, const CPos& pos, CVel& vel, const CMass* mass, CSpin* spin,
                OptionalTag<TagB> tagB, PartialRegistryRead<const CPos, const TagA> read,
                CtxGlobal<const CSettings> settings, entt::registry& registry, entt::entity e, entt::exclude_t<TagC>) {
    Seen::Call call;
    call.e = e;
    call.registry = &registry;
    // The address behind the reference is kept; a copied argument would have a different one.
    call.pos = &pos;
    call.vel = &vel;
    call.mass = mass;
    call.spin = spin;
    call.tagB = bool(tagB);
    call.byValue = byValue;
    call.steps = settings->steps;
    // The result is -1 when the entity has no TagA, a value that neither fixture entity has as its
    // x (1.5 and 2.5).
    call.readX = read.AllOf<TagA>(e) ? read.Get<CPos>(e).x : -1.0f;
    seen.calls.push_back(call);
}

struct InvokerFixture : ::testing::Test {
    entt::registry registry;
    Seen seen;
    entt::entity full;
    entt::entity bare;
    // The entity `full` gets index 0 and has everything Everything can take except CSpin, and no
    // excluded TagC. The entity `bare` gets index 1 and has just the two required components plus
    // TagC.
    InvokerFixture() {
        registry.ctx().emplace<CSettings>(7);
        full = registry.create();
        registry.emplace<CPos>(full, 1.5f);
        registry.emplace<CVel>(full);
        registry.emplace<CMass>(full, 3.0f);
        registry.emplace<TagA>(full);
        registry.emplace<TagB>(full);
        bare = registry.create();
        registry.emplace<CPos>(bare, 2.5f);
        registry.emplace<CVel>(bare);
        registry.emplace<TagC>(bare);
    }
};

TEST_F(InvokerFixture, EveryParameterKindIsFetched) {
    // Seen goes in by reference_wrapper so that the calls land in the fixture's own object; the 11
    // is held by the invoker and handed over by value.
    const InvokerImpl<MutableWithRegistry, std::reference_wrapper<Seen>, int> invoker(std::ref(seen), 11);
    invoker.InvokeOnEntity(&Everything, registry, full);
    ASSERT_EQ(seen.calls.size(), 1u);
    const Seen::Call& call = seen.calls[0];
    EXPECT_EQ(call.e, full);
    EXPECT_EQ(call.registry, &registry);
    EXPECT_EQ(call.pos, &registry.get<CPos>(full));
    EXPECT_EQ(call.vel, &registry.get<CVel>(full));
    EXPECT_EQ(call.mass, &registry.get<CMass>(full));
    // No entity has a CSpin. A pointer parameter makes the component optional, so the call still
    // happens, with null.
    EXPECT_EQ(call.spin, nullptr);
    EXPECT_TRUE(call.tagB);
    EXPECT_EQ(call.byValue, 11);
    EXPECT_EQ(call.steps, 7);
    EXPECT_EQ(call.readX, 1.5f);
}

TEST_F(InvokerFixture, MissingOptionalsGiveNullAndFalseAndCreateNoStorage) {
    // `bare` lacks TagA, has the excluded TagC: a direct call does not test either
    const InvokerImpl<MutableWithRegistry, std::reference_wrapper<Seen>, int> invoker(std::ref(seen), 0);
    // Storage has to be asked for through a const registry here: the non-const overload creates a
    // missing storage, which would spoil the very thing being tested.
    const entt::registry& constRegistry = registry;
    // Without this starting condition, the same check after the call would prove nothing.
    ASSERT_EQ(constRegistry.storage<CSpin>(), nullptr);
    invoker.InvokeOnEntity(&Everything, registry, bare);
    ASSERT_EQ(seen.calls.size(), 1u);
    EXPECT_EQ(seen.calls[0].mass, nullptr);
    EXPECT_EQ(seen.calls[0].spin, nullptr);
    EXPECT_FALSE(seen.calls[0].tagB);
    EXPECT_EQ(seen.calls[0].readX, -1.0f);
    EXPECT_EQ(constRegistry.storage<CSpin>(), nullptr);
}

// Adds 10 with the tag and 1 without it.
void CountTagged(int& count, OptionalTag<TagC> tag) { count += tag.HasTag() ? 10 : 1; }

TEST_F(InvokerFixture, OptionalTagsCreateNoStorage) {
    entt::registry fresh;
    const entt::entity e = fresh.create();
    int count = 0;
    const InvokerImpl<Mutable, std::reference_wrapper<int>> invoker(std::ref(count));
    // `fresh` has no TagC and adds 1; the next call, on `bare`, finds the tag and adds 10, hence
    // 11.
    invoker.InvokeOnEntity(&CountTagged, fresh, e);
    invoker.InvokeOnEntity(&CountTagged, registry, bare);
    EXPECT_EQ(count, 11);
    EXPECT_EQ(std::as_const(fresh).storage<TagC>(), nullptr);
}

// The unnamed CPos is still a required component. The registry, the entity and the two partial
// reads are mixed on purpose, since only the externals have a fixed place at the front.
void TwoHandles(Seen& seen, const CPos&, entt::entity e, PartialRegistryRead<const CPos> first, entt::registry& registry,
                PartialRegistryRead<const CVel, const TagB> second) {
    Seen::Call call;
    call.e = e;
    call.registry = &registry;
    call.readX = first.Get<CPos>(e).x;
    call.tagB = second.AnyOf<TagB>(e);
    call.vel = second.TryGet<CVel>(e);
    seen.calls.push_back(call);
}

TEST_F(InvokerFixture, RegistryAndEntityInAnyPositionAndTwoPartialReads) {
    const InvokerImpl<MutableWithRegistry, std::reference_wrapper<Seen>> invoker(std::ref(seen));
    // `bare` has CVel but no TagB, so the second handle gives one hit and one miss in the same
    // call.
    invoker.InvokeOnEntity(&TwoHandles, registry, bare);
    ASSERT_EQ(seen.calls.size(), 1u);
    EXPECT_EQ(seen.calls[0].e, bare);
    EXPECT_EQ(seen.calls[0].registry, &registry);
    EXPECT_EQ(seen.calls[0].readX, 2.5f);
    EXPECT_FALSE(seen.calls[0].tagB);
    EXPECT_EQ(seen.calls[0].vel, &registry.get<CVel>(bare));
}

// Logs the value on arrival and again after changing it, so a change that survived into the next
// call would show there.
void ChangeByValue(std::vector<int>& log, int value) {
    log.push_back(value);
    value += 100;
    log.push_back(value);
}
void ChangeByReference(int& counter) { ++counter; }

TEST(Invoker, ExternalsByValueAreFreshCopiesAndByReferenceReachTheCaller) {
    entt::registry registry;
    const entt::entity e = registry.create();
    std::vector<int> log;
    const InvokerImpl<Mutable, std::reference_wrapper<std::vector<int>>, int> byValue(std::ref(log), 5);
    byValue.InvokeOnEntity(&ChangeByValue, registry, e);
    byValue.InvokeOnEntity(&ChangeByValue, registry, e);
    // Had the second call received the first one's changed value, the log would read 5, 105, 105,
    // 205.
    EXPECT_EQ(log, (std::vector<int>{5, 105, 5, 105}));
    int counter = 0;
    const InvokerImpl<Mutable, std::reference_wrapper<int>> byReference(std::ref(counter));
    byReference.InvokeOnEntity(&ChangeByReference, registry, e);
    byReference.InvokeOnEntity(&ChangeByReference, registry, e);
    EXPECT_EQ(counter, 2);
}

void WritePos(CPos& pos) { pos.x += 40; }
void ReadPos(Seen& seen, const CPos& pos) {
    Seen::Call call;
    call.readX = pos.x;
    call.pos = &pos;
    seen.calls.push_back(call);
}

TEST_F(InvokerFixture, WritesLandInTheComponentItself) {
    // WritePos takes no externals, so the invoker needs neither constructor arguments nor a
    // policy.
    const InvokerImpl<entt::type_list<>> writer;
    writer.InvokeOnEntity(&WritePos, registry, full);
    const InvokerImpl<Mutable, std::reference_wrapper<Seen>> reader(std::ref(seen));
    reader.InvokeOnEntity(&ReadPos, registry, full);
    // The 1.5 from the fixture plus 40. A separate invoker reads it, so the write must have
    // reached the registry.
    EXPECT_EQ(seen.calls[0].readX, 41.5f);
}

void NeedsSettings(Seen& seen, CtxGlobal<const CSettings> settings) {
    Seen::Call call;
    call.steps = settings.Get().steps;
    seen.calls.push_back(call);
}

TEST_F(InvokerFixture, MissingRequiredInputIsAFailedCheckAndSkipsTheCall) {
    // Has to be in place before the failing calls, whose messages it collects.
    test::AssertCapture capture;
    const InvokerImpl<Mutable, std::reference_wrapper<Seen>> invoker(std::ref(seen));
    // The fixture has already made entities 0 and 1, so this one is the "Entity 2" of the first
    // message.
    const entt::entity empty = registry.create();
    invoker.InvokeOnEntity(&ReadPos, registry, empty);
    // The second failure comes from the context alone. Its message still names entity 0, the one
    // the call was made for.
    registry.ctx().erase<CSettings>();
    invoker.InvokeOnEntity(&NeedsSettings, registry, full);
    EXPECT_TRUE(seen.calls.empty());
    EXPECT_EQ(capture.Messages(),
              (std::vector<std::string>{"Entity 2 lacks a component or context value that the system requires.",
                                        "Entity 0 lacks a component or context value that the system requires."}));
    // the read-only parameter made no storage either
    entt::registry fresh;
    // This fails a check as well, but after the messages were compared, so it is not in the
    // expected list.
    invoker.InvokeOnEntity(&ReadPos, fresh, fresh.create());
    EXPECT_EQ(std::as_const(fresh).storage<CPos>(), nullptr);
}

// e0..e5 with CPos; CVel on e1, e3, e4, e5 (emplaced as e5, e3, e4, e1); CMass on e4; TagC on e3.
struct LoopFixture : ::testing::Test {
    entt::registry registry;
    Seen seen;
    std::vector<entt::entity> e;
    LoopFixture() {
        for (int i = 0; i < 6; ++i) e.push_back(registry.create());
        for (int i = 0; i < 6; ++i) registry.emplace<CPos>(e[i], float(i));
        // The order of emplacing is the packed order of the storage. It differs from index order,
        // so a loop that sorted by index would be caught.
        for (int i : {5, 3, 4, 1}) registry.emplace<CVel>(e[i]);
        // With CMass on a single entity, the optional pointer comes out both null and non-null
        // within one loop.
        registry.emplace<CMass>(e[4]);
        registry.emplace<TagC>(e[3]);
    }
};

// CPos and CVel are required and TagC rules an entity out, but a missing CMass does not: the
// pointer is then null.
void Moving(Seen& seen, entt::entity e, const CPos& pos, CVel& vel, const CMass* mass, entt::exclude_t<TagC>) {
    Seen::Call call;
    call.e = e;
    call.pos = &pos;
    call.vel = &vel;
    call.mass = mass;
    seen.calls.push_back(call);
}

TEST_F(LoopFixture, ViewLoopVisitsTheSmallestStorageBackwards) {
    const ForEachInvokerImpl<Mutable, std::reference_wrapper<Seen>> invoker(std::ref(seen));
    invoker.InvokeForEachEntityInView(&Moving, registry);
    // CVel (4 entities) leads: reverse of its packed order e5 e3 e4 e1, without the excluded e3
    EXPECT_EQ(seen.Indices(), (std::vector<std::uint32_t>{1, 4, 5}));
    // Each call must have had the components of its own entity. Among the three visited, only e4
    // has a mass, so the other two must have got null.
    for (const Seen::Call& call : seen.calls) {
        EXPECT_EQ(call.pos, &registry.get<CPos>(call.e));
        EXPECT_EQ(call.vel, &registry.get<CVel>(call.e));
        EXPECT_EQ(call.mass, registry.try_get<CMass>(call.e));
    }
}

// The get_t parameter requires the tag without handing over any value.
void TaggedOnly(Seen& seen, entt::entity e, entt::get_t<TagB>) {
    Seen::Call call;
    call.e = e;
    seen.calls.push_back(call);
}

TEST_F(LoopFixture, ViewLoopOverAnEmptyViewCallsNothing) {
    const ForEachInvokerImpl<Mutable, std::reference_wrapper<Seen>> invoker(std::ref(seen));
    invoker.InvokeForEachEntityInView(&TaggedOnly, registry);
    EXPECT_TRUE(seen.calls.empty());
    // forming the view on the mutable registry made the tag's storage
    EXPECT_NE(std::as_const(registry).storage<TagB>(), nullptr);
}

void WithRegistry(Seen& seen, entt::registry& registry, entt::entity e, const CVel&) {
    Seen::Call call;
    call.e = e;
    call.registry = &registry;
    seen.calls.push_back(call);
}

TEST_F(LoopFixture, ViewLoopWithFullRegistryAccess) {
    const ForEachInvokerImpl<MutableWithRegistry, std::reference_wrapper<Seen>> invoker(std::ref(seen));
    invoker.InvokeForEachEntityInView(&WithRegistry, registry);
    // Nothing is excluded here, so e3 appears in its place: the full reverse of e5, e3, e4, e1.
    EXPECT_EQ(seen.Indices(), (std::vector<std::uint32_t>{1, 4, 3, 5}));
    for (const Seen::Call& call : seen.calls) EXPECT_EQ(call.registry, &registry);
}

TEST_F(LoopFixture, SetLoopFiltersInListOrder) {
    // The handle stays in `e` but its version is now out of date, so the list below holds a dead
    // entity.
    registry.destroy(e[5]);
    const std::vector<entt::entity> list = {e[0], e[4], e[3], e[5], e[1], e[4]};
    const ForEachInvokerImpl<Mutable, std::reference_wrapper<Seen>> invoker(std::ref(seen));
    // e0 lacks CVel, e3 carries TagC, e5 is destroyed; e4 is listed twice
    invoker.InvokeForEachEntityInSet(&Moving, registry, list);
    // The list decides the order and duplicates are not merged, so e4 runs twice, once on each
    // side of e1.
    EXPECT_EQ(seen.Indices(), (std::vector<std::uint32_t>{4, 1, 4}));
    seen.calls.clear();
    invoker.InvokeForEachEntityInSet(&Moving, registry, std::vector<entt::entity>{});
    EXPECT_TRUE(seen.calls.empty());
}

// A set loop looks each component up once, by the fetch: an entity without one is still passed
// over in silence (no failed check), the entities that run see their own components, and no
// storage is made on the way.
TEST_F(LoopFixture, SetLoopPassesOverMissingComponentsSilentlyAndMakesNoStorage) {
    // Stays empty in this test, unlike with InvokeOnEntity, where a missing component is a failed
    // check.
    test::AssertCapture capture;
    const ForEachInvokerImpl<Mutable, std::reference_wrapper<Seen>> invoker(std::ref(seen));
    // e2 and e0 have no CVel and drop out, leaving e5 and e1 in list order.
    invoker.InvokeForEachEntityInSet(&Moving, registry, std::vector<entt::entity>{e[2], e[5], e[0], e[1]});
    EXPECT_EQ(seen.Indices(), (std::vector<std::uint32_t>{5, 1}));
    for (const Seen::Call& call : seen.calls) {
        EXPECT_EQ(call.pos, &registry.get<CPos>(call.e));
        EXPECT_EQ(call.vel, &registry.get<CVel>(call.e));
        EXPECT_EQ(call.mass, registry.try_get<CMass>(call.e));
    }
    entt::registry fresh;
    // The entity is alive but its registry has no storage at all for the required types.
    invoker.InvokeForEachEntityInSet(&Moving, fresh, std::vector<entt::entity>{fresh.create()});
    EXPECT_EQ(std::as_const(fresh).storage<CVel>(), nullptr);
    EXPECT_EQ(std::as_const(fresh).storage<CPos>(), nullptr);
    // Still the two calls of the first loop: the one over `fresh` added none.
    EXPECT_EQ(seen.calls.size(), 2u);
    EXPECT_TRUE(capture.Messages().empty());
}

// Run on the first entity of a list, gives every listed entity a CMass and a TagB, whose storages
// the registry lacks before.
void MarkingTheOthers(Seen& seen, entt::registry& registry, const std::vector<entt::entity>& list, entt::entity e,
                      const CPos&, const CMass* mass, OptionalTag<TagB> tagB) {
    Seen::Call call;
    call.e = e;
    call.mass = mass;
    call.tagB = bool(tagB);
    // Recorded before the emplaces below, so the entry shows what was fetched for this call and
    // not what the call went on to create.
    seen.calls.push_back(call);
    // The presence of the storage serves as the "already done" mark, because emplacing a component
    // an entity already has is not allowed. The question goes through a const registry, as asking
    // the mutable one would create the storage and set the mark.
    if (std::as_const(registry).storage<CMass>() != nullptr) return;
    for (const entt::entity other : list) {
        registry.emplace<CMass>(other);
        registry.emplace<TagB>(other);
    }
}

// A set loop over several entities looks its storages up once; a storage a call creates is still
// found for the entities after it, and a loop over a registry without them makes none.
TEST_F(LoopFixture, SetLoopFindsStoragesMadeDuringTheLoop) {
    // The fixture's registry already has a CMass storage, so the first call would return early
    // there.
    entt::registry fresh;
    const std::vector<entt::entity> list = {fresh.create(), fresh.create(), fresh.create()};
    for (const entt::entity x : list) fresh.emplace<CPos>(x);
    // The registry is passed as an external here, and so takes its place among the leading
    // parameters instead of being supplied by the loop.
    const ForEachInvokerImpl<Mutable, std::reference_wrapper<Seen>, std::reference_wrapper<entt::registry>,
                             std::reference_wrapper<const std::vector<entt::entity>>>
        invoker(std::ref(seen), std::ref(fresh), std::cref(list));
    invoker.InvokeForEachEntityInSet(&MarkingTheOthers, fresh, list);
    ASSERT_EQ(seen.calls.size(), 3u);
    // The first entity does have a CMass by now, but its arguments were fetched before the call
    // that emplaced it.
    EXPECT_EQ(seen.calls[0].mass, nullptr);
    EXPECT_FALSE(seen.calls[0].tagB);
    for (size_t k = 1; k < 3; ++k) {
        EXPECT_EQ(seen.calls[k].mass, fresh.try_get<CMass>(list[k])) << k;
        // The comparison above would also hold if both sides were null, so this one rules that
        // out.
        EXPECT_NE(seen.calls[k].mass, nullptr) << k;
        EXPECT_TRUE(seen.calls[k].tagB) << k;
    }
    // required components missing on every entity: nothing runs and no storage is made
    entt::registry bare;
    // Drops the three calls recorded above, so that the check for no calls speaks for the next
    // loop alone.
    seen.calls.clear();
    const ForEachInvokerImpl<Mutable, std::reference_wrapper<Seen>> moving(std::ref(seen));
    moving.InvokeForEachEntityInSet(&Moving, bare, std::vector<entt::entity>{bare.create(), bare.create()});
    EXPECT_TRUE(seen.calls.empty());
    EXPECT_EQ(std::as_const(bare).storage<CVel>(), nullptr);
    EXPECT_EQ(std::as_const(bare).storage<CPos>(), nullptr);
}

// Asks for no component, which leaves being alive as the only condition.
void AnyLiveEntity(Seen& seen, entt::entity e) {
    Seen::Call call;
    call.e = e;
    seen.calls.push_back(call);
}

TEST_F(LoopFixture, SetLoopWithoutRequirementsSkipsDeadEntities) {
    registry.destroy(e[2]);
    const ForEachInvokerImpl<Mutable, std::reference_wrapper<Seen>> invoker(std::ref(seen));
    invoker.InvokeForEachEntityInSet(&AnyLiveEntity, registry, std::vector<entt::entity>{e[1], e[2], e[3]});
    // e3 runs in spite of its TagC, since this system excludes nothing; only the destroyed e2 is
    // missing.
    EXPECT_EQ(seen.Indices(), (std::vector<std::uint32_t>{1, 3}));
}

TEST_F(LoopFixture, TryInvokeRunsOnlyQualifyingEntities) {
    const entt::registry& constRegistry = registry;
    // lacks a required component: refused, and no storage is made on the way
    entt::registry fresh;
    // The externals follow the entity in this call, although the system itself takes them first.
    // The return value tells whether the system ran.
    EXPECT_FALSE(TryInvokeOnEntity<Mutable>(&Moving, fresh, fresh.create(), std::ref(seen)));
    EXPECT_EQ(std::as_const(fresh).storage<CVel>(), nullptr);
    EXPECT_EQ(std::as_const(fresh).storage<CPos>(), nullptr);
    EXPECT_FALSE(TryInvokeOnEntity<Mutable>(&Moving, registry, e[0], std::ref(seen)));  // no CVel
    EXPECT_FALSE(TryInvokeOnEntity<Mutable>(&Moving, registry, e[3], std::ref(seen)));  // excluded TagC
    EXPECT_TRUE(seen.calls.empty());
    // lacks only the optional CMass: accepted, with null
    EXPECT_TRUE(TryInvokeOnEntity<Mutable>(&Moving, registry, e[1], std::ref(seen)));
    ASSERT_EQ(seen.calls.size(), 1u);
    EXPECT_EQ(seen.calls[0].mass, nullptr);
    EXPECT_EQ(constRegistry.storage<TagB>(), nullptr);
    // No policy list is named, which is enough for a system without externals.
    EXPECT_TRUE(TryInvokeOnEntity(&WritePos, registry, e[1]));
    // e1 started with x = 1, and WritePos adds 40 to the stored component.
    EXPECT_EQ(registry.get<CPos>(e[1]).x, 41.0f);
}

}  // namespace tavik_ecs_invoker_test
}  // namespace tavik::ecs
