#pragma once
// Reduced-order data that an HDF5 model file may carry beside the model: reduced-order models,
// hyper-reduction sample meshes and contact-sample hierarchies, each by name. Read from the file
// (tavik_hdf5.h) and kept by tetrahedral mesh shapes; never written back.
#include <tavik/dynamic_array.h>
#include <tavik_core/ai/mlp.h>
#include <tavik_core/contact/contact_samples_bsh.h>
#include <tavik_core/linear_algebra/matrix_fwd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>

namespace tavik {

using RomMatrix = Matrix<float, -1, -1, krylov::Direction::RowMajor>;
using RomVector = Matrix<float, -1, 1>;

// A basis of modes: 3N rows for N mesh nodes, one column per mode.
struct LinearRomData {
    uint8_t transformLayer = 0;  // 1: a rigid transform about the mesh pivot, 0: none
    RomMatrix basis;
};

struct PolynomialCromData {
    int32_t order = 0;
    uint8_t transformLayer = 0;
};

// A neural CROM: the decoder maps a latent state and a node's rest position to the node's
// displacement; the optional encoder maps back.
struct NeuralNetCromData {
    uint8_t transformLayer = 0;
    int32_t latentStateSize = 0;
    std::optional<ai::Mlp<float>> encoder;
    std::optional<RomVector> encoderStandardization;  // k means, then k standard deviations
    ai::Mlp<float> decoder;
    RomVector decoderStandardization;  // three means, then three standard deviations
    RomVector latentStateForZeroDisplacement;
};

using RomData = std::variant<LinearRomData, PolynomialCromData, NeuralNetCromData>;

// Elements of a hyper-reduction sample mesh with one weight each.
struct SampleMeshInfo {
    DynamicArray<int> volumeElements;
    DynamicArray<float> volumeElementWeights;
    DynamicArray<int> boundaryElements;  // boundary-face indices
    DynamicArray<float> boundaryElementWeights;
};

struct ExperimentalModelData {
    std::unordered_map<std::string, RomData> roms;
    std::unordered_map<std::string, SampleMeshInfo> sampleMeshes;
    std::unordered_map<std::string, ContactSamplesBsh> contactSampleBshs;
};

}  // namespace tavik
