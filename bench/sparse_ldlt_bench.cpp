// The supernodal multifrontal L D L^T (float and double) beside CHOLMOD's supernodal Cholesky
// (double, OpenBLAS and OpenMP on one thread) on 3D 7-point Laplacians (32^3, 64^3) and a 3 x 3-block
// elasticity matrix of a tetrahedral box mesh (about 1e5 unknowns). Every matrix runs as given and
// symmetrically permuted by AMD (SuiteSparse) before it reaches either solver; CHOLMOD is told to
// keep the given order, so both factor the same pattern. Prints analysis, factorization and solve
// times, factor nonzeros and peak memory, then the ratios. A case whose factor would hold more
// than kMaxNonZeros entries (by CHOLMOD's symbolic analysis) only reports that fill: the row
// lists of our analysis alone would take gigabytes there.
#include "ratio_line.h"
#include <tavik_core/linear_algebra/multifrontal.h>

#include <amd.h>
#include <cholmod.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

// Declared by hand since none of the included headers provides it; C linkage keeps the name
// unmangled so that it links.
extern "C" void openblas_set_num_threads(int numThreads);

namespace {

using namespace tavik;
using Clock = std::chrono::steady_clock;

// Compared with a count of scalar entries, not blocks. In double, 2.5e8 entries are 2 GB of values
// alone.
constexpr double kMaxNonZeros = 2.5e8;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A symmetric block matrix, both triangles, columns sorted; values in the strip layout.
struct BlockMatrix {
    // Scalars along one side of a block, so each stored block takes B * B values and the matrix
    // has n * B unknowns.
    int B = 1;
    int n = 0;  // block rows
    // Counts blocks, not scalars. It starts at 0 and gets one end per finished row, so row r owns
    // the blocks offsets[r] to offsets[r + 1] - 1, and an empty matrix is still valid.
    std::vector<int> offsets{0};
    std::vector<int> columns;
    // Within a block row of d blocks, each scalar row is contiguous across all blocks: entry (a,
    // c) of block p lies at offsets[r] * B * B + a * d * B + p * B + c. With B = 3, d = 2, entry
    // (2, 0) of block 1 is value 2 * 6 + 3 = 15 of the row's 18.
    std::vector<double> values;
};

// Neighbours outside the grid are dropped while the diagonal stays 6, as with zero boundary
// values, which makes the matrix positive definite. For m = 32 that is 32768 rows and 7 * 32^3 - 6
// * 32^2 = 223232 entries.
BlockMatrix Laplacian(int m) {
    BlockMatrix A;
    A.n = m * m * m;
    auto node = [m](int i, int j, int k) { return i + m * (j + m * k); };
    for (int k = 0; k < m; ++k)
        for (int j = 0; j < m; ++j)
            for (int i = 0; i < m; ++i) {
                const int row = node(i, j, k);
                std::vector<int> cols = {row};
                if (i > 0) cols.push_back(node(i - 1, j, k));
                if (i + 1 < m) cols.push_back(node(i + 1, j, k));
                if (j > 0) cols.push_back(node(i, j - 1, k));
                if (j + 1 < m) cols.push_back(node(i, j + 1, k));
                if (k > 0) cols.push_back(node(i, j, k - 1));
                if (k + 1 < m) cols.push_back(node(i, j, k + 1));
                // The diagonal was pushed first and the k - 1 neighbour late, but the columns must
                // ascend: CHOLMOD is told that they do.
                std::sort(cols.begin(), cols.end());
                for (int c : cols) {
                    A.columns.push_back(c);
                    A.values.push_back(c == row ? 6.0 : -1.0);
                }
                A.offsets.push_back(int(A.columns.size()));
            }
    return A;
}

// Edge springs of the six Kuhn tetrahedra of every cube of an nx x ny x nz node grid (x fastest),
// a little isotropic stiffness and mass: SPD 3 x 3 blocks.
BlockMatrix Elasticity(int nx, int ny, int nz) {
    const int n = nx * ny * nz;
    auto node = [=](int i, int j, int k) { return i + nx * (j + ny * k); };
    // One short unsorted list per node. An inner node couples to itself and 14 neighbours, so the
    // linear search in add stays cheap.
    std::vector<std::vector<std::pair<int, std::array<double, 9>>>> rows(static_cast<size_t>(n));
    auto add = [&](int r, int c, const std::array<double, 9>& K, double sign) {
        auto& row = rows[r];
        auto it = std::find_if(row.begin(), row.end(), [c](const auto& e) { return e.first == c; });
        if (it == row.end()) {
            row.push_back({c, {}});
            // The push may reallocate the row, which invalidates the old iterator, so it is taken
            // again; the new block starts at zero.
            it = row.end() - 1;
        }
        for (int q = 0; q < 9; ++q) it->second[q] += sign * K[q];
    };
    // Each row is an order in which to step along the axes from a cube's low corner to its high
    // one; the four nodes visited form one tetrahedron. {0, 2, 1} visits (0,0,0), (1,0,0),
    // (1,0,1), (1,1,1).
    const int paths[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (int k = 0; k + 1 < nz; ++k)
        for (int j = 0; j + 1 < ny; ++j)
            for (int i = 0; i + 1 < nx; ++i)
                for (const auto& path : paths) {
                    int corner[3] = {i, j, k};
                    int tet[4][3];
                    std::copy(corner, corner + 3, tet[0]);
                    for (int step = 0; step < 3; ++step) {
                        ++corner[path[step]];
                        std::copy(corner, corner + 3, tet[step + 1]);
                    }
                    for (int a = 0; a < 4; ++a)
                        for (int b = a + 1; b < 4; ++b) {
                            double d[3], len = 0;
                            for (int q = 0; q < 3; ++q) {
                                d[q] = tet[b][q] - tet[a][q];
                                len += d[q] * d[q];
                            }
                            // len is the squared edge length, so d d^T / len projects onto the
                            // edge's direction; 0.1 on the diagonal adds stiffness across it. For
                            // d = (1, 1, 0), len = 2: the diagonal is 0.6, 0.6, 0.1 and the xy
                            // entries are 0.5.
                            std::array<double, 9> K{};
                            for (int r = 0; r < 3; ++r)
                                for (int c = 0; c < 3; ++c) K[r * 3 + c] = d[r] * d[c] / len + (r == c ? 0.1 : 0.0);
                            const int na = node(tet[a][0], tet[a][1], tet[a][2]);
                            const int nb = node(tet[b][0], tet[b][1], tet[b][2]);
                            // The four blocks together are the energy of the difference of the two
                            // nodes' displacements, so a common translation costs nothing. Only
                            // the 1e-3 put on the diagonal below makes the matrix definite. An
                            // edge shared by several tetrahedra is added once for each.
                            add(na, na, K, 1);
                            add(nb, nb, K, 1);
                            add(na, nb, K, -1);
                            add(nb, na, K, -1);
                        }
                }
    BlockMatrix A;
    A.B = 3;
    A.n = n;
    for (int r = 0; r < n; ++r) {
        auto& row = rows[r];
        std::sort(row.begin(), row.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
        const int d = int(row.size());
        const size_t base = A.values.size();
        // The strip layout needs the row's block count d before any value can be placed, so the
        // room is made first and the blocks are then written across it.
        A.values.resize(base + size_t(9) * d);
        for (int p = 0; p < d; ++p) {
            A.columns.push_back(row[p].first);
            for (int a = 0; a < 3; ++a)
                for (int c = 0; c < 3; ++c)
                    A.values[base + size_t(a) * d * 3 + size_t(p) * 3 + c] = row[p].second[a * 3 + c] + (row[p].first == r && a == c ? 1e-3 : 0.0);
        }
        A.offsets.push_back(int(A.columns.size()));
    }
    return A;
}

// Block k of the result is block order[k] of A (rows and columns).
BlockMatrix Permuted(const BlockMatrix& A, const std::vector<int>& order) {
    std::vector<int> inverse(order.size());
    for (size_t k = 0; k < order.size(); ++k) inverse[order[k]] = int(k);
    const int B = A.B;
    BlockMatrix P;
    P.B = B;
    P.n = A.n;
    for (int k = 0; k < A.n; ++k) {
        const int r = order[k];
        const int d = A.offsets[r + 1] - A.offsets[r];
        std::vector<std::pair<int, int>> cols;
        // Pairs the new column with the block's old place in its row: sorting by the first
        // restores ascending columns, and the second still finds the values.
        for (int p = 0; p < d; ++p) cols.push_back({inverse[A.columns[A.offsets[r] + p]], p});
        std::sort(cols.begin(), cols.end());
        const size_t base = P.values.size();
        P.values.resize(base + size_t(B * B) * d);
        for (int q = 0; q < d; ++q) {
            P.columns.push_back(cols[q].first);
            for (int a = 0; a < B; ++a)
                for (int c = 0; c < B; ++c)
                    P.values[base + size_t(a) * d * B + size_t(q) * B + c] =
                        A.values[size_t(A.offsets[r]) * B * B + size_t(a) * d * B + size_t(cols[q].second) * B + c];
        }
        P.offsets.push_back(int(P.columns.size()));
    }
    return P;
}

// Orders the block pattern, so the unknowns of a node stay together. order[k] is the block that
// comes kth, the convention Permuted expects. Symmetry lets the row arrays stand in for the column
// arrays AMD reads.
std::vector<int> AmdOrder(const BlockMatrix& A) {
    std::vector<int> order(static_cast<size_t>(A.n));
    double control[AMD_CONTROL], info[AMD_INFO];
    amd_defaults(control);
    amd_order(A.n, A.offsets.data(), A.columns.data(), order.data(), control, info);
    return order;
}

// Times are in seconds. While factored is false only analysis, nonZeros and peakBytes mean
// anything.
struct Timing {
    double analysis = 0, factor = 0, solve = 0;
    double nonZeros = 0, peakBytes = 0;
    bool factored = false;
};

// Ours: analysis (tree, organizer, layout, assembly map), factorization of every root, best of
// three solves.
template <int B, typename Scalar>
Timing RunOurs(const BlockMatrix& A, std::vector<double>& solution) {
    constexpr int W = 96;
    Timing t;
    // Converted before any clock starts, so the float run isn't charged for the narrowing.
    const std::vector<Scalar> values(A.values.begin(), A.values.end());
    const BlockPattern pattern(details::SpanCI<const int>(A.offsets.data(), int(A.offsets.size())),
                               details::SpanCI<const int>(A.columns.data(), int(A.columns.size())));
    std::vector<int> permutation(static_cast<size_t>(A.n)), inverse(static_cast<size_t>(A.n));
    auto start = Clock::now();
    // The tree receives both arrays as writable spans, and the assembly map and the solve read the
    // same arrays later, so they must be filled before it and kept until the end.
    std::iota(permutation.begin(), permutation.end(), 0);
    std::iota(inverse.begin(), inverse.end(), 0);
    const SymbolicEliminationTree tree(pattern, Span<int>(permutation), Span<int>(inverse));
    const FrontalOrganizer organizer(tree, W, B);
    LMatrix<Scalar, W> L;
    L.shape = LShape<W>(tree, B);
    L.size = L.shape.infos.back().offset;
    const AssemblyHelper assembly(pattern, Graph<const int, const uint64_t, Span>(tree.supernodeRows),
                                  Span<const int>(tree.columnStarts), Span<const int>(permutation), Span<const int>(inverse));
    t.analysis = Seconds(start);
    t.nonZeros = double(tree.ComputeFactorMetrics(B).first);
    uint64_t stack = 0;
    // The roots are factored one after another, so the largest stack counts, not the sum. The
    // roots are listed as children of the index just past the last supernode.
    for (int root : tree.children.NodeTargets(tree.NumSupernodes())) stack = std::max(stack, organizer.costs[root].stackSize);
    // Computed rather than measured: factor, largest stack and one W x W block of scalars. The
    // index structures and the copy of the matrix are left out.
    t.peakBytes = double(sizeof(Scalar)) * double(L.size + stack + W * W);
    const MultifrontalMatrix<Scalar, B> M(A.n, details::SpanCI<const int>(A.offsets.data(), int(A.offsets.size())),
                                          details::SpanCI<const int>(A.columns.data(), int(A.columns.size())),
                                          details::SpanCI<const Scalar>(values.data(), int(values.size())));
    start = Clock::now();
    // new leaves the scalars uninitialized, hence the fill. Both are inside the timed span, so the
    // factor time includes first touching this memory.
    L.data.reset(new Scalar[L.size]);
    std::fill(L.data.get(), L.data.get() + L.size, Scalar(0));
    int bad = 0;
    FactorRoom<Scalar, W> room;
    for (int root : tree.children.NodeTargets(tree.NumSupernodes()))
        bad += FactorSubtree<B>(tree, organizer, L, M, assembly, root, Span<Scalar>(), room);
    t.factor = Seconds(start);
    t.factored = true;
    if (bad != 0) std::printf("  %d bad pivots\n", bad);
    std::vector<Scalar> x;
    std::vector<Scalar> scratch(2 * size_t(A.n) * B);
    t.solve = 1e30;
    for (int r = 0; r < 3; ++r) {
        // The solve overwrites its right-hand side, so the ones are restored before each repeat,
        // outside the clock. CHOLMOD gets the same right-hand side.
        x.assign(size_t(A.n) * B, Scalar(1));
        start = Clock::now();
        MultiFrontalSolveInPlace<B>(tree, organizer, L, Span<const int>(permutation),
                                    MultifrontalVector<Scalar>(x.data(), int(x.size())), Span<Scalar>(scratch));
        t.solve = std::min(t.solve, Seconds(start));
    }
    solution.assign(x.begin(), x.end());
    return t;
}

// CHOLMOD's supernodal L L^T in double with the given (natural) order.
Timing RunCholmod(const BlockMatrix& A, bool numeric, std::vector<double>& solution) {
    const int B = A.B, n = A.n * B;
    // the scalar matrix, full pattern in compressed rows = compressed columns (symmetric)
    std::vector<int> p{0}, i;
    std::vector<double> x;
    for (int r = 0; r < A.n; ++r) {
        const int d = A.offsets[r + 1] - A.offsets[r];
        // Each block row becomes B scalar rows. The strip layout already has the scalar row order,
        // so the values come out in their stored sequence; two 3 x 3 blocks give three rows of 6
        // entries.
        for (int a = 0; a < B; ++a) {
            for (int q = 0; q < d; ++q)
                for (int c = 0; c < B; ++c) {
                    i.push_back(A.columns[A.offsets[r] + q] * B + c);
                    x.push_back(A.values[size_t(A.offsets[r]) * B * B + size_t(a) * d * B + size_t(q) * B + c]);
                }
            p.push_back(int(i.size()));
        }
    }
    cholmod_common common;
    cholmod_start(&common);
    // One method, the natural one, keeps CHOLMOD from trying orderings of its own. The postorder
    // set below only relabels the elimination tree and doesn't change the fill.
    common.nmethods = 1;
    common.method[0].ordering = CHOLMOD_NATURAL;
    common.postorder = 1;
    common.supernodal = CHOLMOD_SUPERNODAL;
    // S borrows the vectors' memory, so they must outlive every call that uses it, and it is never
    // handed to CHOLMOD to free.
    cholmod_sparse S{};
    S.nrow = S.ncol = size_t(n);
    S.nzmax = i.size();
    S.p = p.data();
    S.i = i.data();
    S.x = x.data();
    // Negative means symmetric with only the lower triangle read; the upper entries present in the
    // arrays are ignored.
    S.stype = -1;
    S.itype = CHOLMOD_INT;
    S.xtype = CHOLMOD_REAL;
    S.dtype = CHOLMOD_DOUBLE;
    S.sorted = 1;
    S.packed = 1;
    Timing t;
    auto start = Clock::now();
    cholmod_factor* L = cholmod_analyze(&S, &common);
    t.analysis = Seconds(start);
    t.nonZeros = common.lnz;
    if (numeric) {
        start = Clock::now();
        cholmod_factorize(&S, L, &common);
        t.factor = Seconds(start);
        t.factored = true;
        if (common.status != CHOLMOD_OK) std::printf("  CHOLMOD status %d\n", common.status);
        cholmod_dense* b = cholmod_ones(size_t(n), 1, CHOLMOD_REAL, &common);
        t.solve = 1e30;
        for (int r = 0; r < 3; ++r) {
            start = Clock::now();
            // Each call allocates a new result, so that cost is in the solve time and u must be
            // freed in every round. CHOLMOD_A solves the whole system, permutations included, so u
            // is in A's order.
            cholmod_dense* u = cholmod_solve(CHOLMOD_A, L, b, &common);
            t.solve = std::min(t.solve, Seconds(start));
            const double* ux = static_cast<const double*>(u->x);
            solution.assign(ux, ux + n);
            cholmod_free_dense(&u, &common);
        }
        cholmod_free_dense(&b, &common);
    }
    // CHOLMOD's own peak over its allocations, including the solves when they ran; the arrays
    // behind S aren't in it.
    t.peakBytes = double(common.memory_usage);
    cholmod_free_factor(&L, &common);
    cholmod_finish(&common);
    return t;
}

void Print(const char* who, const Timing& t) {
    if (t.factored)
        std::printf("  %-14s analysis %8.3f s  factor %9.3f s  solve %8.4f s  nnz(L) %.4g  peak %.3g MB\n", who, t.analysis,
                    t.factor, t.solve, t.nonZeros, t.peakBytes / 1e6);
    else
        std::printf("  %-14s analysis %8.3f s  (symbolic only)  nnz(L) %.4g  peak %.3g MB\n", who, t.analysis, t.nonZeros,
                    t.peakBytes / 1e6);
}

// Largest absolute difference relative to the largest entry of b, the reference, which must be at
// least as long as a. {1, 2.02} against {1, 2} gives 0.02 / 2 = 0.01. The tiny floor avoids
// dividing by zero when b is all zeros.
double MaxDifference(const std::vector<double>& a, const std::vector<double>& b) {
    double worst = 0, scale = 0;
    for (size_t k = 0; k < a.size(); ++k) {
        worst = std::max(worst, std::abs(a[k] - b[k]));
        scale = std::max(scale, std::abs(b[k]));
    }
    return worst / std::max(scale, 1e-300);
}

template <int B>
void RunCase(const std::string& name, const BlockMatrix& given) {
    double naturalFill = 0;
    // The natural order must go first: its fill is kept in naturalFill for the ratio printed in
    // the AMD pass.
    for (const bool amd : {false, true}) {
        const BlockMatrix A = amd ? Permuted(given, AmdOrder(given)) : given;
        const std::string label = name + (amd ? "_amd" : "_natural");
        std::printf("%s: %d unknowns, %zu stored entries\n", label.c_str(), A.n * B, A.values.size());
        std::vector<double> xf, xd, xc;
        // This cheap symbolic run decides whether our solver may start at all, so it has to
        // precede RunOurs.
        const Timing symbolic = RunCholmod(A, false, xc);
        if (symbolic.nonZeros > kMaxNonZeros) {
            Print("CHOLMOD double", symbolic);
            if (!amd) naturalFill = symbolic.nonZeros;
            else std::printf("  fill of the natural order over AMD: nnz(L) %.4g / %.4g = %.2f\n", naturalFill, symbolic.nonZeros, naturalFill / symbolic.nonZeros);
            continue;
        }
        const Timing f = RunOurs<B, float>(A, xf);
        const Timing d = RunOurs<B, double>(A, xd);
        const Timing c = RunCholmod(A, true, xc);
        Print("ours float", f);
        Print("ours double", d);
        Print("CHOLMOD double", c);
        if (!amd) naturalFill = f.nonZeros;
        else std::printf("  fill of the natural order over AMD: nnz(L) %.4g / %.4g = %.2f\n", naturalFill, f.nonZeros, naturalFill / f.nonZeros);
        std::printf("  solution differences to CHOLMOD: float %.2g, double %.2g\n", MaxDifference(xf, xc), MaxDifference(xd, xc));
        // Times are ours over CHOLMOD's, so below 1 means ours is faster. The float figures are
        // still set against CHOLMOD in double.
        PrintRatio("sparse_ldlt_factor_float_" + label, f.factor / c.factor, 0.6);
        PrintRatio("sparse_ldlt_factor_double_" + label, d.factor / c.factor, 1.0);
        PrintRatio("sparse_ldlt_solve_float_" + label, f.solve / c.solve, 1.0);
    }
}

}  // namespace

int main(int, char** argv) {
    // CHOLMOD's OpenMP loops fix their thread count, and its BLAS (libblas.so.3) is a second
    // OpenBLAS with its own pool: both read their limits at load, so the program restarts itself
    // once with one thread each
    if (!std::getenv("OMP_THREAD_LIMIT")) {
        // This variable also marks the restarted process: the second start finds it and goes on.
        // If the caller has set it already, there is no restart and the caller's limits stand.
        setenv("OMP_THREAD_LIMIT", "1", 1);
        setenv("OPENBLAS_NUM_THREADS", "1", 1);
        // The link names the running binary however it was started, and the new image inherits the
        // environment just set. execv returns only on failure, in which case the benchmark simply
        // continues in this process.
        execv("/proc/self/exe", argv);
    }
    openblas_set_num_threads(1);
    RunCase<1>("laplacian32", Laplacian(32));
    RunCase<1>("laplacian64", Laplacian(64));
    // 16 * 32 * 64 = 32768 nodes, 98304 unknowns. The shortest side runs fastest, so in the
    // natural order neighbouring layers are just 512 nodes apart.
    RunCase<3>("elasticity16x32x64", Elasticity(16, 32, 64));
    return 0;
}
