#pragma once
// The skinning transform of a mesh bound to a skeleton: its per-bone parameterization from the
// skeleton's reference frames, the initial bone pose and the differentiable transform itself.
#include <tavik/error.h>
#include <tavik/model_data.h>
#include <tavik/quaternion.h>
#include <tavik_core/utils/dskinning.h>

#include <vector>

namespace tavik::skinning {

// One frame per bone: the bone relative to the root in the reference pose, and in world at creation.
struct SkeletonReferenceFrames {
    std::vector<TransformRT> referenceRootFromBone;
    std::vector<TransformRT> initialWorldFromBone;
};

struct SkinningParams {
    float scale = 1.0f;
    SkeletonReferenceFrames referenceFrames;
    bool allowUnusedBones = false;  // accept bones that move no vertex
};

// A copy of the initial world-from-bone frames, in bone order.
std::vector<TransformRT> CreateInitialSkinningPose(const SkinningParams& params);
// Per bone: the inverse of its reference root-from-bone frame.
DTransformParameterizationCollection CreateSkinningParameterization(const SkinningParams& params);
// An empty transform when the error is or becomes set: "Mesh skeleton has unused bones." (unless
// allowed) or "referenceFrames bone count doesn't match skinning data bone count.".
DSkinningTransform CreateSkinningTransform(const SkinningData& data, const SkinningParams& params, Error& error);

}  // namespace tavik::skinning
