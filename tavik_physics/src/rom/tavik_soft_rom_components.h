#pragma once
// The components of a reduced-order soft actor: the sizes of its reduced problem, the linear basis
// with its shift and mode amplitudes, the reduced velocities, the neural and adaptive strategies,
// the dynamic sample mesh, ROM/FOM switching and the sample-mesh sets put aside meanwhile.
#include <tavik/experimental_rom_params.h>
#include <tavik_core/ai/mlp.h>
#include <tavik_core/ecs/registry.h>
#include <tavik_core/rom/dynamic_sample_mesh_bsh_manager.h>
#include <tavik_core/rom/neural_net_crom.h>
#include <tavik_core/rom/rom_types.h>
#include <tavik_core/utils/no_copy.h>
#include <tavik_core/utils/vector_component.h>

#include <world/tavik_discretization_components.h>
#include <rom/tavik_rom_jacobian.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <variant>

namespace tavik {

namespace rom {

// Sizes of the reduced problem; with a rigid transform in the solve the six rigid degrees of
// freedom (seven solution entries, the rotation as a quaternion) lead the r modes.
struct ModelProperties {
    int32_t numModes = 0;     // r, the columns of the active basis
    int32_t numDofs = 0;      // r + 6 with a rigid transform in the solve, else r
    int32_t solutionSize = 0; // r + 7 with a rigid transform in the solve, else r
    int32_t numFullDofs = 0;  // 3N
};

// The settings of a dynamic sample mesh.
template <typename Settings>
struct CDynamicSampleMeshStrategy : NoCopy {
    Settings settings;
};

namespace hyper {
// The per-actor hierarchy manager.
struct CDynamicSampleMeshBshManager : NoCopy {
    DynamicSampleMeshBshManager manager;
    float maxSdfDecreaseRate = 0;
};
}  // namespace hyper

}  // namespace rom

// A dense matrix as a component.
template <typename MatrixT>
struct CDenseMatrixComponent {
    MatrixT value;
};

// The dense matrix of one time slice.
template <typename Scalar, typename Metadata, TimeStep S, int Rows, int Cols, krylov::Direction Dir, int LeadDim>
struct CDenseTimeSlice : CDenseMatrixComponent<Matrix<Scalar, Rows, Cols, Dir, krylov::Ownership::Owner, LeadDim>>,
                         NoCopy {};

// The reduced velocity of the current and of the previous step (actors made with a Zadu Zuru shape).
template <TimeStep S>
using CRomVelocitySlice = CDenseTimeSlice<float, MatrixMetadata<MatrixSemantics::ReducedTangentSpaceVector>, S, -1, 1,
                                          krylov::Direction::ColMajor, 0>;

struct CRomCommonProperties : NoCopy {
    rom::ModelProperties properties;
};

// The linear basis: the reference one, and one built by adaptivity, staged until the next
// pre-step commits it. Both have 3N rows.
struct CRomLinearBasis : NoCopy {
    // _alternativeBasis when the active selector is set, else _referenceBasis.
    const rom::DenseMatrix& ActiveBasis() const;

    rom::DenseMatrix _referenceBasis;    // 3N x r
    rom::DenseMatrix _alternativeBasis;  // empty at creation
    bool _stagingIsAlternative = false;
    bool _activeIsAlternative = false;
};

// Constant displacement added to basis times amplitudes (3N).
struct CRomShiftVector : NoCopy {
    VectorXf value;
};

// The reduced coordinates (r).
struct CRomModeAmplitudes {
    VectorXf value;
};

// Work positions of the rigid-transform layer (3N).
struct CAuxiliaryPositionsForRomRigidTransform {
    VectorXf value;
};

// Sliding window of the blended-subspace method: while fewer than `window` pairs are held a new
// pair is appended; at `window` the oldest is dropped first.
struct BasisInterpolationParameters {
    int32_t historyCount = 0;
    std::deque<rom::DenseVector> inputHistory;
    std::deque<rom::DenseVector> latentHistory;
    float blendFraction = 0.2f;
    int32_t window = 20;
};

// State of the neural affine ROM; the latent state persists from step to step.
struct CNeuralAffineRomStrategy : experimental::NeuralAffineRomParams, NoCopy {
    // The decoder buffers start empty: as many input rows as the decoder has inputs, 3 output rows.
    CNeuralAffineRomStrategy(const experimental::NeuralAffineRomParams& params, CNeuralNetCromModel model,
                             rom::DenseVector latentState);

    CNeuralNetCromModel model;
    rom::DenseVector latentState;  // q, L floats
    CNeuralNetCromDecoderData decoderData;
    BasisInterpolationParameters basisInterpolation;
};

// Contact-force-informed adaptivity: each pre-step the alternative basis is rebuilt from
// requiredBasis and numAdaptiveBasis columns of candidateBasis.
struct CRomAdaptiveBasisContactForceInformed : experimental::ContactForceInformedRomAdaptivityParams, NoCopy {
    std::optional<rom::DenseMatrix> requiredBasis;  // 3N x p
    rom::DenseMatrix candidateBasis;                // 3N x m
};

struct CRomFomSwitchingParams : NoCopy {
    std::variant<experimental::RomFomSwitchingTestOnlyParams, experimental::RomFomSwitchingContactInformedParams> value;
};

// The sample-mesh sets put aside while the actor runs full-order; empty at creation.
struct CSampleMeshCaching {
    std::unique_ptr<CActiveVolumeElements> volumeElements;
    std::unique_ptr<CActiveBoundaryFaces> boundaryFaces;
    std::unique_ptr<CActiveUniqueNodes> uniqueNodes;
};

namespace rom {
// Registers the reduced-order components (those of the Jacobian and the hierarchy manager have
// their own functions).
void InitializeOnce(entt::basic_registry<entt::entity>& registry);

namespace hyper {
// Registers CDynamicSampleMeshBshManager.
void InitializeOnce(entt::basic_registry<entt::entity>& registry);
}  // namespace hyper
}  // namespace rom

}  // namespace tavik
