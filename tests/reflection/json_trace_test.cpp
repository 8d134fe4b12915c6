// The place and kind of the first problem of a traced JSON read.
#include <typlex/json.h>
#include <typlex/json_trace.h>
#include <typlex/json_value.h>
#include <typlex/primitive_type_info.h>
#include <typlex/struct_type_info.h>
#include <typlex/type_traits.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace json_trace_test {

using Typlex::DeserializeFlags;
using namespace Typlex::detail;

struct Point {
    int x = 1;
    float y = 2;
    uint16_t u = 3;
    bool b = false;
    int64_t w = 4;
};

const Typlex::StructTypeInfo& PointInfo() {
    static const Typlex::StructTypeInfo* s_info = [] {
        Typlex::StructTypeInfo* info =
            MakeStructImpl("typlex_test::TracedPoint", typeid(Point), sizeof(Point), alignof(Point), false);
        Typlex::InitTypeInfoFunctionPointers<Point>(*info);
        AddField(*info, "x", offsetof(Point, x), *Typlex::GetPrimitiveInfo(Typlex::CT_int32));
        AddField(*info, "y", offsetof(Point, y), *Typlex::GetPrimitiveInfo(Typlex::CT_float));
        AddField(*info, "u", offsetof(Point, u), *Typlex::GetPrimitiveInfo(Typlex::CT_uint16));
        AddField(*info, "b", offsetof(Point, b), *Typlex::GetPrimitiveInfo(Typlex::CT_bool));
        AddField(*info, "w", offsetof(Point, w), *Typlex::GetPrimitiveInfo(Typlex::CT_int64));
        return info;
    }();
    return *s_info;
}

// The first problem of reading `text` into a point, as "record|key|detail", "" without one.
std::string FirstProblem(const char* text) {
    picojson::value json;
    EXPECT_EQ(ParseJson(text, json), "");
    Point point;
    JsonReadTrace trace(PointInfo());
    int issues = 0;
    PointInfo().Deserialize(json, &point, DeserializeFlags::ReportUnknownFields, issues);
    EXPECT_EQ(issues > 0, trace.HasProblem()) << text;
    if (!trace.HasProblem()) return "";
    const JsonReadProblem& p = trace.Problem();
    EXPECT_EQ(p.place, "");  // the point is the document
    return p.record + "|" + p.key + "|" + p.detail;
}

TEST(JsonReadTrace, FirstProblemWithItsRecordAndKey) {
    const struct {
        const char* text;
        const char* problem;
    } rows[] = {
        {R"({"x": 3, "y": 0.5})", ""},
        {R"({"y": "inf", "u": 65535, "b": true, "w": -9223372036854775808})", ""},
        // each kind read from the wrong JSON kind, or an integer out of its range: what was found
        // and what is expected, never the JSON library's assertion text
        {R"({"x": "a"})",
         "typlex_test::TracedPoint|x|the string \"a\" where an integer in [-2147483648, 2147483647] is expected"},
        {R"({"x": 4.5})", "typlex_test::TracedPoint|x|the number 4.5 where an integer in [-2147483648, 2147483647] is "
                          "expected"},
        {R"({"x": 1e3})", "typlex_test::TracedPoint|x|the number 1000 where an integer in [-2147483648, 2147483647] is "
                          "expected"},
        {R"({"x": 2147483648})", "typlex_test::TracedPoint|x|the number 2147483648 where an integer in [-2147483648, "
                                 "2147483647] is expected"},
        {R"({"u": -1})", "typlex_test::TracedPoint|u|the number -1 where an integer in [0, 65535] is expected"},
        {R"({"u": {}})", "typlex_test::TracedPoint|u|an object where an integer in [0, 65535] is expected"},
        {R"({"w": 1e19})", "typlex_test::TracedPoint|w|the number 1e+19 where an integer is expected"},
        {R"({"b": 1})", "typlex_test::TracedPoint|b|the number 1 where true or false is expected"},
        {R"({"b": "true"})", "typlex_test::TracedPoint|b|the string \"true\" where true or false is expected"},
        {R"({"y": "Inf"})", "typlex_test::TracedPoint|y|the string \"Inf\" where a number is expected"},
        {R"({"y": 1e39})", "typlex_test::TracedPoint|y|Number 1e+39 is out of range for float"},
        {R"({"y": [1]})", "typlex_test::TracedPoint|y|an array where a number is expected"},
        {R"({"z": 1})", "typlex_test::TracedPoint|z|unknown key"},
        // the first problem in reading order wins: fields before the unknown-key pass
        {R"({"z": 1, "y": true})", "typlex_test::TracedPoint|y|true where a number is expected"},
        {"[1, 2]", "typlex_test::TracedPoint||an array where an object is expected"},
    };
    for (const auto& row : rows) EXPECT_EQ(FirstProblem(row.text), row.problem) << row.text;
}

TEST(JsonReadTrace, UntracedReadsAndNestedTraces) {
    picojson::value bad;
    ASSERT_EQ(ParseJson(R"({"x": "a"})", bad), "");
    Point point;
    int issues = 0;
    JsonReadTrace outer(PointInfo());
    {
        JsonReadTrace inner(PointInfo());
        PointInfo().Deserialize(bad, &point, DeserializeFlags::None, issues);
        EXPECT_TRUE(inner.HasProblem());
    }
    // the inner trace took the problem; the outer one sees only what comes after it ends
    EXPECT_FALSE(outer.HasProblem());
    EXPECT_TRUE(IsJsonReadTraced());
}

}  // namespace json_trace_test
