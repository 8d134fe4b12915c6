#include <gtest/gtest.h>
#include <tavik_core/ecs/sparse_set.h>

#include "support/assert_capture.h"

#include <vector>

namespace tavik::entt {
namespace sparse_set_test {

// A plain entity set whose protected appending is reachable from the tests.
struct EntitySet : basic_sparse_set<entity> {
    using basic_sparse_set::push_back;
};

entity Make(std::uint32_t index, std::uint32_t version = 0) { return entity_traits::construct(index, version); }

std::vector<entity> Packed(const basic_sparse_set<entity>& set) { return {set.data(), set.data() + set.size()}; }

TEST(EntityLayout, IndexVersionAndNull) {
    const entity e = Make(0xABCDE, 0x123);
    EXPECT_EQ(to_integral(e), 0x123ABCDEu);
    EXPECT_EQ(to_entity(e), 0xABCDEu);
    EXPECT_EQ(to_version(e), 0x123u);
    EXPECT_EQ(to_integral(entity{null}), 0xFFFFFFFFu);
    // any entity with the all-ones index is null, whatever its version
    EXPECT_TRUE(Make(0xFFFFF, 5) == null);
    EXPECT_FALSE(Make(0xFFFFE, 0xFFF) == null);
    EXPECT_TRUE(Make(0xFFFFE) != null);
    // versions run 0..0xFFE: the reserved 0xFFF is skipped
    EXPECT_EQ(entity_traits::next_version(0), 1u);
    EXPECT_EQ(entity_traits::next_version(0xFFD), 0xFFEu);
    EXPECT_EQ(entity_traits::next_version(0xFFE), 0u);
}

TEST(SparseSet, ContainsComparesVersionsAndPages) {
    EntitySet set;
    EXPECT_FALSE(set.contains(Make(0)));
    EXPECT_FALSE(set.contains(null));
    // one index on the second sparse page, one at the very top of the index range
    const entity far = Make(4096 + 7, 3);
    const entity top = Make(0xFFFFE, 1);
    EXPECT_EQ(set.push_back(far), 0u);
    EXPECT_EQ(set.push_back(top), 1u);
    EXPECT_TRUE(set.contains(far));
    EXPECT_TRUE(set.contains(top));
    EXPECT_FALSE(set.contains(Make(4096 + 7, 4)));  // same index, other version
    EXPECT_FALSE(set.contains(Make(4096 + 8, 3)));  // neighbour on the same page
    EXPECT_FALSE(set.contains(Make(7, 3)));         // same slot, first page never made
    EXPECT_FALSE(set.contains(null));               // its slot lies on the allocated last page
    EXPECT_EQ(set.index(top), 1u);
    EXPECT_EQ(set.try_index(Make(1)), basic_sparse_set<entity>::npos);
}

TEST(SparseSet, SwapAndPopKeepsPositionsDense) {
    EntitySet set;
    for (std::uint32_t i = 0; i < 5; ++i) set.push_back(Make(i));
    set.erase(Make(1));  // the last entity takes the freed position
    EXPECT_EQ(Packed(set), (std::vector<entity>{Make(0), Make(4), Make(2), Make(3)}));
    EXPECT_EQ(set.index(Make(4)), 1u);
    EXPECT_TRUE(set.remove(Make(3)));  // removing the last entity moves nothing
    EXPECT_FALSE(set.remove(Make(3)));
    EXPECT_EQ(Packed(set), (std::vector<entity>{Make(0), Make(4), Make(2)}));
    set.compact();  // no holes: nothing moves
    EXPECT_EQ(Packed(set), (std::vector<entity>{Make(0), Make(4), Make(2)}));
    // iteration runs from the last packed position to the first
    EXPECT_EQ(std::vector<entity>(set.begin(), set.end()), (std::vector<entity>{Make(2), Make(4), Make(0)}));
    set.clear();
    EXPECT_TRUE(set.empty());
    EXPECT_FALSE(set.contains(Make(0)));
}

TEST(SparseSet, ErasingAnAbsentEntityIsAFailedCheckAndRemovesNothing) {
    test::AssertCapture capture;
    EntitySet set;
    set.push_back(Make(2));
    set.erase(Make(2, 1));
    ASSERT_EQ(capture.Messages(), (std::vector<std::string>{"Entity 1048578 is not in the set it is erased from."}));
    EXPECT_EQ(Packed(set), (std::vector<entity>{Make(2)}));
}

}  // namespace sparse_set_test
}  // namespace tavik::entt
