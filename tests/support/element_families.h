#pragma once
// Small meshes of the element families the element assembler serves, each with a bilinear form per element: the
// element operation integrates it with the element's own quadrature rule (or sums rod springs) in float, and the
// independent reference takes its closed form in double and assembles it in a plain serial loop. The form acts on
// the first `components` DoFs of every node: objective 1/2 u^T M u, residual M u, Hessian M on those components.
#include <tavik/nd_array.h>
#include <tavik_core/element_operations/element_assembler.h>
#include <tavik_core/linear_algebra/block_sparse_matrix.h>
#include <tavik_core/linear_algebra/utils/assembly.h>
#include <tavik_core/utils/local_to_global_map.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "support/assembly_request.h"

namespace tavik::test {

// K-node elements with D DoFs per node and their element matrices (K x K, row-major).
template <int K, int D>
struct ElementFamily {
    std::vector<NdArray<int, K>> elements;
    int numNodes = 0;
    int components = D;
    std::function<void(int e, float* M)> quadrature;  // the operation's matrix
    std::function<void(int e, double* M)> closedForm;  // the reference's
};

// P1 consistent mass rho V (1 + delta_ab) / 20 of the tetrahedra of an n^3 grid of cubes, by the 4-point rule.
ElementFamily<4, 3> SoftMassFamily(int n);
// Springs on slots 0-1 and 0-2 of the three-slot stencils of a rod of n nodes, four DoFs each; an open rod's last two
// stencils are padded, (n - 2, n - 1, n - 2) and (n - 1, n - 1, n - 1). The reference leaves out the springs of a
// padded slot, as an unpadded stencil would.
ElementFamily<3, 4> RodSpringFamily(int n, bool closed);
// The segment mass L (1 + delta_ab) / 6 on components 0 to 2 of an open helix of n nodes, by the 2-point rule.
ElementFamily<2, 4> SegmentMassFamily(int n);
// The triangle mass A (1 + delta_ab) / 12 of 2 n^2 triangles of a curved sheet, by the 6-point rule.
ElementFamily<3, 3> TriangleMassFamily(int n);
// The face mass A (1 + delta_ab) / 12 of the boundary faces of an n^3 grid of cubes of tetrahedra, by the 12-point
// rule lifted onto the face; an element is the parent's four nodes, the opposite node's rows 0. `bodyPattern` gets
// the body's node adjacency, which the faces' structure is built against.
ElementFamily<4, 3> FaceMassFamily(int n, Graph<int, int, DynamicArray>* bodyPattern);

// A family's map (D DoFs per node), structure and a displacement of about 1 (fixed seed), one value per DoF.
template <int K, int D>
struct FamilyProblem {
    FamilyProblem(ElementFamily<K, D> f, const Graph<int, int, DynamicArray>& pattern);
    ElementFamily<K, D> family;
    Local2GlobalMap map;
    NodalBasedStructure structure;
    std::vector<float> u;
};

// What one assembly left in zeroed targets.
template <int D>
struct FamilyTargets {
    double objective = 0.0;
    std::vector<float> residual;
    std::unique_ptr<BlockSparseMatrix<float, D>> hessian;
};

// The element operation of the family's form, reading the displacements from its batch (WithDisp) or through the
// index table from the problem's own vector.
template <int K, int D, bool WithDisp>
details::ElementOperationOf<K * D, WithDisp> MakeFormOp(const FamilyProblem<K, D>& problem);

// Assembles `op` through the instance of element type E into fresh zeroed targets.
template <typename E, int K, int D, bool WithDisp>
FamilyTargets<D> AssembleFamily(const FamilyProblem<K, D>& problem,
                                const details::ElementOperationOf<K * D, WithDisp>& op, const AssemblyParams& params,
                                const AssemblyActiveSubset& subset = {});

// The reference over the listed elements (all when `elements` is empty) against what an assembly of `params` left:
// requested outputs to float rounding, the others untouched.
template <int K, int D>
void ExpectMatchesForm(const FamilyProblem<K, D>& problem, const FamilyTargets<D>& got, const AssemblyParams& params,
                       const std::vector<int>& elements = {});

// The form's instance of element type E in all four variants (objective requested), over all elements and over every
// third, against the reference.
template <typename E, int K, int D, bool WithDisp>
void ExpectFamilyMatchesForm(const FamilyProblem<K, D>& problem);

// numElements elements of K consecutive nodes, e .. e + K - 1, with the non-symmetric matrix 1 + a / 8 + b / 64 +
// e / 512 (exact in float) in the operation and the reference alike.
template <int K, int D>
ElementFamily<K, D> ChainFamily(int numElements);

// Every third element, as a subset's list and mask.
struct EveryThird {
    explicit EveryThird(int numElements);
    std::vector<int> list;
    std::unique_ptr<bool[]> mask;
    AssemblyActiveSubset subset;
};

}  // namespace tavik::test

#include "support/element_families_inl.h"
