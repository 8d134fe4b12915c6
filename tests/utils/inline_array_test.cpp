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

// strings own heap blocks: a value lost or destroyed twice shows under the sanitizers
using Strings = InlineArray<std::string, 3>;

std::vector<std::string> Values(const Strings& a) { return {a.begin(), a.end()}; }

Strings Make(std::initializer_list<const char*> values) {
    Strings a;
    for (const char* v : values) a.emplace_back(std::string(v) + " long enough to leave the short-string buffer");
    return a;
}

TEST(InlineArray, GrowsToItsRoomAndRefusesMoreUnchanged) {
    struct Case {
        const char* what;
        void (*change)(Strings&);
        size_t size;
    };
    const Case cases[] = {
        {"append to a full array", [](Strings& a) { a.emplace_back("x"); }, 3},
        {"resize beyond the room", [](Strings& a) { a.resize(4); }, 3},
        {"resize with a value beyond the room", [](Strings& a) { a.resize(5, "y"); }, 3},
        {"shrink", [](Strings& a) { a.resize(1); }, 1},
        {"pop", [](Strings& a) { a.pop_back(); }, 2},
    };
    for (const Case& c : cases) {
        test::AssertCapture capture;
        Strings a = Make({"a", "b", "c"});
        const std::vector<std::string> before = Values(a);
        c.change(a);
        ASSERT_EQ(a.size(), c.size) << c.what;
        EXPECT_EQ(Values(a), std::vector<std::string>(before.begin(), before.begin() + c.size)) << c.what;
        EXPECT_EQ(capture.Reports().size(), c.size == 3 ? 1u : 0u) << c.what;
    }
}

TEST(InlineArray, AppendsACopyOfItsOwnElement) {
    Strings a = Make({"a"});
    a.emplace_back(a[0]);
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[1], a[0]);
}

TEST(InlineArray, CopiesAndMovesHoldTheValues) {
    const Strings source = Make({"a", "b"});
    Strings copy(source);
    EXPECT_EQ(Values(copy), Values(source));
    Strings moved(std::move(copy));
    EXPECT_EQ(Values(moved), Values(source));
    EXPECT_TRUE(copy.empty());
    Strings assigned = Make({"z", "y", "x"});
    assigned = source;
    EXPECT_EQ(Values(assigned), Values(source));
    assigned = Make({"q"});
    EXPECT_EQ(Values(assigned), Values(Make({"q"})));
}

// the byte form and JSON form are those of the heap array of the same values, so that data written
// from one reads into the other
TEST(InlineArray, FormsEqualThoseOfTheDynamicArray) {
    const std::vector<std::vector<float>> cases = {{}, {1.5f}, {1, -2, 3}};
    for (const std::vector<float>& values : cases) {
        InlineArray<float, 3> inlined;
        DynamicArray<float> heap;
        for (float v : values) {
            inlined.push_back(v);
            heap.push_back(v);
        }
        EXPECT_EQ(test::ToBytes(inlined), test::ToBytes(heap)) << values.size();
        EXPECT_EQ(test::ToJson(inlined), test::ToJson(heap)) << values.size();
        InlineArray<float, 3> read;
        read.push_back(7);
        ASSERT_TRUE(test::ReadBytes(*TyplexTypeTraits<InlineArray<float, 3>>::GetTypeInfo(), &read,
                                    test::ToBytes(heap)));
        EXPECT_EQ(std::vector<float>(read.begin(), read.end()), values);
    }
    using Floats = InlineArray<float, 3>;
    EXPECT_STREQ(TyplexTypeTraits<Floats>::GetTypeInfo()->nameWithNamespace, "tavik::InlineArray<float,3>");
}

TEST(InlineArray, FormsRefuseMoreValuesThanTheRoom) {
    const Typlex::TypeInfo& type = *TyplexTypeTraits<InlineArray<float, 3>>::GetTypeInfo();
    DynamicArray<float> four;
    for (float v : {1.0f, 2.0f, 3.0f, 4.0f}) four.push_back(v);
    InlineArray<float, 3> target;
    target.push_back(9);
    EXPECT_FALSE(test::ReadBytes(type, &target, test::ToBytes(four)));
    ASSERT_EQ(target.size(), 1u);
    EXPECT_EQ(target[0], 9.0f);
    EXPECT_EQ(test::ReadJsonPrinted(target, "[1,2,3,4]", Typlex::DeserializeFlags::None).issues, 1);
    ASSERT_EQ(target.size(), 1u);
    EXPECT_EQ(target[0], 9.0f);
}

}  // namespace inline_array_test
}  // namespace tavik
