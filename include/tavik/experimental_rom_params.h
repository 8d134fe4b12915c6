#pragma once
// Reduced-order settings of a soft actor: which reduced model, its hyper-reduction sample mesh,
// basis adaptivity and switching to the full-order model. Not reflected.
#include <tavik/dynamic_array.h>
#include <tavik/dynamic_string.h>
#include <tavik/nd_array.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace tavik::experimental {

// How the full-order system of a reduced-order actor is projected onto its reduced coordinates.
enum class RomProjectionStrategy : int32_t {
    ActorLevelProjection = 0,    // the actor's residual and Hessian, assembled, then projected
    ElementLevelProjection = 1,  // each element's contribution projected while it is assembled
};

// Which hierarchy nodes' samples bound the signed distance at a node.
enum class SdfLowerBoundAnchorSelection : int32_t {
    SampleOnly = 0,            // the node's own sample
    Ancestors = 1,             // and those of its ancestors
    SiblingsAndAncestors = 2,  // and those of its parent's children and of its ancestors
};

enum class NeuralAffineRomMethod : int32_t {
    EncoderProjection = 0,          // needs an encoder and input standardization
    GaussNewtonProjection = 1,
    BlendedSubspaceProjection = 2,  // needs an encoder and input standardization
};

// Selects nothing as a step size.
inline constexpr int kNoElements = -1;

// The active elements of a sample mesh stored with the shape, with its weights.
struct SampleMeshInitFromFile {
    DynamicString sampleMeshName;
};

// Every boundaryStepSize-th boundary face and every volumeStepSize-th tetrahedron; each step is
// kNoElements or at least 1.
struct SampleMeshInitRandomSampling {
    int32_t boundaryStepSize = kNoElements;
    int32_t volumeStepSize = kNoElements;
};

// The listed tetrahedra and the boundary faces they own.
struct SampleMeshInitFromSpecificVolumeElements {
    DynamicArray<int> volumeElements;
};

// Re-selects the active boundary faces after every step from a contact-sample hierarchy.
struct DynamicSampleMeshBsh {
    DynamicString bshName;            // a hierarchy of the shape
    float farSdfDistance = 0;         // signed distances are evaluated up to this distance
    float activationDistance = 0;     // a sample whose distance bound is at most this is active
    float maxSubsamplingDensity = 1;  // at most this fraction of the faces is active, in [0, 1]
    float maxSdfDecreaseRate = 0;     // how fast a distance can shrink per unit of scene time
    SdfLowerBoundAnchorSelection anchorSelection = SdfLowerBoundAnchorSelection::SampleOnly;
};

struct HyperReductionParams {
    std::variant<SampleMeshInitFromFile, SampleMeshInitRandomSampling, SampleMeshInitFromSpecificVolumeElements>
        sampleMeshInit;
    std::optional<std::variant<DynamicSampleMeshBsh>> dynamicSampleMesh;
};

// numAdaptiveBasis modes of the candidate basis (1 to its mode count) join the active basis; the
// candidate is a linear ROM or a polynomial CROM of order 2 or more, named as romSource is.
struct ContactForceInformedRomAdaptivityParams {
    int32_t numAdaptiveBasis = 0;
    DynamicString candidateBasisSource;
};

// The linear basis is replaced before every step by the linearization of a neural CROM.
struct NeuralAffineRomParams {
    DynamicString neuralCromSource;
    NeuralAffineRomMethod method = NeuralAffineRomMethod::EncoderProjection;
};

// Leaves the reduced model at one scene step and returns at a later one: 1 <= fom < rom.
struct RomFomSwitchingTestOnlyParams {
    int32_t switchToFomAtStep = 0;
    int32_t switchToRomAtStep = 0;
};

// Runs full-order while the actor has at least minContactsForFom (>= 1) active contacts.
struct RomFomSwitchingContactInformedParams {
    int32_t minContactsForFom = 1;
};

struct RomParams {
    uint64_t reserved = 0;  // read by no reduced-order code
    // "polynomial_crom_order_N" (N a non-negative integer) or the name of a ROM of the shape
    std::string romSource;
    std::optional<HyperReductionParams> hyperReductionParams;  // none: every element is active
    std::optional<std::variant<ContactForceInformedRomAdaptivityParams, NeuralAffineRomParams>> adaptivityParams;
    std::optional<std::variant<RomFomSwitchingTestOnlyParams, RomFomSwitchingContactInformedParams>>
        romFomSwitchingParams;
    std::optional<NdArray<uint8_t, 4>> meshColor;
    RomProjectionStrategy romProjectionStrategy = RomProjectionStrategy::ActorLevelProjection;  // only 0 and 1
};

}  // namespace tavik::experimental
