// The one-way contact traction operator (deformable::MakeBatchedBoundaryOp: objective, residual and
// the symmetric part of the Hessian of a per-sample contact response, eight elements at a time)
// beside a plain scalar loop of the same formulas (no library integrates a given per-sample
// response over boundary elements; the scalar loop is the peer), one thread, every sample in
// contact, over the same prebuilt inputs:
//   - the boundary faces of a soft cube of 53240 tetrahedra (22^3 cells of five), 3-point rule;
//   - a triangle surface of 100000 triangles, 7-point rule.
// Both read the per-sample response (energy, force, force Jacobian) from the actor's response
// record, sample table first, as the one-way contact assembly hands it over. Each element's local
// objective, residual and Hessian are written to an output array the size of the elements
// (batch-major for ours), so both sides stream the same data. The scalar loop sums the blocks of
// node pairs a <= b and copies them to b > a, as ours does. Times are medians of CPU time per
// element; the program ends with one RATIO line per family: ours / scalar.
#include "ratio_line.h"
#include "recording_reporter.h"

#include <deformable/tavik_boundary_traction_op.h>

#include <tavik_core/elements/tetrahedral_discretization.h>
#include <tavik_core/elements/tetrahedral_trace.h>
#include <tavik_core/elements/traction_work.h>
#include <tavik_core/elements/triangle_element.h>
#include <tavik_core/geometry/tetrahedral_mesh.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

using tavik::NdArray;
using tavik::Span;
using Real = tavik::Simd<float, 8>;
using Double = tavik::Simd<double, 8>;
using Face = tavik::tetrahedral::Pk3DElementTrace<tavik::tetrahedral::Pk3DElement<1, 1>, 3>;
using Triangle = tavik::triangular::Pk2DElement<1, 7>;

// The response at every sample s = element · k + q, made up but smooth in s; entries in sample order.
tavik::CDeformablePointAsyncCollisionsResponse MakeResponse(int elements, int k) {
    tavik::CDeformablePointAsyncCollisionsResponse response;
    response.Reset(elements, k);
    for (int s = 0; s < elements * k; ++s) {
        const float t = 0.001f * float(s);
        const double energy = 0.5 + 0.1 * std::sin(double(t));
        const NdArray<float, 3> force{std::cos(t), 0.5f * std::sin(t), 1.0f + 0.1f * t};
        NdArray<tavik::Simd<float, 4>, 3> J;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                const int m = 3 * i + j;
                J[size_t(i)][j] = 0.1f * float(m + 1) + (m % 4 == 0 ? 2.0f : 0.0f) * std::cos(t);
            }
        response.AddContactSampleResponse(s, &energy, &force, &J);
    }
    return response;
}

template <typename Element>
struct Family {
    std::vector<Element> elements;
    tavik::CDeformablePointAsyncCollisionsResponse response;
};

const Family<Face>& CubeFaces() {
    static const Family<Face> family = [] {
        static const auto [x, t] = tavik::UniformCubeTetMeshData({22, 22, 22}, {1, 1, 1});
        static const tavik::TetrahedralMesh mesh({x.data(), x.size()}, {t.data(), t.size()}, nullptr, nullptr);
        tavik::Error error;
        static const auto volume = tavik::tetrahedral::CreateVolumeDiscretization<1>(mesh, error);
        Family<Face> f;
        for (const auto& b : mesh.GetBoundaryFaces()) f.elements.emplace_back(&volume.femElements[size_t(b.element)], b.localFace);
        f.response = MakeResponse(int(f.elements.size()), 3);
        return f;
    }();
    return family;
}

// A wavy sheet of 250 x 200 quads, two triangles each.
const Family<Triangle>& Surface() {
    static const Family<Triangle> family = [] {
        constexpr int nx = 250, ny = 200;
        static std::vector<NdArray<float, 3>> x;
        static std::vector<NdArray<int, 3>> t;
        for (int j = 0; j <= ny; ++j)
            for (int i = 0; i <= nx; ++i)
                x.push_back({0.01f * float(i), 0.01f * float(j), 0.02f * std::sin(0.1f * float(i + j))});
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                const int a = j * (nx + 1) + i, b = a + 1, c = a + nx + 1, d = c + 1;
                t.push_back({a, b, d});
                t.push_back({a, d, c});
            }
        Family<Triangle> f;
        for (int e = 0; e < int(t.size()); ++e) f.elements.emplace_back(e, Span<const NdArray<float, 3>>(x.data(), x.size()),
                                                                        Span<const NdArray<int, 3>>(t.data(), t.size()));
        f.response = MakeResponse(int(f.elements.size()), 7);
        return f;
    }();
    return family;
}

// The element's own table row (face traces) or the rule's (triangles).
template <typename Element>
float N(const Element& e, int q, int a) {
    return tavik::fem::detail::BasisValue(e, q, a);
}

template <typename Element>
struct BatchOut {
    Double objective;
    tavik::fem::TractionValues<Element, 3> residual;
    tavik::fem::TractionHessian<Element, 3> hessian;
};

template <typename Element>
void Ours(benchmark::State& state, const Family<Element>& family) {
    const int batches = int(family.elements.size()) / 8;
    std::vector<BatchOut<Element>> out(static_cast<size_t>(batches));
    const auto op = tavik::deformable::MakeBatchedBoundaryOp<Element, 3, 8>(
        Span<const Element>(family.elements.data(), family.elements.size()), family.response, {});
    for (auto _ : state) {
        for (int b = 0; b < batches; ++b) {
            BatchOut<Element>& o = out[size_t(b)];
            o.objective = Double(0.0);
            for (auto& r : o.residual) r = Real(0.0f);
            for (auto& h : o.hessian) h = Real(0.0f);
            const NdArray<int, 8> ids{8 * b, 8 * b + 1, 8 * b + 2, 8 * b + 3, 8 * b + 4, 8 * b + 5, 8 * b + 6, 8 * b + 7};
            op(ids, {}, &o.objective, &o.residual, &o.hessian, false);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

template <typename Element>
struct ElementOut {
    double objective;
    float residual[Element::kNumNodes * 3];
    float hessian[Element::kNumNodes * 3 * Element::kNumNodes * 3];
};

// objective += c E; r_a -= c N_a f; H_ab -= c N_a N_b (J + J^T) / 2 for a <= b, element by element
// and point by point, then H_ba = H_ab
template <typename Element>
void Scalar(benchmark::State& state, const Family<Element>& family) {
    constexpr int k = Element::kNumQuadPoints, kNodes = Element::kNumNodes, kSize = 3 * kNodes;
    const int n = int(family.elements.size()) / 8 * 8;
    std::vector<ElementOut<Element>> out(static_cast<size_t>(n));
    const tavik::CDeformablePointAsyncCollisionsResponse& response = family.response;
    for (auto _ : state) {
        for (int e = 0; e < n; ++e) {
            const Element& element = family.elements[size_t(e)];
            ElementOut<Element>& o = out[size_t(e)];
            o.objective = 0;
            for (float& r : o.residual) r = 0;
            for (float& h : o.hessian) h = 0;
            for (int q = 0; q < k; ++q) {
                const int entry = response.sampleToResponse[size_t(e) * k + size_t(q)];
                if (entry == -1) continue;
                const float c = tavik::fem::detail::PointWeight(element, q);
                const NdArray<float, 3>& f = response.force[size_t(entry)];
                const NdArray<float, 3, 3>& J = response.dforce[size_t(entry)];
                float S[3][3];
                for (int i = 0; i < 3; ++i)
                    for (int j = 0; j < 3; ++j) S[i][j] = 0.5f * (J[i][j] + J[j][i]);
                o.objective += double(c) * response.energy[size_t(entry)];
                for (int a = 0; a < kNodes; ++a) {
                    const float t = c * N(element, q, a);
                    for (int i = 0; i < 3; ++i) o.residual[3 * a + i] -= t * f[i];
                    for (int b = a; b < kNodes; ++b) {
                        const float tb = t * N(element, q, b);
                        for (int i = 0; i < 3; ++i)
                            for (int j = 0; j < 3; ++j) o.hessian[(3 * a + i) * kSize + 3 * b + j] -= tb * S[i][j];
                    }
                }
            }
            for (int a = 0; a < kNodes; ++a)
                for (int b = a + 1; b < kNodes; ++b)
                    for (int i = 0; i < 3; ++i)
                        for (int j = 0; j < 3; ++j)
                            o.hessian[(3 * b + i) * kSize + 3 * a + j] = o.hessian[(3 * a + i) * kSize + 3 * b + j];
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

void BM_TractionTetFacesP1Q3(benchmark::State& state) { Ours(state, CubeFaces()); }
void BM_TractionTetFacesP1Q3Scalar(benchmark::State& state) { Scalar(state, CubeFaces()); }
void BM_TractionTrianglesP1Q7(benchmark::State& state) { Ours(state, Surface()); }
void BM_TractionTrianglesP1Q7Scalar(benchmark::State& state) { Scalar(state, Surface()); }

BENCHMARK(BM_TractionTetFacesP1Q3)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(BM_TractionTetFacesP1Q3Scalar)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(BM_TractionTrianglesP1Q7)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_TractionTrianglesP1Q7Scalar)->Unit(benchmark::kMillisecond)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    tavik_bench::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const struct {
        const char* name;
        const char* ours;
        const char* scalar;
        int elements;
    } pairs[] = {
        {"traction_tet_faces_p1q3", "BM_TractionTetFacesP1Q3", "BM_TractionTetFacesP1Q3Scalar",
         int(CubeFaces().elements.size()) / 8 * 8},
        {"traction_triangles_p1q7", "BM_TractionTrianglesP1Q7", "BM_TractionTrianglesP1Q7Scalar",
         int(Surface().elements.size()) / 8 * 8},
    };
    for (const auto& pair : pairs) {
        const double ours = reporter.Median(pair.ours), scalar = reporter.Median(pair.scalar);
        if (ours <= 0.0 || scalar <= 0.0) continue;
        std::printf("%s: %.1f ns / %.1f ns per element (%d elements)\n", pair.name, ours / pair.elements * 1e9,
                    scalar / pair.elements * 1e9, pair.elements);
        PrintRatio(pair.name, ours / scalar, 0.25);
    }
    return 0;
}
