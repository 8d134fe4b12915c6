/*
 * Assembles small meshes through AssembleObjResDResImpl and compares objective, residual and
 * Hessian with closed forms, with the result of another element type, or with sums counted by
 * hand. The family tests build a FamilyProblem and leave assembly and comparison to shared
 * helpers. The later ones mostly use SmallCase, which owns the map, the structure and the targets,
 * together with an operation that writes chosen constants. The arguments of Request switch
 * objective, residual and Hessian, in that order. Operations fill eight lanes per call, and
 * elements that share nodes can sit in the same batch.
 */
#include <gtest/gtest.h>
#include <tavik_core/element_operations/element_assembler.h>

#include <cmath>
#include <cstring>
#include <variant>
#include <vector>

#include "support/assert_capture.h"
#include "support/element_families.h"

namespace tavik {
namespace element_assembler_instances_test {

using test::FamilyProblem;
using test::FamilyTargets;
using test::Request;
using Face1 = tetrahedral::Pk3DElementTrace<tetrahedral::Pk3DElement<1, 1>, 1>;
using Face12 = tetrahedral::Pk3DElementTrace<tetrahedral::Pk3DElement<1, 1>, 12>;
template <int k>
using Face = tetrahedral::Pk3DElementTrace<tetrahedral::Pk3DElement<1, 1>, k>;

// The families on the calling thread: the single-task path against each element integral's closed form.
TEST(ElementAssemblerInstancesTest, SoftMassIsTheP1ConsistentMass) {
    // Four nodes with 3 DoFs each make element vectors of 12 entries. The empty second argument
    // passes no extra node pattern; the face test below passes one.
    const FamilyProblem<4, 3> problem(test::SoftMassFamily(3), {});
    test::ExpectFamilyMatchesForm<soft::SoftStencilElement, 4, 3, false>(problem);
}

TEST(ElementAssemblerInstancesTest, RodSpringsOnOpenAndClosedRods) {
    for (const bool closed : {false, true}) {
        SCOPED_TRACE(closed ? "closed" : "open");
        const FamilyProblem<3, 4> problem(test::RodSpringFamily(40, closed), {});
        test::ExpectFamilyMatchesForm<fem::RodStencilElement, 3, 4, true>(problem);
    }
}

TEST(ElementAssemblerInstancesTest, SegmentMassOnTheFirstThreeComponents) {
    const FamilyProblem<2, 4> problem(test::SegmentMassFamily(40), {});
    test::ExpectFamilyMatchesForm<segment::Pk1DElement<1, 2>, 2, 4, false>(problem);
}

TEST(ElementAssemblerInstancesTest, TriangleMassBySixPoints) {
    const FamilyProblem<3, 3> problem(test::TriangleMassFamily(5), {});
    test::ExpectFamilyMatchesForm<triangular::Pk2DElement<1, 6>, 3, 3, false>(problem);
}

TEST(ElementAssemblerInstancesTest, FaceMassByTwelvePointsOnTheBodysPattern) {
    // The address of body goes to FaceMassFamily and body itself then goes into the problem, so
    // the family has to be made first, in a statement of its own.
    Graph<int, int, DynamicArray> body;
    test::ElementFamily<4, 3> family = test::FaceMassFamily(2, &body);
    const FamilyProblem<4, 3> problem(std::move(family), body);
    test::ExpectFamilyMatchesForm<Face12, 4, 3, false>(problem);
}

// Row E against its family's representative R with the same operation: the rule enters only through the operation,
// so every variant gives the same bits. The other block size throws before the operation is called.
template <typename E, typename R, int D, bool WithDisp>
void ExpectRowGivesRepresentativesBits() {
    // The node count comes from the row's element type, and problem and operation are built once
    // from it. R is assembled with the same K, so it must have as many nodes as E.
    constexpr int K = details::kElementNodes<E>;
    const FamilyProblem<K, D> problem(test::ChainFamily<K, D>(11), {});
    const auto op = test::MakeFormOp<K, D, WithDisp>(problem);
    // Bit 0 of variant asks for the residual and bit 1 for the Hessian, while the objective is
    // asked for each time: 0 is objective only, 1 adds the residual, 2 adds the Hessian instead, 3
    // asks for all.
    for (int variant = 0; variant < 4; ++variant) {
        const AssemblyParams params = Request(true, variant & 1, variant & 2);
        const FamilyTargets<D> row = test::AssembleFamily<E, K, D, WithDisp>(problem, op, params);
        const FamilyTargets<D> representative = test::AssembleFamily<R, K, D, WithDisp>(problem, op, params);
        // memcmp looks at the bit pattern, so even 0.0 against -0.0 would fail here, which ==
        // would let through.
        EXPECT_EQ(std::memcmp(&row.objective, &representative.objective, sizeof(double)), 0) << variant;
        EXPECT_EQ(row.residual, representative.residual) << variant;
        // The Hessian is dereferenced in all four variants, also when it was not requested, so
        // AssembleFamily has to supply the matrix every time. The length is taken from the row's
        // values alone, which relies on both matrices having the pattern of the same problem.
        EXPECT_TRUE(std::equal(row.hessian->_v.begin(), row.hessian->_v.end(), representative.hessian->_v.begin()))
            << variant;
        // Agreement alone would not show that the values are right, so the variant with all
        // outputs is also held against the closed form.
        if (variant == 3) test::ExpectMatchesForm(problem, row, params);
    }

    int calls = 0;
    // The operation returns true whenever it runs, so a count of 0 afterwards means that it was
    // not reached, not that it gave up.
    const details::ElementOperationOf<K * D, WithDisp> counting = [&](auto&&...) { return ++calls > 0; };
    // Picks the block size that the row does not use: 4 for D = 3, and 3 for D = 4. Only the
    // Hessian view gets it; the call below still assembles with D.
    constexpr int kOther = D == 3 ? 4 : 3;
    BlockSparseMatrix<float, kOther> other(problem.structure.nodeToNode.NumNodes(), problem.structure.nodeToNode);
    double objective = 0.0;
    AssemblyResults<float> results;
    results.obj = &objective;
    results.dres = BlockSparseMatrixView<float, kOther>(other);
    results.params = Request(true, false, true);
    const details::DisplacementView u(problem.u.data(), static_cast<int>(problem.u.size()));
    // The extra parentheses keep the commas of the template argument list from splitting the
    // macro's arguments.
    EXPECT_THROW((details::AssembleObjResDResImpl<E, D, 8, WithDisp>(problem.map, problem.structure, counting, u,
                                                                     results, {})),
                 std::bad_variant_access);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(objective, 0.0);
}

// Each table entry instantiates the check for one element type and stores it as a plain function
// pointer, so a new row needs only a new line. An entry that names the same type twice compares
// two runs of that type, which still tests repeatability and the closed form. The soft mass is
// compared with Face12, since both have four nodes and 12 DoFs.
TEST(ElementAssemblerInstancesTest, EveryRowGivesItsRepresentativesBits) {
    struct Row {
        const char* name;
        void (*check)();
    };
    using Rod = fem::RodStencilElement;
    using Shell = fem::ShellStencilElement;
    using Soft = soft::SoftStencilElement;
    using Segment2 = segment::Pk1DElement<1, 2>;
    using Triangle6 = triangular::Pk2DElement<1, 6>;
    const Row rows[] = {
        {"segment 1", &ExpectRowGivesRepresentativesBits<segment::Pk1DElement<1, 1>, Segment2, 4, false>},
        {"segment 2", &ExpectRowGivesRepresentativesBits<Segment2, Segment2, 4, false>},
        {"segment 3", &ExpectRowGivesRepresentativesBits<segment::Pk1DElement<1, 3>, Segment2, 4, false>},
        {"rod stencil", &ExpectRowGivesRepresentativesBits<Rod, Rod, 4, true>},
        {"triangle 1", &ExpectRowGivesRepresentativesBits<triangular::Pk2DElement<1, 1>, Triangle6, 3, false>},
        {"triangle 3", &ExpectRowGivesRepresentativesBits<triangular::Pk2DElement<1, 3>, Triangle6, 3, false>},
        {"triangle 6", &ExpectRowGivesRepresentativesBits<Triangle6, Triangle6, 3, false>},
        {"triangle 7", &ExpectRowGivesRepresentativesBits<triangular::Pk2DElement<1, 7>, Triangle6, 3, false>},
        {"triangle 12", &ExpectRowGivesRepresentativesBits<triangular::Pk2DElement<1, 12>, Triangle6, 3, false>},
        {"triangle 16", &ExpectRowGivesRepresentativesBits<triangular::Pk2DElement<1, 16>, Triangle6, 3, false>},
        {"shell body", &ExpectRowGivesRepresentativesBits<Shell, Shell, 3, true>},
        {"shell mass", &ExpectRowGivesRepresentativesBits<Shell, Shell, 3, false>},
        {"face 1", &ExpectRowGivesRepresentativesBits<Face1, Face12, 3, false>},
        {"face 3", &ExpectRowGivesRepresentativesBits<Face<3>, Face12, 3, false>},
        {"face 6", &ExpectRowGivesRepresentativesBits<Face<6>, Face12, 3, false>},
        {"face 7", &ExpectRowGivesRepresentativesBits<Face<7>, Face12, 3, false>},
        {"face 12", &ExpectRowGivesRepresentativesBits<Face12, Face12, 3, false>},
        {"face 16", &ExpectRowGivesRepresentativesBits<Face<16>, Face12, 3, false>},
        {"soft body", &ExpectRowGivesRepresentativesBits<Soft, Soft, 3, true>},
        {"soft mass", &ExpectRowGivesRepresentativesBits<Soft, Face12, 3, false>},
    };
    for (const Row& row : rows) {
        // All rows fail at the same source lines, so the name is what tells them apart in the
        // output.
        SCOPED_TRACE(row.name);
        row.check();
    }
}

// A no-displacement operation of N DoFs that fills what it is given by the formulas passed in.
template <int N>
details::NoDispElementOperation<N> FillOp(std::function<double(int lane)> objective, std::function<float(int)> residual,
                                          std::function<float(int, int)> hessian) {
    // Capturing by value keeps copies of the three functions inside the returned operation, which
    // outlives the parameters of FillOp.
    return [=](const NdArray<int, 8>&, Span<int const>, Simd<double, 8>* obj, details::DofBatch<N>* r,
               details::HessianBatch<N>* h, bool) {
        // All eight lanes are filled, even when the batch has fewer elements. The assembler must
        // therefore leave the unused lanes out of its sums, which the expected values of the tests
        // below depend on.
        for (int l = 0; l < 8; ++l) {
            if (obj != nullptr) (*obj)[l] = objective(l);
            for (int i = 0; i < N; ++i) {
                if (r != nullptr) (*r)[i][l] = residual(i);
                // Entry (i, j) lies at N * i + j, row by row: for N = 9, entry (1, 2) is at 11.
                if (h != nullptr)
                    for (int j = 0; j < N; ++j) (*h)[N * i + j][l] = hessian(i, j);
            }
        }
        return true;
    };
}

// Element node lists (K each) with D DoFs per node, assembled through E into targets whose residual ends in a canary.
template <typename E, int K, int D>
struct SmallCase {
    // The Hessian takes its sparsity from structure.nodeToNode, so structure must be declared
    // before hessian: members are initialized in the order of declaration, not in the order of
    // this list.
    SmallCase(std::vector<NdArray<int, K>> elements, int numNodes, const Graph<int, int, DynamicArray>& pattern = {})
        : structure(GraphFromRangeOfRanges(Span<const NdArray<int, K>>(elements.data(), elements.size())), pattern),
          residual(static_cast<size_t>(D * numNodes + 1), 0.0f),
          hessian(numNodes, structure.nodeToNode) {
        map.InitializeFromElementNodeConnectivity(structure.elemToNode, D);
        residual.back() = kCanary;
    }
    void Run(const details::NoDispElementOperation<K * D>& op, const AssemblyParams& params) {
        // The view is one entry shorter than the vector, which keeps the canary out of the range
        // that assembly is given: with 4 nodes and D = 3 it covers 12 of 13 floats.
        AssemblyResults<float> results{
            nullptr, details::ResidualView(residual.data(), static_cast<int>(residual.size()) - 1), {}, {}};
        results.obj = &objective;
        results.dres = BlockSparseMatrixView<float, D>(hessian);
        results.params = params;
        details::AssembleObjResDResImpl<E, D, 8, false>(map, structure, op, {}, results, {});
    }
    // value (r, c) of block (a, b)
    float Block(int a, int b, int r, int c) const {
        // The position of b among the neighbours of a selects the block. The pair must be in the
        // pattern: for a missing b, find returns the end and p would point past the row's last
        // block.
        const Span<const int> row = structure.nodeToNode.NodeTargets(a);
        const int p = static_cast<int>(std::find(row.begin(), row.end(), b) - row.begin());
        return hessian._v[hessian.ValueIndex(a, p, r, c)];
    }
    // -7.5 is exact in float, so it can be compared with ==, and no sum of the zeros and ones
    // written by the tests can equal it.
    static constexpr float kCanary = -7.5f;
    Local2GlobalMap map;
    NodalBasedStructure structure;
    std::vector<float> residual;
    BlockSparseMatrix<float, D> hessian;
    double objective = 0.0;
};

// Triangles (0, 1, 2) and (2, 1, 3) with an all-ones Hessian: the shared edge's blocks hold 2, the others 1, and the
// residual's canary after node 3 is untouched by the last node's 8 + 4 byte update.
TEST(ElementAssemblerInstancesTest, TwoTrianglesSharingAnEdge) {
    // The second triangle lists the shared edge as 2, 1, the reverse of the first, so local and
    // global node order differ and a mix-up of the two would show in the sums.
    SmallCase<triangular::Pk2DElement<1, 6>, 3, 3> c({{0, 1, 2}, {2, 1, 3}}, 4);
    c.Run(FillOp<9>([](int) { return 0.0; }, [](int) { return 1.0f; }, [](int, int) { return 1.0f; }),
          Request(false, true, true));
    // Only pairs stored in the pattern are visited. Nodes 0 and 3 share no triangle; a block
    // stored for them would hold 0 and fail the expected 1.
    for (int a = 0; a < 4; ++a)
        for (const int b : c.structure.nodeToNode.NodeTargets(a)) {
            const float want = (a == 1 || a == 2) && (b == 1 || b == 2) ? 2.0f : 1.0f;
            for (int i = 0; i < 9; ++i) EXPECT_EQ(c.Block(a, b, i / 3, i % 3), want) << a << ", " << b;
        }
    EXPECT_EQ(c.residual, (std::vector<float>{1, 1, 1, 2, 2, 2, 2, 2, 2, 1, 1, 1, c.kCanary}));
}

// The faces of tetrahedra (0, 1, 2, 3) and (1, 2, 4, 5): objective lanes 0.5 and 0.25 add +0.75 exactly, and the
// residual rows of the shared nodes 1 and 2 hold 2.
TEST(ElementAssemblerInstancesTest, TwoFacesSharingTwoNodes) {
    // Two elements fill lanes 0 and 1 of a single batch, and the objective function gives 0.25 to
    // lanes 2 to 7 as well. Counting all eight lanes would give 0.5 + 7 * 0.25 = 2.25 instead of
    // 0.75.
    SmallCase<Face12, 4, 3> c({{0, 1, 2, 3}, {1, 2, 4, 5}}, 6);
    c.Run(FillOp<12>([](int l) { return l == 0 ? 0.5 : 0.25; }, [](int) { return 1.0f; },
                     [](int, int) { return 0.0f; }),
          Request(true, true, false));
    EXPECT_EQ(c.objective, 0.75);
    // Six nodes with 3 entries each, then the canary, make 19 values.
    EXPECT_EQ(c.residual, (std::vector<float>{1, 1, 1, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, c.kCanary}));
}

// One face with the Hessian I_12: diagonal blocks I_3, the others 0. Two tetrahedra sharing a face with the mass
// I_12: 2 I_3 on the shared nodes' diagonal blocks.
TEST(ElementAssemblerInstancesTest, IdentityElementHessians) {
    const auto identity = FillOp<12>([](int) { return 0.0; }, [](int) { return 0.0f; },
                                     [](int i, int j) { return i == j ? 1.0f : 0.0f; });
    SmallCase<Face12, 4, 3> face({{0, 1, 2, 3}}, 4);
    face.Run(identity, Request(false, false, true));
    // i runs through the nine values of a 3 x 3 block as row i / 3 and column i % 3, so i % 4 == 0
    // picks 0, 4 and 8, the diagonal.
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b)
            for (int i = 0; i < 9; ++i)
                EXPECT_EQ(face.Block(a, b, i / 3, i % 3), a == b && i % 4 == 0 ? 1.0f : 0.0f) << a << ", " << b;
    SmallCase<soft::SoftStencilElement, 4, 3> mass({{0, 1, 2, 3}, {1, 2, 3, 4}}, 5);
    mass.Run(identity, Request(false, false, true));
    // Nodes 1, 2 and 3 belong to both tetrahedra and collect 2 on the diagonal; nodes 0 and 4
    // belong to one and keep 1. Only the blocks (a, a) are looked at here.
    for (int a = 0; a < 5; ++a)
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ(mass.Block(a, a, i / 3, i % 3), i % 4 == 0 ? (a == 0 || a == 4 ? 1.0f : 2.0f) : 0.0f) << a;
}

// The full worker leaves the bits of the residual-only worker followed by the Hessian-only one.
TEST(ElementAssemblerInstancesTest, TheFullWorkerIsResidualThenHessian) {
    const FamilyProblem<3, 3> problem(test::TriangleMassFamily(4), {});
    const auto op = test::MakeFormOp<3, 3, false>(problem);
    using E = triangular::Pk2DElement<1, 6>;
    // All three runs share one problem and one operation, so a difference can only come from the
    // request. Float sums depend on the order of addition, so equal values also need the same
    // order of updates.
    const FamilyTargets<3> full = test::AssembleFamily<E, 3, 3, false>(problem, op, Request(true, true, true));
    const FamilyTargets<3> residual = test::AssembleFamily<E, 3, 3, false>(problem, op, Request(true, true, false));
    const FamilyTargets<3> hessian = test::AssembleFamily<E, 3, 3, false>(problem, op, Request(false, false, true));
    // The Hessian-only run does not ask for the objective, so it is compared with the residual
    // run.
    EXPECT_EQ(std::memcmp(&full.objective, &residual.objective, sizeof(double)), 0);
    EXPECT_EQ(full.residual, residual.residual);
    EXPECT_TRUE(std::equal(full.hessian->_v.begin(), full.hessian->_v.end(), hessian.hessian->_v.begin()));
}

// Objective-only without the objective: the operation gets three null outputs and nothing is written.
TEST(ElementAssemblerInstancesTest, NothingRequestedPassesThreeNullPointers) {
    SmallCase<segment::Pk1DElement<1, 3>, 2, 4> c({{0, 1}, {1, 2}}, 3);
    int calls = 0, nulls = 0;
    c.Run(
        [&](const NdArray<int, 8>&, Span<int const>, Simd<double, 8>* obj, details::DofBatch<8>* r,
            details::HessianBatch<8>* h, bool) {
            ++calls;
            // Adds up to 3 per call, so the total of 3 below proves three null pointers only
            // together with the count of one call. Both segments fit in that call although they
            // share node 1.
            nulls += (obj == nullptr) + (r == nullptr) + (h == nullptr);
            return true;
        },
        Request(false, false, false));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(nulls, 3);
    EXPECT_EQ(c.objective, 0.0);
}

// The workers read N indices per element: a map padded to another width, or with plain rows of another length, is
// reported and nothing is assembled (a triangle map padded to 12 would be read 9 per element).
TEST(ElementAssemblerInstancesTest, IndexRowsOfAnotherWidthAreReported) {
    struct Case {
        const char* name;
        int padding;  // 0: none
        int fieldsPerNode;
        const char* expression;
        const char* message;
    };
    // Both cases arrive at 12 indices where the triangle has 3 * 3 = 9. The first has rows of 9
    // padded to 12; the second has no padding but 4 fields on each of 3 nodes. Each trips its own
    // check, so expression and message differ.
    const Case cases[] = {
        {"padded to 12", 12, 3, "map.GetPaddedStride() == N",
         "The padded global indices are 12 per element, the element has 9 DoFs."},
        {"rows of 12", 0, 4, "map.GetElementSize(e) == N", "Element 0 has 12 global indices, the element has 9 DoFs."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SmallCase<triangular::Pk2DElement<1, 3>, 3, 3> c({{0, 1, 2}, {2, 1, 3}}, 4);
        Local2GlobalMap map;
        map.InitializeFromElementNodeConnectivity(c.structure.elemToNode, k.fieldsPerNode);
        if (k.padding > 0) map.InitializePaddedIndices(k.padding);
        // Replaces the matching map that SmallCase built, while structure and targets stay as they
        // were, so the width of the index rows is the only mismatch.
        c.map = std::move(map);
        int calls = 0;
        // The capture starts after the setup and before Run, so the reports counted below are
        // those of the assembly.
        test::AssertCapture capture;
        c.Run(
            [&](auto&&...) {
                ++calls;
                return true;
            },
            Request(true, true, true));
        // A fatal check, because the next lines read element 0 of the reports. A single report is
        // expected even though both elements have rows of the wrong length.
        ASSERT_EQ(capture.Reports().size(), 1u);
        EXPECT_EQ(capture.Reports()[0].expression, k.expression);
        EXPECT_EQ(capture.Reports()[0].message, k.message);
        EXPECT_EQ(calls, 0);
        EXPECT_EQ(c.objective, 0.0);
    }
}

}  // namespace element_assembler_instances_test
}  // namespace tavik
