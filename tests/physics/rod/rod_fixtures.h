/*
 * Builds rod actors for tests and reads their state straight from the entity registry. The
 * polyline helpers make a shape, the fixture registers it with the context and creates the actor
 * in its scene, and the actor's handle then leads to its components. The energy functions rest on
 * one layout, four DoFs per node: three displacements, then a twist.
 */
#pragma once
// Rod actors for the engine tests: polyline shapes over given nodes or along a straight line, a
// scene fixture that creates rods on them, and the rod's state and energies read from its entity.
#include <world/tavik_discretization_components.h>
#include <world/tavik_rod_components.h>
#include <scene/tavik_context.h>
#include <scene/tavik_scene.h>
#include <shape/tavik_shape.h>
#include <tavik/actor.h>
#include <tavik/experimental_rod_actor_params.h>
#include <tavik_core/elements/rod_stress.h>

#include "support/context_fixtures.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace tavik::test {

// The nodes are copied into the shape, so the caller's vector may go away; the second array is
// left empty.
inline std::shared_ptr<const PolylineShape> PolylineOf(const std::vector<NdArray<float, 3>>& nodes, bool closed) {
    DynamicArray<NdArray<float, 3>> x(nodes.begin(), nodes.end());
    return std::make_shared<PolylineShape>(std::move(x), DynamicArray<NdArray<float, 3>>(), closed);
}

// `numElements` equal elements from the origin along +x, `length` long in all.
inline std::vector<NdArray<float, 3>> StraightNodes(int numElements, float length) {
    std::vector<NdArray<float, 3>> nodes;
    // One node more than elements: 4 elements over length 2 give x = 0, 0.5, 1, 1.5, 2.
    // numElements must be at least 1, since it divides.
    for (int i = 0; i <= numElements; ++i) nodes.push_back({length * float(i) / float(numElements), 0, 0});
    return nodes;
}

// The entity id is the handle's value cut to 32 bits; the actor must not be null.
inline entt::entity EntityOf(const Actor* actor) { return entt::entity(uint32_t(actor->GetHandle().value)); }

// 0.5 sum m |v|^2 + 0.5 sum J omega^2 over the rod's current velocities.
inline double RodKineticEnergy(const entt::registry& r, entt::entity e) {
    const auto& v = r.get<rod::VelocitySlice<TimeStep::Current>>(e).value;
    const auto& m = r.get<CNodalMasses>(e).values;
    const auto& J = r.get<CElementRotationalInertias>(e).values;
    double sum = 0;
    for (size_t i = 0; i < m.size(); ++i) {
        for (int c = 0; c < 3; ++c) sum += 0.5 * m[i] * double(v(4 * int(i) + c)) * v(4 * int(i) + c);
        // Inertias belong to elements. An open rod has one fewer than nodes, so its last twist
        // slot is skipped; a closed rod uses them all.
        if (i < J.size()) sum += 0.5 * J[i] * double(v(4 * int(i) + 3)) * v(4 * int(i) + 3);
    }
    return sum;
}

// Stretching, bending and twisting energy of the current pose, from the rod's stencils.
inline double RodElasticEnergy(const entt::registry& r, entt::entity e) {
    const CLocal2GlobalMap& map = r.get<CLocal2GlobalMap>(e);
    const CPolylineMesh& polyline = r.get<CPolylineMesh>(e);
    const RodPose& pose = r.get<CRodPose<TimeStep::Current>>(e).value;
    const CRodMaterialParams& material = r.get<CRodMaterialParams>(e);
    // Twelve entries per stencil, three nodes of four DoFs, also where a stencil at an open end
    // has fewer nodes.
    const Span<const int> dofs = map.GetPaddedGlobalIndices();
    const Span<const NdArray<float, 3>> axes(pose.frameAxes.data(), pose.frameAxes.size());
    const int count = map.GetNumElements();
    double sum = 0;
    for (int first = 0; first < count; first += 8) {
        NdArray<int, 8> ids;
        // A short last batch repeats the last stencil to fill its lanes: with 10 stencils the
        // second batch is 8, 9, 9, and so on.
        for (int l = 0; l < 8; ++l) ids[size_t(l)] = std::min(first + l, count - 1);
        fem::RodLocalValues<8> u{};
        for (int l = 0; l < 8; ++l)
            for (int k = 0; k < 12; ++k) u[size_t(k)][l] = pose.displacements(dofs[12 * size_t(ids[size_t(l)]) + size_t(k)]);
        // Both stress calls below add to this one sum, a lane per stencil.
        Simd<double, 8> objective(0.0);
        fem::RodAxialStress<8>(polyline.nodes, u, ids, dofs, &objective, nullptr, nullptr, material.axialStiffness,
                               false, 0, nullptr);
        fem::RodBendTwistStress<8>(polyline.nodes, axes, r.get<CReferenceElementFrameAxes>(e).axes, u, ids, dofs,
                                   &objective, nullptr, nullptr, material.flexuralStiffness,
                                   material.torsionalStiffness, 0, nullptr, {});
        // Only lanes with a stencil of their own count, 2 of 8 in that example; the repeats would
        // add the last one's energy again.
        for (int l = 0; l < std::min(8, count - first); ++l) sum += objective[l];
    }
    return sum;
}

class RodSceneFixture : public SceneFixture {
protected:
    experimental::RodActorParams Params(std::shared_ptr<const Shape> shape) {
        experimental::RodActorParams params;
        // Params hold a handle, so the shape is registered first.
        params.shape = Register(*static_cast<ContextImpl*>(context), std::move(shape));
        return params;
    }
    Actor* Create(const experimental::RodActorParams& params, Error& error) {
        return experimental::CreateRodActor(scene, params, error);
    }
    entt::registry& Registry() { return scene->GetRegistry(); }
    // A reference into the registry, not a copy: later steps show through it, so a test that
    // compares with an earlier pose has to copy that first.
    const RodPose& Pose(const Actor* actor) { return Registry().get<CRodPose<TimeStep::Current>>(EntityOf(actor)).value; }
};

}  // namespace tavik::test
