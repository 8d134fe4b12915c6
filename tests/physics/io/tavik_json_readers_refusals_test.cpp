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

constexpr int kHostileDepth = 100000;

std::string DeepObjects(const char* key) {
    std::string text;
    for (int i = 0; i < kHostileDepth; ++i) text += std::string("{\"") + key + "\":";
    return text + "1" + std::string(kHostileDepth, '}');
}

std::string DeepArrays() { return std::string(kHostileDepth, '[') + std::string(kHostileDepth, ']'); }

std::string DeepMixed() {
    std::string open, close;
    for (int i = 0; i < kHostileDepth; ++i) {
        open += i % 2 == 0 ? "{\"actors\":" : "[";
        close += i % 2 == 0 ? '}' : ']';
    }
    return open + "null" + std::string(close.rbegin(), close.rend());
}

const char* const kTooDeep = "nesting depth 129 exceeds the limit of 128 arrays and objects at line 1";

// A scene description read from a string: refused through the Error, nothing loaded; a value
// the record's reader refuses is also logged by it, as `logged`.
Misuse Description(const char* name, std::string text, const char* error, const char* logged = nullptr) {
    return {name,
            [text = std::move(text)](World&, Error& e) {
                const prefab::ScenePrefab read = prefab::ShallowLoadFromJsonString(text, e);
                EXPECT_TRUE(read.actors.rigid.empty());
            },
            error, nullptr, logged};
}

// A JSON model file read from bytes: refused with "Failed to parse JSON stream." and one warning
// giving the parser's detail.
Misuse ModelFile(const char* name, std::string text, const char* warning) {
    return {name,
            [text = std::move(text)](World&, Error& e) {
                model_utils::LoadFromBytes(Span<const char>(text.data(), text.size()), MeshFileType::Native, e);
            },
            "Failed to parse JSON stream.", warning};
}

// The debug server of the world's context given `space`, optionally while started over TCP.
Misuse Space(const char* name, CoordinateSpace space, bool started, const char* warning) {
    return {name,
            [space, started](World& world, Error&) {
                DebugServer* server = world.context->GetDebugServer();
                if (started) ASSERT_TRUE(server->Start(0));
                server->SetCoordinateSpace(space);
                if (started) server->Stop();
            },
            nullptr, warning};
}

TEST(JsonReadersRefusals, HostileDescriptionsModelFilesAndCoordinateSpaces) {
    const std::string tetrahedron = R"({"mesh": {"nodesPerElement": 4, "coordinates": [0,0,0, 1,0,0, 0,1,0, 0,0,1],
                                        "connectivity": [0,1,2,3]}})";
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
    for (const std::string& text : {DeepArrays(), DeepObjects("actors"), "{\"actors\": " + std::string(200000, 'x'),
                                    "{} " + std::string(200000, '[')}) {
        Error error;
        prefab::ShallowLoadFromJsonString(text, error);
        ASSERT_FALSE(error.IsOK());
        EXPECT_LT(std::string(error.message).size(), 200u) << error.message;
    }
}

// What the library writes reads back: a scene description of every list and setting at its
// default, and of an enumeration given by its number where that names an item.
TEST(JsonReadersRefusals, WhatTheLibraryWritesReadsBack) {
    Error error;
    prefab::ScenePrefab prefab = prefab::ShallowLoadFromJsonString(
        R"({"scene": {"solver": {"integrationMethod": 0}}, "actors": {"rigid": [{"shape": "box.obj"}]}})", error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const DynamicString written = prefab::SaveToJsonString(prefab, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const prefab::ScenePrefab back =
        prefab::ShallowLoadFromJsonString(std::string_view(written.data(), written.size()), error);
    EXPECT_TRUE(error.IsOK()) << error.message;
    EXPECT_EQ(back.actors.rigid.size(), 1u);
}

}  // namespace
}  // namespace tavik::tavik_json_readers_refusals_test
