#include <typlex/json.h>
#include <typlex/json_value.h>

#include <gtest/gtest.h>

#include <string>

namespace json_parse_test {

using Typlex::detail::kJsonExcerptCharacters;
using Typlex::detail::kJsonMaxDepth;
using Typlex::detail::ParseJson;

std::string Arrays(int depth) { return std::string(size_t(depth), '[') + std::string(size_t(depth), ']'); }

std::string Objects(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += R"({"a":)";
    return text + "1" + std::string(size_t(depth), '}');
}

// an object holding an array holding an object ..., `depth` levels in all
std::string Mixed(int depth) {
    std::string open, close;
    for (int i = 0; i < depth; ++i) {
        open += i % 2 == 0 ? R"({"a":)" : "[";
        close += i % 2 == 0 ? '}' : ']';
    }
    return open + "null" + std::string(close.rbegin(), close.rend());
}

// The error of a text, checking that a refused text leaves the value as it was.
std::string ErrorOf(const std::string& text) {
    picojson::value json(std::string("untouched"));
    const std::string error = ParseJson(text, json);
    if (!error.empty()) {
        EXPECT_TRUE(json.is<std::string>() && json.get<std::string>() == "untouched") << error;
    }
    return error;
}

// Arrays and objects count alike up to the limit, in both readers (64 levels and less are the quick
// reader's); one more is refused naming the depth, the limit and where.
TEST(JsonParse, NestingIsBoundedForArraysAndObjectsAlike) {
    for (const int depth : {1, 64, 65, kJsonMaxDepth}) {
        SCOPED_TRACE(depth);
        EXPECT_EQ(ErrorOf(Arrays(depth)), "");
        EXPECT_EQ(ErrorOf(Objects(depth)), "");
        EXPECT_EQ(ErrorOf(Mixed(depth)), "");
    }
    const std::string tooDeep = "nesting depth 129 exceeds the limit of 128 arrays and objects at line 1, column ";
    EXPECT_EQ(ErrorOf(Arrays(kJsonMaxDepth + 1)), tooDeep + "129");
    EXPECT_EQ(ErrorOf(Objects(kJsonMaxDepth + 1)), tooDeep + std::to_string(5 * kJsonMaxDepth + 1));
    EXPECT_EQ(ErrorOf("[\n" + Mixed(kJsonMaxDepth) + "\n]"), "nesting depth 129 exceeds the limit of 128 arrays and "
                                                              "objects at line 2, column " +
                                                                  std::to_string(5 * 64 + 64));
}

// Input far deeper than any stack takes is refused at the limit, with a short message.
TEST(JsonParse, HundredThousandLevelsAreRefusedShortly) {
    for (const std::string& text : {Arrays(100000), Objects(100000), Mixed(100000)}) {
        const std::string error = ErrorOf(text);
        EXPECT_EQ(error.rfind("nesting depth 129 exceeds the limit of 128 arrays and objects at line 1", 0), 0u)
            << error;
        EXPECT_LT(error.size(), 120u);
    }
}

TEST(JsonParse, KeysGivenTwiceAndTextAfterTheValueAreRefused) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {R"({"k": 1, "k": 2})", "duplicate key \"k\" at line 1, column 14"},
        {"{\"a\": {\n  \"k\": 1,\n  \"k\": {}}}", "duplicate key \"k\" at line 3, column 7"},
        {R"([{"k": 1}, {"k": 2}])", ""},  // one key in each of two objects
        {"{} {}", "text after the JSON value at line 1, column 4 near: {}"},
        {"[1]\n\n2", "text after the JSON value at line 3, column 1 near: 2"},
        {"null x", "text after the JSON value at line 1, column 6 near: x"},
        {" {}\n\t ", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.text), c.error) << c.text;
}

// A message quotes at most kJsonExcerptCharacters of the input, however long the line or the key.
TEST(JsonParse, ErrorsQuoteTheInputShortly) {
    const std::string longLine(200000, 'x');
    const std::string longKey(5000, 'k');
    const std::string excerpt = std::string(kJsonExcerptCharacters, 'x') + "...";
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"[" + longLine, "syntax error at line 1 near: " + excerpt},
        {"{} " + longLine, "text after the JSON value at line 1, column 4 near: " + excerpt},
        {"{\"" + longKey + "\": 1, \"" + longKey + "\": 2}",
         "duplicate key \"" + std::string(kJsonExcerptCharacters, 'k') + "...\" at line 1, column " +
             std::to_string(2 * 5000 + 12)},
        {"[1, oops]\n" + longLine, "syntax error at line 1 near: oops]"},
    };
    for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.text), c.error);
}

}  // namespace json_parse_test
