/*
 * Checks linear blend skinning against double-precision math in Eigen. SkinningWeightsByBone
 * regroups per-vertex weights by bone; DSkinningTransform takes the result, with optional pre and
 * post transforms for the bones, and gives posed positions, their derivative by bone motion, and
 * their derivative by rest position applied to 3 x 3 blocks. Rig holds a small shared example, and
 * finite differences of Rig::Posed and PosedAt serve as references for the derivatives.
 * CreateDBones lays out the sparse matrix before DTransformDBones fills it. Outputs are often
 * prefilled with a marker value so that untouched entries can be recognised.
 */
#include <gtest/gtest.h>
#include <support/assert_capture.h>
#include <tavik_core/utils/dskinning.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <Eigen/Dense>
#include <cmath>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace tavik {
namespace dskinning_test {

using VectorView = DSkinningTransform::VectorView;
using OutVectorView = DSkinningTransform::OutVectorView;

// Eigen's constructor takes w first, while Quaternion lists x, y, z, w. Swapping the order would
// still compile and give a different rotation.
Eigen::Quaterniond ToEigen(const Quaternion& q) { return Eigen::Quaterniond(q.w, q.x, q.y, q.z); }
Quaternion FromEigen(const Eigen::Quaterniond& q) { return {float(q.x()), float(q.y()), float(q.z()), float(q.w())}; }
Eigen::Vector3d ToEigen(const NdArray<float, 3>& v) { return {v[0], v[1], v[2]}; }
Eigen::Vector3d Apply(const TransformSRT& T, const Eigen::Vector3d& p) {
    // Scale acts first, then rotation, then translation. Normalizing in double removes the
    // rounding left in the float quaternion.
    return ToEigen(T.rotation).normalized() * (double(T.scale) * p) + ToEigen(T.translation);
}

// Three bones over five vertices: vertex 3 names bone 1 twice, vertex 4 has only zero weights.
struct Rig {
    // Two slots per vertex: vertex v owns positions 2v and 2v + 1 of both arrays. Vertex 1, for
    // example, has bone 2 with weight 0.25 and bone 1 with 0.75.
    std::vector<int> indices = {0, 1, 2, 1, 0, 2, 1, 1, 2, 0};
    std::vector<float> weights = {0.5f, 0.5f, 0.25f, 0.75f, 1.0f, 0.0f, 0.25f, 0.5f, 0.0f, 0.0f};
    std::vector<DTransformParameterization> parameterizations;
    std::vector<TransformRT> bones;
    // Three floats per vertex. Vertex 4 sits at (9, 9, 9), unlike the marker values in the
    // outputs, so writing its rest position by mistake would be noticed.
    std::vector<float> rest = {0.1f, 0.2f, 0.3f, -1.0f, 0.5f, 0.0f, 2.0f, -0.3f, 0.7f, 0.4f, 0.4f, -0.4f, 9.0f, 9.0f, 9.0f};
    // Each bone gets its own rotations, offsets and scales, so mixing up bones or the order of
    // pre, bone and post transforms changes the result. Bone 2, for example, has pre-scale 1.5 and
    // post-scale 1.0.
    Rig() {
        for (int b = 0; b < 3; ++b) {
            DTransformParameterization p;
            p.preTransform = {FromEigen(Eigen::Quaterniond(Eigen::AngleAxisd(0.3 * b + 0.1, Eigen::Vector3d(1, 2, 0).normalized()))),
                              {0.1f * float(b), -0.2f, 0.3f},
                              1.0f + 0.25f * float(b)};
            p.postTransform = {FromEigen(Eigen::Quaterniond(Eigen::AngleAxisd(-0.2 * b, Eigen::Vector3d(0, 1, 1).normalized()))),
                               {0.5f, 0.0f, -0.1f * float(b)},
                               0.8f + 0.1f * float(b)};
            parameterizations.push_back(p);
            bones.push_back({FromEigen(Eigen::Quaterniond(Eigen::AngleAxisd(0.7 - 0.4 * b, Eigen::Vector3d(b, 1, -1).normalized()))),
                             {1.0f * float(b), 0.5f, -0.25f}});
        }
    }
    DSkinningTransform Make() const {
        return DSkinningTransform(SkinningWeightsByBone(indices, weights, 2, 3), DTransformParameterizationCollection{parameterizations});
    }
    // y_v = Σ w (post ∘ T ∘ pre)(x_v) in double, bone `moved` taken to t + δ e_j (j < 3) or
    // exp(h e_{j−3}) R (j ≥ 3)
    Eigen::Vector3d Posed(const DSkinningTransform& skin, int v, int moved = -1, int j = 0, double h = 0) const {
        Eigen::Vector3d y = Eigen::Vector3d::Zero();
        const Eigen::Vector3d x(rest[size_t(3 * v)], rest[size_t(3 * v + 1)], rest[size_t(3 * v + 2)]);
        // Weights come from the skin under test, already merged, so this reference is independent
        // for the transforms but not for the grouping. The grouping has its own tests.
        for (const auto& [b, w] : skin.perVertexBones[size_t(v)]) {
            const DTransformParameterization& p = parameterizations[size_t(b)];
            Eigen::Matrix3d R = ToEigen(bones[size_t(b)].rotation).normalized().toRotationMatrix();
            Eigen::Vector3d t = ToEigen(bones[size_t(b)].translation);
            // With the default moved = -1 no bone matches and the result is the plain pose.
            if (b == moved && j < 3) t[j] += h;
            // The small rotation multiplies from the left, so it turns about the axes of the space
            // the bone maps into and leaves t alone. The derivative's last three columns per bone
            // follow the same convention.
            if (b == moved && j >= 3) R = Eigen::AngleAxisd(h, Eigen::Vector3d::Unit(j - 3)).toRotationMatrix() * R;
            y += double(w) * Apply(p.postTransform, R * Apply(p.preTransform, x) + t);
        }
        return y;
    }
};

TEST(SkinningWeightsByBoneTest, RegroupsByBoneMergingRepeatsAndDroppingZeros) {
    const Rig rig;
    const SkinningWeightsByBone byBone(rig.indices, rig.weights, 2, 3);
    EXPECT_EQ(byBone.numVertices, 5);
    std::vector<std::tuple<int, int, float>> entries;
    for (const auto& e : byBone.entries) entries.emplace_back(e.bone, e.vertex, e.weight);
    // Entries are ordered by bone, then vertex. Vertex 3 named bone 1 with 0.25 and 0.5, which
    // merge to 0.75; the zero weights of vertices 2 and 4 leave no entry.
    EXPECT_EQ(entries, (std::vector<std::tuple<int, int, float>>{{0, 0, 0.5f}, {0, 2, 1.0f}, {1, 0, 0.5f}, {1, 1, 0.75f}, {1, 3, 0.75f}, {2, 1, 0.25f}}));
    // Bone b owns the entries from boneRanges[b] up to but not including boneRanges[b + 1]: bone 1
    // has entries 2, 3 and 4. The list is one longer than the number of bones.
    EXPECT_EQ(byBone.boneRanges, (std::vector<int>{0, 2, 5, 6}));
    EXPECT_FALSE(byBone.HasUnusedBones());
    // With a skeleton of four bones, bone 3 has no entry and counts as unused.
    EXPECT_TRUE(SkinningWeightsByBone(rig.indices, rig.weights, 2, 4).HasUnusedBones());
}

TEST(DSkinningTransformTest, PosesVerticesByTheBlendedBoneTransforms) {
    const Rig rig;
    const DSkinningTransform skin = rig.Make();
    EXPECT_EQ(skin.boneCount, 3);
    // Pairs are counted after merging and dropping zeros: ten input slots leave six.
    EXPECT_EQ(skin.numPairs, 6);
    std::vector<float> out(15, -7.0f);
    skin.Transform(rig.bones, VectorView(rig.rest.data(), 15), OutVectorView(out.data(), 15), {});
    for (int v = 0; v < 4; ++v) {
        const Eigen::Vector3d expected = rig.Posed(skin, v);
        EXPECT_LT((Eigen::Vector3d(out[size_t(3 * v)], out[size_t(3 * v + 1)], out[size_t(3 * v + 2)]) - expected).norm(), 1e-5) << v;
    }
    // a vertex without bones keeps what the output held
    EXPECT_EQ(std::vector<float>(out.begin() + 12, out.end()), std::vector<float>(3, -7.0f));
}

TEST(DSkinningTransformTest, WeightsAreNotNormalisedAndTheVisitRules) {
    // identity bones and parameterisations: weights 1 + 1 give twice the rest position
    const std::vector<int> indices = {0, 1, 1, 0, 0, 0};
    // Vertex 0 has a total weight of 2, so (1, 2, 3) becomes (2, 4, 6). Vertices 1 and 2 have a
    // total of 1 and stay in place.
    const std::vector<float> weights = {1.0f, 1.0f, 0.5f, 0.5f, 1.0f, 0.0f};
    const DSkinningTransform skin(SkinningWeightsByBone(indices, weights, 2, 2), std::nullopt);
    const std::vector<TransformRT> identity(2);
    const std::vector<float> rest = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    std::vector<float> out(10, 0.0f);
    // ten floats: three vertices, the tenth float ignored
    skin.Transform(identity, VectorView(rest.data(), 10), OutVectorView(out.data(), 10), {});
    EXPECT_EQ(out, (std::vector<float>{2, 4, 6, 4, 5, 6, 7, 8, 9, 0}));
    // a subset writes exactly its vertices
    std::vector<float> some(9, -1.0f);
    // The list is deliberately not ascending; the order of the listed vertices does not matter,
    // and vertex 1 keeps its -1.
    const std::vector<int> subset = {2, 0};
    skin.Transform(identity, VectorView(rest.data(), 9), OutVectorView(some.data(), 9), subset);
    EXPECT_EQ(some, (std::vector<float>{2, 4, 6, -1, -1, -1, 7, 8, 9}));
}

TEST(DSkinningTransformTest, BoneDerivativeEqualsFiniteDifferences) {
    const Rig rig;
    const DSkinningTransform skin = rig.Make();
    DSkinningTransform::DBones dBones = skin.CreateDBones();
    // Three rows for each of five vertices, and six columns for each of three bones: translation
    // first, then rotation.
    ASSERT_EQ(dBones.Rows(), 15);
    EXPECT_EQ(dBones.Cols(), 18);
    // rows of a vertex share one ascending column list of 6 per bone
    const std::vector<int> rowSizes = {12, 12, 12, 12, 12, 12, 6, 6, 6, 6, 6, 6, 0, 0, 0};
    for (int r = 0; r < 15; ++r) EXPECT_EQ(dBones._ptr[size_t(r) + 1] - dBones._ptr[size_t(r)], rowSizes[size_t(r)]) << r;
    // CreateDBones fixes the sparsity pattern with zero values; the numbers arrive with
    // DTransformDBones.
    for (float v : dBones._v) EXPECT_EQ(v, 0.0f);
    skin.DTransformDBones(rig.bones, VectorView(rig.rest.data(), 15), dBones, {});
    for (int b = 0; b < 3; ++b)
        for (int j = 0; j < 6; ++j) {
            // central differences of y under t_b + δ e_j, or exp(ω e_{j−3}) R_b
            Eigen::Vector3d plus[5], minus[5];
            for (int v = 0; v < 5; ++v) {
                plus[v] = rig.Posed(skin, v, b, j, 1e-4);
                minus[v] = rig.Posed(skin, v, b, j, -1e-4);
            }
            // The loop includes pairs of vertex and bone that have no stored entry, such as those
            // of vertex 4. Reading them has to give zero, like the finite difference.
            for (int v = 0; v < 5; ++v) {
                const Eigen::Vector3d expected = (plus[v] - minus[v]) / 2e-4;
                for (int k = 0; k < 3; ++k)
                    EXPECT_NEAR(dBones(3 * v + k, 6 * b + j), expected[k], 1e-4) << "bone " << b << " param " << j << " vertex " << v;
            }
        }
}

TEST(DSkinningTransformTest, OneIdentityBoneHasMinusTheSkewOfTheRotatedPoint) {
    const std::vector<int> indices = {0};
    const std::vector<float> weights = {0.5f};
    const DSkinningTransform skin(SkinningWeightsByBone(indices, weights, 1, 1), std::nullopt);
    const TransformRT bone = {FromEigen(Eigen::Quaterniond(Eigen::AngleAxisd(0.5, Eigen::Vector3d::UnitZ()))), {3, 0, 0}};
    const std::vector<float> rest = {1, 0, 0};
    DSkinningTransform::DBones dBones = skin.CreateDBones();
    skin.DTransformDBones(Span<const TransformRT>(&bone, 1), VectorView(rest.data(), 3), dBones, {});
    // The posed point is 0.5 (R x + t), so the translation columns are 0.5 times identity and the
    // rotation columns are -0.5 times the skew matrix of R x. Here R x is about (0.878, 0.479, 0),
    // which makes entry (2, 3) about 0.240. The bone's translation of 3 does not enter.
    const Eigen::Vector3d Rx = Eigen::AngleAxisd(0.5, Eigen::Vector3d::UnitZ()) * Eigen::Vector3d::UnitX();
    Eigen::Matrix3d skew;
    skew << 0, -Rx.z(), Rx.y(), Rx.z(), 0, -Rx.x(), -Rx.y(), Rx.x(), 0;
    for (int k = 0; k < 3; ++k)
        for (int m = 0; m < 3; ++m) {
            EXPECT_NEAR(dBones(k, m), k == m ? 0.5 : 0.0, 1e-6);
            EXPECT_NEAR(dBones(k, 3 + m), -0.5 * skew(k, m), 1e-6);
        }
}

TEST(SkinningWeightsByBoneTest, MismatchedArraysAndBonesOutsideTheSkeletonAreReported) {
    test::AssertCapture capture;
    const std::vector<int> indices = {0, 5, 1};
    const std::vector<float> weights = {1.0f, 1.0f};
    const SkinningWeightsByBone byBone(indices, weights, 1, 2);
    // Both problems are reported, the size mismatch first. The range in the second text runs up to
    // numBones - 1, here 1.
    EXPECT_EQ(capture.Messages(), (std::vector<std::string>{"Weights and indices arrays do not have the same size!",
                                                            "Skin weights name a bone outside 0..1"}));
    // the bone outside is dropped: nothing can read past the bone transforms
    ASSERT_EQ(byBone.entries.size(), 1u);
    EXPECT_EQ(byBone.entries[0].bone, 0);
}

TEST(SkinningWeightsByBoneTest, TheDocumentedRegroupings) {
    struct Case {
        const char* name;
        std::vector<int> indices;
        std::vector<float> weights;
        int weightsPerNode, numBones;
        std::vector<std::tuple<int, int, float>> entries;
        std::vector<int> boneRanges;
        int numVertices;
        bool unusedBones;
    };
    // The first two cases share their input: a fifth bone without weights just repeats the last
    // range end, 4, 4. Equal halves for bone 2 on vertex 1 merge to 1.0. Negative zero is dropped
    // like zero, and a vertex that loses its weights still counts in numVertices, as 4 slots / 2
    // per vertex = 2 shows.
    const Case cases[] = {
        {"four bones",
         {1, 0, 2, 2, 3, 0},
         {0.25f, 0.75f, 0.5f, 0.5f, 1, 0},
         2,
         4,
         {{0, 0, 0.75f}, {1, 0, 0.25f}, {2, 1, 1.0f}, {3, 2, 1.0f}},
         {0, 1, 2, 3, 4},
         3,
         false},
        {"five bones",
         {1, 0, 2, 2, 3, 0},
         {0.25f, 0.75f, 0.5f, 0.5f, 1, 0},
         2,
         5,
         {{0, 0, 0.75f}, {1, 0, 0.25f}, {2, 1, 1.0f}, {3, 2, 1.0f}},
         {0, 1, 2, 3, 4, 4},
         3,
         true},
        {"a vertex of zero weights", {0, 1, 1, 0}, {0, -0.0f, 1, 0}, 2, 2, {{1, 1, 1.0f}}, {0, 0, 1}, 2, true},
        {"no weight at all", {0, 1, 2}, {0, 0, 0}, 1, 3, {}, {0, 0, 0, 0}, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SkinningWeightsByBone byBone(c.indices, c.weights, c.weightsPerNode, c.numBones);
        std::vector<std::tuple<int, int, float>> entries;
        for (const auto& e : byBone.entries) entries.emplace_back(e.bone, e.vertex, e.weight);
        EXPECT_EQ(entries, c.entries);
        EXPECT_EQ(byBone.boneRanges, c.boneRanges);
        EXPECT_EQ(byBone.numVertices, c.numVertices);
        EXPECT_EQ(byBone.HasUnusedBones(), c.unusedBones);
    }
}

TEST(SkinningWeightsByBoneTest, NegativeBonesAreReportedAndSkippedToo) {
    test::AssertCapture capture;
    const std::vector<int> indices = {-1, 0, 1, -7};
    const std::vector<float> weights = {0.5f, 0.5f, 1.0f, 2.0f};
    const SkinningWeightsByBone byBone(indices, weights, 2, 2);
    // Two slots name negative bones, -1 and -7, yet one message is expected for the whole input.
    EXPECT_EQ(capture.Messages(), std::vector<std::string>{"Skin weights name a bone outside 0..1"});
    std::vector<std::tuple<int, int, float>> entries;
    for (const auto& e : byBone.entries) entries.emplace_back(e.bone, e.vertex, e.weight);
    // Dropping a slot does not rescale the rest: vertex 0 keeps 0.5 for bone 0 although its other
    // half is gone.
    EXPECT_EQ(entries, (std::vector<std::tuple<int, int, float>>{{0, 0, 0.5f}, {1, 1, 1.0f}}));
    EXPECT_EQ(byBone.boneRanges, (std::vector<int>{0, 1, 2}));
}

TEST(DTransformParameterizationCollectionTest, FromRootFromBoneInvertsTheReferenceTransforms) {
    const Quaternion q = FromEigen(Eigen::Quaterniond(Eigen::AngleAxisd(0.9, Eigen::Vector3d(1, -2, 2).normalized())));
    const std::vector<TransformSRT> reference = {{}, {{}, {1, -2, 3}, 1}, {q, {0.5f, 0.25f, -1}, 2}};
    // x is the length factor between the units of the reference transforms and those of the
    // skinned positions. Running with 1 and 2 shows which parts of the result depend on it.
    for (float x : {1.0f, 2.0f}) {
        SCOPED_TRACE(x);
        const DTransformParameterizationCollection c = DTransformParameterizationCollection::FromRootFromBone(reference, x);
        ASSERT_EQ(c.size(), 3);
        // identity stays identity; a translation t gives −x·t
        EXPECT_EQ(c.parameterizations[0].preTransform.translation, (NdArray<float, 3>{0, 0, 0}));
        EXPECT_EQ(c.parameterizations[0].preTransform.rotation, Quaternion{});
        // For t = (1, -2, 3) and x = 2 the result is (-2, 4, -6).
        EXPECT_EQ(c.parameterizations[1].preTransform.translation, (NdArray<float, 3>{-x, 2 * x, -3 * x}));
        for (const DTransformParameterization& p : c.parameterizations) {
            EXPECT_EQ(p.postTransform.rotation, Quaternion{});
            EXPECT_EQ(p.postTransform.translation, (NdArray<float, 3>{0, 0, 0}));
            EXPECT_EQ(p.postTransform.scale, 1.0f);
        }
        // pre = S(x) ∘ inverse(rootFromBone) ∘ S(1/x): pre(x·T(p)) = x·p for any p
        const TransformSRT& pre = c.parameterizations[2].preTransform;
        // The inverse of scale 2 is 0.5 for both values of x, because the factors x and 1/x cancel
        // in the scale and remain just in the translation.
        EXPECT_NEAR(pre.scale, 0.5f, 1e-7f);
        for (const Eigen::Vector3d& p : {Eigen::Vector3d(1, 0, 0), Eigen::Vector3d(-0.3, 0.7, 2)}) {
            const Eigen::Vector3d back = Apply(pre, double(x) * Apply(reference[2], p));
            EXPECT_LT((back - double(x) * p).norm(), 2e-6) << p.transpose();
        }
    }
    // the TransformRT form is the same with scale 1
    const std::vector<TransformRT> rt = {{q, {0.5f, 0.25f, -1}}};
    const TransformSRT pre = DTransformParameterizationCollection::FromRootFromBone(rt, 1).parameterizations[0].preTransform;
    const TransformSRT same = DTransformParameterizationCollection::FromRootFromBone(std::vector<TransformSRT>{{q, {0.5f, 0.25f, -1}, 1}}, 1)
                                  .parameterizations[0]
                                  .preTransform;
    // Exact comparison: both overloads must arrive at the same floats, not merely at close ones.
    EXPECT_EQ(pre.rotation, same.rotation);
    EXPECT_EQ(pre.translation, same.translation);
    EXPECT_EQ(pre.scale, 1.0f);
}

using RowsView = DSkinningTransform::RowsView;
using OutRowsView = DSkinningTransform::OutRowsView;

// The skinned position of rest point x for vertex v, in double.
Eigen::Vector3d PosedAt(const Rig& rig, const DSkinningTransform& skin, int v, const Eigen::Vector3d& x) {
    // Unlike Rig::Posed, the rest point is free here and the bones stay fixed, which is what a
    // derivative by rest position needs.
    Eigen::Vector3d y = Eigen::Vector3d::Zero();
    for (const auto& [b, w] : skin.perVertexBones[size_t(v)]) {
        const DTransformParameterization& p = rig.parameterizations[size_t(b)];
        const Eigen::Vector3d inner = ToEigen(rig.bones[size_t(b)].rotation).normalized() * Apply(p.preTransform, x) +
                                      ToEigen(rig.bones[size_t(b)].translation);
        y += double(w) * Apply(p.postTransform, inner);
    }
    return y;
}

TEST(DSkinningTransformTest, DTransformIsTheRestPositionDerivativeTimesEachBlock) {
    const Rig rig;
    const DSkinningTransform skin = rig.Make();
    // five 3 x 3 blocks of arbitrary values
    std::vector<float> in(45), out(45, -9.0f);
    // The values have no symmetry, so a transposed block or a product taken in the wrong order
    // would not match.
    for (size_t i = 0; i < in.size(); ++i) in[i] = std::sin(0.7f * float(i) + 0.3f);
    skin.DTransform(rig.bones, RowsView(in.data(), 15, 3), OutRowsView(out.data(), 15, 3), {});
    for (int v = 0; v < 4; ++v) {
        // central differences of the skinned position along each rest axis (exact for this map,
        // which is affine in x: only rounding remains)
        const Eigen::Vector3d x(rig.rest[size_t(3 * v)], rig.rest[size_t(3 * v + 1)], rig.rest[size_t(3 * v + 2)]);
        Eigen::Matrix3d J;
        for (int a = 0; a < 3; ++a) {
            const Eigen::Vector3d h = 1e-3 * Eigen::Vector3d::Unit(a);
            // Moving the rest point along axis a gives column a of J. The step is 1e-3 to each
            // side, hence the division by 2e-3.
            J.col(a) = (PosedAt(rig, skin, v, x + h) - PosedAt(rig, skin, v, x - h)) / 2e-3;
        }
        // Each vertex has a row-major block of nine floats, so vertex 3 uses floats 27 to 35 and
        // the untouched block of vertex 4 starts at 36.
        const Eigen::Matrix3d X = Eigen::Map<const Eigen::Matrix<float, 3, 3, Eigen::RowMajor>>(in.data() + 9 * v).cast<double>();
        // J stands on the left: each column of the block is a direction at the rest point, carried
        // to the posed point.
        const Eigen::Matrix3d expected = J * X;
        const Eigen::Matrix3d actual = Eigen::Map<const Eigen::Matrix<float, 3, 3, Eigen::RowMajor>>(out.data() + 9 * v).cast<double>();
        // float matrices of entries below about 2: a few roundings each
        EXPECT_LT((actual - expected).cwiseAbs().maxCoeff(), 2e-6) << "vertex " << v << "\n" << actual << "\n\n" << expected;
    }
    // vertex 4 has no bone: its block is left as it was
    EXPECT_EQ(std::vector<float>(out.begin() + 36, out.end()), std::vector<float>(9, -9.0f));
}

TEST(DSkinningTransformTest, DTransformClosedForms) {
    const Quaternion q = Normalize(Quaternion{0.2f, -0.4f, 0.1f, 0.9f});
    const Quaternion r = Normalize(Quaternion{-0.5f, 0.1f, 0.3f, 0.6f});
    const Quaternion preRotation = Normalize(Quaternion{0.1f, 0.7f, 0, 0.7f});
    const Quaternion postRotation = Normalize(Quaternion{0, 0, 0.6f, 0.8f});
    const Eigen::Matrix3d Rq = ToEigen(q).toRotationMatrix(), Rr = ToEigen(r).toRotationMatrix();
    DTransformParameterization scaled;
    scaled.preTransform = {preRotation, {1, 2, 3}, 2};
    scaled.postTransform = {postRotation, {-4, 0, 1}, 3};
    // The scales multiply to 2 * 3 = 6 and the rotations apply in the order pre, bone, post, read
    // from right to left. The offsets of both transforms vanish in the derivative.
    const Eigen::Matrix3d scaledLinear =
        6 * ToEigen(postRotation).toRotationMatrix() * Rq * ToEigen(preRotation).toRotationMatrix();
    struct Case {
        const char* name;
        std::vector<int> indices;
        std::vector<float> weights;
        std::vector<DTransformParameterization> parameterizations;  // empty: identity
        Eigen::Matrix3d B;                                          // the derivative every vertex gets
    };
    const Case cases[] = {
        {"one bone", {0}, {1}, {}, Rq},
        {"pre-scale 2, post-scale 3", {0}, {1}, {scaled}, scaledLinear},
        {"two bones 0.25 and 0.75", {0, 1}, {0.25f, 0.75f}, {}, 0.25 * Rq + 0.75 * Rr},
    };
    const std::vector<float> in = {1, 2, 3, -1, 0.5f, 0, 0.25f, -2, 1};
    const Eigen::Matrix3d X = Eigen::Map<const Eigen::Matrix<float, 3, 3, Eigen::RowMajor>>(in.data()).cast<double>();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case is a single vertex with one slot per bone, so the number of indices is both
        // the bone count and the weights per vertex.
        const int numBones = int(c.indices.size());
        std::optional<DTransformParameterizationCollection> collection;
        if (!c.parameterizations.empty()) collection = DTransformParameterizationCollection{c.parameterizations};
        const int weightsPerNode = numBones;
        const DSkinningTransform skin(SkinningWeightsByBone(c.indices, c.weights, weightsPerNode, numBones), collection);
        // bone translations do not enter
        for (const NdArray<float, 3>& t : {NdArray<float, 3>{0, 0, 0}, NdArray<float, 3>{5, -6, 7}}) {
            // Two transforms are passed in each case; those with one bone use just the first.
            const std::vector<TransformRT> bones = {{q, t}, {r, t}};
            std::vector<float> out(9);
            skin.DTransform(bones, RowsView(in.data(), 3, 3), OutRowsView(out.data(), 3, 3), {});
            const Eigen::Matrix3d actual = Eigen::Map<const Eigen::Matrix<float, 3, 3, Eigen::RowMajor>>(out.data()).cast<double>();
            // The blend 0.25 Rq + 0.75 Rr is in general no rotation, so the test compares matrix
            // entries rather than quaternions.
            EXPECT_LT((actual - c.B * X).cwiseAbs().maxCoeff(), 1e-5) << actual << "\n\n" << c.B * X;
        }
    }
}

TEST(DSkinningTransformTest, DTransformVisitsTheListedVerticesOrAllRows) {
    // three vertices on one identity bone with weights 1, 2 and 3: block v is scaled by v + 1
    const std::vector<int> indices = {0, 0, 0};
    const std::vector<float> weights = {1, 2, 3};
    const DSkinningTransform skin(SkinningWeightsByBone(indices, weights, 1, 1), std::nullopt);
    const std::vector<TransformRT> bones(1);
    std::vector<float> in(27);
    // Distinct values from 1 to 27 reveal a block written to the wrong vertex. Block 2 starts with
    // 19 and must come out starting with 19 * 3 = 57.
    for (size_t i = 0; i < in.size(); ++i) in[i] = float(i + 1);
    const auto blockOf = [](const std::vector<float>& m, int v) {
        return std::vector<float>(m.begin() + 9 * v, m.begin() + 9 * v + 9);
    };
    const auto scaled = [&](int v) {
        std::vector<float> b = blockOf(in, v);
        for (float& x : b) x *= float(v + 1);
        return b;
    };
    // listed vertices only, in any order
    std::vector<float> out(27, -1.0f);
    const std::vector<int> subset = {2, 0};
    skin.DTransform(bones, RowsView(in.data(), 9, 3), OutRowsView(out.data(), 9, 3), subset);
    EXPECT_EQ(blockOf(out, 0), scaled(0));
    EXPECT_EQ(blockOf(out, 1), std::vector<float>(9, -1.0f));
    EXPECT_EQ(blockOf(out, 2), scaled(2));
    // no list: rows / 3 vertices (eight rows: the first two)
    std::vector<float> all(27, -1.0f);
    // 8 / 3 gives two whole vertices. The last two rows belong to an incomplete block and must
    // stay untouched.
    skin.DTransform(bones, RowsView(in.data(), 8, 3), OutRowsView(all.data(), 8, 3), {});
    EXPECT_EQ(blockOf(all, 0), scaled(0));
    EXPECT_EQ(blockOf(all, 1), scaled(1));
    EXPECT_EQ(blockOf(all, 2), std::vector<float>(9, -1.0f));
}

}  // namespace dskinning_test
}  // namespace tavik
