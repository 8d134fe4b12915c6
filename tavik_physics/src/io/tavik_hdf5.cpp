/*
 * Loads reduced-order models, sample meshes and contact sample hierarchies from an HDF5 file or
 * from its bytes in memory, and can load a single CROM decoder from a given group. The public
 * functions return early on an error already set, take the shared mutex, open the file and then
 * walk its groups. The scale and transform to be baked into the mesh travel along as a Bake, since
 * a stored model is usable only with certain bakes. Failures, HDF5 exceptions among them, end up
 * in the Error, so callers must check it before using the result.
 */
#include <io/tavik_hdf5.h>
#include <io/tavik_hdf5_crom.h>
#include <io/tavik_hdf5_readers.h>
#include <io/tavik_hdf5_sample_meshes.h>

#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/hdf5_utils.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>

namespace tavik::hdf5 {

namespace {

// Holds references only, so it must not outlive the scale and transform passed to the loader.
struct Bake {
    const NdArray<float, 3>& scale;
    const TransformRT& transform;
};

// A linear basis is stored for the unscaled mesh: it fits the baked one only when rotation and
// scale together are a uniform scale, R diag(s) = c I within 1e-6 max |s|.
bool IsUniformScale(const Bake& bake) {
    const NdArray<float, 3>& s = bake.scale;
    // Non-finite scales are turned away first, before they can reach the maximum and the tolerance
    // derived from it.
    if (!std::isfinite(s[0]) || !std::isfinite(s[1]) || !std::isfinite(s[2])) return false;
    const float m = std::max({std::fabs(s[0]), std::fabs(s[1]), std::fabs(s[2])});
    // A zero scale would satisfy the comparison below with c = 0, yet it collapses the mesh to a
    // point.
    if (m == 0) return false;
    const Quaternion& q = bake.transform.rotation;
    // The added term is the smallest normal float. It vanishes in rounding for ordinary
    // quaternions and keeps a zero one from dividing by zero: the components then become 0 and R
    // the identity.
    const float length = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w) + 1.17549435e-38f;
    const float x = q.x / length, y = q.y / length, z = q.z / length, w = q.w / length;
    const float R[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
                           {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
                           {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}};
    float M[3][3];
    // Scale is applied before rotation, so s[j] multiplies column j of R.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) M[i][j] = R[i][j] * s[static_cast<size_t>(j)];
    // The tolerance grows with the scale, and c is the mean of the diagonal. Scale (1, 1, 1.1)
    // without rotation gives c = 1.0333 and a deviation of 0.033, far above 1.1e-6, so it fails.
    // Scale (-2, -2, 2) with a half turn about z gives M = diag(2, 2, 2) and passes, although the
    // scale alone is not uniform.
    const float t = 1e-6f * m;
    const float c = (M[0][0] + M[1][1] + M[2][2]) * 0.33333334f;
    // The negated comparison makes a NaN entry, for instance from a non-finite rotation, count as
    // a mismatch.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (!(std::fabs(i == j ? M[i][j] - c : M[i][j]) <= t)) return false;
    return true;
}

// The translation is not part of the check. After a rejected bake the reads still run, and the
// single error test before the result covers all three steps; `*basis` relies on LoadMatrix
// reporting an error whenever it returns nothing.
std::optional<RomData> ReadLinearRom(const H5::Group& group, const Bake& bake, Error& error) {
    if (!IsUniformScale(bake))
        error.SetFirstError("Unsupported linear ROM bake transform: combined rotation and scale must reduce to a nonzero uniform scale.",
                            __FILE__, __LINE__);
    LinearRomData rom;
    rom.transformLayer = ReadTransformLayer(group, error);
    std::optional<RomMatrix> basis = LoadMatrix(group, "basis", error, "Basis has incorrect number of dimensions.");
    if (!error.IsOK()) return std::nullopt;
    rom.basis = std::move(*basis);
    return RomData(std::move(rom));
}

// The comparisons are exact, without the tolerance of the linear case: the rotation must be
// precisely (0, 0, 0, 1), and even the equivalent (0, 0, 0, -1) is refused.
std::optional<RomData> ReadNeuralCrom(const H5::Group& group, const Bake& bake, Error& error) {
    const NdArray<float, 3>& s = bake.scale;
    const Quaternion& q = bake.transform.rotation;
    const NdArray<float, 3>& t = bake.transform.translation;
    // the networks see positions: a uniform scale can be folded into them, a rigid motion cannot
    if (!(s[0] == s[1] && s[1] == s[2]))
        error.SetFirstError("When baking scale into a Neural CROM, that scale must be uniform on all axes.", __FILE__,
                            __LINE__);
    if (!(q.x == 0 && q.y == 0 && q.z == 0 && q.w == 1 && t[0] == 0 && t[1] == 0 && t[2] == 0))
        error.SetFirstError("Cannot bake rotation nor translation into a Neural CROM.", __FILE__, __LINE__);
    const uint8_t transformLayer = ReadTransformLayer(group, error);
    int32_t latentStateSize = 0;
    ReadScalarAttribute(group, "latent_state_size", latentStateSize, error);
    std::optional<RomVector> zeroDisplacement = LoadVector(group, "latent_state_for_zero_displacement", error);
    if (!error.IsOK()) return std::nullopt;
    TAVIK_ASSERT(zeroDisplacement.has_value(), "latentStateForZeroDisplacement");
    if (!HasLink(group, "decoder")) {
        error.SetFirstError("Neural CROM must contain 'decoder' subgroup", __FILE__, __LINE__);
        return std::nullopt;
    }
    // The axes are known to be equal by now, so s[0] stands for the whole scale.
    std::optional<NetworkAndStandardization> decoder = ReadCromDecoderGroup(group.openGroup("decoder"), s[0], error);
    if (!decoder) return std::nullopt;
    std::optional<NetworkAndStandardization> encoder;
    // An encoder is optional, but one that is present and fails to load fails the whole model.
    if (HasLink(group, "encoder")) {
        encoder = ReadCromEncoderGroup(group.openGroup("encoder"), s[0], error);
        if (!encoder) return std::nullopt;
    }
    // The two empty optionals are the encoder and its standardization; they are filled together
    // below or stay empty together.
    NeuralNetCromData rom{transformLayer,
                          latentStateSize,
                          std::nullopt,
                          std::nullopt,
                          std::move(decoder->first),
                          std::move(decoder->second),
                          std::move(*zeroDisplacement)};
    if (encoder) {
        rom.encoder.emplace(std::move(encoder->first));
        rom.encoderStandardization.emplace(std::move(encoder->second));
    }
    return RomData(std::move(rom));
}

// one group below "rom": a model when it carries "type"
void ReadRomData(const H5::Group& group, const std::string& key, const Bake& bake,
                 std::unordered_map<std::string, RomData>& out, Error& error) {
    // A group without a type is skipped silently and is not an error.
    if (!HasAttribute(group, "type")) return;
    const std::optional<std::string> type = ReadStringAttribute(group, "type", error);
    if (!type) return;
    std::optional<RomData> rom;
    if (*type == "linear" || *type == "linear biharmonic") {
        rom = ReadLinearRom(group, bake, error);
    } else if (*type == "neural_net_crom") {
        rom = ReadNeuralCrom(group, bake, error);
    } else if (*type != "polynomial_crom" && *type != "gmm") {
        error.SetFirstError("Invalid ROM type.", __FILE__, __LINE__);
    }
    // try_emplace keeps an existing entry if the key occurs twice.
    if (rom && error.IsOK()) out.try_emplace(key, std::move(*rom));
}

// The public loaders pass the file on without looking at the error, so the test at the top must
// come before the first use of the file. Later stages run only while no error is set; entries
// collected before a failure remain in the returned data.
ExperimentalModelData ReadCollections(const H5::H5File& file, const ModelData& model, const Bake& bake, Error& error) {
    ExperimentalModelData data;
    if (!error.IsOK()) return data;
    try {
        const H5::Group root = file.openGroup("/");
        if (HasLink(root, "rom")) {
            VisitGroups(root.openGroup("rom"),
                        [&](const H5::Group& g, const std::string& key) { ReadRomData(g, key, bake, data.roms, error); }, error);
        }
        if (error.IsOK() && HasLink(root, "sample_meshes")) {
            VisitGroups(root.openGroup("sample_meshes"),
                        [&](const H5::Group& g, const std::string& key) { ReadSampleMesh(g, key, data.sampleMeshes, error); },
                        error);
        }
        // the hierarchies name boundary triangles of a tetrahedral mesh
        if (model.mesh && model.mesh->nodesPerElement == 4 && error.IsOK() && HasLink(root, "bsh")) {
            VisitGroups(root.openGroup("bsh"),
                        [&](const H5::Group& g, const std::string& key) {
                            ReadContactSamplesBsh(g, key, model, data.contactSampleBshs, error);
                        },
                        error);
        }
    } catch (const H5::Exception& e) {
        ReportException(e, error);
    }
    return data;
}

}  // namespace

ExperimentalModelData LoadExperimentalModelDataFromFile(std::string_view path, const ModelData& model,
                                                        const NdArray<float, 3>& scale, const TransformRT& transform,
                                                        Error& error) {
    if (!error.IsOK()) return {};
    // The lock is taken before the file is opened and, being declared first, released after the
    // file is closed, so the HDF5 calls of this load all run under the mutex.
    std::lock_guard lock(GetMutex());
    const H5::H5File file = OpenFile(path, error);
    return ReadCollections(file, model, Bake{scale, transform}, error);
}

ExperimentalModelData LoadExperimentalModelDataFromBytes(Span<const char> bytes, const ModelData& model,
                                                         const NdArray<float, 3>& scale, const TransformRT& transform,
                                                         Error& error) {
    if (!error.IsOK()) return {};
    std::lock_guard lock(GetMutex());
    // Differs from loading by path only in how the file is opened.
    const H5::H5File file = OpenFileImage(bytes, error);
    return ReadCollections(file, model, Bake{scale, transform}, error);
}

std::optional<std::pair<ai::Mlp<float>, RomVector>> LoadCromDecoderModel(std::string_view path, std::string_view groupPath,
                                                                         float scale, Error& error) {
    if (!error.IsOK()) return std::nullopt;
    std::lock_guard lock(GetMutex());
    const H5::H5File file = OpenFile(path, error);
    // A failed open is reported through the error, so it must be tested before the root group is
    // requested.
    if (!error.IsOK()) return std::nullopt;
    try {
        H5::Group group = file.openGroup("/");
        // one component at a time: the library reports a missing inner group as an error
        size_t begin = 0;
        // Empty components are skipped, so leading, doubled and trailing slashes do no harm:
        // "a//b/" opens a and then b, and an empty path stays at the root. The loop ends because
        // begin moves to end + 1, which exceeds the size after the last component.
        while (begin <= groupPath.size()) {
            const size_t end = std::min(groupPath.find('/', begin), groupPath.size());
            const std::string component(groupPath.substr(begin, end - begin));
            begin = end + 1;
            if (component.empty()) continue;
            if (!HasLink(group, component.c_str())) {
                error.SetFirstError("Group not found for CROM decoder model", __FILE__, __LINE__);
                return std::nullopt;
            }
            group = group.openGroup(component);
        }
        // Unlike ReadNeuralCrom, the caller gives one scale factor directly, so there is no bake
        // to check.
        return ReadCromDecoderGroup(group, scale, error);
    } catch (const H5::Exception& e) {
        ReportException(e, error);
    }
    return std::nullopt;
}

}  // namespace tavik::hdf5
