/*
 * Feeds the same texts to the JSON front ends for memory, file and stream, and expects the same
 * result from each. A text that reads must give an object and no error; a refused one must give
 * null, a fixed error message and one warning that holds the parser's detail.
 */
#include <tavik_core/utils/json_utils.h>

#include "support/log_capture.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace json_utils_test {

using tavik::Error;
using tavik::LogChannel;

// The three front ends read one text alike: the value, or null with "Failed to parse JSON stream."
// and one warning giving the parser's detail.
TEST(JsonUtils, EveryFrontEndRefusesWhatTheParserRefuses) {
    // Far deeper than the nesting limit, yet it is refused for its syntax before the limit counts.
    const std::string deep = std::string(100000, '{') + std::string(100000, '}');
    // Columns count from 1: in {} [] the stray bracket is the fourth character. With 129 opening
    // brackets, the last one is the first beyond the limit of 128, hence column 129.
    const struct {
        const char* name;
        std::string text;
        std::string detail;  // empty when the text reads
    } cases[] = {
        {"one value", " {\"a\": [1, {\"b\": null}]}\n", ""},
        {"a key twice", R"({"a": 1, "a": 2})", "duplicate key \"a\" at line 1, column 14"},
        {"two values", "{} []", "text after the JSON value at line 1, column 4 near: []"},
        {"deep arrays", std::string(129, '[') + std::string(129, ']'),
         "nesting depth 129 exceeds the limit of 128 arrays and objects at line 1, column 129"},
        // an object nested in an object needs a key: 100,000 braces fail on the second
        {"deep braces", deep, "syntax error at line 1 near: {{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{..."},
    };
    const tavik::test::ScratchDir scratch("json_utils");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = scratch.File("text.json");
        // The temporary stream closes at the end of the statement, so the text is fully written
        // before it is read. Binary mode keeps line ends unchanged, and truncating drops the
        // previous case.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
        for (int frontEnd = 0; frontEnd < 3; ++frontEnd) {
            // Log and error are new for each front end, so a warning from one is not counted for
            // the next.
            tavik::test::LogCapture log;
            Error error;
            picojson::value json;
            if (frontEnd == 0) {
                json = tavik::ParseJsonFromString(tavik::Span<const char>(c.text.data(), c.text.size()), error);
            } else if (frontEnd == 1) {
                json = tavik::ParseJsonFromFile(path, error);
            } else {
                std::istringstream stream(c.text);
                json = tavik::ParseJsonFromStream(stream, error);
            }
            if (c.detail.empty()) {
                EXPECT_TRUE(error.IsOK()) << error.message;
                EXPECT_TRUE(json.is<picojson::object>());
                continue;
            }
            EXPECT_STREQ(error.message, "Failed to parse JSON stream.");
            EXPECT_TRUE(json.is<picojson::null>());
            // Comparing the whole list also rules out a second warning.
            EXPECT_EQ(log.Texts(LogChannel::Warning), std::vector<std::string>{"JSON parsing error: " + c.detail + "\n"});
        }
    }
}

}  // namespace json_utils_test
