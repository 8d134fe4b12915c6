#pragma once
// The linear part of each bone's skinning map at the current links, q_link ⊗ q_bone as a rotation
// matrix by rows: what the contact Jacobians of skinned surfaces carry unposed derivatives through.
#include <tavik/span.h>
#include <tavik_core/contact/dmap/dmap_skinning.h>
#include <tavik_core/utils/dskinning.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <vector>

namespace tavik::skinned {

inline std::vector<dmap::Rows3x4> BoneRotations(Span<const TransformRT> links, const DSkinningTransform& transform) {
    std::vector<dmap::Rows3x4> out(links.size());
    for (size_t i = 0; i < links.size(); ++i) {
        const Quaternion bone = i < transform.boneParameterizations.size()
                                    ? transform.boneParameterizations[i].preTransform.rotation
                                    : Quaternion{0, 0, 0, 1};
        const NdArray<float, 3, 3> m = QuaternionToMatrix(Multiply(links[i].rotation, bone));
        for (int r = 0; r < 3; ++r) out[i][size_t(r)] = Simd<float, 4>::Set(m[r][0], m[r][1], m[r][2], 0.0f);
    }
    return out;
}

}  // namespace tavik::skinned
