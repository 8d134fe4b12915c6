/*
 * Binds a mesh's skin weights to a skeleton's bones. The weights are grouped by bone and checked
 * against the skeleton before they are joined with a parameterization built from the reference
 * root frames and the scale. The initial world frames supply the bone count and the starting pose;
 * their values don't enter the parameterization.
 */
#include <articulated/tavik_articulated_skinning_transform.h>

#include <tavik_core/utils/debug_inl.h>

namespace tavik::skinning {

namespace articulated_skinning_transform {

DSkinningTransform Empty() { return DSkinningTransform(SkinningWeightsByBone({}, {}, 0, 0), std::nullopt); }

}  // namespace articulated_skinning_transform

std::vector<TransformRT> CreateInitialSkinningPose(const SkinningParams& params) {
    return params.referenceFrames.initialWorldFromBone;
}

DTransformParameterizationCollection CreateSkinningParameterization(const SkinningParams& params) {
    const SkeletonReferenceFrames& frames = params.referenceFrames;
    TAVIK_ASSERT(frames.initialWorldFromBone.size() == frames.referenceRootFromBone.size(),
                 "referenceFrames.initialWorldFromBone.size() == referenceFrames.referenceRootFromBone.size()");
    return DTransformParameterizationCollection::FromRootFromBone(frames.referenceRootFromBone, params.scale);
}

DSkinningTransform CreateSkinningTransform(const SkinningData& data, const SkinningParams& params, Error& error) {
    const int bones = int(params.referenceFrames.initialWorldFromBone.size());
    SkinningWeightsByBone weights(Span<const int>(data.indices.data(), data.indices.size()),
                                  Span<const float>(data.weights.data(), data.weights.size()), data.weightsPerNode,
                                  bones);
    if (!params.allowUnusedBones && weights.HasUnusedBones())
        error.SetFirstError("Mesh skeleton has unused bones.", __FILE__, __LINE__);
    // Also taken when the caller passes in an error that is already set, whatever the weights
    // hold.
    if (!error.IsOK()) return articulated_skinning_transform::Empty();
    // The weights were sized by the world frames, so the root frames are tested separately: 3 of
    // them need 4 entries in boneRanges. This must precede the parameterization, which only
    // asserts that both frame lists are equally long.
    if (int(params.referenceFrames.referenceRootFromBone.size()) != int(weights.boneRanges.size()) - 1) {
        error.SetFirstError("referenceFrames bone count doesn't match skinning data bone count.", __FILE__, __LINE__);
        return articulated_skinning_transform::Empty();
    }
    return DSkinningTransform(weights, CreateSkinningParameterization(params));
}

}  // namespace tavik::skinning
