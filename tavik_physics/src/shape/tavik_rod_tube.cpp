// Rod models with a tubular visual mesh around their centre line.
#include "shape/tavik_rod_frames.h"
#include "shape/tavik_shape.h"

#include <tavik/polyline_shape.h>
#include <tavik_core/geometry/model_utils.h>

#include <algorithm>
#include <cmath>

namespace tavik::experimental {

namespace rod_tube_detail {

using Vec3 = NdArray<float, 3>;

constexpr float kTiny = 1.17549435e-38f;

void Append(DynamicArray<float>& out, const Vec3& p) {
    for (float v : p) out.emplace_back(v);
}

// S vertices around `centre` in the plane of u and b, from u on
void AppendRing(DynamicArray<float>& out, const Vec3& centre, const Vec3& u, const Vec3& b, float r, int S) {
    // The full turn is split into S steps and the angle 2 pi is not emitted, so the ring closes by
    // index rather than by a duplicate vertex. With S = 4 the vertices lie along u, b, -u and -b.
    const float step = 6.2831855f * (1.0f / float(S));
    for (int k = 0; k < S; ++k) {
        const float theta = float(k) * step;
        const float c = std::cos(theta), s = std::sin(theta);
        Append(out, {centre[0] + r * (c * u[0] + s * b[0]), centre[1] + r * (c * u[1] + s * b[1]),
                     centre[2] + r * (c * u[2] + s * b[2])});
    }
}

void AppendTriangle(DynamicArray<int32_t>& out, int a, int b, int c) {
    out.emplace_back(a);
    out.emplace_back(b);
    out.emplace_back(c);
}

}  // namespace rod_tube_detail

// Checks the input in stages and returns an empty model as soon as a stage has failed. It then
// builds the centre line as a two-node-per-element mesh with one axis per element, and the tube as
// a triangle mesh in which every vertex follows one element with weight 1.
ModelData GenerateTubularRodModelData(Span<const NdArray<float, 3>> nodes, Span<const NdArray<float, 3>> frameAxes,
                                      float radius, int numCrossSectionSegments, bool closed, Error& error) {
    using namespace rod_tube_detail;
    const int n = int(nodes.size());
    const int S = numCrossSectionSegments;
    if (closed && n < 3) error.SetFirstError("Must have at least 3 nodes for a closed loop.", __FILE__, __LINE__);
    if (!closed && n < 2) error.SetFirstError("Must have at least 2 nodes.", __FILE__, __LINE__);
    if (!(std::isfinite(radius) && radius > 0))
        error.SetFirstError("Radius must be positive and finite.", __FILE__, __LINE__);
    if (S < 3) error.SetFirstError("numCrossSectionSegments must be at least 3.", __FILE__, __LINE__);
    // Stops here so that the steps below can count on enough nodes for an element and on at least
    // 3 segments per ring.
    if (!error.IsOK()) return {};
    // Must come before the Bishop frame is generated, which divides by each element's length.
    model::ValidatePolylineGeometry(nodes, closed, error);
    if (!error.IsOK()) return {};
    if (!frameAxes.empty()) model::ValidatePolylineElementFrameAxes(frameAxes, nodes, closed, error);
    if (!error.IsOK()) return {};

    // the rings follow the Bishop frame whatever axes the model keeps
    const DynamicArray<Vec3> bishop = GenerateDiscreteBishopFrame(nodes, closed);
    const int m = closed ? n : n - 1;
    // Frame of element j: unit tangent t, Bishop axis u and b = t x u. This handedness makes a
    // ring run counter-clockwise about the tangent, which the triangle winding below depends on.
    const auto frameOf = [&](int j, Vec3& t, Vec3& u, Vec3& b) {
        const Vec3& x0 = nodes[size_t(j)];
        const Vec3& x1 = nodes[size_t((j + 1) % n)];
        const Vec3 e{x1[0] - x0[0], x1[1] - x0[1], x1[2] - x0[2]};
        const float l = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]) + kTiny;
        t = {e[0] / l, e[1] / l, e[2] / l};
        u = bishop[size_t(j)];
        b = {t[1] * u[2] - t[2] * u[1], t[2] * u[0] - t[0] * u[2], t[0] * u[1] - t[1] * u[0]};
    };
    const auto midpoint = [&](int j) {
        const Vec3& a = nodes[size_t(j)];
        const Vec3& c = nodes[size_t((j + 1) % n)];
        return Vec3{(a[0] + c[0]) / 2, (a[1] + c[1]) / 2, (a[2] + c[2]) / 2};
    };

    ModelData model;
    MeshData& mesh = model.mesh.emplace();
    mesh.nodesPerElement = 2;
    for (const Vec3& p : nodes) Append(mesh.coordinates, p);
    const DynamicArray<int> connectivity = MakeSequentialPolylineConnectivity(n, closed);
    mesh.connectivity.assign(connectivity.begin(), connectivity.end());
    DynamicArray<float>& axes = model.elementFrameAxes.emplace();
    // The caller's axes are stored when given; otherwise the model keeps the same Bishop axes that
    // shape the tube.
    for (const Vec3& a : frameAxes.empty() ? Span<const Vec3>(bishop.data(), bishop.size()) : frameAxes) Append(axes, a);

    MeshData& visual = model.visualMesh.emplace();
    visual.nodesPerElement = 3;
    SkinningData& skinning = visual.skinning.emplace();
    skinning.weightsPerNode = 1;
    // ring j: closed, mid-element j; open, node 0, the element midpoints, then the last node
    const int rings = closed ? n : n + 1;
    for (int j = 0; j < rings; ++j) {
        // The clamp gives the two end rings of an open rod the frame of their nearest element.
        // With n = 4, rings 0 to 4 use elements 0, 0, 1, 2, 2.
        const int element = closed ? j : std::clamp(j, 1, n - 1) - 1;
        Vec3 t, u, b;
        frameOf(element, t, u, b);
        const Vec3 centre = closed ? midpoint(j) : j == 0 ? nodes[0] : j == n ? nodes[size_t(n - 1)] : midpoint(j - 1);
        AppendRing(visual.coordinates, centre, u, b, radius, S);
        for (int k = 0; k < S; ++k) skinning.indices.emplace_back(element);
    }
    // The cap centres go after all the rings, which fixes their indices at (n + 1) * S and one
    // more; the cap triangles below compute them that way.
    if (!closed) {
        Append(visual.coordinates, nodes[0]);
        Append(visual.coordinates, nodes[size_t(n - 1)]);
        skinning.indices.emplace_back(0);
        skinning.indices.emplace_back(m - 1);
    }
    skinning.weights.resize(skinning.indices.size(), 1.0f);
    // There are n bands in both cases: an open rod has n + 1 rings, and a closed one joins ring n
    // - 1 back to ring 0.
    for (int j = 0; j < n; ++j) {
        const int next = closed ? (j + 1) % n : j + 1;
        for (int k = 0; k < S; ++k) {
            const int k1 = (k + 1) % S;
            // Each quad is split along the same diagonal, and both triangles are wound so that
            // their normals point out of the tube.
            AppendTriangle(visual.connectivity, j * S + k, j * S + k1, next * S + k1);
            AppendTriangle(visual.connectivity, j * S + k, next * S + k1, next * S + k);
        }
    }
    if (!closed) {
        const int c0 = (n + 1) * S, c1 = c0 + 1, g = n * S;
        // The two caps run in opposite directions around their rings so that both face away from
        // the rod. With n = 2 and S = 3 the centres are vertices 9 and 10, and the last ring
        // starts at 6.
        for (int k = 1; k <= S; ++k) AppendTriangle(visual.connectivity, c0, k % S, k - 1);
        for (int k = 1; k <= S; ++k) AppendTriangle(visual.connectivity, c1, g + k - 1, g + k % S);
    }
    return model;
}

}  // namespace tavik::experimental
