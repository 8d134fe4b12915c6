#include <deformable/tavik_element_shape_check.h>

#include <tavik_core/geometry/simplicial_mesh.h>
#include <tavik_core/utils/log.h>

#include <algorithm>
#include <cmath>

namespace tavik {

namespace element_shape_check_detail {

struct Vec {
    double x, y, z;
};

Vec Sub(const Vec& a, const Vec& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec Cross(const Vec& a, const Vec& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double Dot(const Vec& a, const Vec& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// the longest edge between the n corners
double LongestEdge(const Vec* p, int n) {
    double longest = 0;
    for (int a = 0; a < n; ++a)
        for (int b = a + 1; b < n; ++b) longest = std::max(longest, std::sqrt(Dot(Sub(p[a], p[b]), Sub(p[a], p[b]))));
    return longest;
}

// 6 V of the tetrahedron p0..p3
double SixVolume(const Vec* p) { return Dot(Cross(Sub(p[1], p[0]), Sub(p[2], p[0])), Sub(p[3], p[0])); }

}  // namespace element_shape_check_detail

void CheckElementsKeepShape(const SimplicialMesh& mesh, Span<const float> values, bool displacements, Error& error) {
    using namespace element_shape_check_detail;
    if (!error.IsOK()) return;
    const int n = mesh.GetNodesPerElement();
    const Span<const NdArray<float, 3>> X = mesh.GetCoordinates();
    if ((n != 3 && n != 4) || values.size() != 3 * X.size()) return;
    const Span<const int> connectivity = mesh.GetElementConnectivity();
    const int numElements = mesh.GetNumElements();
    for (int e = 0; e < numElements; ++e) {
        Vec rest[4], x[4];
        for (int k = 0; k < n; ++k) {
            const size_t node = size_t(connectivity[size_t(e * n + k)]);
            const NdArray<float, 3>& r = X[node];
            const float* v = values.data() + 3 * node;
            rest[k] = {r[0], r[1], r[2]};
            x[k] = displacements ? Vec{double(r[0] + v[0]), double(r[1] + v[1]), double(r[2] + v[2])}
                                 : Vec{v[0], v[1], v[2]};
        }
        const double L = LongestEdge(x, n);
        if (n == 4) {
            const double V0 = SixVolume(rest), V = SixVolume(x);
            const bool flat = !(std::fabs(V) > 1e-6 * L * L * L);
            if (!flat && (V > 0) == (V0 > 0)) continue;
            error.SetFirstError(Format("The node positions would make tetrahedron %d %s (volume %g m^3, %g m^3 at "
                                       "rest). Every element must keep a volume of its rest orientation. Nothing is "
                                       "set.",
                                       e, flat ? "flat" : "inverted", V / 6, V0 / 6),
                                __FILE__, __LINE__);
            return;
        }
        const Vec c = Cross(Sub(x[1], x[0]), Sub(x[2], x[0]));
        const double twiceArea = std::sqrt(Dot(c, c));
        if (twiceArea > 1e-6 * L * L) continue;
        error.SetFirstError(Format("The node positions would make triangle %d degenerate (area %g m^2). Every element "
                                   "must keep an area. Nothing is set.",
                                   e, twiceArea / 2),
                            __FILE__, __LINE__);
        return;
    }
}

}  // namespace tavik
