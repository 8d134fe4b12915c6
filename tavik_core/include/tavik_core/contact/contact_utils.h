#pragma once
// Point-contact searches against colliders, and the triangle-mesh collider: a closest-triangle
// search through a box tree with the sign of the closest face, edge or vertex pseudo-normal.
#include <tavik/dynamic_array.h>
#include <tavik/error.h>
#include <tavik/nd_array.h>
#include <tavik/quaternion.h>
#include <tavik/span.h>
#include <tavik_core/geometry/bvh_tree.h>
#include <tavik_core/geometry/triangular_mesh.h>
#include <tavik_core/linear_algebra/matrix_fwd.h>
#include <tavik_core/utils/parallel_for.h>
#include <tavik_core/utils/simd.h>

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <memory>
#include <vector>

namespace tavik {

// Parameters of one point-contact query.
struct ContactDetectionParams {
    float contactDistance = 0.001f;  // points farther outside are no contacts (inclusive); +infinity takes every point
    uint8_t useBvh = 1;              // mesh colliders: 1 finds the closest triangle through the tree, any other value tests all
};

// Per contact: the signed distance (negative inside) and the outward normal, appended together.
struct SdfInfo {
    DynamicArray<float> distances;
    DynamicArray<NdArray<float, 3>> gradients;

    void append(const SdfInfo& other) {
        distances.append(other.distances.begin(), other.distances.end());
        gradients.append(other.gradients.begin(), other.gradients.end());
    }
    // Both arrays to `count` entries, new ones zero. A growing array without block takes exactly
    // `count`, one with a block the largest of `count`, 1.5 times its capacity and 8.
    void resize(size_t count) {
        distances.resize(count);
        gradients.resize(count);
    }
};

// Sign inputs and output of one point-triangle distance.
struct VDistanceSignParams {
    NdArray<Simd<float, 4>, 3> nodeNormals{};  // at A, B, C
    NdArray<Simd<float, 4>, 3> edgeNormals{};  // of AB, BC, CA
    bool computeSign = false;
    float sign = 1;  // +1 outside, -1 inside
};

// Squared distance from p to the triangle (a, b, c) in every lane. With `computeSign` the sign of
// the closest feature's normal against p goes to `signParams.sign`; `closestWeights` (may be null)
// receives the closest point's weights (w_a, w_b, w_c, w_c).
Simd<float, 4> VDistancePointTriangleSqr(Simd<float, 4> p, Simd<float, 4> a, Simd<float, 4> b, Simd<float, 4> c,
                                         VDistanceSignParams& signParams, Simd<float, 4>* closestWeights);

template <typename Bv>
class MeshColliderBvh;

// A triangle mesh as a collider: signed distance and outward normal of query points in the
// collider's frame. Signs are reliable when the mesh is closed; an open mesh is first welded at
// SurfaceWeldDistance (unless refittable) and keeps `IsMeshClosed` false when still open and its
// boundary integrals do not close (BoundaryIntegralsClose: faces meeting at T-junctions are closed).
template <>
class MeshColliderBvh<Aabb> {
public:
    explicit MeshColliderBvh(std::shared_ptr<const TriangularMesh> mesh) : _mesh(std::move(mesh)) {}
    virtual ~MeshColliderBvh();
    MeshColliderBvh(const MeshColliderBvh&) = delete;
    MeshColliderBvh& operator=(const MeshColliderBvh&) = delete;

    // Half-edges, closedness, normals and the box tree of the current mesh; may be called again.
    // The mesh must hold at least one triangle. Only a refittable collider can follow `Refit`.
    virtual void Initialize(bool allowRefitting);
    // Moves the nodes to rest position + displacements (3 floats per node, node after node; the
    // view is kept for RefitGeometry) and refits the tree. Sets an error on a collider not
    // initialized as refittable; does nothing when `error` is already set.
    virtual void Refit(Matrix<const float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View> displacements,
                       Error& error);
    // Node positions, triangle, node and edge normals from the displacements of the last Refit.
    void RefitGeometry();

    // Whether `point` is a contact (signed distance <= params.contactDistance, never for NaN);
    // only then are `position` (the point), `distance` and `normal` written.
    bool QueryPoint(Simd<float, 4> point, const ContactDetectionParams& params, Simd<float, 4>& position, float& distance,
                    Simd<float, 4>& normal) const;
    // The signed distance QueryPoint gives `point`, bit for bit, without the contact test and the
    // normal; NaN for a NaN point or a collider without triangles.
    float SignedDistance(Simd<float, 4> point, const ContactDetectionParams& params) const;
    // Index of the closest triangle (the first of equally close ones, 0 for none) and its squared
    // distance.
    int FindClosestFaceBruteForce(Simd<float, 4> point, float& distanceSqr) const;

    bool IsMeshClosed() const { return _isClosed; }
    const std::shared_ptr<const TriangularMesh>& GetMesh() const { return _mesh; }
    const BvhTree<Aabb>* GetBvhTree() const { return _bvhTree.get(); }
    // The current node positions (the last Refit's); empty before Initialize.
    Span<const NdArray<float, 3>> GetNodeCoordinates() const { return _nodeCoordinates; }

private:
    // The closest triangle of a point and what QueryPoint and SignedDistance read of it.
    struct Closest;
    // False when there is no triangle to be near.
    bool FindClosest(Simd<float, 4> point, const ContactDetectionParams& params, Closest& closest) const;

    std::shared_ptr<const TriangularMesh> _mesh;
    HalfEdgeStructure _halfEdges;
    std::unique_ptr<BvhTree<Aabb>> _bvhTree;
    std::unique_ptr<TriangularMeshBvhObject<Aabb>> _bvhObject;
    Span<const NdArray<float, 3>> _nodeCoordinates;
    Span<const NdArray<float, 3>> _elementNormals;
    std::vector<NdArray<float, 3>> _nodeNormals;  // one per mesh node
    std::vector<NdArray<float, 3>> _edgeNormals;  // one per edge of _halfEdges
    bool _isClosed = true;
    Span<const float> _displacements;                       // of the last Refit, 3 per node
    std::vector<NdArray<float, 3>> _refitNodeCoordinates;  // empty unless refittable
    std::vector<NdArray<float, 3>> _refitElementNormals;
};

class GridSdf;

// The colliders with a point-contact search.
template <typename Collider>
concept FindPointContactsCollider = std::same_as<Collider, Plane> || std::same_as<Collider, Sphere> ||
                                    std::same_as<Collider, Obb> || std::same_as<Collider, MeshColliderBvh<Aabb>> ||
                                    std::same_as<Collider, GridSdf>;

// Appends, in point order, every point whose signed distance to the collider is at most
// params.contactDistance: its index in `points`, the point in the collider's frame, the signed
// distance and normal. `pose` places the collider in the points' frame. `unitGradients` is set to
// whether the normals are of unit length. Instances: MeshColliderBvh<Aabb>, GridSdf, and the
// analytic Sphere, Obb and Plane, which overwrite the outputs instead of appending: they end
// holding exactly this call's contacts.
template <FindPointContactsCollider Collider>
void FindPointContactsT(Span<const NdArray<float, 3>> points, const Collider* collider, const ContactDetectionParams& params,
                        const TransformRT& pose, DynamicArray<int>& indices, DynamicArray<NdArray<float, 3>>& positions,
                        SdfInfo& sdfInfo, bool& unitGradients);

// The chunks a search of `numPoints` points splits into when `otherThreads` threads beside the
// caller can help: as many of `minPointsPerChunk` points as fit, at least 1 and at most two per
// thread (the caller's included), so that uneven chunks still balance.
inline int PointContactChunkCount(int numPoints, int minPointsPerChunk, int otherThreads) {
    const int ceiling = 2 * otherThreads + 2;
    return std::min(ceiling, std::max(1, numPoints / std::max(minPointsPerChunk, 1)));
}

// The same over chunks of at least `minPointsPerChunk` points run as parallel tasks; the result
// equals one sequential call into empty outputs, whatever the outputs held and for every collider
// kind. No points leave the outputs and the flag untouched.
template <FindPointContactsCollider Collider>
void FindPointContactsParallel(Span<const NdArray<float, 3>> points, const Collider* collider,
                               const ContactDetectionParams& params, const TransformRT& pose, DynamicArray<int>& indices,
                               DynamicArray<NdArray<float, 3>>& positions, SdfInfo& sdfInfo, bool& unitGradients,
                               int minPointsPerChunk);

template <>
void FindPointContactsT<MeshColliderBvh<Aabb>>(Span<const NdArray<float, 3>>, const MeshColliderBvh<Aabb>*,
                                               const ContactDetectionParams&, const TransformRT&, DynamicArray<int>&,
                                               DynamicArray<NdArray<float, 3>>&, SdfInfo&, bool&);
template <>
void FindPointContactsT<Sphere>(Span<const NdArray<float, 3>>, const Sphere*, const ContactDetectionParams&,
                                const TransformRT&, DynamicArray<int>&, DynamicArray<NdArray<float, 3>>&, SdfInfo&, bool&);
template <>
void FindPointContactsT<Obb>(Span<const NdArray<float, 3>>, const Obb*, const ContactDetectionParams&, const TransformRT&,
                             DynamicArray<int>&, DynamicArray<NdArray<float, 3>>&, SdfInfo&, bool&);
template <>
void FindPointContactsT<Plane>(Span<const NdArray<float, 3>>, const Plane*, const ContactDetectionParams&,
                               const TransformRT&, DynamicArray<int>&, DynamicArray<NdArray<float, 3>>&, SdfInfo&, bool&);
template <>
void FindPointContactsT<GridSdf>(Span<const NdArray<float, 3>>, const GridSdf*, const ContactDetectionParams&,
                                 const TransformRT&, DynamicArray<int>&, DynamicArray<NdArray<float, 3>>&, SdfInfo&, bool&);

template <FindPointContactsCollider Collider>
void FindPointContactsParallel(Span<const NdArray<float, 3>> points, const Collider* collider,
                               const ContactDetectionParams& params, const TransformRT& pose, DynamicArray<int>& indices,
                               DynamicArray<NdArray<float, 3>>& positions, SdfInfo& sdfInfo, bool& unitGradients,
                               int minPointsPerChunk) {
    const int n = int(points.size());
    if (n == 0) return;
    // the mesh and grid routines append while the analytic ones overwrite: cleared, every kind
    // ends with exactly this call's contacts
    indices.clear();
    positions.clear();
    sdfInfo.distances.clear();
    sdfInfo.gradients.clear();
    if (minPointsPerChunk >= n) {
        FindPointContactsT(points, collider, params, pose, indices, positions, sdfInfo, unitGradients);
        return;
    }
    TaskScheduler* scheduler = TaskScheduler::TryGet();
    const int count = PointContactChunkCount(n, minPointsPerChunk, scheduler ? scheduler->GetNumOtherThreads() : 0);
    const int chunk = n / count;
    // chunk 0 writes into the caller's outputs, the others into their own
    struct Outputs {
        DynamicArray<int> indices;
        DynamicArray<NdArray<float, 3>> positions;
        SdfInfo sdfInfo;
        bool unitGradients = false;
    };
    std::vector<Outputs> own(size_t(count - 1));
    ParallelForRange("FindPointContactsT", 0, count, 1, detail::kNoMaxChunk, [&](int first, int last) {
        for (int i = first; i < last; ++i) {
            const int begin = i * chunk, end = i + 1 == count ? n : begin + chunk;
            const Span<const NdArray<float, 3>> part = points.subspan(size_t(begin), size_t(end - begin));
            if (i == 0) {
                FindPointContactsT(part, collider, params, pose, indices, positions, sdfInfo, unitGradients);
            } else {
                Outputs& o = own[size_t(i - 1)];
                FindPointContactsT(part, collider, params, pose, o.indices, o.positions, o.sdfInfo, o.unitGradients);
            }
        }
    });
    size_t total = indices.size();
    for (const Outputs& o : own) total += o.indices.size();
    if (indices.capacity() < total) indices.reserve(total);
    if (positions.capacity() < total) positions.reserve(total);
    if (sdfInfo.distances.capacity() < total) sdfInfo.distances.reserve(total);
    if (sdfInfo.gradients.capacity() < total) sdfInfo.gradients.reserve(total);
    for (int i = 1; i < count; ++i) {
        const Outputs& o = own[size_t(i - 1)];
        if (indices.empty()) unitGradients = o.unitGradients;
        const size_t from = indices.size();
        indices.append(o.indices.begin(), o.indices.end());
        positions.append(o.positions.begin(), o.positions.end());
        sdfInfo.append(o.sdfInfo);
        // chunk-local indices become indices into `points`
        for (size_t k = from; k < indices.size(); ++k) indices[k] += i * chunk;
    }
}

}  // namespace tavik
