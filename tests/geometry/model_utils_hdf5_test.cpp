/*
 * Checks the HDF5 form of a model from both ends: models saved through the model functions are
 * reloaded and compared, and files built group by group through GroupWriter stand for layouts the
 * saver itself is not asked to write. The fixture gives each test a scratch directory, and the
 * free helpers write the shared mesh and material groups, so a case adds just the attribute or
 * dataset it is about. A writer is destroyed before its file is loaded, and a log capture is
 * opened after the writing, so the warnings it counts come from the load or save under test. The
 * remaining tests cover blending order, empty meshes, data lost on overwrite, and failures in
 * probing and writing.
 */
#include <gtest/gtest.h>
#include <tavik_core/geometry/model_utils.h>
#include <tavik_core/geometry/model_utils_hdf5.h>
#include <tavik_core/utils/group_rw_h5.h>

#include "support/log_capture.h"
#include "support/model_samples.h"
#include "support/scratch_dir.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace model_utils_hdf5_test {

using namespace tavik;
namespace fs = std::filesystem;

// Fixture whose paths all lie in one scratch directory. A test may therefore use plain names such
// as "full.h5", as long as it does not use one name for two different files.
class ModelHdf5 : public ::testing::Test {
protected:
    // Turns a bare file name into a path inside the scratch directory; the file itself need not
    // exist, which the test with "missing.h5" relies on.
    std::string Path(const std::string& name) const { return _scratch.File(name); }

    // A file written group by group through the writer, for the layouts older tools wrote.
    std::string WriteRaw(const std::string& name, const std::function<void(GroupWriter&, Error&)>& write) const {
        // One Error collects the result of creating the writer and of each call made in the
        // callback, and it is checked once at the end. A failed creation skips the callback but
        // still shows up in that check.
        Error error;
        {
            // The block around the writer ends its life before the error is read and the path is
            // handed out, so a test that loads the file does not compete with an open writer.
            std::unique_ptr<GroupWriter> writer = CreateGroupWriterHDF5(Path(name), error);
            if (writer) write(*writer, error);
        }
        EXPECT_TRUE(error.IsOK()) << error.message;
        return Path(name);
    }

    // Belongs to the fixture object, and GoogleTest makes a new fixture object for each test, so
    // no test sees files that another one wrote.
    test::ScratchDir _scratch{"tavik_model_h5"};
};

// What `h5dump` prints about the file's structure and values.
std::string H5Dump(const std::string& path) {
    // Stays empty when the pipe cannot be opened; a search for an expected item then fails and
    // prints the empty dump.
    std::string out;
    // Stderr is merged into the captured text, so if h5dump is not installed or rejects the file,
    // its complaint appears in the failure message. The unique_ptr calls pclose on each way out.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(("h5dump " + path + " 2>&1").c_str(), "r"), pclose);
    if (!pipe) return out;
    // The output is gathered in blocks of up to 4096 bytes, and fread returning 0 ends the loop.
    // Appending by length means that a block needs no terminator.
    std::array<char, 4096> buffer;
    while (size_t n = fread(buffer.data(), 1, buffer.size(), pipe.get())) out.append(buffer.data(), n);
    return out;
}

// Writes four nodes as a 4 x 3 dataset and no connectivity. The group is left when the local
// handle goes out of scope, so whatever the caller enters next becomes a sibling of "mesh" and not
// a child.
void WriteMeshGroup(GroupWriter& w, Error& e) {
    auto mesh = w.EnterGroup("mesh", e);
    const float coordinates[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    const uint64_t dims[] = {4, 3};
    w.WriteDataSet("coordinates", coordinates, dims, e);
}

// Runs the callback while the "material" handle is alive, so attributes and datasets it writes
// land in that group. The mesh is written first to give each material case the same surroundings.
void WriteMaterial(GroupWriter& w, Error& e, const std::function<void(GroupWriter&, Error&)>& fill) {
    WriteMeshGroup(w, e);
    auto material = w.EnterGroup("material", e);
    fill(w, e);
}

// Passes the characters with an explicit length, since a string_view need not end in a zero byte.
void WriteTypeName(GroupWriter& w, Error& e, const char* attribute, std::string_view name) {
    w.WriteStringAttribute(attribute, Span<const char>(name.data(), name.size()), e);
}

// The reload proves that saver and loader agree with each other; the dump proves the layout
// independently, because a name misspelt in both would still survive a round trip.
TEST_F(ModelHdf5, RoundTripKeepsEveryFieldAndH5dumpShowsTheDatasets) {
    const ModelData model = test::FullTetModel();
    Error error;
    model::SaveToFile(model, Path("full.h5"), FileFormat::Hdf5, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const ModelData back = model::LoadFromFile(Path("full.h5"), error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    test::ExpectSameModel(back, model);
    // A file produced by the saver itself must not be taken for one that holds experimental
    // groups.
    EXPECT_FALSE(back.experimentalDataDetected);

    const std::string dump = H5Dump(Path("full.h5"));
    // Each dataspace is printed as current size / maximum size. The sample has 8 nodes of 3
    // coordinates and 5 tetrahedra of 4 nodes, hence ( 8, 3 ) and ( 5, 4 ).
    for (const char* item :
         {"GROUP \"mesh\"", "DATASET \"coordinates\"", "DATASPACE  SIMPLE { ( 8, 3 ) / ( 8, 3 ) }", "DATASET \"connectivity\"",
          "DATASPACE  SIMPLE { ( 5, 4 ) / ( 5, 4 ) }", "GROUP \"skinning\"", "GROUP \"visual_mesh\"", "GROUP \"embedding\"",
          "GROUP \"blending\"", "GROUP \"zeta\"", "DATASET \"constrained_nodes\"", "GROUP \"sdf\"", "DATASET \"grid\"",
          "DATASPACE  SIMPLE { ( 2, 2, 2 ) / ( 2, 2, 2 ) }", "ATTRIBUTE \"grid_min\"", "ATTRIBUTE \"collider_max\"",
          "ATTRIBUTE \"rotation\"", "GROUP \"material\"", "ATTRIBUTE \"type\"", "\"LinearElastic\"", "\"Fast\"",
          "DATASET \"youngs_modulus\"", "DATASET \"poisson_ratio\""})
        EXPECT_NE(dump.find(item), std::string::npos) << item << "\n" << dump;
    // The sample's material is linear elastic, so a stiffness for another material type must be
    // left out of the file and not written as an empty dataset.
    EXPECT_EQ(dump.find("DATASET \"arap_stiffness\""), std::string::npos);
}

// Optional parts that are absent must leave no empty groups behind, as a reader could mistake
// those for present data.
TEST_F(ModelHdf5, OneTetrahedronGivesOnlyTheMeshGroup) {
    ModelData model;
    model.mesh = test::OneTetrahedron();
    Error error;
    model::SaveToFile(model, Path("tet.h5"), FileFormat::Hdf5, error);
    std::unique_ptr<GroupReader> reader = CreateGroupReaderHDF5(Path("tet.h5"), error);
    ASSERT_TRUE(reader);
    const DynamicArray<std::string> groups = reader->ListGroups(error);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0], "mesh");
    auto mesh = reader->EnterGroup("mesh", error);
    // Sizes are taken from opposite ends of the two shapes: four rows of coordinates, and four
    // columns of connectivity for one tetrahedron.
    EXPECT_EQ(reader->GetDataSetDims("coordinates", error)[0], 4u);
    EXPECT_EQ(reader->GetDataSetDims("connectivity", error)[1], 4u);
    // With the mesh group entered, the listing is relative to it, so zero means that no skinning
    // subgroup was written.
    EXPECT_EQ(reader->ListGroups(error).size(), 0u);
    // The group handle is released before the reader it was obtained from, and both are gone
    // before the file is opened again by the loader.
    mesh = {};
    reader.reset();
    const ModelData back = model::LoadFromFileUnchecked(Path("tet.h5"), error);
    ASSERT_TRUE(error.IsOK());
    EXPECT_EQ(back.mesh->nodesPerElement, 4);
    EXPECT_FALSE(back.visualMesh || back.sdf || back.material || back.mesh->skinning);
}

// Feeds the bytes of a saved file to the in-memory loader. A model with just a box is enough, and
// also shows that a mesh is not required for saving or loading.
TEST_F(ModelHdf5, ImagesInMemoryLoadLikeFiles) {
    ModelData model;
    model.box.emplace().halfExtents = {1, 2, 3};
    Error error;
    model::SaveToFile(model, Path("box.h5"), FileFormat::Hdf5, error);
    std::ifstream in(Path("box.h5"), std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Native is passed for a complete HDF5 image, with no file name or extension from which the
    // form could be told.
    const ModelData back = model::LoadFromBytes(Span<const char>(bytes.data(), bytes.size()), MeshFileType::Native, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    test::ExpectSameModel(back, model);
}

// One file layout with its expected outcome. A case expecting an error leaves the check empty, as
// there is no loaded model to look at.
struct DeprecatedCase {
    const char* name;
    std::function<void(GroupWriter&, Error&)> write;
    const char* message;       // "" when the file loads
    const char* warningStart;  // "" when nothing is logged on the warning channel
    std::function<void(const ModelData&)> check;
};

// Each row writes one older or malformed layout and states the error, the warning or the loaded
// value it must lead to. Some old spellings load silently, others load with a deprecation warning,
// and others are refused, so the message and the warning are checked for each row.
TEST_F(ModelHdf5, OlderNamesAndEncodings) {
    const DeprecatedCase cases[] = {
        {"lower-case type", [](GroupWriter& w, Error& e) { WriteMaterial(w, e, [](GroupWriter& w, Error& e) { WriteTypeName(w, e, "type", "neohookean"); }); },
         "", "", [](const ModelData& m) { EXPECT_EQ(m.material->type, SoftMaterialType::NeoHookean); }},
        {"former name", [](GroupWriter& w, Error& e) { WriteMaterial(w, e, [](GroupWriter& w, Error& e) { WriteTypeName(w, e, "type", "StableNeoHookean"); }); },
         "", "", [](const ModelData& m) { EXPECT_EQ(m.material->psdStrategy, MaterialPsdStrategy::MaterialDefault); }},
        {"unknown type", [](GroupWriter& w, Error& e) { WriteMaterial(w, e, [](GroupWriter& w, Error& e) { WriteTypeName(w, e, "type", "Rubber"); }); },
         "Unknown SoftMaterialType in HDF5 file.", "", nullptr},
        {"material_type", [](GroupWriter& w, Error& e) { WriteMaterial(w, e, [](GroupWriter& w, Error& e) { WriteTypeName(w, e, "material_type", "Arap"); }); },
         "", "HDF5 attribute ['material']['material_type'] is deprecated.",
         [](const ModelData& m) { EXPECT_EQ(m.material->type, SoftMaterialType::Arap); }},
        {"integer type", [](GroupWriter& w, Error& e) { WriteMaterial(w, e, [](GroupWriter& w, Error& e) { const int32_t v = 2; w.WriteAttribute("type", Span<const int32_t>(&v, 1), e); }); },
         "", "Integer-based encoding for HDF5 attribute ['material']['type'] is deprecated.",
         [](const ModelData& m) { EXPECT_EQ(m.material->type, SoftMaterialType::LinearElastic); }},
        {"two integers", [](GroupWriter& w, Error& e) { WriteMaterial(w, e, [](GroupWriter& w, Error& e) { const int32_t v[] = {2, 3}; w.WriteAttribute("type", v, e); }); },
         "Attribute is not a single value", "", nullptr},
        {"integer psd strategy", [](GroupWriter& w, Error& e) { WriteMaterial(w, e, [](GroupWriter& w, Error& e) { WriteTypeName(w, e, "type", "Arap"); const int32_t v = 1; w.WriteAttribute("psd_strategy", Span<const int32_t>(&v, 1), e); }); },
         "Integer-based encoding for HDF5 attribute 'psd_strategy' is no longer supported. Please update the HDF5 file to use string-based encoding.", "", nullptr},
        {"no type", [](GroupWriter& w, Error& e) { WriteMaterial(w, e, [](GroupWriter& w, Error& e) { const float v[] = {1}; const uint64_t d[] = {1}; w.WriteDataSet("youngs_modulus", v, d, e); }); },
         "Missing material type.", "", nullptr},
        {"mu", [](GroupWriter& w, Error& e) { WriteMaterial(w, e, [](GroupWriter& w, Error& e) { WriteTypeName(w, e, "type", "Arap"); const float v[] = {7, 8}; const uint64_t d[] = {2}; w.WriteDataSet("mu", v, d, e); }); },
         "", "HDF5 dataset 'mu' for ARAP stiffness is deprecated.",
         [](const ModelData& m) { EXPECT_EQ(m.material->arapStiffness.size(), 2u); }},
        {"scalar sdf scale", [](GroupWriter& w, Error& e) {
             WriteMeshGroup(w, e);
             auto sdf = w.EnterGroup("sdf", e);
             const float grid[8] = {};
             const uint64_t dims[] = {2, 2, 2};
             w.WriteDataSet("grid", grid, dims, e);
             const float corner[] = {0, 0, 0};
             // The four corner attributes share one value, because this case is about the shape of
             // "scale" alone: a single 0.5 has to be read as {0.5, 0.5, 0.5}.
             for (const char* name : {"grid_min", "grid_max", "collider_min", "collider_max"}) w.WriteAttribute(name, corner, e);
             const float half = 0.5f;
             w.WriteAttribute("scale", Span<const float>(&half, 1), e);
         },
         "", "", [](const ModelData& m) { EXPECT_EQ(*m.sdf->scale, (NdArray<float, 3>{0.5f, 0.5f, 0.5f})); }},
        {"mesh without connectivity, with an embedding group", [](GroupWriter& w, Error& e) {
             auto mesh = w.EnterGroup("mesh", e);
             const float coordinates[] = {0, 0, 0, 1, 0, 0};
             const uint64_t dims[] = {2, 3};
             w.WriteDataSet("coordinates", coordinates, dims, e);
             // The embedding group is entered while the mesh handle is still alive, which nests it
             // under "mesh". Its two rows of one weight and one index must come back as the mesh's
             // skinning.
             auto embedding = w.EnterGroup("embedding", e);
             const float weights[] = {1, 1};
             const int32_t indices[] = {4, 5};
             const uint64_t wd[] = {2, 1};
             w.WriteDataSet("weights", weights, wd, e);
             w.WriteDataSet("indices", indices, wd, e);
         },
         "", "", [](const ModelData& m) {
             EXPECT_EQ(m.mesh->nodesPerElement, 2);
             EXPECT_TRUE(m.mesh->connectivity.empty());
             ASSERT_TRUE(m.mesh->skinning.has_value());
             EXPECT_EQ(m.mesh->skinning->indices[1], 5);
         }},
    };
    // Gives each row a file of its own, case0.h5, case1.h5 and so on, so no load can pick up an
    // earlier row's content.
    int fileIndex = 0;
    for (const DeprecatedCase& c : cases) {
        const std::string path = Path("case" + std::to_string(fileIndex++) + ".h5");
        Error writeError;
        {
            std::unique_ptr<GroupWriter> writer = CreateGroupWriterHDF5(path, writeError);
            c.write(*writer, writeError);
        }
        ASSERT_TRUE(writeError.IsOK()) << c.name << ": " << writeError.message;
        // Opened after the file is written, so the warnings counted below come from the load
        // alone.
        test::LogCapture log;
        Error error;
        const ModelData model = model::LoadFromFileUnchecked(path, error);
        // The message is compared only when an error is set; a load without error is mapped to "",
        // the table's mark for success.
        EXPECT_STREQ(error.IsOK() ? "" : error.message, c.message) << c.name;
        const std::vector<std::string> warnings = log.Texts(LogChannel::Warning);
        if (*c.warningStart) {
            ASSERT_EQ(warnings.size(), 1u) << c.name;
            // Searching backwards from position 0 can match at index 0 alone, so this tests for a
            // prefix and leaves the rest of the warning free.
            EXPECT_EQ(warnings[0].rfind(c.warningStart, 0), 0u) << c.name << ": " << warnings[0];
        } else {
            EXPECT_TRUE(warnings.empty()) << c.name;
        }
        // Failed loads skip the check, since its lambdas dereference optional parts such as the
        // material.
        if (c.check && error.IsOK()) c.check(model);
    }
}

// "zeta" is stored ahead of "alpha" on purpose: a loader that took the groups in name order would
// swap the two, and with them their places in the blending array.
TEST_F(ModelHdf5, BlendingComesBackInCreationOrder) {
    const ModelData model = test::FullTetModel();  // sources "zeta", then "alpha"
    Error error;
    model::SaveToFile(model, Path("blend.h5"), FileFormat::Hdf5, error);
    const ModelData back = model::LoadFromFile(Path("blend.h5"), error);
    ASSERT_TRUE(error.IsOK());
    EXPECT_EQ(std::string((*back.blending)[0].sourceShape), "zeta");
    EXPECT_EQ(std::string((*back.blending)[1].sourceShape), "alpha");

    // Works on a copy, so that the one blending entry with shortened indices is the sole
    // difference from a model that saves.
    ModelData uneven = model;
    (*uneven.blending)[0].indices.resize(4);
    Error refused;
    model::SaveToFile(uneven, Path("uneven.h5"), FileFormat::Hdf5, refused);
    EXPECT_STREQ(refused.message, "Mesh blending indices array length is incorrect. Expected 2 values per node.");
    // The refusal has to come before the file is created; otherwise an incomplete file would
    // remain at the path.
    EXPECT_FALSE(fs::exists(Path("uneven.h5")));
    // the writer itself, which the front only reaches with a valid model, refuses it too
    Error writer;
    model::SaveToFileH5(ModelDataView(uneven), Path("uneven.h5"), writer);
    EXPECT_STREQ(writer.message, "Total data size does not match the given dimensions.");
}

// With no elements there is no connectivity row length to tell edges, triangles and tetrahedra
// apart, so nodesPerElement must survive by other means. JSON and HDF5 are held to the same
// result.
TEST_F(ModelHdf5, EmptyMeshesKeepTheirKindInBothForms) {
    for (const int32_t k : {2, 3, 4}) {
        ModelData model;
        MeshData& mesh = model.mesh.emplace();
        mesh.nodesPerElement = k;
        // Four nodes serve for each of the three kinds; connectivity is left untouched and so
        // stays empty.
        mesh.coordinates = test::MakeArray<float>({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 1});
        for (const auto& [format, extension] : {std::pair{FileFormat::Json, ".json"}, {FileFormat::Hdf5, ".h5"}}) {
            const std::string path = Path("empty" + std::to_string(k) + extension);
            Error error;
            model::SaveToFile(model, path, format, error);
            const ModelData back = model::LoadFromFile(path, error);
            ASSERT_TRUE(error.IsOK()) << k << extension << ": " << error.message;
            test::ExpectSameModel(back, model);
            EXPECT_EQ(back.mesh->nodesPerElement, k) << extension;
        }
    }
}

TEST_F(ModelHdf5, AnUnusedShapeTargetTensorOfAnyLengthSavesAndReloads) {
    // a linear-elastic material does not use the tensor, so one value, or seven, validate
    for (const size_t values : {1u, 7u, 30u}) {
        ModelData model = test::FullTetModel();
        model.material->shapeTargetTensor.resize(values, 0.25f);
        const std::string path = Path("tensor" + std::to_string(values) + ".h5");
        Error error;
        model::SaveToFile(model, path, FileFormat::Hdf5, error);
        const ModelData back = model::LoadFromFile(path, error);
        ASSERT_TRUE(error.IsOK()) << values << ": " << error.message;
        test::ExpectSameModel(back, model);
    }
    // six values per element stay an N x 6 dataset
    EXPECT_NE(H5Dump(Path("tensor30.h5")).find("DATASPACE  SIMPLE { ( 5, 6 ) / ( 5, 6 ) }"), std::string::npos);
}

TEST_F(ModelHdf5, ExperimentalGroupsAreDetectedAndTheOverwriteWarns) {
    // The "rom" group is empty: its presence alone has to set the flag.
    const std::string path = WriteRaw("rom.h5", [](GroupWriter& w, Error& e) {
        WriteMeshGroup(w, e);
        auto rom = w.EnterGroup("rom", e);
    });
    Error error;
    ModelData model = model::LoadFromFileUnchecked(path, error);
    ASSERT_TRUE(error.IsOK());
    EXPECT_TRUE(model.experimentalDataDetected);
    // The raw file held coordinates only, so one tetrahedron over its four nodes is added before
    // the model goes through the checked save.
    model.mesh->connectivity = test::MakeArray<int32_t>({0, 1, 2, 3});
    model.mesh->nodesPerElement = 4;
    {
        test::LogCapture log;
        model::SaveToFile(model, path, FileFormat::Hdf5, error);
        ASSERT_TRUE(error.IsOK());
        const std::vector<std::string> warnings = log.Texts(LogChannel::Warning);
        ASSERT_EQ(warnings.size(), 1u);
        // Compared in full because the text must name both the file and the group that is about to
        // be lost.
        EXPECT_EQ(warnings[0], "Model file \"" + path +
                                   "\" is being overwritten in a way that will lose data. The file previously contained the following data types, which will not be preserved because they are not supported by the ModelData struct: rom. If this was a mistake, then revert the change.\n");
    }
    // After the overwrite the group is gone, so a second load no longer reports it.
    EXPECT_FALSE(model::LoadFromFileUnchecked(path, error).experimentalDataDetected);
}

TEST_F(ModelHdf5, ProbingANonHdf5FileLogsNothingAndKeepsTheErrorChannel) {
    // The temporary stream is destroyed at the end of this statement, so the text is flushed and
    // the file closed before the probe opens it.
    std::ofstream(Path("text.h5")) << "not an HDF5 file";
    test::LogCapture log;
    model::WarnIfOverwritingExperimentalDataH5(Path("text.h5"));
    model::WarnIfOverwritingExperimentalDataH5(Path("missing.h5"));
    EXPECT_TRUE(log.Lines().empty());
    // The probe may keep its own failures quiet, but must leave the channel as it found it; the
    // load below then has to log its error as usual.
    EXPECT_TRUE(IsLogChannelEnabled(LogChannel::Error));
    // the channel is still on for this thread's later reports
    Error error;
    model::LoadFromFileUnchecked(Path("text.h5"), error);
    EXPECT_STREQ(error.message, "HDF5 EXCEPTION (see log for details)");
    ASSERT_FALSE(log.Texts(LogChannel::Error).empty());
    EXPECT_EQ(log.Texts(LogChannel::Error)[0].rfind("HDF5 EXCEPTION: ", 0), 0u);
}

// Calls the HDF5 writer directly, so these messages come from its own checks and not from the
// model check in SaveToFile.
TEST_F(ModelHdf5, WritingFailures) {
    ModelData model;
    model.mesh = test::OneTetrahedron();
    model.mesh->nodesPerElement = 0;
    Error error;
    model::SaveToFileH5(ModelDataView(model), Path("zero.h5"), error);
    EXPECT_STREQ(error.message, "Mesh data must have at least one node per element.");
    // Puts the first fault right, so that the empty skinning is what the second call stops at.
    // That call also gets a fresh Error, free of the first message.
    model.mesh->nodesPerElement = 4;
    model.mesh->skinning.emplace();
    Error skin;
    model::SaveToFileH5(ModelDataView(model), Path("skin.h5"), skin);
    EXPECT_STREQ(skin.message, "Skinning data must have at least one weight per node.");
}

}  // namespace model_utils_hdf5_test
