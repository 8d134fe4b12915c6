#pragma once
// A cube of n x n x n cells, each cut into six tetrahedra around its main diagonal, with P1 linear elasticity from the
// rest gradients: the element operation the element assembler tests run (one lane per tetrahedron, in float), and its
// independent reference, a plain serial loop of B^T C B element stiffnesses in double into an Eigen sparse matrix.
#include <tavik/dynamic_array.h>
#include <tavik/nd_array.h>
#include <tavik_core/element_operations/assembly_records.h>
#include <tavik_core/linear_algebra/block_sparse_matrix.h>
#include <tavik_core/linear_algebra/utils/assembly.h>
#include <tavik_core/utils/local_to_global_map.h>

#include <Eigen/Sparse>
#include <vector>

#include "support/assembly_request.h"

namespace tavik::test {

struct TetGrid {
    std::vector<NdArray<float, 3>> nodes;
    DynamicArray<NdArray<int, 4>> tets;
    std::vector<NdArray<float, 12>> gradients;  // per tet: the rest gradient of each node's shape function
    std::vector<float> volumes;
    float lambda = 2.0f;
    float mu = 1.0f;

    int NumDofs() const { return 3 * static_cast<int>(nodes.size()); }
};

// n >= 1 cells per side of the unit cube; positive volumes.
TetGrid MakeTetGrid(int n);

// The element operation of linear elasticity on `grid`, which must outlive it:
// objective 1/2 u^T K u, residual K u and Hessian K per lane, K = V (mu (g_a . g_b) I + mu g_b g_a^T + lambda g_a
// g_b^T). Every batch contributes.
details::ElementOperation<12> MakeLinearElasticOp(const TetGrid& grid);

struct ElasticReference {
    double energy = 0.0;
    Eigen::VectorXd residual;
    Eigen::SparseMatrix<double> stiffness;
};

// The same terms from B^T C B in double, assembled element by element.
ElasticReference AssembleElasticReference(const TetGrid& grid, const std::vector<float>& u);

// The grid's map (3 DoFs per node), structure and a random displacement of about 1e-2 (fixed seed).
struct TetGridProblem {
    explicit TetGridProblem(int n);
    TetGrid grid;
    Local2GlobalMap map;
    NodalBasedStructure structure;
    std::vector<float> u;
};

// What one assembly left in zeroed targets: the objective, the residual and the Hessian on the structure's pattern.
struct AssembledTargets {
    double energy = 0.0;
    std::vector<float> residual;
    BlockSparseMatrix<float, 3> hessian;
};

// Assembles `op` on the problem with the soft stencil instance into fresh zeroed targets.
AssembledTargets AssembleTetGrid(const TetGridProblem& problem, const details::ElementOperation<12>& op,
                                 const AssemblyParams& params, const AssemblyActiveSubset& subset = {});

// Objective, residual and every stored Hessian entry against the reference, to float rounding relative to the largest
// reference value (the kernels add a few dozen float terms per entry).
void ExpectMatchesReference(const AssembledTargets& got, const ElasticReference& want);

// Whether two assemblies left the same bits everywhere.
bool BitwiseEqual(const AssembledTargets& a, const AssembledTargets& b);

}  // namespace tavik::test
