/*
 * Sets up a family's problem, assembles it through the element assembler and compares the outcome
 * with a serial reference in double. The driver builds one element operation, then for each
 * combination of requested outputs and element selection assembles into new targets and hands them
 * to the comparison. The operation and the reference share the displacements but use different
 * callbacks of the family for the element matrix. The operation refers to the problem instead of
 * owning it, so the problem must outlive it.
 */
#pragma once
// The templates of element_families.h.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

namespace tavik::test {

// Members are initialised in declaration order, so `structure` can read `family`, while the
// parameter has already been moved from. The map is filled in the body because it needs the
// finished structure.
template <int K, int D>
FamilyProblem<K, D>::FamilyProblem(ElementFamily<K, D> f, const Graph<int, int, DynamicArray>& pattern)
    : family(std::move(f)),
      structure(GraphFromRangeOfRanges(Span<const NdArray<int, K>>(family.elements.data(), family.elements.size())),
                pattern) {
    map.InitializeFromElementNodeConnectivity(structure.elemToNode, D);
    std::mt19937 rng(57);
    std::uniform_real_distribution<float> draw(-1.0f, 1.0f);
    // Every DoF gets a value, including components the form does not act on, so an operation that
    // wrongly read those would alter the result. The draw's range of -1 to 1 is what the
    // comparison's tolerance counts on.
    u.resize(static_cast<size_t>(D * family.numNodes));
    for (float& x : u) x = draw(rng);
}

template <int K, int D, bool WithDisp>
details::ElementOperationOf<K * D, WithDisp> MakeFormOp(const FamilyProblem<K, D>& problem) {
    constexpr int N = K * D;
    // lane l: M of its element in float; the sums of the objective in double
    const auto lanes = [&problem](const NdArray<int, 8>& ids, Span<int const> dofs, const float (*ue)[8],
                                  Simd<double, 8>* obj, details::DofBatch<N>* r, details::HessianBatch<N>* h) {
        const int C = problem.family.components;
        // All eight ids are used as element numbers, so each lane must hold a valid one.
        for (int l = 0; l < 8; ++l) {
            float M[K * K];
            problem.family.quadrature(ids[l], M);
            float u[K * D];
            // Without batch displacements the values come through the index table, N entries per
            // element. With K = 4 and D = 3, entry 5 of element 2 is dofs[29], component 2 of its
            // local node 1.
            for (int i = 0; i < N; ++i)
                u[i] = ue != nullptr ? ue[i][l] : problem.u[static_cast<size_t>(dofs[N * ids[l] + i])];
            double energy = 0.0;
            for (int a = 0; a < K; ++a)
                for (int c = 0; c < C; ++c) {
                    float Mu = 0.0f;
                    for (int b = 0; b < K; ++b) {
                        Mu += M[K * a + b] * u[D * b + c];
                        // The Hessian batch is N x N and row-major. With K = 2, D = 4, a = 1, b =
                        // 0 and c = 2, the row is 6, the column is 2 and the index is 6 * 8 + 2 =
                        // 50.
                        if (h != nullptr) (*h)[(D * a + c) * N + D * b + c][l] = M[K * a + b];
                    }
                    energy += 0.5 * static_cast<double>(u[D * a + c]) * static_cast<double>(Mu);
                    if (r != nullptr) (*r)[D * a + c][l] = Mu;
                }
            if (obj != nullptr) (*obj)[l] = energy;
        }
        return true;
    };
    if constexpr (WithDisp) {
        return [lanes](const NdArray<int, 8>& ids, Span<int const> dofs, const details::DofBatch<N>& u,
                       Simd<double, 8>* obj, details::DofBatch<N>* r, details::HessianBatch<N>* h, bool) {
            // Unpacking the batch into plain floats lets both kinds of operation share the same
            // lane code.
            float ue[K * D][8];
            for (int i = 0; i < N; ++i)
                for (int l = 0; l < 8; ++l) ue[i][l] = u[i][l];
            return lanes(ids, dofs, ue, obj, r, h);
        };
    } else {
        return [lanes](const NdArray<int, 8>& ids, Span<int const> dofs, Simd<double, 8>* obj,
                       details::DofBatch<N>* r, details::HessianBatch<N>* h,
                       bool) { return lanes(ids, dofs, nullptr, obj, r, h); };
    }
}

template <typename E, int K, int D, bool WithDisp>
FamilyTargets<D> AssembleFamily(const FamilyProblem<K, D>& problem,
                                const details::ElementOperationOf<K * D, WithDisp>& op, const AssemblyParams& params,
                                const AssemblyActiveSubset& subset) {
    FamilyTargets<D> got;
    got.residual.assign(problem.u.size(), 0.0f);
    got.hessian = std::make_unique<BlockSparseMatrix<float, D>>(problem.structure.nodeToNode.NumNodes(),
                                                                problem.structure.nodeToNode);
    // a matrix view binds its storage at construction: assigning one copies values
    AssemblyResults<float> results{nullptr,
                                   details::ResidualView(got.residual.data(), static_cast<int>(got.residual.size())),
                                   {},
                                   {}};
    // The targets are bound whatever `params` requests, so the comparison can see whether an
    // output that was not requested stayed untouched.
    results.obj = &got.objective;
    results.dres = BlockSparseMatrixView<float, D>(*got.hessian);
    results.params = params;
    // An operation without batch displacements gets an empty view here, since it reads the
    // problem's own vector.
    const details::DisplacementView u(WithDisp ? problem.u.data() : nullptr,
                                      WithDisp ? static_cast<int>(problem.u.size()) : 0);
    details::AssembleObjResDResImpl<E, D, 8, WithDisp>(problem.map, problem.structure, op, u, results, subset);
    return got;
}

template <int K, int D>
void ExpectMatchesForm(const FamilyProblem<K, D>& problem, const FamilyTargets<D>& got, const AssemblyParams& params,
                       const std::vector<int>& elements) {
    const ElementFamily<K, D>& family = problem.family;
    const int C = family.components;
    const auto uAt = [&](int node, int c) { return static_cast<double>(problem.u[static_cast<size_t>(D * node + c)]); };
    double objective = 0.0;
    std::vector<double> residual(problem.u.size(), 0.0);
    std::map<std::pair<int, int>, double> blocks;  // (node a, node b) -> the form's coefficient
    double largest = 0.0;
    const auto add = [&](int e) {
        double M[K * K];
        family.closedForm(e, M);
        const NdArray<int, K>& nodes = family.elements[static_cast<size_t>(e)];
        for (int a = 0; a < K; ++a)
            for (int b = 0; b < K; ++b) {
                // Entries are added, not assigned, because neighbouring elements share node pairs
                // and a padded rod stencil repeats a node within one element.
                blocks[{nodes[a], nodes[b]}] += M[K * a + b];
                largest = std::max(largest, std::abs(M[K * a + b]));
                for (int c = 0; c < C; ++c) {
                    // For a non-symmetric matrix, M u is not the gradient of 1/2 u^T M u. The
                    // check still holds because the operation defines its residual the same way.
                    residual[static_cast<size_t>(D * nodes[a] + c)] += M[K * a + b] * uAt(nodes[b], c);
                    objective += 0.5 * uAt(nodes[a], c) * M[K * a + b] * uAt(nodes[b], c);
                }
            }
    };
    if (elements.empty())
        for (int e = 0; e < static_cast<int>(family.elements.size()); ++e) add(e);
    else
        for (const int e : elements) add(e);

    // each entry sums a few dozen float terms of size `largest` times |u| <= 1
    const double tolerance = 1e-5 * largest;
    // The allowance is relative with a floor: an objective of 300 may be off by 0.003, one of 0.2
    // by 1e-5.
    EXPECT_NEAR(got.objective, params.assemObj ? objective : 0.0, 1e-5 * std::max(1.0, std::abs(objective)));
    for (size_t g = 0; g < residual.size(); ++g)
        ASSERT_NEAR(got.residual[g], params.assemRes ? residual[g] : 0.0, tolerance) << "residual " << g;
    const BlockSparseMatrix<float, D>& H = *got.hessian;
    for (int a = 0; a < problem.structure.nodeToNode.NumNodes(); ++a) {
        const Span<const int> row = problem.structure.nodeToNode.NodeTargets(a);
        for (int p = 0; p < isize(row); ++p) {
            // The stored pattern can be wider than the elements' own node pairs, as when faces are
            // assembled on the body's adjacency. Blocks without a reference entry must then be 0.
            const auto it = blocks.find({a, row[p]});
            const double m = params.assemDRes && it != blocks.end() ? it->second : 0.0;
            // Each block is the coefficient times the identity on the first C components: with D =
            // 4 and C = 3 it is diag(m, m, m, 0).
            for (int r = 0; r < D; ++r)
                for (int c = 0; c < D; ++c)
                    ASSERT_NEAR(H._v[H.ValueIndex(a, p, r, c)], r == c && r < C ? m : 0.0, tolerance)
                        << "block (" << a << ", " << row[p] << ") entry (" << r << ", " << c << ")";
        }
    }
}

template <typename E, int K, int D, bool WithDisp>
void ExpectFamilyMatchesForm(const FamilyProblem<K, D>& problem) {
    const auto op = MakeFormOp<K, D, WithDisp>(problem);
    // Element 0 is in the list whenever there are elements. That matters because the comparison
    // takes an empty list to mean all of them.
    const EveryThird third(static_cast<int>(problem.family.elements.size()));
    // Bit 0 requests the residual and bit 1 the Hessian, so 0 asks for the objective alone and 3
    // for everything.
    for (int variant = 0; variant < 4; ++variant)
        for (const bool some : {false, true}) {
            SCOPED_TRACE(testing::Message() << "residual " << (variant & 1) << ", Hessian " << (variant >> 1)
                                            << (some ? ", every third element" : ""));
            const AssemblyParams params = Request(true, variant & 1, variant & 2);
            const FamilyTargets<D> got =
                AssembleFamily<E, K, D, WithDisp>(problem, op, params, some ? third.subset : AssemblyActiveSubset{});
            ExpectMatchesForm(problem, got, params, some ? third.list : std::vector<int>{});
        }
}

template <int K, int D>
ElementFamily<K, D> ChainFamily(int numElements) {
    ElementFamily<K, D> f;
    // The last element starts at numElements - 1 and spans K nodes, so 10 elements of 4 nodes need
    // 13.
    f.numNodes = numElements + K - 1;
    for (int e = 0; e < numElements; ++e) {
        NdArray<int, K> nodes;
        for (int a = 0; a < K; ++a) nodes[a] = e + a;
        f.elements.push_back(nodes);
    }
    // Entry (1, 0) of element 0 is 1.125 and entry (0, 1) is 1.015625, so swapping rows and
    // columns shows up. The modulo bounds the last term and keeps the sum a small multiple of
    // 1/512; element 64 therefore repeats element 0's matrix.
    const auto entry = [](int e, int a, int b) { return 1.0 + a / 8.0 + b / 64.0 + (e % 64) / 512.0; };
    f.quadrature = [entry](int e, float* M) {
        for (int i = 0; i < K * K; ++i) M[i] = static_cast<float>(entry(e, i / K, i % K));
    };
    f.closedForm = [entry](int e, double* M) {
        for (int i = 0; i < K * K; ++i) M[i] = entry(e, i / K, i % K);
    };
    return f;
}

}  // namespace tavik::test
