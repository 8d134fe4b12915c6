#include <gtest/gtest.h>
#include <support/assert_capture.h>
#include <tavik_core/utils/dskinning.h>

#include <Eigen/Dense>
#include <cmath>
#include <vector>

namespace tavik {
namespace dskinning_test {

using VectorView = DSkinningTransform::VectorView;
using OutVectorView = DSkinningTransform::OutVectorView;

Eigen::Quaterniond ToEigen(const Quaternion& q) { return Eigen::Quaterniond(q.w, q.x, q.y, q.z); }
Quaternion FromEigen(const Eigen::Quaterniond& q) { return {float(q.x()), float(q.y()), float(q.z()), float(q.w())}; }
Eigen::Vector3d ToEigen(const NdArray<float, 3>& v) { return {v[0], v[1], v[2]}; }
Eigen::Vector3d Apply(const TransformSRT& T, const Eigen::Vector3d& p) {
    return ToEigen(T.rotation).normalized() * (double(T.scale) * p) + ToEigen(T.translation);
}

// Three bones over five vertices: vertex 3 names bone 1 twice, vertex 4 has only zero weights.
struct Rig {
    std::vector<int> indices = {0, 1, 2, 1, 0, 2, 1, 1, 2, 0};
    std::vector<float> weights = {0.5f, 0.5f, 0.25f, 0.75f, 1.0f, 0.0f, 0.25f, 0.5f, 0.0f, 0.0f};
    std::vector<DTransformParameterization> parameterizations;
    std::vector<TransformRT> bones;
    std::vector<float> rest = {0.1f, 0.2f, 0.3f, -1.0f, 0.5f, 0.0f, 2.0f, -0.3f, 0.7f, 0.4f, 0.4f, -0.4f, 9.0f, 9.0f, 9.0f};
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
        for (const auto& [b, w] : skin.perVertexBones[size_t(v)]) {
            const DTransformParameterization& p = parameterizations[size_t(b)];
            Eigen::Matrix3d R = ToEigen(bones[size_t(b)].rotation).normalized().toRotationMatrix();
            Eigen::Vector3d t = ToEigen(bones[size_t(b)].translation);
            if (b == moved && j < 3) t[j] += h;
            if (b == moved && j >= 3) R = Eigen::AngleAxisd(h, Eigen::Vector3d::Unit(j - 3)).toRotationMatrix() * R;
            y += double(w) * Apply(p.postTransform, R * Apply(p.preTransform, x) + t);
        }
        return y;
    }
};

TEST(SkinningWeightsByBoneTest, RegroupsByBoneMergingRepeatsAndDroppingZeros) {
    const Rig rig;
    const SkinningWeightsByBone byBone(rig.indices, rig.weights, 2, 3);
    EXPECT_EQ(byBone.vertexCount, 5);
    std::vector<std::tuple<int, int, float>> entries;
    for (const auto& e : byBone.entries) entries.emplace_back(e.bone, e.vertex, e.weight);
    EXPECT_EQ(entries, (std::vector<std::tuple<int, int, float>>{{0, 0, 0.5f}, {0, 2, 1.0f}, {1, 0, 0.5f}, {1, 1, 0.75f}, {1, 3, 0.75f}, {2, 1, 0.25f}}));
    EXPECT_EQ(byBone.boneRanges, (std::vector<int>{0, 2, 5, 6}));
    EXPECT_FALSE(byBone.HasUnusedBones());
    EXPECT_TRUE(SkinningWeightsByBone(rig.indices, rig.weights, 2, 4).HasUnusedBones());
}

TEST(DSkinningTransformTest, PosesVerticesByTheBlendedBoneTransforms) {
    const Rig rig;
    const DSkinningTransform skin = rig.Make();
    EXPECT_EQ(skin.boneCount, 3);
    EXPECT_EQ(skin.numBoneInfluences, 6);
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
    const std::vector<int> subset = {2, 0};
    skin.Transform(identity, VectorView(rest.data(), 9), OutVectorView(some.data(), 9), subset);
    EXPECT_EQ(some, (std::vector<float>{2, 4, 6, -1, -1, -1, 7, 8, 9}));
}

TEST(DSkinningTransformTest, BoneDerivativeEqualsFiniteDifferences) {
    const Rig rig;
    const DSkinningTransform skin = rig.Make();
    DSkinningTransform::DBones dBones = skin.CreateDBones();
    ASSERT_EQ(dBones.Rows(), 15);
    EXPECT_EQ(dBones.Cols(), 18);
    // rows of a vertex share one ascending column list of 6 per bone
    const std::vector<int> rowSizes = {12, 12, 12, 12, 12, 12, 6, 6, 6, 6, 6, 6, 0, 0, 0};
    for (int r = 0; r < 15; ++r) EXPECT_EQ(dBones._ptr[size_t(r) + 1] - dBones._ptr[size_t(r)], rowSizes[size_t(r)]) << r;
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
    EXPECT_EQ(capture.Messages(), (std::vector<std::string>{"Weights and indices arrays do not have the same size!",
                                                            "Skin weights name a bone outside 0..1"}));
    // the bone outside is dropped: nothing can read past the bone transforms
    ASSERT_EQ(byBone.entries.size(), 1u);
    EXPECT_EQ(byBone.entries[0].bone, 0);
}

}  // namespace dskinning_test
}  // namespace tavik
