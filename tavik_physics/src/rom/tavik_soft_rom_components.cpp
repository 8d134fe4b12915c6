/*
 * Basis selection, the setup of the neural affine strategy and component registration for
 * reduced-order soft actors. The basis accessor picks between two stored matrices without copying,
 * and the constructor sizes the decoder buffers from the model it has just taken over.
 */
#include <rom/tavik_soft_rom_components.h>

#include <ecs/tavik_ecs_register_component.h>
#include <tavik_core/utils/debug_inl.h>

#include <utility>

namespace tavik {

// Returns a reference into the component, so it is valid only while that matrix is neither
// replaced nor destroyed. The alternative basis starts empty and must be built with the
// reference's row count before either selector points to it, which the checks below verify.
const rom::DenseMatrix& CRomLinearBasis::ActiveBasis() const {
    const rom::DenseMatrix& active = _activeIsAlternative ? _alternativeBasis : _referenceBasis;
    TAVIK_DETAIL_CHECK(active.Rows() == _referenceBasis.Rows(), "ActiveBasis().Rows() == _referenceBasis.Rows()");
    TAVIK_DETAIL_CHECK(!_stagingIsAlternative || (_alternativeBasis.Rows() == _referenceBasis.Rows()),
                       "!_stagingIsAlternative || (_alternativeBasis.Rows() == _referenceBasis.Rows())");
    return active;
}

CNeuralAffineRomStrategy::CNeuralAffineRomStrategy(const experimental::NeuralAffineRomParams& params,
                                                   CNeuralNetCromModel model_, rom::DenseVector latentState_)
    : experimental::NeuralAffineRomParams(params), model(std::move(model_)), latentState(std::move(latentState_)) {
    // Reads the member, not the parameter model_, which has already been moved from. Zero columns
    // fix the row counts while leaving the number of evaluated points open.
    decoderData.inputMatrix.Resize(model.decoder.InputDim(), 0);
    decoderData.outputMatrix.Resize(3, 0);
}

namespace rom {

void InitializeOnce(entt::basic_registry<entt::entity>& registry) {
    ecs::RegisterComponent<CNeuralNetCromDecoderData>(registry);
    ecs::RegisterComponent<CRomCommonProperties>(registry);
    ecs::RegisterComponent<CRomProjectionStrategy>(registry);
    ecs::RegisterComponent<CRomLinearBasis>(registry);
    ecs::RegisterComponent<CRomShiftVector>(registry);
    ecs::RegisterComponent<CRomModeAmplitudes>(registry);
    // The two time slices are distinct types, so each needs its own registration.
    ecs::RegisterComponent<CRomVelocitySlice<TimeStep::Current>>(registry);
    ecs::RegisterComponent<CRomVelocitySlice<TimeStep::Previous>>(registry);
    ecs::RegisterComponent<CAuxiliaryPositionsForRomRigidTransform>(registry);
    ecs::RegisterComponent<CDynamicSampleMeshStrategy<experimental::DynamicSampleMeshBsh>>(registry);
    ecs::RegisterComponent<CRomAdaptiveBasisContactForceInformed>(registry);
    ecs::RegisterComponent<CNeuralAffineRomStrategy>(registry);
    ecs::RegisterComponent<CRomFomSwitchingParams>(registry);
    ecs::RegisterComponent<CSampleMeshCaching>(registry);
    ecs::RegisterComponent<TagRomActorFixRigidTransformInSolve>(registry);
}

namespace hyper {
void InitializeOnce(entt::basic_registry<entt::entity>& registry) {
    ecs::RegisterComponent<CDynamicSampleMeshBshManager>(registry);
}
}  // namespace hyper

}  // namespace rom

}  // namespace tavik
