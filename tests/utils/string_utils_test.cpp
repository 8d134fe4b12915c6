/*
 * Checks the string helpers and SortAndRemoveDuplicates against tables of inputs and exact
 * results. Most tests loop over a local Case array and compare each row with its expected value.
 * Where a function returns views, the tests also compare addresses, since the result must point
 * into the caller's text and not at a copy. A counting allocator shows which memory the array
 * returned by Split uses, and a typed suite runs the sorting cases on both std::vector and
 * DynamicArray.
 */
#include <tavik_core/utils/string_utils.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace tavik {
namespace string_utils_test {

using testing::ElementsAreArray;
using namespace std::string_view_literals;

// Copies the items into owned strings, so views and strings from either array type can be compared
// with the same expected list.
template <typename Array>
std::vector<std::string> Strings(const Array& items) {
    return std::vector<std::string>(items.begin(), items.end());
}

// records which blocks went through it, so a test can tell whose memory an array uses
class CountingAllocator final : public Allocator {
public:
    void* do_allocate(size_t bytes, size_t alignment) override {
        ++allocations;
        return GetDefaultAllocator()->do_allocate(bytes, alignment);
    }
    void do_deallocate(void* block, size_t bytes, size_t alignment) override {
        ++deallocations;
        GetDefaultAllocator()->do_deallocate(block, bytes, alignment);
    }
    // Equal means the same object: a block taken from one instance may not be returned through
    // another, and the counts stay per instance.
    bool do_is_equal(const Allocator& other) const override { return this == &other; }

    int allocations = 0;
    int deallocations = 0;
};

TEST(Join, BothItemTypesGiveTheSameText) {
    struct Case {
        std::vector<std::string> items;
        std::string_view separator;
        std::string expected;
    };
    const Case cases[] = {
        {{}, ", ", ""},
        {{"one"}, ", ", "one"},
        {{"one", "", "two"}, ", ", "one, , two"},
        {{"", ""}, "-", "-"},
        {{"a", "b", "c"}, "", "abc"},
        {{"a long item that does not fit a short string", "b"}, " | ",
         "a long item that does not fit a short string | b"},
    };
    for (const Case& c : cases) {
        const std::vector<std::string_view> views(c.items.begin(), c.items.end());
        EXPECT_EQ(Join(Span<const std::string>(c.items), c.separator), c.expected);
        EXPECT_EQ(Join(Span<const std::string_view>(views), c.separator), c.expected);
    }
}

TEST(Split, PiecesFollowDelimitersAndKeepEmpty) {
    struct Case {
        std::string_view text;
        std::string_view delimiters;
        bool keepEmpty;
        std::vector<std::string> expected;
    };
    // With keepEmpty, text around n delimiters gives n + 1 pieces: ",a,,b," has four commas and
    // yields five pieces, three of them empty. Empty text is the exception and yields none. Each
    // character of the delimiter string separates by itself, and an empty delimiter string leaves
    // the text whole.
    const Case cases[] = {
        {"", ",", false, {}},
        {"", ",", true, {}},
        {"", "", true, {}},
        {"a,b", "", false, {"a,b"}},
        {"abc", ",", false, {"abc"}},
        {",a,,b,", ",", false, {"a", "b"}},
        {",a,,b,", ",", true, {"", "a", "", "b", ""}},
        {"a;b,c", ",;", false, {"a", "b", "c"}},
        {"a;,b", ",;", true, {"a", "", "b"}},
        {",", ",", false, {}},
        {",", ",", true, {"", ""}},
        {"a\0b"sv, "\0"sv, false, {"a", "b"}},
        {"x\n\ny\n", "\n", false, {"x", "y"}},
    };
    for (const Case& c : cases) {
        const DynamicArray<std::string_view> pieces = Split(c.text, c.delimiters, c.keepEmpty, GetDefaultAllocator());
        EXPECT_THAT(Strings(pieces), ElementsAreArray(c.expected))
            << "text '" << c.text << "' delimiters '" << c.delimiters << "' keepEmpty " << c.keepEmpty;
        // pieces are views into the caller's text
        for (std::string_view piece : pieces) {
            EXPECT_GE(piece.data(), c.text.data());
            EXPECT_LE(piece.data() + piece.size(), c.text.data() + c.text.size());
        }
    }
}

TEST(Split, ArrayLivesOnTheGivenAllocator) {
    // Declared outside the inner block, because the array gives its memory back to it when that
    // block ends.
    CountingAllocator allocator;
    {
        const DynamicArray<std::string_view> pieces = Split("a b c", " ", false, &allocator);
        EXPECT_EQ(pieces.get_allocator(), &allocator);
        EXPECT_EQ(pieces.size(), 3u);
        EXPECT_GT(allocator.allocations, 0);
    }
    EXPECT_EQ(allocator.deallocations, allocator.allocations);
}

TEST(Trim, StripsTheSixBlanksOnly) {
    struct Case {
        std::string_view text;
        size_t offset;  // where the result starts in the text
        std::string_view expected;
    };
    // The offset column tells apart equal results at different places: for text of blanks only,
    // the result is empty and starts at the beginning of the text, not at its end.
    const Case cases[] = {
        {"", 0, ""},
        {"    ", 0, ""},
        {" \t\n\v\f\r", 0, ""},
        {"x", 0, "x"},
        {" \t\n\v\f\rabc \r\n", 6, "abc"},
        {"a b", 0, "a b"},
        {"  a b\t", 2, "a b"},
        // a non-breaking space is no blank
        {"\xA0x\xA0", 0, "\xA0x\xA0"},
        {"\0x"sv, 0, "\0x"sv},
    };
    for (const Case& c : cases) {
        const std::string_view trimmed = Trim(c.text);
        EXPECT_EQ(trimmed, c.expected) << "text '" << c.text << "'";
        EXPECT_EQ(trimmed.data(), c.text.data() + c.offset) << "text '" << c.text << "'";
    }
}

TEST(EndsWithCaseInsensitive, ComparesTheTailBytewise) {
    struct Case {
        std::string_view text;
        std::string_view suffix;
        bool expected;
    };
    // The suffix must fit as a whole, dot included, so "obj" does not end with ".obj", while an
    // empty suffix matches even empty text.
    const Case cases[] = {
        {"mesh.OBJ", ".obj", true},  {"mesh.obj", ".Obj", true}, {"mesh.obj", ".obj", true},
        {"obj", ".obj", false},      {"", "", true},             {"abc", "", true},
        {"mesh.obj", ".ob", false},  {"mesh.ply", ".obj", false}, {"", "a", false},
        // outside ASCII, the C locale folds nothing
        {"x\xC4", "\xC4", true},     {"x\xC4", "\xE4", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EndsWithCaseInsensitive(c.text, c.suffix), c.expected)
            << "text '" << c.text << "' suffix '" << c.suffix << "'";
    }
}

TEST(ConsoleTokenize, TokensAndFirstError) {
    struct Case {
        std::string_view text;
        std::vector<std::string> tokens;
        std::string error;
    };
    // Quoted runs join whatever touches them, so 'x''y' is one token, xy, and an empty pair of
    // quotes still makes an empty token. An open quote ends with the text and is no error. For an
    // unknown escape the backslash is dropped and scanning goes on; only the first such place is
    // reported, with the index of its backslash: 4 in ab "\q\z".
    const Case cases[] = {
        {"", {}, ""},
        {" \t\n ", {}, ""},
        {"run \"a b\" 'x''y'", {"run", "a b", "xy"}, ""},
        {"\"\"", {""}, ""},
        {"''", {""}, ""},
        {"a '' b", {"a", "", "b"}, ""},
        // outside quotes a backslash escapes nothing: the quote after it opens a run
        {"a\\b \\\"", {"a\\b", "\\"}, ""},
        {"a\"b c\"d e", {"ab cd", "e"}, ""},
        {"'say \"hi\"' \"it's\"", {"say \"hi\"", "it's"}, ""},
        {"\"\\\"\\'\\\\\\a\\b\\f\\n\\r\\t\\v\"", {"\"'\\\a\b\f\n\r\t\v"}, ""},
        {"'\\n'", {"\n"}, ""},
        {"a\tb\nc\vd\fe\rf", {"a", "b", "c", "d", "e", "f"}, ""},
        {"\"abc", {"abc"}, ""},
        {"x 'a b", {"x", "a b"}, ""},
        {"\"a\\qb\"", {"aqb"}, "Unsupported escape sequence: \"\\q\" (index 2)"},
        {"ab \"\\q\\z\"", {"ab", "qz"}, "Unsupported escape sequence: \"\\q\" (index 4)"},
        {"\"x\\", {"x"}, "Unsupported escape sequence: \"\\\" (index 2)"},
        {"'\\", {""}, "Unsupported escape sequence: \"\\\" (index 1)"},
        {"\"\\%\"", {"%"}, "Unsupported escape sequence: \"\\%\" (index 1)"},
    };
    for (const Case& c : cases) {
        // Holds old text, so the rows without an error prove that the call clears it.
        std::string error = "left over from an earlier call";
        const DynamicArray<std::string> tokens = ConsoleTokenize(c.text, error);
        EXPECT_THAT(Strings(tokens), ElementsAreArray(c.tokens)) << "text '" << c.text << "'";
        EXPECT_EQ(error, c.error) << "text '" << c.text << "'";
        EXPECT_EQ(tokens.get_allocator(), GetDefaultAllocator());
    }
}

template <typename Container>
class SortAndRemoveDuplicatesTest : public testing::Test {};
using IntContainers = testing::Types<std::vector<int>, DynamicArray<int>>;
TYPED_TEST_SUITE(SortAndRemoveDuplicatesTest, IntContainers);

TYPED_TEST(SortAndRemoveDuplicatesTest, SortsKeepsFirstOfEachRunAndKeepsCapacity) {
    struct Case {
        std::vector<int> input;
        std::vector<int> expected;
    };
    // The row with both int limits would sort wrongly under a comparison by subtraction, which
    // overflows; the lowest int is written as -2147483647 - 1 because 2147483648 does not fit an
    // int before the minus applies.
    const Case cases[] = {
        {{3, 1, 3, 2, 1}, {1, 2, 3}},
        {{}, {}},
        {{7}, {7}},
        {{1, 2, 2, 3}, {1, 2, 3}},
        {{5, 5, 5}, {5}},
        {{-1, 2, -1, 0, 2147483647, -2147483647 - 1}, {-2147483647 - 1, -1, 0, 2, 2147483647}},
        {{9, 8, 7, 6}, {6, 7, 8, 9}},
    };
    for (const Case& c : cases) {
        TypeParam values(c.input.begin(), c.input.end());
        // Taken before the call, because duplicates must be removed in place: {5, 5, 5} shrinks to
        // one item but keeps its room.
        const size_t capacity = values.capacity();
        SortAndRemoveDuplicates(values);
        EXPECT_THAT(std::vector<int>(values.begin(), values.end()), ElementsAreArray(c.expected));
        EXPECT_EQ(values.capacity(), capacity);
    }
}

}  // namespace string_utils_test
}  // namespace tavik
