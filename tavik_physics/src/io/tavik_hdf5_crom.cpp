/*
 * Builds a multilayer perceptron and its [mean; std] vector from an HDF5 group and fits them to a
 * uniformly scaled model. ReadNetwork walks the group, ReadMlpLayer collects the linear layers in
 * a map keyed by index, and the map's order becomes the order of the layers. The two entry points
 * then work the scale into the result: the decoder changes its first layer and its
 * standardization, the encoder only the latter. Each step is skipped or left early once the error
 * is set.
 */
#include <io/tavik_hdf5_crom.h>
#include <io/tavik_hdf5_readers.h>

#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/float_bounds.h>
#include <tavik_core/utils/hdf5_utils.h>

#include <cmath>
#include <map>
#include <mutex>

namespace tavik::hdf5 {

namespace {

using LayerMap = std::map<int32_t, ai::MlpLayer<float>>;

// one group met by the walk of a network group: a layer when its "name" is "Linear"
void ReadMlpLayer(const H5::Group& group, LayerMap& layers, Error& error) {
    // A group without a "name" attribute is an error and is not passed over, because
    // ReadStringAttribute refuses absent attributes; a group with another name is ignored.
    const std::optional<std::string> name = ReadStringAttribute(group, "name", error);
    if (name && name->empty()) error.SetFirstError("Empty MLP layer name", __FILE__, __LINE__);
    if (!error.IsOK() || *name != "Linear") return;
    // The loads below do nothing once an error is set, so they run in a row and the error is
    // tested once, before the layer is built.
    int32_t index = -1;
    ReadScalarAttribute(group, "index", index, error);
    if (error.IsOK() && index < 0) error.SetFirstError("Invalid MLP layer index", __FILE__, __LINE__);
    const std::optional<RomMatrix> weightRowMajor = LoadMatrix(group, "weight", error);
    TAVIK_ASSERT(!error.IsOK() || weightRowMajor, "weightRowMajorOpt");
    const std::optional<RomVector> bias = LoadVector(group, "bias", error);
    // A layer without an "activation" group stays linear, the same as one whose kind is
    // "identity".
    ai::Activation<float> activation = ai::IdentityActivation<float>{};
    if (error.IsOK() && HasLink(group, "activation")) {
        const H5::Group activationGroup = group.openGroup("activation");
        const std::optional<std::string> kind = ReadStringAttribute(activationGroup, "kind", error);
        if (kind && *kind == "elu") {
            float alpha = 0;
            ReadScalarAttribute(activationGroup, "alpha", alpha, error);
            activation = ai::ELUActivation<float>{alpha};
        } else if (kind && *kind != "identity") {
            error.SetFirstError("Only ELU and identity activation are supported.", __FILE__, __LINE__);
        }
    }
    if (!error.IsOK()) return;
    ai::MlpMatrix<float> weight = *weightRowMajor;
    // When two groups carry the same index, the one visited later replaces the earlier.
    layers.insert_or_assign(index, ai::MlpLayer<float>(std::move(weight), *bias, activation));
}

using LayersAndStandardization = std::pair<DynamicArray<ai::MlpLayer<float>>, RomVector>;

// the layers below `group` in ascending index order with the standardization group
// `standardizationName`; `noLayersMessage` when there is none
std::optional<LayersAndStandardization> ReadNetwork(const H5::Group& group, const char* noLayersMessage,
                                                     const char* standardizationName, Error& error) {
    LayerMap layers;
    VisitGroups(group, [&](const H5::Group& child, const std::string&) { ReadMlpLayer(child, layers, error); }, error);
    // An empty map is refused here, which lets the decoder take its first layer without a test.
    if (error.IsOK() && layers.empty()) error.SetFirstError(noLayersMessage, __FILE__, __LINE__);
    if (!error.IsOK()) return std::nullopt;
    std::optional<RomVector> mean, std;
    {
        const H5::Group standardization = group.openGroup(standardizationName);
        mean = LoadVector(standardization, "mean", error);
        std = LoadVector(standardization, "std", error);
    }
    if (!error.IsOK()) return std::nullopt;
    TAVIK_ASSERT(mean.has_value() && std, "LoadArray should have returned a value or set an error.");
    if (mean->Rows() != std->Rows()) {
        error.SetFirstError("The \"mean\" and \"std\" datasets must be the same size", __FILE__, __LINE__);
        return std::nullopt;
    }
    const int k = mean->Rows();
    RomVector standardizationVector;
    // Mean and deviation lie one after the other: for k = 3 the mean fills entries 0 to 2 and the
    // deviation 3 to 5.
    standardizationVector.Resize(2 * k);
    for (int i = 0; i < k; ++i) {
        standardizationVector(i) = (*mean)(i);
        standardizationVector(k + i) = (*std)(i);
    }
    DynamicArray<ai::MlpLayer<float>> ordered;
    ordered.reserve(layers.size());
    // The map yields ascending indices and gaps close up: layers 0, 2 and 5 become 0, 1 and 2.
    for (auto& [index, layer] : layers) ordered.emplace_back(std::move(layer));
    return LayersAndStandardization(std::move(ordered), std::move(standardizationVector));
}

// Covers both halves of the vector, since mean and deviation grow alike with the scale.
void Scale(RomVector& v, float s) {
    for (int i = 0; i < v.Rows(); ++i) v(i) *= s;
}

}  // namespace

std::optional<NetworkAndStandardization> ReadCromDecoderGroup(const H5::Group& group, float scale, Error& error) {
    if (!error.IsOK()) return std::nullopt;
    // The scale is divided by below, so 0 and values such as 1e-7 are refused before anything is
    // read. The test is on the magnitude: -2 passes.
    if (!std::isfinite(scale) || !(std::fabs(scale) > 1e-6f)) {
        error.SetFirstError(Format("CROM decoder scale must be finite and non-zero. The scale given is %s; its "
                                   "magnitude must be above 1e-06.",
                                   FormatFloat(scale).c_str()),
                            __FILE__, __LINE__);
        return std::nullopt;
    }
    std::lock_guard lock(GetMutex());
    try {
        std::optional<LayersAndStandardization> decoder = ReadNetwork(group, "No MLP layers found.", "invStandardizeQ", error);
        if (!decoder) return std::nullopt;
        ai::MlpLayer<float>& first = decoder->first[0];
        const int n = first.weight.Cols();
        // With fewer than 3 columns the loop below would start at a negative column.
        if (n < 3) {
            error.SetFirstError("CROM decoder's first layer must have at least 3 input columns.", __FILE__, __LINE__);
            return std::nullopt;
        }
        // the last three inputs are the node's rest position: positions scaled by s enter as x / s
        const float r = 1.0f / scale;
        // For a scale of 2 and n = 8, columns 5, 6 and 7 are halved, so a position twice as large
        // gives the same product as before and the later layers need no change.
        for (int j = n - 3; j < n; ++j)
            for (int i = 0; i < first.weight.Rows(); ++i) first.weight(i, j) *= r;
        // The output takes on the new size here: with scale 2, a mean of 0.5 and a deviation of
        // 0.1 become 1 and 0.2.
        Scale(decoder->second, scale);
        return NetworkAndStandardization(ai::Mlp<float>(std::move(decoder->first)), std::move(decoder->second));
    } catch (const H5::Exception& e) {
        ReportException(e, error);
    }
    return std::nullopt;
}

std::optional<NetworkAndStandardization> ReadCromEncoderGroup(const H5::Group& group, float scale, Error& error) {
    if (!error.IsOK()) return std::nullopt;
    std::lock_guard lock(GetMutex());
    try {
        std::optional<LayersAndStandardization> encoder = ReadNetwork(group, "No MLP layers found", "standardizeQ", error);
        if (!encoder) return std::nullopt;
        // The weights stay as read: with inputs standardized as (q - mean) / std, scaling q, mean
        // and std together cancels out, and the first layer sees the same numbers as before.
        Scale(encoder->second, scale);
        return NetworkAndStandardization(ai::Mlp<float>(std::move(encoder->first)), std::move(encoder->second));
    } catch (const H5::Exception& e) {
        ReportException(e, error);
    }
    return std::nullopt;
}

}  // namespace tavik::hdf5
