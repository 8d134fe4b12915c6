// The contact pair's residual and matrix through the block adders, against the dense Eigen sum
// of G^T g and G^T D G over the contacts (G every Jacobian's point Jacobian placed in the island
// DoFs), in each of the four matrix kinds; the batches of contacts with equal DoF rows.
#include <contact/tavik_contact_pair_response.h>

#include <support/sparse_matrices.h>
#include <tavik_core/utils/filo_allocator.h>
#include <tavik_core/utils/sparsity_utils.h>

#include "sync_contact_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include <string>
#include <vector>

namespace tavik {
namespace tavik_contact_block_adders_test {

using test::JacSpec;
using test::NodeDofs;
using DenseView = Matrix<float, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;

constexpr int kDofs = 36;
constexpr int kContacts = 9;

// A 6 x 4 jacAux in column-major order.
const std::vector<float> kAux = {0.5f, -1, 0.25f, 2, 0, 1, 1, 0.5f, -0.5f, 0, 1.5f, -1,
                                 -2, 0.75f, 1, 0.5f, 0.25f, 0, 0, 1, 0, -1, 2, 0.5f};

// deformable node rows, runs of equal rows (0, 0, 0, 2, 2, 1, 5, 5, 3) and a row out of order
JacSpec Nodes() {
    JacSpec s;
    for (const int node : {0, 0, 0, 2, 2, 1, 5, 5, 3}) s.rows.push_back(NodeDofs(node));
    s.rows[5] = {5, 3, 4};
    return s;
}
// a body's six DoFs every contact shares
JacSpec Body(int first) { return JacSpec{true, 6, {{first, first + 1, first + 2, first + 3, first + 4, first + 5}}, {}}; }
// a link's four DoFs reached through jacAux
JacSpec Link() { return JacSpec{true, 6, {{18, 19, 24, 25}}, kAux}; }
// a deformable collider whose contacts each move six DoFs of two nodes
JacSpec TwoNodes() {
    JacSpec s{false, 6, {}, {}};
    for (const int node : {7, 7, 7, 7, 9, 9, 9, 10, 10}) s.rows.push_back({3 * node, 3 * node + 1, 3 * node + 2, 33, 34, 35});
    return s;
}

struct PairCase {
    std::string name;
    std::vector<JacSpec> colliding, collider;
};
std::vector<PairCase> Cases() {
    return {{"per-contact rows on both sides", {Nodes()}, {TwoNodes()}},
            {"two shared sides", {Body(0)}, {Body(30)}},
            {"shared beside per-contact", {Nodes()}, {Body(30)}},
            {"a link through jacAux", {Body(30)}, {Link()}},
            {"four Jacobians", {Nodes(), Body(30)}, {TwoNodes(), Link()}}};
}

// The four kinds over a full pattern of kDofs x kDofs, added to by `add`, read back densely.
template <typename Add>
std::vector<std::pair<std::string, Eigen::MatrixXd>> InEveryKind(const Add& add) {
    std::vector<std::pair<std::string, Eigen::MatrixXd>> out;
    {
        Eigen::MatrixXf d = Eigen::MatrixXf::Zero(kDofs, kDofs);
        WritableMatrixViewVariant<float> m(DenseView(d.data(), kDofs, kDofs));
        add(m);
        out.emplace_back("dense", d.cast<double>());
    }
    {
        SparseMatrix<float> csr(kDofs, MakeDenseSparsityGraph(kDofs, kDofs));
        WritableMatrixViewVariant<float> m{SparseMatrixView<float>(csr)};
        add(m);
        out.emplace_back("csr", test::DenseOf<double>(csr));
    }
    {
        BlockSparseMatrix<float, 3> b3(kDofs / 3, MakeDenseSparsityGraph(kDofs / 3, kDofs / 3));
        WritableMatrixViewVariant<float> m{BlockSparseMatrixView<float, 3>(b3)};
        add(m);
        out.emplace_back("bsr3", test::DenseOf<double>(b3));
    }
    {
        BlockSparseMatrix<float, 4> b4(kDofs / 4, MakeDenseSparsityGraph(kDofs / 4, kDofs / 4));
        WritableMatrixViewVariant<float> m{BlockSparseMatrixView<float, 4>(b4)};
        add(m);
        out.emplace_back("bsr4", test::DenseOf<double>(b4));
    }
    return out;
}

// Single-precision products of values and derivatives of order 1 over a few terms: 1e-5 of the
// largest entry. A missing cross block or a transposed one is of order 1.
void ExpectNear(const Eigen::MatrixXd& got, const Eigen::MatrixXd& expected, const std::string& what) {
    const double scale = std::max(1.0, expected.cwiseAbs().maxCoeff());
    EXPECT_LT((got - expected).cwiseAbs().maxCoeff(), 1e-5 * scale) << what;
}

TEST(ContactBlockAdders, EveryBlockIsTheDenseSumOfGTransposeDGInEveryMatrixKind) {
    for (const PairCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        test::SyncPairRegistry pair(c.colliding, c.collider, kContacts);
        CollisionResponseResult response;
        test::FillResponse(response, kContacts, true, 3);
        const test::DenseOracle oracle =
            test::OracleOf(pair.jacs, response, pair.SampleIndices(), pair.Weights(), kDofs);
        const std::vector<float> weights = pair.Weights();
        const ContactResponseRead read(pair.registry);
        FiloAllocator scratch;
        // the exported entry point covers every contact of the result the same way
        for (const bool exported : {false, true}) {
            SCOPED_TRACE(exported ? "AssembleCollisionResponse" : "AssembleContactPairResponse");
            const auto assemble = [&](ContactResidualView residual, WritableMatrixViewVariant<float>& matrix,
                                      double* energy) {
                const Span<const ContactJac* const> jacs(pair.jacs.data(), pair.jacs.size());
                if (exported)
                    AssembleCollisionResponse(read, pair.a, pair.b, pair.Record().result, response,
                                              Span<const float>(weights), jacs, &scratch, energy, residual, matrix,
                                              false);
                else
                    AssembleContactPairResponse<0>(read, pair.a, pair.b, {0, kContacts}, pair.Record().result,
                                                   response, Span<const float>(weights), jacs, &scratch, energy,
                                                   residual, matrix, false);
            };
            Eigen::VectorXf residual = Eigen::VectorXf::Zero(kDofs);
            WritableMatrixViewVariant<float> none(DenseView(nullptr, 0, 0));
            double energy = 0;
            assemble(ContactResidualView(residual.data(), kDofs, 1), none, &energy);
            ExpectNear(residual.cast<double>(), oracle.residual, "residual");
            double expectedEnergy = 0;
            for (int k = 0; k < kContacts; ++k)
                expectedEnergy += weights[size_t(pair.SampleIndices()[size_t(k)])] * response.energy[size_t(k)];
            EXPECT_NEAR(energy, expectedEnergy, 1e-6);
            for (const auto& [kind, dense] : InEveryKind([&](WritableMatrixViewVariant<float>& m) {
                     assemble(ContactResidualView(nullptr, 0, 1), m, nullptr);
                 }))
                ExpectNear(dense, oracle.matrix, kind);
        }
    }
}

// The batch takes following contacts while their rows equal its first one's for every
// per-contact Jacobian, at most six; shared rows always match.
TEST(ContactBlockAdders, BatchesTakeUpToSixContactsWithEqualRows) {
    struct Case {
        std::string name;
        std::vector<std::vector<int>> nodes;  // per Jacobian, the node of every contact (empty: shared)
        std::vector<int> ends;                // the batch ends from contact 0 on
    };
    const std::vector<Case> cases = {
        {"seven equal rows", {{4, 4, 4, 4, 4, 4, 4}}, {6, 7}},
        {"rows change", {{0, 0, 1, 1, 1, 0, 0}}, {2, 5, 7}},
        {"a shared side never splits", {{3, 3, 3, 3, 3, 3, 3}, {}}, {6, 7}},
        {"both sides must match", {{1, 1, 1, 1, 2, 2, 2}, {5, 5, 6, 6, 6, 6, 6}}, {2, 4, 7}},
        {"only shared rows", {{}}, {6, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ContactJac> jacs(c.nodes.size());
        std::vector<const ContactJac*> list;
        for (size_t j = 0; j < c.nodes.size(); ++j) {
            JacSpec spec;
            if (c.nodes[j].empty()) spec = Body(30);
            for (const int node : c.nodes[j]) spec.rows.push_back(NodeDofs(node));
            test::FillJac(jacs[j], spec, 7, 1);
            list.push_back(&jacs[j]);
        }
        std::vector<int> ends;
        for (int begin = 0; begin < 7;) ends.push_back(begin = ContactBatchEnd(Span<const ContactJac* const>(list.data(), list.size()), begin, 7));
        EXPECT_EQ(ends, c.ends);
    }
}

// A run that passes the end of the residual adds its leading part; one that starts past the end
// adds nothing.
TEST(ContactBlockAdders, ResidualRunsAreCutAtTheResidualsEnd) {
    ContactJac jac;
    test::FillJac(jac, JacSpec{true, 6, {{2, 3, 4, 7, 8, 9}}, {}}, 1, 1);
    const float v[6] = {1, 2, 3, 4, 5, 6};
    Eigen::VectorXf r = Eigen::VectorXf::Zero(8);
    AddVectorByIndexGroups(jac, 0, v, ContactResidualView(r.data(), 8, 1));
    Eigen::VectorXf expected(8);
    expected << 0, 0, 1, 2, 3, 0, 0, 4;
    EXPECT_EQ(r, expected);
    Eigen::VectorXf short_ = Eigen::VectorXf::Zero(2);
    AddVectorByIndexGroups(jac, 0, v, ContactResidualView(short_.data(), 2, 1));
    EXPECT_EQ(short_, Eigen::VectorXf::Zero(2));
}

// With a jacAux the shared gradient has numDofs entries and the diagonal block is numDofs square,
// and only a shared Jacobian's diagonal record keeps a block over the pair.
TEST(ContactBlockAdders, RecordsFollowTheSharingOfTheirJacobians) {
    ContactJac nodes, link;
    test::FillJac(nodes, Nodes(), kContacts, 1);
    const JacSpec linkSpec = Link();
    test::FillJac(link, linkSpec, kContacts, 2);
    const ContactJac* jacs[] = {&nodes, &link};
    FiloAllocator scratch;
    ContactPairAdders adders(Span<const ContactJac* const>(jacs, 2), true, true, &scratch);
    ASSERT_EQ(adders.crosses.size(), 1u);
    // exactly one of the two is shared: it becomes B, the later of the two, so the order is turned
    EXPECT_EQ(adders.crosses[0].jacB, &link);
    EXPECT_EQ(adders.crosses[0].jacA, &nodes);
    EXPECT_TRUE(adders.crosses[0].swapped);
    EXPECT_EQ(PlacedCols(link), 4);
    for (const float b : adders.diagonals[1].block) EXPECT_EQ(b, 0.0f);
    Eigen::MatrixXf d = Eigen::MatrixXf::Zero(kDofs, kDofs);
    WritableMatrixViewVariant<float> m(DenseView(d.data(), kDofs, kDofs));
    AddContactHessianDiagonalBlocksGrouped(adders.diagonals[0], m, &scratch);
    EXPECT_EQ(d, Eigen::MatrixXf::Zero(kDofs, kDofs));
}

// A cross block formed from B's products D V_B and A's value blocks: each element of every contact
// is ((0 + x0 v0) + x1 v1) + x2 v2 fused, the first contact of a batch stored (or added into the
// running sum when both are shared), the others added, in contact order. Bit for bit.
TEST(ContactBlockAdders, CrossBlocksFromTheProductsOfBAreTheFusedSumsInContactOrder) {
    struct Case {
        std::string name;
        JacSpec a, b;
        int batches;  // of three contacts, each into the same record
    };
    const std::vector<Case> cases = {{"two shared sides", Body(0), Body(30), 2},
                                     {"B through jacAux", Nodes(), Link(), 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ContactJac a, b;
        test::FillJac(a, c.a, 6, 5);
        test::FillJac(b, c.b, 6, 6);
        const ContactJac* jacs[] = {&a, &b};
        FiloAllocator scratch;
        ContactPairAdders adders(Span<const ContactJac* const>(jacs, 2), false, true, &scratch);
        ContactHessianCrossBlock& cross = adders.crosses[0];
        const int nA = cross.jacA->numValueCols, nB = cross.jacB->numValueCols;
        std::vector<float> expected(size_t(nA) * size_t(nB), 0.0f);
        Eigen::MatrixXf d = Eigen::MatrixXf::Zero(kDofs, kDofs);
        WritableMatrixViewVariant<float> matrix(DenseView(d.data(), kDofs, kDofs));
        std::mt19937 engine(11);
        std::uniform_real_distribution<float> value(-1.0f, 1.0f);
        for (int batch = 0; batch < c.batches; ++batch) {
            int contacts[3];
            for (int m = 0; m < 3; ++m) {
                contacts[m] = 3 * batch + m;
                float D[3][3];
                for (auto& row : D)
                    for (float& x : row) x = value(engine);
                for (ContactForceDerivativeProducts& products : adders.products)
                    StoreForceDerivativeProduct(products, m, contacts[m], D);
                const float* X = cross.productsB->Slot(m);
                const float* V = ContactValueBlock(*cross.jacA, contacts[m]);
                for (int i = 0; i < nB; ++i)
                    for (int j = 0; j < nA; ++j) {
                        const float s = std::fma(X[2 * nB + i], V[3 * j + 2],
                                                 std::fma(X[nB + i], V[3 * j + 1], std::fma(X[i], V[3 * j], 0.0f)));
                        float& e = expected[size_t(i) * size_t(nA) + size_t(j)];
                        e = m == 0 && !cross.sharedA ? s : e + s;
                    }
            }
            AddContactHessianCrossBlocks(cross, Span<const int>(contacts, 3), matrix);
        }
        for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(cross.block[i], expected[i]) << i;
    }
}

}  // namespace tavik_contact_block_adders_test
}  // namespace tavik
