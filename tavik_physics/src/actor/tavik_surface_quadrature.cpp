/*
 * Turns a surface mesh into weighted points by laying one symmetric rule over each of its
 * triangles. The six rules are built at compile time from orbits of barycentric points. RuleOf
 * maps the element type to one of them, and both public functions go through it, so the number of
 * points announced and the number produced agree. An unknown type gives an empty rule and
 * therefore no points.
 */
#include "actor/tavik_surface_quadrature.h"

#include <tavik_core/geometry/triangular_mesh.h>

#include <cmath>

namespace tavik {

namespace {

// A point of a symmetric rule in barycentric coordinates, with its weight (weights sum to 1).
struct RulePoint {
    float a, b, c, w;
};

// Dunavant's orbits: the centroid, (a, a, 1 - 2a) with its 3 permutations, (a, b, 1 - a - b) with 6.
template <int N>
struct Rule {
    RulePoint points[N]{};
    // Next free slot while a rule is built. N must equal 1 for a centroid plus 3 per Orbit3 and 6
    // per Orbit6, as in 16 = 1 + 3 * 3 + 6. One point too many does not compile in a constexpr
    // rule; one too few would leave a point of weight zero.
    int count = 0;

    constexpr void Centroid(float w) { points[count++] = {1.0f / 3, 1.0f / 3, 1.0f / 3, w}; }
    constexpr void Orbit3(float a, float w) {
        const float c = 1 - 2 * a;
        points[count++] = {a, a, c, w};
        points[count++] = {a, c, a, w};
        points[count++] = {c, a, a, w};
    }
    constexpr void Orbit6(float a, float b, float w) {
        const float c = 1 - a - b;
        points[count++] = {a, b, c, w};
        points[count++] = {b, a, c, w};
        points[count++] = {a, c, b, w};
        points[count++] = {c, a, b, w};
        points[count++] = {b, c, a, w};
        points[count++] = {c, b, a, w};
    }
};

constexpr Rule<1> MakeRule1() {
    Rule<1> r;
    r.Centroid(1);
    return r;
}
constexpr Rule<3> MakeRule3() {
    Rule<3> r;
    // The weight is that of a single point, so an orbit adds it three times: 3 * 1/3 = 1. With a =
    // 1/6 the third coordinate is 2/3.
    r.Orbit3(1.0f / 6, 1.0f / 3);
    return r;
}
constexpr Rule<6> MakeRule6() {
    Rule<6> r;
    r.Orbit3(0.445948490915965f, 0.223381589678011f);
    r.Orbit3(0.091576213509771f, 0.109951743655322f);
    return r;
}
constexpr Rule<7> MakeRule7() {
    Rule<7> r;
    r.Centroid(0.225f);
    r.Orbit3(0.470142064105115f, 0.132394152788506f);
    r.Orbit3(0.101286507323456f, 0.125939180544827f);
    return r;
}
constexpr Rule<12> MakeRule12() {
    Rule<12> r;
    r.Orbit3(0.249286745170910f, 0.116786275726379f);
    r.Orbit3(0.063089014491502f, 0.050844906370207f);
    r.Orbit6(0.053145049844817f, 0.310352451033784f, 0.082851075618374f);
    return r;
}
constexpr Rule<16> MakeRule16() {
    Rule<16> r;
    r.Centroid(0.144315607677787f);
    r.Orbit3(0.459292588292723f, 0.095091634267285f);
    r.Orbit3(0.170569307751760f, 0.103217370534718f);
    r.Orbit3(0.050547228317031f, 0.032458497623198f);
    r.Orbit6(0.008394777409958f, 0.263112829634638f, 0.027230314174435f);
    return r;
}

constexpr Rule<1> kRule1 = MakeRule1();
constexpr Rule<3> kRule3 = MakeRule3();
constexpr Rule<6> kRule6 = MakeRule6();
constexpr Rule<7> kRule7 = MakeRule7();
constexpr Rule<12> kRule12 = MakeRule12();
constexpr Rule<16> kRule16 = MakeRule16();

// The spans point into the constants above, which live as long as the program, so they may be
// kept. Each literal size has to match its rule's N.
Span<const RulePoint> RuleOf(ActorBoundaryElementType type) {
    switch (static_cast<int>(type)) {
        case 0: return Span<const RulePoint>(kRule1.points, 1);
        case 1: return Span<const RulePoint>(kRule3.points, 3);
        case 2: return Span<const RulePoint>(kRule6.points, 6);
        case 3: return Span<const RulePoint>(kRule7.points, 7);
        case 4: return Span<const RulePoint>(kRule12.points, 12);
        case 5: return Span<const RulePoint>(kRule16.points, 16);
        default: return {};
    }
}

}  // namespace

int SurfaceQuadraturePointsPerElement(ActorBoundaryElementType type) { return static_cast<int>(RuleOf(type).size()); }

DynamicArray<SurfaceQuadraturePoint> DiscretizeSurface(const TriangularMesh& mesh, ActorBoundaryElementType type) {
    const Span<const RulePoint> rule = RuleOf(type);
    DynamicArray<SurfaceQuadraturePoint> out;
    // An unknown type ends here, before the mesh is read.
    if (rule.empty()) return out;
    const int numTriangles = mesh.GetNumElements();
    // The cast comes before the product, so the count is formed in size_t and cannot overflow an
    // int.
    out.reserve(size_t(numTriangles) * rule.size());
    const Span<const NdArray<float, 3>> x = mesh.GetCoordinates();
    for (int t = 0; t < numTriangles; ++t) {
        const NdArray<int, 3> tri = mesh.GetTriangle(t);
        const NdArray<float, 3>& p0 = x[size_t(tri[0])];
        const NdArray<float, 3>& p1 = x[size_t(tri[1])];
        const NdArray<float, 3>& p2 = x[size_t(tri[2])];
        // n A = (p1 - p0) x (p2 - p0) / 2
        const NdArray<float, 3> e1{p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
        const NdArray<float, 3> e2{p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
        const NdArray<float, 3> c{e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                  e1[0] * e2[1] - e1[1] * e2[0]};
        // The length of the cross product is twice the area. Edges (3, 0, 0) and (0, 4, 0) give c
        // = (0, 0, 12), hence area 6 and normal (0, 0, 1). The vertex order sets the side the
        // normal points to.
        const float twiceArea = std::sqrt((c[0] * c[0] + c[1] * c[1]) + c[2] * c[2]);
        const float area = 0.5f * twiceArea;
        // A triangle without area gets a zero normal instead of a division by zero. Its points are
        // still written, with weight 0, so point i always belongs to triangle i / rule.size().
        const NdArray<float, 3> n =
            twiceArea > 0 ? NdArray<float, 3>{c[0] / twiceArea, c[1] / twiceArea, c[2] / twiceArea}
                          : NdArray<float, 3>{0, 0, 0};
        for (const RulePoint& q : rule) {
            SurfaceQuadraturePoint point;
            for (int k = 0; k < 3; ++k) point.x[k] = (q.a * p0[k] + q.b * p1[k]) + q.c * p2[k];
            point.n = n;
            point.w = q.w * area;
            out.emplace_back(point);
        }
    }
    return out;
}

}  // namespace tavik
