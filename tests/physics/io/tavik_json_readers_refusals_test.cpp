// JSON an application hands the readers of scene descriptions and model files, and coordinate
// spaces it hands the debug server, that they must refuse (the table's rule is
// `ExpectEachRefused`'s): nesting past the limit, a key given twice, a second value, an enumeration
// integer that names no item.
#include <tavik/context.h>
#include <tavik/coordinate_space.h>
#include <tavik/debug_server.h>
#include <tavik/error.h>
#include <tavik/model_utils.h>
#include <tavik/prefab_import.h>
#include <tavik/span.h>

#include <support/misuse_table.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace tavik::tavik_json_readers_refusals_test {
namespace {

using test::Misuse;
using test::World;

// Far past the 128 levels that `kTooDeep` names, so a reader that recursed once per level and
// checked nothing would be likely to run out of stack rather than give a slightly different
// message. The row names below spell out 100,000 and have to follow if this changes.
constexpr int kHostileDepth = 100000;

// Opens one object per level under the same key and puts a number at the bottom. A depth of 2 with
// the key mesh would give {"mesh":{"mesh":1}}. Every brace is closed again, so depth alone is
// wrong with the JSON syntax.
std::string DeepObjects(const char* key) {
    std::string text;
    // The first piece is made a std::string because two character pointers cannot be joined with
    // +.
    for (int i = 0; i < kHostileDepth; ++i) text += std::string("{\"") + key + "\":";
    return text + "1" + std::string(kHostileDepth, '}');
}

// The innermost array is empty, so the depth is exactly `kHostileDepth`: a depth of 3 would give
// [[[]]].
std::string DeepArrays() { return std::string(kHostileDepth, '[') + std::string(kHostileDepth, ']'); }

// Alternates objects and arrays, so a reader that counted the two kinds apart would reach its
// limit at a different level than the message states. A depth of 4 would give
// {"actors":[{"actors":[null]}]}.
std::string DeepMixed() {
    std::string open, close;
    for (int i = 0; i < kHostileDepth; ++i) {
        open += i % 2 == 0 ? "{\"actors\":" : "[";
        // Closers are gathered in the order the levels open, the reverse of the order in which the
        // text needs them.
        close += i % 2 == 0 ? '}' : ']';
    }
    // Reading `close` backwards puts the innermost closer first. The depth is even, so the
    // innermost level is an array and null is its one element.
    return open + "null" + std::string(close.rbegin(), close.rend());
}

// Shared by all the deep rows, which is possible because it stops at the line number: the 129th
// opening bracket is character 129 in `DeepArrays` but character 1281 in `DeepObjects("actors")`,
// where each level takes ten characters.
const char* const kTooDeep = "nesting depth 129 exceeds the limit of 128 arrays and objects at line 1";

// A scene description read from a string: refused through the Error, nothing loaded; a value
// the record's reader refuses is also logged by it, as `logged`.
Misuse Description(const char* name, std::string text, const char* error, const char* logged = nullptr,
                   const char* warning = nullptr) {
    // The parameters take `logged` before `warning`, while the Misuse fields want the warning
    // first, so the two swap places here. A row that expects only a warning passes nullptr for
    // `logged`, as the "Banana" row does.
    return {name,
            [text = std::move(text)](World&, Error& e) {
                // The closure owns `text`, so the row can be run after `Description` has returned
                // and its argument is gone.
                const prefab::ScenePrefab read = prefab::ShallowLoadFromJsonString(text, e);
                // Many rows hold a rigid record that is wrong in one field only. An empty list
                // shows that such a record is not kept with the bad field left at a default.
                EXPECT_TRUE(read.actors.rigid.empty());
            },
            error, warning, logged};
}

// A JSON model file read from bytes: refused with "Failed to parse JSON stream." and one warning
// giving the parser's detail.
Misuse ModelFile(const char* name, std::string text, const char* warning) {
    // Unlike `Description`, the Error text is the same for every row here, and only the warning
    // tells one cause from another. A row without its warning would no longer show why the file
    // was refused.
    return {name,
            [text = std::move(text)](World&, Error& e) {
                // The span only points at the characters, which the closure keeps alive during the
                // call. The size is passed explicitly, so the reader is not told of the
                // terminating NUL.
                model_utils::LoadFromBytes(Span<const char>(text.data(), text.size()), MeshFileType::Native, e);
            },
            "Failed to parse JSON stream.", warning};
}

// The debug server of the world's context given `space`, optionally while started over TCP.
Misuse Space(const char* name, CoordinateSpace space, bool started, const char* warning) {
    // `SetCoordinateSpace` takes no Error, hence the nullptr for the expected error: the warning
    // is the only sign of refusal these rows can look for.
    return {name,
            [space, started](World& world, Error&) {
                DebugServer* server = world.context->GetDebugServer();
                // A failed ASSERT_TRUE returns from the closure, so the space is not set on a
                // server that did not start, where the expected warning would not apply.
                if (started) ASSERT_TRUE(server->Start(0));
                server->SetCoordinateSpace(space);
                // Stopped again so that the server does not go on running after its row.
                if (started) server->Stop();
            },
            nullptr, warning};
}

// Whole numbers given for an enumeration are looked up as items, and so is a string of digits: 140
// and "140" expect the same message. A fraction such as 4.5 is refused for its kind instead.
// Integer settings are stricter about strings, as maxIter refuses "4".
TEST(JsonReadersRefusals, HostileDescriptionsModelFilesAndCoordinateSpaces) {
    const std::string tetrahedron = R"({"mesh": {"nodesPerElement": 4, "coordinates": [0,0,0, 1,0,0, 0,1,0, 0,0,1],
                                        "connectivity": [0,1,2,3]}})";
    // The column in a duplicate key message is the one just after that key's colon. In {"actors":
    // {}, "actors": {}} the second key opens at column 16 and its colon is at 24, which gives 25.
    // For text after the value it is where that text begins, column 4 in "{} {}". Spaces inside
    // the raw strings count too, so indenting the second line of the twice-given "mass" row
    // differently changes its expected column 54.
    test::ExpectEachRefused({
        Description("description of 100,000 nested objects", DeepObjects("actors"), kTooDeep),
        Description("description of 100,000 nested arrays", DeepArrays(), kTooDeep),
        Description("description of 100,000 objects and arrays", DeepMixed(), kTooDeep),
        Description("description with a top-level key twice", R"({"actors": {}, "actors": {}})",
                    "duplicate key \"actors\" at line 1, column 25"),
        Description("description with a record key twice",
                    R"({"actors": {"rigid": [{"shape": "box.obj", "mass": 1,
                                              "mass": 2}]}})",
                    "duplicate key \"mass\" at line 2, column 54"),
        Description("description of two values", "{} {}", "text after the JSON value at line 1, column 4 near: {}"),
        Description("collider type 99", R"({"actors": {"rigid": [{"shape": "box.obj", "colliderType": 99}]}})",
                    "key \"colliderType\": Number 99 names no item of tavik::ColliderType.",
                    "json field 'colliderType': 'Number 99 names no item"),
        Description("integration method 140", R"({"scene": {"solver": {"integrationMethod": 140}}})",
                    "key \"integrationMethod\": Number 140 names no item of tavik::IntegrationMethod.",
                    "json field 'integrationMethod': 'Number 140 names no item"),
        Description("integration method \"140\"", R"({"scene": {"solver": {"integrationMethod": "140"}}})",
                    "key \"integrationMethod\": Number 140 names no item of tavik::IntegrationMethod.",
                    "json field 'integrationMethod': 'Number 140 names no item"),
        Description("friction model -1",
                    R"({"scene": {"solver": {"experimentalEval": {"frictionModel": -1}}}})",
                    "key \"frictionModel\": Number -1 names no item of tavik::CoulombFrictionModel.",
                    "json field 'frictionModel': 'Number -1 names no item"),
        // an enumeration name that names no item: the load is refused, and says so with the names
        Description("collider type \"Banana\"", R"({"actors": {"rigid": [{"shape": "box.obj", "colliderType": "Banana"}]}})",
                    "key \"colliderType\": the name \"Banana\" names no item of tavik::ColliderType, whose names are "
                    "None, Auto, Sphere, Box, Mesh, Plane, Sdf and PointCloud.",
                    nullptr, "Enum value 'Banana' not found, using default"),
        // a value of the wrong JSON kind for its field: what was found and what the field takes
        Description("maxIter 4.5", R"({"scene": {"solver": {"nonLinearSolver": {"maxIter": 4.5}}}})",
                    "key \"maxIter\": the number 4.5 where an integer in [-2147483648, 2147483647] is expected.",
                    "Failure while getting json field 'maxIter'"),
        Description("maxIter 1e10", R"({"scene": {"solver": {"linearSolver": {"maxIter": 10000000000}}}})",
                    "key \"maxIter\": the number 10000000000 where an integer in [-2147483648, 2147483647] is "
                    "expected.",
                    "Failure while getting json field 'maxIter'"),
        Description("maxIter \"4\"", R"({"scene": {"solver": {"nonLinearSolver": {"maxIter": "4"}}}})",
                    "key \"maxIter\": the string \"4\" where an integer in [-2147483648, 2147483647] is expected.",
                    "Failure while getting json field 'maxIter'"),
        Description("isStatic 1", R"({"actors": {"rigid": [{"shape": "box.obj", "isStatic": 1}]}})",
                    "key \"isStatic\": the number 1 where true or false is expected.",
                    "Failure while getting json field 'isStatic'"),
        Description("density \"heavy\"", R"({"actors": {"rigid": [{"shape": "box.obj", "density": "heavy"}]}})",
                    "key \"density\": the string \"heavy\" where a number or null is expected.",
                    "Failure while getting json field 'density'"),
        Description("density \"Infinity\"", R"({"actors": {"rigid": [{"shape": "box.obj", "density": "Infinity"}]}})",
                    "key \"density\": the string \"Infinity\" where a number or null is expected.",
                    "Failure while getting json field 'density'"),
        Description("scale as an object", R"({"actors": {"rigid": [{"shape": "box.obj", "scale": {"x": 1}}]}})",
                    "key \"scale\": an object where an array is expected.",
                    "Failure while getting json field 'scale'"),
        Description("gravity of strings", R"({"scene": {"gravity": ["0", 0, 0]}})",
                    "key \"gravity[0]\": the string \"0\" where a number is expected.",
                    "Failure while getting json field 'gravity'"),
        Description("layer 7", R"({"actors": {"rigid": [{"shape": "box.obj", "layer": 7}]}})",
                    "key \"layer\": the number 7 where a string is expected.",
                    "Failure while getting json field 'layer'"),
        Description("collider type 4.5", R"({"actors": {"rigid": [{"shape": "box.obj", "colliderType": 4.5}]}})",
                    "key \"colliderType\": the number 4.5 where a string is expected.",
                    "Failure while getting json field 'colliderType'"),
        ModelFile("model file of 100,000 nested objects", DeepObjects("mesh"), kTooDeep),
        ModelFile("model file of 100,000 nested arrays", DeepArrays(), kTooDeep),
        ModelFile("model file with a key twice", R"({"mesh": {}, "mesh": {}})",
                  "duplicate key \"mesh\" at line 1, column 21"),
        ModelFile("model file of two values", tetrahedron + " {}", "text after the JSON value at line 2"),
        Space("axes that name no frame", {CoordinateSpaceAxes(0), 1.0}, false,
              "DebugServer::SetCoordinateSpace refused (axes 0, unitsPerMeter 1): CoordinateSpaceAxes must map X, Y, "
              "and Z to three different orthogonal directions. The coordinate space is unchanged."),
        Space("units that are not a number", {CoordinateSpaceAxes::RUB, std::nan("")}, false,
              "(axes 336, unitsPerMeter nan): CoordinateSpace::unitsPerMeter must be finite and greater than zero."),
        Space("negative units", {CoordinateSpaceAxes::RUB, -2.0}, false,
              "CoordinateSpace::unitsPerMeter must be finite and greater than zero."),
        Space("a space set while started", {CoordinateSpaceAxes::FLU, 1.0}, true,
              "DebugServer::SetCoordinateSpace must be called before Start(). The coordinate space is unchanged."),
    });
}

// However long the refused text, the message quotes little of it.
TEST(JsonReadersRefusals, MessagesQuoteLittleOfTheText) {
    // The texts fail in different ways: two by nesting, one at a word that is no JSON value, one
    // at text after a complete value. The shortest has 200,000 characters, so a message that
    // quoted its input unshortened would break the bound at once.
    for (const std::string& text : {DeepArrays(), DeepObjects("actors"), "{\"actors\": " + std::string(200000, 'x'),
                                    "{} " + std::string(200000, '[')}) {
        // A new Error for each text, since one that already holds a failure keeps its first
        // message and would hide the later ones.
        Error error;
        prefab::ShallowLoadFromJsonString(text, error);
        ASSERT_FALSE(error.IsOK());
        // The bound applies to the whole message, its fixed words included, and not just to the
        // quoted part.
        EXPECT_LT(std::string(error.message).size(), 200u) << error.message;
    }
}

// What the library writes reads back: a scene description of every list and setting at its
// default, and of an enumeration given by its number where that names an item.
TEST(JsonReadersRefusals, WhatTheLibraryWritesReadsBack) {
    // One Error passes through all three calls. The checks between them show whether the first
    // read, the save or the second read failed.
    Error error;
    prefab::ScenePrefab prefab = prefab::ShallowLoadFromJsonString(
        R"({"scene": {"solver": {"integrationMethod": 0}}, "actors": {"rigid": [{"shape": "box.obj"}]}})", error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const DynamicString written = prefab::SaveToJsonString(prefab, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    // The view is given the written length explicitly, so the reader gets exactly the characters
    // that were saved.
    const prefab::ScenePrefab back =
        prefab::ShallowLoadFromJsonString(std::string_view(written.data(), written.size()), error);
    EXPECT_TRUE(error.IsOK()) << error.message;
    // Only the number of records is compared. The point is that the strict reader accepts every
    // field the writer puts out, so a default written in a form it refuses would fail above.
    EXPECT_EQ(back.actors.rigid.size(), 1u);
}

}  // namespace
}  // namespace tavik::tavik_json_readers_refusals_test
