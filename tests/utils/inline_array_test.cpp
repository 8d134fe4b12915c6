/*
 * Tests an array with a fixed upper size whose elements lie inside the object, or move to one
 * block once they outgrow the room inside. The typed tests run the same checks on both layouts,
 * mainly with strings, and compare the byte and JSON forms with those of the heap array. Going
 * beyond the upper size is reported as an assertion and leaves the contents as they were. The last
 * test follows the moment of spilling and of coming back by comparing data pointers.
 */
#include <gtest/gtest.h>
#include <tavik/dynamic_array.h>
#include <tavik_core/utils/inline_array.h>
#include <tavik_core/utils/reflection.h>

#include <string>
#include <vector>

#include "support/assert_capture.h"
#include "support/typlex_io.h"

namespace tavik {
namespace inline_array_test {

// strings own heap blocks: a value lost or destroyed twice shows under the sanitizers; all three
// inside, or one inside and more in a block of their own
template <typename A>
class InlineArrayOf : public testing::Test {};
using Layouts = testing::Types<InlineArray<std::string, 3>, InlineArray<std::string, 3, 1>>;
// Each TYPED_TEST below runs once per layout, so an expectation there has to hold whether or not
// the elements have spilled.
TYPED_TEST_SUITE(InlineArrayOf, Layouts);

template <typename A>
std::vector<std::string> Values(const A& a) {
    return {a.begin(), a.end()};
}

template <typename A>
A Make(std::initializer_list<const char*> values) {
    A a;
    // The long suffix puts each string's text on the heap. It is the same for all values, so
    // arrays made from the same letters compare equal.
    for (const char* v : values) a.emplace_back(std::string(v) + " long enough to leave the short-string buffer");
    return a;
}

TYPED_TEST(InlineArrayOf, GrowsToItsRoomAndRefusesMoreUnchanged) {
    using Strings = TypeParam;
    struct Case {
        const char* what;
        void (*change)(Strings&);
        size_t size;
    };
    // A final size of 3 doubles as the mark of a refused change, for which one report is expected
    // below. A valid change that ends at 3 would need another mark.
    const Case cases[] = {
        {"append to a full array", [](Strings& a) { a.emplace_back("x"); }, 3},
        {"resize beyond the room", [](Strings& a) { a.resize(4); }, 3},
        {"resize with a value beyond the room", [](Strings& a) { a.resize(5, "y"); }, 3},
        {"shrink", [](Strings& a) { a.resize(1); }, 1},
        {"pop", [](Strings& a) { a.pop_back(); }, 2},
    };
    for (const Case& c : cases) {
        test::AssertCapture capture;
        Strings a = Make<Strings>({"a", "b", "c"});
        const std::vector<std::string> before = Values(a);
        c.change(a);
        ASSERT_EQ(a.size(), c.size) << c.what;
        // A refused resize is refused as a whole: asking for five adds nothing. After shrinking or
        // popping, the remaining front must be unchanged.
        EXPECT_EQ(Values(a), std::vector<std::string>(before.begin(), before.begin() + c.size)) << c.what;
        EXPECT_EQ(capture.Reports().size(), c.size == 3 ? 1u : 0u) << c.what;
    }
}

// also where the new element sends the others to a block
TYPED_TEST(InlineArrayOf, AppendsACopyOfItsOwnElement) {
    TypeParam a = Make<TypeParam>({"a"});
    // The argument refers into the array itself. With room for one inside, this append moves a[0]
    // to a block, so the value must be taken before the old place is given up.
    a.emplace_back(a[0]);
    a.emplace_back(a[1]);
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[1], a[0]);
    EXPECT_EQ(a[2], a[0]);
}

TYPED_TEST(InlineArrayOf, CopiesAndMovesHoldTheValues) {
    using Strings = TypeParam;
    const Strings source = Make<Strings>({"a", "b"});
    Strings copy(source);
    EXPECT_EQ(Values(copy), Values(source));
    Strings moved(std::move(copy));
    EXPECT_EQ(Values(moved), Values(source));
    // The moved-from array is read on purpose: it has to be empty, and it is filled again at the
    // end.
    EXPECT_TRUE(copy.empty());
    Strings assigned = Make<Strings>({"z", "y", "x"});
    // Three elements are replaced by two, so the surplus one has to be destroyed.
    assigned = source;
    EXPECT_EQ(Values(assigned), Values(source));
    // Going down to one element also takes the layout with one place inside from its block back
    // into the object.
    assigned = Make<Strings>({"q"});
    EXPECT_EQ(Values(assigned), Values(Make<Strings>({"q"})));
    assigned = std::move(moved);
    EXPECT_EQ(Values(assigned), Values(source));
    EXPECT_TRUE(moved.empty());
    moved = Make<Strings>({"r", "s", "t"});
    EXPECT_EQ(Values(moved), Values(Make<Strings>({"r", "s", "t"})));
}

// the byte form and JSON form are those of the heap array of the same values, so that data written
// from one reads into the other
TYPED_TEST(InlineArrayOf, FormsEqualThoseOfTheDynamicArray) {
    using Floats = InlineArray<float, 3, TypeParam::kMaxSizeInside>;
    const std::vector<std::vector<float>> cases = {{}, {1.5f}, {1, -2}, {1, -2, 3}};
    for (const std::vector<float>& values : cases) {
        Floats inlined;
        DynamicArray<float> heap;
        for (float v : values) {
            inlined.push_back(v);
            heap.push_back(v);
        }
        EXPECT_EQ(test::ToBytes(inlined), test::ToBytes(heap)) << values.size();
        EXPECT_EQ(test::ToJson(inlined), test::ToJson(heap)) << values.size();
        Floats read;
        // A value already present shows that reading replaces the contents and does not append to
        // them.
        read.push_back(7);
        ASSERT_TRUE(test::ReadBytes(*TyplexTypeTraits<Floats>::GetTypeInfo(), &read, test::ToBytes(heap)));
        EXPECT_EQ(std::vector<float>(read.begin(), read.end()), values);
    }
    // The third argument appears in the type name only when it differs from the upper size.
    EXPECT_STREQ(TyplexTypeTraits<Floats>::GetTypeInfo()->nameWithNamespace,
                 TypeParam::kMaxSizeInside == 3 ? "tavik::InlineArray<float,3>" : "tavik::InlineArray<float,3,1>");
}

TYPED_TEST(InlineArrayOf, FormsRefuseMoreValuesThanTheRoom) {
    using Floats = InlineArray<float, 3, TypeParam::kMaxSizeInside>;
    const Typlex::TypeInfo& type = *TyplexTypeTraits<Floats>::GetTypeInfo();
    DynamicArray<float> four;
    for (float v : {1.0f, 2.0f, 3.0f, 4.0f}) four.push_back(v);
    Floats target;
    target.push_back(9);
    EXPECT_FALSE(test::ReadBytes(type, &target, test::ToBytes(four)));
    // A refused read leaves the old value in place, with no partly read contents.
    ASSERT_EQ(target.size(), 1u);
    EXPECT_EQ(target[0], 9.0f);
    EXPECT_EQ(test::ReadJsonPrinted(target, "[1,2,3,4]", Typlex::DeserializeFlags::None).issues, 1);
    ASSERT_EQ(target.size(), 1u);
    EXPECT_EQ(target[0], 9.0f);
}

// Elements beyond the room inside go to one block, and come back inside once they fit there again
// (resizing, popping or clearing); a move takes the block along.
TEST(InlineArray, ElementsBeyondTheRoomInsideLieInABlock) {
    using Strings = InlineArray<std::string, 3, 1>;
    struct Case {
        std::vector<size_t> sizes;  // resized to in turn
        bool pops;                  // then the last element popped
        bool spilled;
    };
    // With one place inside, 3 then 2 stays in the block, while 3 then 1 comes back. Popping from
    // 2 leaves one element and comes back too; popping from 3 leaves two and does not.
    const Case cases[] = {
        {{2}, false, true}, {{3}, false, true},  {{3, 2}, false, true}, {{3, 1}, false, false},
        {{2}, true, false}, {{3}, true, true},   {{3, 0}, false, false}, {{1, 1}, false, false},
    };
    for (const Case& c : cases) {
        Strings a = Make<Strings>({"a"});
        const std::string first = a[0];
        // One element lies inside the object, so this is the address data() must show whenever the
        // array is not spilled.
        const std::string* inside = a.data();
        for (const size_t size : c.sizes) a.resize(size, "x");
        if (c.pops) a.pop_back();
        const size_t size = c.sizes.back() - (c.pops ? 1 : 0);
        SCOPED_TRACE(testing::Message() << c.sizes.size() << " resizes to " << c.sizes.back() << " pops " << c.pops);
        ASSERT_EQ(a.size(), size);
        EXPECT_EQ(a.IsSpilled(), c.spilled);
        EXPECT_EQ(a.data() == inside, !c.spilled);
        if (size > 0) { EXPECT_EQ(a[0], first); }
        for (size_t i = 1; i < size; ++i) EXPECT_EQ(a[i], "x");
    }
    Strings spilled = Make<Strings>({"a", "b"});
    const std::string* block = spilled.data();
    Strings moved(std::move(spilled));
    // The same address proves that the block itself changed hands and the strings were not moved
    // one by one.
    EXPECT_EQ(moved.data(), block);
    EXPECT_FALSE(spilled.IsSpilled());
    Strings copy(moved);
    // A copy needs a block of its own, otherwise both arrays would destroy the same strings.
    EXPECT_NE(copy.data(), block);
    EXPECT_TRUE(copy.IsSpilled());
    EXPECT_EQ(Values(copy), Values(moved));
    copy.clear();
    EXPECT_FALSE(copy.IsSpilled());
}

}  // namespace inline_array_test
}  // namespace tavik
