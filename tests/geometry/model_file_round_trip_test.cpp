// A model that loads (auto-corrected, then validated) saves in either file form and loads back
// equal field by field: the corrections a load makes are already made in what it saved.
#include <tavik_core/geometry/model_utils.h>

#include "support/model_samples.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace model_file_round_trip_test {

using namespace tavik;
namespace fs = std::filesystem;

// one tetrahedron with a grid of signed distances, its negative values in a smaller box
std::string TetWithSdf(const std::string& transform) {
    // The transform text is spliced in after the last sdf member, so it must begin with a comma,
    // and the closing braces follow it. The last of the 2 * 2 * 2 values, the only negative one,
    // has the highest index on each axis, towards the corner that negativeValueBounds covers.
    return R"({"mesh": {"nodesPerElement": 4, "coordinates": [0,0,0, 1,0,0, 0,1,0, 0,0,1], "connectivity": [0,1,2,3]},
 "sdf": {"dims": [2,2,2], "values": [1,1,1,1,1,1,1,-1], "bounds": {"min": [0,0,0], "max": [1,1,1]},
 "negativeValueBounds": {"min": [0.5,0.5,0.5], "max": [1,1,1]})" +
           transform + "}}";
}

ModelData Loaded(const std::string& text) {
    Error error;
    ModelData model = model::LoadFromBytes(Span<const char>(text.data(), text.size()), MeshFileType::Native, error);
    // An ASSERT cannot be used in a function that returns a value, so a failed load is recorded
    // and the test carries on with whatever model came back.
    EXPECT_TRUE(error.IsOK()) << error.message;
    return model;
}

TEST(ModelFileRoundTrip, ACorrectedModelSavesAndReloadsEqualInBothForms) {
    // The rotations vary in length and sign. (0, 0, 3, 4) has length 5 and the unit form (0, 0,
    // 0.6, 0.8), which floats hold only approximately, so a correction that shifted it again on
    // reload would show up.
    const struct {
        const char* name;
        ModelData model;
    } cases[] = {
        {"every field", test::FullTetModel()},
        {"grid rotation (0, 0, 0, 2)", Loaded(TetWithSdf(R"(, "rotation": [0,0,0,2])"))},
        {"grid rotation (0, 0, 0, -2)", Loaded(TetWithSdf(R"(, "rotation": [0,0,0,-2])"))},
        {"grid rotation (0, 0, 0, -1)", Loaded(TetWithSdf(R"(, "rotation": [0,0,0,-1])"))},
        {"grid rotation (0, 0, 3, 4)", Loaded(TetWithSdf(R"(, "rotation": [0,0,3,4])"))},
        {"grid rotation (0, 0, 1e-3, 2)", Loaded(TetWithSdf(R"(, "rotation": [0,0,1e-3,2])"))},
        {"grid scale 1, no translation", Loaded(TetWithSdf(R"(, "scale": [1,1,1], "translation": [0,0,0])"))},
        {"box rotation (0, 0, 0, -2)",
         Loaded(R"({"box": {"center": [0,0,0], "halfExtents": [1,1,1], "rotation": [0,0,0,-2]}})")},
        {"plane normal (0, 0, 3)", Loaded(R"({"plane": {"normal": [0,0,3], "distance": 1}})")},
    };
    const test::ScratchDir scratch("tavik_model_file_round_trip");
    for (const auto& c : cases) {
        for (const FileFormat format : {FileFormat::Json, FileFormat::Hdf5}) {
            SCOPED_TRACE(std::string(c.name) + (format == FileFormat::Json ? ", JSON" : ", HDF5"));
            // The two file names are reused by every case, so each save replaces the file of the
            // case before.
            const std::string path = scratch.File(format == FileFormat::Json ? "model.json" : "model.h5");
            Error error;
            model::SaveToFile(c.model, path, format, error);
            // Stopping here matters, since reading on after a failed save could pick up the
            // previous case's file.
            ASSERT_TRUE(error.IsOK()) << error.message;
            const ModelData back = model::LoadFromFile(path, error);
            ASSERT_TRUE(error.IsOK()) << error.message;
            // The expected value is the model as it was saved, without another correction, so
            // loading must leave an already corrected model unchanged.
            test::ExpectSameModel(back, c.model);
        }
    }
}

}  // namespace model_file_round_trip_test
