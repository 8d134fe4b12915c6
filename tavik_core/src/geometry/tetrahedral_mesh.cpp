/*
 * Turns nodes and four-node elements into a mesh with consistent orientation, volumes, node
 * neighbours and an outward-wound boundary. The constructor's order matters: elements are oriented
 * first, then faces are counted to find the boundary, then FindAllBoundaryInformation derives
 * edges and nodes from those faces. GetElementAt and GetRigidPivot query the finished mesh, and
 * CreateBoundaryMesh extracts its surface with compact numbering. The remaining functions generate
 * a box grid, check raw elements and load a mesh from a file.
 */
#include <tavik_core/geometry/model_utils.h>
#include <tavik_core/geometry/tetrahedral_mesh.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/log.h>

#include <tavik_core/geometry/vec3.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

namespace tavik {

using Vec3 = geometry_detail::Vec3;

namespace {

// local faces of (a, b, c, d) as slot triples, each wound outward
constexpr int kLocalFaces[4][3] = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};

// Sorts a copy, so a face used as a map key keeps its own winding.
NdArray<int, 3> Sorted(const NdArray<int, 3>& t) {
    NdArray<int, 3> s = t;
    std::sort(s.begin(), s.end());
    return s;
}

// (s0 | s1 << 32) ^ s2 over the sorted triple, s0 and s2 sign-extended: the face table's
// iteration order, which stored boundary-face indices refer to, depends on this exact value
struct Int3SortAndHash {
    // Rotated or reversed faces hash alike. Nodes {7, 2, 5} sort to 2, 5, 7 and give (2 + 5 *
    // 2^32) ^ 7 = 5 * 2^32 + 5.
    size_t operator()(const NdArray<int, 3>& t) const {
        const NdArray<int, 3> s = Sorted(t);
        return size_t((uint64_t(int64_t(s[0])) | (uint64_t(uint32_t(s[1])) << 32)) ^ uint64_t(int64_t(s[2])));
    }
};

// Has to ignore order just as the hash does, or the two sides of an interior face would become
// separate entries.
struct Int3SortAndCompare {
    bool operator()(const NdArray<int, 3>& a, const NdArray<int, 3>& b) const { return Sorted(a) == Sorted(b); }
};

// What the face table knows about a face. Element and local face are overwritten on each visit, so
// they identify the owner only while count is 1.
struct ElementInfo {
    int64_t count = 0;
    int64_t element = 0;
    int64_t localFace = 0;
};

// distinct (min, max) node pairs of every element's slot pairs, sorted
std::vector<NdArray<int, 2>> ExtractEdges(Span<const int> connectivity, int k) {
    std::vector<NdArray<int, 2>> edges;
    // Stops early when there is not even one complete element.
    if (connectivity.size() < size_t(k)) return edges;
    std::unordered_set<uint64_t> keys;
    for (size_t e = 0; e + size_t(k) <= connectivity.size(); e += size_t(k))
        for (int i = 0; i < k; ++i)
            for (int j = i + 1; j < k; ++j) {
                const int a = connectivity[e + size_t(i)], b = connectivity[e + size_t(j)];
                // The smaller node goes into the low half and the larger into the high half, so
                // both directions of an edge share a key: (9, 4) and (4, 9) both give 4 + 9 *
                // 2^32. An edge shared by several elements is thus stored once.
                keys.insert(uint64_t(uint32_t(std::min(a, b))) | uint64_t(uint32_t(std::max(a, b))) << 32);
            }
    edges.reserve(keys.size());
    for (uint64_t key : keys) edges.push_back({int(uint32_t(key)), int(uint32_t(key >> 32))});
    // Removes the hash set's order, so edge numbers depend only on the connectivity.
    std::sort(edges.begin(), edges.end(), Int2Less{});
    return edges;
}

// one set per node, flattened into the packed adjacency layout with ascending lists
std::vector<int> Pack(const std::vector<std::unordered_set<int>>& sets) {
    // Offsets count from the start of the array, as in BuildSimplicialMeshAdjacency. Sets {3, 1}
    // and {} pack to {3, 5, 5, 1, 3}; an empty set shows as two equal offsets.
    const size_t n = sets.size();
    std::vector<int> packed(n + 1, 0);
    for (size_t i = 0; i < n; ++i) {
        packed[i] = int(packed.size());
        packed.insert(packed.end(), sets[i].begin(), sets[i].end());
    }
    packed[n] = int(packed.size());
    for (size_t i = 0; i < n; ++i) std::sort(packed.begin() + packed[i], packed.begin() + packed[i + 1]);
    return packed;
}

// Views the elements as one run of ints without copying, so the result is valid only as long as
// the elements are. An empty span is answered separately because its data pointer must not be
// dereferenced.
Span<const int> Flat(Span<const NdArray<int, 4>> elements) {
    return elements.size() ? Span<const int>(elements.data()->data(), 4 * elements.size()) : Span<const int>{};
}

// ((xb - xa) x (xc - xa)) . (xd - xa) / 6
float SignedVolume(const Vec3& xa, const Vec3& xb, const Vec3& xc, const Vec3& xd) {
    using geometry_detail::Cross, geometry_detail::Dot, geometry_detail::Sub;
    // Positive when xd lies on the side that the normal of (xa, xb, xc) points to. The origin
    // followed by the unit points on x, y and z gives 1/6.
    return Dot(Cross(Sub(xb, xa), Sub(xc, xa)), Sub(xd, xa)) / 6.0f;
}

}  // namespace

// The boundary arguments come as a pair or not at all. A given pair is copied as it stands, which
// keeps its face numbering; without it the boundary is found from the elements.
TetrahedralMesh::TetrahedralMesh(const Span<const NdArray<float, 3>>& coordinates,
                                 const Span<const NdArray<int, 4>>& elements,
                                 std::vector<BoundaryFaceInfo>* boundaryFaces,
                                 std::vector<NdArray<int, 3>>* boundaryFacesConnectivity)
    : SimplicialMesh(coordinates, Flat(elements), 4) {
    using geometry_detail::Cross, geometry_detail::Dot, geometry_detail::Sub;
    TAVIK_CHECK((boundaryFaces && boundaryFacesConnectivity) || (!boundaryFaces && !boundaryFacesConnectivity));
    _nodesPerFace = 3;
    const size_t N = _coordinates.size(), E = elements.size();

    // Two nodes often meet in several elements, and the sets keep such a neighbour once. The test
    // for different nodes keeps a node out of its own list.
    std::vector<std::unordered_set<int>> neighbours(N);
    for (const NdArray<int, 4>& t : elements)
        for (int a = 0; a < 4; ++a)
            for (int b = 0; b < 4; ++b)
                if (t[a] != t[b]) neighbours[size_t(t[a])].insert(t[b]);
    _nodeNeighbors = Pack(neighbours);
    _numTetrahedra = int(E);

    // positive orientation: a negative element swaps its first two nodes, in both connectivities
    _elementMeasures.resize(E);
    for (size_t e = 0; e < E; ++e) {
        int* c = _elementConnectivity.data() + 4 * e;
        const float V = SignedVolume(_coordinates[size_t(c[0])], _coordinates[size_t(c[1])], _coordinates[size_t(c[2])],
                                     _coordinates[size_t(c[3])]);
        // Swapping two nodes flips the sign of the volume and changes nothing else about the
        // element. The centroids and adjacency built by the base class do not depend on slot
        // order, so they remain valid.
        if (V < 0) {
            std::swap(c[0], c[1]);
            // The two connectivities must list nodes in the same slots, so the swap is repeated
            // here.
            std::swap(_elementConnectivityActiveNodes[4 * e], _elementConnectivityActiveNodes[4 * e + 1]);
        }
        _elementMeasures[e] = V < 0 ? -V : V;
        _totalMeasure += _elementMeasures[e];
    }

    if (boundaryFaces && boundaryFacesConnectivity) {
        _boundaryFaces = *boundaryFaces;
        _boundaryFacesConnectivity = *boundaryFacesConnectivity;
        // On this path only the supplied boundary faces are counted, while the search below counts
        // interior faces as well.
        _numFaces = int(_boundaryFacesConnectivity.size());
    } else {
        std::unordered_map<NdArray<int, 3>, ElementInfo, Int3SortAndHash, Int3SortAndCompare> faces;
        // The load factor decides when the table grows, so it also shapes the iteration order that
        // numbers the boundary faces.
        faces.max_load_factor(1.0f);
        for (size_t e = 0; e < E; ++e) {
            const int* c = _elementConnectivity.data() + 4 * e;
            for (int k = 0; k < 4; ++k) {
                // An interior face is reached from both neighbours under one key, a boundary face
                // from one element only. Two elements sharing a face have 8 local faces, 7 entries
                // and 6 boundary faces. This needs the oriented connectivity, because the local
                // face table winds outward only for positive elements.
                ElementInfo& info = faces[{c[kLocalFaces[k][0]], c[kLocalFaces[k][1]], c[kLocalFaces[k][2]]}];
                ++info.count;
                info.element = int64_t(e);
                info.localFace = k;
            }
        }
        _numFaces = int(faces.size());
        for (const auto& [face, info] : faces) {
            // The key of a face seen once still has its owner's winding, so it can be stored as it
            // is.
            if (info.count != 1) continue;
            const Vec3& p0 = _coordinates[size_t(face[0])];
            const Vec3 norm = Cross(Sub(_coordinates[size_t(face[1])], p0), Sub(_coordinates[size_t(face[2])], p0));
            // The vector from the element's centroid to a corner of the face must agree with the
            // face normal. Only the sign counts, so the normal is not scaled to unit length.
            TAVIK_ASSERT(Dot(norm, Sub(p0, _elementCentroids[size_t(info.element)])) > 0, "Tet face normal points inward");
            _boundaryFacesConnectivity.push_back(face);
            _boundaryFaces.push_back({int(info.element), int(info.localFace)});
        }
    }
    FindAllBoundaryInformation();
    // Receives the full coordinate array, so its triangles use the node numbers of this mesh,
    // unlike the result of CreateBoundaryMesh.
    _boundaryMesh = std::make_shared<const TriangularMesh>(_coordinates, _boundaryFacesConnectivity);
    // Weights the element centroids by volume, so it has to wait until the measures and their sum
    // are ready.
    _centroid = geometry_detail::WeightedCentroid(_elementCentroids, _elementMeasures, _totalMeasure);
}

// Needs the boundary faces and the final connectivity in place. The boundary edges come from the
// faces and the boundary nodes from those edges, so the order of the last steps is fixed.
void TetrahedralMesh::FindAllBoundaryInformation() {
    _numBoundaryFaces = _boundaryFacesConnectivity.size();
    // Sized for the whole node array, so a node away from the boundary gets an empty list and can
    // still be looked up.
    std::vector<std::unordered_set<int>> faceSets(_coordinates.size());
    for (size_t k = 0; k < _boundaryFacesConnectivity.size(); ++k)
        for (int v : _boundaryFacesConnectivity[k]) faceSets[size_t(v)].insert(int(k));
    _nodeBoundaryFaces = Pack(faceSets);
    _edges = ExtractEdges(_elementConnectivity, 4);
    TAVIK_CHECK(_edgesActiveNodes.empty(), "Active-node edge data should only be initialized once.");
    _edgesActiveNodes.clear();
    // The lookup finds an entry for both ends, since edge nodes come from the connectivity and are
    // therefore active.
    for (const NdArray<int, 2>& e : _edges) _edgesActiveNodes.push_back({_nodeToActiveNode.at(e[0]), _nodeToActiveNode.at(e[1])});
    const Span<const int> faces = _boundaryFacesConnectivity.empty()
                                      ? Span<const int>{}
                                      : Span<const int>(_boundaryFacesConnectivity.data()->data(), 3 * _boundaryFacesConnectivity.size());
    // Taking the three sides of the boundary triangles leaves out edges that join two boundary
    // nodes through the interior.
    _boundaryEdges = ExtractEdges(faces, 3);
    _boundaryNodes = FindBoundaryNodes(_coordinates.size(), _boundaryEdges);
}

// Tests the elements in index order against the mesh's own coordinates. A point on a shared face
// belongs to the lowest-numbered element that accepts it, and a point outside gives -1. The cost
// grows with the number of elements.
int TetrahedralMesh::GetElementAt(const NdArray<float, 3>& point) const {
    const int numElements = GetNumElements();
    for (int e = 0; e < numElements; ++e) {
        const int* c = _elementConnectivity.data() + 4 * e;
        const NdArray<float, 4> lambda = geometry_detail::TetBarycentric(
            _coordinates[size_t(c[0])], _coordinates[size_t(c[1])], _coordinates[size_t(c[2])], _coordinates[size_t(c[3])], point);
        if (geometry_detail::AllNonNegative(lambda)) return e;
    }
    return -1;
}

// Finds a point that is tied to an element and near the centre of mass at uniform density. The
// centroid serves if an element contains it; in a ring it falls into the hole, and the nearest
// element centroid takes its place. An empty mesh returns false and leaves both outputs untouched.
bool TetrahedralMesh::GetRigidPivot(int& element, NdArray<float, 3>& pivot) const {
    using geometry_detail::Sub;
    if (GetNumElements() == 0) return false;
    pivot = _centroid;
    element = GetElementAt(_centroid);
    if (element >= 0) return true;
    int closestElement = -1;
    float best = std::numeric_limits<float>::infinity();
    for (size_t e = 0; e < _elementCentroids.size(); ++e) {
        const float d = geometry_detail::LengthSqr(Sub(_elementCentroids[e], _centroid));
        // A NaN distance never passes this test, so with nothing but NaNs no element is chosen and
        // the function fails below.
        if (d < best) best = d, closestElement = int(e);
    }
    TAVIK_CHECK(closestElement >= 0);
    if (closestElement < 0) return false;
    element = closestElement;
    // The pivot moves along with the choice of element, so that it lies inside the element
    // returned.
    pivot = _elementCentroids[size_t(closestElement)];
    return true;
}

// Keeps only nodes on boundary faces and numbers them by first use. Faces {8, 3, 5} and {3, 8, 9}
// give the node order 8, 3, 5, 9 and the triangles {0, 1, 2} and {1, 0, 3}. The winding is
// preserved.
TriangularMesh CreateBoundaryMesh(const TetrahedralMesh& mesh) {
    std::vector<int> nodes;
    std::unordered_set<int> seen;
    for (const NdArray<int, 3>& face : mesh.GetBoundaryFacesConnectivity())
        for (int v : face)
            if (seen.insert(v).second) nodes.push_back(v);
    // Interior nodes keep -1, which is not read below because the triangles refer to boundary
    // nodes only.
    std::vector<int> newIndex(size_t(mesh.GetNumNodes()), -1);
    std::vector<NdArray<float, 3>> coordinates;
    coordinates.reserve(nodes.size());
    for (size_t k = 0; k < nodes.size(); ++k) {
        newIndex[size_t(nodes[k])] = int(k);
        coordinates.push_back(mesh.GetCoordinates()[size_t(nodes[k])]);
    }
    std::vector<NdArray<int, 3>> triangles;
    triangles.reserve(mesh.GetBoundaryFacesConnectivity().size());
    for (const NdArray<int, 3>& face : mesh.GetBoundaryFacesConnectivity())
        triangles.push_back({newIndex[size_t(face[0])], newIndex[size_t(face[1])], newIndex[size_t(face[2])]});
    return TriangularMesh(coordinates, triangles);
}

// Fills a box from the origin to size with five tetrahedra per cell. Counts {2, 1, 1} give 3 * 2 *
// 2 = 12 nodes and 10 tetrahedra. A count below 1 returns empty arrays.
std::pair<std::vector<NdArray<float, 3>>, std::vector<NdArray<int, 4>>> UniformCubeTetMeshData(NdArray<int, 3> n,
                                                                                                NdArray<float, 3> size) {
    std::pair<std::vector<NdArray<float, 3>>, std::vector<NdArray<int, 4>>> result;
    TAVIK_CHECK(n[0] > 0 && n[1] > 0 && n[2] > 0, "Invalid number of elements");
    if (!(n[0] > 0 && n[1] > 0 && n[2] > 0)) return result;
    auto& [nodes, tets] = result;
    const int nx = n[0], ny = n[1], nz = n[2];
    // Node numbers run fastest along x, then y, then z. The corner lambda below computes indices
    // from this order, so the two must change together.
    for (int i = 0; i <= nz; ++i)
        for (int j = 0; j <= ny; ++j)
            for (int k = 0; k <= nx; ++k)
                nodes.push_back({size[0] / float(nx) * float(k), size[1] / float(ny) * float(j), size[2] / float(nz) * float(i)});
    // corner tables indexed by XYZ bits (x = 4, y = 2, z = 1): four corner tetrahedra and a central one
    static constexpr int kEven[5][4] = {{0, 4, 2, 1}, {3, 7, 1, 2}, {5, 1, 7, 4}, {6, 2, 4, 7}, {4, 2, 1, 7}};
    // The mirrored split, whose face diagonals join corners 0, 3, 5 and 6 where the even one joins
    // 1, 2, 4 and 7.
    static constexpr int kOdd[5][4] = {{4, 0, 5, 6}, {2, 0, 6, 3}, {1, 0, 3, 5}, {7, 6, 5, 3}, {0, 6, 3, 5}};
    tets.reserve(size_t(5 * nx * ny * nz));
    for (int i = 0; i < nz; ++i)
        for (int j = 0; j < ny; ++j)
            for (int k = 0; k < nx; ++k) {
                const auto corner = [&](int xyz) {
                    // In a grid with nx = 2 and ny = 1, corner 5 (x and z set) of the cell at k =
                    // 1, j = 0, i = 0 is 2 + 0 + 3 * 2 * 1 = 8.
                    return (k + (xyz >> 2 & 1)) + (nx + 1) * (j + (xyz >> 1 & 1)) + (nx + 1) * (ny + 1) * (i + (xyz & 1));
                };
                // Face neighbours differ in parity, so the two patterns alternate and their
                // diagonals meet. An even cell cuts its high x face from 4 to 7, and the odd cell
                // beyond cuts the same face from its corner 0 to 3. With one pattern throughout,
                // the diagonals would cross and the faces would not match.
                const auto& pattern = (i + j + k) % 2 == 0 ? kEven : kOdd;
                for (const auto& t : pattern) tets.push_back({corner(t[0]), corner(t[1]), corner(t[2]), corner(t[3])});
            }
    return result;
}

// Reports the first bad element and stops; an error already present skips the check. The index
// test comes first because the later steps read the coordinates through those indices.
void ValidateTetrahedra(Span<const NdArray<float, 3>> coordinates, Span<const NdArray<int, 4>> elements, Error& error) {
    if (!error.IsOK()) return;
    const int numNodes = int(coordinates.size());
    for (size_t e = 0; e < elements.size(); ++e) {
        const NdArray<int, 4>& t = elements[e];
        for (int v : t)
            if (v < 0 || v >= numNodes) {
                error.SetFirstError(Format("Tetrahedron %zu refers to node %d, outside the %d nodes.", e, v, numNodes), __FILE__, __LINE__);
                return;
            }
        const Vec3* x[4] = {&coordinates[size_t(t[0])], &coordinates[size_t(t[1])], &coordinates[size_t(t[2])], &coordinates[size_t(t[3])]};
        for (const Vec3* p : x)
            if (!std::isfinite((*p)[0]) || !std::isfinite((*p)[1]) || !std::isfinite((*p)[2])) {
                error.SetFirstError(Format("Tetrahedron %zu has a non-finite node coordinate.", e), __FILE__, __LINE__);
                return;
            }
        // scale-free flatness: the volume against the cube of the longest edge, in double
        double longest = 0;
        for (int a = 0; a < 4; ++a)
            for (int b = a + 1; b < 4; ++b) {
                double d2 = 0;
                for (int k = 0; k < 3; ++k) d2 += (double((*x[a])[k]) - double((*x[b])[k])) * (double((*x[a])[k]) - double((*x[b])[k]));
                longest = std::max(longest, std::sqrt(d2));
            }
        double u[3], v[3], w[3];
        for (int k = 0; k < 3; ++k) {
            u[k] = double((*x[1])[k]) - double((*x[0])[k]);
            v[k] = double((*x[2])[k]) - double((*x[0])[k]);
            w[k] = double((*x[3])[k]) - double((*x[0])[k]);
        }
        const double det = (u[1] * v[2] - u[2] * v[1]) * w[0] + (u[2] * v[0] - u[0] * v[2]) * w[1] + (u[0] * v[1] - u[1] * v[0]) * w[2];
        // The determinant is six times the volume. A unit corner element has determinant 1 and
        // longest edge 1.414, so its limit is about 2.8e-6. The absolute value admits negative
        // elements, which the mesh constructor reorients. With four coincident nodes both sides
        // are 0 and the strict comparison rejects them.
        if (!(std::fabs(det) > 1e-6 * longest * longest * longest)) {
            error.SetFirstError(Format("Tetrahedron %zu is flat (zero volume).", e), __FILE__, __LINE__);
            return;
        }
    }
}

// Returns null whenever error is set, be it on entry, by the loader or because the elements do not
// have four nodes.
std::unique_ptr<TetrahedralMesh> LoadTetrahedralMesh(const std::string& path, Error& error) {
    if (!error.IsOK()) return nullptr;
    const ModelData model = model::LoadFromFile(path, error);
    if (!model.mesh || model.mesh->nodesPerElement != 4)
        error.SetFirstError("File does not contain a tetrahedral mesh", __FILE__, __LINE__);
    if (!error.IsOK()) return nullptr;
    const MeshData& mesh = *model.mesh;
    // The null boundary arguments make the constructor find the faces itself. It copies nodes and
    // elements, so the mesh does not depend on the local model data.
    return std::make_unique<TetrahedralMesh>(AsTuples<3>(Span<const float>(mesh.coordinates)),
                                             AsTuples<4>(Span<const int>(mesh.connectivity)), nullptr, nullptr);
}

}  // namespace tavik
