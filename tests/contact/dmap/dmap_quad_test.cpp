/*
 * Tests the map from quadrature samples on surface elements to the element nodes. Sample s stands
 * for point s % k of element s / k. RemapIndices turns samples into a list of distinct nodes and a
 * slot per element node; a slice is filled for those nodes; PropagateJacobianSlice then weighs its
 * blocks with the basis values, applies the to-collider matrix and joins them per contact, and
 * needs the same samples as the remapping. The first tests drive these steps by hand on two
 * triangles, while the typed test runs the full chain on many element types against central
 * differences.
 */
#include "dmap_test_helpers.h"

#include <gtest/gtest.h>
#include <support/assert_capture.h>
#include <tavik_core/contact/dmap/dmap_deformable.h>
#include <tavik_core/contact/dmap/dmap_quad.h>
#include <tavik_core/contact/dmap/dmap_rigid.h>
#include <tavik_core/elements/tetrahedral_rules.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <random>
#include <vector>

namespace tavik {
namespace dmap_quad_test {

using namespace dmap_test_helpers;
using dmap::DMapImpl;
using Tri1 = triangular::Pk2DElement<1, 1>;
using Tri3 = triangular::Pk2DElement<1, 3>;
using Seg2 = segment::Pk1DElement<1, 2>;

// Two triangles over nodes (5, 9, 2) and (9, 5, 7) of a ten-node mesh.
struct TwoTriangles {
    // Nodes 5 and 9 belong to both triangles, in opposite order, which is what exercises the reuse
    // of slots. The coordinates keep both triangles from collapsing to a line.
    std::vector<NdArray<float, 3>> coordinates = std::vector<NdArray<float, 3>>(10, NdArray<float, 3>{});
    std::vector<NdArray<int, 3>> triangles = {{5, 9, 2}, {9, 5, 7}};
    std::vector<Tri3> elements;
    TwoTriangles() {
        for (int i = 0; i < 10; ++i) coordinates[size_t(i)] = {float(i), float(i * i % 7), float(i % 3)};
        for (int e = 0; e < 2; ++e) elements.emplace_back(e, Span<const NdArray<float, 3>>(coordinates), Span<const NdArray<int, 3>>(triangles));
    }
};

// A slice of `count` node contacts, each a distinct value block and DoF row of `cols` columns.
ContactJac NodeSlice(int count, int cols, bool sharedDofs, bool sharedValues) {
    // A block is three rows by cols. Without a shared row, slot s owns the DoFs from 100 + cols *
    // s, so a DoF in a result names the slot it came from: with two columns, 106 belongs to slot
    // 3.
    ContactJac jac;
    jac.Resize(sharedDofs, sharedValues, cols, cols, count);
    for (size_t v = 0; v < jac.data.valueStorage.size(); ++v) jac.data.valueStorage[v] = float(v % 11) - 3.0f;
    for (size_t d = 0; d < jac.data.dofStorage.size(); ++d) jac.data.dofStorage[d] = int(100 + d);
    return jac;
}

TEST(DMapQuadTest, RemapListsEachNodeOnceInOrderOfFirstAppearance) {
    const TwoTriangles mesh;
    const dmap::ToColliderJac S = ToCollider(Eigen::Matrix3d::Identity());
    const dmap::DMapQuad<Tri3> quad(mesh.elements, Span<const dmap::ToColliderJac>(&S, 1));
    struct Case {
        std::vector<int> samples;
        std::vector<int> indsX, nodeSlots;
    };
    // Samples 0 and 3 are the first points of elements 0 and 1. Element 0 opens slots 0, 1, 2 for
    // nodes 5, 9, 2; element 1 lists 9, 5, 7, finds the first two at slots 1 and 0 and adds node 7
    // as slot 3.
    const Case cases[] = {
        {{0, 3}, {5, 9, 2, 7}, {0, 1, 2, 1, 0, 3}},
        // two points of one element share every slot; sample 5 is point 2 of element 1
        {{1, 2, 5}, {5, 9, 2, 7}, {0, 1, 2, 0, 1, 2, 1, 0, 3}},
        {{}, {}, {}},
    };
    for (const Case& c : cases) {
        DMapImpl::Remapping remap;
        quad.RemapIndices(c.samples, remap);
        EXPECT_EQ(std::vector<int>(remap.indsX.begin(), remap.indsX.end()), c.indsX);
        EXPECT_EQ(std::vector<int>(remap.nodeSlots.begin(), remap.nodeSlots.end()), c.nodeSlots);
        // The index list is a view into the remapping's own storage, so remap has to outlive its
        // use.
        EXPECT_EQ(remap.indsX.data(), remap.indsXStorage.data());
    }
}

TEST(DMapQuadTest, PropagationSumsSharedDofColumnsAndConcatenatesOwnRows) {
    const TwoTriangles mesh;
    Eigen::Matrix3d T;
    // Neither symmetric nor a rotation: a transposed T or a lost scale factor would show in the
    // result.
    T << 0, 1, 0, -1, 0, 0, 0, 0, 2;
    const dmap::ToColliderJac S = ToCollider(T);
    const dmap::DMapQuad<Tri3> quad(mesh.elements, Span<const dmap::ToColliderJac>(&S, 1));
    const std::vector<int> samples = {0, 4};  // point 0 of element 0, point 1 of element 1
    DMapImpl::Remapping remap;
    quad.RemapIndices(samples, remap);
    for (const bool sharedDofs : {false, true})
        for (const bool sharedValues : {false, true}) {
            const ContactJac jacX = NodeSlice(int(remap.indsX.size()), 2, sharedDofs, sharedValues);
            ContactJac jacY;
            quad.PropagateJacobianSlice(remap, samples, jacX, jacY);
            ASSERT_EQ(jacY.numContacts, 2);
            EXPECT_EQ(jacY.sharedDofs, sharedDofs);
            // Even when the nodes share one value block, each contact weighs it by its own basis
            // values, so the result needs a block per contact.
            EXPECT_FALSE(jacY.sharedValues);
            // With one DoF row for all nodes the node blocks add up in its 2 columns; with a row
            // per node they stand side by side, 3 * 2 = 6.
            EXPECT_EQ(jacY.numValueCols, sharedDofs ? 2 : 6);
            EXPECT_EQ(jacY.numDofs, sharedDofs ? 2 : 6);
            for (int i = 0; i < 2; ++i) {
                // J_i = T Σ_j N_j J_node(j), each node's block read back through its DoF row
                const int q = samples[size_t(i)] % 3;
                Eigen::MatrixXd expected = Eigen::MatrixXd::Zero(3, 200);
                for (int j = 0; j < 3; ++j) {
                    // Slots come in groups of three, so entry i * 3 + j is node j of contact i.
                    const int slot = remap.nodeSlots[size_t(i * 3 + j)];
                    const double N = double(Tri3::kBasisEvaluated[size_t(q)][size_t(j)]);
                    expected += N * T * DenseContactJacobian(jacX, slot, 200);
                }
                EXPECT_LT((DenseContactJacobian(jacY, i, 200) - expected).cwiseAbs().maxCoeff(), 1e-5)
                    << sharedDofs << sharedValues << " contact " << i;
            }
            if (!sharedDofs) {
                // contact 1 on nodes 9, 5, 7: slots 1, 0, 3, each node's row in turn, duplicates kept
                const int* row = jacY.data.dofStorage.data() + 6;
                EXPECT_EQ(std::vector<int>(row, row + 6), (std::vector<int>{102, 103, 100, 101, 106, 107}));
            }
        }
}

TEST(DMapQuadTest, EdgeCasesOfPropagation) {
    const TwoTriangles mesh;
    const dmap::ToColliderJac S = ToCollider(Eigen::Matrix3d::Identity());
    const dmap::DMapQuad<Tri3> quad(mesh.elements, Span<const dmap::ToColliderJac>(&S, 1));
    {
        // no contacts: zero contacts, the widths of the node slice, the shared row still copied
        DMapImpl::Remapping remap;
        quad.RemapIndices({}, remap);
        // The remapping is empty, yet jacX still holds one contact, and its width decides that of
        // the result.
        const ContactJac jacX = NodeSlice(1, 3, true, false);
        ContactJac jacY;
        quad.PropagateJacobianSlice(remap, {}, jacX, jacY);
        EXPECT_EQ(jacY.numContacts, 0);
        EXPECT_TRUE(jacY.sharedDofs);
        EXPECT_EQ(jacY.numValueCols, 3);
        EXPECT_EQ(std::vector<int>(jacY.data.dofStorage.begin(), jacY.data.dofStorage.end()), (std::vector<int>{100, 101, 102}));
    }
    {
        // no value columns: nothing written, the DoF rows still copied
        const std::vector<int> samples = {2};
        DMapImpl::Remapping remap;
        quad.RemapIndices(samples, remap);
        ContactJac jacX;
        // Zero value columns but one DoF per node. Sample 2 lies on element 0, whose nodes take
        // slots 0, 1, 2, so the rows 7, 8, 9 follow in that order.
        jacX.Resize(false, false, 0, 1, 3);
        for (int d = 0; d < 3; ++d) jacX.data.dofStorage[size_t(d)] = 7 + d;
        ContactJac jacY;
        quad.PropagateJacobianSlice(remap, samples, jacX, jacY);
        EXPECT_EQ(jacY.numValueCols, 0);
        EXPECT_EQ(std::vector<int>(jacY.data.dofStorage.begin(), jacY.data.dofStorage.end()), (std::vector<int>{7, 8, 9}));
    }
}

// `jac` with a fourth value column and DoF after each node's three, the others as they are.
ContactJac WithFourthColumn(const ContactJac& jac) {
    // jac must have exactly three value columns and three DoFs per row, since the copies below
    // step through it by 9 values and 3 DoFs.
    ContactJac wide;
    wide.Resize(jac.sharedDofs, jac.sharedValues, 4, 4, jac.numContacts);
    const size_t blocks = jac.sharedValues ? 1 : size_t(jac.numContacts);
    for (size_t b = 0; b < blocks; ++b) {
        // Blocks are stored column by column, so the old three columns are the first 9 of 12
        // values and the new column takes the last three.
        std::copy_n(jac.data.valueStorage.data() + 9 * b, 9, wide.data.valueStorage.data() + 12 * b);
        for (int r = 0; r < 3; ++r) wide.data.valueStorage[12 * b + 9 + size_t(r)] = 0.5f * float(r) - 7.0f;
    }
    for (size_t row = 0; row < size_t(jac.dofs.Rows()); ++row) {
        std::copy_n(jac.data.dofStorage.data() + 3 * row, 3, wide.data.dofStorage.data() + 4 * row);
        // A filler: the test below compares only the first three DoFs of each node.
        wide.data.dofStorage[4 * row + 3] = -1;
    }
    return wide;
}

TEST(DMapQuadTest, ThreeColumnNodeBlocksHaveTheBitsOfTheGeneralPaths) {
    // the nodes side by side with three columns each (the nodal chains) take their own path; with
    // a fourth column the same values go through the general ones, whose first three columns they
    // must match bit for bit: one or a T per contact, one shared block or a block per node
    const TwoTriangles mesh;
    std::mt19937 random(3);
    std::uniform_real_distribution<double> value(-2.0, 2.0);
    std::vector<dmap::ToColliderJac> S;
    // Arbitrary entries make rounding sensitive to the order of operations, which a matrix of
    // zeros and ones would hide.
    for (int i = 0; i < 5; ++i)
        S.push_back(ToCollider(Eigen::Matrix3d::NullaryExpr(3, 3, [&]() { return value(random); })));
    const std::vector<int> samples = {0, 4, 5, 1, 3};
    for (const size_t numT : {size_t(1), samples.size()})
        for (const bool sharedValues : {false, true}) {
            SCOPED_TRACE(testing::Message() << numT << " to-collider Jacobians, shared values " << sharedValues);
            const dmap::DMapQuad<Tri3> quad(mesh.elements, Span<const dmap::ToColliderJac>(S.data(), numT));
            DMapImpl::Remapping remap;
            quad.RemapIndices(samples, remap);
            ContactJac narrow = NodeSlice(int(remap.indsX.size()), 3, false, sharedValues);
            // This must come before wide is built, since wide copies these values and both slices
            // have to hold the same ones.
            for (float& v : narrow.data.valueStorage) v = float(value(random));
            const ContactJac wide = WithFourthColumn(narrow);
            ContactJac y3, y4;
            // Old content in the output must be replaced, not added to.
            FillSentinel(y3);
            quad.PropagateJacobianSlice(remap, samples, narrow, y3);
            quad.PropagateJacobianSlice(remap, samples, wide, y4);
            ASSERT_EQ(y3.numValueCols, 9);
            ASSERT_EQ(y3.data.valueStorage.size(), 27 * samples.size());
            for (size_t i = 0; i < samples.size(); ++i)
                for (size_t j = 0; j < 3; ++j) {
                    // A contact spans 27 values here and 36 in the wide result, so node 2 of
                    // contact 1 starts at 27 + 18 = 45 and at 36 + 24 = 60. Comparing bit patterns
                    // also tells +0 from -0, which float equality does not.
                    for (size_t v = 0; v < 9; ++v)
                        EXPECT_EQ(std::bit_cast<uint32_t>(y3.data.valueStorage[27 * i + 9 * j + v]),
                                  std::bit_cast<uint32_t>(y4.data.valueStorage[36 * i + 12 * j + v]))
                            << "contact " << i << " node " << j << " value " << v;
                    for (size_t d = 0; d < 3; ++d)
                        EXPECT_EQ(y3.data.dofStorage[9 * i + 3 * j + d], y4.data.dofStorage[12 * i + 4 * j + d]);
                }
        }
}

TEST(DMapQuadTest, ToColliderCountsOtherThanOneOrOnePerContactAreRefused) {
    const TwoTriangles mesh;
    // Two matrices fit neither rule for three contacts: not one for all, nor one each.
    const std::vector<dmap::ToColliderJac> S(2, ToCollider(Eigen::Matrix3d::Identity()));
    const dmap::DMapQuad<Tri3> quad(mesh.elements, S);
    const std::vector<int> samples = {0, 1, 2};
    DMapImpl::Remapping remap;
    quad.RemapIndices(samples, remap);
    const ContactJac jacX = NodeSlice(int(remap.indsX.size()), 3, false, true);
    ContactJac jacY;
    FillSentinel(jacY);
    test::AssertCapture capture;
    quad.PropagateJacobianSlice(remap, samples, jacX, jacY);
    ASSERT_EQ(capture.Reports().size(), 1u);
    EXPECT_EQ(capture.Reports()[0].message, "Inconsistent to-collider Jacobians");
    EXPECT_EQ(capture.Reports()[0].expression, "_toColliderJacs.size() == 1 || _toColliderJacs.size() == indsY.size()");
    // The refusal has to come before the output is touched.
    EXPECT_TRUE(IsSentinel(jacY));
    // a slot list of another length
    const dmap::DMapQuad<Tri3> oneT(mesh.elements, Span<const dmap::ToColliderJac>(S.data(), 1));
    // The remapping holds 9 slots from three samples, while two samples need 3 * 2 = 6. The
    // capture goes on collecting, so this report is the second.
    oneT.PropagateJacobianSlice(remap, Span<const int>(samples.data(), 2), jacX, jacY);
    ASSERT_EQ(capture.Reports().size(), 2u);
    EXPECT_EQ(capture.Reports()[1].message, "Sizes of indices don't match");
    EXPECT_EQ(capture.Reports()[1].expression, "indsX.size() == ElementT::kNumNodes * indsY.size()");
}

TEST(DMapQuadTest, OnePointRulesAndClosedPolylines) {
    const TwoTriangles mesh;
    std::vector<Tri1> triangles;
    for (int e = 0; e < 2; ++e) triangles.emplace_back(e, Span<const NdArray<float, 3>>(mesh.coordinates), Span<const NdArray<int, 3>>(mesh.triangles));
    const std::vector<NdArray<float, 3>> polyline = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    std::vector<segment::Pk1DElement<1, 1>> segments;
    // There is no cell list: the segments follow the order of the points, and segment 3 runs from
    // node 3 back to node 0.
    for (int e = 0; e < 4; ++e) segments.emplace_back(e, Span<const NdArray<float, 3>>(polyline));
    const dmap::ToColliderJac S = ToCollider(Eigen::Matrix3d::Identity());
    const Span<const dmap::ToColliderJac> oneS(&S, 1);
    const dmap::DMapQuad<Tri1> triangleQuad(triangles, oneS);
    const dmap::DMapQuad<segment::Pk1DElement<1, 1>> segmentQuad(segments, oneS);
    const dmap::DMapDeformable<3> nodes(0, 0);
    ContactJac out[2];
    // with one point every sample is its element; the centroid weighs 0.33333331, 0.33333334, 0.33333334
    const std::vector<int> triangleSample = {1};
    dmap::DMap(triangleQuad, nodes).GetJac(triangleSample, out);
    // Values 0, 9 and 18 are the top left entries of the three node blocks. They equal the bare
    // basis weights because T and the node blocks are identities. They are read before the next
    // GetJac rewrites the slice.
    const float* v = out[0].data.valueStorage.data();
    EXPECT_EQ(std::vector<int>(out[0].data.dofStorage.begin(), out[0].data.dofStorage.end()),
              (std::vector<int>{27, 28, 29, 15, 16, 17, 21, 22, 23}));
    EXPECT_EQ(v[0], 0.33333331f);
    EXPECT_EQ(v[9], 0.33333334f);
    EXPECT_EQ(v[18], 0.33333334f);
    // the last segment of a closed polyline ends at node 0
    const std::vector<int> lastSegment = {3};
    dmap::DMap(segmentQuad, nodes).GetJac(lastSegment, out);
    EXPECT_EQ(std::vector<int>(out[0].data.dofStorage.begin(), out[0].data.dofStorage.end()),
              (std::vector<int>{9, 10, 11, 0, 1, 2}));
    EXPECT_EQ(out[0].data.valueStorage[0], 0.5f);
    EXPECT_EQ(out[0].data.valueStorage[9], 0.5f);
}

// A mesh of each element family and the position of a quadrature point under displaced nodes,
// computed by the element itself.
template <typename E>
struct Surface;

// Each specialisation supplies the DoFs per node, the node count and an Elements function that
// builds the mesh over given positions. The primary template has no body, so an element type
// without a specialisation fails to compile.
template <int k>
struct Surface<triangular::Pk2DElement<1, k>> {
    using Element = triangular::Pk2DElement<1, k>;
    static constexpr int kDofsPerNode = 3;
    std::vector<NdArray<int, 3>> cells = {{0, 2, 1}, {2, 3, 1}, {4, 3, 2}};
    int NumNodes() const { return 5; }
    std::vector<Element> Elements(const std::vector<NdArray<float, 3>>& x) const {
        std::vector<Element> elements;
        for (int e = 0; e < int(cells.size()); ++e) elements.emplace_back(e, Span<const NdArray<float, 3>>(x), Span<const NdArray<int, 3>>(cells));
        return elements;
    }
};

template <int k>
struct Surface<tetrahedral::Pk3DElementTrace<tetrahedral::Pk3DElement<1, 1>, k>> {
    using Element = tetrahedral::Pk3DElementTrace<tetrahedral::Pk3DElement<1, 1>, k>;
    using Parent = tetrahedral::Pk3DElement<1, 1>;
    static constexpr int kDofsPerNode = 3;
    std::vector<NdArray<int, 4>> cells = {{0, 1, 2, 3}, {1, 4, 2, 3}};
    // Mutable because Elements is const yet rebuilds this list. The traces it returned are
    // therefore good only until the next Elements call on the same Surface, or until that Surface
    // ends.
    mutable std::vector<Parent> parents;  // what the traces point at
    int NumNodes() const { return 5; }
    std::vector<Element> Elements(const std::vector<NdArray<float, 3>>& x) const {
        parents.clear();
        parents.reserve(cells.size());
        for (int t = 0; t < int(cells.size()); ++t)
            parents.emplace_back(t, Span<const NdArray<float, 3>>(x), Span<const NdArray<int, 4>>(cells), tetrahedral::kTetrahedralRule1, true);
        // Both parents are in place before the first pointer to one is taken, since a growing
        // vector could move them. The traces cover the four faces of tetrahedron 0 and face 3 of
        // tetrahedron 1.
        std::vector<Element> elements;
        for (int f = 0; f < 4; ++f) elements.emplace_back(&parents[0], f);
        elements.emplace_back(&parents[1], 3);
        return elements;
    }
};

template <int k>
struct Surface<segment::Pk1DElement<1, k>> {
    using Element = segment::Pk1DElement<1, k>;
    // The fourth DoF of a node moves no point, so its column has to be zero in the chain as it is
    // in the differences.
    static constexpr int kDofsPerNode = 4;
    int NumNodes() const { return 5; }
    std::vector<Element> Elements(const std::vector<NdArray<float, 3>>& x) const {
        std::vector<Element> elements;
        // Five segments over five nodes close the loop: the last one ends at node 0.
        for (int e = 0; e < 5; ++e) elements.emplace_back(e, Span<const NdArray<float, 3>>(x));
        return elements;
    }
};

template <typename E>
NdArray<float, 3> PointOf(const E& element, int q) {
    return element.quadraturePoints[q];
}

// The soft, shell and rod chain (quadrature, root frame, nodes) against central differences of
// the contact points' collider-frame positions S_i (R x(u) + t) by the nodal DoFs.
template <typename E>
void CheckSoftChainAgainstDifferences(bool perContactS) {
    const Surface<E> surface;
    constexpr int kDofsPerNode = Surface<E>::kDofsPerNode;
    // Columns 0 to 5 lie before the first node's DoFs and must come out zero.
    const int numNodes = surface.NumNodes(), dofOffset = 6, numDofs = dofOffset + kDofsPerNode * numNodes;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<NdArray<float, 3>> rest(static_cast<size_t>(numNodes));
    for (auto& p : rest) p = {uniform(random), uniform(random), uniform(random)};
    const std::vector<E> elements = surface.Elements(rest);
    const int numElements = int(elements.size()), k = E::kNumQuadPoints;
    // The last point of element 1, the first of element 0, a middle one of the last element and
    // the first of element 1: out of order, with one element used twice. For k = 3 and three
    // elements this is 5, 0, 7, 3; for k = 1 it is 1, 0, 2, 1, with a repeated sample.
    const std::vector<int> samples = {k * 1 + (k - 1), 0, k * (numElements - 1) + k / 2, k * 1};
    std::vector<dmap::ToColliderJac> S;
    // The scale grows with the contact, 1, 1.5, 2, 2.5, so a contact given another one's matrix
    // would show.
    for (size_t i = 0; i < (perContactS ? samples.size() : 1); ++i)
        S.push_back(ToCollider(RotationMatrix({uniform(random), uniform(random), uniform(random), 1.0f}) * (1.0 + 0.5 * i)));
    // not of unit length: the map normalises it
    const TransformRT root = {{0.3f, -0.2f, 0.1f, 0.9f}, {1.0f, 2.0f, 3.0f}};
    // R has to be the rotation of the normalised quaternion too; the squared length of the one
    // above is 0.95.
    const Eigen::Matrix3d R = RotationMatrix(root.rotation);

    const dmap::DMapQuad<E> quad(elements, S);
    const dmap::DMapRTConst rootMap(&root);
    const dmap::DMapDeformable<kDofsPerNode> nodes(0, dofOffset);
    ContactJac out[2];
    // The nodes map owns slice 0, and the constant root frame turns the blocks without adding
    // DoFs, so slice 1 must keep this content.
    FillSentinel(out[1]);
    dmap::DMap(quad, rootMap, nodes).GetJac(samples, out);
    ASSERT_EQ(out[0].numContacts, int(samples.size()));
    EXPECT_TRUE(IsSentinel(out[1])) << "slice 1 is no map's";

    const PointFunction points = [&](const Eigen::VectorXd& u) {
        std::vector<NdArray<float, 3>> x = rest;
        for (int n = 0; n < numNodes; ++n)
            for (int a = 0; a < 3; ++a) x[size_t(n)][size_t(a)] += float(u[dofOffset + kDofsPerNode * n + a]);
        // A surface of its own: calling Elements on the outer one would clear the parents that the
        // traces in elements still point at.
        const Surface<E> movedSurface;
        const std::vector<E> moved = movedSurface.Elements(x);
        Eigen::VectorXd y(3 * samples.size());
        for (size_t i = 0; i < samples.size(); ++i) {
            const NdArray<float, 3> p = PointOf(moved[size_t(samples[i] / k)], samples[i] % k);
            // The translation is the same in both displaced evaluations and cancels in their
            // difference, so root enters the expected Jacobian through its rotation alone.
            const Eigen::Vector3d world = R * Eigen::Vector3d(p[0], p[1], p[2]) + Eigen::Vector3d(1, 2, 3);
            y.segment<3>(3 * Eigen::Index(i)) = ToEigen(S[perContactS ? i : 0]) * world;
        }
        return y;
    };
    // linear in u: the difference's error is float rounding of positions of order 1 over 2h
    const Eigen::MatrixXd expected = CentralDifferences(points, Eigen::VectorXd::Zero(numDofs), 0.05);
    EXPECT_LT((DenseJacobian(out[0], numDofs) - expected).cwiseAbs().maxCoeff(), 2e-4);
}

template <typename E>
class DMapQuadChainTest : public ::testing::Test {};
using Elements = ::testing::Types<
    tetrahedral::Pk3DElementTrace<tetrahedral::Pk3DElement<1, 1>, 1>, tetrahedral::Pk3DElementTrace<tetrahedral::Pk3DElement<1, 1>, 3>,
    tetrahedral::Pk3DElementTrace<tetrahedral::Pk3DElement<1, 1>, 6>, tetrahedral::Pk3DElementTrace<tetrahedral::Pk3DElement<1, 1>, 7>,
    tetrahedral::Pk3DElementTrace<tetrahedral::Pk3DElement<1, 1>, 12>, tetrahedral::Pk3DElementTrace<tetrahedral::Pk3DElement<1, 1>, 16>,
    triangular::Pk2DElement<1, 1>, triangular::Pk2DElement<1, 3>, triangular::Pk2DElement<1, 6>, triangular::Pk2DElement<1, 7>,
    triangular::Pk2DElement<1, 12>, triangular::Pk2DElement<1, 16>, segment::Pk1DElement<1, 1>, segment::Pk1DElement<1, 2>,
    segment::Pk1DElement<1, 3>>;
TYPED_TEST_SUITE(DMapQuadChainTest, Elements);

TYPED_TEST(DMapQuadChainTest, SoftChainEqualsFiniteDifferences) {
    // One matrix for all contacts first, then one per contact.
    CheckSoftChainAgainstDifferences<TypeParam>(false);
    CheckSoftChainAgainstDifferences<TypeParam>(true);
}

}  // namespace dmap_quad_test
}  // namespace tavik
