/*
 * Checks how models are loaded and saved, through files in a scratch folder and through byte spans
 * in memory, in JSON, HDF5 and OFF form. The tests pass a model or a piece of text through the
 * model functions with an Error, then compare the returned data and the exact message, so
 * rewording a message means editing the tables here. The checked loaders correct and validate what
 * they read and still return it when validation fails, while the unchecked one stops after
 * reading. An Error that already holds a failure blocks later work, so cases expected to fail get
 * an Error of their own.
 */
#include <gtest/gtest.h>
#include <tavik_core/geometry/model_utils.h>

#include "support/log_capture.h"
#include "support/model_samples.h"
#include "support/scratch_dir.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>

namespace model_utils_test {

using namespace tavik;
namespace fs = std::filesystem;

// A fresh folder unique to the process, removed with the fixture.
class ModelFiles : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return _scratch.File(name); }
    // The stream is a temporary, so it is flushed and closed at the end of this statement and a
    // load on the next line sees the whole text.
    void Write(const std::string& name, const std::string& text) const { std::ofstream(Path(name)) << text; }
    // Gives an empty string when the file cannot be opened, since the iterators then meet the end
    // at once.
    static std::string Read(const std::string& path) {
        std::ifstream in(path);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Counts the direct entries of the scratch folder without descending, so a subfolder counts as
    // one. A temporary file left beside a saved model would raise the number.
    size_t NumFiles() const { return size_t(std::distance(fs::directory_iterator(_scratch.Path()), fs::directory_iterator())); }

    // GoogleTest builds a new fixture for each test, so the counts from NumFiles cover just the
    // files that the running test made.
    test::ScratchDir _scratch{"tavik_model_utils"};
};

// Maps success to an empty string, so that one message column in a table can describe both passing
// and failing cases.
std::string Message(const Error& error) { return error.IsOK() ? "" : error.message; }

TEST_F(ModelFiles, ReflectedJsonRoundTripKeepsEveryField) {
    const ModelData model = test::FullTetModel();
    Error error;
    model::SaveToFile(model, Path("full.json"), FileFormat::Json, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    EXPECT_EQ(NumFiles(), 1u);  // no temporary left behind
    const ModelData back = model::LoadFromFile(Path("full.json"), error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    test::ExpectSameModel(back, model);

    // saving a view writes the same text
    model::SaveToFile(ModelDataView(model), Path("view.json"), FileFormat::Json, error);
    EXPECT_EQ(Read(Path("view.json")), Read(Path("full.json")));
}

TEST_F(ModelFiles, ExperimentalFlagNeverTravelsInJson) {
    ModelData model;
    // The flag is set before saving, so its absence from the text and its false value after
    // loading show that it was dropped, not that it was unset all along.
    model.experimentalDataDetected = true;
    Error error;
    const DynamicString text = model::SaveToJsonString(model, error);
    EXPECT_EQ(std::string(text).find("experimentalDataDetected"), std::string::npos);
    // The model holds no shape, which the checked loader would report as an error. The unchecked
    // one lets the empty model through.
    const ModelData back = model::LoadFromBytesUnchecked(Span<const char>(text.data(), text.size()), MeshFileType::Native, error);
    ASSERT_TRUE(error.IsOK());
    EXPECT_FALSE(back.experimentalDataDetected);
    EXPECT_FALSE(back.mesh || back.box || back.sdf);
}

struct FlatCase {
    const char* name;
    const char* json;
    const char* message;
};

TEST(ModelJsonFlatLayout, ReadsAndRefusesLikeOlderFiles) {
    // The rows without an element size are read as four nodes per element: five connectivity
    // entries are refused because 5 is not a multiple of 4. The first row states 3, so its three
    // entries make one triangle. A value of the wrong type gives a message of its own here,
    // different from the one for the nested layout.
    const FlatCase cases[] = {
        {"one triangle", R"({"element_size": 3, "coordinates": [0,0,0, 1,0,0, 0,1,0], "connectivity": [0,1,2]})", ""},
        {"element size 2", R"({"element_size": 2, "coordinates": [0,0,0, 1,0,0], "connectivity": [0,1]})",
         "Invalid element size."},
        {"empty coordinates", R"({"coordinates": [], "connectivity": [0,1,2,3]})",
         "Connectivity and coordinates arrays must not be empty."},
        {"coordinates in pairs", R"({"coordinates": [0,0,0,1], "connectivity": [0,1,2,3]})",
         "Coordinates array must have 3 values per node."},
        {"connectivity of 5", R"({"coordinates": [0,0,0], "connectivity": [0,1,2,3,4]})",
         "Connectivity array length must be a multiple of the element size."},
        {"a string for a number", R"({"coordinates": ["x"], "connectivity": [0,1,2,3]})", "Failed to parse JSON model file"},
    };
    for (const FlatCase& c : cases) {
        Error error;
        // The span length comes from strlen, so the terminating zero is not part of the JSON.
        // Skipping validation keeps the messages in the table those of the reader.
        const ModelData model = model::LoadFromBytesUnchecked(Span<const char>(c.json, std::strlen(c.json)),
                                                              MeshFileType::Native, error);
        EXPECT_EQ(Message(error), c.message) << c.name;
        // A refused flat file must not leave a half-filled mesh behind.
        if (!error.IsOK()) {
            EXPECT_FALSE(model.mesh.has_value()) << c.name;
        }
    }
}

// The single blending entry is deliberately too short, with two weights where two per node are
// expected. The load therefore ends in an error, yet the other parts must still arrive converted.
TEST(ModelJsonFlatLayout, ConvertsEveryPart) {
    const char* json = R"({"coordinates": [0,0,0, 1,0,0, 0,1,0, 0,0,1], "connectivity": [0,1,2,3],
        "mesh": {"nodesPerElement": 3},
        "weights": [1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1], "indices": [0,1,2,3, 0,1,2,3, 0,1,2,3, 0,1,2,3],
        "visual_element_size": 7, "visual_coordinates": [0,0,0, 1,0,0, 0,1,0], "visual_connectivity": [0,1,2],
        "embedding_weights": [1,0,0,0, 0,1,0,0, 0,0,1,0], "embedding_indices": [0,1,2,3, 0,1,2,3, 0,1,2,3],
        "blending_data": [{"bone_subset": "arm", "weights": [1,0], "indices": [4,5]}],
        "constrained_nodes": [3, 1]})";
    Error error;
    const ModelData model = model::LoadFromBytes(Span<const char>(json, std::strlen(json)), MeshFileType::Native, error);
    EXPECT_STREQ(error.message, "Mesh blending weights array length is incorrect. Expected 2 values per node.");
    ASSERT_TRUE(model.mesh.has_value());
    EXPECT_EQ(model.mesh->nodesPerElement, 4);  // "mesh" is ignored in the flat layout
    ASSERT_TRUE(model.mesh->skinning.has_value());
    // Sixteen weights over four nodes make 4 per node. The visual mesh below gets the same from
    // twelve embedding weights over three nodes.
    EXPECT_EQ(model.mesh->skinning->weightsPerNode, 4);
    ASSERT_TRUE(model.visualMesh && model.visualMesh->skinning);
    // The stated visual element size of 7 has no effect, as a visual mesh is made of triangles.
    EXPECT_EQ(model.visualMesh->nodesPerElement, 3);
    EXPECT_EQ(model.visualMesh->skinning->weightsPerNode, 4);
    ASSERT_TRUE(model.blending.has_value());
    EXPECT_EQ(std::string((*model.blending)[0].sourceShape), "arm");
    EXPECT_EQ((*model.constrainedNodes)[0], 1);  // sorted by the correction

    // Indices without weights give no skinning at all and no error, even though two entries could
    // not cover four nodes.
    const char* noWeights = R"({"coordinates": [0,0,0, 1,0,0, 0,1,0, 0,0,1], "connectivity": [0,1,2,3], "indices": [0,1]})";
    Error clean;
    const ModelData bare = model::LoadFromBytesUnchecked(Span<const char>(noWeights, std::strlen(noWeights)),
                                                         MeshFileType::Native, clean);
    EXPECT_TRUE(clean.IsOK());
    EXPECT_FALSE(bare.mesh->skinning.has_value());
}

TEST(ModelBytes, FailuresOfTheFrontDoor) {
    const struct {
        const char* name;
        std::string bytes;
        // Kept as an int and cast at the call, so that a row can pass 5, which is refused as a
        // file type.
        int type;
        const char* message;
    } cases[] = {
        {"empty", "", 0, "Zero byte file data"},
        {"empty ply", "", 1, "Zero byte file data"},
        {"type 5", "{}", 5, "Invalid MeshFileType"},
        {"not json", "{\"mesh\": ", 0, "Failed to parse JSON stream."},
        {"top-level array", "[1, 2]", 0, "Failed to load model file."},
        {"string for a number", R"({"mesh": {"nodesPerElement": "x"}})", 0, "Failed to load model file."},
        {"unknown keys", R"({"colour": 3, "sphere": {"center": [0,0,0], "radius": 1}})", 0, ""},
        {"trailing text", R"({"sphere": {"center": [0,0,0], "radius": 1}} trailing)", 0, "Failed to parse JSON stream."},
        {"key twice", R"({"sphere": {"center": [0,0,0], "radius": 1, "radius": 2}})", 0, "Failed to parse JSON stream."},
    };
    // Empty input is refused with the same message for types 0 and 1. Broken text, text after the
    // closing brace and a repeated key fail in parsing, while well-formed JSON of the wrong shape
    // fails later with another message. Unknown keys are skipped without an error.
    for (const auto& c : cases) {
        // Created anew for each case, so the count of one warning below belongs to this load
        // alone.
        test::LogCapture log;
        Error error;
        const ModelData model = model::LoadFromBytes(Span<const char>(c.bytes.data(), c.bytes.size()),
                                                     static_cast<MeshFileType>(c.type), error);
        EXPECT_EQ(Message(error), c.message) << c.name;
        if (std::string(c.message) == "Failed to parse JSON stream.") {
            ASSERT_EQ(log.Texts(LogChannel::Warning).size(), 1u);
            // Searching backwards from position 0 can match only at the start, so this tests the
            // prefix and leaves the parser's own wording free. The detail goes to the log, while
            // the Error carries the general message.
            EXPECT_EQ(log.Texts(LogChannel::Warning)[0].rfind("JSON parsing error: ", 0), 0u);
            EXPECT_FALSE(model.mesh || model.sphere);
        }
    }
}

// The HDF5 ending is matched by case, so ".H5" falls through to JSON, whereas ".OFF" in capitals
// still picks the OFF reader. A path with no ending is read as JSON too.
TEST_F(ModelFiles, ReaderChosenByTheEndOfThePath) {
    const std::string sphere = R"({"sphere": {"center": [1,2,3], "radius": 0.5}})";
    const std::string off = "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n";
    Write("upper.H5", sphere);  // not HDF5: read as JSON
    Write("mesh.OFF", off);
    Write("model", sphere);
    Error error;
    EXPECT_TRUE(model::LoadFromFile(Path("upper.H5"), error).sphere.has_value());
    EXPECT_EQ(model::LoadFromFile(Path("mesh.OFF"), error).mesh->nodesPerElement, 3);
    EXPECT_TRUE(model::LoadFromFile(Path("model"), error).sphere.has_value());
    EXPECT_TRUE(error.IsOK()) << error.message;

    Error missing;
    model::LoadFromFile(Path("missing.json"), missing);
    EXPECT_STREQ(missing.message, "Unable to open file.");
    // The two absent files give different messages because the ending picks the reader before the
    // file is opened.
    Error absentHdf5;
    model::LoadFromFile(Path("absent.h5"), absentHdf5);
    EXPECT_STREQ(absentHdf5.message, "File not found");
}

TEST_F(ModelFiles, LoadReturnsTheDataWithTheValidationError) {
    Write("bad.json", R"({"sphere": {"center": [0,0,0], "radius": -1}})");
    Error error;
    const ModelData model = model::LoadFromFile(Path("bad.json"), error);
    EXPECT_STREQ(error.message, "Implicit sphere radius must be greater than zero.");
    // The rejected radius of -1 must still be in the returned model, so callers have to look at
    // the error and not at whether a shape is present.
    ASSERT_TRUE(model.sphere.has_value());
    EXPECT_EQ(model.sphere->radius, -1.0f);
}

TEST_F(ModelFiles, SavingCreatesDirectoriesAndRefusesUnknownFormats) {
    ModelData model;
    model.sphere = Sphere{{0, 0, 0}, 1};
    Error error;
    model::SaveToFile(model, Path("a/b/c/model.json"), FileFormat::Json, error);
    EXPECT_TRUE(error.IsOK());
    EXPECT_TRUE(fs::exists(Path("a/b/c/model.json")));
    Error unknown;
    model::SaveToFile(model, Path("d/e/model.json"), static_cast<FileFormat>(7), unknown);
    EXPECT_STREQ(unknown.message, "Unknown file format");
    // Folders are made before the format is examined, so a refused format still leaves "d/e"
    // behind.
    EXPECT_TRUE(fs::is_directory(Path("d/e")));
}

TEST_F(ModelFiles, FailedSaveLeavesTheEarlierFileIntact) {
    ModelData good;
    good.sphere = Sphere{{0, 0, 0}, 1};
    ModelData bad = good;
    bad.sphere->radius = std::numeric_limits<float>::infinity();  // no JSON form
    ModelData badSdf = good;
    // The sphere copied from the good model satisfies the shape check, so the grid is what fails.
    // With no values and a product of 0 * 2 * 2 = 0 the value count would agree, which leaves the
    // dimensions as the reason.
    badSdf.sdf.emplace().dims = {0, 2, 2};
    const struct {
        const char* name;
        FileFormat format;
        const ModelData* model;
        const char* message;
    } cases[] = {
        // an invalid model is refused by its first failed check before anything is written
        {"model.json", FileFormat::Json, &bad, "Implicit sphere data contains non-finite values."},
        {"model.h5", FileFormat::Hdf5, &badSdf, "Model SDF has invalid dimensions. The minimum is 2x2x2."},
    };
    // Each target first receives a good model. The failed save over it must leave the same bytes,
    // and a reload must still give radius 1.
    for (const auto& c : cases) {
        const std::string path = Path(c.name);
        Error first;
        model::SaveToFile(good, path, c.format, first);
        ASSERT_TRUE(first.IsOK()) << c.name;
        const std::string before = Read(path);
        Error error;
        model::SaveToFile(*c.model, path, c.format, error);
        EXPECT_STREQ(error.message, c.message) << c.name;
        EXPECT_EQ(Read(path), before) << c.name;
        Error reload;
        const ModelData back = model::LoadFromFile(path, reload);
        ASSERT_TRUE(back.sphere.has_value()) << c.name;
        EXPECT_EQ(back.sphere->radius, 1.0f) << c.name;
    }
    EXPECT_EQ(NumFiles(), 2u);  // the two targets, no temporary
}

TEST(ModelFrontDoor, ErrorHeldOnEntryDoesNothing) {
    Error held;
    held.SetFirstError("earlier", "f", 1);
    const char bytes[] = "{}";
    EXPECT_FALSE(model::LoadFromBytes(Span<const char>(bytes, 2), MeshFileType::Native, held).mesh.has_value());
    EXPECT_TRUE(model::SaveToJsonString(ModelData(), held).empty());
    // Saving normally creates missing folders, so finding none afterwards shows that the call
    // returned before touching the disk.
    model::SaveToFile(ModelData(), "/nonexistent/should/not/be/made.json", FileFormat::Json, held);
    EXPECT_FALSE(fs::exists("/nonexistent/should"));
    EXPECT_STREQ(held.message, "earlier");
}

}  // namespace model_utils_test
