#pragma once
// A scalar field at the nodes of a regular axis-aligned lattice, sampled trilinearly in batches
// of eight points. Node (ix, iy, iz) is sample (ix * ny + iy) * nz + iz; node 0 lies at
// bounds.min, the last node at bounds.max.
#include <tavik/dynamic_array.h>
#include <tavik/nd_array.h>
#include <tavik/span.h>
#include <tavik_core/geometry/geometry_utils.h>
#include <tavik_core/utils/debug_inl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace tavik {

// What a sampler does with points outside the grid box.
enum class GridExtrapolation : int32_t {
    Interior = 0,     // the interpolant at the point clamped to the box (callers keep points inside)
    UpperBound = 2,   // the clamped interpolant plus the distance to the box
    Pythagorean = 3,  // v when v < 0, else sqrt(v^2 + distance^2), v the clamped interpolant
};

template <GridExtrapolation E>
struct TrilinearSamplerOptions {};

template <typename T>
class DenseGrid3D;

template <>
class DenseGrid3D<float> {
public:
    // Every dimension at least 2; `optionalValues` empty (all zero) or of nx * ny * nz samples.
    DenseGrid3D(const NdArray<int, 3>& gridDims, const Aabb& bounds, const Aabb& negativeValueBounds,
                DynamicArray<float> optionalValues);

    // Value at each point into out[i]; `out` at least as long as `points`.
    template <GridExtrapolation E>
    void TrilinearSample(Span<const NdArray<float, 3>> points, Span<float> out, TrilinearSamplerOptions<E>) const;
    // Gradient of the sampled value at each point (Interior and UpperBound).
    template <GridExtrapolation E>
    void TrilinearSampleGradient(Span<const NdArray<float, 3>> points, Span<NdArray<float, 3>> out,
                                 TrilinearSamplerOptions<E>) const;

    Aabb bounds;
    Aabb negativeValueBounds;  // inside bounds; no sample outside it is negative
    NdArray<float, 3> cellSize{};
    NdArray<float, 3> invCellSize{};
    NdArray<int, 3> dims{};
    DynamicArray<float> values;

private:
    struct Cell {
        int index[3];
        float fraction[3];
    };
    // Cell and fractions of p, clamped to the lattice on both sides: a point below the box (or a
    // non-finite one) reads the first cell, never memory before the samples.
    Cell Locate(const NdArray<float, 3>& p) const;
    float Interpolate(const Cell& c, NdArray<float, 3>* gradient) const;
    // p - clamp(p, bounds)
    NdArray<float, 3> Outside(const NdArray<float, 3>& p) const;
};

inline DenseGrid3D<float>::DenseGrid3D(const NdArray<int, 3>& gridDims, const Aabb& bounds_, const Aabb& negativeValueBounds_,
                                       DynamicArray<float> optionalValues)
    : bounds(bounds_), dims(gridDims) {
    TAVIK_CHECK((gridDims[0] >= 2) && (gridDims[1] >= 2) && (gridDims[2] >= 2),
                "Invalid grid dimensions. The smallest grid has 8 samples for the corners of one voxel.");
    for (int k = 0; k < 3; ++k) {
        negativeValueBounds.min[k] = std::max(negativeValueBounds_.min[k], bounds.min[k]);
        negativeValueBounds.max[k] = std::min(negativeValueBounds_.max[k], bounds.max[k]);
        const double q = (double(bounds.max[k]) - double(bounds.min[k])) / double(gridDims[k] - 1);
        cellSize[k] = float(q);
        invCellSize[k] = float(1.0 / q);
    }
    bounds.minW = bounds.maxW = negativeValueBounds.minW = negativeValueBounds.maxW = 1;
    const size_t dataSize = size_t(std::max(gridDims[0], 0)) * size_t(std::max(gridDims[1], 0)) * size_t(std::max(gridDims[2], 0));
    if (optionalValues.size() == 0) {
        values.resize(dataSize);
        return;
    }
    TAVIK_CHECK(optionalValues.size() == dataSize, "Array size mismatch");
    values = std::move(optionalValues);
    // a short array must not be read past its end
    if (values.size() < dataSize) values.resize(dataSize);
}

inline DenseGrid3D<float>::Cell DenseGrid3D<float>::Locate(const NdArray<float, 3>& p) const {
    Cell c;
    for (int a = 0; a < 3; ++a) {
        const float u = (p[a] - bounds.min[a]) * invCellSize[a];
        const float fl = std::floor(u);
        const int last = dims[a] - 2;
        if (!(fl >= 0)) {
            c.index[a] = 0, c.fraction[a] = 0;
        } else if (fl > float(last)) {
            c.index[a] = last, c.fraction[a] = 1;
        } else {
            c.index[a] = int(fl), c.fraction[a] = u - fl;
        }
    }
    return c;
}

inline float DenseGrid3D<float>::Interpolate(const Cell& c, NdArray<float, 3>* gradient) const {
    const int ny = dims[1], nz = dims[2];
    const auto v = [&](int j, int k, int l) {
        return values[size_t(((c.index[0] + j) * ny + (c.index[1] + k)) * nz + (c.index[2] + l))];
    };
    const float fx = c.fraction[0], fy = c.fraction[1], fz = c.fraction[2];
    const auto lerp = [](float a, float b, float f) { return std::fma(f, b - a, a); };
    float a[2][2], dz[2][2];
    for (int j = 0; j < 2; ++j)
        for (int k = 0; k < 2; ++k) {
            const float v0 = v(j, k, 0), v1 = v(j, k, 1);
            a[j][k] = lerp(v0, v1, fz);
            dz[j][k] = v1 - v0;
        }
    const float b0 = lerp(a[0][0], a[0][1], fy), b1 = lerp(a[1][0], a[1][1], fy);
    if (gradient) {
        (*gradient)[0] = (b1 - b0) * invCellSize[0];
        (*gradient)[1] = ((1 - fx) * (a[0][1] - a[0][0]) + fx * (a[1][1] - a[1][0])) * invCellSize[1];
        (*gradient)[2] = lerp(lerp(dz[0][0], dz[0][1], fy), lerp(dz[1][0], dz[1][1], fy), fx) * invCellSize[2];
    }
    return lerp(b0, b1, fx);
}

inline NdArray<float, 3> DenseGrid3D<float>::Outside(const NdArray<float, 3>& p) const {
    return {p[0] - std::clamp(p[0], bounds.min[0], bounds.max[0]), p[1] - std::clamp(p[1], bounds.min[1], bounds.max[1]),
            p[2] - std::clamp(p[2], bounds.min[2], bounds.max[2])};
}

template <GridExtrapolation E>
void DenseGrid3D<float>::TrilinearSample(Span<const NdArray<float, 3>> points, Span<float> out, TrilinearSamplerOptions<E>) const {
    static_assert(E == GridExtrapolation::Interior || E == GridExtrapolation::UpperBound || E == GridExtrapolation::Pythagorean);
    const int n = int(points.size());
    for (int i = 0; i < n; ++i) {
        const NdArray<float, 3>& p = points[size_t(i)];
        const float v = Interpolate(Locate(p), nullptr);
        if constexpr (E == GridExtrapolation::Interior) {
            out[size_t(i)] = v;
        } else {
            const NdArray<float, 3> e = Outside(p);
            const float e2 = (e[0] * e[0] + e[1] * e[1]) + e[2] * e[2];
            if constexpr (E == GridExtrapolation::UpperBound)
                out[size_t(i)] = v + std::sqrt(e2);
            else
                out[size_t(i)] = v < 0 ? v : std::sqrt(std::fma(v, v, e2));
        }
    }
}

template <GridExtrapolation E>
void DenseGrid3D<float>::TrilinearSampleGradient(Span<const NdArray<float, 3>> points, Span<NdArray<float, 3>> out,
                                                 TrilinearSamplerOptions<E>) const {
    static_assert(E == GridExtrapolation::Interior || E == GridExtrapolation::UpperBound, "no gradient sampler");
    const int n = int(points.size());
    for (int i = 0; i < n; ++i) {
        const NdArray<float, 3>& p = points[size_t(i)];
        NdArray<float, 3> g;
        Interpolate(Locate(p), &g);
        if constexpr (E == GridExtrapolation::UpperBound) {
            // outside the slab of an axis, the gradient of the distance to the box
            NdArray<float, 3> e;
            for (int k = 0; k < 3; ++k) {
                const float centre = (bounds.min[k] + bounds.max[k]) * 0.5f, half = (bounds.max[k] - bounds.min[k]) * 0.5f;
                const float q = p[k] - centre;
                e[k] = q - std::clamp(q, -half, half);
            }
            const float len = std::sqrt((e[0] * e[0] + e[1] * e[1]) + e[2] * e[2]) + 1.17549435e-38f;
            for (int k = 0; k < 3; ++k)
                if (!(bounds.min[k] <= p[k] && p[k] <= bounds.max[k])) g[k] = e[k] / len;
        }
        out[size_t(i)] = g;
    }
}

}  // namespace tavik
