#pragma once
// The test tree's cube: its surface as flat arrays for the public interface (welded corners, or a
// grid of quads a face), its shape in a context, and the ground scene boxes are dropped on.
#include <tavik/actor_params.h>
#include <tavik/context.h>
#include <tavik/error.h>
#include <tavik/scene.h>

#include <array>
#include <map>
#include <optional>
#include <vector>

namespace tavik::test {

// The cube [-half, half]^3 with n x n quads of two triangles a face, wound outwards; appends to
// `coordinates` (x, y, z a vertex) and `triangles` (three indices each).
inline void CubeMesh(int n, float half, std::vector<float>& coordinates, std::vector<int>& triangles) {
    std::map<std::array<int, 3>, int> index;
    const auto vertex = [&](std::array<int, 3> g) {
        const auto [it, added] = index.emplace(g, int(index.size()));
        if (added)
            for (int axis = 0; axis < 3; ++axis) coordinates.push_back(half * (2.0f * float(g[axis]) / float(n) - 1));
        return it->second;
    };
    for (int axis = 0; axis < 3; ++axis)
        for (int side = 0; side < 2; ++side) {
            const int u = (axis + 1) % 3, v = (axis + 2) % 3;
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j) {
                    int q[4];
                    const int corner[4][2] = {{i, j}, {i + 1, j}, {i + 1, j + 1}, {i, j + 1}};
                    for (int c = 0; c < 4; ++c) {
                        std::array<int, 3> g{};
                        g[axis] = side * n;
                        g[u] = corner[c][0];
                        g[v] = corner[c][1];
                        q[c] = vertex(g);
                    }
                    // (u, v, axis) is right-handed: counter-clockwise seen from +axis
                    if (side == 1) triangles.insert(triangles.end(), {q[0], q[1], q[2], q[0], q[2], q[3]});
                    else triangles.insert(triangles.end(), {q[0], q[2], q[1], q[0], q[3], q[2]});
                }
        }
}

// The twelve triangles, wound outwards, over the eight corners of CubeCorners.
inline constexpr int kCubeTriangles[12 * 3] = {0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5, 0, 1, 5, 0, 5, 4,
                                               2, 6, 7, 2, 7, 3, 0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6};

// A cube's eight corners about the origin, corner c at + along axis a where bit a of c is set.
inline std::vector<float> CubeCorners(float side) {
    std::vector<float> corners(8 * 3);
    for (int c = 0; c < 8; ++c)
        for (int a = 0; a < 3; ++a) corners[size_t(3 * c + a)] = (c >> a & 1) ? side / 2 : -side / 2;
    return corners;
}

// The cube of CubeCorners and kCubeTriangles as a triangle-mesh shape of `context`.
inline ShapeHandle CubeMesh(Context& context, float side, Error& error) {
    return context.CreateTriMeshShape(CubeCorners(side), kCubeTriangles, error);
}

// A context with one scene and the static ground plane y = 0 in it, with `contact`, as the tests
// that drop boxes on the ground set them up; `Box` gives the params of a cube of `side` and `mass`
// at height `y` (its centre), with the same contact.
struct GroundScene {
    explicit GroundScene(const char* name, const ContactParams& contact = {})
        : context(CreateContext(0)), scene(context->CreateScene(name)), contact(contact) {
        Error error;
        RigidActorParams ground;
        ground.isStatic = true;
        ground.shape = context->CreatePlaneShape({0, 1, 0}, 0, error);
        ground.contact = contact;
        groundOk = error.IsOK() && scene->CreateRigidActor(ground, error) != nullptr;
    }
    ~GroundScene() { DestroyContext(context); }
    GroundScene(const GroundScene&) = delete;
    GroundScene& operator=(const GroundScene&) = delete;

    RigidActorParams Box(float side, float mass, float y, Error& error) {
        if (!box.has_value() || boxSide != side) box = CubeMesh(*context, side, error), boxSide = side;
        RigidActorParams params;
        params.shape = *box;
        params.mass = mass;
        params.contact = contact;
        params.worldFromLocal.translation = {0, y, 0};
        return params;
    }

    Context* context;
    Scene* scene;
    ContactParams contact;
    bool groundOk = false;

private:
    std::optional<ShapeHandle> box;
    float boxSide = 0;
};

}  // namespace tavik::test
