#include <gtest/gtest.h>
#include <tavik_core/ecs/storage.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tavik::entt {
namespace storage_test {

entity Make(std::uint32_t index, std::uint32_t version = 0) { return entity_traits::construct(index, version); }

struct Value {
    int id = 0;
    std::string label;
};

struct Tag {};

// Movable only: swap and pop must relocate it by move.
struct MoveOnly {
    explicit MoveOnly(int v) : value(std::make_unique<int>(v)) {}
    std::unique_ptr<int> value;
};

// Counts live instances, to see that every value is destroyed exactly once.
struct Counted {
    static inline int live = 0;
    Counted() { ++live; }
    Counted(Counted&&) noexcept { ++live; }
    Counted& operator=(Counted&&) noexcept = default;
    ~Counted() { --live; }
    int payload = 0;
};

// Writes its id to a log when destroyed, to see the order a clear destroys values in.
struct LoggedDestruction {
    static inline std::vector<int>* log = nullptr;
    explicit LoggedDestruction(int i) : id(i) {}
    LoggedDestruction(LoggedDestruction&& other) noexcept : id(std::exchange(other.id, -1)) {}
    LoggedDestruction& operator=(LoggedDestruction&& other) noexcept {
        id = std::exchange(other.id, -1);
        return *this;
    }
    ~LoggedDestruction() {
        if (id >= 0 && log != nullptr) log->push_back(id);
    }
    int id;
};

template <typename S>
concept HasValuePages = requires(S& s) { s.raw(); };

TEST(Storage, ValuesFollowPackedPositionsInPagesOf1024) {
    basic_storage<entity, Value> storage;
    EXPECT_EQ(storage.raw(), nullptr);  // no page before the first value
    for (std::uint32_t i = 0; i < 1025; ++i) storage.emplace(Make(i), int(i), "v" + std::to_string(i));
    void* const* raw = storage.raw();
    ASSERT_NE(raw, nullptr);
    auto page = [&](std::size_t k) { return static_cast<Value*>(raw[k]); };
    // packed position p lives in page p / 1024, slot p % 1024
    EXPECT_EQ(&page(0)[0], &storage.get(Make(0)));
    EXPECT_EQ(&page(0)[1023], &storage.get(Make(1023)));
    EXPECT_EQ(&page(1)[0], &storage.get(Make(1024)));
    EXPECT_EQ(page(1)[0].label, "v1024");
    EXPECT_EQ(storage.try_get(Make(1025)), nullptr);
    EXPECT_EQ(storage.try_get(Make(3, 1)), nullptr);
    EXPECT_EQ(storage.try_get(Make(3))->id, 3);
}

TEST(Storage, SwapAndPopMovesTheLastValueIntoTheHole) {
    basic_storage<entity, Value> storage;
    for (std::uint32_t i = 0; i < 4; ++i) storage.emplace(Make(i), int(i), "v" + std::to_string(i));
    storage.erase(Make(0));
    ASSERT_EQ(storage.size(), 3u);
    EXPECT_EQ(storage.data()[0], Make(3));
    EXPECT_EQ(storage.element_at(0).label, "v3");
    EXPECT_EQ(storage.element_at(1).label, "v1");
    EXPECT_EQ(storage.element_at(2).label, "v2");
    // entity and value at each packed position still belong together
    for (std::size_t p = 0; p < storage.size(); ++p)
        EXPECT_EQ(storage.element_at(p).id, int(to_entity(storage.data()[p])));
}

TEST(Storage, MoveOnlyValuesAreRelocatedByMove) {
    basic_storage<entity, MoveOnly> storage;
    for (std::uint32_t i = 0; i < 3; ++i) storage.emplace(Make(i), int(10 + i));
    const int* heldByLast = storage.get(Make(2)).value.get();
    storage.erase(Make(0));
    EXPECT_EQ(storage.get(Make(2)).value.get(), heldByLast);  // the same heap object, moved
    EXPECT_EQ(*storage.get(Make(1)).value, 11);
}

TEST(Storage, EveryValueIsDestroyedOnce) {
    {
        basic_storage<entity, Counted> storage;
        for (std::uint32_t i = 0; i < 2000; ++i) storage.emplace(Make(i));
        EXPECT_EQ(Counted::live, 2000);
        for (std::uint32_t i = 0; i < 2000; i += 3) storage.erase(Make(i));
        EXPECT_EQ(Counted::live, int(storage.size()));
        storage.clear();
        EXPECT_EQ(Counted::live, 0);
        for (std::uint32_t i = 0; i < 10; ++i) storage.emplace(Make(i));
    }
    EXPECT_EQ(Counted::live, 0);
}

// Within and across value pages, a clear destroys the last packed value first, as popping each would.
TEST(Storage, ClearDestroysTheValuesLastFirst) {
    for (const int count : {0, 1, 2, 1023, 1024, 1025, 2049}) {
        std::vector<int> log;
        LoggedDestruction::log = &log;
        basic_storage<entity, LoggedDestruction> storage;
        for (int i = 0; i < count; ++i) storage.emplace(Make(std::uint32_t(i)), i);
        // a hole filled by the last value: packed order is no longer entity order
        if (count > 2) storage.erase(Make(0));
        std::vector<int> expected;
        for (std::size_t p = storage.size(); p-- > 0;) expected.push_back(storage.element_at(p).id);
        log.clear();
        storage.clear();
        EXPECT_EQ(log, expected) << count;
        EXPECT_EQ(storage.size(), 0u);
        LoggedDestruction::log = nullptr;
    }
}

TEST(Storage, ClearForgetsEveryEntityAndTakesThemBack) {
    basic_storage<entity, Value> storage;
    for (std::uint32_t i = 0; i < 5000; i += 2) storage.emplace(Make(i), int(i), "v");
    storage.clear();
    EXPECT_EQ(storage.size(), 0u);
    for (std::uint32_t i = 0; i < 5000; ++i) ASSERT_FALSE(storage.contains(Make(i))) << i;
    storage.emplace(Make(4998), 1, "again");
    storage.emplace(Make(3), 2, "new");
    EXPECT_EQ(storage.index(Make(4998)), 0u);
    EXPECT_EQ(storage.get(Make(3)).label, "new");
    EXPECT_FALSE(storage.contains(Make(0)));
}

TEST(Storage, EmptyTypesStoreEntitiesOnly) {
    static_assert(!HasValuePages<basic_storage<entity, Tag>>, "a tag has no value pages");
    static_assert(HasValuePages<basic_storage<entity, Value>>);
    basic_storage<entity, Tag> storage;
    storage.emplace(Make(5));
    storage.emplace(Make(9));
    EXPECT_TRUE(storage.contains(Make(9)));
    EXPECT_EQ(storage.type(), type_id<Tag>());
    EXPECT_EQ(storage.size(), 2u);
}

TEST(Storage, AggregatesAreBraceInitialised) {
    basic_storage<entity, Value> storage;
    EXPECT_EQ(storage.emplace(Make(0), 7, "seven").label, "seven");
    EXPECT_EQ(storage.emplace(Make(1)).id, 0);
    storage.patch(Make(1), [](Value& v) { v.id = 4; }, [](Value& v) { v.id *= 2; });
    EXPECT_EQ(storage.get(Make(1)).id, 8);
}

// Throws from its constructor when asked to, to see that a failed emplace adds nothing.
struct Fragile {
    explicit Fragile(bool fail) : label("kept") {
        if (fail) throw std::runtime_error("construction failed");
    }
    std::string label;
};

TEST(Storage, AFailedConstructionAddsNothing) {
    basic_storage<entity, Fragile> storage;
    for (std::uint32_t i = 0; i < 1024; ++i) storage.emplace(Make(i), false);
    // the failure comes when the value would open a new page and a new sparse page
    EXPECT_THROW(storage.emplace(Make(5000), true), std::runtime_error);
    EXPECT_EQ(storage.size(), 1024u);
    EXPECT_FALSE(storage.contains(Make(5000)));
    EXPECT_EQ(storage.try_get(Make(5000)), nullptr);
    EXPECT_EQ(storage.emplace(Make(5000), false).label, "kept");
    EXPECT_EQ(storage.data()[1024], Make(5000));
    EXPECT_EQ(&storage.element_at(1024), &storage.get(Make(5000)));
}

// Over-aligned, and movable only by construction (a const member forbids assignment).
struct alignas(64) Wide {
    explicit Wide(int v) : value(v) {}
    const int value;
    std::string label = "wide";
};

TEST(Storage, OverAlignedValuesWithoutAssignmentAreRelocatedByConstruction) {
    basic_storage<entity, Wide> storage;
    for (std::uint32_t i = 0; i < 1500; ++i) storage.emplace(Make(i), int(i));
    for (std::size_t p = 0; p < storage.size(); ++p)
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&storage.element_at(p)) % 64, 0u);
    storage.erase(Make(3));
    storage.erase(Make(1499));
    EXPECT_EQ(storage.size(), 1498u);
    EXPECT_EQ(storage.element_at(3).value, 1498);
    EXPECT_EQ(storage.element_at(3).label, "wide");
    for (std::size_t p = 0; p < storage.size(); ++p)
        EXPECT_EQ(storage.element_at(p).value, int(to_entity(storage.data()[p])));
}

// The hash a user keeps in a set lasts while the packed list is unchanged: every change of the
// list forgets it, in value storages and in those of empty types alike, and what leaves the list
// as it was (a removal of an absent entity, a value changed in place) keeps it.
TEST(Storage, AKeptListHashLastsUntilTheListChanges) {
    struct Case {
        const char* name;
        std::function<void(basic_storage<entity, Value>&)> onValues;
        std::function<void(basic_storage<entity, Tag>&)> onTags;
        bool changes;
    };
    const std::vector<Case> cases = {
        {"emplace", [](auto& s) { s.emplace(Make(9)); }, [](auto& s) { s.emplace(Make(9)); }, true},
        {"erase first", [](auto& s) { s.erase(Make(0)); }, [](auto& s) { s.erase(Make(0)); }, true},
        {"erase last", [](auto& s) { s.erase(Make(4)); }, [](auto& s) { s.erase(Make(4)); }, true},
        {"remove held", [](auto& s) { s.remove(Make(2)); }, [](auto& s) { s.remove(Make(2)); }, true},
        {"out and in again",
         [](auto& s) {
             s.erase(Make(1));
             s.emplace(Make(1));
         },
         [](auto& s) {
             s.erase(Make(1));
             s.emplace(Make(1));
         },
         true},
        {"clear", [](auto& s) { s.clear(); }, [](auto& s) { s.clear(); }, true},
        {"remove absent", [](auto& s) { s.remove(Make(7)); }, [](auto& s) { s.remove(Make(7)); }, false},
        {"remove other version", [](auto& s) { s.remove(Make(3, 1)); }, [](auto& s) { s.remove(Make(3, 1)); }, false},
        {"value changed", [](auto& s) { s.get(Make(3)).id = 42; }, [](auto&) {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        basic_storage<entity, Value> values;
        basic_storage<entity, Tag> tags;
        for (std::uint32_t i = 0; i < 5; ++i) {
            values.emplace(Make(i));
            tags.emplace(Make(i));
        }
        std::uint64_t hash = 0;
        EXPECT_FALSE(values.find_list_hash(hash));
        values.keep_list_hash(0x1234);
        tags.keep_list_hash(0x5678);
        c.onValues(values);
        c.onTags(tags);
        hash = 0;
        EXPECT_EQ(values.find_list_hash(hash), !c.changes);
        EXPECT_EQ(hash, c.changes ? 0u : 0x1234u);
        hash = 0;
        EXPECT_EQ(tags.find_list_hash(hash), !c.changes);
        EXPECT_EQ(hash, c.changes ? 0u : 0x5678u);
        values.keep_list_hash(0x9abc);
        EXPECT_TRUE(values.find_list_hash(hash));
        EXPECT_EQ(hash, 0x9abcu);
    }
}

}  // namespace storage_test
}  // namespace tavik::entt
