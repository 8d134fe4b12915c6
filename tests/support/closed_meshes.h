#pragma once
// Closed triangle surfaces with outward normals, for signed-distance tests: an axis-aligned box
// (and its closed-form signed distance, and the 0.2 m cube's default grid field), the box with
// T-junctions, and a latitude-longitude sphere.
#include <tavik/nd_array.h>
#include <tavik_core/geometry/grid_sdf.h>
#include <tavik_core/geometry/triangular_mesh.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace tavik::test {

// The box [-h, h], two triangles per face, every triangle facing out.
inline std::shared_ptr<TriangularMesh> BoxSurface(const NdArray<float, 3>& h) {
    std::vector<NdArray<float, 3>> x;
    for (int c = 0; c < 8; ++c) x.push_back({(c & 1) ? h[0] : -h[0], (c & 2) ? h[1] : -h[1], (c & 4) ? h[2] : -h[2]});
    std::vector<NdArray<int, 3>> triangles;
    for (int axis = 0; axis < 3; ++axis)
        for (int side = 0; side < 2; ++side) {
            // the face's corners in cyclic order: bits of the two other axes walk 00, 10, 11, 01
            const int u = 1 << ((axis + 1) % 3), v = 1 << ((axis + 2) % 3), w = side ? 1 << axis : 0;
            int q[4] = {w, w | u, w | u | v, w | v};
            // (u, v, axis) is right-handed: this order faces +axis, so the low face is reversed
            if (!side) std::swap(q[1], q[3]);
            triangles.push_back({q[0], q[1], q[2]});
            triangles.push_back({q[0], q[2], q[3]});
        }
    return std::make_shared<TriangularMesh>(x, triangles);
}

// The 0.2 m cube's field at the default grid settings (six cells across it, its faces on node
// planes), built once; without a distance grid should the build fail.
inline const GridSdf& DefaultCubeGrid() {
    static const GridSdf sdf = [] {
        Error error;
        GridSdf built(BoxSurface({0.1f, 0.1f, 0.1f}), GridSdfParams{}, error);
        return built;
    }();
    return sdf;
}

// BoxSurface with its +y face cut in two at x = 0: the cut ends on the edges of the faces at
// z = +-h, which are not cut (two T-junctions, whose edges do not pair up).
inline std::shared_ptr<TriangularMesh> BoxSurfaceWithTJunctions(const NdArray<float, 3>& h) {
    const auto box = BoxSurface(h);
    std::vector<NdArray<float, 3>> x(box->GetCoordinates().begin(), box->GetCoordinates().end());
    x.push_back({0, h[1], -h[2]});  // node 8, on the edge of corners 2 and 3
    x.push_back({0, h[1], h[2]});   // node 9, on the edge of corners 6 and 7
    std::vector<NdArray<int, 3>> triangles;
    for (int t = 0; t < box->GetNumElements(); ++t)
        if (t != 6 && t != 7) triangles.push_back(box->GetTriangle(t));  // 6 and 7 make the +y face
    // the face's loop 2, 6, 9, 7, 3, 8, wound to face +y as BoxSurface winds it
    for (const NdArray<int, 3>& t : {NdArray<int, 3>{2, 6, 9}, {2, 9, 8}, {8, 9, 7}, {8, 7, 3}}) triangles.push_back(t);
    return std::make_shared<TriangularMesh>(x, triangles);
}

// The closed-form signed distance of the box [-h, h] at p, in double.
inline double BoxDistance(const NdArray<float, 3>& p, const NdArray<float, 3>& h) {
    double outside = 0, inside = -1e300;
    for (int k = 0; k < 3; ++k) {
        const double q = std::fabs(double(p[k])) - h[k];
        outside += q > 0 ? q * q : 0;
        inside = std::max(inside, q);
    }
    return inside > 0 ? std::sqrt(outside) : inside;
}

// A sphere of `rings` latitude bands and `segments` longitudes around the origin; its vertices lie
// on the sphere, its faces at most r (1 - cos(max(pi / rings, 2 pi / segments))) inside it.
inline std::shared_ptr<TriangularMesh> SphereSurface(float r, int rings, int segments) {
    std::vector<NdArray<float, 3>> x{{0, 0, r}};
    for (int i = 1; i < rings; ++i)
        for (int j = 0; j < segments; ++j) {
            const double theta = M_PI * i / rings, phi = 2 * M_PI * j / segments;
            x.push_back({float(r * std::sin(theta) * std::cos(phi)), float(r * std::sin(theta) * std::sin(phi)),
                         float(r * std::cos(theta))});
        }
    x.push_back({0, 0, -r});
    const int south = int(x.size()) - 1;
    const auto at = [&](int i, int j) { return 1 + (i - 1) * segments + (j % segments); };
    std::vector<NdArray<int, 3>> triangles;
    // (down the meridian) x (along the parallel) points out
    for (int j = 0; j < segments; ++j) triangles.push_back({0, at(1, j), at(1, j + 1)});
    for (int i = 1; i + 1 < rings; ++i)
        for (int j = 0; j < segments; ++j) {
            triangles.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            triangles.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    for (int j = 0; j < segments; ++j) triangles.push_back({at(rings - 1, j), south, at(rings - 1, j + 1)});
    return std::make_shared<TriangularMesh>(x, triangles);
}

}  // namespace tavik::test
