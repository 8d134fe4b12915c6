/*
 * Fixes chosen degrees of freedom of an actor at given values by appending them to its
 * CDofPositionsBC component. The three adders form a chain: the one for constrained nodes computes
 * world positions from the mesh, the one for nodes expands each node into three DoFs, and both end
 * in a shared core. The core checks the list by the rules of the actor's kind and writes only
 * after the last check, so a refused call leaves the component as it was. Accepted DoFs are stored
 * with their pose entries and, where the actor has a sparsity pattern, with the places of their
 * matrix columns.
 */
#include <deformable/tavik_actor_boundary_conditions.h>

#include <world/tavik_discretization_components.h>
#include <world/tavik_common_components.h>
#include <world/tavik_differentiable_components.h>
#include <world/tavik_simulation.h>
#include <shape/tavik_shape.h>

#include <tavik_core/geometry/tetrahedral_mesh.h>
#include <tavik_core/geometry/triangular_mesh.h>
#include <tavik_core/utils/float_bounds.h>
#include <tavik_core/utils/log.h>
#include <tavik_core/utils/parallel_for.h>
#include <tavik_core/utils/quaternion_ops.h>
#include <tavik_core/utils/task_scheduler.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>
#include <unordered_map>
#include <vector>

namespace tavik {

namespace {

// __FILE__ and __LINE__ expand here, so refusals made through this helper share one location and
// are told apart by their text.
void Fail(Error& error, const char* message) { error.SetFirstError(message, __FILE__, __LINE__); }

// The first check of every adder.
bool RefuseNested(const entt::registry& registry, entt::entity e, Error& error) {
    if (registry.all_of<TagSoftSkinnedActor>(e))
        Fail(error, "Boundary condition setters are not supported for nested soft actors.");
    // Also true when `error` was already set on entry, so an earlier failure stops the adder too.
    return !error.IsOK();
}

// Soft and shell actors: whole nodes, each as i, i+1, i+2 with i a multiple of 3.
void CheckWholeNodes(Span<const int> dofs, Error& error) {
    // The size test comes first because the loop below reads i + 1 and i + 2 without a bound of
    // its own.
    if (dofs.size() % 3 != 0) return Fail(error, "For soft and shell actors, you must specify all 3 DOFs for each node.");
    // Only the order within a node matters: 3, 4, 5, 0, 1, 2 passes, while 3, 5, 4 is refused.
    for (size_t i = 0; i < dofs.size(); i += 3)
        if (dofs[i] % 3 != 0 || dofs[i + 1] != dofs[i] + 1 || dofs[i + 2] != dofs[i] + 2)
            return Fail(error, "For soft and shell actors, you must specify all 3 DOFs for each node, in order.");
}

// Rods, four DOFs per node: a twist DOF alone and only at zero, displacements as whole triples.
void CheckRodNodes(Span<const int> dofs, Span<const float> values, Error& error) {
    // The step depends on what is found, one entry for a twist or three for a displacement. Node 1
    // owns DoFs 4, 5, 6 and the twist 7, so {4, 5, 6, 7} with a last value of 0 passes, {7} alone
    // passes at 0, and {4, 5} is refused.
    for (size_t i = 0; i < dofs.size();) {
        if (dofs[i] % 4 == 3) {
            // Written as a negated equality so that NaN is refused here as well.
            if (!(values[i] == 0))
                return Fail(error,
                            "Twist degrees of freedom on rod actors may only be constrained to zero by boundary conditions");
            i += 1;
            continue;
        }
        // A rod list may have any length, so the bound on i + 2 must be tested before the two
        // entries after i are read.
        if (dofs[i] % 4 != 0 || i + 2 >= dofs.size() || dofs[i + 1] != dofs[i] + 1 || dofs[i + 2] != dofs[i] + 2)
            return Fail(error, "Displacement boundary conditions on rod actor nodes must specify all displacement "
                               "components of constrained node in order");
        i += 3;
    }
}

// The pose entries of the conditions: for a rigid body (6 DOFs, 7 pose values) the rotation
// vector r = DOF[3..5] becomes the quaternion (sin(|r|/2) r/|r|, cos(|r|/2)), or (r/2, 1) near 0.
struct PoseConditions {
    std::vector<int> indices;
    std::vector<float> values;
};

// Needs every DoF in 0 to 5 and one value for each, since the DoFs index the six-entry arrays
// directly; the caller's range and size checks ensure both. Fixing DoFs 1, 3, 4, 5 gives pose
// entries 1, 3, 4, 5, 6.
PoseConditions RigidPoseConditions(Span<const int> dofs, Span<const float> values) {
    float dof[6] = {};
    bool flag[6] = {};
    for (size_t i = 0; i < dofs.size(); ++i) {
        dof[dofs[i]] = values[i];
        flag[dofs[i]] = true;
    }
    const float r[3] = {dof[3], dof[4], dof[5]};
    const float theta = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    // Start from the small-angle form; it stays in place when theta is too small to divide by. For
    // r = (0, 0, 1.5708) the branch below replaces it with about (0, 0, 0.707, 0.707).
    float q[4] = {0.5f * r[0], 0.5f * r[1], 0.5f * r[2], 1.0f};
    if (theta > 1e-9f) {
        const auto s = static_cast<float>(std::sin(0.5 * double(theta)));
        q[0] = s * r[0] / theta;
        q[1] = s * r[1] / theta;
        q[2] = s * r[2] / theta;
        q[3] = static_cast<float>(std::cos(0.5 * double(theta)));
    }
    const float pose[7] = {dof[0], dof[1], dof[2], q[0], q[1], q[2], q[3]};
    // The four quaternion entries depend on the whole rotation vector, so they are fixed together.
    // Testing flag[3] alone is enough because the caller refuses a partial rotation before it uses
    // the result.
    const bool poseFlag[7] = {flag[0], flag[1], flag[2], flag[3], flag[3], flag[3], flag[3]};
    PoseConditions out;
    for (int i = 0; i < 7; ++i) {
        if (!poseFlag[i]) continue;
        out.indices.push_back(i);
        out.values.push_back(pose[i]);
    }
    return out;
}

// ParallelSort's depth: floor(log2(scheduler threads)), 0 without a scheduler.
int SortDepth() {
    const TaskScheduler* scheduler = TaskScheduler::TryGet();
    const int threads = scheduler != nullptr ? scheduler->GetNumThreads() : 0;
    // bit_width(8) - 1 = 3 and bit_width(6) - 1 = 2.
    return threads > 0 ? std::bit_width(unsigned(threads)) - 1 : 0;
}

template <typename T>
void Append(DynamicArray<T>& list, const T* first, size_t count) {
    list.append(first, first + count);
}

// Does no checking of its own, so it must run last. A null `pose` means the pose entries have the
// same indices and values as the DoFs.
void AppendBoundaryConditions(entt::registry& registry, entt::entity e, int32_t numDofs, Span<const int> dofs,
                              Span<const float> values, const PoseConditions* pose, bool permanent) {
    // The component is created here at the earliest, after all checks. An empty list gets this far
    // too, and if permanent it records a range with zero counts.
    CDofPositionsBC& bc = registry.get_or_emplace<CDofPositionsBC>(e);
    // The sizes before appending are the starts of this call's ranges; the sizes afterwards minus
    // these give the counts. For a rigid body's three rotation DoFs the DoF count is 3 but the
    // pose count is 4, hence the separate pairs.
    const int32_t dofStart = int32_t(bc.dofIndices.size());
    const int32_t poseStart = int32_t(bc.poseIndices.size());
    const int32_t colValueStart = int32_t(bc.colValueIndices.size());
    if (pose != nullptr) {
        Append(bc.poseIndices, pose->indices.data(), pose->indices.size());
        Append(bc.poseValues, pose->values.data(), pose->values.size());
    } else {
        Append(bc.poseIndices, dofs.data(), dofs.size());
        Append(bc.poseValues, values.data(), values.size());
    }
    // dofIndices and dofValues must stay parallel: FailConflicting reads them back by the same
    // index.
    Append(bc.dofIndices, dofs.data(), dofs.size());
    Append(bc.dofValues, values.data(), values.size());
    // a sparse actor matrix zeroes the fixed columns through their value positions
    if (const CFullSparsityPattern* pattern = registry.try_get<CFullSparsityPattern>(e))
        AppendColValueIndexCache(*pattern, dofs, bc.colValueIndices);
    if (permanent)
        bc.permanentRanges.emplace_back(CDofPositionsBC::PermanentRange{
            dofStart, int32_t(bc.dofIndices.size()) - dofStart, poseStart, int32_t(bc.poseIndices.size()) - poseStart,
            colValueStart, int32_t(bc.colValueIndices.size()) - colValueStart});
    // More entries than DoFs proves a repeat, but fewer do not rule one out: fixing the same 3 of
    // 12 DoFs twice holds 6 and stays silent. The conditions are kept either way.
    if (int64_t(bc.dofIndices.size()) > numDofs)
        TAVIK_LOG(LogChannel::Warning,
                  "Boundary condition count exceeds the actor's degree-of-freedom count, indicating at least one DoF "
                  "has duplicate boundary conditions. Duplicates increase the per-step cost. Consider calling "
                  "ClearBoundaryConditions before re-adding.");
}

// The fixed text, then the first index outside, counted as the caller counted: in nodes when the
// DoFs came from `nodes` (three each), else in DoFs.
void FailOutOfRange(Span<const int> dofs, Span<const int> nodes, int32_t dofCount, Error& error) {
    // At least one index must be outside, as both callers have established; otherwise `outside`
    // would be the end and not readable.
    const auto outside = std::find_if(dofs.begin(), dofs.end(), [dofCount](int i) { return i < 0 || i >= dofCount; });
    const size_t at = size_t(outside - dofs.begin());
    if (!nodes.empty())
        return error.SetFirstError(Format("Dof index out-of-range: node %d; the actor's nodes are 0 to %d.",
                                          nodes[at / 3], dofCount / 3 - 1),
                                   __FILE__, __LINE__);
    error.SetFirstError(Format("Dof index out-of-range: DoF %d; the actor's DoFs are 0 to %d.", *outside, dofCount - 1),
                        __FILE__, __LINE__);
}

// A NaN or infinite value would reach the pose as is and turn the whole body NaN; named as the
// caller counted, by node (three values each) or by DoF.
void FailNonFinite(Span<const int> dofs, Span<const int> nodes, Span<const float> values, Error& error) {
    const auto bad = std::find_if(values.begin(), values.end(), [](float v) { return !std::isfinite(v); });
    if (bad == values.end()) return;
    // Values are parallel to the DoFs and come three to a node, so value 7 belongs to nodes[2],
    // coordinate 1.
    const size_t at = size_t(bad - values.begin());
    if (!nodes.empty())
        return error.SetFirstError(Format("Boundary condition position of node %d (coordinate %d) is %g; positions "
                                          "must be finite. Nothing is added.",
                                          nodes[at / 3], int(at % 3), double(*bad)),
                                   __FILE__, __LINE__);
    error.SetFirstError(
        Format("Boundary condition value of DoF %d is %g; values must be finite. Nothing is added.", dofs[at], double(*bad)),
        __FILE__, __LINE__);
}

// Two values for one DoF within rounding of each other name one place; beyond it they pull the
// node (or body) two ways at once, and the solve flings it.
bool SameValue(float a, float b) {
    // The tolerance is absolute up to magnitude 1 and relative above it: at 1000 it is 0.001, so
    // 1000 and 1000.0005 agree. Both values must be finite, since an infinite one makes the
    // tolerance infinite and would match any finite value.
    return std::fabs(a - b) <= 1e-6f * std::max({1.0f, std::fabs(a), std::fabs(b)});
}

// The DoF named as the caller's actor counts it: a node of a soft or shell actor (three DoFs) or
// of a rod (four), else the DoF itself.
std::string DofName(const entt::registry& registry, entt::entity e, int dof) {
    // DoF 7 is node 2, coordinate 1 on a soft or shell actor, but node 1 on a rod.
    if (registry.any_of<TagSoftActor, TagShellActor>(e))
        return Format("node %d (coordinate %d)", dof / 3, dof % 3);
    if (registry.all_of<TagRodActor>(e)) return Format("node %d (DoF %d of the rod)", dof / 4, dof);
    return Format("DoF %d", dof);
}

// A DoF fixed at two different values, by the conditions held or twice in this call, is refused:
// one of the two would be broken.
void FailConflicting(const entt::registry& registry, entt::entity e, Span<const int> dofs, Span<const float> values,
                     Error& error) {
    // Skipping on an earlier error also guarantees that the values are finite, as SameValue needs.
    if (!error.IsOK()) return;
    std::unordered_map<int, float> fixed;
    if (const CDofPositionsBC* bc = registry.try_get<CDofPositionsBC>(e))
        for (size_t i = 0; i < bc->dofIndices.size(); ++i) fixed.emplace(bc->dofIndices[i], bc->dofValues[i]);
    for (size_t i = 0; i < dofs.size(); ++i) {
        // emplace keeps the first value seen, held conditions before this call's, so each later
        // value is compared with that one. A repeat that agrees passes and is stored again.
        const auto [it, added] = fixed.emplace(dofs[i], values[i]);
        if (added || SameValue(it->second, values[i])) continue;
        const auto before = dofs.begin() + ptrdiff_t(i);
        const bool earlier = std::find(dofs.begin(), before, dofs[i]) != before;
        // two values a little past the rounding that makes them one print apart
        error.SetFirstError(Format("Boundary conditions would fix %s at two values: %s, and %s %s. A DoF takes one "
                                   "value; ClearBoundaryConditions drops the earlier non-permanent ones. Nothing is "
                                   "added.",
                                   DofName(registry, e, dofs[i]).c_str(), FormatFloat(values[i]).c_str(),
                                   FormatFloat(it->second).c_str(),
                                   earlier ? "earlier in this call" : "by a condition already held"),
                            __FILE__, __LINE__);
        return;
    }
}

void AddBoundaryConditionsCore(entt::registry& registry, entt::entity e, Span<const int> dofs, Span<const int> nodes,
                               Span<const float> values, bool permanent, Error& error) {
    if (RefuseNested(registry, e, error)) return;
    const CActorDofInfo* info = registry.try_get<CActorDofInfo>(e);
    // These refusals do not return at once; the joint test below stops the call before `info` is
    // read or values are paired with DoFs.
    if (info == nullptr) Fail(error, "CActorDofInfo component not found");
    if (registry.all_of<TagRomActor>(e)) Fail(error, "ROM actors do not yet support boundary conditions yet.");
    if (!registry.all_of<CDirichletBC<float>>(e)) Fail(error, "This type of actor does not support boundary conditions.");
    if (registry.ctx().find<TagDifferentiableScene>() != nullptr)
        Fail(error, "Dirichlet boundary conditions are not supported in differentiable scenes.");
    if (dofs.size() != values.size()) Fail(error, "Array size mismatch");
    if (!error.IsOK()) return;
    const int32_t n = info->dofsSize;
    // Must precede the checks by kind, because the rigid conversion uses the DoFs as array
    // indices.
    if (std::any_of(dofs.begin(), dofs.end(), [n](int i) { return i < 0 || i >= n; }))
        return FailOutOfRange(dofs, nodes, n, error);

    // Declared at this level because `converted` points to it until the final append.
    PoseConditions pose;
    const PoseConditions* converted = nullptr;
    if (registry.any_of<TagSoftActor, TagShellActor>(e)) {
        CheckWholeNodes(dofs, error);
        // the pre-step reads each pinned node's rest position from the mesh
        const CSimplicialMesh* mesh = registry.try_get<CSimplicialMesh>(e);
        if (mesh != nullptr && mesh->mesh != nullptr && error.IsOK()) {
            const int64_t coordinates = 3 * int64_t(mesh->mesh->GetNumNodes());
            if (std::any_of(dofs.begin(), dofs.end(), [&](int i) { return int64_t(i) >= coordinates; }))
                FailOutOfRange(dofs, nodes, int32_t(coordinates), error);
        }
    } else if (registry.all_of<TagRodActor>(e)) {
        CheckRodNodes(dofs, values, error);
    } else {
        // Strictly increasing, so a DoF repeated within one call is refused here as well.
        for (size_t i = 1; i < dofs.size(); ++i)
            if (!(dofs[i - 1] < dofs[i])) Fail(error, "Indices must be sorted");
        if (!error.IsOK()) return;
        // With equal sizes the DoFs serve as pose indices unchanged and `converted` stays null.
        if (info->dofsSize != info->posesSize) {
            // only rigid bodies store more pose entries than DOFs among the landed kinds
            if (!registry.all_of<TagRigidActor>(e) || info->dofsSize != 6 || info->posesSize != 7)
                return Fail(error, "This type of actor does not support boundary conditions.");
            pose = RigidPoseConditions(dofs, values);
            converted = &pose;
            // The DoFs are distinct and below 6, so a count of 3 can only mean 3, 4 and 5. A
            // partial rotation has been converted by now, but the error keeps it from being
            // appended.
            const auto rotations = std::count_if(dofs.begin(), dofs.end(), [](int i) { return i >= 3; });
            if (rotations != 0 && rotations != 3) Fail(error, "Rotation BCs must be all or none.");
        }
    }
    // Finiteness is checked before conflicts, whose comparison depends on it.
    FailNonFinite(dofs, nodes, values, error);
    FailConflicting(registry, e, dofs, values, error);
    if (!error.IsOK()) return;
    AppendBoundaryConditions(registry, e, n, dofs, values, converted, permanent);
}

}  // namespace

void AddDofBoundaryConditions(entt::registry& registry, entt::entity e, Span<const int> dofs, Span<const float> values,
                              bool permanent, Error& error) {
    // The empty node list makes error messages count in DoFs.
    AddBoundaryConditionsCore(registry, e, dofs, {}, values, permanent, error);
}

void AddNodeBoundaryConditions(entt::registry& registry, entt::entity e, Span<const int> nodes,
                               Span<const float> positions, bool permanent, Error& error) {
    if (RefuseNested(registry, e, error)) return;
    if (!registry.any_of<TagSoftActor, TagShellActor>(e))
        return Fail(error, "This function is only supported by soft and shell actors. For other types of actors, use "
                           "AddBoundaryConditionDofsWorld.");
    std::vector<int> dofs;
    dofs.reserve(nodes.size() * 3);
    for (const int node : nodes) {
        // a node index past a third of the int range has no DOFs: let the range check refuse it
        const int64_t first = int64_t(node) * 3;
        // The largest node index with any DoF in range shows the limit: 715827882 gives
        // 2147483646, 2147483647 and then -1. A negative node gives negative DoFs, refused the
        // same way.
        for (int k = 0; k < 3; ++k)
            dofs.push_back(first + k > INT32_MAX || first + k < INT32_MIN ? -1 : int(first + k));
    }
    // Passing `nodes` along lets messages name the caller's nodes. A `positions` array that is not
    // three per node fails the core's size comparison.
    AddBoundaryConditionsCore(registry, e, Span<const int>(dofs.data(), dofs.size()), nodes, positions, permanent, error);
}

void AddConstrainedNodeBoundaryConditions(entt::registry& registry, entt::entity e, bool permanent, Error& error) {
    if (RefuseNested(registry, e, error)) return;
    if (!registry.any_of<TagSoftActor, TagShellActor>(e))
        return Fail(error, "This function is only supported by soft and shell actors.");
    const CShape* shape = registry.try_get<CShape>(e);
    if (shape == nullptr) return Fail(error, "CShape component not found");
    const ConstrainedNodesData* constrained = nullptr;
    Span<const NdArray<float, 3>> coordinates;
    // A null shape pointer makes both casts yield null, so it ends in the mesh error below.
    if (const auto* tet = dynamic_cast<const TetrahedralMeshShape*>(shape->shape.get())) {
        constrained = tet->_constrainedNodes.get();
        coordinates = tet->_mesh->GetCoordinates();
    } else if (const auto* tri = dynamic_cast<const TriangularMeshShape*>(shape->shape.get())) {
        constrained = tri->_constrainedNodes.get();
        coordinates = tri->_mesh->GetCoordinates();
    } else {
        return Fail(error, "This function requires a tetrahedral or triangular mesh.");
    }
    // Having nothing to pin is a success, not an error.
    if (constrained == nullptr || constrained->nodes.empty()) return;
    const TransformRT& worldFromLocal = registry.get<CRootTransform>(e).worldFromLocal;
    std::vector<float> positions;
    positions.reserve(constrained->nodes.size() * 3);
    for (const int node : constrained->nodes) {
        // the shape's list was checked against its mesh when the shape was made
        const NdArray<float, 3> p = TransformPoint(worldFromLocal, coordinates[size_t(node)]);
        positions.insert(positions.end(), p.begin(), p.end());
    }
    AddNodeBoundaryConditions(registry, e, Span<const int>(constrained->nodes.data(), constrained->nodes.size()),
                              Span<const float>(positions.data(), positions.size()), permanent, error);
}

// Finds column k through row k's neighbours, so it relies on a symmetric pattern: a row that holds
// k without being listed in row k is missed. With rows {0,1}, {0,1,2}, {1,2} and offsets 0, 2, 5,
// index k = 1 yields positions 1, 3 and 5.
void AppendColValueIndexCache(const Graph<int, int, DynamicArray>& graph, Span<const int> indices,
                              DynamicArray<int>& cache) {
    if (indices.empty()) return;
    const size_t start = cache.size();
    const int numNodes = graph.NumNodes();
    const int* offsets = graph.GetOffsets().data();
    for (const int k : indices) {
        if (k < 0 || k >= numNodes) continue;
        for (const int j : graph.NodeTargets(k)) {
            if (j < 0 || j >= numNodes) continue;
            const Span<const int> row = graph.NodeTargets(j);
            const auto found = std::find(row.begin(), row.end(), k);
            if (found != row.end()) cache.emplace_back(offsets[j] + int(found - row.begin()));
        }
    }
    // Only the new tail is sorted; moving older entries would break the starts and counts kept in
    // the permanent ranges.
    ParallelSort(cache.begin() + start, cache.end(), std::less<int>(), SortDepth());
}

}  // namespace tavik
