/*
 * Carries points from the deformed shape of a tetrahedral mesh back to its rest shape. UpdateMap
 * places the nodes, refits the element tree and has UpdateElements recompute the inverse edge
 * matrices; MapPoints then reads that state to find the element around a point and interpolate its
 * rest position. ReindexResult later narrows the matrices and Jacobians to a chosen subset of the
 * mapped points. Tree and matrices must describe the same node positions, so both are renewed
 * together.
 */
#include <tavik_core/geometry/tetrahedral_map.h>
#include <tavik_core/geometry/tetrahedral_mesh.h>
#include <tavik_core/utils/debug_inl.h>

#include <tavik_core/geometry/vec3.h>

#include <algorithm>
#include <vector>

namespace tavik {

using Vec3 = geometry_detail::Vec3;
using Vec4 = Simd<float, 4>;

namespace {

Vec4 Pack(const Vec3& v) { return Vec4::Set(v[0], v[1], v[2], 0.0f); }

// An accepted pairing of a point with an element. The list position sorts and deduplicates the
// records, while id is what the caller gets back. The weights in lambda follow the element's node
// slots and become the Jacobian entries.
struct Candidate {
    int point = 0;  // position in the candidate list
    int id = 0;
    int element = 0;
    NdArray<float, 3> rest{};
    Vec4 lambda{};
};

}  // namespace

// The mesh must not be null. Rest and current positions start out equal, so before the first
// UpdateMap the map leaves points where they are, up to rounding.
TetrahedralMap::TetrahedralMap(std::shared_ptr<const TetrahedralMesh> mesh) : _mesh(std::move(mesh)) {
    using geometry_detail::Sub;
    // Four nodes with three displacement components each, matching the twelve columns MapPoints
    // writes per point.
    _numDofs = 12;
    const Span<const NdArray<float, 3>> x = _mesh->GetCoordinates();
    _restPositions.assign(x.begin(), x.end());
    _positions.assign(x.begin(), x.end());
    const int numElements = _mesh->GetNumElements();
    // a tree needs at least one element; without elements the map maps nothing
    if (numElements > 0) {
        // The tree object gets a span over _positions. UpdateMap overwrites that array in place
        // and never resizes it, which keeps the span valid.
        _bvhObject = std::make_unique<TetrahedralMeshBvhObject<Aabb>>(_mesh, Span<const NdArray<float, 3>>(_positions));
        _bvhTree = std::make_unique<BvhTree<Aabb>>(_bvhObject.get(), BvhTreeParams{});
    }
    _restEdges.resize(size_t(numElements));
    _invEdges.resize(size_t(numElements));
    _currentToRest.resize(size_t(numElements));
    _restOrigins.resize(size_t(numElements));
    _origins.resize(size_t(numElements));
    // Rest edges run from the fourth node to the first three and are computed once. UpdateElements
    // takes the current edges in the same order; otherwise the product of the two would mix up
    // edges.
    for (int e = 0; e < numElements; ++e) {
        const NdArray<int, 4> t = _mesh->GetTetrahedron(e);
        const Vec3& xd = _restPositions[size_t(t[3])];
        _restOrigins[size_t(e)] = Pack(xd);
        for (int k = 0; k < 3; ++k) _restEdges[size_t(e)][k] = Pack(Sub(_restPositions[size_t(t[k])], xd));
    }
    UpdateElements();
}

// Reads _positions, so it must run after they change. It refreshes the origin, the inverse edges
// and the current-to-rest matrix of each element.
void TetrahedralMap::UpdateElements() {
    using geometry_detail::Cross, geometry_detail::Dot, geometry_detail::Scale, geometry_detail::Sub;
    const int numElements = int(_origins.size());
    for (int e = 0; e < numElements; ++e) {
        const NdArray<int, 4> t = _mesh->GetTetrahedron(e);
        const Vec3& xd = _positions[size_t(t[3])];
        const Vec3 e0 = Sub(_positions[size_t(t[0])], xd), e1 = Sub(_positions[size_t(t[1])], xd),
                   e2 = Sub(_positions[size_t(t[2])], xd);
        // rows of the inverse of [e0 e1 e2]: (e1 x e2, e2 x e0, e0 x e1) / det; a flat element
        // gives non-finite rows, which accept no point
        const Vec3 A = Cross(e1, e2), B = Cross(e2, e0), C = Cross(e0, e1);
        // With the fourth node as origin, this determinant is minus six times the signed volume
        // used by the mesh, so it is negative for a positively oriented element. The inverse holds
        // for either sign.
        const float D = Dot(e0, A);
        const Vec3 rows[3] = {Scale(A, 1.0f / D), Scale(B, 1.0f / D), Scale(C, 1.0f / D)};
        _origins[size_t(e)] = Pack(xd);
        // Stored by columns, so that MapPoints can form the matrix-vector product as three scaled
        // vector sums.
        for (int k = 0; k < 3; ++k) _invEdges[size_t(e)][k] = Vec4::Set(rows[0][k], rows[1][k], rows[2][k], 0.0f);
        // M = R Ecur^-1: row i of M = sum over k of R[i][k] times row k of the inverse
        const NdArray<Vec4, 3>& R = _restEdges[size_t(e)];
        for (int i = 0; i < 3; ++i) {
            Vec3 m{};
            // Rest edges are stored as vectors, that is as columns, hence R[k][i] for row i and
            // column k. An element stretched to twice its length along x gets 0.5 in the first
            // diagonal entry.
            for (int k = 0; k < 3; ++k)
                for (int j = 0; j < 3; ++j) m[j] += R[k][i] * rows[k][j];
            _currentToRest[size_t(e)][i] = Pack(m);
        }
    }
}

// Displacements are measured from the rest shape, so repeated calls do not accumulate. They are
// laid out as three values per node: entry 7 is the y component of node 2. A wrong size leaves the
// map in its previous state.
void TetrahedralMap::UpdateMap(Span<const float> displacements) {
    TAVIK_CHECK(displacements.size() == 3 * _positions.size(), "Displacements hold %zu values for %zu nodes.",
                size_t(displacements.size()), size_t(_positions.size()));
    if (displacements.size() != 3 * _positions.size()) return;
    for (size_t i = 0; i < _positions.size(); ++i)
        for (int c = 0; c < 3; ++c) _positions[i][c] = _restPositions[i][c] + displacements[3 * i + size_t(c)];
    // Must follow the new positions. With old boxes, a point inside a moved element could miss
    // that element in the tree query.
    if (_bvhTree) _bvhTree->Refit();
    UpdateElements();
}

// Takes points in the deformed shape and returns those that lie in an element, as parallel arrays.
// A given pointTree must number its elements like points, because the index it reports is used to
// read points and ids. Matrices and Jacobians are optional. The outputs are resized even when
// nothing maps, so old results do not linger.
void TetrahedralMap::MapPoints(Span<const NdArray<float, 3>> points, Span<const int> ids, const BvhTree<Aabb>* pointTree,
                               DynamicArray<NdArray<float, 3>>& outRest, DynamicArray<int>& outIds,
                               DynamicArray<NdArray<Simd<float, 4>, 3>>* outMatrices,
                               DynamicArray<ColliderJacDofs>* outJacobians) const {
    std::vector<Candidate> records;
    const bool sizesMatch = ids.size() == points.size() &&
                            (!pointTree || size_t(pointTree->GetObject()->GetNumElements()) == points.size());
    TAVIK_CHECK(sizesMatch, "Point, id and point-tree sizes differ.");
    if (sizesMatch && _bvhTree && !points.empty()) {
        // Declared out here because the spans and the tree pointer below refer to them until the
        // intersection is done.
        std::vector<NdArray<float, 3>> keptPoints;
        std::vector<int> keptIds;
        std::unique_ptr<PointSetBvhObject<Aabb>> keptObject;
        std::unique_ptr<BvhTree<Aabb>> keptTree;
        Span<const NdArray<float, 3>> candidates = points;
        Span<const int> candidateIds = ids;
        if (!pointTree) {
            // far points are dropped before a tree is built over the rest
            const Aabb& root = _bvhTree->GetRootBv();
            for (size_t i = 0; i < points.size(); ++i) {
                const NdArray<float, 3>& p = points[i];
                // The bounds are inclusive, like the element test later, so points on the outer
                // surface survive. A NaN coordinate fails and is dropped.
                if (root.min[0] <= p[0] && p[0] <= root.max[0] && root.min[1] <= p[1] && p[1] <= root.max[1] &&
                    root.min[2] <= p[2] && p[2] <= root.max[2]) {
                    keptPoints.push_back(p);
                    keptIds.push_back(ids[i]);
                }
            }
            if (!keptPoints.empty()) {
                BvhTreeParams params = _bvhTree->GetParams();
                // point sets refuse area-weighted splitting
                params.splittingAlgorithm = BvhSplittingAlgorithm::TopDown_Mean;
                keptObject = std::make_unique<PointSetBvhObject<Aabb>>(Span<const NdArray<float, 3>>(keptPoints));
                keptTree = std::make_unique<BvhTree<Aabb>>(keptObject.get(), params);
                pointTree = keptTree.get();
            }
            // The new tree numbers only the kept points, so points and ids must switch to the kept
            // lists together. If none were kept, pointTree is still null and the query is skipped.
            candidates = keptPoints;
            candidateIds = keptIds;
        }
        if (pointTree) {
            // Overlapping boxes only nominate a pair; the weights computed from the inverse edges
            // decide it.
            _bvhTree->Intersect(*pointTree, [&](int e, int j) {
                const NdArray<float, 3>& x = candidates[size_t(j)];
                const NdArray<Vec4, 3>& inv = _invEdges[size_t(e)];
                const Vec4 d = Vec4::Set(x[0], x[1], x[2], 0.0f) - _origins[size_t(e)];
                // (l0, l1, l2) = Ecur^-1 (x - xd), l3 = 1 - (l0 + l1 + l2)
                const Vec4 l = Fma(Vec4(d[0]), inv[0], Fma(Vec4(d[1]), inv[1], Vec4(d[2]) * inv[2]));
                const float l3 = 1.0f - ((l[0] + l[1]) + l[2]);
                // inclusive, no tolerance; a NaN rejects
                if (!(l[0] >= 0 && l[1] >= 0 && l[2] >= 0 && l3 >= 0)) return;
                const NdArray<Vec4, 3>& R = _restEdges[size_t(e)];
                // The fourth weight is absent because the fourth node is the origin. Three weights
                // of 0.25 give the rest centroid of the element.
                const Vec4 rest = Fma(Vec4(l[2]), R[2], Fma(Vec4(l[1]), R[1], Fma(Vec4(l[0]), R[0], _restOrigins[size_t(e)])));
                records.push_back({j, candidateIds[size_t(j)], e, {rest[0], rest[1], rest[2]}, Vec4::Set(l[0], l[1], l[2], l3)});
            });
        }
    }
    // one record per point, in point order
    std::sort(records.begin(), records.end(), [](const Candidate& a, const Candidate& b) { return a.point < b.point; });
    // A point on a shared face can be accepted by several elements. Their rest positions agree up
    // to rounding, while the matrix and dofs come from the record that is kept.
    records.erase(std::unique(records.begin(), records.end(), [](const Candidate& a, const Candidate& b) { return a.point == b.point; }),
                  records.end());
    const size_t n = records.size();
    outRest.resize(n);
    outIds.resize(n);
    if (outMatrices) outMatrices->resize(n);
    if (outJacobians) outJacobians->resize(n);
    for (size_t i = 0; i < n; ++i) {
        const Candidate& r = records[i];
        outIds[i] = r.id;
        outRest[i] = r.rest;
        if (outMatrices) (*outMatrices)[i] = _currentToRest[size_t(r.element)];
        if (!outJacobians) continue;
        ColliderJacDofs& jac = (*outJacobians)[i];
        const NdArray<int, 4> t = _mesh->GetTetrahedron(r.element);
        for (int k = 0; k < 4; ++k)
            for (int c = 0; c < 3; ++c) {
                // d x / d u_(n_k, c) = l_k times the unit vector of axis c
                Vec4 axis(0.0f);
                axis[c] = r.lambda[k];
                jac.jacobian[size_t(3 * k + c)] = axis;
                // Dofs use the same layout as the displacements in UpdateMap: the y component of
                // node 5 is 3 * 5 + 1 = 16.
                jac.dofs[size_t(3 * k + c)] = 3 * t[k] + c;
            }
    }
}

// On entry, indices holds strictly increasing positions in the mapped-point arrays; on return it
// holds ids. With idMap {40, 41, 42, 43} and indices {1, 3}, entries 1 and 3 of the matrices move
// to slots 0 and 1, both arrays shrink to 2, and indices becomes {41, 43}.
void BaseMap::ReindexResult(Span<const int> idMap, Span<int> indices, DynamicArray<NdArray<Simd<float, 4>, 3>>* matrices,
                            DynamicArray<ColliderJacDofs>* jacobians) {
    // every mapped point kept: the positions are 0, 1, 2, ...
    if (indices.size() == idMap.size()) {
        std::copy(idMap.begin(), idMap.end(), indices.begin());
        return;
    }
    const bool inRange = std::all_of(indices.begin(), indices.end(), [&](int j) { return j >= 0 && size_t(j) < idMap.size(); });
    TAVIK_CHECK(inRange, "Contact index outside the %zu mapped points.", size_t(idMap.size()));
    // Leaves before the first write, so the arrays stay unchanged.
    if (!inRange) return;
    const size_t n = indices.size();
    // forward in place: indices[i] >= i
    for (size_t i = 0; i < n; ++i) {
        if (matrices) (*matrices)[i] = (*matrices)[size_t(indices[i])];
        if (jacobians) (*jacobians)[i] = (*jacobians)[size_t(indices[i])];
    }
    if (matrices) matrices->resize(n);
    if (jacobians) jacobians->resize(n);
    // Done last, because the copies above still read positions from indices.
    for (size_t i = 0; i < n; ++i) indices[i] = idMap[size_t(indices[i])];
}

}  // namespace tavik
