#include <tavik_core/geometry/bvh_tree.h>
#include <tavik_core/geometry/tetrahedral_mesh.h>
#include <tavik_core/geometry/triangular_mesh.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/parallel_for.h>

#include <tavik_core/geometry/vec3.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavik {

using geometry_detail::Cross;
using geometry_detail::Dot;
using geometry_detail::Sub;
using geometry_detail::Vec3;

namespace {

using Vec4 = Simd<float, 4>;

Vec4 ToVec4(const Vec3& v) { return Vec4::Set(v[0], v[1], v[2], 0); }

float TriangleDistanceSqr(const Vec3& P, const Vec3& A, const Vec3& B, const Vec3& C) {
    const Vec3 V[3] = {A, B, C};
    const Vec3 e[3] = {Sub(B, A), Sub(C, B), Sub(A, C)};
    const Vec3 n = Cross(e[0], e[1]);
    bool outside = false;
    float best = std::numeric_limits<float>::infinity();
    for (int k = 0; k < 3; ++k) {
        if (!(Dot(Sub(P, V[k]), Cross(e[k], n)) > 0)) continue;
        outside = true;
        const Vec3& next = V[(k + 1) % 3];
        // q = s v_k + (1 - s) v_k+1, the clamped foot of p on the edge
        const float s = std::clamp(Dot(Sub(next, P), e[k]) / std::max(Dot(e[k], e[k]), geometry_detail::kTinyLength), 0.0f, 1.0f);
        const Vec3 q = geometry_detail::Add(geometry_detail::Scale(V[k], s), geometry_detail::Scale(next, 1.0f - s));
        const float d = geometry_detail::LengthSqr(Sub(P, q));
        if (d < best) best = d;
    }
    if (outside) return best;
    const float h = Dot(Sub(P, A), n) / std::sqrt(Dot(n, n));
    return h * h;
}

// element box of either volume kind
Aabb BoxOf(const Aabb& b) { return b; }
Aabb BoxOf(const Sphere& s) {
    Aabb b;
    for (int k = 0; k < 3; ++k) b.min[k] = s.center[k] - s.radius, b.max[k] = s.center[k] + s.radius;
    return b;
}
float KeyOf(const Aabb& b, int axis) { return (b.min[axis] + b.max[axis]) / 2; }
float KeyOf(const Sphere& s, int axis) { return s.center[axis]; }

void Grow(Aabb& u, const Aabb& b) {
    for (int k = 0; k < 3; ++k) u.min[k] = std::min(u.min[k], b.min[k]), u.max[k] = std::max(u.max[k], b.max[k]);
}

// the smallest sphere of the two, or the sphere around both
Sphere Merge(const Sphere& S, const Sphere& T) {
    const Vec3 v = Sub(S.center, T.center);
    const float d = std::sqrt(Dot(v, v));
    if (S.radius - T.radius - d >= 0) return S;
    if (T.radius - S.radius - d >= 0) return T;
    Sphere m;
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
Sphere NodeBvFromBox(const Aabb& u, const Sphere*) {
    Sphere s;
    const Vec3 diag = Sub(u.max, u.min);
    for (int k = 0; k < 3; ++k) s.center[k] = (u.min[k] + u.max[k]) / 2;
    s.radius = std::sqrt(Dot(diag, diag)) / 2;
    return s;
}

bool Overlap(const Aabb& a, const Aabb& b) {
    for (int k = 0; k < 3; ++k)
        if (!(a.min[k] <= b.max[k] && b.min[k] <= a.max[k])) return false;
    return true;
}
bool Overlap(const Sphere& a, const Sphere& b) {
    const float r = a.radius + b.radius;
    return r * r >= geometry_detail::LengthSqr(Sub(a.center, b.center));
}

// signed lower bound of the squared distance from p to the volume, negative inside
float LowerBoundSqr(const Aabb& b, const Vec3& p) {
    float outside = 0, m = -std::numeric_limits<float>::infinity();
    for (int k = 0; k < 3; ++k) {
        const float q = std::fabs(p[k] - (b.min[k] + b.max[k]) / 2) - (b.max[k] - b.min[k]) / 2;
        outside += q > 0 ? q * q : 0;
        m = std::max(m, q);
    }
    if (m > 0) m = 0;
    return outside - m * m;
}
float LowerBoundSqr(const Sphere& s, const Vec3& p) {
    const float t = std::sqrt(geometry_detail::LengthSqr(Sub(p, s.center))) - s.radius;
    return t * std::fabs(t);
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

Vec4 VDistancePointTetrahedronSqr(const Vec4& p, const Vec4& x0, const Vec4& x1, const Vec4& x2, const Vec4& x3) {
    const Vec3 P = FirstThreeLanes(p), X[4] = {FirstThreeLanes(x0), FirstThreeLanes(x1), FirstThreeLanes(x2), FirstThreeLanes(x3)};
    const NdArray<float, 4> lambda = geometry_detail::TetBarycentric(X[0], X[1], X[2], X[3], P);
    if (geometry_detail::AllNonNegative(lambda)) return Vec4(0.0f);
    // the face opposite node k, wound outward
    static constexpr int kOpposite[4][3] = {{1, 3, 2}, {0, 2, 3}, {0, 3, 1}, {0, 1, 2}};
    float best = std::numeric_limits<float>::infinity();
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
    return Vec4(geometry_detail::LengthSqr(Sub(FirstThreeLanes(p), _points[size_t(element)])));
}

template <typename Bv, typename Mesh, int kCorners>
void MeshBvhObject<Bv, Mesh, kCorners>::Initialize(const std::shared_ptr<const Mesh>& mesh,
                                                   Span<const NdArray<float, 3>> coordinates) {
    TAVIK_CHECK(mesh != nullptr, "Invalid mesh pointer");
    if (!mesh) return;
    TAVIK_CHECK(coordinates.empty() || int(coordinates.size()) == mesh->GetNumNodes(), "Invalid coordinates");
    _mesh = mesh;
    _coordinates = PositionsOf(coordinates, mesh->GetCoordinates());
}
template <typename Bv, typename Mesh, int kCorners>
int MeshBvhObject<Bv, Mesh, kCorners>::GetNumElements() const {
    return _mesh->GetNumElements();
}
template <typename Bv, typename Mesh, int kCorners>
const NdArray<float, 3>& MeshBvhObject<Bv, Mesh, kCorners>::Corner(int element, int j) const {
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

template <typename Bv>
Vec4 TetrahedralMeshBvhObject<Bv>::VGetDistanceSqr(Vec4 p, int element) const {
    return VDistancePointTetrahedronSqr(p, ToVec4(this->Corner(element, 0)), ToVec4(this->Corner(element, 1)),
                                        ToVec4(this->Corner(element, 2)), ToVec4(this->Corner(element, 3)));
}

template <typename Bv>
BvhTree<Bv>::BvhTree(const BvhObject<Bv>* object_, const BvhTreeParams& params_) : object(object_), params(params_) {
    TAVIK_CHECK(object, "Invalid BVH object supplied");
    if (!object) return;
    TAVIK_CHECK(object->GetNumElements() > 0, "Cannot build BVH tree from empty object.");
    TAVIK_CHECK((dynamic_cast<PointSetBvhObject<Bv> const*>(object) == nullptr) ||
                    (params.splittingAlgorithm != BvhSplittingAlgorithm::TopDown_AreaWeightedMean),
                "PointSetBvhObject does not support area-weighted splitting. Use BvhSplitting::AlgorithmTopDown_Mean instead.");
    if (object->GetNumElements() <= 0 || params.maxDepth < 1) return;
    levels.resize(size_t(params.maxDepth));
    elementIndices.resize(size_t(object->GetNumElements()));
    for (size_t i = 0; i < elementIndices.size(); ++i) elementIndices[i] = int(i);
    BuildNode(-1, elementIndices, 0);
    ShrinkBuffers();
}

template <typename Bv>
int BvhTree<Bv>::BuildNode(int parent, Span<int> elements, int depth) {
    const int index = int(nodes.size());
    const int c = int(elements.size());
    Node node;
    node.parent = parent;
    node.elementBegin = int(elements.data() - elementIndices.data());
    node.elementEnd = node.elementBegin + c;
    nodes.push_back(node);
    levels[size_t(depth)].push_back(index);

    const auto bvOf = [&](int e) { return object->GetBv(e); };
    if (uint64_t(c) > params.maxLeafSize && depth + 1 < params.maxDepth) {
        const bool areaWeighted = params.splittingAlgorithm == BvhSplittingAlgorithm::TopDown_AreaWeightedMean;
        Aabb U;
        Vec3 weighted{};
        float weightSum = 0;
        for (int i = 0; i < c; ++i) {
            const Aabb b = BoxOf(bvOf(elements[size_t(i)]));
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
        const Vec3 ext = Sub(U.max, U.min);
        const int axis = ext[2] > std::max(ext[0], ext[1]) ? 2 : ext[1] > ext[0] ? 1 : 0;
        // zero total area leaves the mean undefined: nothing compares below it
        const float s = weighted[axis] / weightSum;
        // the bidirectional partition by key < s: equal and NaN keys go right
        int f = 0, b = c;
        while (true) {
            while (f != b && KeyOf(bvOf(elements[size_t(f)]), axis) < s) ++f;
            if (f == b) break;
            --b;
            while (b != f && !(KeyOf(bvOf(elements[size_t(b)]), axis) < s)) --b;
            if (b == f) break;
            std::swap(elements[size_t(f)], elements[size_t(b)]);
            ++f;
            if (f == b) break;
        }
        int leftCount = f;
        if (leftCount == 0 || leftCount == c) leftCount = c / 2;
        nodes[size_t(index)].bv = NodeBvFromBox(U, static_cast<const Bv*>(nullptr));
        const int left = BuildNode(index, elements.subspan(0, size_t(leftCount)), depth + 1);
        nodes[size_t(index)].left = left;
        const int right = BuildNode(index, elements.subspan(size_t(leftCount)), depth + 1);
        nodes[size_t(index)].right = right;
    } else {
        Bv bv = bvOf(elements[0]);
        for (int i = 1; i < c; ++i) bv = Combine(bv, bvOf(elements[size_t(i)]));
        nodes[size_t(index)].isLeaf = true;
        nodes[size_t(index)].bv = bv;
        leaves.push_back(index);
        std::sort(elements.begin(), elements.end());
    }
    return index;
}

template <typename Bv>
void BvhTree<Bv>::ShrinkBuffers() {
    const auto firstEmpty = std::find_if(levels.begin(), levels.end(), [](const std::vector<int>& l) { return l.empty(); });
    levels.erase(firstEmpty, levels.end());
    nodes.shrink_to_fit();
    leaves.shrink_to_fit();
    elementIndices.shrink_to_fit();
    levels.shrink_to_fit();
    for (std::vector<int>& level : levels) level.shrink_to_fit();
}

template <typename Bv>
bool BvhTree<Bv>::IsValid() const {
    return object && object->GetNumElements() == int(elementIndices.size());
}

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
    node.bv = node.isLeaf ? ComputeNodeBv(i) : Combine(nodes[size_t(node.left)].bv, nodes[size_t(node.right)].bv);
}

template <typename Bv>
void BvhTree<Bv>::Refit() {
    // children first: each level's loop ends before the shallower one starts
    for (size_t d = levels.size(); d-- > 0;)
        ParallelForEach("RefitNode", levels[d], params.minRefitChunkSize, [this](int node) { RefitNode(node); });
}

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
        QueryNode(bv, node.left, callback);
        i = node.right;
    }
}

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
            const Bv va = object->GetBv(ea);
            for (int q = b.elementBegin; q < b.elementEnd; ++q) {
                const int eb = other.elementIndices[size_t(q)];
                if (Overlap(va, other.object->GetBv(eb))) callback(ea, eb);
            }
        }
    } else if (a.isLeaf) {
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
    int best = 0;
    float bestDistanceSqr = object->VGetDistanceSqr(p, 0)[0];
    FindClosestOnNode(0, p, best, bestDistanceSqr);
    if (distanceSqr) *distanceSqr = bestDistanceSqr;
    return best;
}

template <typename Bv>
void BvhTree<Bv>::FindClosestOnNode(int i, Vec4 p, int& best, float& bestDistanceSqr) const {
    const Vec3 P = FirstThreeLanes(p);
    while (true) {
        const Node& node = nodes[size_t(i)];
        if (!(LowerBoundSqr(node.bv, P) < bestDistanceSqr)) return;
        if (node.isLeaf) {
            for (int k = node.elementBegin; k < node.elementEnd; ++k) {
                const int e = elementIndices[size_t(k)];
                const float d = object->VGetDistanceSqr(p, e)[0];
                if (d < bestDistanceSqr) bestDistanceSqr = d, best = e;
            }
            return;
        }
        FindClosestOnNode(node.left, p, best, bestDistanceSqr);
        i = node.right;
    }
}

template <typename Bv>
Span<const int> BvhTree<Bv>::GetElements(const Node& node) const {
    return {elementIndices.data() + node.elementBegin, size_t(std::max(node.elementBegin, node.elementEnd) - node.elementBegin)};
}

template class BvhTree<Aabb>;
template class BvhTree<Sphere>;
template class PointSetBvhObject<Aabb>;
template class PointSetBvhObject<Sphere>;
template class MeshBvhObject<Aabb, TriangularMesh, 3>;
template class MeshBvhObject<Aabb, TetrahedralMesh, 4>;
template class TriangularMeshBvhObject<Aabb>;
template class TetrahedralMeshBvhObject<Aabb>;

}  // namespace tavik
