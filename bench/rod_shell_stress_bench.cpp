// The rod and shell stress kernels on eight lanes (objective, residual and Hessian) beside the
// scalar path the tests check them against (one stencil at a time; no library computes these
// discrete rod and shell forms), one thread, over the same 1e5 prebuilt stencils:
//   - RodAxialStress<8> on a helix of 1e5 + 2 nodes, one stencil per node;
//   - RodBendTwistStress<8> on the same helix, displaced and twisted;
//   - ShellWork<8> on 1e5 curved triangle stencils with their three neighbours.
// The scalar path is the tests' reference: it works in double and takes its derivatives by
// forward-mode dual numbers, so it is slower than a hand-written scalar loop would be.
// Times are per stencil (medians of CPU time); the share of peak divides an operation count per
// stencil, counted from the kernels' formulas (a fused multiply-add as two), by this core's
// measured AVX2 FMA rate. The program ends with one RATIO line per kernel: ours / scalar.
#include "fma_peak.h"
#include "ratio_line.h"
#include "recording_reporter.h"
#include "support/rod_shell_references.h"

#include <tavik_core/elements/rod_stress.h>
#include <tavik_core/elements/shell_work.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

using tavik::NdArray;
using Real = tavik::BatchTypes<8>::Real;
using V3 = NdArray<float, 3>;

constexpr int kStencils = 100000;
constexpr int kBatches = kStencils / 8;

V3 Normalized(V3 v) {
    const float n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return {v[0] / n, v[1] / n, v[2] / n};
}

V3 Cross(V3 a, V3 b) { return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}; }

// A helix with one stencil per node (the last two wrap onto the first nodes' neighbours so that
// every stencil is active), axes perpendicular to their edges, the current ones turned.
struct Rod {
    std::vector<V3> X, axes, reference;
    std::vector<int> dofs;
    std::vector<tavik::fem::RodLocalValues<8>> u;
    std::vector<NdArray<int, 8>> ids;
    std::vector<tavik::test::RodStencil<float>> scalar;
};

const Rod& Helix() {
    static const Rod rod = [] {
        Rod r;
        const int n = kStencils + 2;
        for (int i = 0; i < n; ++i) r.X.push_back({std::cos(0.3f * i), std::sin(0.3f * i), 0.05f * i});
        std::vector<V3> x(n);
        for (int i = 0; i < n; ++i)
            x[i] = {r.X[i][0] + 0.02f * std::sin(1.3f * i), r.X[i][1] + 0.03f * std::cos(0.7f * i), r.X[i][2]};
        for (int e = 0; e + 1 < n; ++e) {
            const V3 t = Normalized({r.X[e + 1][0] - r.X[e][0], r.X[e + 1][1] - r.X[e][1], r.X[e + 1][2] - r.X[e][2]});
            const V3 tc = Normalized({x[e + 1][0] - x[e][0], x[e + 1][1] - x[e][1], x[e + 1][2] - x[e][2]});
            r.reference.push_back(Normalized(Cross(t, {0, 0, 1})));
            r.axes.push_back(Normalized(Cross(tc, {0.1f * std::sin(0.1f * e), 0, 1})));
        }
        for (int e = 0; e < kStencils; ++e)
            for (int s = 0; s < 3; ++s)
                for (int c = 0; c < 4; ++c) r.dofs.push_back(4 * (e + s) + c);
        for (int b = 0; b < kBatches; ++b) {
            tavik::fem::RodLocalValues<8> u{};
            NdArray<int, 8> ids{};
            for (int l = 0; l < 8; ++l) {
                const int e = 8 * b + l;
                ids[l] = e;
                tavik::test::RodStencil<float> s;
                for (int k = 0; k < 3; ++k)
                    for (int c = 0; c < 3; ++c) {
                        u[size_t(4 * k + c)][l] = x[e + k][c] - r.X[e + k][c];
                        s.X[k][c] = r.X[e + k][c];
                        s.u[4 * k + c] = u[size_t(4 * k + c)][l];
                    }
                for (int k = 0; k < 2; ++k)
                    for (int c = 0; c < 3; ++c) {
                        s.axes[k][c] = r.axes[e + k][c];
                        s.referenceAxes[k][c] = r.reference[e + k][c];
                    }
                r.scalar.push_back(s);
            }
            r.u.push_back(u);
            r.ids.push_back(ids);
        }
        return r;
    }();
    return rod;
}

// 1e5 curved stencils, each on six nodes of its own, displaced
struct Shell {
    std::vector<V3> X;
    std::vector<NdArray<int, 6, 8>> stencils;
    std::vector<tavik::fem::ShellLocalValues<8>> u;
    std::vector<tavik::test::ShellStencil<float>> scalar;
};

const Shell& Patches() {
    static const Shell shell = [] {
        Shell r;
        const V3 patch[6] = {{0, 0, 0},         {1, 0.1f, 0.05f},   {0.15f, 0.95f, -0.03f},
                             {1.1f, 1.05f, 0.25f}, {-0.85f, 0.9f, 0.18f}, {0.8f, -0.9f, 0.12f}};
        for (int b = 0; b < kBatches; ++b) {
            NdArray<int, 6, 8> stencil{};
            tavik::fem::ShellLocalValues<8> u{};
            for (int l = 0; l < 8; ++l) {
                const int e = 8 * b + l;
                tavik::test::ShellStencil<float> s;
                for (int n = 0; n < 6; ++n) {
                    stencil[size_t(n)][l] = 6 * e + n;
                    const V3 p{patch[n][0] + 0.01f * std::sin(0.1f * e), patch[n][1], patch[n][2] * (1 + 0.1f * std::cos(0.3f * e))};
                    r.X.push_back(p);
                    for (int c = 0; c < 3; ++c) {
                        u[size_t(3 * n + c)][l] = 0.05f * std::sin(1.7f * n + 2.3f * c + 0.01f * e);
                        s.X[n][c] = p[c];
                        s.u[3 * n + c] = u[size_t(3 * n + c)][l];
                    }
                }
                r.scalar.push_back(s);
            }
            r.stencils.push_back(stencil);
            r.u.push_back(u);
        }
        return r;
    }();
    return shell;
}

// the buffers the assembler zeroes before each call
template <size_t N>
struct Outputs {
    tavik::BatchTypes<8>::Double objective;
    NdArray<Real, N> residual;
    NdArray<Real, N * N> hessian;
    void Clear() {
        objective = {};
        residual = {};
        hessian = {};
    }
};

void BM_RodAxial8(benchmark::State& state) {
    const Rod& rod = Helix();
    Outputs<12> out;
    for (auto _ : state)
        for (int b = 0; b < kBatches; ++b) {
            out.Clear();
            tavik::fem::RodAxialStress<8>(rod.X, rod.u[b], rod.ids[b], rod.dofs, &out.objective, &out.residual,
                                          &out.hessian, 1000.0f, true, 0.0f, nullptr);
            benchmark::DoNotOptimize(out);
        }
}

void BM_RodAxialScalar(benchmark::State& state) {
    const Rod& rod = Helix();
    for (auto _ : state)
        for (const auto& s : rod.scalar) benchmark::DoNotOptimize(tavik::test::RodAxialReference(s, 1000.0f, true, 0.0f));
}

void BM_RodBendTwist8(benchmark::State& state) {
    const Rod& rod = Helix();
    Outputs<12> out;
    for (auto _ : state)
        for (int b = 0; b < kBatches; ++b) {
            out.Clear();
            tavik::fem::RodBendTwistStress<8>(rod.X, rod.axes, rod.reference, rod.u[b], rod.ids[b], rod.dofs,
                                              &out.objective, &out.residual, &out.hessian, NdArray<float, 2>{1.5f, 2.5f},
                                              2.0f, 0.0f, nullptr, {});
            benchmark::DoNotOptimize(out);
        }
}

void BM_RodBendTwistScalar(benchmark::State& state) {
    const Rod& rod = Helix();
    for (auto _ : state)
        for (const auto& s : rod.scalar)
            benchmark::DoNotOptimize(tavik::test::RodBendTwistReference(s, 1.5f, 2.5f, 2.0f, 0.0f));
}

void BM_ShellWork8(benchmark::State& state) {
    const Shell& shell = Patches();
    Outputs<18> out;
    for (auto _ : state)
        for (int b = 0; b < kBatches; ++b) {
            out.Clear();
            tavik::fem::ShellWork<8>(shell.stencils[b], shell.X, shell.u[b], &out.objective, &out.residual, &out.hessian,
                                     2.0f, 3.0f, 0.7f, 1.3f, true, 0.0f, nullptr);
            benchmark::DoNotOptimize(out);
        }
}

void BM_ShellWorkScalar(benchmark::State& state) {
    const Shell& shell = Patches();
    const tavik::test::ShellModuli moduli{2, 3, 0.7, 1.3};
    for (auto _ : state)
        for (const auto& s : shell.scalar) benchmark::DoNotOptimize(tavik::test::ShellReference(s, moduli, true, 0.0f));
}

BENCHMARK(BM_RodAxial8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RodAxialScalar)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RodBendTwist8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RodBendTwistScalar)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShellWork8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShellWorkScalar)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
    tavik_bench::RecordingReporter reporter;
    if (!tavik_bench::RunBenchmarks(argc, argv, reporter)) return 1;

    const double peak = PeakGflops<float>();
    std::printf("single-precision peak %.1f GFLOP/s (AVX2 FMA, one core)\n", peak);
    // operations per stencil counted from the formulas (an FMA as two): the axial block and its
    // four placements; the bend-twist measures carried with 11 derivatives and the 11 x 11
    // Gauss-Newton product; the shell form with its 54 gradients, 18 pairs of Hessian rows of ten
    // terms and 189 upper entries of ten fused terms each
    const std::map<std::string, double> flops = {
        {"rod_axial_8lane", 130}, {"rod_bend_twist_8lane", 3600}, {"shell_work_8lane", 5600}};
    tavik_bench::PrintComparisons(reporter,
                                  {
                                      {"rod_axial_8lane", "BM_RodAxial8", "BM_RodAxialScalar", 0.25},
                                      {"rod_bend_twist_8lane", "BM_RodBendTwist8", "BM_RodBendTwistScalar", 0.25},
                                      {"shell_work_8lane", "BM_ShellWork8", "BM_ShellWorkScalar", 0.25},
                                  },
                                  [&](const tavik_bench::Comparison& c, double ours, double scalar) {
                                      ours /= kStencils;
                                      scalar /= kStencils;
                                      std::printf("%s: %.1f ns / %.1f ns per stencil, about %.0f%% of peak\n",
                                                  c.name.c_str(), ours * 1e9, scalar * 1e9,
                                                  100.0 * flops.at(c.name) / ours * 1e-9 / peak);
                                  });
    return 0;
}
