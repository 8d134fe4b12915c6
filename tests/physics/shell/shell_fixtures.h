#pragma once
// Shell actors for the engine tests: triangle-mesh shapes over given nodes and triangles or over a
// rectangular grid of squares, and a scene fixture that creates shells from them.
#include <scene/tavik_context.h>
#include <scene/tavik_scene.h>
#include <shape/tavik_shape.h>
#include <shell/tavik_shell_components.h>
#include <tavik/actor.h>
#include <tavik/experimental_shell_actor_params.h>
#include <tavik_core/geometry/triangular_mesh.h>

#include "support/context_fixtures.h"

#include <memory>
#include <vector>

namespace tavik::test {

inline std::shared_ptr<const TriangularMeshShape> TriShape(const std::vector<NdArray<float, 3>>& nodes,
                                                           const std::vector<NdArray<int, 3>>& triangles) {
    auto mesh = std::make_unique<TriangularMesh>(Span<const NdArray<float, 3>>(nodes.data(), nodes.size()),
                                                 Span<const NdArray<int, 3>>(triangles.data(), triangles.size()));
    return std::make_shared<TriangularMeshShape>(std::move(mesh), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// The triangle (0,0,0), (1,0,0), (0,1,0): area 1/2, in the xy plane.
inline std::shared_ptr<const TriangularMeshShape> ReferenceTriangleShape() {
    return TriShape({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
}

// A plate in the xz plane (y = 0) of nx x nz squares of side `side`, node (i, k) at index
// k (nx + 1) + i, each square cut along one diagonal; `alternate` flips the diagonal in a
// checkerboard.
struct PlateGrid {
    std::vector<NdArray<float, 3>> nodes;
    std::vector<NdArray<int, 3>> triangles;
    int nx = 0, nz = 0;
    float side = 0;
    int Node(int i, int k) const { return k * (nx + 1) + i; }
};

inline PlateGrid MakePlateGrid(int nx, int nz, float side, bool alternate) {
    PlateGrid g;
    g.nx = nx;
    g.nz = nz;
    g.side = side;
    for (int k = 0; k <= nz; ++k)
        for (int i = 0; i <= nx; ++i) g.nodes.push_back({float(i) * side, 0.0f, float(k) * side});
    for (int k = 0; k < nz; ++k)
        for (int i = 0; i < nx; ++i) {
            const int a = g.Node(i, k), b = g.Node(i + 1, k), c = g.Node(i + 1, k + 1), d = g.Node(i, k + 1);
            // normals along +y either way
            if (alternate && (i + k) % 2 == 1) {
                g.triangles.push_back({a, d, b});
                g.triangles.push_back({b, d, c});
            } else {
                g.triangles.push_back({a, c, b});
                g.triangles.push_back({a, d, c});
            }
        }
    return g;
}

class ShellSceneFixture : public SceneFixture {
protected:
    experimental::ShellActorParams Params(std::shared_ptr<const Shape> shape) {
        experimental::ShellActorParams params;
        params.shape = Register(*static_cast<ContextImpl*>(context), std::move(shape));
        return params;
    }
    Actor* Create(const experimental::ShellActorParams& params, Error& error) {
        return experimental::CreateShellActor(scene, params, error);
    }
    entt::entity Entity(const Actor* actor) const { return entt::entity(uint32_t(actor->GetHandle().value)); }
    entt::registry& Registry() { return scene->GetRegistry(); }
    const auto& Displacements(const Actor* actor) {
        return Registry().get<shell::DisplacementSlice<TimeStep::Current>>(Entity(actor)).value;
    }
};

}  // namespace tavik::test
