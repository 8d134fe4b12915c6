/*
 * Builds a bounding volume hierarchy over points, triangles or tetrahedra and answers overlap,
 * pair and closest-element queries on it. The constructor partitions element indices into nested
 * spans, numbers the nodes in pre-order and, for boxes, packs leaf triangles into blocks of eight
 * and copies child boxes into their parent's pair. Overlap queries read the nodes and ask the
 * object for element volumes, while the closest search on boxes walks the copied pairs and blocks.
 * Both copies therefore have to follow a change of positions, which Refit does from the deepest
 * level up. Nodes and element order stay fixed after construction.
 */
#include <tavik_core/geometry/bvh_tree.h>
#include <tavik_core/geometry/tetrahedral_mesh.h>
#include <tavik_core/geometry/triangular_mesh.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/parallel_for.h>

#include <tavik_core/geometry/vec3.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <type_traits>

namespace tavik {

using Vec3 = geometry_detail::Vec3;

namespace {

using Vec4 = Simd<float, 4>;

// One lane (float) or eight (Simd<float, 8>) of the point-triangle distance: the same
// operations in the same order, so a lane of eight equals the scalar result bit for bit.
template <typename S>
struct Lanes3 {
    S x, y, z;
};
template <typename S>
Lanes3<S> LSub(const Lanes3<S>& a, const Lanes3<S>& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
template <typename S>
S LDot(const Lanes3<S>& a, const Lanes3<S>& b) { return (a.x * b.x + a.y * b.y) + a.z * b.z; }
template <typename S>
Lanes3<S> LCross(const Lanes3<S>& a, const Lanes3<S>& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

using Vec8 = Simd<float, 8>;
bool LOr(bool a, bool b) { return a || b; }
Vec8 LOr(Vec8 a, Vec8 b) { return a | b; }
bool LAnd(bool a, bool b) { return a && b; }
Vec8 LAnd(Vec8 a, Vec8 b) { return a & b; }
// Written as a negation so that NaN counts as "not greater"; a plain a <= 0 would answer false for
// it.
bool LNotGreaterThanZero(float a) { return !(a > 0); }
// Comparing zero with itself gives an all-ones mask, and AndNot clears the lanes where a > 0, so
// NaN lanes stay set as in the scalar overload.
Vec8 LNotGreaterThanZero(Vec8 a) { return AndNot(a > Vec8(0.0f), Vec8(0.0f) == Vec8(0.0f)); }
float LSelect(bool m, float a, float b) { return m ? a : b; }
Vec8 LSelect(Vec8 m, Vec8 a, Vec8 b) { return Select(m, a, b); }
float LClamp01(float s) { return std::clamp(s, 0.0f, 1.0f); }
Vec8 LClamp01(Vec8 s) { return Min(Max(s, Vec8(0.0f)), Vec8(1.0f)); }
float LMax(float a, float b) { return std::max(a, b); }
Vec8 LMax(Vec8 a, Vec8 b) { return Max(a, b); }
float LSqrt(float a) { return std::sqrt(a); }
Vec8 LSqrt(Vec8 a) { return Sqrt(a); }

// Outside the prism over the face the nearest of the edges whose outer side holds P, else the
// height over the face. A triangle without area has no face: all three edges count.
template <typename S>
S TriangleDistanceSqrLanes(const Lanes3<S>& P, const Lanes3<S>& A, const Lanes3<S>& B, const Lanes3<S>& C) {
    // Edge k runs from corner k to corner k + 1, with the last one closing back to A; the loop
    // below relies on this pairing of V and e.
    const Lanes3<S> V[3] = {A, B, C};
    const Lanes3<S> e[3] = {LSub(B, A), LSub(C, B), LSub(A, C)};
    const Lanes3<S> n = LCross(e[0], e[1]);
    const S nn = LDot(n, n);
    // Zero or NaN squared normal length marks a triangle without area. Such lanes start as
    // outside, so the height over the face, which divides by that length, is not used for them.
    const auto flat = LNotGreaterThanZero(nn);
    auto outside = flat;
    S best = S(std::numeric_limits<float>::infinity());
    for (int k = 0; k < 3; ++k) {
        // The cross product of an edge with the normal points out of the triangle within its
        // plane, so a positive dot product puts P beyond that edge. For A (0,0,0), B (1,0,0), C
        // (0,1,0) the first edge gives (0,-1,0), away from C.
        const auto flagged = LOr(LDot(LSub(P, V[k]), LCross(e[k], n)) > S(0.0f), flat);
        outside = LOr(outside, flagged);
        // s is the weight of corner k, not of the next one. With corners (0,0,0) and (2,0,0) and P
        // (0.5,1,0), s = 3 / 4, so q = (0.5,0,0) and dd = 1. The floor under the divisor keeps an
        // edge of zero length from dividing by zero.
        const Lanes3<S>& next = V[(k + 1) % 3];
        // q = s v_k + (1 - s) v_k+1, the clamped foot of p on the edge
        const S s = LClamp01(LDot(LSub(next, P), e[k]) / LMax(LDot(e[k], e[k]), S(geometry_detail::kTinyLength)));
        const S t = S(1.0f) - s;
        const Lanes3<S> q{V[k].x * s + next.x * t, V[k].y * s + next.y * t, V[k].z * s + next.z * t};
        const Lanes3<S> d = LSub(P, q);
        const S dd = LDot(d, d);
        best = LSelect(LAnd(flagged, dd < best), dd, best);
    }
    // Dividing by the normal's length turns the dot product into the signed height; squaring drops
    // the sign, so both sides of the face measure alike. All lanes compute it, and the select then
    // discards it where P is outside or the triangle is flat.
    const S h = LDot(LSub(P, A), n) / LSqrt(nn);
    return LSelect(outside, best, h * h);
}

float TriangleDistanceSqr(const Vec3& P, const Vec3& A, const Vec3& B, const Vec3& C) {
    const auto lanes = [](const Vec3& v) { return Lanes3<float>{v[0], v[1], v[2]}; };
    return TriangleDistanceSqrLanes<float>(lanes(P), lanes(A), lanes(B), lanes(C));
}

// a sphere's box (boxes take the lanes path)
Aabb BoxOf(const Sphere& s) {
    Aabb b;
    for (int k = 0; k < 3; ++k) b.min[k] = s.center[k] - s.radius, b.max[k] = s.center[k] + s.radius;
    return b;
}
// Twice the work is avoided for spheres, whose centre is stored. Both overloads give the centre on
// one axis, the value SplitSpan compares with the mean.
float KeyOf(const Aabb& b, int axis) { return (b.min[axis] + b.max[axis]) / 2; }
float KeyOf(const Sphere& s, int axis) { return s.center[axis]; }

void Grow(Aabb& u, const Aabb& b) {
    for (int k = 0; k < 3; ++k) u.min[k] = std::min(u.min[k], b.min[k]), u.max[k] = std::max(u.max[k], b.max[k]);
}

// the smallest sphere of the two, or the sphere around both
Sphere Merge(const Sphere& S, const Sphere& T) {
    using geometry_detail::Dot, geometry_detail::Sub;
    const Vec3 v = Sub(S.center, T.center);
    const float d = std::sqrt(Dot(v, v));
    // These two tests also cover coinciding centres: with d = 0 one of the radii is at least as
    // large as the other, so the division by d further down is not reached.
    if (S.radius - T.radius - d >= 0) return S;
    if (T.radius - S.radius - d >= 0) return T;
    Sphere m;
    // Shifts the midpoint towards the larger sphere. On one axis, centre 0 radius 1 and centre 4
    // radius 2 give v = -4, f = -0.25, centre 2.5 and radius 3.5, which spans -1 to 6, the outer
    // ends of both.
    const float f = (S.radius - T.radius) / d;
    for (int k = 0; k < 3; ++k) m.center[k] = 0.5f * (S.center[k] + T.center[k] + v[k] * f);
    m.radius = 0.5f * (d + S.radius + T.radius);
    return m;
}

Aabb Combine(const Aabb& a, const Aabb& b) {
    Aabb u = a;
    Grow(u, b);
    return u;
}
Sphere Combine(const Sphere& a, const Sphere& b) { return Merge(a, b); }

Aabb NodeBvFromBox(const Aabb& u, const Aabb*) { return u; }
// The sphere through the box's corners. The unnamed pointer parameter just selects the overload by
// volume type, so callers pass a typed null that is not read.
Sphere NodeBvFromBox(const Aabb& u, const Sphere*) {
    using geometry_detail::Dot, geometry_detail::Sub;
    Sphere s;
    const Vec3 diag = Sub(u.max, u.min);
    for (int k = 0; k < 3; ++k) s.center[k] = (u.min[k] + u.max[k]) / 2;
    s.radius = std::sqrt(Dot(diag, diag)) / 2;
    return s;
}

// Touching boxes overlap, since the compares include equality. A NaN bound fails the negated test
// and gives no overlap.
bool Overlap(const Aabb& a, const Aabb& b) {
    for (int k = 0; k < 3; ++k)
        if (!(a.min[k] <= b.max[k] && b.min[k] <= a.max[k])) return false;
    return true;
}
bool Overlap(const Sphere& a, const Sphere& b) {
    using geometry_detail::Sub;
    const float r = a.radius + b.radius;
    return r * r >= geometry_detail::LengthSqr(Sub(a.center, b.center));
}

// signed lower bound of the squared distance from p to the volume, negative inside
float LowerBoundSqr(const Aabb& b, const Vec3& p) {
    float outside = 0, m = -std::numeric_limits<float>::infinity();
    for (int k = 0; k < 3; ++k) {
        // q is the signed distance to the pair of faces on this axis, positive outside. For a box
        // from 0 to 2 on each axis, the point (3,1,1) gives q = (1,-1,-1) and the result 1, while
        // (1.5,1,1) gives (-0.5,-1,-1) and the result -0.25.
        const float q = std::fabs(p[k] - (b.min[k] + b.max[k]) / 2) - (b.max[k] - b.min[k]) / 2;
        outside += q > 0 ? q * q : 0;
        m = std::max(m, q);
    }
    if (m > 0) m = 0;
    return outside - m * m;
}
float LowerBoundSqr(const Sphere& s, const Vec3& p) {
    using geometry_detail::Sub;
    const float t = std::sqrt(geometry_detail::LengthSqr(Sub(p, s.center))) - s.radius;
    // Multiplying by the absolute value squares t but keeps its sign: a point 1 from the centre of
    // a sphere of radius 3 gives t = -2 and the bound -4.
    return t * std::fabs(t);
}

// squared distances from p to two boxes (0 inside), both in one pass over the eight lanes
void PairLowerBoundSqr(const Aabb (&box)[2], Vec4 p, float& first, float& second) {
    // Each Aabb is read as eight consecutive floats, min, minW, max, maxW, on a 32-byte boundary.
    // The two permutes regroup them so that lo holds both minima and hi both maxima, one box per
    // 128-bit half.
    const __m256 a = _mm256_load_ps(&box[0].min[0]), b = _mm256_load_ps(&box[1].min[0]);
    const __m256 lo = _mm256_permute2f128_ps(a, b, 0x20), hi = _mm256_permute2f128_ps(a, b, 0x31);
    const __m256 q = _mm256_set_m128(p.v, p.v);
    // d = max(lo - p, p - hi, 0) per axis; the fourth lanes drop out of the dot product
    const __m256 d = _mm256_max_ps(_mm256_max_ps(_mm256_sub_ps(lo, q), _mm256_sub_ps(q, hi)), _mm256_setzero_ps());
    // The mask sums lanes 0 to 2 of each half and writes the sum to that half's lane 0. Leaving
    // lane 3 out is required, because in childBoxes minW and maxW carry integer bits that may read
    // as NaN.
    const __m256 dd = _mm256_dp_ps(d, d, 0x71);
    first = _mm256_cvtss_f32(dd);
    second = _mm_cvtss_f32(_mm256_extractf128_ps(dd, 1));
}

Aabb PointBv(const Vec3& p, const Aabb*) { return {p, 1, p, 1}; }
Sphere PointBv(const Vec3& p, const Sphere*) { return {p, 0.0f}; }

Span<const NdArray<float, 3>> PositionsOf(Span<const NdArray<float, 3>> given, Span<const NdArray<float, 3>> own) {
    return given.empty() ? own : given;
}

}  // namespace

Vec4 VDistancePointTriangleSqr(const Vec4& p, const Vec4& a, const Vec4& b, const Vec4& c) {
    return Vec4(TriangleDistanceSqr(FirstThreeLanes(p), FirstThreeLanes(a), FirstThreeLanes(b), FirstThreeLanes(c)));
}

// best and bestDistanceSqr are read as well as written: the caller seeds them, and just a strictly
// closer triangle replaces them. An empty element list leaves both unchanged.
void FindClosestTriangle(Vec4 p, Span<const NdArray<float, 3>> x, Span<const int> connectivity, Span<const int> elements,
                         int& best, float& bestDistanceSqr) {
    const Lanes3<Vec8> P{Vec8(p[0]), Vec8(p[1]), Vec8(p[2])};
    const int count = int(elements.size());
    for (int i = 0; i < count; i += 8) {
        // With 11 elements the second round has i = 8 and m = 3, so lanes 3 to 7 repeat the
        // element in position 10 and the loads stay within the list.
        const int m = std::min(8, count - i);
        // corners of eight triangles by coordinate, with scalar loads (gathers are slower here);
        // lanes past the last repeat it, which never replaces it as it is not strictly closer
        // than itself
        alignas(32) float corner[3][3][8];
        int lane[8];
        for (int l = 0; l < 8; ++l) {
            lane[l] = elements[size_t(i + std::min(l, m - 1))];
            const int* t = connectivity.data() + 3 * size_t(lane[l]);
            for (int j = 0; j < 3; ++j) {
                const NdArray<float, 3>& c = x[size_t(t[j])];
                corner[j][0][l] = c[0], corner[j][1][l] = c[1], corner[j][2][l] = c[2];
            }
        }
        Lanes3<Vec8> V[3];
        for (int j = 0; j < 3; ++j) V[j] = {Vec8::Load(corner[j][0]), Vec8::Load(corner[j][1]), Vec8::Load(corner[j][2])};
        const Vec8 d = TriangleDistanceSqrLanes(P, V[0], V[1], V[2]);
        // Most rounds can end here without storing the lanes, as the mask already shows that none
        // of the eight improves on the best distance.
        if (!AnyLane(d < Vec8(bestDistanceSqr))) continue;
        alignas(32) float dl[8];
        d.Store(dl);
        // Lanes are scanned in list order with a strict compare, so of equally close triangles the
        // earliest in the list is kept.
        for (int l = 0; l < m; ++l)
            if (dl[l] < bestDistanceSqr) bestDistanceSqr = dl[l], best = lane[l];
    }
}

Vec4 VDistancePointTetrahedronSqr(const Vec4& p, const Vec4& x0, const Vec4& x1, const Vec4& x2, const Vec4& x3) {
    const Vec3 P = FirstThreeLanes(p), X[4] = {FirstThreeLanes(x0), FirstThreeLanes(x1), FirstThreeLanes(x2), FirstThreeLanes(x3)};
    // A weight is negative when P lies on the far side of the face opposite that node, so the
    // signs alone tell which faces can be nearest.
    const NdArray<float, 4> lambda = geometry_detail::TetBarycentric(X[0], X[1], X[2], X[3], P);
    if (geometry_detail::AllNonNegative(lambda)) return Vec4(0.0f);
    // the face opposite node k, wound outward
    static constexpr int kOpposite[4][3] = {{1, 3, 2}, {0, 2, 3}, {0, 3, 1}, {0, 1, 2}};
    float best = std::numeric_limits<float>::infinity();
    // Weights such as (-0.5, 0.5, 0.5, 0.5) measure one face, the one opposite node 0. Beyond an
    // edge or a corner several weights are negative and the smallest of their face distances
    // counts.
    for (int k = 0; k < 4; ++k)
        if (lambda[k] < 0) best = std::min(best, TriangleDistanceSqr(P, X[kOpposite[k][0]], X[kOpposite[k][1]], X[kOpposite[k][2]]));
    return Vec4(best);
}

template <typename Bv>
Bv PointSetBvhObject<Bv>::GetBv(int element) const {
    return PointBv(_points[size_t(element)], static_cast<const Bv*>(nullptr));
}
template <typename Bv>
Vec4 PointSetBvhObject<Bv>::VGetDistanceSqr(Vec4 p, int element) const {
    using geometry_detail::Sub;
    return Vec4(geometry_detail::LengthSqr(Sub(FirstThreeLanes(p), _points[size_t(element)])));
}

template <typename Bv, typename Mesh, int kCorners>
void MeshBvhObject<Bv, Mesh, kCorners>::Initialize(const std::shared_ptr<const Mesh>& mesh,
                                                   Span<const NdArray<float, 3>> coordinates) {
    TAVIK_CHECK(mesh != nullptr, "Invalid mesh pointer");
    // Ends here on a null mesh where the check lets control continue, before the mesh is asked for
    // its node count and coordinates.
    if (!mesh) return;
    TAVIK_CHECK(coordinates.empty() || int(coordinates.size()) == mesh->GetNumNodes(), "Invalid coordinates");
    _mesh = mesh;
    // An empty span selects the mesh's own coordinates; a given one replaces them node for node,
    // which is why its size has to match the node count.
    _coordinates = PositionsOf(coordinates, mesh->GetCoordinates());
}
template <typename Bv, typename Mesh, int kCorners>
int MeshBvhObject<Bv, Mesh, kCorners>::GetNumElements() const {
    return _mesh->GetNumElements();
}
template <typename Bv, typename Mesh, int kCorners>
const NdArray<float, 3>& MeshBvhObject<Bv, Mesh, kCorners>::Corner(int element, int j) const {
    // Connectivity is a flat list with kCorners node indices per element: corner 2 of triangle 5
    // is entry 17.
    return _coordinates[size_t(_mesh->GetElementConnectivity()[size_t(kCorners * element + j)])];
}
template <typename Bv, typename Mesh, int kCorners>
Bv MeshBvhObject<Bv, Mesh, kCorners>::GetBv(int element) const {
    Aabb b;
    b.min = b.max = Corner(element, 0);
    for (int j = 1; j < kCorners; ++j) Grow(b, Aabb{Corner(element, j), 1, Corner(element, j), 1});
    return b;
}

template <typename Bv>
Vec4 TriangularMeshBvhObject<Bv>::VGetDistanceSqr(Vec4 p, int element) const {
    return Vec4(TriangleDistanceSqr(FirstThreeLanes(p), this->Corner(element, 0), this->Corner(element, 1),
                                    this->Corner(element, 2)));
}

// Fills the eight lanes from the first eight elements at most and repeats the last one in spare
// lanes. At least one element is required, since the repeat index is count - 1.
template <typename Bv>
bool TriangularMeshBvhObject<Bv>::PackTriangles(Span<const int> elements, float (&corners)[3][3][8]) const {
    const int count = std::min(int(elements.size()), 8);
    for (int l = 0; l < 8; ++l) {
        const int e = elements[size_t(std::min(l, count - 1))];
        for (int j = 0; j < 3; ++j) {
            const NdArray<float, 3>& x = this->Corner(e, j);
            corners[j][0][l] = x[0], corners[j][1][l] = x[1], corners[j][2][l] = x[2];
        }
    }
    // The tree's constructor takes this result as the sign that its leaves can be kept as packed
    // triangles.
    return true;
}

template <typename Bv>
Vec4 TetrahedralMeshBvhObject<Bv>::VGetDistanceSqr(Vec4 p, int element) const {
    return VDistancePointTetrahedronSqr(p, geometry_detail::ToVec4(this->Corner(element, 0)), geometry_detail::ToVec4(this->Corner(element, 1)),
                                        geometry_detail::ToVec4(this->Corner(element, 2)), geometry_detail::ToVec4(this->Corner(element, 3)));
}

template <typename Bv>
BvhTree<Bv>::BvhTree(const BvhObject<Bv>* object_, const BvhTreeParams& params_) : object(object_), params(params_) {
    // An object that is null or empty, or a maxDepth below 1, leaves `nodes` empty. Query,
    // Intersect and VFindClosest test for that before they touch node 0.
    TAVIK_CHECK(object, "Invalid BVH object supplied");
    if (!object) return;
    TAVIK_CHECK(object->GetNumElements() > 0, "Cannot build BVH tree from empty object.");
    // Points have no surface area, so their weights would all be zero and the weighted mean would
    // be zero divided by zero.
    TAVIK_CHECK((dynamic_cast<PointSetBvhObject<Bv> const*>(object) == nullptr) ||
                    (params.splittingAlgorithm != BvhSplittingAlgorithm::TopDown_AreaWeightedMean),
                "PointSetBvhObject does not support area-weighted splitting. Use BvhSplitting::AlgorithmTopDown_Mean instead.");
    if (object->GetNumElements() <= 0 || params.maxDepth < 1) return;
    // BuildNode indexes `levels` by depth, so the slots have to exist first. A span splits while
    // depth + 1 is below maxDepth, which keeps the deepest index at maxDepth - 1.
    levels.resize(size_t(params.maxDepth));
    elementIndices.resize(size_t(object->GetNumElements()));
    for (size_t i = 0; i < elementIndices.size(); ++i) elementIndices[i] = int(i);
    BuildNode(-1, elementIndices, 0);
    if constexpr (std::is_same_v<Bv, Aabb>) {
        // Packs element 0 just to learn whether the object can deliver triangles; the probe's
        // corners are not used afterwards.
        TriangleBlock probe;
        const int first = 0;
        if (object->PackTriangles(Span<const int>(&first, 1), probe.corner)) {
            // Indexed by node, with entries that mean something for leaves alone. Blocks are not
            // shared between leaves, so a leaf of 11 elements takes (11 + 7) / 8 = 2 blocks and
            // the next leaf starts after them.
            leafFirstBlock.assign(nodes.size(), 0);
            int blocks = 0;
            for (const int leaf : leaves) {
                leafFirstBlock[size_t(leaf)] = blocks;
                blocks += (nodes[size_t(leaf)].elementEnd - nodes[size_t(leaf)].elementBegin + 7) / 8;
            }
            triangleBlocks.resize(size_t(blocks));
            ParallelForEach("BvhPackLeaves", leaves, 1024, [this](int leaf) { PackLeaf(leaf); });
        }
        // Comes after the packing because SetChildBox stores each child's slot, and for a packed
        // leaf that is its block number. The loop starts at 1, as the root has no parent to write
        // to.
        childBoxes.resize(nodes.size());
        // each node writes its own half of its parent's pair
        ParallelForRange("BvhChildBoxes", 1, int(nodes.size()), 4096, detail::kNoMaxChunk, [this](int first, int last) {
            for (int i = first; i < last; ++i) SetChildBox(i);
        });
    }
    ShrinkBuffers();
}

// the build's own, named so that the tree's members can hold its types
namespace bvh_build {

// Spans of at least this many elements split on one thread and build their two halves on two;
// below it a subtree is built whole on one thread. The tree does not depend on it.
constexpr int kForkElements = 4096;

// The node of a span without its links, and where its span splits (0 for a leaf), as BuildNode
// makes it; `bvs` holds the volumes of `elements` in span order and is partitioned with them. A
// leaf's elements are sorted after its volume is taken, its volumes left as they are.
template <typename Bv>
int SplitSpan(const BvhTreeParams& params, Span<int> elements, Span<Bv> bvs, int depth, Bv& nodeBv, bool& isLeaf) {
    using geometry_detail::Sub;
    // The span has to hold at least one element, since both the leaf and the split path start from
    // bvs[0].
    const int c = int(elements.size());
    isLeaf = !(uint64_t(c) > params.maxLeafSize && depth + 1 < params.maxDepth);
    if (isLeaf) {
        Bv bv = bvs[0];
        for (int i = 1; i < c; ++i) bv = Combine(bv, bvs[size_t(i)]);
        nodeBv = bv;
        // Ascending order makes a leaf scan with a strict compare keep the lowest index among
        // equally close elements. From here on bvs[i] no longer belongs to elements[i].
        std::sort(elements.begin(), elements.end());
        return 0;
    }
    const bool areaWeighted = params.splittingAlgorithm == BvhSplittingAlgorithm::TopDown_AreaWeightedMean;
    Aabb U;
    Vec3 weighted{};
    float weightSum = 0;
    if constexpr (std::is_same_v<Bv, Aabb>) {
        // the same sums in lanes: centre * w in lanes 0 to 2, 1 * w (w itself) in lane 3, each lane
        // added in span order; minps and maxps pick as std::min and std::max do, NaN and signed
        // zeros included
        const __m128 laneThree = _mm_castsi128_ps(_mm_set_epi32(-1, 0, 0, 0));
        __m128 lo = _mm_load_ps(&bvs[0].min[0]), hi = _mm_load_ps(&bvs[0].max[0]), sum = _mm_setzero_ps();
        for (int i = 0; i < c; ++i) {
            const __m128 bMin = _mm_load_ps(&bvs[size_t(i)].min[0]), bMax = _mm_load_ps(&bvs[size_t(i)].max[0]);
            const __m128 e = _mm_sub_ps(bMax, bMin);
            // The shuffle turns (x, y, z) into (y, z, x), so the products are the three face
            // areas. Edges (1, 2, 3) give 2, 6 and 3, and w = 22, the surface of that box.
            const __m128 products = _mm_mul_ps(e, _mm_shuffle_ps(e, e, _MM_SHUFFLE(3, 0, 2, 1)));
            alignas(16) float p[4];
            _mm_store_ps(p, products);
            const float w = areaWeighted ? 2 * (p[0] + p[1] + p[2]) : 1.0f;
            const __m128 centre = _mm_blendv_ps(_mm_div_ps(_mm_add_ps(bMin, bMax), _mm_set1_ps(2.0f)), _mm_set1_ps(1.0f), laneThree);
            const __m128 term = _mm_mul_ps(centre, _mm_set1_ps(w));
            // The first term is taken as it is and not added to zero, because -0 + 0 would lose
            // the sign that the scalar branch keeps.
            sum = i == 0 ? term : _mm_add_ps(sum, term);
            // Operand order matters: minps and maxps return the second operand when a NaN is
            // involved or both are equal, so the running bound has to come second to survive, as
            // it does in Grow.
            lo = _mm_min_ps(bMin, lo);
            hi = _mm_max_ps(bMax, hi);
        }
        alignas(16) float total[4];
        _mm_store_ps(total, sum);
        weighted = {total[0], total[1], total[2]};
        weightSum = total[3];
        _mm_store_ps(&U.min[0], lo);
        _mm_store_ps(&U.max[0], hi);
        // the fourth floats are the first box's, as when the union starts from it
        U.minW = bvs[0].minW, U.maxW = bvs[0].maxW;
    } else {
        for (int i = 0; i < c; ++i) {
            const Aabb b = BoxOf(bvs[size_t(i)]);
            const Vec3 e = Sub(b.max, b.min);
            const float w = areaWeighted ? 2 * (e[0] * e[1] + e[1] * e[2] + e[2] * e[0]) : 1.0f;
            const Vec3 centre{(b.min[0] + b.max[0]) / 2, (b.min[1] + b.max[1]) / 2, (b.min[2] + b.max[2]) / 2};
            if (i == 0) {
                U = b, weighted = geometry_detail::Scale(centre, w), weightSum = w;
            } else {
                Grow(U, b);
                weighted = geometry_detail::Add(weighted, geometry_detail::Scale(centre, w));
                weightSum += w;
            }
        }
    }
    const Vec3 ext = Sub(U.max, U.min);
    // Picks the longest side of the union, and on equal sides the lower axis: extents (2, 2, 1)
    // split along x.
    const int axis = ext[2] > std::max(ext[0], ext[1]) ? 2 : ext[1] > ext[0] ? 1 : 0;
    // zero total area leaves the mean undefined: nothing compares below it
    const float s = weighted[axis] / weightSum;
    // the bidirectional partition by key < s: equal and NaN keys go right
    int f = 0, b = c;
    // Entries before f have keys below s, entries from b on do not. With keys 1, 9, 2, 8 and s =
    // 5, f stops at the 9 and b at the 2; the swap gives 1, 2, 9, 8, both cursors meet at 2 and
    // that is the left count.
    while (true) {
        while (f != b && KeyOf(bvs[size_t(f)], axis) < s) ++f;
        if (f == b) break;
        --b;
        while (b != f && !(KeyOf(bvs[size_t(b)], axis) < s)) --b;
        if (b == f) break;
        // Both arrays move together so that bvs[i] still belongs to elements[i] when the halves
        // are split further without asking the object again.
        std::swap(elements[size_t(f)], elements[size_t(b)]);
        std::swap(bvs[size_t(f)], bvs[size_t(b)]);
        ++f;
        if (f == b) break;
    }
    // For spheres the node volume comes from the union box, not from merging spheres as RefitNode
    // does, so an inner sphere may change on a refit even if nothing moved.
    nodeBv = NodeBvFromBox(U, static_cast<const Bv*>(nullptr));
    // When all keys fall on one side, as with equal centres or a NaN mean, the span is cut in the
    // middle: 5 elements give 2 and 3. Without this one half would be empty and the other as large
    // as before.
    return f == 0 || f == c ? c / 2 : f;
}

// Builds the subtree of a span on the calling thread, appending its nodes in pre-order to
// `nodes`; parents and children index `nodes`, elementBegin counts from `origin`.
template <typename Bv>
int BuildSubtree(const BvhTreeParams& params, const int* origin, std::vector<typename BvhTree<Bv>::Node>& nodes,
                 int parent, Span<int> elements, Span<Bv> bvs, int depth) {
    // The index is taken before the children are appended, so a parent's index is lower than
    // theirs, and the left child is at index + 1.
    const int index = int(nodes.size());
    typename BvhTree<Bv>::Node node;
    node.parent = parent;
    node.elementBegin = int(elements.data() - origin);
    node.elementEnd = node.elementBegin + int(elements.size());
    const int leftCount = SplitSpan(params, elements, bvs, depth, node.bv, node.isLeaf);
    nodes.push_back(node);
    if (node.isLeaf) return index;
    const size_t l = size_t(leftCount);
    const int left = BuildSubtree(params, origin, nodes, index, elements.subspan(0, l), bvs.subspan(0, l), depth + 1);
    // Written through the index, because the recursive call may have grown the vector and moved
    // its storage.
    nodes[size_t(index)].left = left;
    const int right = BuildSubtree(params, origin, nodes, index, elements.subspan(l), bvs.subspan(l), depth + 1);
    nodes[size_t(index)].right = right;
    return index;
}

// A subtree built apart: either whole on one thread (`nodes` numbered from 0, the root's parent
// -1), or a root that split its span alone in `nodes` with its two halves built as parts of
// their own. Numbered into the tree afterwards, in pre-order, so the tree is the one a single
// thread builds.
template <typename Bv>
struct BuildPart {
    std::vector<typename BvhTree<Bv>::Node> nodes;
    std::unique_ptr<BuildPart> halves[2];
    int count = 0;  // nodes of the whole subtree
};

template <typename Bv>
void BuildParts(const BvhTreeParams& params, const int* origin, BuildPart<Bv>& part, Span<int> elements, Span<Bv> bvs,
                int depth) {
    // Small spans end the forking. Their nodes carry links local to this part, counted from 0,
    // until BuildNode shifts them.
    if (int(elements.size()) < kForkElements) {
        BuildSubtree(params, origin, part.nodes, -1, elements, bvs, depth);
        part.count = int(part.nodes.size());
        return;
    }
    typename BvhTree<Bv>::Node node;
    node.elementBegin = int(elements.data() - origin);
    node.elementEnd = node.elementBegin + int(elements.size());
    const size_t l = size_t(SplitSpan(params, elements, bvs, depth, node.bv, node.isLeaf));
    part.nodes.push_back(node);
    part.count = 1;
    if (node.isLeaf) return;
    // Halves are allocated just for a root that has split; PlaceParts and BuildNode take a null
    // halves[0] to mean a part that is complete in its own `nodes`.
    for (auto& half : part.halves) half = std::make_unique<BuildPart<Bv>>();
    ParallelForRange("BvhBuild", 0, 2, 1, 1, [&](int first, int last) {
        for (int h = first; h < last; ++h)
            BuildParts(params, origin, *part.halves[h], h == 0 ? elements.subspan(0, l) : elements.subspan(l),
                       h == 0 ? bvs.subspan(0, l) : bvs.subspan(l), depth + 1);
    });
    // Has to wait until both halves are done, since each sets its own count while building. The
    // sum gives PlaceParts the offset of whatever follows this subtree.
    part.count += part.halves[0]->count + part.halves[1]->count;
}

// Where a part's nodes go: nodes[offset + i] for its node i, its root's parent `parent`.
template <typename Bv>
struct PlacedPart {
    // Points into the tree of parts, which has to stay alive and unmoved until the nodes have been
    // copied out.
    const BuildPart<Bv>* part;
    int offset;
    int parent;
};

// Numbers the parts' subtrees in pre-order from `offset`, lists each part's place.
template <typename Bv>
void PlaceParts(const BuildPart<Bv>& part, int offset, int parent, std::vector<PlacedPart<Bv>>& placed) {
    placed.push_back({&part, offset, parent});
    if (!part.halves[0]) return;
    // Pre-order puts the left half right after its root and the right half after the whole left
    // one: a root at 10 with a left half of 5 nodes has its children at 11 and 16.
    PlaceParts(*part.halves[0], offset + 1, offset, placed);
    PlaceParts(*part.halves[1], offset + 1 + part.halves[0]->count, offset, placed);
}

}  // namespace bvh_build

template <typename Bv>
int BvhTree<Bv>::BuildNode(int parent, Span<int> elements, int depth) {
    using namespace bvh_build;
    const int base = int(nodes.size());
    const int c = int(elements.size());
    // the element volumes once, in span order, moved along with the elements as spans split
    std::vector<Bv> bvs(static_cast<size_t>(c));
    // GetBv is called from several threads here, so an object's implementation has to allow
    // concurrent reads.
    ParallelForRange("BvhElementVolumes", 0, c, 4096, detail::kNoMaxChunk, [&](int first, int last) {
        for (int i = first; i < last; ++i) bvs[size_t(i)] = object->GetBv(elements[size_t(i)]);
    });
    BuildPart<Bv> root;
    BuildParts(params, elementIndices.data(), root, elements, Span<Bv>(bvs), depth);
    std::vector<PlacedPart<Bv>> placed;
    PlaceParts(root, base, parent, placed);
    // Sized in one step before the parallel copy, so that each part writes to its own existing
    // range and the vector does not grow under the other threads.
    nodes.resize(size_t(base + root.count));
    ParallelForRange("BvhNumberParts", 0, int(placed.size()), 1, detail::kNoMaxChunk, [&](int first, int last) {
        for (int k = first; k < last; ++k) {
            const PlacedPart<Bv>& p = placed[size_t(k)];
            // Turns a link local to a part into a tree index: link 3 in a part placed at 6 becomes
            // 9. Negative links stand for no node and stay as they are.
            const auto shift = [&p](int link) { return link < 0 ? link : link + p.offset; };
            for (size_t i = 0; i < p.part->nodes.size(); ++i) {
                Node node = p.part->nodes[i];
                node.parent = i == 0 ? p.parent : shift(node.parent);
                // A forked part holds its root alone, so the child links are not in its nodes and
                // are worked out from the halves' sizes, with the same arithmetic as in
                // PlaceParts.
                if (p.part->halves[0]) {
                    node.left = p.offset + 1;
                    node.right = p.offset + 1 + p.part->halves[0]->count;
                } else {
                    node.left = shift(node.left);
                    node.right = shift(node.right);
                }
                nodes[size_t(p.offset) + i] = node;
            }
        }
    });
    // creation order is index order: a node's depth is its parent's plus one
    std::vector<int> depths(size_t(root.count));
    for (int i = 0; i < root.count; ++i) {
        const Node& node = nodes[size_t(base + i)];
        // The parent's depth is already known, because pre-order gives it a lower index than its
        // children.
        depths[size_t(i)] = i == 0 ? depth : depths[size_t(node.parent - base)] + 1;
        levels[size_t(depths[size_t(i)])].push_back(base + i);
        // Leaves are listed in index order, which is also the order of their spans, so leaves that
        // are neighbours in the tree get neighbouring triangle blocks.
        if (node.isLeaf) leaves.push_back(base + i);
    }
    return base;
}

template <typename Bv>
void BvhTree<Bv>::ShrinkBuffers() {
    // Levels fill without gaps, as a node at depth d has a parent at d - 1. The first empty level
    // therefore marks the end of the used ones.
    const auto firstEmpty = std::find_if(levels.begin(), levels.end(), [](const std::vector<int>& l) { return l.empty(); });
    levels.erase(firstEmpty, levels.end());
    nodes.shrink_to_fit();
    childBoxes.shrink_to_fit();
    leaves.shrink_to_fit();
    elementIndices.shrink_to_fit();
    levels.shrink_to_fit();
    for (std::vector<int>& level : levels) level.shrink_to_fit();
}

// Compares element counts and nothing else: moved positions do not make the tree invalid, they
// call for a Refit.
template <typename Bv>
bool BvhTree<Bv>::IsValid() const {
    return object && object->GetNumElements() == int(elementIndices.size());
}

// Gathers the volume from the node's elements and not from its children, so it needs no other node
// to be up to date. The span holds at least one element.
template <typename Bv>
Bv BvhTree<Bv>::ComputeNodeBv(int i) const {
    const Node& node = nodes[size_t(i)];
    Bv bv = object->GetBv(elementIndices[size_t(node.elementBegin)]);
    for (int k = node.elementBegin + 1; k < node.elementEnd; ++k) bv = Combine(bv, object->GetBv(elementIndices[size_t(k)]));
    return bv;
}

template <typename Bv>
void BvhTree<Bv>::RefitNode(int i) {
    Node& node = nodes[size_t(i)];
    if constexpr (std::is_same_v<Bv, Aabb>) {
        if (node.isLeaf && !triangleBlocks.empty()) {
            // the packed corners give the same box as the elements' own, without their lookups
            PackLeaf(i);
            // Reads the blocks that PackLeaf has just rewritten; in the other order the box would
            // be that of the previous positions.
            node.bv = PackedLeafBox(i);
            SetChildBox(i);
            return;
        }
    }
    // An inner node trusts the volumes of its two children, so they have to be refitted before it.
    // Refit ensures this by working level by level.
    node.bv = node.isLeaf ? ComputeNodeBv(i) : Combine(nodes[size_t(node.left)].bv, nodes[size_t(node.right)].bv);
    // The closest search on boxes reads the copy in the parent's pair and not node.bv, so leaving
    // this out would prune with the old box.
    SetChildBox(i);
}

template <typename Bv>
Aabb BvhTree<Bv>::PackedLeafBox(int leaf) const {
    const Node& node = nodes[size_t(leaf)];
    const int first = leafFirstBlock[size_t(leaf)], end = first + (node.elementEnd - node.elementBegin + 7) / 8;
    Aabb box;
    box.min = box.max = {triangleBlocks[size_t(first)].corner[0][0][0], triangleBlocks[size_t(first)].corner[0][1][0],
                         triangleBlocks[size_t(first)].corner[0][2][0]};
    // every lane holds a triangle of the leaf (the last one repeated)
    for (int b = first; b < end; ++b)
        for (int j = 0; j < 3; ++j)
            for (int c = 0; c < 3; ++c)
                for (int l = 0; l < 8; ++l) {
                    const float x = triangleBlocks[size_t(b)].corner[j][c][l];
                    box.min[c] = std::min(box.min[c], x), box.max[c] = std::max(box.max[c], x);
                }
    return box;
}

// Copies the current corners and indices of a leaf into its blocks. The block range is fixed at
// construction, so a leaf can be packed again at any time without touching another leaf's blocks.
template <typename Bv>
void BvhTree<Bv>::PackLeaf(int leaf) {
    const Node& node = nodes[size_t(leaf)];
    // A leaf of 11 elements that starts at 20 runs with k = 20 and k = 28 and fills two blocks,
    // the second from 3 elements.
    for (int k = node.elementBegin, b = leafFirstBlock[size_t(leaf)]; k < node.elementEnd; k += 8, ++b) {
        TriangleBlock& block = triangleBlocks[size_t(b)];
        const Span<const int> elements(elementIndices.data() + k, size_t(std::min(8, node.elementEnd - k)));
        object->PackTriangles(elements, block.corner);
        // Spare lanes repeat the last index just as PackTriangles repeats its corners, so a lane's
        // distance and index belong together.
        for (int l = 0; l < 8; ++l) block.element[l] = elements[std::min(size_t(l), elements.size() - 1)];
    }
}

template <typename Bv>
void BvhTree<Bv>::FindClosestInLeaf(Vec4 p, const WalkEntry& leaf, int& best, float& bestDistanceSqr) const {
    // A b of zero or more means that the entry is a plain range of elementIndices, and the object
    // measures each element. Otherwise a is a block number.
    if (leaf.b >= 0) {
        for (int k = leaf.a; k < leaf.b; ++k) {
            const int e = elementIndices[size_t(k)];
            const float d = object->VGetDistanceSqr(p, e)[0];
            if (d < bestDistanceSqr) bestDistanceSqr = d, best = e;
        }
        return;
    }
    const Lanes3<Vec8> P{Vec8(p[0]), Vec8(p[1]), Vec8(p[2])};
    // Undoes SlotOf's coding b = -1 - blocks: with a = 10 and b = -3 the end is 10 + 3 - 1 = 12,
    // so blocks 10 and 11 are scanned.
    for (int b = leaf.a; b < leaf.a - leaf.b - 1; ++b) {
        const TriangleBlock& block = triangleBlocks[size_t(b)];
        Lanes3<Vec8> V[3];
        for (int j = 0; j < 3; ++j)
            V[j] = {Vec8::Load(block.corner[j][0]), Vec8::Load(block.corner[j][1]), Vec8::Load(block.corner[j][2])};
        const Vec8 d = TriangleDistanceSqrLanes(P, V[0], V[1], V[2]);
        if (!AnyLane(d < Vec8(bestDistanceSqr))) continue;
        alignas(32) float dl[8];
        d.Store(dl);
        // a leaf's elements ascend, so the first of equally close ones stays
        for (int l = 0; l < 8; ++l)
            if (dl[l] < bestDistanceSqr) bestDistanceSqr = dl[l], best = block.element[l];
    }
}

// Codes what the walk needs of a node in two integers, told apart by b: -1 is an inner node, below
// -1 a packed leaf, zero or more the end of a plain element range. A packed leaf of 11 elements
// has b = -1 - 2 = -3.
template <typename Bv>
void BvhTree<Bv>::SlotOf(int i, int& a, int& b) const {
    const Node& node = nodes[size_t(i)];
    if (!node.isLeaf) {
        a = i, b = -1;
    } else if (!triangleBlocks.empty()) {
        a = leafFirstBlock[size_t(i)], b = -1 - (node.elementEnd - node.elementBegin + 7) / 8;
    } else {
        a = node.elementBegin, b = node.elementEnd;
    }
}

template <typename Bv>
void BvhTree<Bv>::SetChildBox(int i) {
    if constexpr (std::is_same_v<Bv, Aabb>) {
        const Node& node = nodes[size_t(i)];
        if (node.parent < 0) return;
        // siblings write their own halves, so one refit level may run in parallel
        Aabb& box = childBoxes[size_t(node.parent)].box[nodes[size_t(node.parent)].left == i ? 0 : 1];
        box.min = node.bv.min;
        box.max = node.bv.max;
        int a = 0, b = 0;
        SlotOf(i, a, b);
        // The bits are stored unchanged and ChildEntries casts them back. Converting the value to
        // float would round integers above 16777216.
        box.minW = std::bit_cast<float>(a);
        box.maxW = std::bit_cast<float>(b);
    }
}

// Takes over the object's current positions without rebuilding. The split of elements over the
// nodes remains, so after large movements the results still hold but boxes may overlap more and
// searches visit more nodes.
template <typename Bv>
void BvhTree<Bv>::Refit() {
    // children first: each level's loop ends before the shallower one starts
    for (size_t d = levels.size(); d-- > 0;)
        ParallelForEach("RefitNode", levels[d], params.minRefitChunkSize, [this](int node) { RefitNode(node); });
}

// Reports each element whose bounding volume overlaps bv. That is a test of volumes, so a triangle
// may be reported though its surface misses bv. An element belongs to one leaf and is reported at
// most once.
template <typename Bv>
void BvhTree<Bv>::Query(const Bv& bv, const std::function<void(int)>& callback) const {
    if (!nodes.empty()) QueryNode(bv, 0, callback);
}

template <typename Bv>
void BvhTree<Bv>::QueryNode(const Bv& bv, int i, const std::function<void(int)>& callback) const {
    while (true) {
        const Node& node = nodes[size_t(i)];
        if (!Overlap(node.bv, bv)) return;
        if (node.isLeaf) {
            for (int k = node.elementBegin; k < node.elementEnd; ++k) {
                const int e = elementIndices[size_t(k)];
                if (Overlap(object->GetBv(e), bv)) callback(e);
            }
            return;
        }
        // The left child recurses while the right one continues in the loop, so the call depth
        // grows with left turns alone.
        QueryNode(bv, node.left, callback);
        i = node.right;
    }
}

// The first callback argument is an element of this tree, the second one of the other. Passing the
// tree itself yields both orders of a pair and also each element with itself, so the callback has
// to filter those.
template <typename Bv>
void BvhTree<Bv>::Intersect(const BvhTree& other, const std::function<void(int, int)>& callback) const {
    if (!nodes.empty() && !other.nodes.empty()) IntersectNodes(other, 0, 0, callback);
}

template <typename Bv>
void BvhTree<Bv>::IntersectNodes(const BvhTree& other, int i, int j, const std::function<void(int, int)>& callback) const {
    const Node& a = nodes[size_t(i)];
    const Node& b = other.nodes[size_t(j)];
    if (!Overlap(a.bv, b.bv)) return;
    if (a.isLeaf && b.isLeaf) {
        for (int p = a.elementBegin; p < a.elementEnd; ++p) {
            const int ea = elementIndices[size_t(p)];
            // Fetched once per outer element, as the inner loop compares it with the whole span of
            // b.
            const Bv va = object->GetBv(ea);
            for (int q = b.elementBegin; q < b.elementEnd; ++q) {
                const int eb = other.elementIndices[size_t(q)];
                if (Overlap(va, other.object->GetBv(eb))) callback(ea, eb);
            }
        }
    } else if (a.isLeaf) {
        // A leaf stays where it is while the other side descends, so trees of different depth
        // still reach all overlapping leaf pairs.
        IntersectNodes(other, i, b.left, callback);
        IntersectNodes(other, i, b.right, callback);
    } else if (b.isLeaf) {
        IntersectNodes(other, a.left, j, callback);
        IntersectNodes(other, a.right, j, callback);
    } else {
        IntersectNodes(other, a.left, b.left, callback);
        IntersectNodes(other, a.left, b.right, callback);
        IntersectNodes(other, a.right, b.left, callback);
        IntersectNodes(other, a.right, b.right, callback);
    }
}

template <typename Bv>
int BvhTree<Bv>::FindClosest(const NdArray<float, 3>& p, float* distanceSqr) const {
    return VFindClosest(Vec4::Set(p[0], p[1], p[2], 0), distanceSqr);
}

template <typename Bv>
int BvhTree<Bv>::VFindClosest(Vec4 p, float* distanceSqr) const {
    // a tree refused at construction has no element to return
    if (nodes.empty()) return -1;
    // Element 0 seeds the search, so there is a valid index and a distance to prune with from the
    // first node on. It also stays the answer when no element is strictly closer.
    int best = 0;
    float bestDistanceSqr = object->VGetDistanceSqr(p, 0)[0];
    FindClosestOnNode(0, p, best, bestDistanceSqr);
    // The distance is optional, so a null pointer is accepted here; the value is squared.
    if (distanceSqr) *distanceSqr = bestDistanceSqr;
    return best;
}

// Makes an entry from the node itself. It starts the walk, where there is no parent pair to read,
// and serves sphere trees throughout.
template <typename Bv>
typename BvhTree<Bv>::WalkEntry BvhTree<Bv>::EntryOf(int i, Vec4 p) const {
    WalkEntry entry{0, 0, LowerBoundSqr(nodes[size_t(i)].bv, FirstThreeLanes(p))};
    SlotOf(i, entry.a, entry.b);
    return entry;
}

template <typename Bv>
void BvhTree<Bv>::ChildEntries(int i, Vec4 p, WalkEntry (&children)[2]) const {
    if constexpr (std::is_same_v<Bv, Aabb>) {
        const Aabb(&box)[2] = childBoxes[size_t(i)].box;
        PairLowerBoundSqr(box, p, children[0].bound, children[1].bound);
        // Restores the slot integers that SetChildBox put into the fourth floats, so a step down a
        // box tree reads one pair and neither of the two child nodes.
        for (int c = 0; c < 2; ++c) children[c].a = std::bit_cast<int>(box[c].minW), children[c].b = std::bit_cast<int>(box[c].maxW);
    } else {
        children[0] = EntryOf(nodes[size_t(i)].left, p);
        children[1] = EntryOf(nodes[size_t(i)].right, p);
    }
}

template <typename Bv>
void BvhTree<Bv>::PrefetchEntry(const WalkEntry& entry) const {
    // a waiting node is mostly visited later: its line, or its block's first lines, start loading now
    if constexpr (std::is_same_v<Bv, Aabb>) {
        // Inner nodes load their child pair and packed leaves all lines of their first block. A
        // plain element range has b of zero or more and is not prefetched.
        if (entry.b == -1) {
            _mm_prefetch(reinterpret_cast<const char*>(&childBoxes[size_t(entry.a)]), _MM_HINT_T0);
        } else if (entry.b < -1) {
            const char* block = reinterpret_cast<const char*>(&triangleBlocks[size_t(entry.a)]);
            for (int line = 0; line < int(sizeof(TriangleBlock)); line += 64) _mm_prefetch(block + line, _MM_HINT_T0);
        }
    }
}

template <typename Bv>
void BvhTree<Bv>::FindClosestOnNode(int i, Vec4 p, int& best, float& bestDistanceSqr) const {
    // nearer child first, the other one waits with its bound; one entry per level at most
    constexpr size_t kLocal = 64;
    WalkEntry local[kLocal];
    // Each step down leaves one sibling waiting, so the number of levels bounds the stack. Trees
    // of up to 64 levels use the local array and allocate nothing.
    std::vector<WalkEntry> deep(levels.size() > kLocal ? levels.size() : 0);
    WalkEntry* stack = deep.empty() ? local : deep.data();
    int top = 0;
    WalkEntry entry = EntryOf(i, p);
    while (true) {
        // Tested again when an entry leaves the stack, because the best distance may have shrunk
        // while it waited: a node pushed with bound 9 is dropped once an element at 4 is known. An
        // equal bound is dropped too, as it cannot hold anything strictly closer.
        if (entry.bound < bestDistanceSqr) {
            if (entry.b != -1) {
                FindClosestInLeaf(p, entry, best, bestDistanceSqr);
            } else {
                WalkEntry children[2];
                ChildEntries(entry.a, p, children);
                // ties go left, as the plain depth-first walk went
                const int nearer = children[1].bound < children[0].bound ? 1 : 0;
                PrefetchEntry(children[1 - nearer]);
                stack[top++] = children[1 - nearer];
                entry = children[nearer];
                continue;
            }
        }
        if (top == 0) return;
        entry = stack[--top];
    }
}

template <typename Bv>
Span<const int> BvhTree<Bv>::GetElements(const Node& node) const {
    // The max turns a node whose end lies before its begin into an empty span, where the plain
    // difference would wrap to a huge size.
    return {elementIndices.data() + node.elementBegin, size_t(std::max(node.elementBegin, node.elementEnd) - node.elementBegin)};
}

// The member definitions are in this source file, so other translation units can link against just
// the combinations listed here. Another volume or mesh type needs its own line, and the mesh
// objects exist for boxes alone because their GetBv returns an Aabb.
template class BvhTree<Aabb>;
template class BvhTree<Sphere>;
template class PointSetBvhObject<Aabb>;
template class PointSetBvhObject<Sphere>;
template class MeshBvhObject<Aabb, TriangularMesh, 3>;
template class MeshBvhObject<Aabb, TetrahedralMesh, 4>;
template class TriangularMeshBvhObject<Aabb>;
template class TetrahedralMeshBvhObject<Aabb>;

}  // namespace tavik
