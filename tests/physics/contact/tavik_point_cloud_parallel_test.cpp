/*
 * Runs the whole detection twice on equal input, from building the table through searching and
 * flattening to computing the fields, and demands identical contacts. Detect takes no scheduler,
 * so the two runs differ only in that a TaskScheduler is alive during the second.
 */
#include <contact/tavik_point_cloud_fields.h>
#include <contact/tavik_point_cloud_search.h>

#include <physics/contact/point_cloud_fixtures.h>
#include <support/random_points.h>

#include <tavik_core/utils/task_scheduler.h>

#include <gtest/gtest.h>

#include <vector>

namespace tavik {
namespace tavik_point_cloud_parallel_test {

// The contacts of 5000 queries against a shell's 6-point collider, as flat indices and offsets.
struct Contacts {
    // Entry j of every array here describes the same contact j.
    DynamicArray<int> points, colliderPoints;
    DynamicArray<NdArray<float, 3>> positions;
    SdfInfo sdf;
    DynamicArray<ColliderJacDofs> jacobians;
};

Contacts Detect() {
    const test::GridMesh mesh(12);
    const CColliderPointCloudDiscretization d = test::SurfaceCollider(mesh, ActorBoundaryElementType::P1Q6);
    std::vector<float> u(size_t(d.GetNumNodes()) * 3);
    for (size_t i = 0; i < u.size(); ++i) u[i] = 0.05f * float(int(i % 11) - 5);
    experimental::PointCloudColliderParams params;
    params.radius = 0.2f;
    Error error;
    // The table is created with the same radius and threshold the search uses, 0.2 + 0.05 = 0.25
    // of reach, and must be filled from the same displacements before the search.
    SpatialHashTable table = *CreateSpatialHashTable(params, d, 0.05f, error);
    RebuildSpatialHashTable(d, {u.data(), u.size()}, table);
    std::vector<NdArray<float, 3>> queries = test::RandomPoints(5000, 7.0f, 3);
    for (auto& q : queries) q[0] += 6, q[1] += 6, q[2] *= 0.05f;
    const TransformRT frame{};
    // The null colliding surface, the false flag and the empty sample list ask for a plain search
    // without self-contact exclusion.
    const auto lists = ComputePointsToColliderPoints(params, d, {u.data(), u.size()}, frame,
                                                     static_cast<const CFemSurfaceDiscretization*>(nullptr), false,
                                                     {queries.data(), queries.size()}, {}, frame, table, 0.05f);
    Contacts c;
    ComputePointCloudContactIndices(lists, c.points, c.colliderPoints);
    ComputePointCloudContactDetectionFields(d, {u.data(), u.size()}, frame, {queries.data(), queries.size()}, frame,
                                            {c.points.data(), c.points.size()},
                                            {c.colliderPoints.data(), c.colliderPoints.size()}, params.radius,
                                            c.positions, &c.sdf, nullptr, nullptr, nullptr, &c.jacobians);
    return c;
}

TEST(PointCloudContactParallel, WorkersChangeNothing) {
    // This run has to come before the scheduler is constructed, or there would be no run without
    // workers to compare with.
    const Contacts inline_ = Detect();
    ASSERT_GT(inline_.points.size(), 1000u);  // enough contacts for several chunks
    TaskScheduler scheduler(3);
    const Contacts parallel = Detect();
    ASSERT_EQ(parallel.points.size(), inline_.points.size());
    for (size_t j = 0; j < inline_.points.size(); ++j) {
        // Indices are compared place by place, so the order of contacts must match too, not just
        // the set.
        ASSERT_EQ(parallel.points[j], inline_.points[j]) << j;
        ASSERT_EQ(parallel.colliderPoints[j], inline_.colliderPoints[j]) << j;
        for (int i = 0; i < 3; ++i) {
            // Exact float equality is intended: a contact's values may not depend on the thread
            // that computed them.
            ASSERT_EQ(parallel.positions[j][i], inline_.positions[j][i]) << j;
            ASSERT_EQ(parallel.sdf.gradients[j][i], inline_.sdf.gradients[j][i]) << j;
        }
        ASSERT_EQ(parallel.sdf.distances[j], inline_.sdf.distances[j]) << j;
        // A triangle contact uses 9 dofs; later columns are left unwritten and say nothing about
        // the result.
        for (int k = 0; k < 9; ++k) ASSERT_EQ(parallel.jacobians[j].dofs[size_t(k)], inline_.jacobians[j].dofs[size_t(k)]);
    }
}

}  // namespace tavik_point_cloud_parallel_test
}  // namespace tavik
