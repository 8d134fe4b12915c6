#include <gtest/gtest.h>
#include <tavik_core/geometry/tetrahedral_map.h>
#include <tavik_core/geometry/tetrahedral_mesh.h>

#include "support/assert_capture.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace tavik {
namespace tetrahedral_map_test {

using V3 = NdArray<float, 3>;
using Rows = NdArray<Simd<float, 4>, 3>;

std::shared_ptr<const TetrahedralMesh> Cube(NdArray<int, 3> n, V3 size) {
    const auto [x, t] = UniformCubeTetMeshData(n, size);
    return std::make_shared<const TetrahedralMesh>(x, t, nullptr, nullptr);
}

struct Mapped {
    DynamicArray<V3> rest;
    DynamicArray<int> ids;
    DynamicArray<Rows> matrices;
    DynamicArray<ColliderJacDofs> jacobians;
};

Mapped Map(const BaseMap& map, const std::vector<V3>& points, const BvhTree<Aabb>* tree = nullptr) {
    std::vector<int> ids(points.size());
    for (size_t i = 0; i < ids.size(); ++i) ids[i] = int(100 + i);
    Mapped m;
    map.MapPoints(points, ids, tree, m.rest, m.ids, &m.matrices, &m.jacobians);
    return m;
}

// |a - b| within `tol` on every component
void ExpectNear(const V3& a, const Eigen::Vector3d& b, double tol) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[k], b[k], tol) << k;
}

void ExpectRowsNear(const Rows& m, const Eigen::Matrix3d& want, double tol) {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(m[i][j], want(i, j), tol) << i << ", " << j;
        EXPECT_EQ(m[i][3], 0.0f);
    }
}

// the Jacobian of a point inside element (a, b, c, d): dofs 3a .. 3d + 2, lambda_k on axis c,
// the weights summing to 1 per axis and reproducing the point from the current node positions
void ExpectJacobian(const ColliderJacDofs& jac, const NdArray<int, 4>& t, Span<const V3> x, const V3& point) {
    Eigen::Vector3d sum = Eigen::Vector3d::Zero(), weighted = Eigen::Vector3d::Zero();
    for (int k = 0; k < 4; ++k)
        for (int c = 0; c < 3; ++c) {
            const Simd<float, 4>& entry = jac.jacobian[size_t(3 * k + c)];
            EXPECT_EQ(jac.dofs[size_t(3 * k + c)], 3 * t[k] + c);
            for (int axis = 0; axis < 4; ++axis)
                if (axis != c) {
                    EXPECT_EQ(entry[axis], 0.0f);
                }
            sum[c] += entry[c];
            weighted[c] += double(entry[c]) * x[size_t(t[k])][c];
        }
    // float barycentrics of unit-sized elements err by a few 1e-7 each, and the coordinates
    // reach 5 in size
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(sum[c], 1.0, 1e-5);
        EXPECT_NEAR(weighted[c], point[c], 2e-5);
    }
}

TEST(TetrahedralMap, RestConfigurationMapsOntoItself) {
    const auto mesh = Cube({2, 2, 2}, {2, 2, 2});
    const TetrahedralMap map(mesh);
    EXPECT_EQ(map._numDofs, 12);
    std::vector<V3> centroids(mesh->GetElementCentroids().begin(), mesh->GetElementCentroids().end());
    const Mapped m = Map(map, centroids);
    ASSERT_EQ(m.ids.size(), centroids.size());
    for (size_t e = 0; e < centroids.size(); ++e) {
        EXPECT_EQ(m.ids[e], int(100 + e));
        ExpectNear(m.rest[e], Eigen::Vector3d(centroids[e][0], centroids[e][1], centroids[e][2]), 1e-6);
        ExpectRowsNear(m.matrices[e], Eigen::Matrix3d::Identity(), 1e-6);
        // the barycentre lies in its own element only
        ExpectJacobian(m.jacobians[e], mesh->GetTetrahedron(int(e)), mesh->GetCoordinates(), centroids[e]);
        for (int k = 0; k < 12; ++k) EXPECT_NEAR(m.jacobians[e].jacobian[size_t(k)][k % 3], 0.25f, 1e-6);
    }
}

TEST(TetrahedralMap, AffineDeformationsMatchTheInverseMap) {
    // under x -> A X + b every point y of the deformed body comes from X = A^-1 (y - b), and the
    // current-to-rest matrix is A^-1 in every element
    const struct {
        Eigen::Matrix3d A;
        Eigen::Vector3d b;
        unsigned seed;
    } cases[] = {
        {Eigen::Matrix3d::Identity(), Eigen::Vector3d(0.5, -1, 2), 1},  // a translation
        {(Eigen::Matrix3d() << 1, 0.4, 0, 0, 1, 0, 0.2, 0, 1).finished(), Eigen::Vector3d(0, 0, 0), 2},
        {Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix() * 1.5, Eigen::Vector3d(1, 1, -1), 3},
        {(Eigen::Matrix3d() << 0.5, 0, 0, 0, 2, 0.3, 0, -0.3, 0.8).finished(), Eigen::Vector3d(-2, 0, 0), 4},
    };
    const auto mesh = Cube({3, 2, 2}, {3, 2, 2});
    const Span<const V3> X = mesh->GetCoordinates();
    for (const auto& c : cases) {
        TetrahedralMap map(mesh);
        std::vector<float> u(3 * X.size());
        std::vector<V3> x(X.size());
        for (size_t i = 0; i < X.size(); ++i) {
            const Eigen::Vector3d Xi(X[i][0], X[i][1], X[i][2]);
            const Eigen::Vector3d d = c.A * Xi + c.b - Xi;
            for (int k = 0; k < 3; ++k) u[3 * i + size_t(k)] = float(d[k]);
            for (int k = 0; k < 3; ++k) x[i][k] = X[i][k] + u[3 * i + size_t(k)];
        }
        map.UpdateMap(u);
        // rest points around the body, kept clear of its faces so that rounding cannot flip a verdict
        std::mt19937 rng(c.seed);
        std::uniform_real_distribution<double> r(-0.6, 3.6);
        std::vector<V3> points;
        std::vector<Eigen::Vector3d> rest;
        std::vector<bool> inside;
        while (points.size() < 300) {
            const Eigen::Vector3d P(r(rng), r(rng) * 2 / 3, r(rng) * 2 / 3);
            const double clearance = std::min({std::abs(P[0]), std::abs(P[0] - 3), std::abs(P[1]), std::abs(P[1] - 2),
                                               std::abs(P[2]), std::abs(P[2] - 2)});
            if (clearance < 1e-3) continue;
            const Eigen::Vector3d y = c.A * P + c.b;
            points.push_back({float(y[0]), float(y[1]), float(y[2])});
            rest.push_back(P);
            inside.push_back(P.minCoeff() > 0 && P[0] < 3 && P[1] < 2 && P[2] < 2);
        }
        // both verdicts well represented
        const auto numInside = std::count(inside.begin(), inside.end(), true);
        EXPECT_GT(numInside, 50);
        EXPECT_LT(numInside, 250);
        const PointSetBvhObject<Aabb> object(points);
        const BvhTree<Aabb> tree(&object, BvhTreeParams{BvhSplittingAlgorithm::TopDown_Mean});
        for (const BvhTree<Aabb>* pointTree : {static_cast<const BvhTree<Aabb>*>(nullptr), &tree}) {
            const Mapped m = Map(map, points, pointTree);
            size_t next = 0;
            for (size_t i = 0; i < points.size(); ++i) {
                if (!inside[i]) continue;
                ASSERT_LT(next, m.ids.size());
                ASSERT_EQ(m.ids[next], int(100 + i));
                // float edges of length ~1.5 and an inverse: a few 1e-6
                ExpectNear(m.rest[next], rest[i], 2e-5);
                ExpectRowsNear(m.matrices[next], c.A.inverse(), 2e-5);
                ++next;
            }
            EXPECT_EQ(next, m.ids.size());
        }
        // the Jacobian reproduces each mapped point from the deformed nodes
        const Mapped m = Map(map, points);
        for (size_t i = 0; i < m.ids.size(); ++i) {
            const ColliderJacDofs& jac = m.jacobians[i];
            const NdArray<int, 4> t{jac.dofs[0] / 3, jac.dofs[3] / 3, jac.dofs[6] / 3, jac.dofs[9] / 3};
            ExpectJacobian(jac, t, x, points[size_t(m.ids[i] - 100)]);
        }
    }
}

TEST(TetrahedralMap, APointOnSharedFacesIsMappedOnce) {
    const auto mesh = Cube({2, 2, 2}, {2, 2, 2});
    const TetrahedralMap map(mesh);
    // the middle node belongs to every element around it, a point on a face between cells to
    // two; unit cells keep every barycentric coordinate exact, so each element on it accepts it
    const Mapped m = Map(map, {V3{1, 1, 1}, V3{1, 0.5f, 0.5f}, V3{0.5f, 1, 1.5f}});
    ASSERT_EQ(m.ids.size(), 3u);
    EXPECT_EQ(m.ids[0], 100);
    EXPECT_EQ(m.ids[1], 101);
    EXPECT_EQ(m.ids[2], 102);
    ExpectNear(m.rest[0], Eigen::Vector3d(1, 1, 1), 1e-6);
}

TEST(TetrahedralMap, PointsOutsideTheDeformedBodyAreNotMapped) {
    const auto mesh = Cube({1, 1, 1}, {1, 1, 1});
    TetrahedralMap map(mesh);
    // shear the cube: its root box grows beyond the body
    std::vector<float> u(3 * size_t(mesh->GetNumNodes()));
    for (int i = 0; i < mesh->GetNumNodes(); ++i) u[3 * size_t(i)] = mesh->GetCoordinates()[size_t(i)][2];
    map.UpdateMap(u);
    // x' = x + z: (1, 0.5, 0.5) comes from the cube's centre
    Mapped m = Map(map, {V3{1, 0.5f, 0.5f}});
    ASSERT_EQ(m.ids.size(), 1u);
    ExpectNear(m.rest[0], Eigen::Vector3d(0.5, 0.5, 0.5), 1e-6);
    // inside the root box (x in [0, 2]) but outside the sheared body
    m = Map(map, {V3{1.8f, 0.5f, 0.1f}, V3{0.1f, 0.5f, 0.9f}});
    EXPECT_EQ(m.ids.size(), 0u);
    // all outside the root box: outputs emptied
    m = Map(map, {V3{1, 0.5f, 0.5f}});
    DynamicArray<int> ids = m.ids;
    map.MapPoints(std::vector<V3>{V3{5, 0, 0}, V3{-1, 0.5f, 0.5f}}, std::vector<int>{1, 2}, nullptr, m.rest, ids,
                  &m.matrices, &m.jacobians);
    EXPECT_EQ(ids.size(), 0u);
    EXPECT_EQ(m.rest.size(), 0u);
    EXPECT_EQ(m.matrices.size(), 0u);
    EXPECT_EQ(m.jacobians.size(), 0u);
}

TEST(TetrahedralMap, FlatElementsMapNothing) {
    const auto mesh = Cube({1, 1, 1}, {1, 1, 1});
    TetrahedralMap map(mesh);
    // every node pressed onto z = 0
    std::vector<float> u(3 * size_t(mesh->GetNumNodes()));
    for (int i = 0; i < mesh->GetNumNodes(); ++i) u[3 * size_t(i) + 2] = -mesh->GetCoordinates()[size_t(i)][2];
    map.UpdateMap(u);
    const Mapped m = Map(map, {V3{0.5f, 0.5f, 0}, V3{0, 0, 0}, V3{0.25f, 0.75f, 0}});
    EXPECT_EQ(m.ids.size(), 0u);
}

TEST(TetrahedralMap, MismatchedInputsAreRefused) {
    const auto mesh = Cube({1, 1, 1}, {1, 1, 1});
    TetrahedralMap map(mesh);
    test::AssertCapture capture;
    // a displacement span of the wrong length leaves the map as it was
    map.UpdateMap(std::vector<float>(5, 1.0f));
    DynamicArray<V3> rest;
    DynamicArray<int> ids;
    map.MapPoints(std::vector<V3>{V3{0.5f, 0.5f, 0.5f}, V3{0.2f, 0.2f, 0.2f}}, std::vector<int>{7}, nullptr, rest, ids, nullptr,
                  nullptr);
    EXPECT_EQ(ids.size(), 0u);
    ASSERT_EQ(capture.Reports().size(), 2u);
    EXPECT_EQ(capture.Reports()[0].message, "Displacements hold 5 values for 8 nodes.");
    EXPECT_EQ(capture.Reports()[1].message, "Point, id and point-tree sizes differ.");
    const Mapped m = Map(map, {V3{0.5f, 0.5f, 0.5f}});
    ASSERT_EQ(m.ids.size(), 1u);
    ExpectNear(m.rest[0], Eigen::Vector3d(0.5, 0.5, 0.5), 1e-6);
}

Rows RowsOf(float v) { return {Simd<float, 4>(v), Simd<float, 4>(v), Simd<float, 4>(v)}; }

TEST(TetrahedralMap, ReindexResult) {
    const struct {
        std::vector<int> idMap, indices, ids;
        std::vector<float> kept;  // the first matrix value of each kept entry
    } cases[] = {
        {{7, 8, 9}, {0, 1, 2}, {7, 8, 9}, {0, 1, 2}},  // all kept: the arrays stay as they are
        {{5, 6, 7, 8}, {1, 3}, {6, 8}, {1, 3}},
        {{5, 6, 7, 8}, {}, {}, {}},
        {{5, 6, 7, 8}, {0, 2, 3}, {5, 7, 8}, {0, 2, 3}},
    };
    for (const auto& c : cases) {
        DynamicArray<Rows> matrices;
        DynamicArray<ColliderJacDofs> jacobians;
        for (size_t i = 0; i < c.idMap.size(); ++i) {
            matrices.emplace_back(RowsOf(float(i)));
            jacobians.emplace_back();
            jacobians.back().dofs[0] = int(i);
        }
        std::vector<int> indices = c.indices;
        BaseMap::ReindexResult(c.idMap, indices, &matrices, &jacobians);
        EXPECT_EQ(indices, c.ids);
        const size_t expectedSize = c.indices.size() == c.idMap.size() ? c.idMap.size() : c.kept.size();
        ASSERT_EQ(matrices.size(), expectedSize);
        ASSERT_EQ(jacobians.size(), expectedSize);
        for (size_t i = 0; i < c.kept.size(); ++i) {
            EXPECT_EQ(matrices[i][2][1], c.kept[i]);
            EXPECT_EQ(jacobians[i].dofs[0], int(c.kept[i]));
        }
        // without the optional arrays only the indices change
        indices = c.indices;
        BaseMap::ReindexResult(c.idMap, indices, nullptr, nullptr);
        EXPECT_EQ(indices, c.ids);
    }
    // a position past the mapped points is refused
    test::AssertCapture capture;
    std::vector<int> indices{0, 4};
    BaseMap::ReindexResult(std::vector<int>{5, 6, 7}, indices, nullptr, nullptr);
    EXPECT_EQ(indices, (std::vector<int>{0, 4}));
    ASSERT_EQ(capture.Reports().size(), 1u);
    EXPECT_EQ(capture.Reports()[0].message, "Contact index outside the 3 mapped points.");
}

}  // namespace tetrahedral_map_test
}  // namespace tavik
