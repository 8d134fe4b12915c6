/*
 * Builds small HDF5 model files, loads them and compares the reduced-order models, sample meshes
 * and contact hierarchies, or the error message, with what is expected. Layout describes a file,
 * the Write helpers store it through a GroupWriter, Expected makes the same records in memory, and
 * ExpectSameData compares the two sides. The two sides share little beyond Ramp, so a number
 * changed in a writer must also change in Expected. A load takes two steps: the model loader
 * yields the mesh, then the experimental loader reads the other groups against that mesh. Both
 * report into one Error, which keeps its first message.
 */
#include <scene/tavik_context.h>
#include <io/tavik_hdf5.h>
#include <shape/tavik_shape.h>

#include <tavik_core/geometry/model_utils.h>
#include <tavik_core/geometry/tetrahedral_mesh.h>
#include <tavik_core/utils/group_rw_h5.h>

#include <support/context_fixtures.h>
#include <support/model_samples.h>
#include <support/scratch_dir.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace tavik_hdf5_test {

using namespace tavik;
namespace fs = std::filesystem;

// What the writer puts into a model file beside one tetrahedron; each knob breaks one item.
struct Layout {
    // The tests set these fields by designated initializers, which C++ accepts only in declaration
    // order, so moving a field can stop a case from compiling. The value "gmm" makes the loader
    // pass over this model without an error, which lets a case reach the checks of the neural
    // model.
    std::string linearType = "linear";
    // Expected stores this name as transform layer 1.
    std::string transformLayer = "pivot";
    // Rank 2 stores the 24 basis values as 12 x 2; any other value stores the same 24 values as a
    // flat array.
    int basisRank = 2;
    bool latentSize = true;
    bool decoder = true;
    bool encoder = true;
    std::string activationKind = "elu";
    std::string layerName = "Linear";
    // Index of layer_a, the output layer. layer_b has the fixed index 0, so 1 puts layer_a after
    // it, and 0 gives both layers the same index.
    int layerIndex = 1;
    int decoderInputs = 5;  // two latent coordinates, then the rest position
    // Length of the decoder's "std" dataset only; its "mean" keeps three entries, so any other
    // value makes the two disagree.
    int stdSize = 3;
    // Must have as many entries as volumeWeights unless a count mismatch is wanted: the case for
    // duplicates uses {3, 3} so that it passes the count check and reaches the one for uniqueness.
    std::vector<int> volumeElements = {4, 0};
    std::vector<float> volumeWeights = {0.5f, -0.25f};
    // WriteSampleMeshes always stores two boundary elements, so a vector of any length but two is
    // a count mismatch.
    std::vector<float> boundaryWeights = {0, 2};
    // Entry i is the face id of node i, a row number in ids_to_triangle_elements: node 0 refers to
    // row 3, node 1 to row 0.
    std::vector<int> bshIds = {3, 0, 2, 1};
    // Flat list of child nodes, cut up by the fixed children_ranges of WriteBsh; it needs two
    // entries, as node 0 owns the range 0 to 2.
    std::vector<int> bshChildren = {1, 2};
    // Names the face {0, 1, 2} in reverse order, so the default file loads only if faces are
    // matched regardless of vertex order.
    std::vector<int> faceRow0 = {2, 1, 0};
    bool idsToTriangles = true;
    // Stores "rom" as a dataset where the loader looks for a group, and leaves out both models.
    bool romIsDataSet = false;
    bool crom = true;
};

// Takes `dims` by value so that callers can pass a brace list; the span made from it stays valid
// until the call returns.
template <typename T>
void Write(GroupWriter& w, const char* name, const std::vector<T>& values, std::vector<uint64_t> dims, Error& e) {
    w.WriteDataSet(name, Span<const T>(values), Span<const uint64_t>(dims), e);
}
void Text(GroupWriter& w, const char* name, std::string_view value, Error& e) {
    // The span carries the length of the text without a terminating zero, as a string_view need
    // not have one.
    w.WriteStringAttribute(name, Span<const char>(value.data(), value.size()), e);
}
void Int(GroupWriter& w, const char* name, int32_t value, Error& e) {
    w.WriteAttribute(name, Span<const int32_t>(&value, 1), e);
}

// values 0.1, 0.2, ... so every entry is told apart
std::vector<float> Ramp(size_t n, float start) {
    std::vector<float> v(n);
    // Computed from the index instead of by repeated addition, so entry i has the same bits
    // whatever the length. The comparisons are exact and depend on this. Ramp(3, 1) gives about 1,
    // 1.1, 1.2.
    for (size_t i = 0; i < n; ++i) v[i] = start + 0.1f * float(i);
    return v;
}

// a "Linear" layer of `outputs` x `inputs` from Ramp(start)
void WriteLayer(GroupWriter& w, const char* group, const std::string& name, int index, int outputs, int inputs,
                float start, const char* activation, Error& e) {
    // The guard must stay a named local: the group is left when it is destroyed, so the writes
    // below land in `group` and the caller's group is current again afterwards.
    auto g = w.EnterGroup(group, e);
    Text(w, "name", name, e);
    Int(w, "index", index, e);
    Write(w, "weight", Ramp(size_t(outputs * inputs), start), {uint64_t(outputs), uint64_t(inputs)}, e);
    // The bias starts at the negated `start`, so it differs from the weights: layer_b has weights
    // from -0.5 up and biases from 0.5 up. ExpectedLayer repeats this rule.
    Write(w, "bias", Ramp(size_t(outputs), -start), {uint64_t(outputs)}, e);
    // A null `activation` writes no such group, and Expected counts on the layer then being read
    // as identity.
    if (activation) {
        auto a = w.EnterGroup("activation", e);
        Text(w, "name", "Act", e);
        Text(w, "kind", activation, e);
        // Stored for every kind that is written; Expected uses it as the parameter of the ELU
        // activation.
        const float alpha = 0.5f;
        w.WriteAttribute("alpha", Span<const float>(&alpha, 1), e);
    }
}

// The two sizes are separate so that a file can hold a mismatched pair. The starts 1 for the mean
// and 2 for the deviation are repeated in Standardization.
void WriteStandardization(GroupWriter& w, const char* group, int meanSize, int stdSize, Error& e) {
    auto g = w.EnterGroup(group, e);
    Text(w, "name", "Standardize", e);
    Write(w, "mean", Ramp(size_t(meanSize), 1), {uint64_t(meanSize)}, e);
    Write(w, "std", Ramp(size_t(stdSize), 2), {uint64_t(stdSize)}, e);
}

// Writes one linear model, one group of a type that is passed over, one group with no type at all,
// and then the neural model. Expected holds records for the linear and the neural one only.
void WriteRom(GroupWriter& w, const Layout& l, Error& e) {
    if (l.romIsDataSet) {
        Write(w, "rom", std::vector<float>{1}, {1}, e);
        return;
    }
    auto rom = w.EnterGroup("rom", e);
    {
        // a model below a grouping level is stored under its own name
        auto family = w.EnterGroup("family", e);
        // `family` is still in scope here, so the group is rom/family/lin, while the key expected
        // after loading is just "lin".
        auto lin = w.EnterGroup("lin", e);
        Text(w, "type", l.linearType, e);
        Text(w, "transform_layer", l.transformLayer, e);
        if (l.basisRank == 2)
            Write(w, "basis", Ramp(24, 0), {12, 2}, e);
        else
            Write(w, "basis", Ramp(24, 0), {24}, e);
    }
    {
        // Adds no record and no error to a load; a loader that refused unknown types outright and
        // one that stored them would both fail the default case.
        auto skipped = w.EnterGroup("gmm_model", e);
        Text(w, "type", "gmm", e);
    }
    { auto notes = w.EnterGroup("notes", e); }
    // Leaving early is fine for the file structure, since the guard `rom` closes its group on
    // return.
    if (!l.crom) return;
    auto crom = w.EnterGroup("crom", e);
    Text(w, "type", "neural_net_crom", e);
    // Two latent coordinates and three of the rest position make up the five inputs of the
    // decoder.
    if (l.latentSize) Int(w, "latent_state_size", 2, e);
    Write(w, "latent_state_for_zero_displacement", std::vector<float>{0.25f, -0.75f}, {2}, e);
    if (l.decoder) {
        auto decoder = w.EnterGroup("decoder", e);
        Text(w, "name", "Decoder", e);
        // visited by name: layer_a first, yet index 0 is layer_b
        WriteLayer(w, "layer_a", "Linear", l.layerIndex, 3, 4, 0.3f, "identity", e);
        // The four outputs here feed the four inputs of layer_a, so the decoder goes from 5 to 4
        // to 3 values. Assembled in the order of visiting instead of by index, the sizes would not
        // chain.
        WriteLayer(w, "layer_b", l.layerName, 0, 4, l.decoderInputs, -0.5f, l.activationKind.c_str(), e);
        WriteStandardization(w, "invStandardizeQ", 3, l.stdSize, e);
    }
    if (l.encoder) {
        auto encoder = w.EnterGroup("encoder", e);
        Text(w, "name", "Encoder", e);
        // The encoder goes the other way, from three inputs to the two latent coordinates, in a
        // single layer without an activation group.
        WriteLayer(w, "only", "Linear", 0, 2, 3, 0.7f, nullptr, e);
        WriteStandardization(w, "standardizeQ", 3, 3, e);
    }
}

void WriteSampleMeshes(GroupWriter& w, const Layout& l, Error& e) {
    auto meshes = w.EnterGroup("sample_meshes", e);
    auto sm = w.EnterGroup("sm", e);
    // Each extent comes from its own vector, so vectors of unequal length reach the file as they
    // are and the mismatch is left for the loader to find.
    Write(w, "volume_elements", l.volumeElements, {l.volumeElements.size()}, e);
    Write(w, "volume_element_weights", l.volumeWeights, {l.volumeWeights.size()}, e);
    Write(w, "boundary_elements", std::vector<int>{1, 3}, {2}, e);
    Write(w, "boundary_element_weights", l.boundaryWeights, {l.boundaryWeights.size()}, e);
}

// file nodes 0 {1, 2}, 1, 2, 3 with roots 0 and 3; face ids map rows of ids_to_triangle_elements
void WriteBsh(GroupWriter& w, const Layout& l, Error& e) {
    auto bsh = w.EnterGroup("bsh", e);
    auto h = w.EnterGroup("h", e);
    Write(w, "children", l.bshChildren, {l.bshChildren.size()}, e);
    // Row i holds the begin and end of node i's part of `children`, end excluded: node 0 has 0 to
    // 2, thus children 1 and 2, and the other nodes have the empty range 2 to 2.
    Write(w, "children_ranges", std::vector<int>{0, 2, 2, 2, 2, 2, 2, 2}, {4, 2}, e);
    Write(w, "ids", l.bshIds, {l.bshIds.size()}, e);
    Write(w, "roots", std::vector<int>{0, 3}, {2}, e);
    if (l.idsToTriangles) {
        // Row 0 comes from the layout and the loop adds rows 1 to 3: {3, 1, 0}, {0, 3, 2} and {1,
        // 2, 3}. With the default row 0 these are the four faces of the tetrahedron, in mixed
        // vertex orders.
        std::vector<int> rows = l.faceRow0;
        for (int v : {3, 1, 0, 0, 3, 2, 1, 2, 3}) rows.push_back(v);
        Write(w, "ids_to_triangle_elements", rows, {4, 3}, e);
    }
}

// Returns void because the ASSERT macros need it. A failed ASSERT leaves only this function, so
// the calling test goes on and reports further failures.
void WriteModelFile(const std::string& path, const Layout& l, int nodesPerElement = 4) {
    Error e;
    {
        // The writer lives in an inner scope and is destroyed before the function returns, so no
        // test opens the file while it is still being written.
        std::unique_ptr<GroupWriter> w = CreateGroupWriterHDF5(path, e);
        ASSERT_TRUE(w);
        {
            auto mesh = w->EnterGroup("mesh", e);
            Write(*w, "coordinates", std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}, {4, 3}, e);
            // The same four points serve as one tetrahedron or, with three nodes per element, as
            // the two triangles {0, 1, 2} and {0, 2, 3}.
            if (nodesPerElement == 4)
                Write(*w, "connectivity", std::vector<int>{0, 1, 2, 3}, {1, 4}, e);
            else
                Write(*w, "connectivity", std::vector<int>{0, 1, 2, 0, 2, 3}, {2, 3}, e);
        }
        WriteRom(*w, l, e);
        WriteSampleMeshes(*w, l, e);
        WriteBsh(*w, l, e);
    }
    ASSERT_TRUE(e.IsOK()) << e.message;
}

// Entries are to be filled by the caller before use; the callers here set every one.
template <typename M>
M Sized(int rows, int cols) {
    M m;
    m.Resize(rows, cols);
    return m;
}

// the same ramp as a matrix of `rows` x `cols` read row by row
template <typename M>
void FillRamp(M& m, float start) {
    // Indexing by i * Cols() + j follows the row order of the file and does not depend on how the
    // matrix stores its entries. In the 12 x 2 basis, entry (1, 0) is value 2 of the ramp, about
    // 0.2.
    const std::vector<float> v = Ramp(size_t(m.Rows() * m.Cols()), start);
    for (int i = 0; i < m.Rows(); ++i)
        for (int j = 0; j < m.Cols(); ++j) m(i, j) = v[size_t(i * m.Cols() + j)];
}

// Mirrors WriteLayer: the same sizes and `start` must be given to both for a layer to compare
// equal.
ai::MlpLayer<float> ExpectedLayer(int outputs, int inputs, float start, ai::Activation<float> activation) {
    ai::MlpMatrix<float> w = Sized<ai::MlpMatrix<float>>(outputs, inputs);
    FillRamp(w, start);
    RomVector b = Sized<RomVector>(outputs, 1);
    const std::vector<float> bias = Ramp(size_t(outputs), -start);
    for (int i = 0; i < outputs; ++i) b(i) = bias[size_t(i)];
    return ai::MlpLayer<float>(std::move(w), std::move(b), activation);
}

// Puts the two datasets into one vector, mean in entries 0 to 2 and deviation in 3 to 5, both
// times the scale. With s = 2 the mean is about 2, 2.2, 2.4 and the deviation about 4, 4.2, 4.4.
RomVector Standardization(float s) {
    RomVector v = Sized<RomVector>(6, 1);
    const std::vector<float> mean = Ramp(3, 1), stdev = Ramp(3, 2);
    for (int i = 0; i < 3; ++i) v(i) = mean[size_t(i)] * s, v(3 + i) = stdev[size_t(i)] * s;
    return v;
}

// Exact comparison without a tolerance. The sizes are compared first, so the loops stay within
// both matrices, and a NaN entry makes the result false even against itself.
template <typename M>
bool SameMatrix(const M& a, const M& b) {
    if (a.Rows() != b.Rows() || a.Cols() != b.Cols()) return false;
    for (int i = 0; i < a.Rows(); ++i)
        for (int j = 0; j < a.Cols(); ++j)
            if (a(i, j) != b(i, j)) return false;
    return true;
}

// the records the default layout holds, with the scale s baked into the networks
ExperimentalModelData Expected(float s) {
    ExperimentalModelData data;
    LinearRomData linear;
    linear.transformLayer = 1;
    linear.basis.Resize(12, 2);
    // The basis does not depend on `s`: a uniform scale leaves it as stored.
    FillRamp(linear.basis, 0);
    data.roms.emplace("lin", std::move(linear));

    DynamicArray<ai::MlpLayer<float>> decoderLayers;
    decoderLayers.emplace_back(ExpectedLayer(4, 5, -0.5f, ai::ELUActivation<float>{0.5f}));
    // Columns 2 to 4 take the rest position, which grows by s with the mesh, so dividing them by s
    // keeps the layer's output. With s = 2, entry (0, 2) goes from about -0.3 to -0.15. Columns 0
    // and 1 take the latent state and stay as they are.
    for (int j = 2; j < 5; ++j)
        for (int i = 0; i < 4; ++i) decoderLayers[0].weight(i, j) *= 1.0f / s;
    decoderLayers.emplace_back(ExpectedLayer(3, 4, 0.3f, ai::IdentityActivation<float>{}));
    DynamicArray<ai::MlpLayer<float>> encoderLayers;
    // The encoder's weights are the same for every scale; only its standardization carries `s`.
    encoderLayers.emplace_back(ExpectedLayer(2, 3, 0.7f, ai::IdentityActivation<float>{}));
    RomVector zero = Sized<RomVector>(2, 1);
    zero(0) = 0.25f, zero(1) = -0.75f;
    // The leading 0 is the transform layer, as the neural group stores none; the 2 is the latent
    // size.
    NeuralNetCromData crom{0, 2, ai::Mlp<float>(std::move(encoderLayers)), Standardization(s),
                           ai::Mlp<float>(std::move(decoderLayers)), Standardization(s), std::move(zero)};
    data.roms.emplace("crom", std::move(crom));

    SampleMeshInfo sm;
    sm.volumeElements = test::MakeArray<int>({4, 0});
    sm.volumeElementWeights = test::MakeArray<float>({0.5f, -0.25f});
    sm.boundaryElements = test::MakeArray<int>({1, 3});
    sm.boundaryElementWeights = test::MakeArray<float>({0, 2});
    data.sampleMeshes.emplace("sm", std::move(sm));

    // face id i names the triangle of row i; relabelled to the mesh's own boundary numbering
    const MeshData tet = test::OneTetrahedron();
    // The numbering of boundary triangles is asked of the mesh class instead of being written down
    // here, so the expectation follows whatever order that class uses.
    const TetrahedralMesh mesh(AsTuples<3>(Span<const float>(tet.coordinates)), AsTuples<4>(Span<const int>(tet.connectivity)),
                               nullptr, nullptr);
    // The rows of ids_to_triangle_elements with their vertices sorted, so {3, 1, 0} in the file is
    // {0, 1, 3} here. The order of the rows must stay that of the file.
    const NdArray<int, 3> rows[] = {{0, 1, 2}, {0, 1, 3}, {0, 2, 3}, {1, 2, 3}};
    const auto triangleOf = [&](NdArray<int, 3> row) {
        const Span<const NdArray<int, 3>> faces = mesh.GetBoundaryFacesConnectivity();
        for (size_t t = 0; t < faces.size(); ++t) {
            // Sorts a copy, which drops the winding of the face and makes it comparable with the
            // sorted row.
            NdArray<int, 3> f = faces[t];
            std::sort(f.begin(), f.end());
            if (f == row) return int(t);
        }
        return -1;
    };
    std::vector<int> ids;
    // Follows the default bshIds: node 0 gets the triangle with vertices 1, 2, 3 and node 1 the
    // one with 0, 1, 2.
    for (int id : {3, 0, 2, 1}) ids.push_back(triangleOf(rows[id]));
    std::vector<int> roots = {0, 3};
    const std::vector<int> children = {1, 2};
    const std::vector<NdArray<int, 2>> ranges = {{0, 2}, {2, 2}, {2, 2}, {2, 2}};
    data.contactSampleBshs.emplace("h", ContactSamplesBsh::LoadFromNumpyArrays(children, ranges, ids, roots));
    return data;
}

void ExpectSameRom(const RomData& actual, const RomData& expected, const std::string& key) {
    // Must be an ASSERT: when the alternatives differ, the std::get calls below would throw.
    ASSERT_EQ(actual.index(), expected.index()) << key;
    if (const auto* e = std::get_if<LinearRomData>(&expected)) {
        const auto& a = std::get<LinearRomData>(actual);
        EXPECT_EQ(a.transformLayer, e->transformLayer) << key;
        EXPECT_TRUE(SameMatrix(a.basis, e->basis)) << key;
    } else if (const auto* e = std::get_if<NeuralNetCromData>(&expected)) {
        const auto& a = std::get<NeuralNetCromData>(actual);
        EXPECT_EQ(a.transformLayer, e->transformLayer) << key;
        EXPECT_EQ(a.latentStateSize, e->latentStateSize) << key;
        // Stops on a mismatch, so the encoder of `actual` is dereferenced only when it is there.
        ASSERT_EQ(a.encoder.has_value(), e->encoder.has_value()) << key;
        if (e->encoder) {
            EXPECT_TRUE(*a.encoder == *e->encoder) << key;
            EXPECT_TRUE(SameMatrix(*a.encoderStandardization, *e->encoderStandardization)) << key;
        }
        EXPECT_TRUE(a.decoder == e->decoder) << key;
        EXPECT_TRUE(SameMatrix(a.decoderStandardization, e->decoderStandardization)) << key;
        EXPECT_TRUE(SameMatrix(a.latentStateForZeroDisplacement, e->latentStateForZeroDisplacement)) << key;
    }
}

void ExpectSameData(const ExperimentalModelData& actual, const ExperimentalModelData& expected) {
    // Equal sizes, together with finding each expected key in the loop, mean that `actual` has no
    // extra entries either. The same pattern serves the other two tables.
    ASSERT_EQ(actual.roms.size(), expected.roms.size());
    for (const auto& [key, rom] : expected.roms) {
        ASSERT_TRUE(actual.roms.count(key)) << key;
        ExpectSameRom(actual.roms.at(key), rom, key);
    }
    ASSERT_EQ(actual.sampleMeshes.size(), expected.sampleMeshes.size());
    for (const auto& [key, sm] : expected.sampleMeshes) {
        ASSERT_TRUE(actual.sampleMeshes.count(key)) << key;
        const SampleMeshInfo& a = actual.sampleMeshes.at(key);
        EXPECT_TRUE(std::ranges::equal(a.volumeElements, sm.volumeElements));
        EXPECT_TRUE(std::ranges::equal(a.volumeElementWeights, sm.volumeElementWeights));
        EXPECT_TRUE(std::ranges::equal(a.boundaryElements, sm.boundaryElements));
        EXPECT_TRUE(std::ranges::equal(a.boundaryElementWeights, sm.boundaryElementWeights));
    }
    ASSERT_EQ(actual.contactSampleBshs.size(), expected.contactSampleBshs.size());
    for (const auto& [key, bsh] : expected.contactSampleBshs) {
        ASSERT_TRUE(actual.contactSampleBshs.count(key)) << key;
        EXPECT_TRUE(actual.contactSampleBshs.at(key) == bsh) << key;
    }
}

// GoogleTest makes a new fixture object for each test, so tests do not share a scratch directory
// and can reuse file names such as model.h5.
class ExperimentalData : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return _scratch.File(name); }

    // the model of the file loaded and baked with `scale`, then its reduced-order groups
    ExperimentalModelData Load(const std::string& path, const NdArray<float, 3>& scale, const TransformRT& transform,
                               Error& error) const {
        ModelData model = model::LoadFromFile(path, error);
        // EXPECT and not ASSERT, because this method returns a value. A failure here stays in
        // `error`, which is passed on to the second load.
        EXPECT_TRUE(error.IsOK()) << error.message;
        EXPECT_TRUE(model.experimentalDataDetected);
        return hdf5::LoadExperimentalModelDataFromFile(path, model, scale, transform, error);
    }
    std::string LoadMessage(const Layout& layout, const NdArray<float, 3>& scale = {1, 1, 1},
                            const TransformRT& transform = {}) const {
        // Overwrites the same file on each call, so a table of cases leaves one file behind.
        WriteModelFile(Path("case.h5"), layout);
        Error error;
        ModelData model = model::LoadFromFile(Path("case.h5"), error);
        // The loaded data is dropped and only the message counts. The Error is shared with the
        // model load, so a failure there would be the message returned; success gives an empty
        // string.
        hdf5::LoadExperimentalModelDataFromFile(Path("case.h5"), model, scale, transform, error);
        return error.IsOK() ? "" : error.message;
    }

    test::ScratchDir _scratch{"tavik_rom_h5"};
};

std::vector<char> ReadBytes(const std::string& path) {
    // Binary mode keeps the bytes as they are on platforms that translate line ends. A file that
    // cannot be opened gives an empty vector.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(ExperimentalData, EveryFieldReadsBackFromFilesAndImages) {
    WriteModelFile(Path("model.h5"), Layout());
    Error error;
    const ExperimentalModelData data = Load(Path("model.h5"), {1, 1, 1}, TransformRT{}, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    ExpectSameData(data, Expected(1));

    // The same file again as an image in memory: both ways in must give the same records.
    const std::vector<char> bytes = ReadBytes(Path("model.h5"));
    const ModelData model = model::LoadFromBytes(bytes, MeshFileType::Native, error);
    const ExperimentalModelData fromBytes =
        hdf5::LoadExperimentalModelDataFromBytes(bytes, model, {1, 1, 1}, TransformRT{}, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    ExpectSameData(fromBytes, Expected(1));
}

TEST_F(ExperimentalData, AUniformScaleIsBakedIntoTheNetworksAndLeavesTheBasis) {
    WriteModelFile(Path("model.h5"), Layout());
    Error error;
    const ExperimentalModelData data = Load(Path("model.h5"), {2, 2, 2}, TransformRT{}, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    ExpectSameData(data, Expected(2));
}

TEST_F(ExperimentalData, ALinearBasisAcceptsARotationThatUndoesAMirroring) {
    // 180 degrees about z turns diag(-1, -1, 1) into the identity
    const TransformRT flip{Quaternion{0, 0, 1, 0}, {0, 0, 0}};
    Error error;
    // The neural model is left out because it would refuse this scale and end the load with an
    // error, as the last check shows.
    WriteModelFile(Path("linear.h5"), Layout{.crom = false});
    const ExperimentalModelData data = Load(Path("linear.h5"), {-1, -1, 1}, flip, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    ASSERT_EQ(data.roms.count("lin"), 1u);
    // Compared with scale 1, since the scale and the rotation cancel out and the basis must come
    // back unchanged.
    ExpectSameRom(data.roms.at("lin"), Expected(1).roms.at("lin"), "lin");
    // a neural CROM cannot take the mirroring
    EXPECT_EQ(LoadMessage(Layout(), {-1, -1, 1}, flip),
              "When baking scale into a Neural CROM, that scale must be uniform on all axes.");
}

TEST_F(ExperimentalData, BadDataIsRefusedWithItsMessage) {
    const float inf = std::numeric_limits<float>::infinity();
    // Each row changes as little as it takes to reach one refusal. The rows for a zero and an
    // uneven neural scale set the linear type to "gmm", as the linear model would otherwise answer
    // an uneven scale with its own message. The translation row keeps the linear model, which
    // accepts the shift of 1e-9 that the neural one refuses.
    const struct {
        const char* name;
        Layout layout;
        NdArray<float, 3> scale;
        TransformRT transform;
        const char* message;
    } cases[] = {
        {"type", {.linearType = "Linear"}, {1, 1, 1}, {}, "Invalid ROM type."},
        {"type with space", {.linearType = "linear "}, {1, 1, 1}, {}, "Invalid ROM type."},
        {"transform layer", {.transformLayer = "rigid"}, {1, 1, 1}, {}, "Unrecognized transform layer type."},
        {"basis rank", {.basisRank = 1}, {1, 1, 1}, {}, "Basis has incorrect number of dimensions."},
        {"linear scale", {}, {1, 2, 1}, {}, "Unsupported linear ROM bake transform: combined rotation and scale must reduce to a nonzero uniform scale."},
        {"neural translation", {}, {1, 1, 1}, TransformRT{Quaternion{}, {0, 0, 1e-9f}}, "Cannot bake rotation nor translation into a Neural CROM."},
        {"neural zero scale", {.linearType = "gmm"}, {0, 0, 0}, {}, "CROM decoder scale must be finite and non-zero. The scale given is 0; its magnitude must be above 1e-06."},
        {"neural scale", {.linearType = "gmm"}, {1, 2, 1}, {}, "When baking scale into a Neural CROM, that scale must be uniform on all axes."},
        {"latent size", {.latentSize = false}, {1, 1, 1}, {}, "Missing required H5 attribute"},
        {"decoder", {.decoder = false}, {1, 1, 1}, {}, "Neural CROM must contain 'decoder' subgroup"},
        {"activation", {.activationKind = "relu"}, {1, 1, 1}, {}, "Only ELU and identity activation are supported."},
        {"layer name", {.layerName = ""}, {1, 1, 1}, {}, "Empty MLP layer name"},
        {"layer index", {.layerIndex = -2}, {1, 1, 1}, {}, "Invalid MLP layer index"},
        {"decoder inputs", {.layerIndex = 0, .decoderInputs = 2}, {1, 1, 1}, {}, "CROM decoder's first layer must have at least 3 input columns."},
        {"standardization", {.stdSize = 2}, {1, 1, 1}, {}, "The \"mean\" and \"std\" datasets must be the same size"},
        {"volume counts", {.volumeWeights = {1}}, {1, 1, 1}, {}, "Sample mesh volume element and weight counts must match."},
        {"boundary counts", {.boundaryWeights = {1}}, {1, 1, 1}, {}, "Sample mesh boundary element and weight counts must match."},
        {"unique", {.volumeElements = {3, 3}}, {1, 1, 1}, {}, "Sample mesh volume elements must be unique."},
        {"finite", {.volumeWeights = {1, inf}}, {1, 1, 1}, {}, "Sample mesh volume element weights must be finite."},
        {"boundary finite", {.boundaryWeights = {std::nanf(""), 1}}, {1, 1, 1}, {}, "Sample mesh boundary element weights must be finite."},
        {"ids to triangles", {.idsToTriangles = false}, {1, 1, 1}, {}, "BSH is missing the dataset 'ids_to_triangle_elements'. This dataset is required to map BSH face ids to tetrahedral-mesh triangle elements."},
        {"face", {.faceRow0 = {0, 1, 1}}, {1, 1, 1}, {}, "Face found in BSH that is not in tetrahedral mesh."},
        {"inner id", {.bshIds = {-1, 0, 2, 1}}, {1, 1, 1}, {}, "Invalid index found in BSH ids while trying to reindex."},
        {"cycle", {.bshChildren = {1, 0}}, {1, 1, 1}, {}, "BSH children, children_ranges and roots must describe a tree over the nodes of ids."},
        {"child out of range", {.bshChildren = {1, 7}}, {1, 1, 1}, {}, "BSH children, children_ranges and roots must describe a tree over the nodes of ids."},
        {"rom dataset", {.romIsDataSet = true}, {1, 1, 1}, {}, "HDF5 EXCEPTION (see log for details)"},
    };
    for (const auto& c : cases) EXPECT_EQ(LoadMessage(c.layout, c.scale, c.transform), c.message) << c.name;
}

TEST_F(ExperimentalData, ALoadStopsAtItsFirstFailureAndKeepsWhatCameBefore) {
    // Two equal elements pass the count check against the two default weights and fail as
    // duplicates.
    WriteModelFile(Path("model.h5"), Layout{.volumeElements = {1, 1}});
    Error error;
    const ExperimentalModelData data = Load(Path("model.h5"), {1, 1, 1}, TransformRT{}, error);
    EXPECT_STREQ(error.message, "Sample mesh volume elements must be unique.");
    // Both models are kept, while the failed sample mesh and the hierarchies after it leave
    // nothing. This fixes the order of loading: models, sample meshes, hierarchies.
    EXPECT_EQ(data.roms.size(), 2u);
    EXPECT_TRUE(data.sampleMeshes.empty());
    EXPECT_TRUE(data.contactSampleBshs.empty());
}

TEST_F(ExperimentalData, TriangleModelsSkipTheHierarchiesAndMissingGroupsGiveNothing) {
    // Without ids_to_triangle_elements a tetrahedral model is refused, so success here shows that
    // the hierarchies are passed over before that dataset is looked for.
    WriteModelFile(Path("tri.h5"), Layout{.idsToTriangles = false}, 3);
    Error error;
    const ExperimentalModelData data = Load(Path("tri.h5"), {1, 1, 1}, TransformRT{}, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    EXPECT_TRUE(data.contactSampleBshs.empty());
    EXPECT_EQ(data.sampleMeshes.size(), 1u);

    // A model saved without any experimental groups: their absence is an empty result and not an
    // error.
    ModelData plain;
    plain.mesh = test::OneTetrahedron();
    model::SaveToFile(plain, Path("plain.h5"), FileFormat::Hdf5, error);
    const ExperimentalModelData none =
        hdf5::LoadExperimentalModelDataFromFile(Path("plain.h5"), plain, {1, 1, 1}, TransformRT{}, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    EXPECT_TRUE(none.roms.empty() && none.sampleMeshes.empty() && none.contactSampleBshs.empty());
}

TEST_F(ExperimentalData, OpeningFailuresAndAnEarlierErrorAreReported) {
    ModelData model;
    model.mesh = test::OneTetrahedron();
    const struct {
        const char* name;
        std::function<void(Error&)> load;
        const char* message;
    } cases[] = {
        {"missing file", [&](Error& e) { hdf5::LoadExperimentalModelDataFromFile(Path("none.h5"), model, {1, 1, 1}, {}, e); }, "File not found"},
        {"empty path", [&](Error& e) { hdf5::LoadExperimentalModelDataFromFile("", model, {1, 1, 1}, {}, e); }, "Invalid file path"},
        {"not an image",
         [&](Error& e) {
             // Begins with the first four bytes of the HDF5 signature and departs from it after
             // them. sizeof counts the terminating zero as part of the image.
             const char text[] = "\x89HDF not really";
             hdf5::LoadExperimentalModelDataFromBytes(Span<const char>(text, sizeof(text)), model, {1, 1, 1}, {}, e);
         },
         "Not a valid HDF5 file"},
        {"earlier error",
         [&](Error& e) {
             // The file does not exist either, so the case also shows that "File not found" does
             // not replace a message already set.
             e.SetFirstError("earlier", __FILE__, __LINE__);
             hdf5::LoadExperimentalModelDataFromFile(Path("none.h5"), model, {1, 1, 1}, {}, e);
         },
         "earlier"},
    };
    for (const auto& c : cases) {
        // A new Error for each case; a shared one would keep the first case's message for all the
        // others.
        Error error;
        c.load(error);
        EXPECT_STREQ(error.message, c.message) << c.name;
    }
}

TEST_F(ExperimentalData, ADecoderLoadsOnItsOwnFromAGroupPath) {
    WriteModelFile(Path("model.h5"), Layout());
    Error error;
    const auto decoder = hdf5::LoadCromDecoderModel(Path("model.h5"), "rom/crom/decoder", 1, error);
    ASSERT_TRUE(decoder) << error.message;
    EXPECT_TRUE(decoder->first == std::get<NeuralNetCromData>(Expected(1).roms.at("crom")).decoder);
    EXPECT_TRUE(SameMatrix(decoder->second, Standardization(1)));
    // Reuses `error`, still clear after the first load. A path without a group gives an empty
    // result along with the message.
    const auto missing = hdf5::LoadCromDecoderModel(Path("model.h5"), "rom/nothing/decoder", 1, error);
    EXPECT_FALSE(missing);
    EXPECT_STREQ(error.message, "Group not found for CROM decoder model");
}

TEST_F(ExperimentalData, ContextShapesKeepTheTablesAndRefuseBadData) {
    test::ContextOwner owner(0);
    WriteModelFile(Path("model.h5"), Layout());
    Error error;
    const ShapeHandle handle = owner.Impl().LoadShapeFromFile(Path("model.h5"), error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const auto shape = std::dynamic_pointer_cast<const TetrahedralMeshShape>(owner.Impl().GetShapeSharedPtr(handle));
    ASSERT_TRUE(shape);
    // The tables taken from the shape are put back into one record, in its field order, so the
    // comparison for direct loads serves here too. Expected(1) applies as no scale is given.
    ExpectSameData(ExperimentalModelData{shape->GetRomData(), shape->GetSampleMeshes(), shape->GetContactSamples()},
                   Expected(1));

    const std::vector<char> bytes = ReadBytes(Path("model.h5"));
    const ShapeHandle fromBytes = owner.Impl().LoadShapeFromBytes(bytes, MeshFileType::Native, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const auto bytesShape = std::dynamic_pointer_cast<const TetrahedralMeshShape>(owner.Impl().GetShapeSharedPtr(fromBytes));
    ASSERT_TRUE(bytesShape);
    EXPECT_EQ(bytesShape->GetRomData().size(), 2u);

    WriteModelFile(Path("bad.h5"), Layout{.linearType = "Linear"});
    Error bad;
    // A refused file gives the handle value 0, so bad experimental data fails the whole shape and
    // not just its tables.
    EXPECT_EQ(owner.Impl().LoadShapeFromFile(Path("bad.h5"), bad).value, 0u);
    EXPECT_STREQ(bad.message, "Invalid ROM type.");
}

}  // namespace tavik_hdf5_test
