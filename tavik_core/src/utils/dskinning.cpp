/*
 * Linear blend skinning and its derivatives. SkinningWeightsByBone turns flat per-node weight
 * arrays into entries sorted by bone, and DSkinningTransform regroups them per vertex. Each bone
 * acts as post ∘ T_b ∘ pre, and a vertex moves by the weighted sum of its bones' maps. Transform
 * evaluates positions, DTransform applies the linear part to per-vertex 3 x 3 blocks, and
 * DTransformDBones fills the sparse derivative by bone motion, whose pattern must first come from
 * CreateDBones. Vertices without bones are left untouched throughout.
 */
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/dskinning.h>
#include <tavik_core/utils/filo_allocator.h>
#include <tavik_core/utils/parallel_for.h>
#include <tavik_core/utils/quaternion_ops.h>
#include <tavik_core/utils/simd.h>

#include <algorithm>
#include <climits>

namespace tavik {

namespace {

using Lane4 = Simd<float, 4>;
using Columns4 = NdArray<Lane4, 4>;  // images of x, y, z (lane 3 zero) and of the origin (lane 3 one)
using Rows3 = NdArray<Lane4, 3>;     // a 3 x 3 matrix by rows, lane 3 zero
using Vec3 = NdArray<float, 3>;

// Stack space for the per-bone matrices of one call: at most 64 Columns4 of sixteen floats each.
constexpr size_t kBoneScratchBytes = 4096;

Vec3 Scaled(float s, const Vec3& v) { return {s * v[0], s * v[1], s * v[2]}; }
Vec3 Added(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Lane4 Lanes(const Vec3& v, float w) { return Lane4::Set(v[0], v[1], v[2], w); }

// s2 R2 (R_b (R1 (s1 e_j))): column j of the linear part s1·s2·R2·R_b·R1
Vec3 LinearImage(const DTransformParameterization& p, const Quaternion& boneRotation, int j) {
    Vec3 e{};
    e[size_t(j)] = p.preTransform.scale;
    const Vec3 v = Rotate(boneRotation, Rotate(p.preTransform.rotation, e));
    return Scaled(p.postTransform.scale, Rotate(p.postTransform.rotation, v));
}

// M_b = post ∘ T_b ∘ pre in column form
Columns4 BoneMatrix(const DTransformParameterization& p, const TransformRT& T) {
    // The origin's image follows only the translations: pre maps 0 to its own translation,
    // whatever its scale. With identity rotations, a post scale of 2 and x translations 1 (pre), 3
    // (bone) and 5 (post), inner is 4 and the origin lands at 2 * 4 + 5 = 13.
    const Vec3 inner = Added(Rotate(T.rotation, p.preTransform.translation), T.translation);
    const Vec3 origin = Added(Scaled(p.postTransform.scale, Rotate(p.postTransform.rotation, inner)), p.postTransform.translation);
    return {Lanes(LinearImage(p, T.rotation, 0), 0.0f), Lanes(LinearImage(p, T.rotation, 1), 0.0f),
            Lanes(LinearImage(p, T.rotation, 2), 0.0f), Lanes(origin, 1.0f)};
}

// Rows of a matrix given by its columns.
Rows3 RowsOf(const Vec3& c0, const Vec3& c1, const Vec3& c2) {
    return {Lane4::Set(c0[0], c1[0], c2[0], 0.0f), Lane4::Set(c0[1], c1[1], c2[1], 0.0f), Lane4::Set(c0[2], c1[2], c2[2], 0.0f)};
}

// the vertices a call visits: `subset`, or 0 .. rows / 3 − 1
int VisitCount(Span<const int> subset, int rows) { return subset.empty() ? rows / 3 : int(subset.size()); }
int VisitedVertex(Span<const int> subset, int i) { return subset.empty() ? i : subset[size_t(i)]; }

}  // namespace

// Stores the inverse of each bone's rest transform as the pre-transform and leaves the
// post-transform at its default. `scale` multiplies the rest translations only. T.scale must not
// be zero, since it is divided by.
DTransformParameterizationCollection DTransformParameterizationCollection::FromRootFromBone(
    const std::vector<TransformSRT>& rootFromBone, float scale) {
    DTransformParameterizationCollection collection;
    for (const TransformSRT& T : rootFromBone) {
        // the inverse of p -> R (s p) + scale·t: p -> (1/s) R⁻¹ p − (scale/s) R⁻¹ t
        const Quaternion inverse = Conjugate(T.rotation);
        // With no rotation, T.scale = 2, scale = 10 and translation (1, 0, 0), the forward map is
        // 2p + 10 along x. Here t = 5, so the stored inverse is p / 2 - 5.
        const Vec3 t = Rotate(inverse, Scaled(scale / T.scale, T.translation));
        DTransformParameterization p;
        p.preTransform = {inverse, {-t[0], -t[1], -t[2]}, 1.0f / T.scale};
        collection.parameterizations.push_back(p);
    }
    return collection;
}

DTransformParameterizationCollection DTransformParameterizationCollection::FromRootFromBone(
    const std::vector<TransformRT>& rootFromBone, float scale) {
    std::vector<TransformSRT> srt;
    for (const TransformRT& T : rootFromBone) srt.push_back({T.rotation, T.translation, 1.0f});
    return FromRootFromBone(srt, scale);
}

// Collects the nonzero weights vertex by vertex, merges repeats, then sorts by bone and records
// where each bone's entries begin.
SkinningWeightsByBone::SkinningWeightsByBone(Span<const int> skinIdx, Span<const float> skinWeight, int weightsPerNode,
                                             int numBones) {
    TAVIK_CHECK(skinIdx.size() == skinWeight.size(), "Weights and indices arrays do not have the same size!");
    // Using the shorter array keeps the loop inside both when the sizes differ. An incomplete last
    // vertex is dropped: 10 entries at 4 per node give 2 vertices.
    const size_t count = std::min(skinIdx.size(), skinWeight.size());
    numVertices = weightsPerNode > 0 ? int(count / size_t(weightsPerNode)) : 0;
    TAVIK_DETAIL_CHECK(size_t(numVertices) * size_t(std::max(weightsPerNode, 0)) == skinWeight.size(),
                       "vertCount * weightsPerNode == skinWeight.size()");
    bool bonesInRange = true;
    for (int v = 0; v < numVertices; ++v) {
        // The search for a repeated bone starts here, so it sees only the entries of this vertex.
        const size_t first = entries.size();
        for (int j = 0; j < weightsPerNode; ++j) {
            const size_t k = size_t(v) * size_t(weightsPerNode) + size_t(j);
            const int bone = skinIdx[k];
            const float w = skinWeight[k];
            // Tested before the bone index, so unused slots with weight zero may hold any index.
            if (w == 0.0f) continue;
            // a bone outside the skeleton would be read past the bone transforms
            if (bone < 0 || bone >= numBones) {
                bonesInRange = false;
                continue;
            }
            // a bone named twice for one node: the weights add up
            const auto same = std::find_if(entries.begin() + std::ptrdiff_t(first), entries.end(),
                                           [bone](const VertexBonePair<float>& e) { return e.bone == bone; });
            if (same != entries.end()) same->weight += w;
            else entries.push_back({bone, v, w});
        }
    }
    // Reported once after the loop, however many entries were dropped.
    TAVIK_CHECK(bonesInRange, "Skin weights name a bone outside 0..%d", numBones - 1);
    // Entries were added in vertex order and the sort is stable, so vertices stay ascending within
    // each bone.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const VertexBonePair<float>& a, const VertexBonePair<float>& b) { return a.bone < b.bone; });
    // Bone b owns entries boneRanges[b] up to, but not including, boneRanges[b + 1]. Entries of
    // bones 0, 0, 2 in a skeleton of 3 give 0, 2, 2, 3, and the equal pair in the middle marks
    // bone 1 as unused.
    boneRanges.resize(size_t(std::max(numBones, 0)) + 1);
    size_t e = 0;
    for (int b = 0; b <= std::max(numBones, 0); ++b) {
        while (e < entries.size() && entries[e].bone < b) ++e;
        boneRanges[size_t(b)] = int(e);
    }
}

bool SkinningWeightsByBone::HasUnusedBones() const {
    for (size_t b = 0; b + 1 < boneRanges.size(); ++b)
        if (boneRanges[b] == boneRanges[b + 1]) return true;
    return false;
}

DSkinningTransform::DSkinningTransform(const SkinningWeightsByBone& weights,
                                       std::optional<DTransformParameterizationCollection> transforms)
    : perVertexBones(BuildPerVertexBones(weights)), boneCount(int32_t(weights.boneRanges.size()) - 1) {
    if (transforms) {
        TAVIK_DETAIL_CHECK(transforms->size() == boneCount, "isize(*transforms) == boneCount");
        boneParameterizations = transforms->parameterizations;
    }
    // Gives each bone a parameterization: the default where no collection was passed or it was too
    // short. Surplus ones are cut off. The transforms index this array by bone without further
    // checks.
    boneParameterizations.resize(size_t(std::max(boneCount, 0)));
    for (const std::vector<BoneWeight>& bones : perVertexBones) numPairs += int32_t(bones.size());
}

std::vector<std::vector<DSkinningTransform::BoneWeight>> DSkinningTransform::BuildPerVertexBones(
    const SkinningWeightsByBone& weights) {
    std::vector<std::vector<BoneWeight>> lists(size_t(weights.numVertices));
    for (const VertexBonePair<float>& e : weights.entries) lists[size_t(e.vertex)].push_back({e.bone, e.weight});
    // Ascending bone order is what lets CreateDBones and DTransformDBones agree: the j-th bone of
    // a vertex owns the j-th group of six columns in both.
    for (std::vector<BoneWeight>& list : lists)
        std::stable_sort(list.begin(), list.end(), [](const BoneWeight& a, const BoneWeight& b) { return a.bone < b.bone; });
    return lists;
}

// Blends the bone matrices first and then multiplies the point once. Weights are used as given,
// without normalization. `boneTransforms` must hold at least boneCount elements.
void DSkinningTransform::Transform(Span<const TransformRT> boneTransforms, VectorView positions, OutVectorView out,
                                   Span<const int> subset) const {
    alignas(16) std::byte block[kBoneScratchBytes];
    FiloAllocator scratch(block, sizeof(block));
    DynamicArray<Columns4> M(size_t(boneCount), &scratch);
    for (int b = 0; b < boneCount; ++b) M[size_t(b)] = BoneMatrix(boneParameterizations[size_t(b)], boneTransforms[size_t(b)]);
    const float* x = positions.data();
    float* y = out.data();
    // Each index writes only its own vertex's three floats, so ranges do not share output as long
    // as `subset` names no vertex twice.
    ParallelForRange("Transform", 0, VisitCount(subset, positions.Rows()), 6000, INT_MAX, [&](int first, int last) {
        for (int i = first; i < last; ++i) {
            const int v = VisitedVertex(subset, i);
            const std::vector<BoneWeight>& bones = perVertexBones[size_t(v)];
            // a vertex without bones keeps what `out` holds
            if (bones.empty()) continue;
            // C = Σ w M_b, the first pair multiplied, the others fused in
            Columns4 C;
            for (size_t k = 0; k < 4; ++k) C[k] = Lane4(bones[0].weight) * M[size_t(bones[0].bone)][k];
            for (size_t j = 1; j < bones.size(); ++j)
                for (size_t k = 0; k < 4; ++k) C[k] = Fma(Lane4(bones[j].weight), M[size_t(bones[j].bone)][k], C[k]);
            const float* p = x + 3 * size_t(v);
            // The result is complete before y is written, so `out` may be the same buffer as
            // `positions`.
            const Lane4 r = Fma(C[2], Lane4(p[2]), Fma(C[1], Lane4(p[1]), Fma(C[0], Lane4(p[0]), C[3])));
            for (int a = 0; a < 3; ++a) y[3 * size_t(v) + size_t(a)] = r[a];
        }
    });
}

DSkinningTransform::DBones DSkinningTransform::CreateDBones() const {
    DynamicArray<int> offsets;
    DynamicArray<int> columns;
    offsets.reserve(3 * perVertexBones.size() + 1);
    // Each vertex-bone pair fills 3 rows of 6 columns, hence 18.
    columns.reserve(18 * size_t(numPairs));
    offsets.emplace_back(0);
    for (const std::vector<BoneWeight>& bones : perVertexBones)
        for (int row = 0; row < 3; ++row) {
            for (const BoneWeight& bw : bones)
                for (int j = 0; j < 6; ++j) columns.emplace_back(6 * bw.bone + j);
            offsets.emplace_back(int(columns.size()));
        }
    return DBones(6 * boneCount, Graph<int, int, DynamicArray>(std::move(offsets), std::move(columns)));
}

// The point is Σ w (A (F(p) + t_b) + t_post), so a bone translation enters through w A. A small
// rotation ω applied on the left of R_b adds w A (ω × F(p)). Only values are written; the pattern
// in dBones must be the one from CreateDBones.
void DSkinningTransform::DTransformDBones(Span<const TransformRT> boneTransforms, VectorView positions, DBones& dBones,
                                          Span<const int> subset) const {
    // per bone A = s2 R2 by rows, and F = R_b ∘ pre (no bone translation) in column form
    DynamicArray<Rows3> A(static_cast<size_t>(boneCount));
    DynamicArray<Columns4> F(static_cast<size_t>(boneCount));
    for (int b = 0; b < boneCount; ++b) {
        const DTransformParameterization& p = boneParameterizations[size_t(b)];
        const TransformSRT& post = p.postTransform;
        Vec3 c[3];
        for (int j = 0; j < 3; ++j) {
            Vec3 e{};
            e[size_t(j)] = post.scale;
            c[j] = Rotate(post.rotation, e);
        }
        A[size_t(b)] = RowsOf(c[0], c[1], c[2]);
        DTransformParameterization inner = p;
        inner.postTransform = {};
        TransformRT rotationOnly = boneTransforms[size_t(b)];
        // The bone's translation does not turn with its rotation, so it must stay out of the lever
        // arm F(p).
        rotationOnly.translation = {};
        F[size_t(b)] = BoneMatrix(inner, rotationOnly);
    }
    const float* x = positions.data();
    const int* rowOffsets = dBones._ptr.data();
    float* values = dBones._v.data();
    ParallelForRange("DTransformDBones", 0, VisitCount(subset, positions.Rows()), 2777, INT_MAX, [&](int first, int last) {
        for (int i = first; i < last; ++i) {
            const int v = VisitedVertex(subset, i);
            const std::vector<BoneWeight>& bones = perVertexBones[size_t(v)];
            if (bones.empty()) continue;
            const int r0 = rowOffsets[3 * v], r1 = rowOffsets[3 * v + 1];
            // The three rows of a vertex are equally long, so the third start follows from the
            // first two: r0 = 24 and r1 = 36 give 48.
            const int starts[3] = {r0, r1, 2 * r1 - r0};
            const float* p = x + 3 * size_t(v);
            for (size_t j = 0; j < bones.size(); ++j) {
                const int b = bones[j].bone;
                const float w = bones[j].weight;
                const Columns4& Fb = F[size_t(b)];
                const Lane4 Fp = Fma(Fb[2], Lane4(p[2]), Fma(Fb[1], Lane4(p[1]), Fma(Fb[0], Lane4(p[0]), Fb[3])));
                // g = −w F_b(p); rotation columns A_k × g, translation columns w A_k
                const Vec3 g = {-w * Fp[0], -w * Fp[1], -w * Fp[2]};
                const int c = 6 * int(j);
                for (int k = 0; k < 3; ++k) {
                    const Lane4& Ak = A[size_t(b)][size_t(k)];
                    float* row = values + starts[k] + c;
                    for (int m = 0; m < 3; ++m) row[m] = w * Ak[m];
                    // Check with A the identity, w = 1 and F(p) = (1, 0, 0): g = (-1, 0, 0), and
                    // for k = 1 row[5] = 0 - 1 * (-1) = 1. Turning about z moves the point toward
                    // +y.
                    row[3] = Ak[1] * g[2] - Ak[2] * g[1];
                    row[4] = Ak[2] * g[0] - Ak[0] * g[2];
                    row[5] = Ak[0] * g[1] - Ak[1] * g[0];
                }
            }
        }
    });
}

// Carries derivatives of the input positions through the skinning. Translations drop out, so only
// the rotation of each bone transform is read. Each vertex has nine floats, three rows of three.
void DSkinningTransform::DTransform(Span<const TransformRT> boneTransforms, RowsView in, OutRowsView out,
                                    Span<const int> subset) const {
    alignas(16) std::byte block[kBoneScratchBytes];
    FiloAllocator scratch(block, sizeof(block));
    DynamicArray<Rows3> L(size_t(boneCount), &scratch);
    for (int b = 0; b < boneCount; ++b) {
        const DTransformParameterization& p = boneParameterizations[size_t(b)];
        const Quaternion& Rb = boneTransforms[size_t(b)].rotation;
        L[size_t(b)] = RowsOf(LinearImage(p, Rb, 0), LinearImage(p, Rb, 1), LinearImage(p, Rb, 2));
    }
    const float* input = in.data();
    float* output = out.data();
    ParallelForRange("DTransform", 0, VisitCount(subset, in.Rows()), 1666, INT_MAX, [&](int first, int last) {
        for (int i = first; i < last; ++i) {
            const int v = VisitedVertex(subset, i);
            const std::vector<BoneWeight>& bones = perVertexBones[size_t(v)];
            if (bones.empty()) continue;
            Rows3 B;
            for (size_t k = 0; k < 3; ++k) B[k] = Lane4(bones[0].weight) * L[size_t(bones[0].bone)][k];
            for (size_t j = 1; j < bones.size(); ++j)
                for (size_t k = 0; k < 3; ++k) B[k] = Fma(Lane4(bones[j].weight), L[size_t(bones[j].bone)][k], B[k]);
            // out block = B · in block, both 3 x 3 by rows
            const float* X = input + 9 * size_t(v);
            float* Y = output + 9 * size_t(v);
            // Later rows of Y still read all of X, so `in` and `out` must not overlap.
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c) Y[3 * r + c] = (B[size_t(r)][0] * X[c] + B[size_t(r)][1] * X[3 + c]) + B[size_t(r)][2] * X[6 + c];
        }
    });
}

}  // namespace tavik
