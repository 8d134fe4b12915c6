/*
 * Checks reading and writing a two-field record as JSON through the string, file and
 * already-parsed-value entry points, down to the exact text, the issue count and the log output.
 * Two hand-built descriptions of the same struct drive the tests, one plain and one marked as not
 * to be serialized; each is built on first use and then kept. Reads mostly start from an issue
 * count of -1 and from field values the input lacks, so a count that was never set or a
 * half-applied read shows up. File tests work in a scratch directory and compare the file's whole
 * text.
 */
#include <typlex/attribute.h>
#include <typlex/json.h>
#include <typlex/json_value.h>
#include <typlex/primitive_type_info.h>
#include <typlex/struct_type_info.h>
#include <typlex/type_traits.h>

#include "support/scratch_dir.h"
#include "support/typlex_io.h"

#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace json_test {

using Typlex::DeserializeFlags;
using Typlex::StructTypeInfo;
using namespace Typlex::detail;
using tavik::test::CaptureLog;

// An aggregate, so tests can write Point{5, 6}; the defaults 1 and 2 matter only where a test
// declares a Point without values.
struct Point {
    int x = 1;
    float y = 2;
};

// Each call allocates another description, which is why both callers keep theirs in a static. The
// field names become the JSON keys. Offset and primitive kind must agree with the member, because
// a read stores through them: int32 for the int x, float for y.
StructTypeInfo* MakePoint(const char* name) {
    StructTypeInfo* info = MakeStructImpl(name, typeid(Point), sizeof(Point), alignof(Point), false);
    Typlex::InitTypeInfoFunctionPointers<Point>(*info);
    AddField(*info, "x", offsetof(Point, x), *Typlex::GetPrimitiveInfo(Typlex::CT_int32));
    AddField(*info, "y", offsetof(Point, y), *Typlex::GetPrimitiveInfo(Typlex::CT_float));
    return info;
}

const StructTypeInfo& PointInfo() {
    static const StructTypeInfo* s_info = MakePoint("typlex_test::Point");
    return *s_info;
}

const StructTypeInfo& HiddenPointInfo() {
    static const StructTypeInfo* s_info = [] {
        StructTypeInfo* info = MakePoint("typlex_test::HiddenPoint");
        // The list pairs an attribute's type id with a pointer to the attribute, so the attribute
        // has to live as long as the description. Both are allocated once and never deleted here.
        info->attributes.push_back({Typlex::Attribute_DoNotSerialize::GetTypeId(), new Typlex::Attribute_DoNotSerialize()});
        return info;
    }();
    return *s_info;
}

// A file that cannot be opened gives an empty string, so the comparison with the expected text
// fails instead of anything being thrown.
std::string ReadFile(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(TyplexJson, SerializeAndDeserializeEntryPoints) {
    Point value{3, 0.1f};
    picojson::value json;
    PointInfo().Serialize(&value, json);
    // 0.1f has no exact binary form; widened to double and printed with 17 significant digits it
    // becomes 0.10000000149011612, which reads back to the same float.
    EXPECT_EQ(json.serialize(), R"({"x":3,"y":0.10000000149011612})");
    Point back{0, 0};
    // Starting at -1 shows that the read sets the count to 0 itself and does not merely add to it.
    int issues = -1;
    PointInfo().Deserialize(json, &back, DeserializeFlags::ReportMissingFields, issues);
    EXPECT_EQ(issues, 0);
    EXPECT_EQ(back.x, 3);
    EXPECT_EQ(back.y, 0.1f);
}

TEST(TyplexJson, DoNotSerializeTypeWritesAndReadsNothing) {
    Point value{3, 4};
    // The 42 is already there so that the next check can tell "left alone" from "written as null
    // or as an empty object".
    picojson::value json(int64_t(42));
    HiddenPointInfo().Serialize(&value, json);
    EXPECT_EQ(json.serialize(), "42");
    // A default JSON value is null, so this text means that nothing was put into it.
    EXPECT_EQ(SaveToJsonString(&value, HiddenPointInfo(), false), "null");
    int issues = -1;
    // x is a real field and unknown keys are reported, yet there is no issue and x stays 3: the
    // attribute makes the read skip the type before any key is looked at.
    LoadFromJsonString(&value, HiddenPointInfo(), R"({"x":9})", DeserializeFlags::ReportUnknownFields, issues);
    EXPECT_EQ(issues, 0);
    EXPECT_EQ(value.x, 3);

    const tavik::test::ScratchDir scratch("typlex_json");
    const std::string path = scratch.File("hidden.json");
    EXPECT_TRUE(SaveToJsonFile(&value, HiddenPointInfo(), path, true));
    // The file form of the skipped type is an empty object, unlike the "null" of the string form
    // above.
    EXPECT_EQ(ReadFile(path), "{}\n");
}

TEST(TyplexJson, MalformedTextIsReportedAndLeavesTheObject) {
    Point value{5, 6};
    int issues = -1;
    const std::string output =
        CaptureLog([&] { LoadFromJsonString(&value, PointInfo(), R"({"x":1,"y":})", DeserializeFlags::None, issues); });
    // rfind with position 0 can match only at the start, so this is a prefix test; the parser's
    // own wording after "error: " is left open.
    EXPECT_EQ(output.rfind("[Typlex] Attempting to parse malformed JSON.\n  error: ", 0), 0u) << output;
    EXPECT_EQ(output.substr(output.size() - 2), "\n\n");
    EXPECT_EQ(issues, 1);
    // "x":1 stands before the syntax error and still is not applied: the whole text has to parse
    // before any field is stored.
    EXPECT_EQ(value.x, 5);
    EXPECT_EQ(value.y, 6);
}

// A record's text holds one object: a key given twice, a second value and nesting past the limit
// are refused like malformed text, in the string and the file read alike, and leave the record.
TEST(TyplexJson, DuplicateKeysTrailingValuesAndDeepNestingAreRefused) {
    const struct {
        std::string text;
        // Columns count from 1. In {"x":8,"x":9} the second key's colon is column 11, so its value
        // is reported at 12. In the nested text the object is depth 1 and the bracket at column 6
        // is depth 2, so depth 129 falls on column 6 + 127 = 133. The brackets there are balanced,
        // which leaves depth as the only reason to refuse the text.
        std::string error;
    } cases[] = {
        {R"({"x":8,"x":9})", "duplicate key \"x\" at line 1, column 12"},
        {R"({"x":8} {"x":9})", "text after the JSON value at line 1, column 9 near: {\"x\":9}"},
        {R"({"x":8} trailing {)", "text after the JSON value at line 1, column 9 near: trailing {"},
        {R"({"x":[)" + std::string(200, '[') + std::string(201, ']') + "}",
         "nesting depth 129 exceeds the limit of 128 arrays and objects at line 1, column 133"},
    };
    const tavik::test::ScratchDir scratch("typlex_json");
    const std::string path = scratch.File("refused.json");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Point value{5, 6};
        int issues = -1;
        EXPECT_EQ(CaptureLog([&] { LoadFromJsonString(&value, PointInfo(), c.text, DeserializeFlags::None, issues); }),
                  "[Typlex] Attempting to parse malformed JSON.\n  error: " + c.error + "\n\n");
        EXPECT_EQ(issues, 1);
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the read below. Opening also truncates, which lets the cases share one path.
        std::ofstream(path) << c.text;
        EXPECT_EQ(CaptureLog([&] {
                      EXPECT_FALSE(LoadFromJsonFile(&value, PointInfo(), path, DeserializeFlags::None, issues));
                  }),
                  "[Typlex] Attempting to parse malformed JSON.\n  file: " + path + "\n  error: " + c.error + "\n\n");
        EXPECT_EQ(issues, 1);
        EXPECT_EQ(value.x, 5);
        EXPECT_EQ(value.y, 6);
    }
}

// A NaN cannot be written; an infinity is written as a string that reads back to it.
TEST(TyplexJson, NaNCannotBeWrittenAndInfinitiesReadBack) {
    Point nan{1, std::numeric_limits<float>::quiet_NaN()};
    // The refusal arrives as an exception, not as a log report, so a caller saving floats that may
    // be NaN has to expect a throw.
    tavik::test::ExpectThrowText<std::overflow_error>([&] { SaveToJsonString(&nan, PointInfo(), false); },
                                                      "json: !finite");
    // Both signs are tried because the sign lives in the string, "inf" or "-inf". Exact comparison
    // works here, since an infinity equals itself and a NaN does not.
    for (float y : {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()}) {
        const Point value{1, y};
        const std::string text = SaveToJsonString(&value, PointInfo(), false);
        EXPECT_EQ(text, y > 0 ? R"({"x":1,"y":"inf"})" : R"({"x":1,"y":"-inf"})");
        Point back{0, 0};
        int issues = 0;
        LoadFromJsonString(&back, PointInfo(), text, DeserializeFlags::ReportUnknownFields, issues);
        EXPECT_EQ(issues, 0);
        EXPECT_EQ(back.x, 1);
        EXPECT_EQ(back.y, y);
    }
}

TEST(TyplexJson, FileRoundTrip) {
    const tavik::test::ScratchDir scratch("typlex_json");
    const std::string path = scratch.File("point.json");
    const Point value{-4, 1.5f};
    // ASSERT, because the rest of the test needs the file.
    ASSERT_TRUE(SaveToJsonFile(&value, PointInfo(), path, true));
    // Files are indented by two spaces and end in a newline, while the strings above are compact.
    // 1.5 is exact in binary and so prints short.
    EXPECT_EQ(ReadFile(path), "{\n  \"x\": -4,\n  \"y\": 1.5\n}\n");
    Point back{0, 0};
    int issues = -1;
    EXPECT_TRUE(LoadFromJsonFile(&back, PointInfo(), path, DeserializeFlags::ReportMissingFields, issues));
    EXPECT_EQ(issues, 0);
    EXPECT_EQ(back.x, -4);
    EXPECT_EQ(back.y, 1.5f);
}

TEST(TyplexJson, FileIssuesAreSummedUpWhenReporting) {
    const tavik::test::ScratchDir scratch("typlex_json");
    const std::string path = scratch.File("partial.json");
    { std::ofstream(path) << R"({"x":2,"z":1})"; }
    // The text lacks y and has an extra z. With None neither is counted or logged; with both flags
    // each counts once, giving 2. The read succeeds either way and x is taken.
    for (DeserializeFlags flags : {DeserializeFlags::None, DeserializeFlags::ReportMissingFields | DeserializeFlags::ReportUnknownFields}) {
        Point value{0, 0};
        int issues = -1;
        bool ok = false;
        const std::string output = CaptureLog([&] { ok = LoadFromJsonFile(&value, PointInfo(), path, flags, issues); });
        EXPECT_TRUE(ok);
        EXPECT_EQ(value.x, 2);
        if (flags == DeserializeFlags::None) {
            EXPECT_EQ(output, "");
            EXPECT_EQ(issues, 0);
        } else {
            EXPECT_EQ(issues, 2);
            // Searched for, not compared whole, because the output also carries the report about z
            // and the summary line.
            EXPECT_NE(output.find("[Typlex] Missing json field 'y' in typlex_test::Point object\n"), std::string::npos);
            EXPECT_NE(output.find("[Typlex] 2 issues detected while deserializing from JSON file: " + path + "\n"),
                      std::string::npos);
        }
    }
}

TEST(TyplexJson, FileFailures) {
    Point value{5, 6};
    int issues = -1;
    const tavik::test::ScratchDir scratch("typlex_json");
    const std::string missing = scratch.File("does_not_exist.json");
    // Starts as the opposite of the expected result, so the false has to come from the call.
    bool ok = true;
    EXPECT_EQ(CaptureLog([&] { ok = LoadFromJsonFile(&value, PointInfo(), missing, DeserializeFlags::None, issues); }),
              "[Typlex] Failed to open JSON file for reading: " + missing + "\n");
    EXPECT_FALSE(ok);
    EXPECT_EQ(issues, 1);

    const std::string malformed = scratch.File("malformed.json");
    { std::ofstream(malformed) << "{\"x\":"; }
    const std::string output =
        CaptureLog([&] { ok = LoadFromJsonFile(&value, PointInfo(), malformed, DeserializeFlags::None, issues); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(issues, 1);
    EXPECT_EQ(output.rfind("[Typlex] Attempting to parse malformed JSON.\n  file: " + malformed + "\n  error: ", 0), 0u);
    EXPECT_EQ(value.x, 5);

    // The directory is missing, and opening a file for writing does not create one.
    const std::string unwritable = "/nonexistent-dir/typlex.json";
    EXPECT_EQ(CaptureLog([&] { ok = SaveToJsonFile(&value, PointInfo(), unwritable, true); }),
              "[Typlex] Failed to open JSON file for writing: " + unwritable + "\n");
    EXPECT_FALSE(ok);
    // With false as the last argument the failed open is not logged; the return value is then the
    // only sign of it.
    EXPECT_EQ(CaptureLog([&] { ok = SaveToJsonFile(&value, PointInfo(), unwritable, false); }), "");
    EXPECT_FALSE(ok);
}

// reports reach the application's log callback: problems a read survives on Warning, failed reads
// on Error, each from its own site in the library and nothing on standard output
TEST(TyplexJson, ReportsGoToTheLogChannels) {
    // Each row causes exactly one issue and one log line: y left out, z added, and an array where
    // the object belongs.
    const struct {
        const char* json;
        DeserializeFlags flags;
        tavik::LogChannel channel;
        std::string text;
    } cases[] = {
        {R"({"x":1})", DeserializeFlags::ReportMissingFields, tavik::LogChannel::Warning,
         "[Typlex] Missing json field 'y' in typlex_test::Point object\n"},
        {R"({"x":1,"y":2,"z":3})", DeserializeFlags::ReportUnknownFields, tavik::LogChannel::Warning,
         "[Typlex] JSON data for object [typlex_test::Point] contains unknown field name [z]. It may be a typo or it "
         "may be a field that was removed from the code. Please correct the JSON file or resave it. When resaved, any "
         "unsupported fields will be lost.\n"},
        {"[1]", DeserializeFlags::None, tavik::LogChannel::Error,
         "[Typlex] Failure while deserializing type 'typlex_test::Point': " +
             tavik::test::Mismatch("is<object>()") + "\n"},
    };
    for (const auto& c : cases) {
        Point value;
        int issues = 0;
        tavik::test::LogCapture capture;
        testing::internal::CaptureStdout();
        LoadFromJsonString(&value, PointInfo(), c.json, c.flags, issues);
        // Ends the capture begun above, and does so before the ASSERT below can leave the test;
        // googletest allows only one stdout capture at a time.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.json;
        const std::vector<tavik::test::LogLine> lines = capture.Lines();
        // ASSERT, because lines[0] is indexed next.
        ASSERT_EQ(lines.size(), 1u) << c.json;
        EXPECT_EQ(lines[0].channel, c.channel) << c.json;
        EXPECT_EQ(lines[0].text, c.text);
        EXPECT_EQ(lines[0].file.rfind("reflection/src/", 0), 0u) << lines[0].file;
        EXPECT_GT(lines[0].line, 0);
        EXPECT_EQ(issues, 1) << c.json;
    }
}

// a switched-off channel formats and passes on nothing; the read still counts its issues
TEST(TyplexJson, ReportsOnASwitchedOffChannelAreDropped) {
    tavik::test::LogCapture capture;
    Point value;
    int issues = 0;
    // The switch is not tied to this test's scope, so it is turned back on right after the read;
    // otherwise later tests would miss their warnings.
    tavik::EnableLogChannel(tavik::LogChannel::Warning, false);
    LoadFromJsonString(&value, PointInfo(), R"({"x":1})", DeserializeFlags::ReportMissingFields, issues);
    tavik::EnableLogChannel(tavik::LogChannel::Warning, true);
    EXPECT_EQ(issues, 1);
    EXPECT_TRUE(capture.Lines().empty());
}

}  // namespace json_test
