#pragma once
// hypre's PCG preconditioned by one BoomerAMG V-cycle (the benchmark-only peer), on one MPI process
// in double precision (Debian's build), over the compressed rows of a 3 x 3-block matrix.
#include <tavik_core/linear_algebra/block_sparse_matrix.h>

#include <mpi.h>

#include <HYPRE.h>
#include <HYPRE_krylov.h>
#include <HYPRE_parcsr_ls.h>
#include <_hypre_parcsr_ls.h>

#include <cmath>
#include <numeric>
#include <vector>

namespace bench {

// MPI and hypre for the life of the program.
struct HypreSession {
    HypreSession(int* argc, char*** argv) {
        MPI_Init(argc, argv);
        HYPRE_Init();
    }
    ~HypreSession() {
        HYPRE_Finalize();
        MPI_Finalize();
    }
    HypreSession(const HypreSession&) = delete;
    HypreSession& operator=(const HypreSession&) = delete;
};

// Scalar compressed rows in double precision.
struct CsrMatrix {
    int n = 0;
    std::vector<HYPRE_Int> ptr, col;
    std::vector<double> val;
};

// The scalar rows of A (3 per block row) without the zeros its blocks store: the input a scalar
// AMG reads best.
inline CsrMatrix ToCsr(const tavik::BlockSparseMatrix<float, 3>& A) {
    CsrMatrix c;
    c.n = A.Rows();
    c.ptr.reserve(size_t(c.n) + 1);
    c.ptr.push_back(0);
    for (int a = 0; a < A.BlockRows(); ++a)
        for (int r = 0; r < 3; ++r) {
            for (int k = 0; k < A._ptr[a + 1] - A._ptr[a]; ++k)
                for (int q = 0; q < 3; ++q) {
                    const float value = A._v[A.ValueIndex(a, k, r, q)];
                    if (value == 0.0f) continue;
                    c.col.push_back(3 * A._idx[A._ptr[a] + k] + q);
                    c.val.push_back(double(value));
                }
            c.ptr.push_back(HYPRE_Int(c.col.size()));
        }
    return c;
}

// ||b - A x||_2 / ||b||_2 in double precision.
inline double RelativeResidual(const CsrMatrix& A, const std::vector<double>& b, const std::vector<double>& x) {
    double rr = 0, bb = 0;
    for (int i = 0; i < A.n; ++i) {
        double ri = b[size_t(i)];
        for (HYPRE_Int k = A.ptr[size_t(i)]; k < A.ptr[size_t(i) + 1]; ++k)
            ri -= A.val[size_t(k)] * x[size_t(A.col[size_t(k)])];
        rr += ri * ri;
        bb += b[size_t(i)] * b[size_t(i)];
    }
    return std::sqrt(rr / bb);
}

// PCG with a BoomerAMG V-cycle as preconditioner on A x = b from x = 0, stopping when the
// (recurred) residual's 2-norm is at most tol ||b||_2. BoomerAMG keeps its defaults (HMIS
// coarsening, strength threshold 0.25, extended+i interpolation, l1 Gauss-Seidel sweeps) but for
// three interleaved unknowns per node (functions, not nodal coarsening) and aggressive coarsening
// on the first level, its fastest set-up and solve on these problems (threshold 0.5 without it
// takes about twice as long, with an operator complexity of 3.5 to 6).
class HypreAmgPcg {
public:
    HypreAmgPcg(const CsrMatrix& A, const std::vector<double>& b, double tol, int maxIter)
        : _n(A.n) {
        const HYPRE_Int last = _n - 1;
        HYPRE_IJMatrixCreate(MPI_COMM_WORLD, 0, last, 0, last, &_ijA);
        HYPRE_IJMatrixSetObjectType(_ijA, HYPRE_PARCSR);
        std::vector<HYPRE_Int> rowSizes(static_cast<size_t>(_n)), rows(static_cast<size_t>(_n));
        for (int i = 0; i < _n; ++i) rowSizes[size_t(i)] = A.ptr[size_t(i) + 1] - A.ptr[size_t(i)];
        std::iota(rows.begin(), rows.end(), 0);
        HYPRE_IJMatrixSetRowSizes(_ijA, rowSizes.data());
        HYPRE_IJMatrixInitialize(_ijA);
        HYPRE_IJMatrixSetValues(_ijA, _n, rowSizes.data(), rows.data(), A.col.data(), A.val.data());
        HYPRE_IJMatrixAssemble(_ijA);
        HYPRE_IJMatrixGetObject(_ijA, reinterpret_cast<void**>(&_A));
        _ijb = Vector(b.data(), rows, &_b);
        const std::vector<double> zero(size_t(_n), 0.0);
        _ijx = Vector(zero.data(), rows, &_x);

        HYPRE_ParCSRPCGCreate(MPI_COMM_WORLD, &_pcg);
        HYPRE_PCGSetTol(_pcg, tol);
        HYPRE_PCGSetAbsoluteTol(_pcg, 0.0);
        HYPRE_PCGSetMaxIter(_pcg, maxIter);
        HYPRE_PCGSetTwoNorm(_pcg, 1);
        HYPRE_PCGSetPrintLevel(_pcg, 0);
        HYPRE_BoomerAMGCreate(&_amg);
        HYPRE_BoomerAMGSetPrintLevel(_amg, 0);
        HYPRE_BoomerAMGSetMaxIter(_amg, 1);
        HYPRE_BoomerAMGSetTol(_amg, 0.0);
        HYPRE_BoomerAMGSetNumFunctions(_amg, 3);
        HYPRE_BoomerAMGSetAggNumLevels(_amg, 1);
        HYPRE_PCGSetPrecond(_pcg, reinterpret_cast<HYPRE_PtrToSolverFcn>(HYPRE_BoomerAMGSolve),
                            reinterpret_cast<HYPRE_PtrToSolverFcn>(HYPRE_BoomerAMGSetup), _amg);
    }
    ~HypreAmgPcg() {
        HYPRE_ParCSRPCGDestroy(_pcg);
        HYPRE_BoomerAMGDestroy(_amg);
        HYPRE_IJVectorDestroy(_ijx);
        HYPRE_IJVectorDestroy(_ijb);
        HYPRE_IJMatrixDestroy(_ijA);
    }
    HypreAmgPcg(const HypreAmgPcg&) = delete;
    HypreAmgPcg& operator=(const HypreAmgPcg&) = delete;

    // the PCG set-up, which builds the AMG hierarchy
    void Setup() { HYPRE_ParCSRPCGSetup(_pcg, _A, _b, _x); }
    // the hierarchy again for the same matrix: hypre has no numeric-only refresh
    void Refresh() { HYPRE_BoomerAMGSetup(_amg, _A, _b, _x); }
    // solves from x = 0; the iterations taken
    int Solve() {
        HYPRE_ParVectorSetConstantValues(_x, 0.0);
        HYPRE_ParCSRPCGSolve(_pcg, _A, _b, _x);
        HYPRE_Int iterations = 0;
        HYPRE_PCGGetNumIterations(_pcg, &iterations);
        return int(iterations);
    }
    bool Converged() const {
        HYPRE_Int converged = 0;
        HYPRE_PCGGetConverged(_pcg, &converged);
        return converged != 0;
    }
    std::vector<double> Solution() const {
        std::vector<double> x(static_cast<size_t>(_n));
        std::vector<HYPRE_Int> rows(static_cast<size_t>(_n));
        std::iota(rows.begin(), rows.end(), 0);
        HYPRE_IJVectorGetValues(_ijx, _n, rows.data(), x.data());
        return x;
    }
    // grids of the hierarchy, finest and coarsest included
    int Grids() const { return int(hypre_ParAMGDataNumLevels(AmgData())); }
    // stored entries of all grids' matrices over those of the finest
    double OperatorComplexity() const {
        hypre_ParCSRMatrix** grids = hypre_ParAMGDataAArray(AmgData());
        double total = 0;
        for (int l = 0; l < Grids(); ++l)
            total += double(hypre_CSRMatrixNumNonzeros(hypre_ParCSRMatrixDiag(grids[l])) +
                            hypre_CSRMatrixNumNonzeros(hypre_ParCSRMatrixOffd(grids[l])));
        return total / double(hypre_CSRMatrixNumNonzeros(hypre_ParCSRMatrixDiag(grids[0])) +
                              hypre_CSRMatrixNumNonzeros(hypre_ParCSRMatrixOffd(grids[0])));
    }

private:
    HYPRE_IJVector Vector(const double* values, std::vector<HYPRE_Int>& rows, HYPRE_ParVector* object) const {
        HYPRE_IJVector v;
        HYPRE_IJVectorCreate(MPI_COMM_WORLD, 0, _n - 1, &v);
        HYPRE_IJVectorSetObjectType(v, HYPRE_PARCSR);
        HYPRE_IJVectorInitialize(v);
        HYPRE_IJVectorSetValues(v, _n, rows.data(), values);
        HYPRE_IJVectorAssemble(v);
        HYPRE_IJVectorGetObject(v, reinterpret_cast<void**>(object));
        return v;
    }
    hypre_ParAMGData* AmgData() const { return reinterpret_cast<hypre_ParAMGData*>(_amg); }

    int _n;
    HYPRE_IJMatrix _ijA = nullptr;
    HYPRE_ParCSRMatrix _A = nullptr;
    HYPRE_IJVector _ijb = nullptr, _ijx = nullptr;
    HYPRE_ParVector _b = nullptr, _x = nullptr;
    HYPRE_Solver _pcg = nullptr, _amg = nullptr;
};

}  // namespace bench
