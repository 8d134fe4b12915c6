/*
 * Checks that types get consecutive numbers from one shared counter at first use, and that a type
 * keeps its number however it is asked for. The empty types here must not be numbered anywhere
 * else first, because the checks for consecutive indices count on fresh types. The list types are
 * checked at compile time only.
 */
#include <gtest/gtest.h>
#include <tavik_core/ecs/type_info.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace tavik::entt {
namespace type_info_test {

struct First {};
struct Second {};

template <int N>
struct Numbered {};

template <int... N>
std::vector<id_type> IndicesOf(std::integer_sequence<int, N...>) {
    // A braced list is evaluated left to right, so one call numbers its types in the order of N.
    return {type_index<Numbered<N>>::value()...};
}

TEST(TypeIndex, SequentialFromFirstUseAndStable) {
    const id_type first = type_index<First>::value();
    const id_type second = type_index<Second>::value();
    EXPECT_EQ(second, first + 1);
    // 0 names no type
    EXPECT_NE(first, 0u);
    EXPECT_EQ(type_index<First>::value(), first);
    // qualifiers and references name the same type
    EXPECT_EQ(type_index<const First&>::value(), first);
    EXPECT_EQ(type_id<First>().index(), first);
    EXPECT_EQ(type_id<volatile First>().hash(), first);
    EXPECT_EQ(&type_id<const First>(), &type_id<First>());
    EXPECT_TRUE(type_id<First>().name().empty());
    EXPECT_FALSE(type_id<First>() == type_id<Second>());
}

TEST(TypeIndex, TypesNumberedOnSeveralThreadsAtOnceGetDistinctIndices) {
    // each thread numbers its own block of fresh types, all at the same time
    std::vector<std::vector<id_type>> perThread(4);
    std::vector<std::thread> threads;
    // 64 types here and 8 on each other thread make 88. Each thread assigns only its own element
    // of perThread, sized beforehand, so no lock is needed.
    threads.emplace_back([&] { perThread[0] = IndicesOf(std::make_integer_sequence<int, 64>{}); });
    threads.emplace_back([&] {
        perThread[1] = IndicesOf(std::integer_sequence<int, 100, 101, 102, 103, 104, 105, 106, 107>{});
    });
    threads.emplace_back([&] {
        perThread[2] = IndicesOf(std::integer_sequence<int, 200, 201, 202, 203, 204, 205, 206, 207>{});
    });
    threads.emplace_back([&] {
        perThread[3] = IndicesOf(std::integer_sequence<int, 300, 301, 302, 303, 304, 305, 306, 307>{});
    });
    for (std::thread& t : threads) t.join();
    std::vector<id_type> all;
    for (const auto& indices : perThread) all.insert(all.end(), indices.begin(), indices.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "an index was handed out twice";
    // the indices come from one counter without gaps
    EXPECT_EQ(all.back() - all.front(), all.size() - 1);
}

TEST(TypeLists, MarkersCarryTheirTypes) {
    static_assert(get_t<First, Second>::size == 2);
    static_assert(exclude_t<>::size == 0);
    static_assert(std::is_base_of_v<type_list<First>, get_t<First>>);
    // decltype keeps a variable's const, so it is stripped before comparing.
    static_assert(std::is_same_v<std::remove_cv_t<decltype(exclude<Second>)>, exclude_t<Second>>);
}

}  // namespace type_info_test
}  // namespace tavik::entt
