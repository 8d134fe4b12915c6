/*
 * Reads the two kinds of entry group into memory and checks them before anything is stored. Both
 * readers load all their required arrays first, test the shared error once, then run their own
 * checks and emplace the finished entry as the last step, so a failed group leaves the output map
 * as it was. The hierarchy reader has a further stage between loading and checking: it matches the
 * file's faces with the boundary triangles of the model's mesh by their vertices and rewrites the
 * node ids to mesh numbering.
 */
#include <io/tavik_hdf5_readers.h>
#include <io/tavik_hdf5_sample_meshes.h>

#include <tavik_core/geometry/tetrahedral_mesh.h>
#include <tavik_core/utils/all_finite.h>
#include <tavik_core/utils/debug_inl.h>

#include <algorithm>
#include <bit>
#include <unordered_set>
#include <vector>

namespace tavik::hdf5 {

namespace {

// Stops at the first repeat, since insert reports false for a value already in the set: {4, 9, 4}
// fails at the third entry. An empty list is distinct.
bool AllDistinct(const DynamicArray<int>& values) {
    std::unordered_set<int> seen;
    for (int v : values)
        if (!seen.insert(v).second) return false;
    return true;
}

// Takes its triple by value and returns it in ascending order, so a triangle compares equal
// whatever its first vertex or winding: {7, 2, 5} and {5, 2, 7} both become {2, 5, 7}.
NdArray<int, 3> Sorted(NdArray<int, 3> t) {
    std::sort(t.begin(), t.end());
    return t;
}

// The XOR gives the same hash for any order of the three vertices, but key equality still depends
// on order, so keys must be sorted both when stored and when looked up.
struct TriangleHash {
    size_t operator()(const NdArray<int, 3>& t) const noexcept {
        return std::hash<int>()(t[0] ^ t[1] ^ t[2]);
    }
};

// Whether the file's arrays describe a tree: ranges inside "children", every child and root a
// node of "ids", and every node reached at most once from the roots. Anything else would read
// out of bounds or never end when the hierarchy is built.
bool IsTree(Span<const int> children, Span<const NdArray<int, 2>> ranges, Span<const int> ids, Span<const int> roots) {
    const size_t nodes = ids.size();
    if (ranges.size() != nodes) return false;
    const auto isNode = [nodes](int k) { return k >= 0 && static_cast<size_t>(k) < nodes; };
    // A range is half-open, so r[0] == r[1] marks a node without children and r[1] may equal
    // children.size(). This must pass before the walk, which indexes children without further
    // checks.
    for (const NdArray<int, 2>& r : ranges)
        if (r[0] < 0 || r[0] > r[1] || static_cast<size_t>(r[1]) > children.size()) return false;
    std::vector<char> reached(nodes, 0);
    std::vector<int> stack;
    for (int root : roots) stack.push_back(root);
    while (!stack.empty()) {
        const int k = stack.back();
        stack.pop_back();
        // The index test comes first because it guards the lookup in reached. With children {1,
        // 2}, ranges {0,2}, {2,2}, {2,2} and root 0, nodes 0, 2 and 1 are each popped once and the
        // walk succeeds; with children {1, 1} the second pop of 1 fails. A cycle or a repeated
        // root ends the same way.
        if (!isNode(k) || reached[static_cast<size_t>(k)]) return false;
        reached[static_cast<size_t>(k)] = 1;
        const NdArray<int, 2>& r = ranges[static_cast<size_t>(k)];
        for (int c = r[0]; c < r[1]; ++c) stack.push_back(children[static_cast<size_t>(c)]);
    }
    return true;
}

}  // namespace

void ReadSampleMesh(const H5::Group& group, const std::string& key, std::unordered_map<std::string, SampleMeshInfo>& out,
                    Error& error) {
    std::optional<DynamicArray<int>> volume = LoadArray<int>(group, "volume_elements", error);
    std::optional<DynamicArray<float>> volumeWeights = LoadArray<float>(group, "volume_element_weights", error);
    std::optional<DynamicArray<int>> boundary = LoadArray<int>(group, "boundary_elements", error);
    std::optional<DynamicArray<float>> boundaryWeights = LoadArray<float>(group, "boundary_element_weights", error);
    // One test covers the four loads, and past it each optional holds a value, which the
    // dereferences below need.
    if (!error.IsOK()) return;
    if (volume->size() != volumeWeights->size())
        error.SetFirstError("Sample mesh volume element and weight counts must match.", __FILE__, __LINE__);
    if (boundary->size() != boundaryWeights->size())
        error.SetFirstError("Sample mesh boundary element and weight counts must match.", __FILE__, __LINE__);
    if (!AllDistinct(*volume)) error.SetFirstError("Sample mesh volume elements must be unique.", __FILE__, __LINE__);
    if (!AllDistinct(*boundary)) error.SetFirstError("Sample mesh boundary elements must be unique.", __FILE__, __LINE__);
    if (!AllFinite(*volumeWeights))
        error.SetFirstError("Sample mesh volume element weights must be finite.", __FILE__, __LINE__);
    if (!AllFinite(*boundaryWeights))
        error.SetFirstError("Sample mesh boundary element weights must be finite.", __FILE__, __LINE__);
    if (!error.IsOK()) return;
    // A key already in the map keeps its first entry, and no error is set for the duplicate.
    out.try_emplace(key, SampleMeshInfo{std::move(*volume), std::move(*volumeWeights), std::move(*boundary),
                                        std::move(*boundaryWeights)});
}

void ReadContactSamplesBsh(const H5::Group& group, const std::string& key, const ModelData& model,
                           std::unordered_map<std::string, ContactSamplesBsh>& out, Error& error) {
    std::optional<DynamicArray<int>> children = LoadArray<int>(group, "children", error);
    std::optional<DynamicArray<NdArray<int, 2>>> ranges = LoadVectorOfNdArray<2>(group, "children_ranges", error);
    std::optional<DynamicArray<int>> ids = LoadArray<int>(group, "ids", error);
    std::optional<DynamicArray<int>> roots = LoadArray<int>(group, "roots", error);
    if (!error.IsOK()) return;

    // The model must already have its mesh, as the pointer is dereferenced without a test.
    const MeshData& meshData = *model.mesh;
    const TetrahedralMesh mesh(AsTuples<3>(Span<const float>(meshData.coordinates)),
                               AsTuples<4>(Span<const int>(meshData.connectivity)), nullptr, nullptr);
    if (!HasLink(group, "ids_to_triangle_elements")) {
        error.SetFirstError("BSH is missing the dataset 'ids_to_triangle_elements'. This dataset is required to map BSH face ids to tetrahedral-mesh triangle elements.",
                            __FILE__, __LINE__);
        return;
    }
    const std::optional<DynamicArray<NdArray<int, 3>>> faces = LoadVectorOfNdArray<3>(group, "ids_to_triangle_elements", error);
    if (!error.IsOK()) return;
    TAVIK_ASSERT(faces.has_value(), "relabelling.has_value()", "LoadVectorOfNdArray should have returned a value or set an error.");
    const Span<const NdArray<int, 3>> triangles = mesh.GetBoundaryFacesConnectivity();
    // Equal counts are required before matching, so that the file's face list and the mesh's
    // boundary have the same length.
    if (faces->size() != triangles.size()) {
        error.SetFirstError("ids_to_triangle_elements length does not match the number of triangles on this tetrahedral mesh.",
                            __FILE__, __LINE__);
        return;
    }
    std::unordered_map<NdArray<int, 3>, int, TriangleHash> triangleOf;
    for (size_t t = 0; t < triangles.size(); ++t) triangleOf.insert_or_assign(Sorted(triangles[t]), static_cast<int>(t));
    // Maps a face's position in the file to its triangle index in the mesh. If file face 0 is {7,
    // 2, 5} and mesh triangle 3 is {2, 5, 7}, the entry is 0 to 3, and each id 0 below becomes 3.
    std::unordered_map<int, int> relabelling;
    for (size_t i = 0; i < faces->size(); ++i) {
        const auto found = triangleOf.find(Sorted((*faces)[i]));
        if (found == triangleOf.end())
            error.SetFirstError("Face found in BSH that is not in tetrahedral mesh.", __FILE__, __LINE__);
        else
            relabelling.emplace(static_cast<int>(i), found->second);
    }
    if (!error.IsOK()) return;
    for (int& id : *ids) {
        const auto found = relabelling.find(id);
        if (found == relabelling.end())
            error.SetFirstError("Invalid index found in BSH ids while trying to reindex.", __FILE__, __LINE__);
        else
            id = found->second;
    }
    if (!error.IsOK()) return;
    // The tree test uses only the number of ids, so relabelling their values beforehand does not
    // affect it. It has to precede the build of the hierarchy from these arrays.
    if (!IsTree(*children, *ranges, *ids, *roots)) {
        error.SetFirstError("BSH children, children_ranges and roots must describe a tree over the nodes of ids.", __FILE__,
                            __LINE__);
        return;
    }
    out.try_emplace(key, ContactSamplesBsh::LoadFromNumpyArrays(*children, *ranges, *ids, *roots));
}

}  // namespace tavik::hdf5
