#include <shape/tavik_rod_frames.h>

#include <tavik_core/geometry/vec3.h>
#include <tavik_core/utils/debug_inl.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tavik {

namespace rod_frames_detail {

using V3 = NdArray<float, 3>;
using geometry_detail::Cross;
using geometry_detail::Dot;
using geometry_detail::kTinyLength;

// R u for the smallest rotation taking unit a onto unit b:
// R = d I + [c]x + c c^T / max(1 + d, 2^-126), c = a x b, d = a.b
V3 TransportAxis(const V3& a, const V3& b, const V3& u) {
    const V3 c = Cross(a, b);
    const float d = Dot(a, b);
    const V3 cu = Cross(c, u);
    const float k = Dot(c, u) / std::max(1 + d, kTinyLength);
    return {(d * u[0] + cu[0]) + k * c[0], (d * u[1] + cu[1]) + k * c[1], (d * u[2] + cu[2]) + k * c[2]};
}

}  // namespace rod_frames_detail

DynamicArray<NdArray<float, 3>> GenerateDiscreteBishopFrame(Span<const NdArray<float, 3>> nodes, bool closed) {
    using namespace rod_frames_detail;
    const int n = isize(nodes);
    TAVIK_ASSERT(n >= 2, "At least two nodes are required to generate a discrete frame.");
    const int m = closed ? n : n - 1;
    DynamicArray<V3> axes;
    axes.resize(static_cast<size_t>(m), V3{});
    std::vector<V3> t(static_cast<size_t>(m));
    std::vector<float> l(static_cast<size_t>(m));
    for (int j = 0; j < m; ++j) {
        const V3& a = nodes[j];
        const V3& b = nodes[(j + 1) % n];
        const V3 e = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        l[j] = std::sqrt(Dot(e, e));
        t[j] = {e[0] / l[j], e[1] / l[j], e[2] / l[j]};
    }

    // the first axis leans on the coordinate axis the first tangent is least aligned with
    float best = 0;
    V3 chosen{};
    for (int k = 0; k < 3; ++k) {
        V3 unit{};
        unit[k] = 1;
        const V3 c = Cross(t[0], unit);
        const float length2 = Dot(c, c);
        if (length2 > best) {
            best = length2;
            chosen = c;
        }
    }
    if (best > 0) {
        const float length = std::sqrt(best) + kTinyLength;
        axes[0] = {chosen[0] / length, chosen[1] / length, chosen[2] / length};
    }
    for (int j = 1; j < m; ++j) axes[j] = TransportAxis(t[j - 1], t[j], axes[j - 1]);

    if (closed) {
        // holonomy: the last axis carried back onto element 0 is off by theta about t_0
        const V3 v = TransportAxis(t[m - 1], t[0], axes[m - 1]);
        const float theta = std::atan2(Dot(v, Cross(t[0], axes[0])), Dot(v, axes[0]));
        float total = 0;
        for (int j = 0; j < m; ++j) total += l[j];
        if (std::fabs(theta) > 1e-6f) {
            float s = l[0];
            for (int j = 1; j < m; ++j) {
                s += l[j];
                const float phi = -theta * s / total;
                const V3 w = Cross(t[j], axes[j]);
                const float cosPhi = std::cos(phi);
                const float sinPhi = std::sin(phi);
                for (int i = 0; i < 3; ++i) axes[j][i] = cosPhi * axes[j][i] + sinPhi * w[i];
            }
        }
    }
    return axes;
}

}  // namespace tavik
