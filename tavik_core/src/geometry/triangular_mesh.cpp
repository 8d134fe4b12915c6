/*
 * Builds a surface mesh from node positions and corner triples, then derives edges, normals and
 * neighbour structures from it. The constructor fills the edge list, areas, normals and centroid
 * that the methods later read. Node normals, edge normals and the flux check start from
 * per-triangle normals, whose direction follows the order of the corners. EnsureOutwardNormals is
 * the method here that rewrites stored winding and normals, so a half-edge structure or bending
 * graph generated before it still describes the old winding. The free functions weld vertices, lay
 * out a flat grid, map edges to triangles and test whether a surface is closed.
 */
#include <tavik_core/geometry/triangular_mesh.h>
#include <tavik_core/geometry/surface_closure.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/log.h>
#include <tavik_core/utils/parallel_for.h>

#include <tavik_core/geometry/vec3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <unordered_map>

namespace tavik {

using Vec3 = geometry_detail::Vec3;

namespace {

// Views the corner triples as one run of ints. The span must not be empty, because its first
// element is dereferenced; the constructor passes an empty span itself in that case.
Span<const int> Flat(Span<const NdArray<int, 3>> triangles) { return {triangles.data()->data(), 3 * triangles.size()}; }

// h = (x1 - x0) x (x2 - x0) / 2: area |h|, unit normal h / (|h| + tiny)
void AreaAndNormal(const Vec3& x0, const Vec3& x1, const Vec3& x2, float& area, Vec3& normal) {
    using geometry_detail::Cross, geometry_detail::Dot, geometry_detail::Sub;
    const Vec3 h = geometry_detail::Scale(Cross(Sub(x1, x0), Sub(x2, x0)), 0.5f);
    area = std::sqrt(Dot(h, h));
    // The tiny term keeps the division finite: a triangle with zero area gets a zero normal
    // instead of NaN.
    const float d = area + geometry_detail::kTinyLength;
    normal = {h[0] / d, h[1] / d, h[2] / d};
}

}  // namespace

// Edges are keyed with the smaller node first, so both directions count as one edge, and the map's
// order becomes the order of _edges. Triangles {0,1,2} and {1,3,2} give five edges; {1,2} is
// counted twice, and the other four are boundary edges.
TriangularMesh::TriangularMesh(Span<const NdArray<float, 3>> coordinates, Span<const NdArray<int, 3>> triangles)
    : SimplicialMesh(coordinates, triangles.size() ? Flat(triangles) : Span<const int>{}, 3) {
    std::map<NdArray<int, 2>, int, Int2Less> edgeCounts;
    for (const NdArray<int, 3>& t : triangles) {
        const int pairs[3][2] = {{t[0], t[1]}, {t[0], t[2]}, {t[1], t[2]}};
        for (const auto& p : pairs) ++edgeCounts[{std::min(p[0], p[1]), std::max(p[0], p[1])}];
    }
    _edges.reserve(edgeCounts.size());
    for (const auto& [edge, count] : edgeCounts) {
        _edges.push_back(edge);
        // An edge used by three or more triangles is listed like an interior one; only a count of
        // exactly one makes it boundary.
        if (count == 1) _boundaryEdges.push_back(edge);
    }
    _edgesActiveNodes.reserve(_edges.size());
    for (const NdArray<int, 2>& e : _edges) _edgesActiveNodes.push_back({_nodeToActiveNode.at(e[0]), _nodeToActiveNode.at(e[1])});
    _numFaces = int(triangles.size());
    _nodesPerFace = 3;
    _numTetrahedra = 0;
    _boundaryNodes = FindBoundaryNodes(_coordinates.size(), _boundaryEdges);

    _elementNormals.resize(triangles.size());
    _elementMeasures.resize(triangles.size());
    for (size_t t = 0; t < triangles.size(); ++t)
        AreaAndNormal(_coordinates[size_t(triangles[t][0])], _coordinates[size_t(triangles[t][1])],
                      _coordinates[size_t(triangles[t][2])], _elementMeasures[t], _elementNormals[t]);
    for (float a : _elementMeasures) _totalMeasure += a;
    // The centroid weighs element centroids by area, so the measures and their sum have to be
    // complete before this.
    _centroid = geometry_detail::WeightedCentroid(_elementCentroids, _elementMeasures, _totalMeasure);
}

bool TriangularMesh::HasSameBits(const TriangularMesh& other) const {
    return SimplicialMesh::HasSameBits(other) && SameBits(_elementNormals, other._elementNormals);
}

// Treats nodes as a flat run of floats, three per node, so that ranges can be added in parallel.
// The length comes from out, so the displacements must hold at least as many nodes. Each entry
// depends on its own index alone, which makes the chunk boundaries irrelevant to the result.
void TriangularMesh::ComputeNodeCoordinates(Span<const NdArray<float, 3>> displacements, Span<NdArray<float, 3>> out) const {
    if (out.empty()) return;
    const float* x = reinterpret_cast<const float*>(_coordinates.data());
    const float* u = reinterpret_cast<const float*>(displacements.data());
    float* y = reinterpret_cast<float*>(out.data());
    ParallelForRange("Add", 0, int(3 * out.size()), 8192, detail::kNoMaxChunk, [&](int first, int last) {
        for (int i = first; i < last; ++i) y[i] = x[i] + u[i];
    });
}

// Uses the given positions with the stored connectivity and leaves the stored normals alone. A
// non-empty out needs one entry per triangle; the area is computed along the way and dropped.
void TriangularMesh::ComputeElementNormals(Span<const NdArray<float, 3>> x, Span<NdArray<float, 3>> out) const {
    if (_elementConnectivity.size() < 3 || out.size() == 0) return;
    const size_t numTriangles = _elementConnectivity.size() / 3;
    float area;
    for (size_t t = 0; t < numTriangles; ++t)
        AreaAndNormal(x[size_t(_elementConnectivity[3 * t])], x[size_t(_elementConnectivity[3 * t + 1])],
                      x[size_t(_elementConnectivity[3 * t + 2])], area, out[t]);
}

// Sums the triangle normals at each node, weighted by the triangle's angle at that node, then
// normalises. Angle weights keep the result independent of how a flat region is cut into
// triangles. A node without triangles ends with a zero normal.
void TriangularMesh::ComputeNodeNormals(Span<const NdArray<float, 3>> x, Span<const NdArray<float, 3>> elementNormals,
                                        Span<NdArray<float, 3>> out) const {
    using geometry_detail::Dot, geometry_detail::Sub;
    for (size_t i = 0; i < _coordinates.size(); ++i) out[i] = {0, 0, 0};
    const size_t numTriangles = _elementConnectivity.size() / 3;
    for (size_t t = 0; t < numTriangles; ++t) {
        const int a = _elementConnectivity[3 * t], b = _elementConnectivity[3 * t + 1], c = _elementConnectivity[3 * t + 2];
        const Vec3 ab = Sub(x[size_t(b)], x[size_t(a)]), ac = Sub(x[size_t(c)], x[size_t(a)]), bc = Sub(x[size_t(c)], x[size_t(b)]);
        const float lab = std::sqrt(Dot(ab, ab)) + geometry_detail::kTinyLength, lac = std::sqrt(Dot(ac, ac)) + geometry_detail::kTinyLength,
                    lbc = std::sqrt(Dot(bc, bc)) + geometry_detail::kTinyLength;
        // corner angles; the third closes the sum to pi
        const float alpha = std::acos(std::clamp(Dot(ab, ac) / (lab * lac), -1.0f, 1.0f));
        // The angle at b lies between b-a reversed and c-b, hence the minus sign. Clamping matters
        // because rounding can push a cosine slightly past 1, where acos returns NaN.
        const float beta = std::acos(std::clamp(-Dot(ab, bc) / (lab * lbc), -1.0f, 1.0f));
        const float gamma = 3.1415927f - alpha - beta;
        const Vec3& n = elementNormals[t];
        for (int k = 0; k < 3; ++k) {
            out[size_t(a)][k] = std::fma(alpha, n[k], out[size_t(a)][k]);
            out[size_t(b)][k] = std::fma(beta, n[k], out[size_t(b)][k]);
            out[size_t(c)][k] = std::fma(gamma, n[k], out[size_t(c)][k]);
        }
    }
    for (size_t i = 0; i < _coordinates.size(); ++i) {
        const float d = std::sqrt(Dot(out[i], out[i])) + geometry_detail::kTinyLength;
        out[i] = {out[i][0] / d, out[i][1] / d, out[i][2] / d};
    }
}

void TriangularMesh::ComputeNodeNormals(Span<NdArray<float, 3>> out) const { ComputeNodeNormals(_coordinates, _elementNormals, out); }

// Casts a ray from each triangle's centroid along its normal and counts the other triangles it
// hits. On a closed surface an odd count means that the normal points inwards. Every triangle is
// tested against every other, so the cost grows with the square of their number.
void TriangularMesh::EnsureOutwardNormals() {
    using geometry_detail::Dot, geometry_detail::Sub;
    const size_t T = _elementConnectivity.size() / 3;
    struct Frame {
        Vec3 x0, e1, e2;
        float D, E, F, G, d;
    };
    std::vector<Frame> frames(T);
    for (size_t j = 0; j < T; ++j) {
        Frame& f = frames[j];
        f.x0 = _coordinates[size_t(_elementConnectivity[3 * j])];
        f.e1 = Sub(_coordinates[size_t(_elementConnectivity[3 * j + 1])], f.x0);
        f.e2 = Sub(_coordinates[size_t(_elementConnectivity[3 * j + 2])], f.x0);
        f.D = Dot(f.e1, f.e1), f.E = Dot(f.e1, f.e2), f.F = Dot(f.e2, f.e2);
        // D, E, F are the dot products of the two edge vectors and G is their determinant. They
        // are computed once per triangle because the pair loop below reads them for every ray.
        f.G = f.D * f.F - f.E * f.E;
        f.d = -Dot(_elementNormals[j], _elementCentroids[j]);
    }
    // parity of the crossings of the ray from each centroid along its normal, before any flip
    std::vector<bool> flip(T, false);
    for (size_t i = 0; i < T; ++i) {
        const Vec3& c = _elementCentroids[i];
        const Vec3& n = _elementNormals[i];
        int crossings = 0;
        for (size_t j = 0; j < T; ++j) {
            if (j == i) continue;
            const Frame& f = frames[j];
            const Vec3& nj = _elementNormals[j];
            const float nn = Dot(nj, n);
            // A ray almost parallel to the plane has no usable intersection, and a degenerate
            // triangle with a zero normal is dropped here too, before the division by G.
            if (std::fabs(nn) < 1e-9f) continue;
            // Solves nj · (c + t n) + d = 0 for the distance t along the ray; negative values lie
            // behind the centroid.
            const float t = -(Dot(nj, c) + f.d) / nn;
            if (t < 0) continue;
            const Vec3 w = Sub(geometry_detail::Add(c, geometry_detail::Scale(n, t)), f.x0);
            const float b1 = Dot(f.e1, w), b2 = Dot(f.e2, w);
            // Solves D u + E v = b1 and E u + F v = b2 for the hit point's coordinates along e1
            // and e2. With unit perpendicular edges, b1 = 0.2 and b2 = 0.3 give u = 0.2 and v =
            // 0.3, which is inside.
            const float u = (f.F * b1 - f.E * b2) / f.G, v = (-f.E * b1 + f.D * b2) / f.G;
            if (u > 0 && v > 0 && u + v <= 1) ++crossings;
        }
        flip[i] = crossings % 2 == 1;
    }
    // the active-node connectivity keeps the same winding as the node connectivity
    for (size_t i = 0; i < T; ++i) {
        if (!flip[i]) continue;
        _elementNormals[i] = geometry_detail::Scale(_elementNormals[i], -1.0f);
        // Exchanging two corners reverses the cross product, so normals recomputed from the
        // connectivity agree with the negated one: {4,7,9} becomes {4,9,7}.
        std::swap(_elementConnectivity[3 * i + 1], _elementConnectivity[3 * i + 2]);
        std::swap(_elementConnectivityActiveNodes[3 * i + 1], _elementConnectivityActiveNodes[3 * i + 2]);
    }
}

// Area-weighted normals of a closed, consistently wound surface sum to zero, so a remainder hints
// at holes or mixed winding. A lone triangle of area 0.5 leaves 0.5. This only logs, and the limit
// is absolute, so it depends on the mesh's units.
void TriangularMesh::CheckMeshFlux() const {
    using geometry_detail::Dot;
    Vec3 flux{};
    for (size_t t = 0; t < _elementNormals.size(); ++t)
        flux = geometry_detail::Add(flux, geometry_detail::Scale(_elementNormals[t], _elementMeasures[t]));
    const float magnitude = std::sqrt(Dot(flux, flux));
    // Written as a negated comparison so that a NaN flux also triggers the warning.
    if (!(magnitude < 1e-5f)) TAVIK_LOG(LogChannel::Warning, "Triangle mesh has non-zero residual flux %.9g\n", double(magnitude));
}

// Merges vertices that WeldedNodes maps to the same representative and renumbers the triangles.
// The result is null when nothing was merged, and also when merging makes two corners of a
// triangle coincide, so callers have to handle null.
std::shared_ptr<TriangularMesh> TriangularMeshFromClusteredVertices(Span<const NdArray<float, 3>> vertices,
                                                                    Span<const NdArray<int, 3>> triangles,
                                                                    float tolerance) {
    const std::vector<int> welded = WeldedNodes(vertices, tolerance);
    // each representative's place among the kept nodes, in their order
    std::vector<int> vertexCluster(vertices.size());
    std::vector<NdArray<float, 3>> positions;
    for (size_t i = 0; i < vertices.size(); ++i) {
        if (welded[i] == int(i)) {
            vertexCluster[i] = int(positions.size());
            positions.push_back(vertices[i]);
        } else {
            // The representative must come earlier in the list, since its new number is read here.
            // With welded = {0,1,0,3} the new numbers are {0,1,0,2}.
            vertexCluster[i] = vertexCluster[size_t(welded[i])];
        }
    }
    if (positions.size() == vertices.size()) return {};
    std::vector<NdArray<int, 3>> remapped(triangles.size());
    for (size_t t = 0; t < triangles.size(); ++t) {
        NdArray<int, 3>& r = remapped[t];
        for (int k = 0; k < 3; ++k) r[k] = vertexCluster[size_t(triangles[t][k])];
        if (r[0] == r[1] || r[1] == r[2] || r[0] == r[2]) return {};
    }
    return std::make_shared<TriangularMesh>(positions, remapped);
}

// Lays a grid of n[0] by n[1] cells, centred on the origin, in the plane perpendicular to axis.
// Taking the other two axes in cyclic order makes the normals point along +axis for positive
// sizes.
std::pair<std::vector<NdArray<float, 3>>, std::vector<NdArray<int, 3>>> UniformSquareTriangularMeshData(
    NdArray<int, 2> n, NdArray<float, 2> size, int axis) {
    std::pair<std::vector<NdArray<float, 3>>, std::vector<NdArray<int, 3>>> result;
    TAVIK_CHECK(n[0] > 0 && n[1] > 0, "Invalid number of elements");
    TAVIK_CHECK(axis >= 0 && axis < 3, "Invalid axis");
    // Repeats the checked conditions so that bad arguments yield empty lists even if execution
    // continues past the checks.
    if (!(n[0] > 0 && n[1] > 0 && axis >= 0 && axis < 3)) return result;
    const int a = (axis + 1) % 3, b = (axis + 2) % 3, r = n[0] + 1;
    auto& [vertices, triangles] = result;
    vertices.resize(size_t(r * (n[1] + 1)));
    for (int j = 0; j <= n[1]; ++j)
        for (int i = 0; i <= n[0]; ++i) {
            NdArray<float, 3>& v = vertices[size_t(i + j * r)];
            v = {0, 0, 0};
            v[a] = size[0] * (float(i) / float(n[0]) - 0.5f);
            v[b] = size[1] * (float(j) / float(n[1]) - 0.5f);
        }
    triangles.resize(size_t(2 * n[0] * n[1]));
    for (int j = 0; j < n[1]; ++j)
        for (int i = 0; i < n[0]; ++i) {
            const int d = i + j * r, t = 2 * (i + j * n[0]);
            // Both triangles run along the diagonal d+1 to d+r in opposite directions, so their
            // winding agrees. For n = {2,1}, r is 3 and cell i = 1, j = 0 gives {1,2,4} and
            // {2,5,4}.
            triangles[size_t(t)] = {d, d + 1, d + r};
            triangles[size_t(t + 1)] = {d + 1, d + r + 1, d + r};
        }
    return result;
}


// Half-edge 3t+k runs from corner k of triangle t to the next corner, and -1 marks an absent link.
// Triangles {0,1,2} and {2,1,3} share edge 1-2: half-edges 1 and 3 are twins, and edges[1] is
// {1,3}.
HalfEdgeStructure TriangularMesh::GenerateHalfEdgeStructure() const {
    const int T = int(_elementConnectivity.size()) / 3;
    HalfEdgeStructure hes;
    hes.faceHalfEdges.assign(size_t(T), -1);
    hes.vertexHalfEdges.assign(_coordinates.size(), -1);
    hes.edges.reserve(_edges.size());
    hes.halfEdges.reserve(size_t(3 * T));
    // directed (from, to) -> half-edge; a directed edge met twice keeps the later one
    std::map<NdArray<int, 2>, int, Int2Less> directed;
    // All directed edges are registered before any linking, because a twin may belong to a
    // triangle with a higher number.
    for (int t = 0; t < T; ++t)
        for (int k = 0; k < 3; ++k) {
            const NdArray<int, 3> a = GetTriangle(t);
            directed[{a[k], a[(k + 1) % 3]}] = 3 * t + k;
            hes.halfEdges.push_back({-1, a[(k + 1) % 3], t, -1, -1});
        }
    std::map<NdArray<int, 2>, int, Int2Less> undirected;
    for (int t = 0; t < T; ++t) {
        const NdArray<int, 3> a = GetTriangle(t);
        for (int k = 0; k < 3; ++k) {
            const int v = a[k], n = a[(k + 1) % 3];
            // the triangle's own half-edge, so that its loop stays closed even when another
            // triangle shares the directed edge (inconsistent winding, a duplicate)
            const int h = 3 * t + k;
            HalfEdge& he = hes.halfEdges[size_t(h)];
            he.next = 3 * t + (k + 1) % 3;
            const auto twin = directed.find({n, v});
            const int m = twin == directed.end() ? -1 : twin->second;
            he.twin = m;
            if (hes.faceHalfEdges[size_t(t)] == -1) hes.faceHalfEdges[size_t(t)] = h;
            if (hes.vertexHalfEdges[size_t(v)] == -1) hes.vertexHalfEdges[size_t(v)] = h;
            const auto [it, isNew] = undirected.try_emplace({std::min(v, n), std::max(v, n)}, int(hes.edges.size()));
            // a half-edge met after its edge (a third triangle on it, or a shared direction)
            // still carries the edge
            if (!isNew) {
                if (he.edge == -1) he.edge = it->second;
                continue;
            }
            he.edge = it->second;
            // The twin receives the edge number now; when its own turn comes the edge is no longer
            // new, so no second entry is added.
            if (m != -1) hes.halfEdges[size_t(m)].edge = it->second;
            hes.edges.push_back({h, m});
        }
    }
    return hes;
}

// A mesh without half-edges counts as closed. Two triangles that run along an edge in the same
// direction find no twin there, so they fail this test although they pass the edge-map version.
bool IsMeshClosed(const HalfEdgeStructure& hes) {
    return std::none_of(hes.halfEdges.begin(), hes.halfEdges.end(), [](const HalfEdge& he) { return he.twin == -1; });
}

bool IsMeshClosed(const EdgeToElementsMap& edgeToElements) {
    return std::all_of(edgeToElements.begin(), edgeToElements.end(), [](const auto& entry) { return entry.second.size() >= 2; });
}

// Triangles are visited in ascending order, so each edge's list is ascending too; the bending
// stencil relies on that to pick the lowest-numbered neighbour.
EdgeToElementsMap GenerateEdgeToElementsMap(const Span<const NdArray<int, 3>>& triangles) {
    EdgeToElementsMap map;
    const int T = int(triangles.size());
    for (int i = 0; i < T; ++i) {
        const NdArray<int, 3>& a = triangles[size_t(i)];
        // the edge opposite corner j
        for (int j = 0; j < 3; ++j) {
            const int p = a[(j + 1) % 3], q = a[(j + 2) % 3];
            map[{std::min(p, q), std::max(p, q)}].push_back(i);
        }
    }
    return map;
}

// Each row holds a triangle's three corners, then the far corner of the neighbour across each edge
// that has one. The second graph records the slot, 3 + j for the edge opposite corner j, because
// missing neighbours would otherwise make positions ambiguous. For {0,1,2} and {2,1,3}, the second
// row has nodes 2,1,3,0 and slots 0,1,2,5.
std::pair<Graph<int, int, DynamicArray>, Graph<int, int, DynamicArray>> TriangularMesh::GenerateBendingConnectivityAndStencil() const {
    const int T = int(_elementConnectivity.size()) / 3;
    std::vector<NdArray<int, 3>> triangles(static_cast<size_t>(T));
    for (int t = 0; t < T; ++t) triangles[size_t(t)] = GetTriangle(t);
    const EdgeToElementsMap edgeToElements = GenerateEdgeToElementsMap(triangles);
    GraphBuilder<int, int> nodesBuilder(T, 6 * T), slotsBuilder(T, 6 * T);
    for (int t = 0; t < T; ++t) {
        const NdArray<int, 3>& a = triangles[size_t(t)];
        int nodes[6] = {a[0], a[1], a[2]}, slots[6] = {0, 1, 2};
        int count = 3;
        for (int j = 0; j < 3; ++j) {
            const int p = a[(j + 1) % 3], q = a[(j + 2) % 3];
            for (int s : edgeToElements.at({std::min(p, q), std::max(p, q)})) {
                if (s == t) continue;
                // only the lowest-numbered other triangle on the edge counts
                const NdArray<int, 3>& b = triangles[size_t(s)];
                for (int k = 0; k < 3; ++k)
                    if (b[k] != p && b[k] != q) {
                        nodes[count] = b[k];
                        slots[count++] = 3 + j;
                        break;
                    }
                break;
            }
        }
        nodesBuilder.append(nodes, nodes + count);
        slotsBuilder.append(slots, slots + count);
    }
    return {Graph<int, int, DynamicArray>(std::move(nodesBuilder)), Graph<int, int, DynamicArray>(std::move(slotsBuilder))};
}

// out[j] belongs to hes.edges[j], which is numbered by first encounter in the triangles, whereas
// _edges follows the sorted order of the map.
void TriangularMesh::ComputeEdgeNormals(const HalfEdgeStructure& hes, Span<const NdArray<float, 3>> elementNormals,
                                        Span<NdArray<float, 3>> out) const {
    using geometry_detail::Dot;
    // a structure or output of another mesh must not make us read or write past their ends
    const bool sizesMatch = hes.edges.size() == _edges.size() && out.size() >= _edges.size() &&
                            elementNormals.size() >= hes.faceHalfEdges.size();
    TAVIK_CHECK(sizesMatch, "Edge normals of %zu edges from a structure of %zu edges and %zu of %zu normals.",
                _edges.size(), hes.edges.size(), size_t(elementNormals.size()), hes.faceHalfEdges.size());
    if (!sizesMatch) return;
    for (size_t j = 0; j < _edges.size(); ++j) {
        // s = sum of the normals of the triangles on the edge, out = s / (|s| + tiny)
        Vec3 s{};
        // A boundary edge has -1 as its second half-edge and so takes the normal of its single
        // triangle.
        for (int h : {hes.edges[j][0], hes.edges[j][1]})
            if (h != -1) s = geometry_detail::Add(s, elementNormals[size_t(hes.halfEdges[size_t(h)].face)]);
        const float d = std::sqrt(Dot(s, s)) + geometry_detail::kTinyLength;
        out[j] = {s[0] / d, s[1] / d, s[2] / d};
    }
}

void TriangularMesh::ComputeEdgeNormals(const HalfEdgeStructure& hes, Span<NdArray<float, 3>> out) const {
    ComputeEdgeNormals(hes, _elementNormals, out);
}

}  // namespace tavik
