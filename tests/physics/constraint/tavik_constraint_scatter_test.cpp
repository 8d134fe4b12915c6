/*
 * Checks that ScatterConstraintObjResDRes adds a constraint's objective, gradient and Hessian
 * terms to the right places of a larger compound block. The tests build a zeroed block of K DoFs
 * and a cache of target positions, draw random local terms, scatter them, and read the block back
 * as dense Eigen matrices to compare with sums formed independently. Block, Cache and Dense share
 * one layout, entry (r, c) at r·K + c, so the same K must go to all three. The cases cover free
 * bodies, an objective alone, a link that moves through a Jacobian, and a matrix of the wrong
 * storage kind.
 */
#include <constraint/tavik_constraint_scatter.h>

#include "support/sparse_matrices.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <random>
#include <variant>
#include <vector>

namespace tavik {
namespace tavik_constraint_scatter_test {

// A compound block of K DoFs whose DResidual holds every entry of a K x K pattern, entry (r, c)
// at value r·K + c.
CCompoundConstraintSnle Block(int K) {
    CCompoundConstraintSnle snle;
    InteractionSnle::Vector g;
    g.Resize(K);
    // The scatter adds to what is there, so the block has to start from explicit zeros.
    for (int i = 0; i < K; ++i) g(i, 0) = 0.0f;
    snle.residuals.emplace_back(0, std::move(g));
    // Each zero is listed as an entry so that the pattern is full. With every column present in
    // ascending order, the position in the value array is simply r·K + c.
    std::vector<std::vector<std::pair<int, float>>> rows(static_cast<size_t>(K));
    for (int r = 0; r < K; ++r)
        for (int c = 0; c < K; ++c) rows[size_t(r)].emplace_back(c, 0.0f);
    snle.dresiduals.emplace_back(0, 0, OwningMatrixVariant<float>(test::Csr(K, rows)), std::nullopt);
    return snle;
}

// Lists the target of each local entry, row by row in the order of `globalDofs`, so local (i, j)
// of n DoFs is at index i·n + j. For {2, 3, 4} and K = 20 the entries are 42, 43, 44, 62, 63, 64,
// 82, 83, 84. The DoFs need not be ascending.
CConstraintGlobalSparsityCache Cache(const std::vector<int>& globalDofs, int K) {
    CConstraintGlobalSparsityCache cache;
    cache.globalDofs = globalDofs;
    for (int r : globalDofs)
        for (int c : globalDofs) cache.hessianEntries.push_back(r * K + c);
    return cache;
}

// Indexes the values directly, which holds only for the full pattern Block makes. std::get throws
// if the block holds another kind of matrix. Widening float to double is exact, so the result can
// be compared with ==.
Eigen::MatrixXd Dense(const CCompoundConstraintSnle& snle, int K) {
    const SparseMatrix<float>& H = std::get<SparseMatrix<float>>(snle.dresiduals[0].matrix);
    Eigen::MatrixXd m(K, K);
    for (int r = 0; r < K; ++r)
        for (int c = 0; c < K; ++c) m(r, c) = H._v[size_t(r * K + c)];
    return m;
}

Eigen::VectorXd Residual(const CCompoundConstraintSnle& snle, int K) {
    Eigen::VectorXd v(K);
    for (int i = 0; i < K; ++i) v[i] = snle.residuals[0].second(i, 0);
    return v;
}

template <int N>
struct Terms {
    // Parentheses give N zeros; braces would make a vector holding the single value N.
    std::vector<float> g = std::vector<float>(N);
    std::vector<float> H = std::vector<float>(N * N);
    explicit Terms(uint32_t seed) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        for (float& x : g) x = u(rng);
        // not symmetric: entry (r, c) must land at (r, c)
        for (float& x : H) x = u(rng);
    }
    Eigen::VectorXd G() const { return Eigen::Map<const Eigen::VectorXf>(g.data(), N).template cast<double>(); }
    Eigen::MatrixXd Hd() const {
        // Eigen stores matrices by column unless told otherwise, and without RowMajor this would
        // read the transpose of H, which matters as H is not symmetric.
        return Eigen::Map<const Eigen::Matrix<float, N, N, Eigen::RowMajor>>(H.data()).template cast<double>();
    }
};

TEST(ConstraintScatter, FreeBodiesAddAtTheListedPositionsAndAccumulate) {
    entt::registry registry;
    const entt::entity a = registry.create(), b = registry.create();
    CConstraintInfo info;
    info.actors = {a, b};
    info.actorDofs = {{0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5}};
    const int K = 20;
    // The first actor's DoFs are placed above the second's, so the test fails if positions are
    // taken in ascending order instead of list order. Local (0, 6) belongs at global (13, 2),
    // entry 13·20 + 2 = 262.
    const std::vector<int> dofs{13, 14, 15, 16, 17, 18, 2, 3, 4, 5, 6, 7};
    const CConstraintGlobalSparsityCache cache = Cache(dofs, K);
    CCompoundConstraintSnle snle = Block(K);
    // 1.5 + 2.25 = 3.75 is exact in binary, so the sum can be compared for equality.
    snle.objective = 1.5;
    const Terms<12> t(5);
    const double objective = 2.25;
    ScatterConstraintObjResDRes<12>(cache, info, ConstraintLinkRead(registry), &objective, t.g.data(), t.H.data(), snle);
    // sums in float, as the block holds them
    Eigen::VectorXf expectedG = Eigen::VectorXf::Zero(K);
    // The twelve DoFs are distinct, so each position gets one float added to zero and the
    // comparison can be exact.
    Eigen::MatrixXf expectedH = Eigen::MatrixXf::Zero(K, K);
    for (int i = 0; i < 12; ++i) {
        expectedG[dofs[size_t(i)]] += t.g[size_t(i)];
        for (int j = 0; j < 12; ++j) expectedH(dofs[size_t(i)], dofs[size_t(j)]) += t.H[size_t(i * 12 + j)];
    }
    EXPECT_EQ(snle.objective, 3.75);
    EXPECT_EQ(Residual(snle, K), expectedG.cast<double>());
    EXPECT_EQ(Dense(snle, K), expectedH.cast<double>());

    // a second constraint sharing DoFs 2..4 adds into them
    CConstraintInfo pivot;
    // Actor b's six DoFs sit at 2..7, so its first three are 2..4. Position 2 then holds t.g[6] +
    // p.g[0].
    pivot.actors = {b};
    pivot.actorDofs = {{0, 1, 2}};
    const Terms<3> p(6);
    ScatterConstraintObjResDRes<3>(Cache({2, 3, 4}, K), pivot, ConstraintLinkRead(registry), nullptr, p.g.data(),
                                   p.H.data(), snle);
    for (int i = 0; i < 3; ++i) {
        expectedG[2 + i] += p.g[size_t(i)];
        for (int j = 0; j < 3; ++j) expectedH(2 + i, 2 + j) += p.H[size_t(i * 3 + j)];
    }
    EXPECT_EQ(Residual(snle, K), expectedG.cast<double>());
    EXPECT_EQ(Dense(snle, K), expectedH.cast<double>());
}

TEST(ConstraintScatter, ObjectiveAloneTouchesNothingElse) {
    entt::registry registry;
    CConstraintInfo info;
    info.actors = {registry.create()};
    info.actorDofs = {{0, 1, 2}};
    CCompoundConstraintSnle snle = Block(5);
    const double objective = 4;
    ScatterConstraintObjResDRes<3>(Cache({0, 1, 2}, 5), info, ConstraintLinkRead(registry), &objective, nullptr,
                                   nullptr, snle);
    EXPECT_EQ(snle.objective, 4.0);
    EXPECT_EQ(Residual(snle, 5), Eigen::VectorXd::Zero(5));
    EXPECT_EQ(Dense(snle, 5), Eigen::MatrixXd::Zero(5, 5));
}

// A spherical joint between a link moved by w = 4 articulated DoFs and a free rigid body: n = w + 6.
TEST(ConstraintScatter, MixedLinksGoThroughTheLinksJacobian) {
    entt::registry registry;
    const entt::entity body = registry.create(), link = registry.create(), rigid = registry.create();
    registry.emplace<CArticulatedEntity>(link, body);
    CArticulatedRigidJacobian& L = registry.emplace<CArticulatedRigidJacobian>(link);
    constexpr int w = 4;
    // The Jacobian has a row for each of the link's six DoFs and a column for each of the w
    // articulated ones.
    L.J.Resize(6, w);
    L.dofs = {0, 1, 2, 3};
    std::mt19937 rng(8);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    Eigen::MatrixXd Ld(6, w);
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < w; ++c) Ld(r, c) = L.J(r, c) = u(rng);

    CConstraintInfo info;
    info.actors = {link, rigid};
    // The actors still count six DoFs each, so the local terms are 12 wide, while only 4 + 6 = 10
    // global positions are listed. The Jacobian makes up the difference.
    info.actorDofs = {{0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5}};
    info.hasMixedLinks = true;
    // With 16 DoFs, positions 0..3, 8 and 9 belong to neither actor, and a stray write there would
    // show.
    const int K = 16;
    // the link's articulated DoFs, then the rigid body's six
    const std::vector<int> dofs{4, 5, 6, 7, 10, 11, 12, 13, 14, 15};
    CCompoundConstraintSnle snle = Block(K);
    const Terms<12> t(9);
    ScatterConstraintObjResDRes<12>(Cache(dofs, K), info, ConstraintLinkRead(registry), nullptr, t.g.data(),
                                    t.H.data(), snle);

    // T is the 12 x 10 matrix [L 0; 0 I], which takes the reduced DoFs to the constraint's twelve.
    // The gradient becomes Tᵀg and the Hessian TᵀHT, leaving the rigid body's own part unchanged.
    Eigen::MatrixXd T = Eigen::MatrixXd::Zero(12, w + 6);
    T.block(0, 0, 6, w) = Ld;
    T.block(6, w, 6, 6) = Eigen::MatrixXd::Identity(6, 6);
    const Eigen::VectorXd g = T.transpose() * t.G();
    const Eigen::MatrixXd H = T.transpose() * t.Hd() * T;
    const Eigen::VectorXd actualG = Residual(snle, K);
    const Eigen::MatrixXd actualH = Dense(snle, K);
    // float sums of up to 12 products of values below 1
    for (int i = 0; i < w + 6; ++i) {
        EXPECT_NEAR(actualG[dofs[size_t(i)]], g[i], 1e-5);
        for (int j = 0; j < w + 6; ++j) EXPECT_NEAR(actualH(dofs[size_t(i)], dofs[size_t(j)]), H(i, j), 2e-5);
    }
    // the link's columns carry Lᵀ times the first six residual entries
    EXPECT_LT((actualG.segment(4, w) - Ld.transpose() * t.G().head(6)).norm(), 1e-5);
    // nothing outside the listed DoFs
    EXPECT_EQ(actualG.head(4), Eigen::VectorXd::Zero(4));
    EXPECT_EQ(actualG.segment(8, 2), Eigen::VectorXd::Zero(2));
}

TEST(ConstraintScatter, ADenseDResidualBlockIsRefusedBeforeAnythingOfItIsAdded) {
    entt::registry registry;
    CConstraintInfo info;
    info.actors = {registry.create()};
    info.actorDofs = {{0, 1, 2}};
    CCompoundConstraintSnle snle = Block(3);
    Matrix<float, -1, -1> dense;
    dense.Resize(3, 3);
    snle.dresiduals[0].matrix = std::move(dense);
    const Terms<3> t(1);
    // Only the Hessian is passed, so the exception can come from nothing but the matrix, whose
    // variant now holds the dense kind.
    EXPECT_THROW(ScatterConstraintObjResDRes<3>(Cache({0, 1, 2}, 3), info, ConstraintLinkRead(registry), nullptr,
                                                nullptr, t.H.data(), snle),
                 std::bad_variant_access);
}

}  // namespace tavik_constraint_scatter_test
}  // namespace tavik
