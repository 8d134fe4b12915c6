#include <actor/tavik_actor_convergence.h>
#include <scene/tavik_scene.h>
#include <world/tavik_simulation.h>

#include <support/test_actor_kind.h>

#include <tavik_core/utils/quaternion_ops.h>

#include <Eigen/Dense>
#include <Eigen/Eigenvalues>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace tavik {
namespace tavik_actor_convergence_test {

class ActorConvergenceTest : public test::TestActorSceneFixture {
protected:
    entt::entity NewSolvedActor(float mass) {
        test::TestActorParams params;
        params.residual = 0;
        params.mass = mass;
        return NewActor(params);
    }
};

TEST_F(ActorConvergenceTest, RigidWeightsScaleWithMassGravityAndInertia) {
    struct Case {
        float mass;
        NdArray<float, 3> gravity;
        float translational;
    };
    for (const Case& c : {Case{2, {0, -9.8f, 0}, 1 / (19.6f * 19.6f)}, Case{2, {0, -0.5f, 0}, 0.25f},
                          Case{2, {0, 0, 0}, 0.25f}, Case{0, {0, -9.8f, 0}, 1}}) {
        SCOPED_TRACE(c.mass);
        scene->SetGravity(c.gravity);
        const entt::entity actor = NewSolvedActor(c.mass);
        CRigidBodyInertia& inertia = Registry().get<CRigidBodyInertia>(actor);
        inertia.inertia = {Simd<float, 4>::Set(4, 0, 0, 0), Simd<float, 4>::Set(0, 9, 0, 0),
                           Simd<float, 4>::Set(0, 0, 16, 0)};
        CActorConvergenceWeights& weights = Registry().get<CActorConvergenceWeights>(actor);
        UpdateActorConvergenceWeights(Registry(), actor, Registry().get<CActorSnle>(actor), weights);
        ASSERT_TRUE(weights.isValid);
        ASSERT_EQ(weights.values.Rows(), 6);
        for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(weights.values(i), c.translational);
        // identity rotation: D(I) = (2, 3, 4), s = sqrt(m) g
        const float g = std::max(1.0f, std::abs(c.gravity[1]));
        const float s = std::sqrt(c.mass) * g;
        const float roots[] = {2, 3, 4};
        for (int i = 0; i < 3; ++i) {
            const float ds = roots[i] * s;
            EXPECT_NEAR(weights.values(3 + i), ds > 0 ? 1 / (ds * ds) : 1, 1e-5f * (ds > 0 ? 1 / (ds * ds) : 1));
        }
        // valid weights are kept
        weights.values(0) = 42;
        UpdateActorConvergenceWeights(Registry(), actor, Registry().get<CActorSnle>(actor), weights);
        EXPECT_EQ(weights.values(0), 42);
    }
}

using Vec3 = Eigen::Vector3d;

Vec3 ToVec(const NdArray<float, 3>& v) { return {v[0], v[1], v[2]}; }

// A random forest of articulated links as the weights read it, and the Jacobian its joints give:
// joint j turns (or slides) the links below it rigidly about its pivot p_j, so that an angular
// column with axis a has JA_k = a, JL_k = a x (c_k - p_j) and a linear one JL_k = a, JA_k = 0, on
// every link k below j and zero on the others.
struct RandomForest {
    entt::registry registry;
    std::vector<entt::entity> links;
    std::vector<TransformRT> frames;
    std::vector<int> parents;
    std::vector<ArticulatedDofInfo> dofs;
    std::vector<skinned::CarriedInertia> carried;
    std::vector<float> J;  // 6 rows per link x n, row-major
    int n = 0;

    bool Below(size_t j, size_t k) const {
        for (int p = int(k); p >= 0; p = parents[size_t(p)])
            if (size_t(p) == j) return true;
        return false;
    }

    detail::ArticulatedWeightInputs Inputs() const {
        detail::ArticulatedWeightInputs in;
        in.bodies = registry.storage<CRigidBodyInertia>();
        in.links = Span<const entt::entity>(links.data(), links.size());
        in.frames = Span<const TransformRT>(frames.data(), frames.size());
        in.parents = Span<const int>(parents.data(), parents.size());
        in.dofs = Span<const ArticulatedDofInfo>(dofs.data(), dofs.size());
        in.carried = Span<const skinned::CarriedInertia>(carried.data(), carried.size());
        in.J = J.data();
        in.stride = n;
        in.n = n;
        return in;
    }
};

// Fills the empty `f` with N links. `kinds`: the joints' (linear, angular) DoF counts to draw from;
// `roots`: how often a link starts a tree of its own; `chain`: each link hangs from the one before;
// `massless`: how often a link has no mass; `carry`: every link carries a skinned part (some of
// them massless).
void MakeForest(size_t N, const std::vector<NdArray<int, 2>>& kinds, float roots, bool chain, float massless, bool carry,
                std::mt19937& rng, RandomForest& f) {
    std::uniform_real_distribution<float> u(-1, 1), unit(0, 1);
    const auto symmetric = [&](float scale, float diagonal, NdArray<float, 3, 3>& out) {
        // scale (A Aᵀ + diagonal 1): positive definite
        float A[3][3];
        for (auto& row : A)
            for (float& x : row) x = u(rng);
        for (size_t i = 0; i < 3; ++i)
            for (size_t l = 0; l < 3; ++l) {
                float sum = i == l ? diagonal : 0.0f;
                for (size_t c = 0; c < 3; ++c) sum += A[i][c] * A[l][c];
                out[i][l] = scale * sum;
            }
    };
    std::vector<Vec3> pivots;
    std::vector<std::vector<Vec3>> axes;  // per joint, per column
    for (size_t k = 0; k < N; ++k) {
        const entt::entity e = f.registry.create();
        CRigidBodyInertia& body = f.registry.emplace<CRigidBodyInertia>(e);
        body.mass = unit(rng) < massless ? 0.0f : 0.2f + 4 * unit(rng);
        NdArray<float, 3, 3> I;
        symmetric(body.mass, 0.5f, I);
        for (size_t i = 0; i < 3; ++i) body.inertia[i] = Simd<float, 4>::Set(I[i][0], I[i][1], I[i][2], 0);
        f.links.push_back(e);
        const Quaternion q = Normalize(Quaternion{u(rng), u(rng), u(rng), u(rng)});
        f.frames.push_back({q, {3 * u(rng), 3 * u(rng), 3 * u(rng)}});
        f.parents.push_back(k == 0 || unit(rng) < roots ? -1
                            : chain                    ? int(k) - 1
                                                       : int(std::uniform_int_distribution<size_t>(0, k - 1)(rng)));
        const NdArray<int, 2> kind = kinds[std::uniform_int_distribution<size_t>(0, kinds.size() - 1)(rng)];
        f.dofs.push_back({f.n, kind[0], kind[1]});
        f.n += kind[0] + kind[1];
        pivots.push_back({2 * u(rng), 2 * u(rng), 2 * u(rng)});
        axes.emplace_back();
        for (int c = 0; c < kind[0] + kind[1]; ++c) axes.back().push_back(Vec3(u(rng), u(rng), u(rng)).normalized());
        if (carry) {
            skinned::CarriedInertia c;
            c.mass = unit(rng) < 0.3f ? 0.0f : 2 * unit(rng);
            c.centre = {3 * u(rng), 3 * u(rng), 3 * u(rng)};
            symmetric(c.mass, 0.5f, c.inertia);
            f.carried.push_back(c);
        }
    }
    f.J.assign(6 * N * size_t(f.n), 0.0f);
    for (size_t j = 0; j < N; ++j)
        for (int c = 0; c < f.dofs[j].numLinear + f.dofs[j].numAngular; ++c) {
            const bool angular = c >= f.dofs[j].numLinear;
            const Vec3& a = axes[j][size_t(c)];
            for (size_t k = 0; k < N; ++k) {
                if (!f.Below(j, k)) continue;
                const Vec3 JL = angular ? Vec3(a.cross(ToVec(f.frames[k].translation) - pivots[j])) : a;
                const Vec3 JA = angular ? a : Vec3::Zero();
                for (int i = 0; i < 3; ++i) {
                    f.J[(6 * k + size_t(i)) * size_t(f.n) + size_t(f.dofs[j].offset + c)] = float(JL[i]);
                    f.J[(6 * k + 3 + size_t(i)) * size_t(f.n) + size_t(f.dofs[j].offset + c)] = float(JA[i]);
                }
            }
        }
}

// The weights by their definition, in double: each joint group's inertia summed link by link over
// the links below the joint, M = Σ_k m_k JL_kᵀ JL_k + JA_kᵀ Iw_k JA_k (Iw_k the link's inertia turned
// into the world), with each carried part moving with its link, JL_k + JA_k x (c_part - c_k); its
// principal square root's diagonal e; the scales g sqrt(subtree mass) e, their sums S over the
// linear and over the angular groups; 1 / (scale S), or 1 where that is not positive.
std::vector<double> DirectWeights(const RandomForest& f, double g) {
    const size_t N = f.links.size();
    const auto column = [&](size_t k, int row, int c) {
        return Vec3(f.J[(6 * k + size_t(row)) * size_t(f.n) + size_t(c)],
                    f.J[(6 * k + size_t(row) + 1) * size_t(f.n) + size_t(c)],
                    f.J[(6 * k + size_t(row) + 2) * size_t(f.n) + size_t(c)]);
    };
    const auto matrix = [](const auto& A) {
        Eigen::Matrix3d M;
        for (int i = 0; i < 3; ++i)
            for (int l = 0; l < 3; ++l) M(i, l) = A[size_t(i)][l];
        return M;
    };
    std::vector<double> scale(size_t(f.n), 0.0), weights(size_t(f.n), 0.0);
    double sums[2] = {0, 0};
    for (size_t j = 0; j < N; ++j) {
        const ArticulatedDofInfo& dofs = f.dofs[j];
        double subtree = 0;
        for (size_t k = 0; k < N; ++k)
            if (f.Below(j, k))
                subtree += double(f.registry.get<CRigidBodyInertia>(f.links[k]).mass) +
                           (f.carried.empty() ? 0.0 : double(f.carried[k].mass));
        for (int angular = 0; angular < 2; ++angular) {
            const int first = dofs.offset + (angular ? dofs.numLinear : 0);
            const int count = angular ? dofs.numAngular : dofs.numLinear;
            if (count == 0) continue;
            Eigen::MatrixXd M = Eigen::MatrixXd::Zero(count, count);
            for (size_t k = 0; k < N; ++k) {
                if (!f.Below(j, k)) continue;
                const CRigidBodyInertia& body = f.registry.get<CRigidBodyInertia>(f.links[k]);
                const Quaternion& q = f.frames[k].rotation;
                const Eigen::Matrix3d R = Eigen::Quaterniond(q.w, q.x, q.y, q.z).normalized().toRotationMatrix();
                const Eigen::Matrix3d Iw = R * matrix(body.inertia) * R.transpose();
                for (int a = 0; a < count; ++a)
                    for (int b = 0; b < count; ++b) {
                        const Vec3 La = column(k, 0, first + a), Lb = column(k, 0, first + b);
                        const Vec3 Aa = column(k, 3, first + a), Ab = column(k, 3, first + b);
                        M(a, b) += double(body.mass) * La.dot(Lb) + Aa.dot(Iw * Ab);
                        if (f.carried.empty()) continue;
                        const skinned::CarriedInertia& part = f.carried[k];
                        const Vec3 lever = ToVec(part.centre) - ToVec(f.frames[k].translation);
                        M(a, b) += double(part.mass) * (La + Aa.cross(lever)).dot(Lb + Ab.cross(lever)) +
                                   Aa.dot(matrix(part.inertia) * Ab);
                    }
            }
            const Eigen::VectorXd e = Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>(M).operatorSqrt().diagonal();
            for (int a = 0; a < count; ++a) {
                scale[size_t(first + a)] = g * std::sqrt(subtree) * e(a);
                sums[angular] += scale[size_t(first + a)];
            }
        }
    }
    for (const ArticulatedDofInfo& dofs : f.dofs)
        for (int d = dofs.offset; d < dofs.offset + dofs.numLinear + dofs.numAngular; ++d) {
            const double S = sums[d < dofs.offset + dofs.numLinear ? 0 : 1], s = scale[size_t(d)];
            weights[size_t(d)] = S > 0 && s > 0 ? 1 / (s * S) : 1;
        }
    return weights;
}

// Forests, trees and chains of every joint kind, massless links and carried parts, up to a chain
// longer than the subtrees' room on the stack, against the direct sums over each joint's subtree.
// The float evaluation rounds a weight to some 1e-6 on short trees and up to some 4e-5 on the
// 200-link chain (200 joins summed, a 3 x 3 eigen decomposition of a matrix whose condition the
// positive definite link inertias bound): 1e-4 holds, while a lever, a subtree or a joined part
// taken wrongly moves a weight by its order.
TEST(ArticulatedWeightsTest, EqualTheDirectSumsOverEachJointsSubtree) {
    const std::vector<NdArray<int, 2>> turning = {{0, 1}, {1, 0}};
    const std::vector<NdArray<int, 2>> every = {{0, 1}, {1, 0}, {0, 3}, {3, 3}, {0, 0}, {2, 1}};
    struct Case {
        size_t links;
        const std::vector<NdArray<int, 2>>* kinds;
        float roots;
        bool chain;
        float massless;
        bool carry;
        float g;
    };
    const Case cases[] = {
        {1, &turning, 0, true, 0, false, 9.8f},       {10, &turning, 0, true, 0, false, 9.8f},
        {13, &every, 0, false, 0, false, 9.8f},       {30, &every, 0.2f, false, 0.2f, false, 1},
        {9, &every, 1, false, 0, false, 9.8f},        {25, &turning, 0.1f, true, 0.4f, false, 3},
        {17, &every, 0.1f, false, 0.3f, true, 9.8f},  {200, &every, 0, true, 0.1f, true, 9.8f},
        {6, &every, 0, false, 1, false, 9.8f},
    };
    std::mt19937 rng(7);
    int fallbacks = 0, weighted = 0;
    for (const Case& c : cases)
        for (int draw = 0; draw < 3; ++draw) {
            SCOPED_TRACE(testing::Message() << c.links << " links, draw " << draw);
            RandomForest f;
            MakeForest(c.links, *c.kinds, c.roots, c.chain, c.massless, c.carry, rng, f);
            const std::vector<double> expected = DirectWeights(f, c.g);
            VectorXf weights;
            detail::ArticulatedWeights(f.Inputs(), c.g, weights);
            ASSERT_EQ(weights.Rows(), f.n);
            for (int d = 0; d < f.n; ++d) {
                EXPECT_NEAR(weights(d), expected[size_t(d)], 1e-4 * expected[size_t(d)]) << "DoF " << d;
                (expected[size_t(d)] == 1 ? fallbacks : weighted) += 1;
            }
        }
    // both the weights and the fallback of massless subtrees are met
    EXPECT_GT(weighted, 1000);
    EXPECT_GT(fallbacks, 10);
}

}  // namespace tavik_actor_convergence_test
}  // namespace tavik
