#include <gtest/gtest.h>
#include <tavik_core/ecs/registry.h>

#include <tuple>
#include <utility>
#include <vector>

namespace tavik::entt {
namespace view_test {

struct A {
    int v = 0;
};
struct B {
    int v = 0;
};
struct Tag {};
struct Skip {};

std::vector<std::uint32_t> Indices(const auto& view) {
    std::vector<std::uint32_t> indices;
    for (const entity e : view) indices.push_back(to_entity(e));
    return indices;
}

// e0..e5; A on all, B on e1, e3, e4, e5 (emplaced in the order e5, e3, e4, e1), Tag on even
// entities, Skip on e3.
struct ViewFixture : ::testing::Test {
    registry reg;
    std::vector<entity> e;
    ViewFixture() {
        for (int i = 0; i < 6; ++i) e.push_back(reg.create());
        for (int i = 0; i < 6; ++i) reg.emplace<A>(e[i], i);
        for (int i : {5, 3, 4, 1}) reg.emplace<B>(e[i], 10 * i);
        for (int i : {0, 2, 4}) reg.emplace<Tag>(e[i]);
        reg.emplace<Skip>(e[3]);
    }
};

TEST_F(ViewFixture, LedByTheSmallestStorageInReverseDenseOrder) {
    const auto view = reg.view<A, B>();
    EXPECT_EQ(view.handle(), &reg.storage<B>());
    EXPECT_EQ(Indices(view), (std::vector<std::uint32_t>{1, 4, 3, 5}));
    // the order of the get list does not matter, only the sizes
    EXPECT_EQ(Indices(reg.view<B, A>()), (std::vector<std::uint32_t>{1, 4, 3, 5}));
}

TEST_F(ViewFixture, TiesGoToTheFirstGetStorage) {
    reg.emplace<Tag>(e[5]);  // Tag now holds e0, e2, e4, e5: as many as B
    EXPECT_EQ((reg.view<B, Tag>().handle()), &reg.storage<B>());
    EXPECT_EQ(Indices(reg.view<B, Tag>()), (std::vector<std::uint32_t>{4, 5}));
    EXPECT_EQ((reg.view<Tag, B>().handle()), &reg.storage<Tag>());
    EXPECT_EQ(Indices(reg.view<Tag, B>()), (std::vector<std::uint32_t>{5, 4}));
}

TEST_F(ViewFixture, ExcludedEntitiesAreSkipped) {
    EXPECT_EQ(Indices(reg.view<A, B>(exclude<Skip>)), (std::vector<std::uint32_t>{1, 4, 5}));
    EXPECT_EQ(Indices(reg.view<A>(exclude<Tag, Skip>)), (std::vector<std::uint32_t>{5, 1}));
    EXPECT_FALSE(reg.view<A>(exclude<Tag>).contains(e[0]));
    EXPECT_TRUE(reg.view<A>(exclude<Tag>).contains(e[1]));
}

TEST_F(ViewFixture, GetEachAndWrites) {
    const auto view = reg.view<A, const B, Tag>();
    std::vector<std::pair<int, int>> seen;
    view.each([&](entity, A& a, const B& b) {
        seen.emplace_back(a.v, b.v);
        a.v += 100;
    });
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{4, 40}}));
    EXPECT_EQ(reg.get<A>(e[4]).v, 104);
    view.each([&](A& a, const B&) { a.v = -1; });
    const auto [a, b] = view.get<A, B>(e[4]);
    EXPECT_EQ(a.v, -1);
    EXPECT_EQ(b.v, 40);
    static_assert(std::is_same_v<decltype(view.get<B>(e[4])), const B&>);
}

TEST_F(ViewFixture, RemovingTheCurrentEntityWhileWalking) {
    std::vector<std::uint32_t> visited;
    for (const entity x : reg.view<A>()) {
        visited.push_back(to_entity(x));
        reg.erase<A>(x);
    }
    EXPECT_EQ(visited, (std::vector<std::uint32_t>{5, 4, 3, 2, 1, 0}));
    EXPECT_TRUE(reg.storage<A>().empty());
}

TEST(View, ConstRegistryViewsCreateNothing) {
    registry reg;
    const entity x = reg.create();
    reg.emplace<A>(x);
    const registry& constReg = reg;
    const auto view = constReg.view<A, B>(exclude<Skip>);
    EXPECT_TRUE(view.begin() == view.end());
    EXPECT_EQ(view.handle(), nullptr);
    EXPECT_EQ(constReg.storage<B>(), nullptr);
    EXPECT_EQ(constReg.storage<Skip>(), nullptr);
    // a missing exclude storage excludes nothing
    EXPECT_EQ(Indices(constReg.view<A>(exclude<Skip>)), (std::vector<std::uint32_t>{0}));
    // the mutable registry makes the storages it views
    std::ignore = reg.view<A, B>(exclude<Skip>);
    EXPECT_NE(constReg.storage<B>(), nullptr);
    EXPECT_NE(constReg.storage<Skip>(), nullptr);
}


// Runtime views walk like the typed views they stand for, over storages chosen at run time.
TEST_F(ViewFixture, RuntimeViewsMatchTheTypedViews) {
    const basic_sparse_set<entity>* ab[] = {&reg.storage<A>(), &reg.storage<B>()};
    const basic_sparse_set<entity>* skip[] = {&reg.storage<Skip>()};
    const basic_sparse_set<entity>* tagSkip[] = {&reg.storage<Tag>(), &reg.storage<Skip>()};
    EXPECT_EQ(Indices(runtime_view(ab, 2, nullptr, 0)), Indices(reg.view<A, B>()));
    EXPECT_EQ(Indices(runtime_view(ab, 2, skip, 1)), Indices(reg.view<A, B>(exclude<Skip>)));
    EXPECT_EQ(Indices(runtime_view(ab, 1, tagSkip, 2)), Indices(reg.view<A>(exclude<Tag, Skip>)));
    EXPECT_TRUE(runtime_view(ab, 2, skip, 1).contains(e[5]));
    EXPECT_FALSE(runtime_view(ab, 2, skip, 1).contains(e[3]));
    // no include storage, or a null one, gives an empty view; a null exclude excludes nothing
    const basic_sparse_set<entity>* withNull[] = {&reg.storage<A>(), nullptr};
    const basic_sparse_set<entity>* nullExclude[] = {nullptr};
    EXPECT_TRUE(Indices(runtime_view(ab, 0, nullptr, 0)).empty());
    EXPECT_TRUE(Indices(runtime_view(withNull, 2, nullptr, 0)).empty());
    EXPECT_EQ(Indices(runtime_view(ab, 1, nullExclude, 1)).size(), 6u);
    // removing the entity being visited is safe
    std::vector<std::uint32_t> visited;
    for (const entity x : runtime_view(ab, 2, nullptr, 0)) {
        visited.push_back(to_entity(x));
        reg.erase<B>(x);
    }
    EXPECT_EQ(visited, (std::vector<std::uint32_t>{1, 4, 3, 5}));
}

}  // namespace view_test
}  // namespace tavik::entt
