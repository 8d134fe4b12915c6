/*
 * Holds the quick JSON reader to picojson as the reference: the same text goes through both and
 * the results must match in kind and to the bit. The fixed tables, the nesting depths and the two
 * generated arrays go through CheckAgainstPicojson, which is told whether the quick reader should
 * take the text and also checks ParseJson. The mutation test can't know that answer beforehand, so
 * it compares the readers directly and counts the texts taken. SameValue decides equality
 * throughout, and the generators run from fixed seeds, so a failure repeats.
 */
#include <typlex/json.h>
#include <typlex/json_value.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace json_quick_read_test {

using Typlex::detail::ParseJson;
using Typlex::detail::QuickReadJson;

// Equal kinds and contents, doubles to the bit: picojson's own == takes an int64 for a double.
bool SameValue(const picojson::value& a, const picojson::value& b) {
    if (a.is<picojson::null>()) return b.is<picojson::null>();
    if (a.is<bool>()) return b.is<bool>() && a.get<bool>() == b.get<bool>();
    // This must come before the double branch: picojson answers is<double>() with true for an
    // int64 as well, so 7 would otherwise be compared as a double and its kind lost.
    if (a.is<int64_t>()) return b.is<int64_t>() && a.get<int64_t>() == b.get<int64_t>();
    if (a.is<double>()) {
        // The second test refuses an int64 on the other side, for which is<double>() is also true.
        // It also keeps get<double>() away from that value, since picojson turns an int64 into a
        // double in place on such a call, even through a const reference.
        if (!b.is<double>() || b.is<int64_t>()) return false;
        const double x = a.get<double>(), y = b.get<double>();
        // Comparing bytes tells -0.0 from 0.0, which == would call equal.
        return std::memcmp(&x, &y, sizeof(x)) == 0;
    }
    if (a.is<std::string>()) return b.is<std::string>() && a.get<std::string>() == b.get<std::string>();
    if (a.is<picojson::array>()) {
        if (!b.is<picojson::array>()) return false;
        const picojson::array &x = a.get<picojson::array>(), &y = b.get<picojson::array>();
        if (x.size() != y.size()) return false;
        for (size_t i = 0; i < x.size(); ++i)
            if (!SameValue(x[i], y[i])) return false;
        return true;
    }
    // Every other kind of a has returned by now, so a is an object and only b needs the check.
    if (!b.is<picojson::object>()) return false;
    const picojson::object &x = a.get<picojson::object>(), &y = b.get<picojson::object>();
    if (x.size() != y.size()) return false;
    // Both objects are ordered maps, so equal key sets line up pair by pair whatever their order
    // in the text. The size check above keeps j from running past its end, as only i is tested.
    for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j)
        if (i->first != j->first || !SameValue(i->second, j->second)) return false;
    return true;
}

// A text the quick reader takes gives picojson's value; one it refuses leaves the value as it
// was. ParseJson gives picojson's value and error text either way.
void CheckAgainstPicojson(const std::string& text, bool taken) {
    SCOPED_TRACE(text);
    // Starting from a string rather than the default null lets an untouched value be told from one
    // that was read as null.
    picojson::value expected(std::string("untouched"));
    const std::string expectedError = Typlex::detail::ParseJsonWithPicojson(text, expected);

    picojson::value quick(std::string("untouched"));
    EXPECT_EQ(QuickReadJson(text, quick), taken);
    if (taken) {
        EXPECT_TRUE(expectedError.empty());
        EXPECT_TRUE(SameValue(quick, expected)) << quick.serialize() << " vs " << expected.serialize();
    } else {
        EXPECT_TRUE(SameValue(quick, picojson::value(std::string("untouched"))));
    }

    // This runs for refused texts too, and a refusal by the quick reader doesn't imply an error:
    // 01 is not taken, yet picojson reads it, so ParseJson must return an empty error and the same
    // value.
    picojson::value parsed(std::string("untouched"));
    EXPECT_EQ(ParseJson(text, parsed), expectedError);
    if (expectedError.empty()) {
        EXPECT_TRUE(SameValue(parsed, expected));
    }
}

struct Case {
    // The flag is the result expected of QuickReadJson, not whether the text is valid.
    const char* text;
    bool taken;
};

TEST(JsonQuickRead, TakesCommonFormsAsPicojsonReadsThem) {
    // Several rows sit on a limit whose far side is in the next test: 9223372036854775807 is taken
    // and 9223372036854775808 is not, and 4.9e-324 is taken while 1e-400 is left.
    const Case cases[] = {
        {"{}", true},
        {" \t\r\n{ } ", true},
        {"[]", true},
        {"[ ]", true},
        {"null", true},
        {"true", true},
        {"false", true},
        {"0", true},
        {"-0", true},
        {"7", true},
        {"-42", true},
        {"9223372036854775807", true},
        {"-9223372036854775808", true},
        {"0.5", true},
        {"-0.0", true},
        {"1e3", true},
        {"1E+3", true},
        {"2.5e-3", true},
        {"0.1", true},
        {"0.30000000000000004", true},
        {"1.7976931348623157e308", true},
        {"4.9e-324", true},
        {"123456789.123456789e-5", true},
        {"\"\"", true},
        {"\"plain text\"", true},
        {R"("esc \" \\ \/ \b \f \n \r \t end")", true},
        {"\"caf\xc3\xa9 \xe2\x82\xac\"", true},
        {R"({"a": 1, "b": [1, 2.5, "x", null, true, false], "c": {"d": {}}})", true},
        {R"({"z": 1, "a": 2, "m": 3})", true},
        {R"([[[]], [[1], [2, [3]]], {}])", true},
    };
    for (const Case& c : cases) CheckAgainstPicojson(c.text, c.taken);
}

TEST(JsonQuickRead, LeavesTheRestToPicojson) {
    const Case cases[] = {
        // malformed: picojson gives the error text
        {"", false},
        {"   ", false},
        {"{", false},
        {"[1, 2", false},
        {"[1,]", false},
        {R"({"a" 1})", false},
        {R"({"a": 1,})", false},
        {"{a: 1}", false},
        {"tru", false},
        {"nul", false},
        {"\"open", false},
        {"\"bad \\x escape\"", false},
        // refused by every read: a key given twice, text after the value
        {R"({"k": 1, "k": [2, 3]})", false},
        {R"({"k": [2, 3], "a": {"k": 1, "k": 1}})", false},
        {"{} trailing text", false},
        {"[1, 2] [3]", false},
        {"{} {}", false},
        {"nullx", false},
        {"\"tab\tinside\"", false},
        {"-", false},
        {"+1", false},
        {"1.", false},
        {".5", false},
        {"1e", false},
        {"1e+", false},
        {"1.5.2", false},
        {"1-2", false},
        {"1e99999", false},
        // read by picojson, not taken here
        {"01", false},
        {"-007", false},
        {"1ee", false},
        {"9223372036854775808", false},
        {"-9223372036854775809", false},
        {"123456789012345678901234567890", false},
        {"1e-400", false},
        {R"("\u00e9")", false},
        {R"("\ud83d\ude00")", false},
        {R"({"a": "\u0041"})", false},
    };
    for (const Case& c : cases) CheckAgainstPicojson(c.text, c.taken);
}

TEST(JsonQuickRead, NestingBeyondItsDepthGoesToPicojson) {
    // 64 levels are read here; 65 and more go to picojson's grammar, which refuses arrays and
    // objects past 128
    for (int depth : {1, 63, 64, 65, 100, 101, 128, 129, 150}) {
        const std::string arrays = std::string(size_t(depth), '[') + std::string(size_t(depth), ']');
        // The expectation flips between 64 and 65, while 128 and 129 straddle the other limit,
        // where ParseJson must go from a value to picojson's error text.
        CheckAgainstPicojson(arrays, depth <= 64);
        std::string objects;
        for (int i = 0; i < depth; ++i) objects += R"({"a":)";
        // The innermost 1 adds no level, so depth counts the objects alone.
        objects += "1" + std::string(size_t(depth), '}');
        CheckAgainstPicojson(objects, depth <= 64);
    }
}

TEST(JsonQuickRead, NumbersOfFixedSeedsMatchStrtodAndStrtoll) {
    std::mt19937_64 random(20261230);
    std::string text = "[";
    // The longest output is the largest double in %.12f: a sign, 309 digits, a point and 12
    // decimals, 323 characters and the terminator.
    char buffer[400];
    for (int i = 0; i < 2000; ++i) {
        uint64_t bits = random();
        double x;
        std::memcpy(&x, &bits, sizeof(x));
        // Random bits can form an infinity or a NaN, which would print as text that is not JSON.
        // The replacement is always finite, at most about 9.2e11 in size.
        if (!std::isfinite(x)) x = double(int64_t(bits)) * 1e-7;
        // round-trip, short and exponent forms, fixed forms up to 309 digits, and integers of every size
        const char* formats[] = {"%.17g", "%.6g", "%.3e", "%.12f"};
        std::snprintf(buffer, sizeof(buffer), formats[i % 4], x);
        text += buffer;
        text += ", ";
        // Shifting by 0 to 63 bits spreads the sizes: no shift keeps a full 64-bit value, and 63
        // leaves only 0 or -1.
        std::snprintf(buffer, sizeof(buffer), "%lld", (long long)(int64_t(random()) >> (random() % 64)));
        text += buffer;
        text += i + 1 < 2000 ? ", " : "]";
    }
    // All 4000 numbers form one array, so a single number the quick reader declined would make it
    // refuse the whole text and fail here.
    CheckAgainstPicojson(text, true);
}

TEST(JsonQuickRead, ADescriptionOfManyRecordsMatches) {
    std::string text = R"({"_comment": "records", "actors": {"rigid": [)";
    for (int i = 0; i < 300; ++i) {
        if (i) text += ",\n";
        // Whole and fractional numbers share an array, so their kinds must survive side by side:
        // record 33 has shape_3 and the translation [2, 1.5, -33].
        text += R"({"name": "body)" + std::to_string(i) + R"(", "shape": "/tmp/some/long/path/shape_)" +
                std::to_string(i % 10) + R"(.obj", "scale": [1, 1, 1], "rotation": [0, 0, 0.6, 0.8], "translation": [)" +
                std::to_string((i % 32) * 2) + ", 1.5, " + std::to_string(-i) + R"(], "density": 500})";
    }
    text += "]}}";
    CheckAgainstPicojson(text, true);
}

TEST(JsonQuickRead, MutatedTextsAreTakenAsPicojsonReadsThemOrLeftUntouched) {
    // small edits of valid texts, from the bytes that matter to the grammar, of a fixed seed: each
    // text is either taken with picojson's value or refused with the value untouched
    const std::string seeds[] = {
        R"({"a": 1, "b": [1, 2.5, -0.0, 1e5, "x\"y", null, true, false], "c": {"d": {}, "e": []}, "f": "d"})",
        R"([0, -1, 12.75e-3, 1E+2, 9223372036854775807, "a\\b\/c\n\t", {"k": [[]]}])",
        R"({"name": "body1", "shape": "/tmp/x.obj", "scale": [1, 1, 1], "rotation": [0, 0, 0.6, 0.8]})",
    };
    const char alphabet[] = "{}[],:\"\\ \t\n\r0123456789.eE+-abcdefnrtlsu/\x01\x7f\x80\xc3\xa9";
    std::mt19937 random(20261230);
    int taken = 0;
    for (int n = 0; n < 20000; ++n) {
        std::string text = seeds[n % 3];
        for (int edits = 1 + int(random() % 4); edits > 0; --edits) {
            const size_t at = random() % text.size();
            // The size less one leaves out the string's terminating NUL.
            const char c = alphabet[random() % (sizeof(alphabet) - 1)];
            switch (random() % 3) {
            case 0: text.erase(at, 1); break;
            case 1: text.insert(at, 1, c); break;
            default: text[at] = c;
            }
            // Erasing the last character would leave nothing to index, and the next edit would
            // take a remainder by zero.
            if (text.empty()) text = "[";
        }
        picojson::value expected;
        const std::string expectedError = Typlex::detail::ParseJsonWithPicojson(text, expected);
        picojson::value quick(std::string("untouched"));
        if (QuickReadJson(text, quick)) {
            ++taken;
            ASSERT_TRUE(expectedError.empty()) << text;
            ASSERT_TRUE(SameValue(quick, expected)) << text;
        } else {
            // A refusal is accepted even where picojson reads the text, so this branch checks only
            // that the value was left alone.
            ASSERT_TRUE(SameValue(quick, picojson::value(std::string("untouched")))) << text;
        }
    }
    // enough of them stay valid for the comparison to mean something
    EXPECT_GT(taken, 1000);
}

}  // namespace json_quick_read_test
