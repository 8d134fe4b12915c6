#pragma once
// A cube surface for the public interface: coordinates and triangle indices as flat arrays.
#include <array>
#include <map>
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

}  // namespace tavik::test
