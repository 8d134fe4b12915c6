/*
 * Turns the search's per-query lists into contacts and computes the geometry of each one. The
 * lists are first flattened into two parallel index arrays, which then drive the detection fields:
 * each contact is split into element and point, placed in the collider's frame and measured.
 * Checks, array sizing and the values shared by all contacts come first, on the calling thread, so
 * the parallel loop only fills slots that already exist. Both index arrays must have the same
 * length and refer to the same points and collider that were searched.
 */
#include <contact/tavik_point_cloud_fields.h>

#include <contact/tavik_point_cloud_points.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/parallel_for.h>

#include <cmath>

namespace tavik {

// Counts first, then fills, so each array is resized once. Lists {4, 7}, {} and {2} give
// pointIndices 0, 0, 2 and colliderPointIndices 4, 7, 2: an empty list adds no contact, but its
// query number is still used up.
void ComputePointCloudContactIndices(const DynamicArray<DynamicArray<int>>& pointLists, DynamicArray<int>& pointIndices,
                                     DynamicArray<int>& colliderPointIndices) {
    size_t total = 0;
    for (const DynamicArray<int>& list : pointLists) total += list.size();
    pointIndices.resize(total);
    colliderPointIndices.resize(total);
    size_t next = 0;
    for (size_t i = 0; i < pointLists.size(); ++i)
        for (int v : pointLists[i]) {
            pointIndices[next] = static_cast<int>(i);
            colliderPointIndices[next] = v;
            ++next;
        }
}

namespace {

// Borrowed pointers into the caller's arrays, with null for an output not wanted. distances and
// gradients are set together, so testing distances covers both.
struct FieldOutputs {
    NdArray<float, 3>* positions;
    float* distances;
    NdArray<float, 3>* gradients;
    ColliderJacDofs* jacobians;
};

// Fills slot j of each requested output and nothing else. It does no bounds checks: indices must
// be in range and u must cover the element's nodes.
template <typename E>
void ContactFields(const FemDiscretization<E>& d, const float* u, int dofsPerNode,
                   const point_cloud_detail::FrameChange& M, const NdArray<float, 3> R[3],
                   Span<const NdArray<float, 3>> points, Span<const int> pointIndices,
                   Span<const int> colliderPointIndices, float radius, const FieldOutputs& out, int j) {
    using P = point_cloud_detail::ColliderPoint<E>;
    const int p = colliderPointIndices[size_t(j)];
    // With Q = 3, collider point 7 is point 1 of element 2.
    const int e = p / P::Q, q = p % P::Q;
    const E& el = d.femElements[size_t(e)];
    const NdArray<float, 3> x = M.Apply(points[size_t(pointIndices[size_t(j)])]);
    const NdArray<float, 3> c = point_cloud_detail::PointPosition(el, e, q, u, dofsPerNode);
    // d = M·x − c, the sample's offset from the collider point
    const NdArray<float, 3> offset{x[0] - c[0], x[1] - c[1], x[2] - c[2]};
    out.positions[j] = offset;
    if (out.distances != nullptr) {
        const float L = std::sqrt((offset[0] * offset[0] + offset[1] * offset[1]) + offset[2] * offset[2]);
        // Negative inside the sphere: offset (3, 4, 0) with radius 2 gives distance 3 and
        // direction (0.6, 0.8, 0), with radius 6 distance -1.
        out.distances[j] = L - radius;
        // the smallest normal float keeps a zero offset's direction zero
        const float s = L + 1.1754944e-38f;
        out.gradients[j] = {offset[0] / s, offset[1] / s, offset[2] / s};
    }
    if (out.jacobians != nullptr) {
        // column 3a + i: d(world contact point) / d(displacement i of node a) = N_a R_i
        ColliderJacDofs& J = out.jacobians[j];
        // Only the first 3K columns are written, so readers must stop at ndofs.
        const auto nodes = P::Nodes(el, e, q);
        for (int a = 0; a < P::K; ++a)
            for (int i = 0; i < 3; ++i) {
                const float N = nodes.N[a];
                J.jacobian[size_t(3 * a + i)] = Simd<float, 4>::Set(N * R[i][0], N * R[i][1], N * R[i][2], 0.0f);
                // Node 5 of a rod (4 values per node) gets DoFs 20, 21 and 22; its fourth value
                // moves no point and has no column.
                J.dofs[size_t(3 * a + i)] = nodes.node[a] * dofsPerNode + i;
            }
    }
}

}  // namespace

void ComputePointCloudContactDetectionFields(const CColliderPointCloudDiscretization& colliderDiscretization,
                                             Span<const float> colliderDisplacements,
                                             const TransformRT& colliderTransform, Span<const NdArray<float, 3>> points,
                                             const TransformRT& collidingTransform, Span<const int> pointIndices,
                                             Span<const int> colliderPointIndices, float radius,
                                             DynamicArray<NdArray<float, 3>>& positions, SdfInfo* sdfInfo, int* ndofs,
                                             DynamicArray<float>* weights,
                                             DynamicArray<NdArray<Simd<float, 4>, 3>>* colliderRotations,
                                             DynamicArray<ColliderJacDofs>* colliderJacDofs) {
    const int n = static_cast<int>(pointIndices.size());
    if (n == 0) return;
    colliderDiscretization.VisitCollider([&](const auto& d) {
        using E = typename std::remove_cvref_t<decltype(d)>::Element;
        using P = point_cloud_detail::ColliderPoint<E>;
        // Depends on the element kind alone, hence set before the element check: 3 for nodal, 6
        // for segments, 9 for triangles.
        if (ndofs != nullptr) *ndofs = 3 * P::K;
        if (d.femElements.empty()) return;
        // Must precede the loop, because PointPosition reads the displacements unchecked.
        const bool covered = point_cloud_detail::CoversNodes(colliderDiscretization, colliderDisplacements);
        TAVIK_CHECK(covered, "The collider displacement is shorter than its nodes need.");
        if (!covered) return;
        if (weights != nullptr) {
            weights->resize(size_t(n));
            for (int j = 0; j < n; ++j) {
                const int p = colliderPointIndices[size_t(j)];
                (*weights)[size_t(j)] = P::Weight(d.femElements[size_t(p / P::Q)], p % P::Q);
            }
        }
        const point_cloud_detail::FrameChange M =
            point_cloud_detail::ColliderFromColliding(colliderTransform, collidingTransform);
        // R[i] is the collider's axis i in world coordinates, whereas M maps colliding points into
        // the collider's frame.
        NdArray<float, 3> R[3];
        for (int i = 0; i < 3; ++i) {
            NdArray<float, 3> axis{};
            axis[i] = 1.0f;
            R[i] = Rotate(colliderTransform.rotation, axis);
        }
        positions.resize(size_t(n));
        // Pointers are taken only after each resize, which may move the storage.
        FieldOutputs out{positions.data(), nullptr, nullptr, nullptr};
        if (sdfInfo != nullptr) {
            sdfInfo->resize(size_t(n));
            out.distances = sdfInfo->distances.data();
            out.gradients = sdfInfo->gradients.data();
        }
        if (colliderJacDofs != nullptr) {
            colliderJacDofs->resize(size_t(n));
            out.jacobians = colliderJacDofs->data();
        }
        if (colliderRotations != nullptr) {
            colliderRotations->resize(1);
            (*colliderRotations)[0] = RotationColumns(colliderTransform.rotation);
        }
        const float* u = colliderDisplacements.data();
        const int dofsPerNode = colliderDiscretization.dofsPerNode;
        // Contacts share only read-only inputs, so they may run in any order.
        ParallelForN("ComputePointCloudContactDetectionFields", n, 256, [&](int j) {
            ContactFields(d, u, dofsPerNode, M, R, points, pointIndices, colliderPointIndices, radius, out, j);
        });
    });
}

}  // namespace tavik
