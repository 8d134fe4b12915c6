/*
 * Repairs and checks model data in two separate passes. AutoCorrect edits a ModelData in place: it
 * rescales weights, axes and rotations, sorts constrained nodes and drops optional parts that
 * carry nothing. Validate only reads a ModelDataView and refuses what breaks a rule, so data meant
 * to be tidied has to go through AutoCorrect before it. Both report through the shared Error
 * argument and return at once if it already holds a failure. Validate checks the simulation mesh
 * before the parts that depend on it, because their checks take node counts, element sizes and
 * loop closure from that mesh.
 */
#include <tavik_core/geometry/model_utils.h>
#include <tavik_core/geometry/tetrahedral_mesh.h>
#include <tavik_core/materials/material_params_utils.h>

#include <tavik_core/geometry/vec3.h>
#include <tavik_core/utils/all_finite.h>
#include <tavik_core/utils/float_bounds.h>
#include <tavik_core/utils/log.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <string_view>

namespace tavik::model {

namespace {

// Serves both as the limit for array sizes and, when passed as a largest skinning index, as a way
// to say there is no upper limit.
constexpr int32_t kInt32Max = std::numeric_limits<int32_t>::max();

bool IsFinite(float v) { return std::isfinite(v); }

float Length3(const float* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }
float Length4(const Quaternion& q) { return std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w); }

// v / (|v| + tiny) unless |v| is within 1e-6 of 1
void Renormalise(float* v, int n) {
    using geometry_detail::kTinyLength;
    // An all-zero vector has length 0, and the tiny term keeps the divisor from being zero. Such a
    // vector gains no direction here, so the unit length checks in validation still refuse it.
    float sum = 0;
    for (int i = 0; i < n; ++i) sum += v[i] * v[i];
    const float length = std::sqrt(sum);
    // Values already close enough stay bit for bit as they were, so correcting a corrected model
    // does not make them drift. A NaN length fails this test and spreads to all components, which
    // the finite checks then catch.
    if (std::fabs(1.0f - length) <= 1e-6f) return;
    const float scale = 1.0f / (length + kTinyLength);
    for (int i = 0; i < n; ++i) v[i] *= scale;
}

void Renormalise(Quaternion& q) {
    // Goes through a plain array so that the quaternion shares the tolerance and arithmetic of the
    // vector version.
    float v[4] = {q.x, q.y, q.z, q.w};
    Renormalise(v, 4);
    q = Quaternion{v[0], v[1], v[2], v[3]};
}

// (0, 0, 0, -1), signed zeros counting as zeros, becomes the identity
void CanonicalIdentity(Quaternion& q) {
    // The comparison is exact, so the rotation should be renormalised first: (0, 0, 0, -2) has to
    // become (0, 0, 0, -1) before it matches.
    if (q.x == 0 && q.y == 0 && q.z == 0 && q.w == -1) q = Quaternion{0, 0, 0, 1};
}

// A quaternion and its negation describe the same rotation, so w may be 1 or -1 here.
bool IsIdentityOrNegated(const Quaternion& q) {
    return q.x == 0 && q.y == 0 && q.z == 0 && (q.w == 1 || q.w == -1);
}

// Counts whole xyz triples, dropping any remainder, and narrows the size to 32 bits before
// dividing. ValidateMesh therefore bounds the array and checks that it is a multiple of 3 before
// relying on this count.
int32_t NodeCount(const MeshDataView& mesh) { return static_cast<int32_t>(mesh.coordinates.size()) / 3; }

// A loop has as many elements as nodes, an open line one fewer. With 4 nodes, 8 connectivity
// entries mean closed and 6 mean open. Empty connectivity counts as open.
bool IsClosedPolyline(const MeshDataView& mesh) {
    return mesh.nodesPerElement == 2 && !mesh.connectivity.empty() &&
           static_cast<int32_t>(mesh.connectivity.size()) == 2 * NodeCount(mesh);
}

Span<const NdArray<float, 3>> AsPoints(Span<const float> flat) { return AsTuples<3>(flat); }

// the name quoted in a message, a zero byte (which would end the message) shown as \0
std::string BlendingNameMessage(std::string_view name, const char* problem) {
    // Built byte by byte, since the name is a view that may hold zero bytes in its middle.
    std::string text = "Mesh blending source shape name \"";
    for (const char c : name) text += c == '\0' ? std::string("\\0") : std::string(1, c);
    return text + "\" " + problem;
}

// The model file's hierarchical form keeps each entry as a group named after its source: a name
// that is a path there ('/', or a zero byte that ends it), '.', '..' or a name used twice would
// be stored elsewhere or refused, so a valid model could not be saved and read back.
void CheckBlendingName(std::string_view name, std::set<std::string_view>& seen, Error& error) {
    // The caller has already reported an empty name, and two empty names should not be reported as
    // duplicates.
    if (name.empty()) return;
    // The explicit length 2 keeps the zero byte in the searched set; without it the view would end
    // after the slash. Names that pass go into the set as views, so the entries must outlive it.
    if (name == "." || name == ".." || name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos)
        error.SetFirstError(
            BlendingNameMessage(name, "cannot name a group (it contains '/' or a zero byte, or is '.' or '..')."),
            __FILE__, __LINE__);
    else if (!seen.insert(name).second)
        error.SetFirstError(BlendingNameMessage(name, "appears more than once."), __FILE__, __LINE__);
}

// Expects data.blending to be set. Each entry holds two weights and two indices per node of the
// simulation mesh, so 10 nodes need 20 of each.
void ValidateBlending(const ModelDataView& data, Error& error) {
    if (!data.mesh) {
        error.SetFirstError("Model has blending data but no simulation mesh.", __FILE__, __LINE__);
        return;
    }
    const size_t twoN = 2 * static_cast<size_t>(std::max(NodeCount(*data.mesh), 0));
    // Shared by all entries, so that a name repeated anywhere in the list is found.
    std::set<std::string_view> names;
    for (const BlendingDataView& entry : *data.blending) {
        if (entry.sourceShape.empty()) error.SetFirstError("Mesh blending must provide a source shape name.", __FILE__, __LINE__);
        CheckBlendingName(entry.sourceShape, names, error);
        if (entry.weights.size() != twoN)
            error.SetFirstError("Mesh blending weights array length is incorrect. Expected 2 values per node.", __FILE__, __LINE__);
        if (!AllFinite(entry.weights)) error.SetFirstError("Mesh blending weights array contains non-finite values.", __FILE__, __LINE__);
        if (entry.indices.size() != twoN)
            error.SetFirstError("Mesh blending indices array length is incorrect. Expected 2 values per node.", __FILE__, __LINE__);
        // Stops at the first faulty entry, so the index scan below runs only on entries whose
        // sizes are right.
        if (!error.IsOK()) return;
        if (std::any_of(entry.indices.begin(), entry.indices.end(), [](int32_t i) { return i < 0; })) {
            error.SetFirstError("Mesh blending indices cannot be negative.", __FILE__, __LINE__);
            return;
        }
    }
}

// Expects data.constrainedNodes to be set. Order and duplicates are not judged here; AutoCorrect
// is what sorts the list and makes it unique.
void ValidateConstrainedNodes(const ModelDataView& data, Error& error) {
    if (!data.mesh) {
        error.SetFirstError("Model has constrained nodes but no simulation mesh.", __FILE__, __LINE__);
        return;
    }
    const Span<const int32_t> nodes = *data.constrainedNodes;
    if (nodes.empty()) return;
    if (nodes.size() >= static_cast<size_t>(kInt32Max)) {
        error.SetFirstError("Mesh constrained nodes array size is larger than Tavik currently supports.", __FILE__, __LINE__);
        return;
    }
    // Valid indices run from 0 to n - 1, so n itself is refused.
    const int32_t n = NodeCount(*data.mesh);
    if (std::any_of(nodes.begin(), nodes.end(), [n](int32_t i) { return i < 0 || i >= n; }))
        error.SetFirstError("Mesh constrained nodes array contains one or more out-of-bounds indices", __FILE__, __LINE__);
}

// Expects data.elementFrameAxes to be set. It checks the shape of the flat arrays, then leaves
// lengths and directions to ValidatePolylineElementFrameAxes.
void ValidateElementFrameAxes(const ModelDataView& data, Error& error) {
    if (!data.mesh || data.mesh->nodesPerElement != 2) {
        error.SetFirstError("Model should only have element frame axes if the mesh is a polyline mesh (2 nodes per element).", __FILE__, __LINE__);
        return;
    }
    const MeshDataView& mesh = *data.mesh;
    const Span<const float> axes = *data.elementFrameAxes;
    if (static_cast<int32_t>(mesh.coordinates.size()) % 3 != 0)
        error.SetFirstError("Coordinates array must be a multiple of 3 in size.", __FILE__, __LINE__);
    if (axes.size() >= static_cast<size_t>(kInt32Max)) error.SetFirstError("Element frame axes array is too large.", __FILE__, __LINE__);
    if (static_cast<int32_t>(axes.size()) % 3 != 0) error.SetFirstError("Element frame axes array size must be a multiple of 3.", __FILE__, __LINE__);
    // The arrays are regrouped into triples next, which makes sense only once both sizes are known
    // to be multiples of 3.
    if (!error.IsOK()) return;
    ValidatePolylineElementFrameAxes(AsPoints(axes), AsPoints(mesh.coordinates), IsClosedPolyline(mesh), error);
}

void ValidateBox(const Box& box, Error& error) {
    // Gathers the separate fields into one array so that a single finite check covers all ten
    // numbers.
    const float values[10] = {box.center[0],      box.center[1],      box.center[2],      box.halfExtents[0],
                              box.halfExtents[1], box.halfExtents[2], box.rotation.x,     box.rotation.y,
                              box.rotation.z,     box.rotation.w};
    if (!AllFinite(Span<const float>(values, 10))) error.SetFirstError("Implicit box data contains non-finite values", __FILE__, __LINE__);
    // Tests the smallest half extent, so one flat axis is enough to refuse the box. The message
    // prints all three to show which axis is at fault.
    if (!(std::min({box.halfExtents[0], box.halfExtents[1], box.halfExtents[2]}) >= 1.1920929e-7f))
        error.SetFirstError(Format("Implicit box must have positive volume. Its half extents are (%s, %s, %s): each "
                                   "must be at least 1.1920929e-07.",
                                   FormatFloat(box.halfExtents[0]).c_str(), FormatFloat(box.halfExtents[1]).c_str(),
                                   FormatFloat(box.halfExtents[2]).c_str()),
                            __FILE__, __LINE__);
    // Written as a negated "within tolerance" test because comparisons with NaN are false: a NaN
    // length is refused, where a plain "greater than" test would let it pass. The same form is
    // used throughout the validators.
    if (!(std::fabs(Length4(box.rotation) - 1.0f) <= 1e-6f))
        error.SetFirstError("Implicit box rotation should be a unit quaternion.", __FILE__, __LINE__);
}

void ValidatePlane(const Plane& plane, Error& error) {
    if (!AllFinite(plane.normal) || !IsFinite(plane.distance))
        error.SetFirstError("Implicit plane data contains non-finite values", __FILE__, __LINE__);
    // The tolerance equals the one in Renormalise, so a normal that AutoCorrect leaves alone as
    // close enough is accepted here too.
    if (!(std::fabs(Length3(plane.normal.data()) - 1.0f) <= 1e-6f))
        error.SetFirstError("Implicit plane normal must be unit length", __FILE__, __LINE__);
}

void ValidateSphere(const Sphere& sphere, Error& error) {
    if (!AllFinite(sphere.center) || !IsFinite(sphere.radius))
        error.SetFirstError("Implicit sphere data contains non-finite values.", __FILE__, __LINE__);
    // Zero is refused along with negative radii, and NaN fails the comparison as well. An infinite
    // radius passes this line but not the finite check above.
    if (!(sphere.radius > 0)) error.SetFirstError("Implicit sphere radius must be greater than zero.", __FILE__, __LINE__);
}

// The maximum must be strictly above the minimum on all three axes, so a box flattened to a plane,
// such as 0 to 0 on one axis, does not count.
bool HasFiniteVolume(const Aabb& b) {
    for (int k = 0; k < 3; ++k)
        if (!IsFinite(b.min[k]) || !IsFinite(b.max[k]) || !(b.max[k] > b.min[k])) return false;
    return true;
}

// Scale, rotation and translation are each optional, and one that is absent passes.
void ValidateSdfTransform(const GridSdfDataView& sdf, Error& error) {
    if (sdf.scale) {
        const NdArray<float, 3>& s = *sdf.scale;
        if (!AllFinite(s)) error.SetFirstError("Model SDF scale must be finite.", __FILE__, __LINE__);
        // Works on magnitudes so that mirroring is allowed: (-2, 2, 2) counts as uniform.
        const float x = std::fabs(s[0]);
        if (!(std::min({x, std::fabs(s[1]), std::fabs(s[2])}) > 1e-6f))
            error.SetFirstError(Format("Model SDF scale cannot be zero on any axis. The scale is (%s, %s, %s): each "
                                       "component must be above 1e-06 in magnitude.",
                                       FormatFloat(s[0]).c_str(), FormatFloat(s[1]).c_str(), FormatFloat(s[2]).c_str()),
                                __FILE__, __LINE__);
        // Starts out false for a zero or NaN first component, so the loop can only confirm
        // uniformity, not restore it.
        bool uniform = x > 0;
        for (int k = 1; k < 3; ++k) {
            const float c = std::fabs(s[k]);
            // The tolerance is absolute up to magnitude 1 and relative above it. At 100 it is
            // 1e-4, so 100 and 100.00005 match, while at 0.5 it stays 1e-6.
            uniform = uniform && std::fabs(x - c) <= std::max(1e-6f, 1e-6f * std::max(x, c));
        }
        if (!uniform) error.SetFirstError("Model SDF scale must be uniform (by absolute value) on all axes.", __FILE__, __LINE__);
    }
    if (sdf.rotation) {
        const Quaternion& q = *sdf.rotation;
        const float values[4] = {q.x, q.y, q.z, q.w};
        if (!AllFinite(Span<const float>(values, 4))) error.SetFirstError("Model SDF rotation must be finite.", __FILE__, __LINE__);
        if (!(std::fabs(1.0f - Length4(q)) <= 1e-6f)) error.SetFirstError("Model SDF rotation must be a unit quaternion.", __FILE__, __LINE__);
    }
    if (sdf.translation && !AllFinite(*sdf.translation)) error.SetFirstError("Model SDF translation must be finite.", __FILE__, __LINE__);
}

void ValidateSdf(const GridSdfDataView& sdf, Error& error) {
    if (sdf.dims[0] < 2 || sdf.dims[1] < 2 || sdf.dims[2] < 2)
        error.SetFirstError("Model SDF has invalid dimensions. The minimum is 2x2x2.", __FILE__, __LINE__);
    if (sdf.values.size() >= static_cast<size_t>(kInt32Max)) error.SetFirstError("Model SDF grid is too large.", __FILE__, __LINE__);
    // Multiplied in 64 bits because the product can outgrow 32: 2048 x 2048 x 1024 is 2^32, which
    // would wrap to 0.
    const int64_t product = int64_t(sdf.dims[0]) * int64_t(sdf.dims[1]) * int64_t(sdf.dims[2]);
    if (static_cast<int64_t>(sdf.values.size()) != product)
        error.SetFirstError("Model SDF value array size must be the product of the grid dimensions.", __FILE__, __LINE__);
    if (!HasFiniteVolume(sdf.bounds))
        error.SetFirstError("Model SDF bounds must have finite volume with (max[i] > min[i]) for each axis.", __FILE__, __LINE__);
    if (!HasFiniteVolume(sdf.negativeValueBounds))
        error.SetFirstError("Model SDF negative value bounds must have finite volume with (max[i] > min[i]) for each axis.", __FILE__, __LINE__);
    // The inner bounds may touch the outer ones, so -1 to 0.5 fits in -1 to 1. One axis outside is
    // enough to refuse, hence the break.
    for (int k = 0; k < 3; ++k) {
        if (!(sdf.negativeValueBounds.min[k] >= sdf.bounds.min[k] && sdf.negativeValueBounds.max[k] <= sdf.bounds.max[k])) {
            error.SetFirstError("Model SDF negative value bounds must fit within the overall bounds.", __FILE__, __LINE__);
            break;
        }
    }
    if (!AllFinite(sdf.values)) error.SetFirstError("Model SDF contains non-finite values.", __FILE__, __LINE__);
    ValidateSdfTransform(sdf, error);
}

// flat tetrahedra and non-finite nodes cannot become a mesh: the checks meshes are built after
void ValidateTetrahedralMesh(const MeshDataView& mesh, Error& error) {
    // Relies on ValidateMesh having passed with 4 nodes per element: connectivity is then a whole
    // number of quadruples and its indices point at existing nodes.
    ValidateTetrahedra(AsPoints(mesh.coordinates), AsTuples<4>(mesh.connectivity), error);
}

void ValidateMaterial(const ModelDataView& data, Error& error) {
    if (!data.mesh) error.SetFirstError("Model has per-element material data, but no simulation mesh.", __FILE__, __LINE__);
    // Stays 0 when there is no mesh or no connectivity. Otherwise it is entries over element size,
    // so 12 entries of tetrahedra give 3 elements; the guard also keeps the divisor above zero.
    int numElements = 0;
    if (data.mesh && !data.mesh->connectivity.empty() && data.mesh->nodesPerElement > 0)
        numElements = static_cast<int>(data.mesh->connectivity.size() / static_cast<size_t>(data.mesh->nodesPerElement));
    ValidateSoftMaterialParams(*data.material, numElements, error);
}

// Gives the largest index allowed, inclusive. Over a polyline the visual mesh is bound to elements
// rather than nodes: 5 nodes give 4 for a closed loop and 3 for an open line. For other meshes it
// is the last node, and without a mesh there is no upper limit.
int32_t MaxVisualSkinningIndex(const ModelDataView& data) {
    if (!data.mesh) return kInt32Max;
    const MeshDataView& mesh = *data.mesh;
    if (mesh.nodesPerElement == 2) return NodeCount(mesh) - (IsClosedPolyline(mesh) ? 1 : 2);
    return NodeCount(mesh) - 1;
}

}  // namespace

void SortAndRemoveDuplicates(DynamicArray<int32_t>& values) {
    // std::unique removes only equal neighbours, so the values must be sorted first: {5, 2, 5}
    // becomes {2, 5, 5}, then {2, 5}. A list already in order skips the sort.
    if (!std::is_sorted(values.begin(), values.end())) std::sort(values.begin(), values.end());
    values.resize(static_cast<size_t>(std::unique(values.begin(), values.end()) - values.begin()));
}

// Scales each node's weights so that they add to one: (2, 2) becomes (0.5, 0.5). Indices are left
// as they are.
void AutoCorrectSkinning(SkinningData& skinning, Error& error) {
    if (!error.IsOK()) return;
    // Has to return before the remainder below, which would otherwise divide by zero.
    if (skinning.weightsPerNode < 1) {
        error.SetFirstError("Skinning data must provide at least one weight and one index per node", __FILE__, __LINE__);
        return;
    }
    if (skinning.indices.size() != skinning.weights.size())
        error.SetFirstError("Skinning requires the same number of weights and indices", __FILE__, __LINE__);
    if (static_cast<int32_t>(skinning.indices.size()) % skinning.weightsPerNode != 0)
        error.SetFirstError("Skinning weights and indices must be an even multiple of weightsPerNode.", __FILE__, __LINE__);
    if (!error.IsOK()) return;
    const size_t k = static_cast<size_t>(skinning.weightsPerNode);
    for (size_t first = 0; first + k <= skinning.weights.size(); first += k) {
        float sum = 0;
        for (size_t j = 0; j < k; ++j) sum += skinning.weights[first + j];
        // Groups that already add to one keep their exact values.
        if (std::fabs(1.0f - sum) <= 1e-6f) continue;
        // A sum this close to zero cannot be scaled to one. The group is reported and left
        // unchanged, and the remaining nodes are still corrected.
        if (std::fabs(sum) <= 1e-6f) {
            error.SetFirstError("Skinning weights for each node must be non-zero.", __FILE__, __LINE__);
            continue;
        }
        const float scale = 1.0f / sum;
        for (size_t j = 0; j < k; ++j) skinning.weights[first + j] *= scale;
    }
}

void AutoCorrect(ModelData& data, Error& error) {
    if (!error.IsOK()) return;
    // after a skinning failure the repairs that need no clean record still run
    if (data.mesh && data.mesh->skinning) AutoCorrectSkinning(*data.mesh->skinning, error);
    // A visual mesh without connectivity draws nothing and is dropped whole, along with its
    // skinning, so Validate treats the model as having none.
    if (data.visualMesh) {
        if (data.visualMesh->connectivity.empty())
            data.visualMesh.reset();
        else if (data.visualMesh->skinning)
            AutoCorrectSkinning(*data.visualMesh->skinning, error);
    }
    // An empty list is turned into an absent one here and below, which spares a model without a
    // simulation mesh an error about data it does not really have.
    if (data.blending && data.blending->empty()) data.blending.reset();
    if (data.constrainedNodes) {
        if (data.constrainedNodes->empty())
            data.constrainedNodes.reset();
        else
            SortAndRemoveDuplicates(*data.constrainedNodes);
    }
    if (data.elementFrameAxes) {
        DynamicArray<float>& axes = *data.elementFrameAxes;
        if (axes.empty()) {
            data.elementFrameAxes.reset();
        } else {
            if (static_cast<int32_t>(axes.size()) % 3 != 0)
                error.SetFirstError("Element frame axes array size must be a multiple of 3", __FILE__, __LINE__);
            // Also skipped after an earlier skinning failure, since the error is shared; the axes
            // then keep their input values.
            if (error.IsOK() && axes.size() >= 3)
                for (size_t i = 0; i + 3 <= axes.size(); i += 3) Renormalise(&axes[i], 3);
        }
    }
    if (data.box) {
        // Renormalising comes first because CanonicalIdentity recognises only exact values.
        Renormalise(data.box->rotation);
        CanonicalIdentity(data.box->rotation);
    }
    // Only the normal is rescaled; the plane's distance stays as given.
    if (data.plane) Renormalise(data.plane->normal.data(), 3);
    if (data.sdf && error.IsOK()) {
        GridSdfData& sdf = *data.sdf;
        // A scale of exactly one, like a zero translation below, changes nothing, so it is stored
        // as absent. The match is exact: 1.000001 is kept.
        if (sdf.scale && *sdf.scale == NdArray<float, 3>{1, 1, 1}) sdf.scale.reset();
        // the identity is dropped after the renormalisation that may make it, (0, 0, 0, 2) say:
        // else the corrected model would lose its rotation on its next load only
        if (sdf.rotation) {
            Renormalise(*sdf.rotation);
            if (IsIdentityOrNegated(*sdf.rotation)) sdf.rotation.reset();
        }
        if (sdf.translation && *sdf.translation == NdArray<float, 3>{0, 0, 0}) sdf.translation.reset();
    }
}

void Validate(const ModelDataView& data, Error& error) {
    if (!error.IsOK()) return;
    // The SDF is not counted, since it accompanies a shape rather than being one. A model with a
    // mesh and an SDF has one shape; a model with only an SDF has none and is refused.
    const int shapeCount = int(data.mesh.has_value()) + int(data.box.has_value()) + int(data.plane.has_value()) +
                           int(data.sphere.has_value());
    if (shapeCount != 1) {
        error.SetFirstError("Model file must contain exactly one type of shape.", __FILE__, __LINE__);
        return;
    }
    if (data.mesh) {
        // The simulation mesh's own skinning has no known upper index here, so only negative
        // indices are refused.
        ValidateMesh(*data.mesh, kInt32Max, error);
        // The tetrahedron check follows the mesh check because it looks up nodes through the
        // connectivity.
        if (error.IsOK() && data.mesh->nodesPerElement == 4) ValidateTetrahedralMesh(*data.mesh, error);
        if (!error.IsOK()) return;
    }
    if (data.visualMesh) {
        // The index limit is derived from the simulation mesh, which has passed its own checks by
        // now.
        ValidateMesh(*data.visualMesh, MaxVisualSkinningIndex(data), error);
        if (!error.IsOK()) return;
        if (data.visualMesh->nodesPerElement != 3) {
            error.SetFirstError("Visual mesh must have 3 nodes per element (triangles).", __FILE__, __LINE__);
            return;
        }
        // Other simulation meshes may carry a visual mesh without skinning; a polyline may not.
        if (data.mesh && data.mesh->nodesPerElement == 2 && !data.visualMesh->skinning) {
            error.SetFirstError("Polyline mesh with visual mesh requires skinning data for embedding.", __FILE__, __LINE__);
            return;
        }
    }
    if (data.blending) ValidateBlending(data, error);
    // From here each check runs only while the error is clean, so later parts go unchecked after a
    // failure.
    if (error.IsOK() && data.constrainedNodes) ValidateConstrainedNodes(data, error);
    if (error.IsOK() && data.elementFrameAxes) ValidateElementFrameAxes(data, error);
    if (error.IsOK() && data.box) ValidateBox(*data.box, error);
    if (error.IsOK() && data.plane) ValidatePlane(*data.plane, error);
    if (error.IsOK() && data.sphere) ValidateSphere(*data.sphere, error);
    if (error.IsOK() && data.sdf) ValidateSdf(*data.sdf, error);
    if (error.IsOK() && data.material) ValidateMaterial(data, error);
}

// Works in stages, returning after each one that failed, because later stages divide by the
// element size, count nodes and use indices that earlier stages have checked.
void ValidateMesh(const MeshDataView& mesh, int32_t maxSkinningIndex, Error& error) {
    if (!error.IsOK()) return;
    const int32_t k = mesh.nodesPerElement;
    if (k < 2 || k > 4)
        error.SetFirstError("Mesh element size must be 2 for a polyline mesh, 3 for triangle mesh, or 4 for tetrahedral mesh.", __FILE__, __LINE__);
    // Keeps the size within 32 bits, which NodeCount needs for its cast.
    if (mesh.coordinates.size() >= (size_t(1) << 31))
        error.SetFirstError("Mesh coordinates array is larger than what Tavik currently supports.", __FILE__, __LINE__);
    if (mesh.coordinates.size() % 3 != 0)
        error.SetFirstError("Mesh coordinates array must be a multiple of 3 (the spatial dimension).", __FILE__, __LINE__);
    if (!error.IsOK()) return;

    const int32_t n = NodeCount(mesh);
    // One element needs k distinct nodes, so a triangle mesh with 2 nodes is refused even when its
    // connectivity is empty.
    if (n < k) error.SetFirstError("Mesh must have coordinates for at least one element.", __FILE__, __LINE__);
    if (!AllFinite(mesh.coordinates)) error.SetFirstError("Mesh coordinates array contains non-finite values.", __FILE__, __LINE__);
    if (!error.IsOK()) return;

    if (mesh.connectivity.size() >= (size_t(1) << 31))
        error.SetFirstError("Mesh connectivity array is larger than what Tavik currently supports.", __FILE__, __LINE__);
    if (static_cast<int32_t>(mesh.connectivity.size()) % k != 0)
        error.SetFirstError("Mesh connectivity array length must be a multiple of the element size (example: 3 indices per triangle).", __FILE__, __LINE__);
    // Finds the first bad entry rather than just testing for one, so that the message can name its
    // position and value. Empty connectivity passes.
    const auto outside = std::find_if(mesh.connectivity.begin(), mesh.connectivity.end(), [n](int32_t i) { return i < 0 || i >= n; });
    // the fixed text reads as if 0 were refused: the entry, its value and the valid range follow it
    if (outside != mesh.connectivity.end())
        error.SetFirstError(Format("Mesh connectivity array contains one or more indices that are out-of-bounds. Must be greater than zero and less than the number of nodes. Entry %zu is %d; valid indices are 0 to %d.",
                                   size_t(outside - mesh.connectivity.begin()), *outside, n - 1),
                            __FILE__, __LINE__);
    if (!error.IsOK()) return;

    if (mesh.skinning) {
        const SkinningDataView& skin = *mesh.skinning;
        if (skin.weightsPerNode < 1) error.SetFirstError("Mesh skinning must provide at least one weight and one index per node", __FILE__, __LINE__);
        if (skin.weights.size() >= static_cast<size_t>(kInt32Max))
            error.SetFirstError("Mesh skinning weights array is larger than what Tavik currently supports.", __FILE__, __LINE__);
        // The product is formed in 64 bits so that a large node count times a large weight count
        // does not wrap. For example, 100 nodes with 4 weights each need 400 values.
        if (static_cast<int64_t>(skin.weights.size()) != int64_t(n) * int64_t(skin.weightsPerNode))
            error.SetFirstError("Mesh skinning weights array length is incorrect. Must be the number of nodes times the number of values per node.", __FILE__, __LINE__);
        if (skin.indices.size() != skin.weights.size())
            error.SetFirstError("Mesh skinning indices array must be the same length as the weights array.", __FILE__, __LINE__);
        if (!AllFinite(skin.weights)) error.SetFirstError("Mesh skinning weights contains one or more non-finite values.", __FILE__, __LINE__);
        if (!error.IsOK()) return;
        // The limit is inclusive, matching what MaxVisualSkinningIndex returns.
        if (std::any_of(skin.indices.begin(), skin.indices.end(),
                        [maxSkinningIndex](int32_t i) { return i < 0 || i > maxSkinningIndex; })) {
            error.SetFirstError("Mesh skinning contains one or more out-of-bounds indices.", __FILE__, __LINE__);
            return;
        }
        const size_t w = static_cast<size_t>(skin.weightsPerNode);
        for (size_t first = 0; first + w <= skin.weights.size(); first += w) {
            float sum = 0;
            for (size_t j = 0; j < w; ++j) sum += skin.weights[first + j];
            // Ten times wider than the tolerance in AutoCorrectSkinning, which leaves room for
            // rounding in rescaled weights.
            if (!(std::fabs(sum - 1.0f) <= 1e-5f)) {
                error.SetFirstError("Mesh skinning weights should add to one.", __FILE__, __LINE__);
                return;
            }
        }
    }

    if (k == 2) {
        if (mesh.coordinates.size() < 6) {
            error.SetFirstError("Polyline must have at least 2 nodes", __FILE__, __LINE__);
            return;
        }
        const bool closed = IsClosedPolyline(mesh);
        ValidatePolylineGeometry(AsPoints(mesh.coordinates), closed, error);
        // A polyline may leave out its connectivity; its nodes are then read as an open line in
        // the order given.
        if (!error.IsOK() || mesh.connectivity.empty()) return;
        // Any size other than 2n was taken as open above, so this comparison is where a wrong size
        // is caught: with 4 nodes only 8 or 6 entries pass.
        const int32_t numElements = closed ? n : n - 1;
        if (static_cast<int64_t>(mesh.connectivity.size()) != 2 * int64_t(numElements)) {
            error.SetFirstError("Polyline connectivity size must be 2 * numNodes (closed loop) or 2 * (numNodes - 1) (open).", __FILE__, __LINE__);
            return;
        }
        for (int32_t e = 0; e < numElements; ++e) {
            // The remainder matters only for the closing element of a loop: with n = 4, element 3
            // must be [3, 0]. In an open line the last element is [2, 3] and nothing wraps.
            if (mesh.connectivity[size_t(2 * e)] != e || mesh.connectivity[size_t(2 * e + 1)] != (e + 1) % n) {
                error.SetFirstError("Polyline connectivity must be sequential: [0,1], [1,2], ..., [n-1,0] (closed loop) or [0,1], ..., [n-2,n-1] (open).", __FILE__, __LINE__);
                return;
            }
        }
    }
}

// Walks the elements in node order, refusing those that are too short and joints that fold
// straight back. Both the node count and the loop flag come from the caller, as no connectivity is
// passed in.
void ValidatePolylineGeometry(Span<const NdArray<float, 3>> points, bool isClosedLoop, Error& error) {
    using geometry_detail::Dot, geometry_detail::Sub;
    if (!error.IsOK()) return;
    const int32_t n = static_cast<int32_t>(points.size());
    if (n < 2) error.SetFirstError("Polyline must have at least 2 nodes", __FILE__, __LINE__);
    // With 2 nodes a loop would run along the same segment and back.
    if (isClosedLoop && n < 3) error.SetFirstError("Closed-loop polyline must have at least 3 nodes", __FILE__, __LINE__);
    if (!error.IsOK()) return;
    const int32_t numElements = isClosedLoop ? n : n - 1;
    // The previous tangent is compared at each joint, and the first is kept for the joint that
    // closes a loop.
    NdArray<float, 3> first{}, previous{};
    for (int32_t e = 0; e < numElements; ++e) {
        const NdArray<float, 3>& a = points[size_t(e)];
        const NdArray<float, 3>& b = points[size_t((e + 1) % n)];
        const NdArray<float, 3> d = Sub(b, a);
        const float length = Length3(d.data());
        // nodes written 1e-6 apart lie a few roundings of their coordinates closer or farther (0.1
        // and 0.100001 differ by 9.98e-7): four roundings of the largest coordinate meet the bound
        float largest = 0;
        for (int k = 0; k < 3; ++k) largest = std::max({largest, std::fabs(a[size_t(k)]), std::fabs(b[size_t(k)])});
        // For a largest coordinate of 0.100001 the bound drops to about 9.52e-7, so the 9.98e-7
        // above passes. Beyond about 2.1 the bound is negative and only the test for a length
        // above zero remains, which also protects the division below.
        if (!(length > 0 && length >= 1e-6f - 4.76837158e-7f * largest)) {
            error.SetFirstError(Format("Polyline elements must have nonzero length (nodes cannot be coincident). "
                                       "Element %d (nodes %d and %d) is %s m long, below 1e-06 m.",
                                       int(e), int(e), int((e + 1) % n), FormatFloat(length).c_str()),
                                __FILE__, __LINE__);
            return;
        }
        const NdArray<float, 3> tangent{d[0] / length, d[1] / length, d[2] / length};
        if (e == 0) first = tangent;
        // The dot product of unit tangents is the cosine of the turn, so -0.999 refuses turns
        // beyond about 177.4 degrees. Going from x = 0 to 1 and back to 0 gives -1.
        if (e > 0 && Dot(tangent, previous) < -0.999f) {
            error.SetFirstError("Consecutive polyline elements cannot have 180-degree tangent rotations", __FILE__, __LINE__);
            return;
        }
        previous = tangent;
    }
    // The loop compares each element only with the one before it, so the joint between the last
    // and first elements is tested here.
    if (isClosedLoop && Dot(first, previous) < -0.999f)
        error.SetFirstError("Consecutive polyline elements cannot have 180-degree tangent rotations", __FILE__, __LINE__);
}

// Requires one axis per element, each of about unit length and perpendicular to its element. Axis
// i belongs to the element from point i to the next point.
void ValidatePolylineElementFrameAxes(Span<const NdArray<float, 3>> axes, Span<const NdArray<float, 3>> points,
                                      bool isClosedLoop, Error& error) {
    using geometry_detail::Dot, geometry_detail::kTinyLength, geometry_detail::Sub;
    if (!error.IsOK()) return;
    const int64_t numPoints = static_cast<int64_t>(points.size());
    const int64_t numElements = isClosedLoop ? numPoints : numPoints - 1;
    if (numElements != static_cast<int64_t>(axes.size()))
        error.SetFirstError("Element frame axes array size is incorrect. Expected one axis per element.", __FILE__, __LINE__);
    // A single point without axes has no elements and passes; this also keeps an empty point list
    // away from the remainder in the loop.
    if (!error.IsOK() || numElements <= 0) return;
    for (int64_t i = 0; i < numElements; ++i) {
        const NdArray<float, 3>& axis = axes[size_t(i)];
        if (!AllFinite(axis)) error.SetFirstError("Element frame axes must be finite.", __FILE__, __LINE__);
        // Much looser than the 1e-6 used when correcting, so hand-written axes with a few decimals
        // can pass without being rescaled.
        if (!(std::fabs(Length3(axis.data()) - 1.0f) <= 0.001f)) error.SetFirstError("Element frame axes must be unit vectors", __FILE__, __LINE__);
        const NdArray<float, 3> d = Sub(points[size_t((i + 1) % numPoints)], points[size_t(i)]);
        // The tiny term avoids a division by zero if two points coincide; Validate has already had
        // such elements refused by ValidatePolylineGeometry.
        const float scale = 1.0f / (Length3(d.data()) + kTinyLength);
        const NdArray<float, 3> u{d[0] * scale, d[1] * scale, d[2] * scale};
        // For unit vectors this is the cosine of the angle between them, so the axis may lean
        // about 0.06 degrees from perpendicular.
        if (!(std::fabs(Dot(axis, u)) <= 0.001f)) error.SetFirstError("Element frame axes must be orthogonal to elements", __FILE__, __LINE__);
        if (!error.IsOK()) return;
    }
}

}  // namespace tavik::model
