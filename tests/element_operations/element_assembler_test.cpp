#include <gtest/gtest.h>
#include <tavik_core/element_operations/element_assembler.h>
#include <tavik_core/element_operations/element_assembler_inl.h>

#include <atomic>
#include <cmath>
#include <variant>
#include <vector>

#include "support/assert_capture.h"
#include "support/tet_grid_elasticity.h"

namespace tavik {
namespace element_assembler_test {

// Without a scheduler one task walks the elements in order: the sums equal the serial Eigen loop.
TEST(ElementAssemblerTest, LinearElasticGridMatchesASerialEigenLoop) {
    const test::TetGridProblem problem(3);
    const test::AssembledTargets got =
        test::AssembleTetGrid(problem, test::MakeLinearElasticOp(problem.grid), test::Request(true, true, true));
    test::ExpectMatchesReference(got, test::AssembleElasticReference(problem.grid, problem.u));
}

// Each launch path assembles only its parts; the others stay untouched.
TEST(ElementAssemblerTest, EachPathAssemblesOnlyWhatItIsAskedFor) {
    const test::TetGridProblem problem(2);
    const auto op = test::MakeLinearElasticOp(problem.grid);
    const test::AssembledTargets all = test::AssembleTetGrid(problem, op, test::Request(true, true, true));
    for (int mask = 0; mask < 8; ++mask) {
        SCOPED_TRACE(mask);
        const test::AssembledTargets got =
            test::AssembleTetGrid(problem, op, test::Request(mask & 1, mask & 2, mask & 4));
        EXPECT_EQ(got.energy, (mask & 1) ? all.energy : 0.0);
        EXPECT_EQ(got.residual, (mask & 2) ? all.residual : std::vector<float>(all.residual.size(), 0.0f));
        for (int i = 0; i < static_cast<int>(got.hessian._v.size()); ++i)
            ASSERT_EQ(got.hessian._v[i], (mask & 4) ? all.hessian._v[i] : 0.0f);
    }
}

// 13 listed elements: two batches, the second with 5 valid lanes whose spare lanes repeat the 13th element; a batch
// whose operation returns false leaves no trace, and the objective adds to what the target held.
TEST(ElementAssemblerTest, BatchesOfTheListedElements) {
    const test::TetGridProblem problem(2);
    const auto elastic = test::MakeLinearElasticOp(problem.grid);
    std::vector<int> list = {3, 17, 4, 40, 41, 9, 0, 22, 23, 30, 31, 2, 11};
    std::vector<std::vector<int>> batches;
    const details::ElementOperation<12> recording =
        [&](const NdArray<int, 8>& ids, Span<int const> dofs, const details::DofBatch<12>& u, Simd<double, 8>* obj,
            details::DofBatch<12>* r, details::HessianBatch<12>* h, bool psd) {
            batches.emplace_back(ids.begin(), ids.end());
            elastic(ids, dofs, u, obj, r, h, psd);
            // the first batch is refused after writing its buffers
            return batches.size() != 1;
        };
    std::vector<bool> flags(problem.grid.tets.size(), false);
    for (int e : list) flags[static_cast<size_t>(e)] = true;
    std::unique_ptr<bool[]> mask(new bool[flags.size()]);
    std::copy(flags.begin(), flags.end(), mask.get());
    const AssemblyActiveSubset subset{Span<int const>(list.data(), list.size()),
                                      Span<bool const>(mask.get(), flags.size())};
    const test::AssembledTargets got =
        test::AssembleTetGrid(problem, recording, test::Request(true, true, true), subset);
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0], (std::vector<int>{3, 17, 4, 40, 41, 9, 0, 22}));
    EXPECT_EQ(batches[1], (std::vector<int>{23, 30, 31, 2, 11, 11, 11, 11}));

    // the reference: only the second batch's five elements, each once
    test::TetGrid kept = problem.grid;
    kept.tets.clear();
    for (int e : {23, 30, 31, 2, 11}) kept.tets.emplace_back(problem.grid.tets[static_cast<size_t>(e)]);
    test::ExpectMatchesReference(got, test::AssembleElasticReference(kept, problem.u));
}

TEST(ElementAssemblerTest, TheObjectiveAddsToTheTarget) {
    const test::TetGridProblem problem(1);
    const details::ElementOperation<12> constant = [](const NdArray<int, 8>&, Span<int const>,
                                                      const details::DofBatch<12>&, Simd<double, 8>* obj,
                                                      details::DofBatch<12>*, details::HessianBatch<12>*, bool) {
        *obj = Simd<double, 8>(0.625);
        return true;
    };
    double energy = 5.0;
    AssemblyResults<float> results;
    results.obj = &energy;
    results.params = test::Request(true, false, false);
    std::vector<float> u(problem.u.size(), 0.0f);
    details::AssembleObjResDResImpl<soft::SoftStencilElement, 3, 8, true>(
        problem.map, problem.structure, constant, details::DisplacementView(u.data(), static_cast<int>(u.size())),
        results, {});
    // six tetrahedra of 0.625 each
    EXPECT_EQ(energy, 5.0 + 6 * 0.625);
}

// A Hessian target of another alternative throws before the operation runs or anything is written; with the Hessian not
// requested the same target is never looked at.
TEST(ElementAssemblerTest, AWrongHessianAlternativeThrowsBeforeAnyWrite) {
    const test::TetGridProblem problem(1);
    int calls = 0;
    const auto elastic = test::MakeLinearElasticOp(problem.grid);
    const details::ElementOperation<12> counting =
        [&](const NdArray<int, 8>& ids, Span<int const> dofs, const details::DofBatch<12>& u, Simd<double, 8>* obj,
            details::DofBatch<12>* r, details::HessianBatch<12>* h, bool psd) {
            ++calls;
            return elastic(ids, dofs, u, obj, r, h, psd);
        };
    BlockSparseMatrix<float, 4> block4(1, problem.structure.nodeToNode);
    std::vector<float> dense(16, 0.0f);
    const WritableMatrixViewVariant<float> wrong[] = {
        BlockSparseMatrixView<float, 4>(block4),
        SparseMatrixView<float>(),
        Matrix<float, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>(dense.data(), 4, 4),
    };
    const details::DisplacementView u(problem.u.data(), static_cast<int>(problem.u.size()));
    for (const auto& target : wrong) {
        SCOPED_TRACE(target.index());
        double energy = 1.5;
        std::vector<float> residual(problem.u.size(), 0.25f);
        // a matrix view binds its storage at construction: assigning one copies values
        AssemblyResults<float> results{
            nullptr, details::ResidualView(residual.data(), static_cast<int>(residual.size())), {}, {}};
        results.obj = &energy;
        results.dres = target;
        results.params = test::Request(true, true, true);
        calls = 0;
        EXPECT_THROW((details::AssembleObjResDResImpl<soft::SoftStencilElement, 3, 8, true>(
                         problem.map, problem.structure, counting, u, results, {})),
                     std::bad_variant_access);
        EXPECT_EQ(calls, 0);
        EXPECT_EQ(energy, 1.5);
        EXPECT_EQ(residual, std::vector<float>(problem.u.size(), 0.25f));
        results.params.assemDRes = false;
        details::AssembleObjResDResImpl<soft::SoftStencilElement, 3, 8, true>(problem.map, problem.structure, counting,
                                                                              u, results, {});
        EXPECT_EQ(calls, 1);
    }
}

// A subset with only one of its spans, or a mask not of the element count, is reported and nothing is assembled; a null
// objective is reported and the rest is assembled.
TEST(ElementAssemblerTest, InconsistentRequestsAreReported) {
    const test::TetGridProblem problem(1);
    const auto op = test::MakeLinearElasticOp(problem.grid);
    const int list[] = {0, 1};
    const bool mask[7] = {true, true};
    struct Case {
        const char* name;
        AssemblyActiveSubset subset;
        std::string message;
    };
    const Case cases[] = {
        {"list only",
         {Span<int const>(list, 2), {}},
         "An active subset needs both its element list and its element mask."},
        {"mask only",
         {{}, Span<bool const>(mask, 6)},
         "An active subset needs both its element list and its element mask."},
        {"short mask",
         {Span<int const>(list, 2), Span<bool const>(mask, 5)},
         "The active element mask must hold one flag per element."},
        {"long mask",
         {Span<int const>(list, 2), Span<bool const>(mask, 7)},
         "The active element mask must hold one flag per element."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::AssertCapture capture;
        const test::AssembledTargets got =
            test::AssembleTetGrid(problem, op, test::Request(true, true, true), c.subset);
        EXPECT_EQ(capture.Messages(), std::vector<std::string>{c.message});
        EXPECT_EQ(got.energy, 0.0);
        EXPECT_EQ(got.residual, std::vector<float>(problem.u.size(), 0.0f));
    }

    test::AssertCapture capture;
    std::vector<float> residual(problem.u.size(), 0.0f);
    // a matrix view binds its storage at construction: assigning one copies values
    AssemblyResults<float> results{
        nullptr, details::ResidualView(residual.data(), static_cast<int>(residual.size())), {}, {}};
    results.params = test::Request(true, true, false);
    details::AssembleObjResDResImpl<soft::SoftStencilElement, 3, 8, true>(
        problem.map, problem.structure, op,
        details::DisplacementView(problem.u.data(), static_cast<int>(problem.u.size())), results, {});
    ASSERT_EQ(capture.Reports().size(), 1u);
    EXPECT_EQ(capture.Reports()[0].expression, "outObj");
    EXPECT_EQ(capture.Reports()[0].message, "Invalid objective pointer.");
    const test::AssembledTargets full = test::AssembleTetGrid(problem, op, test::Request(false, true, false));
    EXPECT_EQ(residual, full.residual);
}

// A shell stencil on a boundary edge repeats its first node in the missing slot; an operation that leaves that slot
// zero gives the bits of the element without it.
TEST(ElementAssemblerTest, APaddedShellSlotAddsNothing) {
    // slots 0..2 the triangle, 3 and 5 neighbours, slot 4 padded with node 0
    const int stencil[6] = {0, 1, 2, 3, 0, 4};
    GraphBuilder<int, int> rows(1, 6);
    rows.append(stencil, stencil + 6);
    const Graph<int, int, DynamicArray> elements(std::move(rows));
    Local2GlobalMap map;
    map.InitializeFromElementNodeConnectivity(elements, 3);
    const NodalBasedStructure structure{Graph<int, int, DynamicArray>(elements), Graph<int, int, DynamicArray>()};
    const auto entry = [](int i, int j) { return 1.0f + 0.01f * static_cast<float>(i) + 0.5f * static_cast<float>(j); };
    const auto padded = [](int i) { return i / 3 == 4; };
    const details::NoDispElementOperation<18> op = [&](const NdArray<int, 8>&, Span<int const>, Simd<double, 8>*,
                                                       details::DofBatch<18>* r, details::HessianBatch<18>* h, bool) {
        for (int i = 0; i < 18; ++i) {
            (*r)[i] = Simd<float, 8>(padded(i) ? 0.0f : entry(i, 0));
            for (int j = 0; j < 18; ++j) (*h)[18 * i + j] = Simd<float, 8>(padded(i) || padded(j) ? 0.0f : entry(i, j));
        }
        return true;
    };
    BlockSparseMatrix<float, 3> hessian(structure.nodeToNode.NumNodes(), structure.nodeToNode);
    std::vector<float> residual(15, 0.0f);
    // a matrix view binds its storage at construction: assigning one copies values
    AssemblyResults<float> results{nullptr, details::ResidualView(residual.data(), 15), {}, {}};
    results.dres = BlockSparseMatrixView<float, 3>(hessian);
    results.params = test::Request(false, true, true);
    details::AssembleObjResDResImpl<fem::ShellStencilElement, 3, 8, false>(map, structure, op, {}, results, {});
    // the same slots added one by one in slot order, slot 4 skipped
    std::vector<float> wantResidual(15, 0.0f);
    std::vector<float> wantHessian(hessian._v.size(), 0.0f);
    for (int a = 0; a < 6; ++a) {
        if (a == 4) continue;
        for (int c = 0; c < 3; ++c) wantResidual[static_cast<size_t>(3 * stencil[a] + c)] += entry(3 * a + c, 0);
        for (int b = 0; b < 6; ++b) {
            if (b == 4) continue;
            const Span<const int> row = structure.nodeToNode.NodeTargets(stencil[a]);
            const int k = static_cast<int>(std::find(row.begin(), row.end(), stencil[b]) - row.begin());
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    wantHessian[static_cast<size_t>(hessian.ValueIndex(stencil[a], k, r, c))] +=
                        entry(3 * a + r, 3 * b + c);
        }
    }
    EXPECT_EQ(residual, wantResidual);
    EXPECT_EQ(std::vector<float>(hessian._v.begin(), hessian._v.end()), wantHessian);
}

// A node pair the given pattern lacks was reported when the structure was built; the scatter skips
// its blocks and fills the others.
TEST(ElementAssemblerTest, APairMissingFromThePatternIsSkipped) {
    const NdArray<int, 4> tet{0, 1, 2, 3};
    GraphBuilder<int, int> elements(1, 4);
    elements.append(tet.begin(), tet.end());
    // the pattern lacks the pair (2, 3)
    const int rows[4][4] = {{0, 1, 2, 3}, {0, 1, 2, 3}, {0, 1, 2, -1}, {0, 1, 3, -1}};
    GraphBuilder<int, int> pattern(4, 14);
    for (const auto& row : rows) pattern.append(row, row + (row[3] == -1 ? 3 : 4));
    const Graph<int, int, DynamicArray> patternGraph(std::move(pattern));
    test::AssertCapture capture;
    const NodalBasedStructure structure{Graph<int, int, DynamicArray>(std::move(elements)), patternGraph};
    EXPECT_EQ(capture.Messages(), (std::vector<std::string>{"Index not found.", "Index not found."}));
    Local2GlobalMap map;
    map.InitializeFromElementNodeConnectivity(structure.elemToNode, 3);
    const details::NoDispElementOperation<12> ones = [](const NdArray<int, 8>&, Span<int const>, Simd<double, 8>*,
                                                        details::DofBatch<12>*, details::HessianBatch<12>* h, bool) {
        for (auto& x : *h) x = Simd<float, 8>(1.0f);
        return true;
    };
    BlockSparseMatrix<float, 3> hessian(4, patternGraph);
    AssemblyResults<float> results;
    results.dres = BlockSparseMatrixView<float, 3>(hessian);
    results.params = test::Request(false, false, true);
    details::AssembleObjResDResImpl<soft::SoftStencilElement, 3, 8, false>(map, structure, ones, {}, results, {});
    EXPECT_EQ(std::vector<float>(hessian._v.begin(), hessian._v.end()), std::vector<float>(9 * 14, 1.0f));
}

// Tasks: no more than the threads, the sub-tasks per colour, one per 60 elements.
TEST(ElementAssemblerTest, TaskCountRule) {
    GraphBuilder<int, int> disjoint(200, 400);
    for (int e = 0; e < 200; ++e) {
        const int nodes[2] = {2 * e, 2 * e + 1};
        disjoint.append(nodes, nodes + 2);
    }
    const NodalBasedStructure many{Graph<int, int, DynamicArray>(std::move(disjoint)), Graph<int, int, DynamicArray>()};
    const NodalBasedStructure none{Graph<int, int, DynamicArray>(), Graph<int, int, DynamicArray>()};
    struct Case {
        const NodalBasedStructure* structure;
        int elements;
        int threads;
        int tasks;
    };
    const Case cases[] = {
        {&many, 119, 16, 1}, {&many, 120, 16, 2}, {&many, 120, 1, 1},    {&many, 10000, 8, 8},
        {&many, 50, 16, 1},  {&none, 0, 16, 0},   {&none, 10000, 16, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(details::AssemblyTaskCount(*c.structure, c.elements, c.threads), c.tasks)
            << c.elements << " elements, " << c.threads << " threads";
}

TEST(ElementAssemblerTest, PartialsFoldInAFixedAssociation) {
    std::vector<double> a(37);
    for (size_t i = 0; i < a.size(); ++i) a[i] = 1.0 / static_cast<double>(i + 3);
    // runs of 16 into four 4-lane accumulators, then runs of 4, then one by one
    double A[4] = {}, B[4] = {}, C[4] = {}, E[4] = {};
    for (int i = 0; i < 32; i += 16)
        for (int l = 0; l < 4; ++l) {
            A[l] += a[i + l];
            B[l] += a[i + 4 + l];
            C[l] += a[i + 8 + l];
            E[l] += a[i + 12 + l];
        }
    double V[4];
    for (int l = 0; l < 4; ++l) V[l] = A[l] + ((B[l] + C[l]) + E[l]) + a[32 + l];
    const double want = ((V[0] + V[2]) + (V[1] + V[3])) + a[36];
    EXPECT_EQ(details::FoldPartials(a.data(), 37), want);
    EXPECT_EQ(details::FoldPartials(a.data(), 0), 0.0);
    EXPECT_EQ(details::FoldPartials(a.data(), 3), (0.0 + a[0]) + a[1] + a[2]);
}

// The partials' fixed association: 2^53 + ((1 + 1) - 2^53) is 2, where adding in slot order would lose both ones.
TEST(ElementAssemblerTest, PartialsKeepTheSmallTerms) {
    std::vector<double> v(16, 0.0);
    v[0] = std::ldexp(1.0, 53);
    v[4] = v[8] = 1.0;
    v[12] = -std::ldexp(1.0, 53);
    EXPECT_EQ(details::FoldPartials(v.data(), 16), 2.0);
}

}  // namespace element_assembler_test
}  // namespace tavik
