#pragma once
// Differentiable linear-blend skinning: posed vertex v is y_v = Σ_(b,w) w · M_b(x_v) with
// M_b = post_b ∘ T_b ∘ pre_b, T_b the b-th bone transform; its derivative by six parameters per
// bone (a translation offset δ added to t_b, then a world rotation vector ω taking R_b to
// exp([ω]×) R_b, at δ = ω = 0) lives in a sparse matrix whose pattern is built once.
#include <tavik/dynamic_array.h>
#include <tavik/nd_array.h>
#include <tavik/quaternion.h>
#include <tavik/span.h>
#include <tavik_core/linear_algebra/matrix_fwd.h>
#include <tavik_core/linear_algebra/sparse_matrix.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace tavik {

// p -> R(rotation)·(scale·p) + translation.
struct TransformSRT {
    Quaternion rotation;
    NdArray<float, 3> translation{};
    float scale = 1.0f;
};

// The fixed transforms applied before and after one bone's transform; identity by default.
struct DTransformParameterization {
    TransformSRT preTransform;
    TransformSRT postTransform;
};

// One parameterisation per bone.
struct DTransformParameterizationCollection {
    std::vector<DTransformParameterization> parameterizations;

    // Per bone: pre = the inverse of rootFromBone with its translation times `scale`, post = identity.
    static DTransformParameterizationCollection FromRootFromBone(const std::vector<TransformSRT>& rootFromBone, float scale);
    static DTransformParameterizationCollection FromRootFromBone(const std::vector<TransformRT>& rootFromBone, float scale);
    int size() const { return int(parameterizations.size()); }
};

template <typename T>
struct VertexBonePair {
    int32_t bone;
    int32_t vertex;
    T weight;
};

// Skin entries regrouped by bone: zero weights dropped, repeated (bone, vertex) entries summed,
// stably sorted by bone; boneRanges[b] is the first entry of bone b or later (numBones + 1 entries).
struct SkinningWeightsByBone {
    // Node i's entries are skinIdx / skinWeight [i·weightsPerNode, (i + 1)·weightsPerNode).
    SkinningWeightsByBone(Span<const int> skinIdx, Span<const float> skinWeight, int weightsPerNode, int numBones);
    // Some bone moves no vertex.
    bool HasUnusedBones() const;

    std::vector<VertexBonePair<float>> entries;
    std::vector<int> boneRanges;
    int numVertices = 0;
};

class DSkinningTransform {
public:
    struct BoneWeight {
        int32_t bone;
        float weight;
    };
    using VectorView = Matrix<const float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;
    using OutVectorView = Matrix<float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;
    using RowsView = Matrix<const float, -1, 3, krylov::Direction::RowMajor, krylov::Ownership::View, 0>;
    using OutRowsView = Matrix<float, -1, 3, krylov::Direction::RowMajor, krylov::Ownership::View, 0>;
    using DBones = SparseMatrix<float, int, int, DynamicArray>;

    // Identity parameterisations unless `transforms` gives one per bone.
    DSkinningTransform(const SkinningWeightsByBone& weights, std::optional<DTransformParameterizationCollection> transforms);
    DSkinningTransform(DSkinningTransform&&) = default;
    DSkinningTransform& operator=(DSkinningTransform&&) = default;
    DSkinningTransform(const DSkinningTransform&) = delete;
    DSkinningTransform& operator=(const DSkinningTransform&) = delete;

    // Per vertex its (bone, weight) pairs by ascending bone.
    static std::vector<std::vector<BoneWeight>> BuildPerVertexBones(const SkinningWeightsByBone& weights);

    // Posed positions (3 floats per vertex) of the vertices of `subset`, or of all
    // positions.Rows() / 3 when it is empty; other entries of `out` and vertices without bones
    // keep their contents. `boneTransforms` holds boneCount transforms.
    void Transform(Span<const TransformRT> boneTransforms, VectorView positions, OutVectorView out, Span<const int> subset) const;
    // The bone derivative's pattern (3 rows per vertex, 6 columns per bone), values zero.
    DBones CreateDBones() const;
    // Overwrites the values of the visited vertices' rows of `dBones`, which has the pattern of
    // CreateDBones; vertices without bones are left alone.
    void DTransformDBones(Span<const TransformRT> boneTransforms, VectorView positions, DBones& dBones, Span<const int> subset) const;
    // Rows 3v..3v+2 of `out` = B_v · rows 3v..3v+2 of `in`, B_v = Σ w · linear part of M_b.
    void DTransform(Span<const TransformRT> boneTransforms, RowsView in, OutRowsView out, Span<const int> subset) const;

    std::vector<std::vector<BoneWeight>> perVertexBones;
    std::vector<DTransformParameterization> boneParameterizations;
    int32_t boneCount = 0;
    int32_t numPairs = 0;
};

}  // namespace tavik
