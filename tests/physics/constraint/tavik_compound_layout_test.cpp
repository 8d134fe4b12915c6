/*
 * Checks where a compound's layout puts its members' DoFs and poses, which sparse pattern it
 * builds from the constraints, and whether terms scattered through the cached positions reach the
 * right entries. Most compounds are assembled by hand and laid out by a direct call with chosen
 * offsets, so expected indices can be worked out on paper; the mixed joint goes through PreStep
 * instead. Members and constraints must be in place before the layout runs, since offsets, pattern
 * and caches come from it. The scatter tests then add random terms to the block and compare with a
 * dense assembly or with a second scatter path.
 */
#include "compound_fixture.h"

#include <constraint/tavik_compound_layout.h>
#include <constraint/tavik_constraint_scatter.h>
#include <world/tavik_differentiable_components.h>
#include <tavik_core/linear_algebra/sparse_matrix.h>
#include <tavik_core/solvers/actor_snle.h>

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <random>
#include <set>
#include <utility>
#include <variant>
#include <vector>

namespace tavik::tavik_compound_layout_test {

class CompoundLayoutTest : public test::CompoundFixture {
protected:
    // A compound of `actors`, in order, made by hand (no pre-step).
    entt::entity HandCompound(const std::vector<entt::entity>& actors) {
        // One Error passes through the whole sequence and is checked once at the end. The order of
        // the actors matters to callers, because the layout hands out offsets in the order they
        // are added here.
        const entt::entity compound = Registry().create();
        Error error;
        InitCompoundActor(Registry(), compound, error);
        for (entt::entity actor : actors) AddActorToCompound(Registry(), compound, actor, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        return compound;
    }
    void Add(entt::entity compound, entt::entity constraint) {
        Error error;
        AddConstraintToCompound(Registry(), compound, constraint, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
    }
    void Layout(entt::entity compound, int d, int s, int ds = 0, int di = 0) {
        // The four numbers are the first DoF, pose, derived-state and differentiable-input index
        // for the members. The last two matter just to actors that carry the matching offset
        // components, hence the default of 0.
        compound::UpdateDofInfo(Registry(), compound, Registry().get<CGroupMembers>(compound), d, s, ds, di);
    }
    const SparseMatrix<float>& Pattern(entt::entity compound) {
        // The caller gets a reference into the block, not a snapshot, so a later layout or scatter
        // shows through it. std::get throws if the matrix is held as another alternative of the
        // variant.
        const CCompoundConstraintSnle& block = Registry().get<CCompoundConstraintSnle>(compound);
        EXPECT_EQ(block.dresiduals.size(), 1u);
        return std::get<SparseMatrix<float>>(block.dresiduals[0].matrix);
    }
};

TEST_F(CompoundLayoutTest, MembersAreLaidOutInOrderFromTheGivenOffsets) {
    const entt::entity rigid = NewActor();
    const entt::entity soft = NewActor({.dofsSize = 300, .posesSize = 300});
    const entt::entity compound = HandCompound({rigid, soft});
    // A rigid actor takes 6 DoFs but 7 pose numbers, so the two running offsets drift apart: the
    // soft actor starts at 12 + 6 = 18 and 14 + 7 = 21.
    Layout(compound, 12, 14);
    EXPECT_EQ(Registry().get<CDofOffset>(rigid).dofsOffset, 12);
    EXPECT_EQ(Registry().get<CDofOffset>(rigid).posesOffset, 14);
    EXPECT_EQ(Registry().get<CDofOffset>(soft).dofsOffset, 18);
    EXPECT_EQ(Registry().get<CDofOffset>(soft).posesOffset, 21);
    // The sizes count the members alone, 6 + 300 and 7 + 300; the starting offsets 12 and 14 are
    // not part of them.
    EXPECT_EQ(Registry().get<CActorDofInfo>(compound).dofsSize, 306);
    EXPECT_EQ(Registry().get<CActorDofInfo>(compound).posesSize, 307);
    // without constraints there is no block to lay out
    EXPECT_FALSE(Registry().all_of<CCompoundConstraintSnle>(compound));
}

TEST_F(CompoundLayoutTest, AMemberWithoutADifferentiableOffsetLeavesTheRunningOffsetAsItIs) {
    entt::registry& registry = Registry();
    const entt::entity a = NewActor(), b = NewActor(), c = NewActor();
    // Size and offset are separate components. a gets the derived-state pair, b the input pair and
    // c both, so each running sum has one member to step over.
    registry.emplace<CActorDerivedStateInfo>(a).size = 4;
    registry.emplace<CDerivedStateOffset>(a);
    registry.emplace<CActorDiffInputInfo>(b).size = 2;
    registry.emplace<CDiffInputOffset>(b);
    registry.emplace<CActorDerivedStateInfo>(c).size = 5;
    registry.emplace<CDerivedStateOffset>(c);
    registry.emplace<CActorDiffInputInfo>(c).size = 3;
    registry.emplace<CDiffInputOffset>(c);
    Layout(HandCompound({a, b, c}), 0, 0, 10, 20);
    // Derived states start at 10 with a and reach 10 + 4 = 14 for c; inputs start at 20 with b and
    // reach 20 + 2 = 22 for c.
    EXPECT_EQ(registry.get<CDerivedStateOffset>(a).offset, 10);
    EXPECT_EQ(registry.get<CDerivedStateOffset>(c).offset, 14);
    EXPECT_EQ(registry.get<CDiffInputOffset>(b).offset, 20);
    EXPECT_EQ(registry.get<CDiffInputOffset>(c).offset, 22);
}

// In a differentiable scene each constraint with an input cache lists its targets' input indices:
// the actor's input offset plus the local target index, actor after actor.
TEST_F(CompoundLayoutTest, TargetsAreIndexedByTheirActorsInputOffsetsInADifferentiableScene) {
    entt::registry& registry = Registry();
    const entt::entity ground = NewActor({.isStatic = true});
    const entt::entity a = NewActor(), b = NewActor();
    for (auto [actor, size] : {std::pair{a, 4}, std::pair{b, 6}}) {
        registry.emplace<CActorDiffInputInfo>(actor).size = size;
        registry.emplace<CDiffInputOffset>(actor);
    }
    // ground stays out of the compound although a joint refers to it, so it has no input offset to
    // add its targets to.
    const entt::entity compound = HandCompound({a, b});
    const entt::entity pivot = NewConstraint({b});
    const entt::entity joint = NewConstraint({ground, a});
    const entt::entity untargeted = NewConstraint({a, b});
    // There is one target list per actor, in the constraint's actor order: the joint's first list
    // belongs to ground, its second to a.
    registry.get<CConstraintInfo>(pivot).actorTargets = {{0, 1, 2}};
    registry.get<CConstraintInfo>(joint).actorTargets = {{0, 1, 2}, {3}};
    for (entt::entity c : {pivot, joint, untargeted}) Add(compound, c);
    // The layout fills a cache that is already there and does not create one, so the constraint
    // left out here must still have none afterwards.
    for (entt::entity c : {pivot, joint}) registry.emplace<CConstraintGlobalInputSparsityCache>(c);
    // The scene-wide tag lives in the registry's context and has to be set before the layout,
    // which is when the input indices are written.
    registry.ctx().emplace<TagDifferentiableScene>();
    // With inputs starting at 30, a holds 30 to 33 and b 34 to 39. Target 3 of a is then 33, and
    // targets 0 to 2 of b are 34 to 36.
    Layout(compound, 0, 0, 0, 30);
    EXPECT_EQ(registry.get<CDiffInputOffset>(b).offset, 34);
    EXPECT_EQ(registry.get<CConstraintGlobalInputSparsityCache>(pivot).globalInputs, (std::vector<int>{34, 35, 36}));
    // the static body has no inputs in the island
    EXPECT_EQ(registry.get<CConstraintGlobalInputSparsityCache>(joint).globalInputs, std::vector<int>{33});
    EXPECT_FALSE(registry.all_of<CConstraintGlobalInputSparsityCache>(untargeted));
}

// The pattern is the union of the constraints' dense blocks, each stored entry once, and every
// cached position names the entry of its (row, column).
TEST_F(CompoundLayoutTest, ThePatternHoldsEveryConstraintsBlockAndTheCachesPointIntoIt) {
    const entt::entity A = NewActor(), B = NewActor(), C = NewActor();
    const entt::entity compound = HandCompound({A, B, C});
    // A-C over three DoFs each, B alone over two, and B-C twice (sharing their entries)
    const std::vector<entt::entity> constraints{NewConstraint({A, C}, {3, 3}), NewConstraint({B}, {2}),
                                                NewConstraint({B, C}), NewConstraint({C, B})};
    for (entt::entity c : constraints) Add(compound, c);
    // With six DoFs each, A takes 6 to 11, B 12 to 17 and C 18 to 23. The A-C constraint uses the
    // first three of each body, so its indices have a gap between 8 and 18.
    Layout(compound, 6, 7);
    EXPECT_EQ(GlobalDofs(constraints[0]), test::Concat(test::Run(6, 3), test::Run(18, 3)));
    EXPECT_EQ(GlobalDofs(constraints[1]), test::Run(12, 2));

    // A set counts shared entries once. B-C gives 12 * 12 = 144 pairs, A-C adds 36 less the 9
    // within C that are already there, and B's four lie inside B-C, so 171 remain.
    std::set<std::pair<int, int>> expected;
    int largest = -1;
    for (entt::entity c : constraints)
        for (int r : GlobalDofs(c)) {
            largest = std::max(largest, r);
            for (int col : GlobalDofs(c)) expected.emplace(r, col);
        }
    const SparseMatrix<float>& M = Pattern(compound);
    // The matrix is sized by global index, not by the compound's own DoF count: the largest index
    // is 23, so there are 24 rows, and rows 0 to 5 below the start offset exist but stay empty.
    ASSERT_EQ(M.Rows(), largest + 1);
    ASSERT_EQ(M.Cols(), largest + 1);
    std::set<std::pair<int, int>> stored;
    for (int r = 0; r < M.Rows(); ++r)
        for (int k = M._ptr[r]; k < M._ptr[r + 1]; ++k) {
            // emplace returns false in second for a known pair. This catches an entry stored
            // twice, which the comparison of the two sets further down would hide.
            EXPECT_TRUE(stored.emplace(r, M._idx[size_t(k)]).second) << "repeated entry";
            // Columns must rise strictly within a row; the first entry of a row has no predecessor
            // to compare with.
            if (k > M._ptr[r]) {
                EXPECT_LT(M._idx[size_t(k) - 1], M._idx[size_t(k)]);
            }
        }
    EXPECT_EQ(stored, expected);
    // Local rows and columns follow the constraint's own actor order. Entry 6 * 12 + 0 of B-C and
    // entry 0 * 12 + 6 of C-B therefore both mean C's first DoF against B's first, global (18,
    // 12).
    for (entt::entity c : constraints) ExpectEntriesNameTheirRowsAndColumns(c);
    // the two B-C joints share their entries
    EXPECT_EQ(Registry().get<CConstraintGlobalSparsityCache>(constraints[2]).hessianEntries[6 * 12 + 0],
              Registry().get<CConstraintGlobalSparsityCache>(constraints[3]).hessianEntries[0 * 12 + 6]);
    const CCompoundConstraintSnle& block = Registry().get<CCompoundConstraintSnle>(compound);
    ASSERT_EQ(block.residuals.size(), 1u);
    // Residual and matrix both sit at offset 0, because the compound's start offset is already
    // contained in the global indices.
    EXPECT_EQ(block.residuals[0].first, 0);
    EXPECT_EQ(block.residuals[0].second.Rows(), largest + 1);
    EXPECT_EQ(block.dresiduals[0].rOffset, 0);
    EXPECT_EQ(block.dresiduals[0].cOffset, 0);
    EXPECT_FALSE(block.dresiduals[0].symmetricPair.has_value());

    // a new layout from another offset rebuilds everything in place: one residual, one matrix
    Layout(compound, 0, 0);
    // block was fetched before the second layout and must still refer to the live component. From
    // offset 0 the last index in use is C's 17, so the 24 rows shrink to 18.
    EXPECT_EQ(GlobalDofs(constraints[0]), test::Concat(test::Run(0, 3), test::Run(12, 3)));
    EXPECT_EQ(block.residuals.size(), 1u);
    EXPECT_EQ(block.dresiduals.size(), 1u);
    EXPECT_EQ(Pattern(compound).Rows(), 18);
}

// Terms scattered through the caches land where a dense assembly by global index puts them,
// also for a joint whose first body is static (its columns are dropped).
TEST_F(CompoundLayoutTest, ScatteredTermsMatchADenseAssemblyByGlobalIndex) {
    const entt::entity ground = NewActor({.isStatic = true});
    const entt::entity A = NewActor(), B = NewActor();
    const entt::entity compound = HandCompound({A, B});
    const std::vector<entt::entity> constraints{NewConstraint({A, B}), NewConstraint({ground, B}),
                                                NewConstraint({B, A})};
    for (entt::entity c : constraints) Add(compound, c);
    Layout(compound, 0, 0);
    EXPECT_EQ(GlobalDofs(constraints[1]), test::Run(6, 6));

    CCompoundConstraintSnle& block = Registry().get<CCompoundConstraintSnle>(compound);
    AssemblyParams params;
    params.assemObj = params.assemRes = params.assemDRes = true;
    // The scatter adds to what is stored, so residual and matrix have to start from zero to be
    // compared with plain sums.
    block.SetZero(params);
    const int K = 12;
    Eigen::VectorXd g = Eigen::VectorXd::Zero(K);
    Eigen::MatrixXd H = Eigen::MatrixXd::Zero(K, K);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (entt::entity c : constraints) {
        // Both buffers are sized for two six-DoF bodies, with Hc row by row, even where one body
        // is static. Random terms for the static body are present too, and the scatter has to skip
        // them.
        std::vector<float> gc(12), Hc(144);
        for (float& v : gc) v = u(rng);
        for (float& v : Hc) v = u(rng);
        const CConstraintInfo& info = Registry().get<CConstraintInfo>(c);
        ScatterConstraintObjResDRes<12>(Registry().get<CConstraintGlobalSparsityCache>(c), info,
                                        ConstraintLinkRead(Registry()), nullptr, gc.data(), Hc.data(), block);
        // local DoF l of actor a is a·6 + l; a static actor's have no global index
        auto global = [&](int local) -> int {
            const entt::entity actor = info.actors[size_t(local / 6)];
            return actor == ground ? -1 : Registry().get<CDofOffset>(actor).dofsOffset + local % 6;
        };
        for (int i = 0; i < 12; ++i) {
            // The reference drops the static body's rows and columns as well. For the joint listed
            // as B, A, local DoF 0 is global 6 and local DoF 6 is global 0.
            if (global(i) < 0) continue;
            g[global(i)] += gc[size_t(i)];
            for (int j = 0; j < 12; ++j)
                if (global(j) >= 0) H(global(i), global(j)) += Hc[size_t(i * 12 + j)];
        }
    }
    const SparseMatrix<float>& M = Pattern(compound);
    // Expanding to a dense matrix leaves 0 where nothing is stored, so a term missing from the
    // pattern shows up as a difference too.
    Eigen::MatrixXd actual = Eigen::MatrixXd::Zero(K, K);
    for (int r = 0; r < M.Rows(); ++r)
        for (int k = M._ptr[r]; k < M._ptr[r + 1]; ++k) actual(r, M._idx[size_t(k)]) += M._v[size_t(k)];
    for (int i = 0; i < K; ++i) {
        // The block sums floats while the reference sums in double, up to three joints on B's
        // entries, so equality holds within rounding.
        EXPECT_NEAR(block.residuals[0].second(i, 0), g[i], 1e-5);
        for (int j = 0; j < K; ++j) EXPECT_NEAR(actual(i, j), H(i, j), 1e-5) << i << ", " << j;
    }
}

// The DResidual added through the caches' runs of value positions has the bits of one added entry
// by entry: a joint whose actors are listed in DoF order (one run of both bodies) and one listed
// backwards (a run per body, out of order), each scattered twice onto random values.
TEST_F(CompoundLayoutTest, DResidualByRunsHasTheBitsOfOneByEntries) {
    const entt::entity A = NewActor(), B = NewActor();
    const entt::entity compound = HandCompound({A, B});
    const std::vector<entt::entity> constraints{NewConstraint({A, B}), NewConstraint({B, A})};
    for (entt::entity c : constraints) Add(compound, c);
    Layout(compound, 0, 0);
    CCompoundConstraintSnle& block = Registry().get<CCompoundConstraintSnle>(compound);
    // M refers to the matrix inside block: values written through it are those the scatter adds
    // to, and results are read back from it.
    SparseMatrix<float>& M = std::get<SparseMatrix<float>>(block.dresiduals[0].matrix);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (float& v : M._v) v = u(rng);
    const std::vector<float> start(M._v.begin(), M._v.end());
    std::vector<std::vector<float>> blocks(4, std::vector<float>(144));
    for (std::vector<float>& Hc : blocks)
        for (float& v : Hc) v = u(rng);
    const auto scatter = [&](bool byRuns) {
        // Both paths must begin from the same bits, since float rounding depends on the value
        // being added to.
        std::copy(start.begin(), start.end(), M._v.begin());
        for (size_t k = 0; k < blocks.size(); ++k) {
            // Blocks 0 and 2 go to A-B, 1 and 3 to B-A. The order is the same on both paths,
            // because float sums depend on it.
            const entt::entity c = constraints[k % constraints.size()];
            // This is a copy, so clearing the runs below leaves the registry's cache intact for
            // the other pass.
            CConstraintGlobalSparsityCache cache = Registry().get<CConstraintGlobalSparsityCache>(c);
            // A-B maps to columns 0 to 11 without a gap, which is one run; B-A maps to 6 to 11 and
            // then 0 to 5, which is two.
            EXPECT_EQ(cache.hessianRunColumns.size(), k % 2 == 0 ? 1u : 2u);
            // With both run lists empty the scatter works entry by entry. The lists describe the
            // same runs, so they are cleared together.
            if (!byRuns) {
                cache.hessianRunColumns.clear();
                cache.hessianRunStarts.clear();
            }
            ScatterConstraintObjResDRes<12>(cache, Registry().get<CConstraintInfo>(c), ConstraintLinkRead(Registry()),
                                            nullptr, nullptr, blocks[k].data(), block);
        }
        return std::vector<float>(M._v.begin(), M._v.end());
    };
    const std::vector<float> byEntries = scatter(false);
    const std::vector<float> byRuns = scatter(true);
    ASSERT_EQ(byRuns.size(), byEntries.size());
    // Comparing bit patterns is stricter than float equality, which takes 0.0 and -0.0 as equal.
    for (size_t k = 0; k < byRuns.size(); ++k)
        EXPECT_EQ(std::bit_cast<uint32_t>(byRuns[k]), std::bit_cast<uint32_t>(byEntries[k])) << k;
    // Guards against both paths agreeing because neither added anything.
    EXPECT_NE(byRuns, start);
}

// A link of a mixed joint goes through its Jacobian onto the articulated DoFs; a static partner
// adds no columns.
TEST_F(CompoundLayoutTest, AMixedJointToAStaticBodyCarriesOnlyTheLinksTransfer) {
    entt::registry& registry = Registry();
    const entt::entity ground = NewActor({.isStatic = true});
    const entt::entity link = NewActor();
    const entt::entity articulated = registry.create();
    Error error;
    InitCompoundActor(registry, articulated, error);
    registry.emplace<TagArticulatedActor>(articulated);
    AddActorToCompound(registry, articulated, link, error);
    // The link is tied to its body in two ways: as a member of the articulated compound and
    // through this component.
    registry.emplace<CArticulatedEntity>(link, articulated);
    CArticulatedRigidJacobian& L = registry.emplace<CArticulatedRigidJacobian>(link);
    constexpr int w = 3;
    // The three Jacobian columns stand for articulated DoFs 0, 2 and 5. The gaps make a column
    // number mistaken for a DoF index visible.
    L.dofs = {0, 2, 5};
    L.J.Resize(6, w);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    Eigen::MatrixXd Ld(6, w);
    // The same float goes into both matrices, so Ld is an exact double copy of the Jacobian.
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < w; ++c) Ld(r, c) = L.J(r, c) = u(rng);
    const entt::entity joint = NewConstraint({ground, link});
    ASSERT_TRUE(registry.get<CConstraintInfo>(joint).hasMixedLinks);
    PreStep();
    const entt::entity outer = CompoundOf(articulated);
    ASSERT_NE(outer, entt::null);
    EXPECT_EQ(ActorsOf(outer), std::vector<entt::entity>{articulated});
    EXPECT_EQ(GlobalDofs(joint), (std::vector<int>{0, 2, 5}));
    // Local columns count the static body's six first and the link's three Jacobian columns after
    // them, so 6, 7 and 8 are kept. The outer compound starts at DoF 0, which leaves 0, 2 and 5
    // unshifted.
    EXPECT_EQ(registry.get<CConstraintGlobalSparsityCache>(joint).localColumns, (std::vector<int>{6, 7, 8}));
    ExpectEntriesNameTheirRowsAndColumns(joint);

    CCompoundConstraintSnle& block = registry.get<CCompoundConstraintSnle>(outer);
    AssemblyParams params;
    params.assemRes = params.assemDRes = true;
    block.SetZero(params);
    std::vector<float> gc(12), Hc(144);
    for (float& v : gc) v = u(rng);
    for (float& v : Hc) v = u(rng);
    ScatterConstraintObjResDRes<12>(registry.get<CConstraintGlobalSparsityCache>(joint),
                                    registry.get<CConstraintInfo>(joint), ConstraintLinkRead(registry), nullptr,
                                    gc.data(), Hc.data(), block);
    // T (12 x w): the static body's rows map nowhere, the link's go over its columns
    Eigen::MatrixXd T = Eigen::MatrixXd::Zero(12, w);
    T.bottomRows(6) = Ld;
    Eigen::VectorXd gd(12);
    Eigen::MatrixXd Hd(12, 12);
    for (int i = 0; i < 12; ++i) {
        gd[i] = gc[size_t(i)];
        for (int j = 0; j < 12; ++j) Hd(i, j) = Hc[size_t(i * 12 + j)];
    }
    // The reference is the usual change of variables. The upper six rows of T are zero, so
    // whatever the random terms hold for the static body drops out and a 3 x 3 block remains.
    const Eigen::VectorXd g = T.transpose() * gd;
    const Eigen::MatrixXd H = T.transpose() * Hd * T;
    const SparseMatrix<float>& M = Pattern(outer);
    // i and j count Jacobian columns, and L.dofs turns them into matrix indices: column 1 is DoF
    // 2. An entry of H sums 36 products and one of g six, hence the wider tolerance for H.
    for (int i = 0; i < w; ++i) {
        EXPECT_NEAR(block.residuals[0].second(L.dofs[size_t(i)], 0), g[i], 2e-5);
        for (int j = 0; j < w; ++j) EXPECT_NEAR(M(L.dofs[size_t(i)], L.dofs[size_t(j)]), H(i, j), 5e-5);
    }
}

}  // namespace tavik::tavik_compound_layout_test
