/*
 * Finds which points touch a collider, with a signed distance and a normal for each. For a
 * triangle mesh, Initialize prepares the half-edges, the normals and a box tree, and Refit moves
 * them along with node displacements. A query finds the closest triangle through the tree or by
 * testing every triangle, then works out the closest feature on it, whose normal decides the sign:
 * negative means behind the surface. FindPointContactsT brings points into the collider's frame
 * and collects those within the contact distance; a grid collider does this work itself.
 */
#include <tavik_core/contact/contact_utils.h>
#include <tavik_core/geometry/grid_sdf.h>
#include <tavik_core/geometry/surface_closure.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <tavik_core/geometry/vec3.h>

#include <cmath>
#include <limits>

namespace tavik {

using Vec3 = geometry_detail::Vec3;

namespace {

using Vec4 = Simd<float, 4>;

float Length(const Vec3& v) { return std::sqrt(geometry_detail::Dot(v, v)); }

// Closest point of p on triangle (a, b, c): the squared distance, the weights of a, b and c, and
// the sign of the closest feature's normal against p when `sign` is not null. Outside the prism
// over the face, the flagged edges are tried in the order AB, BC, CA.
float PointTriangle(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c, const Vec3* nodeNormals,
                    const Vec3* edgeNormals, float* sign, NdArray<float, 3>& w) {
    using geometry_detail::Add, geometry_detail::Cross, geometry_detail::Dot, geometry_detail::kTinyLength;
    using geometry_detail::Scale, geometry_detail::Sub;
    // The length of n is twice the triangle's area, which is why it serves below as the divisor
    // for the sub-triangle areas. Its direction follows the winding a, b, c and so fixes which
    // side counts as positive.
    const Vec3 n = Cross(Sub(b, a), Sub(c, b));
    const float nLength = Length(n);
    const Vec3 V[3] = {a, b, c};
    // a triangle without area has no face to project on: its closest point lies on an edge
    const bool flat = !(nLength > 0);
    bool outside[3];
    for (int k = 0; k < 3; ++k) {
        const Vec3& u = V[k];
        const Vec3& v = V[(k + 1) % 3];
        // Cross(v - u, n) lies in the plane and points away from the triangle. With a = (0,0,0), b
        // = (1,0,0) and n along +z it is along -y for edge AB, so a point with negative y is
        // outside that edge.
        outside[k] = flat || Dot(Sub(p, u), Cross(Sub(v, u), n)) > 0;
    }
    if (!outside[0] && !outside[1] && !outside[2]) {
        const Vec3 nHat = Scale(n, 1.0f / nLength);
        const float h = Dot(Sub(p, a), nHat);
        if (sign) *sign = h >= 0 ? 1.0f : -1.0f;
        // weights from the sub-triangle areas around the foot g
        const Vec3 g = Sub(p, Scale(nHat, h));
        // Each weight is the share of the area opposite its corner: at a the first is 1, at the
        // centroid all are 1/3. The last one is taken as the remainder so that the sum stays one.
        w[0] = Length(Cross(Sub(c, b), Sub(g, c))) / nLength;
        w[1] = Length(Cross(Sub(a, c), Sub(g, a))) / nLength;
        w[2] = 1.0f - w[0] - w[1];
        return h * h;
    }
    float best = std::numeric_limits<float>::infinity();
    w = {0, 0, 0};
    for (int k = 0; k < 3; ++k) {
        // An edge that has the point on its inner side cannot hold the closest point, so it is
        // skipped. Near a corner two edges may be flagged, and the distances decide.
        if (!outside[k]) continue;
        const int iu = k, iv = (k + 1) % 3;
        const Vec3& u = V[iu];
        const Vec3& v = V[iv];
        const Vec3 uv = Sub(v, u);
        // X = s u + (1 - s) v, s = clamp((v - p)·(v - u) / |v - u|^2, 0, 1)
        const float s = std::clamp(Dot(Sub(v, p), uv) / std::max(Dot(uv, uv), kTinyLength), 0.0f, 1.0f);
        const Vec3 X = Add(Scale(u, s), Scale(v, 1.0f - s));
        const Vec3 d = Sub(p, X);
        const float D = Dot(d, d);
        // the first flagged edge is taken unless its distance is not finite, the others only
        // when strictly closer
        const bool take = k == 0 ? !(std::isinf(D) || std::isnan(D)) : D < best;
        if (!take) continue;
        best = D;
        w = {0, 0, 0};
        w[size_t(iu)] = s;
        w[size_t(iv)] = 1.0f - s;
        if (sign) {
            const float t = 1.0f - s;
            // Comparing with exactly 0 and 1 works because the clamp returns those very values at
            // the ends. At a corner the node normal must decide, since a face or edge normal alone
            // can give the wrong side there.
            const float side = t == 1.0f   ? Dot(nodeNormals[iv], Sub(p, v))
                               : t == 0.0f ? Dot(nodeNormals[iu], Sub(p, u))
                                           : Dot(edgeNormals[k], Sub(p, u));
            *sign = side >= 0 ? 1.0f : -1.0f;
        }
    }
    return best;
}

}  // namespace

// Returns the squared distance. signParams.sign is written only when computeSign is set, and the
// weights only when closestWeights is not null; their fourth lane repeats the third.
Vec4 VDistancePointTriangleSqr(Vec4 p, Vec4 a, Vec4 b, Vec4 c, VDistanceSignParams& signParams, Vec4* closestWeights) {
    const Vec3 nodeNormals[3] = {FirstThreeLanes(signParams.nodeNormals[0]), FirstThreeLanes(signParams.nodeNormals[1]),
                                 FirstThreeLanes(signParams.nodeNormals[2])};
    const Vec3 edgeNormals[3] = {FirstThreeLanes(signParams.edgeNormals[0]), FirstThreeLanes(signParams.edgeNormals[1]),
                                 FirstThreeLanes(signParams.edgeNormals[2])};
    NdArray<float, 3> w;
    const float d = PointTriangle(FirstThreeLanes(p), FirstThreeLanes(a), FirstThreeLanes(b), FirstThreeLanes(c), nodeNormals, edgeNormals,
                                  signParams.computeSign ? &signParams.sign : nullptr, w);
    if (closestWeights) *closestWeights = Vec4::Set(w[0], w[1], w[2], w[2]);
    return Vec4(d);
}

MeshColliderBvh<Aabb>::~MeshColliderBvh() = default;

// Sets up all the state that queries read, and may be called again to start over. allowRefitting
// decides whether the mesh may be replaced by a welded one and whether later calls to Refit are
// accepted.
void MeshColliderBvh<Aabb>::Initialize(bool allowRefitting) {
    TAVIK_CHECK(_mesh != nullptr, "Invalid mesh pointer");
    if (!_mesh) return;
    _halfEdges = _mesh->GenerateHalfEdgeStructure();
    bool closed = tavik::IsMeshClosed(_halfEdges);
    // Welding can change the number of nodes, and Refit expects three displacements for each node
    // of the mesh, so a mesh that is to be refitted is left as given.
    if (!allowRefitting && !closed) {
        // an open mesh may be a closed one written with duplicated vertices, welded as a rigid
        // body's surface is
        const Span<const int> c = _mesh->GetElementConnectivity();
        // Connectivity is a flat list with three node indices per triangle, here viewed as
        // triples: 12 entries are 4 triangles.
        const Span<const NdArray<int, 3>> triangles(reinterpret_cast<const NdArray<int, 3>*>(c.data()), c.size() / 3);
        if (std::shared_ptr<TriangularMesh> welded = TriangularMeshFromClusteredVertices(
                _mesh->GetCoordinates(), triangles, SurfaceWeldDistance(_mesh->GetAabb()))) {
            _mesh = std::move(welded);
            // The half-edges describe the mesh they were made from, so they are generated again
            // once the welded mesh takes its place. Face indices from here on refer to that mesh.
            _halfEdges = _mesh->GenerateHalfEdgeStructure();
            closed = tavik::IsMeshClosed(_halfEdges);
        }
        // edges left unpaired by T-junctions still bound a solid
        closed = closed || BoundaryIntegralsClose(*_mesh);
    }
    _isClosed = closed;
    if (allowRefitting) {
        _refitNodeCoordinates.assign(_mesh->GetCoordinates().begin(), _mesh->GetCoordinates().end());
        _refitElementNormals.assign(_mesh->GetElementNormals().begin(), _mesh->GetElementNormals().end());
        // Queries read _nodeCoordinates and _elementNormals in both modes, so they need not know
        // whether the data comes from the refit arrays or straight from the mesh.
        _nodeCoordinates = _refitNodeCoordinates;
        _elementNormals = _refitElementNormals;
    } else {
        _refitNodeCoordinates.clear();
        _refitElementNormals.clear();
        _nodeCoordinates = _mesh->GetCoordinates();
        _elementNormals = _mesh->GetElementNormals();
    }
    // Displacements from an earlier setup no longer apply. Left empty, they make RefitGeometry
    // return at once until Refit supplies new ones.
    _displacements = {};
    _nodeNormals.assign(size_t(_mesh->GetNumNodes()), NdArray<float, 3>{});
    _edgeNormals.assign(_halfEdges.edges.size(), NdArray<float, 3>{});
    _mesh->ComputeNodeNormals(_nodeCoordinates, _elementNormals, _nodeNormals);
    _mesh->ComputeEdgeNormals(_halfEdges, _elementNormals, _edgeNormals);
    // the tree refers to the element source: drop the old tree first
    _bvhTree.reset();
    _bvhObject = std::make_unique<TriangularMeshBvhObject<Aabb>>(_mesh, _nodeCoordinates);
    _bvhTree = std::make_unique<BvhTree<Aabb>>(_bvhObject.get(), BvhTreeParams{});
}

// Expects x, y and z for each node in turn, so a mesh of 4 nodes takes 12 rows. An error already
// set makes this a no-op, and a collider set up without refitting reports one.
void MeshColliderBvh<Aabb>::Refit(Matrix<const float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View> displacements,
                                  Error& error) {
    if (!error.IsOK()) return;
    if (_refitNodeCoordinates.empty()) {
        error.SetFirstError("Trying to refit MeshCollider created with allowRefitting = false", __FILE__, __LINE__);
        return;
    }
    const size_t size = size_t(displacements.Rows());
    TAVIK_CHECK(size == 3 * _nodeCoordinates.size(), "Size of displacements does not match mesh");
    if (size != 3 * _nodeCoordinates.size()) return;
    _displacements = Span<const float>(displacements.data(), size);
    // Must come before the tree's refit, whose boxes are taken from the moved nodes.
    RefitGeometry();
    // the tree keeps its shape; only the boxes follow the nodes
    _bvhTree->Refit();
}

void MeshColliderBvh<Aabb>::RefitGeometry() {
    // before the first Refit there is nothing to move
    if (_displacements.size() != 3 * _refitNodeCoordinates.size() || _refitNodeCoordinates.empty()) return;
    const Span<const NdArray<float, 3>> u(reinterpret_cast<const NdArray<float, 3>*>(_displacements.data()),
                                          _displacements.size() / 3);
    _mesh->ComputeNodeCoordinates(u, _refitNodeCoordinates);
    // Order matters: element normals need the new coordinates, and the node and edge normals after
    // them are computed from the element normals.
    _mesh->ComputeElementNormals(_refitNodeCoordinates, _refitElementNormals);
    _mesh->ComputeNodeNormals(_nodeCoordinates, _elementNormals, _nodeNormals);
    _mesh->ComputeEdgeNormals(_halfEdges, _elementNormals, _edgeNormals);
}

// Gives the index of the closest triangle and its squared distance. best and distanceSqr carry
// over from block to block, so each block only has to beat the result so far; 130 triangles are
// searched as 64, 64 and 2.
int MeshColliderBvh<Aabb>::FindClosestFaceBruteForce(Vec4 point, float& distanceSqr) const {
    distanceSqr = std::numeric_limits<float>::infinity();
    int best = 0;
    const Span<const int> c = _mesh->GetElementConnectivity();
    const int numTriangles = int(c.size() / 3);
    // the triangles in order, a block of indices at a time
    int block[64];
    for (int first = 0; first < numTriangles; first += 64) {
        const int count = std::min(64, numTriangles - first);
        for (int k = 0; k < count; ++k) block[k] = first + k;
        FindClosestTriangle(point, _nodeCoordinates, c, Span<const int>(block, size_t(count)), best, distanceSqr);
    }
    return best;
}

// All that a query needs about the closest triangle, filled by FindClosest. Entry k of the edge
// normals belongs to the edge from corner k to corner k + 1, wrapping at the third, and the
// weights apply to the corners in the same order.
struct MeshColliderBvh<Aabb>::Closest {
    int face = -1;
    Vec3 corners[3];
    Vec3 nodeNormals[3];
    Vec3 edgeNormals[3];  // of the half-edges A -> B, B -> C, C -> A
    NdArray<float, 3> weights;
    float sign = 1;
    float distance = 0;  // signed
};

// On false, closest is not filled in. Otherwise the search picks the face and gives the squared
// distance, and PointTriangle is run once more on that face for the weights and the sign.
bool MeshColliderBvh<Aabb>::FindClosest(Vec4 point, const ContactDetectionParams& params, Closest& closest) const {
    // a NaN point is near no triangle; the search over every triangle would keep the first at an
    // infinite distance
    if (std::isnan(point[0]) || std::isnan(point[1]) || std::isnan(point[2])) return false;
    float best = std::numeric_limits<float>::infinity();
    const int f = params.useBvh == 1 ? _bvhTree->VFindClosest(point, &best) : FindClosestFaceBruteForce(point, best);
    if (f < 0) return false;
    closest.face = f;
    const NdArray<int, 3> tri = _mesh->GetTriangle(f);
    // half-edges i0 -> i1, i1 -> i2, i2 -> i0 and their edges
    const int h0 = _halfEdges.faceHalfEdges[size_t(f)];
    const int h1 = _halfEdges.halfEdges[size_t(h0)].next, h2 = _halfEdges.halfEdges[size_t(h1)].next;
    const int e[3] = {_halfEdges.halfEdges[size_t(h0)].edge, _halfEdges.halfEdges[size_t(h1)].edge,
                      _halfEdges.halfEdges[size_t(h2)].edge};
    for (int k = 0; k < 3; ++k) {
        closest.corners[k] = _nodeCoordinates[size_t(tri[k])];
        closest.nodeNormals[k] = _nodeNormals[size_t(tri[k])];
        closest.edgeNormals[k] = _edgeNormals[size_t(e[k])];
    }
    PointTriangle(FirstThreeLanes(point), closest.corners[0], closest.corners[1], closest.corners[2],
                  closest.nodeNormals, closest.edgeNormals, &closest.sign, closest.weights);
    // best is squared, so the root is taken before the sign is applied: 0.04 behind the surface
    // becomes -0.2.
    closest.distance = closest.sign * std::sqrt(best);
    return true;
}

// NaN stands for no closest triangle. It fails every ordered comparison, so a test such as
// distance <= limit treats it as no contact.
float MeshColliderBvh<Aabb>::SignedDistance(Vec4 point, const ContactDetectionParams& params) const {
    Closest closest;
    return FindClosest(point, params, closest) ? closest.distance : std::numeric_limits<float>::quiet_NaN();
}

// Reports a contact when the signed distance is at most params.contactDistance. On false the
// outputs are left as they were. The normal points to the positive side of the surface, also for
// points behind it.
bool MeshColliderBvh<Aabb>::QueryPoint(Vec4 point, const ContactDetectionParams& params, Vec4& position, float& distance,
                                       Vec4& normal) const {
    using geometry_detail::Add, geometry_detail::kTinyLength, geometry_detail::Scale, geometry_detail::Sub;
    Closest closest;
    if (!FindClosest(point, params, closest)) return false;
    const float d = closest.distance;
    // Written as a negated <= so that a NaN distance is rejected too. Points behind the surface
    // have negative distances and pass for any contactDistance of zero or more, however deep they
    // are.
    if (!(d <= params.contactDistance)) return false;
    position = point;
    distance = d;
    const Vec3& A = closest.corners[0];
    const Vec3& B = closest.corners[1];
    const Vec3& C = closest.corners[2];
    const NdArray<float, 3>& w = closest.weights;
    const Vec3* edgeNormals = closest.edgeNormals;
    const Vec3* nodeNormals = closest.nodeNormals;
    constexpr float kFeature = 1e-5f;
    Vec3 n{};
    // Closer than this the vector from the surface to the point is mostly rounding error and gives
    // no usable direction, so the normal comes from the mesh instead.
    if (std::fabs(d) >= kFeature) {
        const Vec3 X = Add(Add(Scale(A, w[0]), Scale(B, w[1])), Scale(C, w[2]));
        const Vec3 v = Sub(FirstThreeLanes(point), X);
        // Multiplying by the sign turns the direction outwards for points behind the surface: 0.2
        // below a face looking along +z, v = (0,0,-0.2) and sign = -1 give a normal close to
        // (0,0,1).
        n = Scale(v, closest.sign / (Length(v) + kTinyLength));
    } else {
        // on the surface: the normal of the feature the closest point lies on
        const bool a = w[0] > kFeature, b = w[1] > kFeature, c = w[2] > kFeature;
        if (a && b && c)
            n = _elementNormals[size_t(closest.face)];
        else if (a && b)
            n = edgeNormals[0];
        else if (b && c)
            n = edgeNormals[1];
        else if (a && c)
            n = edgeNormals[2];
        else if (a)
            n = nodeNormals[0];
        else if (b)
            n = nodeNormals[1];
        else if (c)
            n = nodeNormals[2];
        else
            TAVIK_CHECK(false, "Bad parametric coordinates");
    }
    normal = geometry_detail::ToVec4(n);
    return true;
}

// Appends one entry to each of the four outputs for every contact and clears none of them. Points
// without contact are skipped, so indices is what links an entry to its input point.
template <>
void FindPointContactsT<MeshColliderBvh<Aabb>>(Span<const NdArray<float, 3>> points, const MeshColliderBvh<Aabb>* collider,
                        const ContactDetectionParams& params, const TransformRT& pose, DynamicArray<int>& indices,
                        DynamicArray<NdArray<float, 3>>& positions, SdfInfo& sdfInfo, bool& unitGradients) {
    using geometry_detail::Sub;
    unitGradients = true;
    // x = R^T (p - t)
    const Quaternion inverse = Conjugate(pose.rotation);
    for (size_t i = 0; i < points.size(); ++i) {
        // The translation is removed before the rotation is undone; the other order would rotate
        // about the wrong origin. Positions and gradients stay in the collider's frame and are not
        // turned back.
        const NdArray<float, 3> x = Rotate(inverse, Sub(points[i], pose.translation));
        Vec4 position, normal;
        float distance = 0;
        if (!collider->QueryPoint(geometry_detail::ToVec4(x), params, position, distance, normal)) continue;
        indices.emplace_back(int(i));
        positions.emplace_back(x);
        sdfInfo.distances.emplace_back(distance);
        sdfInfo.gradients.emplace_back(FirstThreeLanes(normal));
    }
}

// The grid receives the points and the pose as they are, with no transform applied here, and it
// decides the value of unitGradients. Note that pose comes before params in its call.
template <>
void FindPointContactsT<GridSdf>(Span<const NdArray<float, 3>> points, const GridSdf* collider, const ContactDetectionParams& params,
                        const TransformRT& pose, DynamicArray<int>& indices, DynamicArray<NdArray<float, 3>>& positions,
                        SdfInfo& sdfInfo, bool& unitGradients) {
    collider->FindPointContacts(points, pose, params, indices, positions, sdfInfo, unitGradients);
}

}  // namespace tavik
