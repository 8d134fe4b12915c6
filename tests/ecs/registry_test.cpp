/*
 * Exercises the registry from outside: entity handles, components, storages, signals and context
 * values. Each test builds its own registry, so indices count from 0 and the expected handles and
 * messages can be exact. Tests that provoke failed checks create an AssertCapture first and then
 * compare the recorded messages as well as the state left behind. Signal tests let listeners
 * append to a list of strings, which makes the order of calls part of the result.
 */
#include <gtest/gtest.h>
#include <tavik_core/ecs/registry.h>

#include "support/assert_capture.h"

#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tavik::entt {
namespace registry_test {

struct Position {
    float x = 0, y = 0;
};
struct Name {
    std::string text;
};
struct Tag {};
// Never added to an entity, so a storage for it could only come from a lookup or removal that
// creates one.
struct Unused {
    int v = 0;
};
struct Settings {
    int steps = 1;
};

TEST(RegistryEntities, CreateStartsAtZeroAndRecyclesWithTheNextVersion) {
    registry reg;
    const entity e0 = reg.create();
    const entity e1 = reg.create();
    const entity e2 = reg.create();
    EXPECT_EQ(to_integral(e0), 0u);
    EXPECT_EQ(to_integral(e2), 2u);
    reg.destroy(e1);
    EXPECT_FALSE(reg.valid(e1));
    // Destroying moves the index on to version 1 at once, before any entity with that version has
    // been handed out.
    EXPECT_EQ(reg.current(e1), 1u);
    // the freed index comes back with the next version; the old handle stays invalid
    const entity again = reg.create();
    EXPECT_EQ(to_entity(again), 1u);
    EXPECT_EQ(to_version(again), 1u);
    EXPECT_TRUE(reg.valid(again));
    EXPECT_FALSE(reg.valid(e1));
    // No released index is left, so a new one is made. Five creates have then used four indices,
    // because recycling does not lengthen the entity list.
    EXPECT_EQ(to_integral(reg.create()), 3u);
    EXPECT_EQ(reg.entity_list_size(), 4u);
    // a released index does not answer to its next version before it is handed out again
    reg.destroy(e2);
    // This is exactly the handle the next create would return for index 2, yet it must stay
    // invalid until then.
    EXPECT_FALSE(reg.valid(entity_traits::construct(2, 1)));
    EXPECT_FALSE(reg.valid(null));
    // Index 77 was never made, so current answers with the reserved version, which no created
    // entity carries.
    EXPECT_EQ(reg.current(entity_traits::construct(77, 0)), 0xFFFu);
}

TEST(RegistryEntities, ReleasedIndicesComeBackLastReleasedFirst) {
    registry reg;
    std::vector<entity> e;
    for (int i = 0; i < 4; ++i) e.push_back(reg.create());
    reg.destroy(e[1]);
    reg.destroy(e[3]);
    // Index 3 was released after index 1, so it returns first. Once both are used up, create goes
    // on to the new index 4.
    EXPECT_EQ(to_entity(reg.create()), 3u);
    EXPECT_EQ(to_entity(reg.create()), 1u);
    EXPECT_EQ(to_entity(reg.create()), 4u);
}

TEST(RegistryEntities, VersionsWrapPastTheReservedValue) {
    registry reg;
    entity e = reg.create();
    // 0xFFE is 4094: that many destroy and create rounds on one index raise its version from 0 to
    // 4094, the highest an entity can have.
    for (int i = 0; i < 0xFFE; ++i) {
        reg.destroy(e);
        e = reg.create();
    }
    EXPECT_EQ(to_entity(e), 0u);
    EXPECT_EQ(to_version(e), 0xFFEu);
    reg.destroy(e);
    e = reg.create();
    EXPECT_EQ(to_version(e), 0u);  // 0xFFF is skipped
}

TEST(RegistryEntities, DestroyingADeadEntityIsAFailedCheckAndChangesNothing) {
    test::AssertCapture capture;
    registry reg;
    const entity e = reg.create();
    reg.emplace<Position>(e);
    reg.destroy(e);
    reg.destroy(e);
    ASSERT_EQ(capture.Messages(), (std::vector<std::string>{"Entity 0 is not alive in this registry."}));
    EXPECT_EQ(to_version(reg.create()), 1u);  // released once only
    // Had the second destroy released index 0 again, this create would return index 0 a second
    // time instead of the new index 1.
    EXPECT_EQ(to_entity(reg.create()), 1u);
}

// At its limit a registry makes no entity (a failed check and null), released ones count no more,
// and the limit never passes the indices there are.
TEST(RegistryEntities, NoEntityIsMadePastTheLimit) {
    test::AssertCapture capture;
    registry reg;
    EXPECT_EQ(reg.entity_limit(), size_t(entity_traits::entity_mask));
    // A limit above the index mask is cut down to the mask, so it reads back unchanged here.
    reg.set_entity_limit(size_t(1) << 30);
    EXPECT_EQ(reg.entity_limit(), size_t(entity_traits::entity_mask));
    reg.set_entity_limit(3);
    const entity a = reg.create(), b = reg.create(), c = reg.create();
    EXPECT_EQ(reg.alive(), 3u);
    EXPECT_EQ(reg.create(), entity{null});
    ASSERT_EQ(capture.Messages(), (std::vector<std::string>{"A registry holds at most 3 entities."}));
    reg.destroy(b);
    EXPECT_EQ(reg.alive(), 2u);
    // Destroying b left two entities alive, so one more fits under the limit of 3. The create
    // after it is refused again.
    EXPECT_EQ(to_entity(reg.create()), to_entity(b));  // the released index, within the limit
    EXPECT_EQ(reg.create(), entity{null});
    // The refused creates added no index to the list.
    EXPECT_EQ(reg.entity_list_size(), 3u);
    EXPECT_TRUE(reg.valid(a) && reg.valid(c));
}

TEST(RegistryComponents, EmplaceGetTryGetAllOfAnyOf) {
    registry reg;
    const entity a = reg.create();
    const entity b = reg.create();
    reg.emplace<Position>(a, 1.0f, 2.0f);
    reg.emplace<Name>(a, "a");
    reg.emplace<Tag>(b);
    EXPECT_EQ(reg.get<Position>(a).y, 2.0f);
    // Asking for several components gives references to the stored objects, not copies. The
    // pointer comparisons below rely on that.
    auto [position, name] = reg.get<Position, Name>(a);
    EXPECT_EQ(position.x, 1.0f);
    EXPECT_EQ(name.text, "a");
    EXPECT_EQ(reg.try_get<Name>(b), nullptr);
    const auto [p, n] = reg.try_get<Position, Name>(a);
    EXPECT_EQ(p, &position);
    EXPECT_EQ(n, &name);
    EXPECT_TRUE((reg.all_of<Position, Name>(a)));
    EXPECT_FALSE((reg.all_of<Position, Tag>(a)));
    EXPECT_TRUE((reg.any_of<Position, Tag>(b)));
    EXPECT_FALSE((reg.any_of<Position, Name>(b)));
    // With no types named there is nothing that could be absent, so the answer is true.
    EXPECT_TRUE(reg.all_of<>(a));
}

TEST(RegistryComponents, EmplaceOrReplaceGetOrEmplaceReplacePatch) {
    registry reg;
    const entity e = reg.create();
    EXPECT_EQ(reg.emplace_or_replace<Name>(e, "first").text, "first");
    EXPECT_EQ(reg.emplace_or_replace<Name>(e, "second").text, "second");
    EXPECT_EQ(reg.get_or_emplace<Position>(e, 3.0f).x, 3.0f);
    // The component exists by now, so the argument 9 is ignored and the stored 3 comes back.
    EXPECT_EQ(reg.get_or_emplace<Position>(e, 9.0f).x, 3.0f);
    EXPECT_EQ(reg.replace<Position>(e, 4.0f, 5.0f).y, 5.0f);
    // The function changes the stored value in place: x was replaced by 4 and becomes 5.
    reg.patch<Position>(e, [](Position& p) { p.x += 1; });
    EXPECT_EQ(reg.get<Position>(e).x, 5.0f);
    reg.emplace_or_replace<Tag>(e);
    // An empty type has no value to replace, but repeating the call on an entity that holds it
    // must still be accepted.
    reg.emplace_or_replace<Tag>(e);
    EXPECT_TRUE(reg.all_of<Tag>(e));
}

TEST(RegistryComponents, EraseRemoveAndClear) {
    registry reg;
    const entity a = reg.create();
    const entity b = reg.create();
    reg.emplace<Position>(a);
    reg.emplace<Tag>(a);
    reg.emplace<Position>(b);
    // The result counts what was really removed: a holds Position but neither Name nor Unused, so
    // it is 1. Unlike erase, remove accepts absent components without a failed check.
    EXPECT_EQ((reg.remove<Position, Name, Unused>(a)), 1u);
    EXPECT_EQ((reg.remove<Position, Name>(a)), 0u);
    reg.erase<Tag>(a);
    EXPECT_FALSE(reg.any_of<Tag>(a));
    reg.clear<Position>();
    EXPECT_FALSE(reg.all_of<Position>(b));
    // The lookup goes through a const registry because the non-const storage call would create the
    // storage and spoil the check.
    EXPECT_EQ(std::as_const(reg).storage<Unused>(), nullptr) << "remove must not create storages";
}

TEST(RegistryComponents, MisuseIsAFailedCheckThatChangesNothing) {
    test::AssertCapture capture;
    registry reg;
    const entity e = reg.create();
    reg.emplace<Name>(e, "kept");
    // The failed emplace still returns a usable reference, namely the component already there, and
    // drops the new value.
    EXPECT_EQ(reg.emplace<Name>(e, "lost").text, "kept");
    reg.erase<Position>(e);
    EXPECT_EQ(capture.Messages(), (std::vector<std::string>{"Entity 0 already has the component.",
                                                             "Entity 0 does not have the component."}));
    EXPECT_EQ(reg.get<Name>(e).text, "kept");
}

TEST(RegistryStorages, ConstLookupsNeverCreate) {
    registry reg;
    const registry& view = reg;
    const entity e = reg.create();
    EXPECT_EQ(view.storage<Position>(), nullptr);
    EXPECT_FALSE(view.all_of<Position>(e));
    EXPECT_EQ(view.try_get<Position>(e), nullptr);
    // These two calls use the non-const registry, and they must not create a storage either.
    EXPECT_EQ(reg.try_get<Position>(e), nullptr);
    EXPECT_EQ(reg.try_storage<Position>(), nullptr);
    // A view of a type without a storage is an empty range, so callers need not test for the
    // storage first.
    EXPECT_TRUE(view.view<Position>().begin() == view.view<Position>().end());
    EXPECT_EQ(view.storage<Position>(), nullptr);
    // Only this non-const call makes the storage. Later lookups, by type or by type index, must
    // find the same object.
    auto& made = reg.storage<Position>();
    EXPECT_EQ(view.storage<Position>(), &made);
    EXPECT_EQ(view.storage(type_index<Position>::value()), &made);
    EXPECT_EQ(&reg.storage<Position>(), &made);
}

TEST(RegistryStorages, ConstLookupsFromSeveralThreadsAtOnce) {
    registry reg;
    std::vector<entity> entities;
    for (int i = 0; i < 1000; ++i) {
        entities.push_back(reg.create());
        reg.emplace<Position>(entities.back(), float(i));
        if (i % 2 == 0) reg.emplace<Tag>(entities.back());
    }
    // The const reference selects the const lookups, which create nothing, so the threads only
    // read the registry.
    const registry& shared = reg;
    std::vector<std::thread> threads;
    // Sized before the threads start, so the elements stay in place. Each thread writes just its
    // own one, once, at the end.
    std::vector<double> sums(4);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            double sum = 0;
            for (int round = 0; round < 20; ++round) {
                for (const entity e : shared.view<Position>(exclude<Tag>)) sum += shared.get<Position>(e).x;
                for (const entity e : entities)
                    if (shared.try_get<Name>(e) == nullptr && shared.all_of<Tag>(e)) sum -= 1;
                // No Settings value was set. If one were found, the sum would be overwritten and
                // the final comparison would fail.
                if (shared.ctx().find<Settings>() != nullptr) sum = -1;
            }
            sums[size_t(t)] = sum;
        });
    // The sums and the storage count may be read only after all threads have finished.
    for (std::thread& t : threads) t.join();
    // the odd positions 1 + 3 + ... + 999 = 250000, less one per tagged entity, 20 rounds
    for (const double sum : sums) EXPECT_EQ(sum, 20.0 * (250000 - 500));
    size_t storages = 0;
    for ([[maybe_unused]] auto pair : shared.storage()) ++storages;
    // The two are Position and Tag. The Name lookups in the threads must not have added a third.
    EXPECT_EQ(storages, 2u) << "no lookup made a storage";
}

TEST(RegistryStorages, IterationFollowsCreationOrder) {
    registry reg;
    // The storages are made explicitly and stay empty, so the order below depends on creation
    // alone, not on components.
    reg.storage<Name>();
    reg.storage<Tag>();
    reg.storage<Position>();
    std::vector<id_type> ids;
    for (auto [id, set] : std::as_const(reg).storage()) {
        ids.push_back(id);
        EXPECT_EQ(set.type().index(), id);
    }
    EXPECT_EQ(ids, (std::vector<id_type>{type_index<Name>::value(), type_index<Tag>::value(),
                                         type_index<Position>::value()}));
}

// Records every signal as "<kind> <entity>" (with the value seen by the listener).
struct SignalLog {
    std::vector<std::string> lines;
    // The listeners capture this, so the log must stay at its address for as long as the registry
    // can still fire signals.
    void Attach(registry& reg) {
        reg.on_construct<Name>().connect([this](registry& r, entity e) {
            lines.push_back("construct " + std::to_string(to_integral(e)) + " " + r.get<Name>(e).text);
        });
        reg.on_update<Name>().connect([this](registry& r, entity e) {
            lines.push_back("update " + std::to_string(to_integral(e)) + " " + r.get<Name>(e).text);
        });
        reg.on_destroy<Name>().connect([this](registry& r, entity e) {
            // the value is still there when destruction is announced
            lines.push_back("destroy " + std::to_string(to_integral(e)) + " " + r.get<Name>(e).text);
        });
        reg.on_destroy<Tag>().connect(
            [this](registry&, entity e) { lines.push_back("destroy tag " + std::to_string(to_integral(e))); });
    }
};

TEST(RegistrySignals, FireOnEmplaceUpdateEraseAndDestroy) {
    registry reg;
    SignalLog log;
    log.Attach(reg);
    const entity a = reg.create();
    const entity b = reg.create();
    reg.emplace<Name>(a, "a");
    reg.emplace<Name>(b, "b");
    reg.emplace<Tag>(b);
    // Replacing a held component is announced as one update that already shows the new value, not
    // as a destroy and a construct.
    reg.emplace_or_replace<Name>(a, "a2");
    reg.erase<Name>(a);
    reg.remove<Name>(a);  // nothing to remove: no signal
    // Destroying an entity announces each component it still holds, here the Name first and then
    // the Tag.
    reg.destroy(b);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"construct 0 a", "construct 1 b", "update 0 a2", "destroy 0 a2",
                                                  "destroy 1 b", "destroy tag 1"}));
}

// A storage with listeners announces each removal of a clear, last first; one without empties at once.
TEST(RegistrySignals, ClearAnnouncesEachRemovalWhereSomeoneListens) {
    registry reg;
    SignalLog log;
    log.Attach(reg);
    const entity a = reg.create();
    const entity b = reg.create();
    reg.emplace<Name>(a, "a");
    reg.emplace<Name>(b, "b");
    reg.emplace<Position>(a);
    reg.emplace<Position>(b);
    // Drops the construct lines, so that only what the clear announces is compared.
    log.lines.clear();
    // The storages are cleared without naming their component types, and the Name listeners must
    // be called all the same.
    for (auto [id, storage] : reg.storage()) storage.clear();
    EXPECT_EQ(log.lines, (std::vector<std::string>{"destroy 1 b", "destroy 0 a"}));
    EXPECT_FALSE(reg.all_of<Name>(a) || reg.all_of<Position>(a) || reg.all_of<Position>(b));
    // A cleared storage must take the same entity again.
    reg.emplace<Position>(b);
    EXPECT_TRUE(reg.all_of<Position>(b));
}

TEST(RegistrySignals, DisconnectedListenersStayQuiet) {
    registry reg;
    int calls = 0;
    auto sink = reg.on_construct<Position>();
    const connection c = sink.connect([&](registry&, entity) { ++calls; });
    reg.emplace<Position>(reg.create());
    // The connection works once: the first disconnect reports true, the second finds nothing and
    // reports false. The second emplace then leaves the count at 1.
    EXPECT_TRUE(sink.disconnect(c));
    EXPECT_FALSE(sink.disconnect(c));
    reg.emplace<Position>(reg.create());
    EXPECT_EQ(calls, 1);
}

TEST(RegistryContext, EmplaceFindEraseAndAddresses) {
    registry reg;
    EXPECT_EQ(reg.try_ctx<Settings>(), nullptr);
    Settings& settings = reg.ctx().emplace<Settings>(4);
    EXPECT_EQ(reg.ctx().emplace<Settings>(9).steps, 4);  // an existing value is kept
    EXPECT_EQ(reg.try_ctx<Settings>(), &settings);
    EXPECT_EQ(std::as_const(reg).ctx().find<const Settings>(), &settings);
    reg.ctx().insert_or_assign(Settings{7});
    // The reference taken at the first emplace sees the 7, so insert_or_assign writes into the
    // existing object and keeps its address.
    EXPECT_EQ(settings.steps, 7);
    // an empty type still gets an address of its own
    EXPECT_NE(&reg.ctx().emplace<Tag>(), nullptr);
    EXPECT_TRUE(reg.ctx().contains<Tag>());
    // This ends the life of the value, so the settings reference must not be used from here on.
    EXPECT_TRUE(reg.ctx().erase<Settings>());
    EXPECT_FALSE(reg.ctx().erase<Settings>());
    EXPECT_EQ(reg.try_ctx<Settings>(), nullptr);
    // context values are not storages
    EXPECT_EQ(std::as_const(reg).storage<Settings>(), nullptr);
}


// A listener named by a function and a payload is connected at most once per signal: connecting
// it again moves it to the end, and disconnecting it leaves other payloads and plain listeners.
struct Counter {
    // Both counters point to the same list, so the order of its lines is the order in which the
    // listeners ran.
    std::vector<std::string>* lines;
    std::string name;
};
void CountConstruction(Counter& counter, registry&, entity) { counter.lines->push_back(counter.name); }

TEST(RegistrySignals, KeyedListenersConnectOncePerPayload) {
    registry reg;
    std::vector<std::string> lines;
    Counter a{&lines, "a"}, b{&lines, "b"};
    auto sink = reg.on_construct<Position>();
    sink.connect<&CountConstruction>(a);
    sink.connect([&](registry&, entity) { lines.push_back("plain"); });
    sink.connect<&CountConstruction>(b);
    // Connecting a again drops its first place, so the order becomes plain, b, a, with a called
    // once.
    sink.connect<&CountConstruction>(a);
    reg.emplace<Position>(reg.create());
    EXPECT_EQ(lines, (std::vector<std::string>{"plain", "b", "a"}));
    lines.clear();
    EXPECT_TRUE(sink.disconnect<&CountConstruction>(a));
    // One disconnect is enough although a was connected twice, because the second connect replaced
    // the first.
    EXPECT_FALSE(sink.disconnect<&CountConstruction>(a));
    reg.emplace<Position>(reg.create());
    EXPECT_EQ(lines, (std::vector<std::string>{"plain", "b"}));
}

}  // namespace registry_test
}  // namespace tavik::entt
