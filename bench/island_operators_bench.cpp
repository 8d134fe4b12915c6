// The island operator beside Eigen on the same values. Products (IslandOperators::Apply) of a
// 3 x 3 block-sparse linear-elasticity pattern of a tetrahedral cube mesh (about 1e5 nodes) and of
// a compressed-row 7-point Laplacian of 1e6 rows, beside Eigen's row-major sparse matrix times a
// vector, on one thread and with 8 workers (Eigen's OpenMP threads when OpenMP is found), with
// the bytes a product must move per second against a STREAM-style triad measured here. Then the
// condensation of an island of four meshes with contact couplings (CondenseFullMatrix) beside
// Eigen's setFromTriplets on the same entries.
#include <tavik_core/linear_algebra/utils/matrix_conversions.h>
#include <tavik_core/solvers/island_operators.h>
#include <tavik_core/utils/parallel_for.h>
#include <tavik_core/utils/task_scheduler.h>

#include <Eigen/Dense>
#include <Eigen/Sparse>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "mesh_patterns.h"
#include "ratio_line.h"

#ifdef _OPENMP
#include <omp.h>
#endif

namespace {

using namespace tavik;
using bench::BestSeconds;
using EigenCsr = Eigen::SparseMatrix<float, Eigen::RowMajor, int>;
using EigenCsrMap = Eigen::Map<const EigenCsr>;
using VectorView = Matrix<float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;

constexpr int kWorkers = 8;

void SetEigenThreads(int n) {
#ifdef _OPENMP
    Eigen::setNbThreads(n);
#else
    (void)n;
#endif
}

// the triad on the calling thread and spread over the scheduler's workers in chunks of 1 MiB
double Triad(bool parallel) {
    const int n = 1 << 24;
    std::vector<float> a(n, 0.0f), b(n, 1.0f), c(n, 2.0f);
    const auto range = [&](int first, int last) {
        for (int i = first; i < last; ++i) a[i] = b[i] + 3.0f * c[i];
    };
    const double seconds = BestSeconds([&] {
        if (parallel)
            ParallelForRange("Triad", 0, n, 1 << 18, n, range);
        else
            range(0, n);
    });
    return 12.0 * n / seconds / 1e9;
}

// One operator in island form and in Eigen's form over the same values.
struct ProductInput {
    const char* name;
    std::vector<typename IslandOperators<float>::ActorMatrix> actors;
    EigenCsrMap eigen;
    double bytes;  // values, indices, offsets, x and y, once each
};

struct Timing {
    double ours, eigen;
};

// y = A x both ways, best of the repetitions; the worker split is fixed by an untimed first call
Timing TimeProducts(const ProductInput& in, double& maxDiff) {
    const int n = int(in.eigen.rows());
    const IslandOperators<float> ops(in.actors, {}, {}, {});
    Eigen::VectorXf ex = Eigen::VectorXf::Random(n), ey(n), oy(n);
    const VectorView x(ex.data(), n), y(oy.data(), n);
    ops.Apply(x, y);
    Timing t{};
    t.ours = BestSeconds([&] { ops.Apply(x, y); });
    t.eigen = BestSeconds([&] { ey.noalias() = in.eigen * ex; });
    maxDiff = (ey - oy).cwiseAbs().maxCoeff();
    return t;
}

// Returns ours / Eigen on one thread and ours 8 workers / ours 1.
std::pair<double, double> CompareProducts(const ProductInput& in, double triad1, double triad8) {
    double diff1 = 0, diff8 = 0;
    SetEigenThreads(1);
    const Timing one = TimeProducts(in, diff1);
    Timing eight{};
    {
        TaskScheduler scheduler(kWorkers);
        SetEigenThreads(kWorkers);
        eight = TimeProducts(in, diff8);
    }
    SetEigenThreads(1);
    const auto line = [&](const char* threads, const Timing& t, double triad, double diff) {
        const double gbs = in.bytes / t.ours / 1e9;
        std::printf(
            "%-26s %-10s ours %7.2f ms %6.2f GB/s (%5.1f%% of triad)  eigen %7.2f ms %6.2f GB/s  "
            "max|diff| %.1e\n",
            in.name, threads, 1e3 * t.ours, gbs, 100.0 * gbs / triad, 1e3 * t.eigen, in.bytes / t.eigen / 1e9, diff);
    };
    line("1 thread", one, triad1, diff1);
    line("8 workers", eight, triad8, diff8);
    return {one.ours / one.eigen, eight.ours / one.ours};
}

// The scalar compressed rows of a 3 x 3 block-sparse matrix: its strips are the rows in order.
struct ScalarRows {
    std::vector<int> ptr, idx;
};
ScalarRows ScalarRowsOf(const BlockSparseMatrix<float, 3>& A) {
    ScalarRows s;
    s.ptr.push_back(0);
    s.idx.reserve(A._v.size());
    for (int i = 0; i < A.BlockRows(); ++i)
        for (int r = 0; r < 3; ++r) {
            for (int k = A._ptr[i]; k < A._ptr[i + 1]; ++k)
                for (int c = 0; c < 3; ++c) s.idx.push_back(3 * A._idx[k] + c);
            s.ptr.push_back(int(s.idx.size()));
        }
    return s;
}

// 7-point Laplacian of an m^3 grid in compressed rows
SparseMatrix<float> Laplacian(int m) {
    const int n = m * m * m;
    DynamicArray<int> ptr, idx;
    DynamicArray<float> v;
    ptr.reserve(size_t(n) + 1);
    idx.reserve(size_t(7) * n);
    v.reserve(size_t(7) * n);
    ptr.emplace_back(0);
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < m; ++j)
            for (int k = 0; k < m; ++k) {
                const int row = (i * m + j) * m + k;
                const auto add = [&](int col, float value) {
                    idx.emplace_back(col);
                    v.emplace_back(value);
                };
                if (i > 0) add(row - m * m, -1.0f);
                if (j > 0) add(row - m, -1.0f);
                if (k > 0) add(row - 1, -1.0f);
                add(row, 6.0f);
                if (k + 1 < m) add(row + 1, -1.0f);
                if (j + 1 < m) add(row + m, -1.0f);
                if (i + 1 < m) add(row + m * m, -1.0f);
                ptr.emplace_back(isize(idx));
            }
    return SparseMatrix<float>(n, std::move(ptr), std::move(idx), std::move(v));
}

// Four meshes of 16^3 cubes as actors, contact blocks between neighbours (both of each pair
// listed) and one contact coupling over the whole island, all 3 x 3 block-sparse; the triplets
// of every stored entry in island coordinates.
double CompareCondensation() {
    const int numBodies = 4;
    const auto tets = bench::CubeTetrahedra(16);
    std::vector<BlockSparseMatrix<float, 3>> bodies;
    for (int b = 0; b < numBodies; ++b) {
        Graph<int, int, DynamicArray> pattern = bench::StiffnessPattern(tets, 1);
        const int nodes = pattern.NumNodes();
        bodies.emplace_back(nodes, std::move(pattern));
        bench::FillRandom(bodies.back()._v, 10 + b);
    }
    const int nodes = bodies[0].BlockRows();
    const int total = numBodies * nodes;
    // a contact block: `count` random node pairs of a rows x cols block grid
    const auto contact = [](int rows, int cols, int count, unsigned seed) {
        std::mt19937 engine(seed);
        std::vector<std::vector<int>> columns(rows);
        for (int k = 0; k < count; ++k) columns[engine() % rows].push_back(int(engine() % cols));
        for (auto& c : columns) {
            std::sort(c.begin(), c.end());
            c.erase(std::unique(c.begin(), c.end()), c.end());
        }
        BlockSparseMatrix<float, 3> m(cols, GraphFromRangeOfRanges(columns));
        bench::FillRandom(m._v, seed + 1);
        return m;
    };
    std::vector<BlockSparseMatrix<float, 3>> couplings;
    std::vector<std::pair<int, int>> places;
    for (int b = 0; b + 1 < numBodies; ++b) {
        couplings.push_back(contact(nodes, nodes, 2000, 20 + b));
        places.push_back({3 * b * nodes, 3 * (b + 1) * nodes});
        couplings.push_back(contact(nodes, nodes, 2000, 40 + b));
        places.push_back({3 * (b + 1) * nodes, 3 * b * nodes});
    }
    couplings.push_back(contact(total, total, 20000, 60));
    places.push_back({0, 0});

    std::vector<IslandOperators<float>::ActorMatrix> actors;
    std::vector<IslandOperators<float>::InteractionMatrix> interactions;
    std::vector<Eigen::Triplet<float, int>> triplets;
    const auto addTriplets = [&](const BlockSparseMatrix<float, 3>& m, int r0, int c0) {
        for (int i = 0; i < m.BlockRows(); ++i)
            for (int k = m._ptr[i]; k < m._ptr[i + 1]; ++k)
                for (int r = 0; r < 3; ++r)
                    for (int c = 0; c < 3; ++c)
                        triplets.emplace_back(r0 + 3 * i + r, c0 + 3 * m._idx[k] + c,
                                              m._v[m.ValueIndex(i, k - m._ptr[i], r, c)]);
    };
    for (int b = 0; b < numBodies; ++b) {
        actors.push_back({3 * b * nodes, MatrixViewVariant<float>(std::in_place_index<0>, bodies[b].AsConstView())});
        addTriplets(bodies[b], 3 * b * nodes, 3 * b * nodes);
    }
    for (size_t k = 0; k < couplings.size(); ++k) {
        interactions.emplace_back(places[k].first, places[k].second,
                                  MatrixViewVariant<float>(std::in_place_index<0>, couplings[k].AsConstView()),
                                  std::nullopt);
        addTriplets(couplings[k], places[k].first, places[k].second);
    }
    const IslandOperators<float> ops(actors, interactions, {}, {});

    OwningMatrixVariant<float> condensed;
    const double ours = BestSeconds([&] { condensed = ops.CondenseFullMatrix(); }, 5);
    EigenCsr eigen(3 * total, 3 * total);
    const double peer = BestSeconds([&] { eigen.setFromTriplets(triplets.begin(), triplets.end()); }, 5);

    // the same matrix: the same product
    const auto& A = std::get<0>(condensed);
    Eigen::VectorXf ex = Eigen::VectorXf::Random(3 * total), oy(3 * total);
    A.Apply(VectorView(ex.data(), 3 * total), VectorView(oy.data(), 3 * total));
    const Eigen::VectorXf ey = eigen * ex;
    std::printf(
        "condense %d actors, %zu couplings, %zu entries: ours %.2f ms (form %zu, %d blocks)  "
        "eigen setFromTriplets %.2f ms (%lld entries)  max|Ax diff| %.1e\n",
        numBodies, couplings.size(), triplets.size(), 1e3 * ours, condensed.index(), A.NumNonZeroBlocks(), 1e3 * peer,
        (long long)eigen.nonZeros(), (ey - oy).cwiseAbs().maxCoeff());
    return ours / peer;
}

}  // namespace

int main() {
    const double triad1 = Triad(false);
    double triad8 = 0;
    {
        TaskScheduler scheduler(kWorkers);
        triad8 = Triad(true);
    }
#ifdef _OPENMP
    const char* eigenThreads = "OpenMP";
#else
    const char* eigenThreads = "one thread (no OpenMP)";
#endif
    std::printf("STREAM-style triad: %.2f GB/s on one thread, %.2f GB/s on %d workers; Eigen with %s\n", triad1, triad8,
                kWorkers, eigenThreads);

    // elasticity: 3 x 3 blocks on the nodes of a 45^3 cube mesh (97336 nodes)
    Graph<int, int, DynamicArray> pattern = bench::StiffnessPattern(bench::CubeTetrahedra(45), 1);
    const int nodes = pattern.NumNodes();
    BlockSparseMatrix<float, 3> K(nodes, std::move(pattern));
    bench::FillRandom(K._v, 1);
    const ScalarRows rows = ScalarRowsOf(K);
    const double blocks = K.NumNonZeroBlocks();
    const ProductInput elasticity{
        "elasticity 3x3 island",
        {{0, MatrixViewVariant<float>(std::in_place_index<0>, K.AsConstView())}},
        EigenCsrMap(K.Rows(), K.Cols(), isize(rows.idx), rows.ptr.data(), rows.idx.data(), K._v.data()),
        36.0 * blocks + 4.0 * blocks + 4.0 * (K.BlockRows() + 1) + 8.0 * K.Rows()};
    const auto [elasticityVsEigen, elasticityWorkers] = CompareProducts(elasticity, triad1, triad8);

    // 7-point Laplacian of a 100^3 grid
    const SparseMatrix<float> L = Laplacian(100);
    const ProductInput laplacian{
        "laplacian csr island",
        {{0, MatrixViewVariant<float>(std::in_place_index<2>, L.AsConstView())}},
        EigenCsrMap(L.Rows(), L.Cols(), L.NumNonZeros(), L._ptr.data(), L._idx.data(), L._v.data()),
        8.0 * L.NumNonZeros() + 4.0 * (L.Rows() + 1) + 8.0 * L.Rows()};
    const auto [laplacianVsEigen, laplacianWorkers] = CompareProducts(laplacian, triad1, triad8);
    std::printf("%d workers against 1: elasticity %.2f, laplacian %.2f\n", kWorkers, elasticityWorkers,
                laplacianWorkers);

    const double condense = CompareCondensation();

    PrintRatio("island_bsr3_product_vs_eigen_1_thread", elasticityVsEigen, 0.8);
    PrintRatio("island_laplacian_product_vs_eigen_1_thread", laplacianVsEigen, 1.0);
    PrintRatio("island_laplacian_product_8_workers_vs_1", laplacianWorkers, 0.3);
    PrintRatio("condense_full_matrix_vs_eigen_set_from_triplets", condense, 0.5);
    return 0;
}
