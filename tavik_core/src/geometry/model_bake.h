#pragma once
// The worker behind every transform bake: a per-axis scale, then a rotation, then a translation,
// with the matrices the bake applies precomputed.
#include <tavik/error.h>
#include <tavik/nd_array.h>
#include <tavik/quaternion.h>
#include <tavik_core/geometry/model_data.h>

namespace tavik::model {

struct ScaledTransform {
    NdArray<float, 3> scale;        // applied first
    Quaternion rotation;            // normalised; applied second
    NdArray<float, 3> translation;  // applied last
    // R diag(sign of each scale component), fourth column 0: carries directions
    NdArray<float, 3, 4> signedRotation;
    // rows of [R diag(scale) | translation], then (0, 0, 0, 1)
    NdArray<float, 4, 4> matrix;

    ScaledTransform(const NdArray<float, 3>& scale, const TransformRT& transform);
    // Every field as given, for maps whose matrices are known exactly (coordinate conversions).
    ScaledTransform(const NdArray<float, 3>& scale_, const Quaternion& rotation_, const NdArray<float, 3, 4>& signedRotation_,
                    const NdArray<float, 4, 4>& matrix_)
        : scale(scale_), rotation(rotation_), translation{0, 0, 0}, signedRotation(signedRotation_), matrix(matrix_) {}
    // matrix (p, 1)
    NdArray<float, 3> Apply(const NdArray<float, 3>& p) const;
};

// Bakes T into every geometric part of the model; the whole bake is refused, the model unchanged,
// when any part cannot take it.
void BakeScaledTransform(ModelData& model, const ScaledTransform& T, Error& error);
// What FlipWindingOrder refuses: an element size outside 2..4, a connectivity not in whole elements.
void CheckWinding(const MeshData& mesh, Error& error);

}  // namespace tavik::model
