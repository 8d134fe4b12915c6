// The experimental actor functions that work through the actor object's public operations.
#include <scene/tavik_scene.h>

#include <tavik/actor.h>
#include <tavik/context.h>
#include <tavik/model_data.h>

#include <tavik_core/utils/quaternion_ops.h>

#include <cmath>
#include <vector>

namespace tavik {

// Selects nodes by their rest position placed with the root transform, not by their deformed
// position, and passes the selection on in a single boundary condition call. The predicate runs
// once per node in ascending index order. When it accepts none, that call still happens, with
// empty lists.
void experimental::ConstrainNodesByPosition(Actor* actor,
                                            std::function<bool(int32_t, NdArray<float, 3>)> const& predicate,
                                            Error& error) {
    const SceneGate::Entry entry = EnterActorScene(actor, "experimental::ConstrainNodesByPosition", error);
    if (!entry) return;
    if (actor == nullptr) error.SetFirstError("Invalid actor", __FILE__, __LINE__);
    if (error.IsOK() && !predicate) error.SetFirstError("The predicate must be callable", __FILE__, __LINE__);
    if (!error.IsOK()) return;
    const ShapeHandle shape = actor->GetShape(error);
    if (!error.IsOK()) return;
    const MeshDataView mesh = actor->GetContext()->GetShapeMesh(shape, error);
    if (!error.IsOK()) return;
    // One node takes three floats, so fewer than three means there is no node to offer to the
    // predicate.
    if (mesh.coordinates.size() < 3) {
        error.SetFirstError("Cannot constrain nodes: actor reference shape has no mesh.", __FILE__, __LINE__);
        return;
    }
    const TransformRT root = actor->GetRootTransform();
    const int32_t count = int32_t(mesh.coordinates.size() / 3);
    std::vector<int32_t> nodes;
    std::vector<float> positions;
    for (int32_t i = 0; i < count; ++i) {
        const float* rest = mesh.coordinates.data() + 3 * size_t(i);
        // Rotation comes before translation: a rest node (1, 0, 0) under a quarter turn about z
        // and a shift of (0, 0, 2) reaches the predicate as (0, 1, 2).
        const NdArray<float, 3> turned = Rotate(root.rotation, {rest[0], rest[1], rest[2]});
        NdArray<float, 3> p;
        for (int k = 0; k < 3; ++k) p[k] = turned[k] + root.translation[k];
        if (!predicate(i, p)) continue;
        nodes.push_back(i);
        // Three floats go in for each index, so the position of nodes[j] starts at positions[3 *
        // j]; both lists must grow together.
        positions.insert(positions.end(), p.begin(), p.end());
    }
    actor->AddBoundaryConditionNodesWorld(Span<const int32_t>(nodes), Span<const float>(positions), error);
}

// Adds up the magnitudes of the pairwise forces, so opposite forces do not cancel: (3, 4, 0) and
// (-3, -4, 0) give 10, not 0. An actor listed twice counts twice.
float experimental::GetContactForceWorldBatch(Span<const Actor* const> actors, Span<const Actor* const> others,
                                              Error& error) {
    if (!error.IsOK() || actors.empty()) return 0;
    // The whole list is checked before the first force is read.
    for (const Actor* actor : actors)
        if (actor == nullptr) {
            error.SetFirstError("Invalid actor", __FILE__, __LINE__);
            return 0;
        }
    float sum = 0;
    for (const Actor* actor : actors)
        for (const Actor* other : others) {
            const NdArray<float, 3> f = actor->GetContactForceFromActorWorld(other, error);
            // A failed pair discards the sum gathered so far, so a caller does not receive a
            // partial total.
            if (!error.IsOK()) return 0;
            sum += std::sqrt((f[0] * f[0] + f[1] * f[1]) + f[2] * f[2]);
        }
    return sum;
}

}  // namespace tavik
