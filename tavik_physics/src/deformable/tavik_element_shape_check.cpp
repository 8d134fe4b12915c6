/*
 * Works out where each element's corners would end up and compares its volume or area with its
 * longest edge, so that a collapsed element is refused before positions are set. A second check
 * looks at connectivity alone and finds nodes that no element uses. Both do nothing once the error
 * is set and stop at their first finding, so a caller can run them in sequence and still see the
 * earliest failure. Neither changes the mesh or the values.
 */
#include <deformable/tavik_element_shape_check.h>

#include <tavik_core/geometry/simplicial_mesh.h>
#include <tavik_core/utils/log.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tavik {

namespace element_shape_check_detail {

// The corners are rounded to float before they get here; double keeps the rounding of the products
// far below the 1e-6 thresholds they are compared with.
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
    // Also guards the reads below, which take three values at every node id.
    if ((n != 3 && n != 4) || values.size() != 3 * X.size()) return;
    const Span<const int> connectivity = mesh.GetElementConnectivity();
    const int numElements = mesh.GetNumElements();
    for (int e = 0; e < numElements; ++e) {
        Vec x[4];
        bool finite = true;
        for (int k = 0; k < n; ++k) {
            const size_t node = size_t(connectivity[size_t(e * n + k)]);
            const NdArray<float, 3>& r = X[node];
            const float* v = values.data() + 3 * node;
            // the position as the solver will hold it, in single precision
            float p[3];
            // The sum is rounded to float on purpose: a rest coordinate of 16777216 plus an offset
            // of 1 stays 16777216, so corners separated only by that offset coincide here too.
            for (int a = 0; a < 3; ++a) p[a] = displacements ? r[a] + v[a] : v[a];
            finite = finite && std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
            x[k] = {p[0], p[1], p[2]};
        }
        // Has to come before the shape tests: a NaN volume fails every comparison and would be
        // reported as a flat element.
        if (!finite) {
            error.SetFirstError(Format("The node positions would put a node of %s %d beyond single precision (a "
                                       "displacement plus its rest position overflows). Nothing is set.",
                                       n == 4 ? "tetrahedron" : "triangle", e),
                                __FILE__, __LINE__);
            return;
        }
        const double L = LongestEdge(x, n);
        if (n == 4) {
            // every material here is defined for inverted elements and pushes them back (the stable
            // neo-Hookean, ARAP through its rotation-variant SVD, the polynomial ones), and a step
            // can end with some: only a flat one, whose orientation is lost, is refused
            const double V = SixVolume(x);
            // Scaling by the cubed edge makes the test independent of size. A corner tetrahedron
            // with legs 1, 1 and height t has 6 V = t and a longest edge of about 1.414, so it is
            // flat below t = 2.8e-6. The strict comparison also refuses four coincident corners,
            // where both sides are 0.
            if (std::fabs(V) > 1e-6 * L * L * L) continue;
            Vec rest[4];
            for (int k = 0; k < 4; ++k) {
                // The rest volume is needed for the message alone, so it is computed only on
                // failure.
                const NdArray<float, 3>& r = X[size_t(connectivity[size_t(e * n + k)])];
                rest[k] = {r[0], r[1], r[2]};
            }
            error.SetFirstError(Format("The node positions would make tetrahedron %d flat (volume %g m^3, %g m^3 at "
                                       "rest). Every element must keep a volume (inverted ones are taken). Nothing is "
                                       "set.",
                                       e, V / 6, SixVolume(rest) / 6),
                                __FILE__, __LINE__);
            return;
        }
        const Vec c = Cross(Sub(x[1], x[0]), Sub(x[2], x[0]));
        const double twiceArea = std::sqrt(Dot(c, c));
        // With a longest edge of 1, twice the area equals the height over that edge, so heights up
        // to 1e-6 are refused. The length of the cross product has no sign, so a flipped triangle
        // passes.
        if (twiceArea > 1e-6 * L * L) continue;
        error.SetFirstError(Format("The node positions would make triangle %d degenerate (area %g m^2). Every element "
                                   "must keep an area. Nothing is set.",
                                   e, twiceArea / 2),
                            __FILE__, __LINE__);
        return;
    }
}

void CheckEveryNodeInAnElement(Span<const int> connectivity, int numNodes, const char* actor, const char* name,
                               const char* element, Error& error) {
    if (!error.IsOK() || numNodes <= 0) return;
    std::vector<bool> used(size_t(numNodes), false);
    // Ids outside the node range are skipped, not reported, because they would index past the
    // flags.
    for (const int node : connectivity)
        if (node >= 0 && node < numNodes) used[size_t(node)] = true;
    // Finds the lowest unused id: with 5 nodes and triangles 0 1 2 and 1 2 4, that is node 3.
    // Further unused nodes show up only once this one is dealt with.
    const auto unused = std::find(used.begin(), used.end(), false);
    if (unused == used.end()) return;
    const int node = int(unused - used.begin());
    error.SetFirstError(Format("Cannot create %s actor \"%s\": node %d of its mesh (%d nodes) belongs to no %s, so "
                               "nothing gives it mass or stiffness and the step's matrix is singular. Remove the "
                               "node from the mesh (renumbering the elements after it) or make it part of an element.",
                               actor, name, node, numNodes, element),
                        __FILE__, __LINE__);
}

}  // namespace tavik
