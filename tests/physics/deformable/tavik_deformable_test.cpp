// The contact components every deformable actor is created with.
#include <deformable/tavik_deformable.h>
#include <world/tavik_discretization_components.h>
#include <world/tavik_common_components.h>
#include <world/tavik_island.h>
#include <step/tavik_step.h>
#include <contact/tavik_active_collisions.h>
#include <contact/tavik_coll_jacs.h>
#include <contact/tavik_contact_components.h>
#include <contact/tavik_stage_start_collisions.h>
#include <world/tavik_simulation.h>

#include <support/assert_capture.h>

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace tavik {
namespace tavik_deformable_test {

// Checks the contact components, pinned-node conditions and lumped masses of deformable actors
// against values worked out by hand or by a second summation. The contact tests look at both the
// finished set and the order in which components arrive. The pinning tests go through PinnedActor:
// Pin and SetRoot prepare the input, and Update runs the pre-step and returns the rebuilt
// conditions. The mass tests recompute row sums in a prescribed addition order and compare them
// bit for bit. Faulty input is expected to raise one message and leave the result empty.
template <TimeStep S>
void ExpectFreshSamples(const entt::registry& registry, entt::entity e, int n) {
    const ContactSamples& samples = registry.get<CContactSamples<S>>(e).samples;
    ASSERT_EQ(samples.weights.size(), size_t(n));
    ASSERT_EQ(samples.GetNumSamples(), n);
    for (int s = 0; s < n; ++s) {
        EXPECT_EQ(samples.weights[size_t(s)], 0.0f);
        for (int a = 0; a < 3; ++a) EXPECT_EQ(samples.positions[size_t(s)][a], 0.0f);
    }
    EXPECT_FALSE(samples.normals.has_value());
    EXPECT_TRUE(samples.activePositions.empty());
    EXPECT_TRUE(samples.activeIndices.empty());
    EXPECT_FALSE(samples.bsh.has_value());
}

TEST(DeformableContactComponents, EverySampleCountGetsTheWholeSetWithZeroSamples) {
    // Zero is included because an actor without samples must still receive the full set of
    // components, with empty arrays inside.
    for (const int n : {0, 1, 300}) {
        SCOPED_TRACE(n);
        entt::registry registry;
        const entt::entity e = registry.create();
        deformable::EmplaceContactComponents(registry, e, n);
        EXPECT_TRUE((registry.all_of<TagUseContact, CConservativePotentialColliders<ContactType::Async>,
                                     CConservativePotentialColliders<ContactType::Sync>,
                                     CPotentialColliders<ContactType::Async>, CPotentialColliders<ContactType::Sync>,
                                     CContactCorrespondence<ContactType::Async>,
                                     CContactCorrespondence<ContactType::Sync>,
                                     CActiveCollisions<ContactType::Async, TimeStep::Current>,
                                     CActiveCollisions<ContactType::Async, TimeStep::StageStart>,
                                     CActiveCollisions<ContactType::Sync, TimeStep::Current>,
                                     CActiveCollisions<ContactType::Sync, TimeStep::StageStart>,
                                     CCollJacs<CollRole::Colliding>>(e)));
        // The Jacobians are created for the colliding role alone; the collider role must stay
        // absent.
        EXPECT_FALSE(registry.all_of<CCollJacs<CollRole::Collider>>(e));
        ExpectFreshSamples<TimeStep::Current>(registry, e, n);
        ExpectFreshSamples<TimeStep::StageStart>(registry, e, n);
    }
}

TEST(DeformableContactComponents, ListenersSeeTheComponentsAddedBeforeTheirsOnly) {
    entt::registry registry;
    std::vector<std::string> seen;
    // when the stage-start samples arrive, the current ones are there and the collisions are not
    registry.on_construct<CContactSamples<TimeStep::StageStart>>().connect([&](entt::registry& r, entt::entity e) {
        // on_construct fires inside the emplace call, so the registry shows exactly what has been
        // added up to that moment. This is how the test observes order, which the finished entity
        // no longer reveals.
        seen.push_back(r.all_of<CContactSamples<TimeStep::Current>>(e) ? "current before" : "current missing");
        seen.push_back(r.all_of<CActiveCollisions<ContactType::Async, TimeStep::Current>>(e) ? "collisions before"
                                                                                             : "collisions after");
    });
    // the correspondences come after both sample records and before the collisions
    registry.on_construct<CContactCorrespondence<ContactType::Sync>>().connect([&](entt::registry& r, entt::entity e) {
        seen.push_back(r.all_of<CContactSamples<TimeStep::StageStart>, CContactCorrespondence<ContactType::Async>>(e) &&
                               !r.all_of<CActiveCollisions<ContactType::Async, TimeStep::Current>>(e)
                           ? "correspondences in order"
                           : "correspondences out of order");
    });
    deformable::EmplaceContactComponents(registry, registry.create(), 4);
    // The first listener pushes two strings and the second one, so three entries also prove that
    // each component was constructed once and that the stage-start samples came before the
    // synchronous correspondences.
    EXPECT_EQ(seen, (std::vector<std::string>{"current before", "collisions after", "correspondences in order"}));
}

TEST(ContactSamples, ASampleCountGivesZeroWeightsAndPositionsOnly) {
    const ContactSamples none(0);
    EXPECT_TRUE(none.weights.empty());
    EXPECT_EQ(none.GetNumSamples(), 0);
    const ContactSamples three(3);
    EXPECT_EQ(three.weights.size(), 3u);
    EXPECT_EQ(three.GetNumSamples(), 3);
    EXPECT_FALSE(three.normals.has_value());
}

// An actor of a three-node mesh (rest nodes (1, 2, 3), (0, 0, 0), (4, 5, 6)) with an empty
// Dirichlet set, pinned through `pinned` when it is given.
struct PinnedActor {
    entt::registry registry;
    // The registry must stay declared above e: members are initialised in declaration order and
    // this initialiser already calls into it.
    entt::entity e = registry.create();
    PinnedActor() {
        registry.emplace<CRootTransform>(e);
        registry.emplace<CSimplicialMesh>(e).mesh = std::make_shared<TriangularMesh>(
            std::vector<NdArray<float, 3>>{{1, 2, 3}, {0, 0, 0}, {4, 5, 6}}, std::vector<NdArray<int, 3>>{{0, 1, 2}});
        registry.emplace<CDirichletBC<float>>(e);
    }
    // node n pinned at world position p, DOFs 10n.., column values 7n..
    void Pin(int n, const NdArray<float, 3>& p) {
        // The component is created by the first Pin and extended by later ones, so an actor that
        // was never pinned has no CDofPositionsBC, and the order of the calls is the order in the
        // lists.
        CDofPositionsBC& bc = registry.get_or_emplace<CDofPositionsBC>(e);
        for (int a = 0; a < 3; ++a) {
            // The three index lists use different strides so that a mix-up between them is
            // visible: node 2 gives pose indices 6, 7, 8, DOFs 20, 21, 22 and column values 14,
            // 15, 16. For node 0 they coincide.
            bc.poseIndices.emplace_back(3 * n + a);
            bc.dofIndices.emplace_back(10 * n + a);
            bc.poseValues.emplace_back(p[a]);
            bc.colValueIndices.emplace_back(7 * n + a);
        }
    }
    void SetRoot(const Quaternion& q, const NdArray<float, 3>& t) {
        registry.get<CRootTransform>(e).worldFromLocal = TransformRT{q, t};
    }
    // The returned reference points at the component in the registry, so a later Update changes
    // what an earlier result shows.
    const CDirichletBC<float>& Update() {
        deformable::PreStepDeformableActorAsync(registry, e);
        return registry.get<CDirichletBC<float>>(e);
    }
};

template <typename T>
std::vector<T> V(const DynamicArray<T>& a) {
    return std::vector<T>(a.begin(), a.end());
}

bool AllEmpty(const CDirichletBC<float>& d) {
    return d.dofIndices.empty() && d.poseIndices.empty() && d.poseValues.empty() && d.colValueIndices.empty();
}

TEST(WorldDirichletConditions, TargetsBecomeLocalDisplacementsFromTheRestNodes) {
    // Sine and cosine of 45°, the half angle that a quaternion stores for a 90° turn.
    const float s = std::sqrt(0.5f);
    struct Case {
        const char* name;
        Quaternion rotation;
        NdArray<float, 3> translation;
        int node;
        NdArray<float, 3> target;
        NdArray<float, 3> value;
        float tolerance;  // rotations carry float rounding
    };
    // The first case subtracts directly: (1, 2, 4) - (1, 2, 3) = (0, 0, 1). In the last, rest node
    // (4, 5, 6) turned by 90° about z is (-5, 4, 6), and adding the translation gives the target
    // (-4, 4, 6), so the local displacement is zero.
    const Case cases[] = {
        {"identity", {0, 0, 0, 1}, {0, 0, 0}, 0, {1, 2, 4}, {0, 0, 1}, 0},
        // +90° about z: local x is world y; the world target (1, 1, 0) sits at local (1, 0, 0)
        {"turned and moved", {0, 0, s, s}, {1, 0, 0}, 1, {1, 1, 0}, {1, 0, 0}, 1e-6f},
        // the rest node carried by the root transform: no displacement
        {"rest in world", {0, 0, s, s}, {1, 0, 0}, 2, {-4, 4, 6}, {0, 0, 0}, 4e-6f},
    };
    for (const Case& c : cases) {
        PinnedActor actor;
        actor.SetRoot(c.rotation, c.translation);
        actor.Pin(c.node, c.target);
        const CDirichletBC<float>& d = actor.Update();
        ASSERT_EQ(d.poseValues.size(), 3u) << c.name;
        // With a tolerance of 0 this demands equality, which the identity case can meet because no
        // rotation rounding enters.
        for (size_t a = 0; a < 3; ++a) EXPECT_NEAR(d.poseValues[a], c.value[a], c.tolerance) << c.name << " " << a;
    }
}

TEST(WorldDirichletConditions, TwoPinnedNodesKeepTheirOrderAndIndexLists) {
    PinnedActor actor;
    // Node 2 is pinned before node 0 so that an implementation sorting by node would be caught.
    actor.Pin(2, {4, 5, 7});
    actor.Pin(0, {1, 2, 3});
    const CDirichletBC<float>& d = actor.Update();
    const CDofPositionsBC& bc = actor.registry.get<CDofPositionsBC>(actor.e);
    EXPECT_EQ(V(d.poseIndices), V(bc.poseIndices));
    EXPECT_EQ(V(d.dofIndices), V(bc.dofIndices));
    EXPECT_EQ(V(d.colValueIndices), V(bc.colValueIndices));
    // Target (4, 5, 7) less rest node (4, 5, 6) is (0, 0, 1), and node 0 is pinned where it rests,
    // so its triple is zero.
    EXPECT_EQ(V(d.poseValues), (std::vector<float>{0, 0, 1, 0, 0, 0}));
    // rebuilt from scratch on the next step: a removed condition leaves nothing behind
    actor.registry.remove<CDofPositionsBC>(actor.e);
    EXPECT_TRUE(AllEmpty(actor.Update()));
}

TEST(WorldDirichletConditions, NoTargetsLeaveTheConditionsEmpty) {
    PinnedActor actor;
    actor.Pin(0, {1, 2, 4});
    // This first update fills the conditions. Without it, a pre-step that returned early and
    // forgot to clear old values would still pass the check below.
    actor.Update();
    // present without pose entries: empty too, whatever the other lists hold
    CDofPositionsBC& bc = actor.registry.get<CDofPositionsBC>(actor.e);
    bc.poseIndices.clear();
    EXPECT_TRUE(AllEmpty(actor.Update()));
}

TEST(WorldDirichletConditions, BrokenListsAreChecksAndLeaveTheConditionsEmpty) {
    struct Case {
        const char* name;
        void (*edit)(CDofPositionsBC&);
        const char* message;
    };
    // Two pins give six entries per list before the edit. Lengths of 2 or 4 break the pairing
    // between lists or the triples; index 9 belongs to node 3 while the mesh ends at node 2, and
    // -3 would be node -1.
    const Case cases[] = {
        {"pose triple short", [](CDofPositionsBC& bc) { bc.poseIndices.resize(2); }, "Expected 3 DOFs per node"},
        {"values short", [](CDofPositionsBC& bc) { bc.poseValues.resize(2); }, ""},
        {"dofs short", [](CDofPositionsBC& bc) { bc.dofIndices.resize(2); }, ""},
        {"column values", [](CDofPositionsBC& bc) { bc.colValueIndices.resize(4, 0); }, ""},
        {"node past the mesh", [](CDofPositionsBC& bc) { bc.poseIndices[3] = 9; },
         "Pose index 9 of a pinned node is outside the mesh (3 nodes)."},
        {"negative index", [](CDofPositionsBC& bc) { bc.poseIndices[0] = -3; },
         "Pose index -3 of a pinned node is outside the mesh (3 nodes)."},
    };
    for (const Case& c : cases) {
        PinnedActor actor;
        actor.Pin(0, {1, 2, 4});
        // The second pin provides the entry at position 3 that one of the edits overwrites, so a
        // bad node is also tried behind a good one.
        actor.Pin(1, {0, 0, 1});
        c.edit(actor.registry.get<CDofPositionsBC>(actor.e));
        // The capture starts after the actor is built, so the messages compared below come from
        // the update.
        test::AssertCapture capture;
        EXPECT_TRUE(AllEmpty(actor.Update())) << c.name;
        EXPECT_EQ(capture.Messages(), std::vector<std::string>{c.message}) << c.name;
    }
}

TEST(WorldDirichletConditions, TheIslandPreStepRunsOnEverySoftAndShellActor) {
    PinnedActor soft;
    // a shell actor beside it, on the same mesh, with node 2 pinned at (5, 6, 7)
    const entt::entity second = soft.registry.create();
    soft.registry.emplace<CRootTransform>(second);
    soft.registry.emplace<CSimplicialMesh>(second).mesh = soft.registry.get<CSimplicialMesh>(soft.e).mesh;
    soft.registry.emplace<CDirichletBC<float>>(second);
    soft.Pin(0, {1, 2, 4});
    CDofPositionsBC& bc = soft.registry.emplace<CDofPositionsBC>(second);
    for (int a = 0; a < 3; ++a) {
        bc.poseIndices.emplace_back(6 + a);
        // No column value indices are added for this actor; the pre-step still has to produce its
        // pose values, so an empty list is accepted while one of the wrong length is not.
        bc.dofIndices.emplace_back(6 + a);
        bc.poseValues.emplace_back(a == 0 ? 5.0f : 5.0f + float(a));
    }
    CIslandDescendants descendants;
    // Each entity sits in just one list, so both results below are right only if the pre-step
    // walks the soft and the shell list.
    descendants.softActors = {soft.e};
    descendants.shellActors = {second};
    PreStepIslandAsync(soft.registry, descendants);
    EXPECT_EQ(V(soft.registry.get<CDirichletBC<float>>(soft.e).poseValues), (std::vector<float>{0, 0, 1}));
    // Target (5, 6, 7) less rest node (4, 5, 6).
    EXPECT_EQ(V(soft.registry.get<CDirichletBC<float>>(second).poseValues), (std::vector<float>{1, 1, 1}));
}

// The fixed order written out lane by lane: per 32-value block four accumulators combined as
// A + ((B + C) + D), then 8 at a time, lanes 4-7 onto 0-3, 2-3 onto 0-1, 1 onto 0, then the rest.
float LaneOrderRowSum(const std::vector<float>& v, size_t begin, size_t end) {
    const size_t n = end - begin;
    size_t i = 0;
    // The lanes start at zero, so rows shorter than 8 pass through the folding as 0 and are summed
    // by the last loop alone; an empty row returns 0.
    std::array<float, 8> s{};
    if (n >= 32) {
        std::array<std::array<float, 8>, 4> acc{};
        // A row of 71 takes two blocks here, has too few values left for a lane pass and adds the
        // last 7 singly. A row of 40 takes one block and one lane pass with nothing left over.
        for (; i + 32 <= n; i += 32)
            for (size_t b = 0; b < 4; ++b)
                for (size_t l = 0; l < 8; ++l) acc[b][l] += v[begin + i + 8 * b + l];
        // The brackets are part of the contract: float addition is not associative, so another
        // grouping can change the last bits and fail the bitwise comparison.
        for (size_t l = 0; l < 8; ++l) s[l] = acc[0][l] + ((acc[1][l] + acc[2][l]) + acc[3][l]);
    }
    for (; i + 8 <= n; i += 8)
        for (size_t l = 0; l < 8; ++l) s[l] += v[begin + i + l];
    for (size_t l = 0; l < 4; ++l) s[l] += s[l + 4];
    for (size_t l = 0; l < 2; ++l) s[l] += s[l + 2];
    float sum = s[0] + s[1];
    // The remainder is added after the folding, one value at a time, and not spread over the
    // lanes.
    for (; i < n; ++i) sum += v[begin + i];
    return sum;
}

DynamicArray<int> Ints(const std::vector<int>& v) { return DynamicArray<int>(v.begin(), v.end()); }

TEST(LumpedMassComponents, RowSumsOfTheMassComponentInTheFixedLaneOrder) {
    entt::registry registry;
    const entt::entity e = registry.create();
    // row lengths around every branch: empty, short, one lane pass, blocks and their remainders
    const std::vector<int> lengths = {0, 1, 7, 8, 9, 31, 32, 33, 40, 64, 71, 100};
    std::vector<int> offsets = {0};
    // Prefix sums: lengths 0, 1, 7 give offsets 0, 0, 1, 8, and row r covers offsets[r] up to but
    // not including offsets[r + 1].
    for (int n : lengths) offsets.push_back(offsets.back() + n);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> value(1e-3f, 3.0f);
    std::vector<float> values(size_t(offsets.back()));
    for (float& v : values) v = value(rng);
    CFullSparsityPattern& pattern = registry.emplace<CFullSparsityPattern>(e);
    // The cast assigns just the graph part of the component. No column numbers are filled in,
    // because a row sum depends on the offsets and the values; the column array only has to match
    // the values in length.
    static_cast<Graph<int, int, DynamicArray>&>(pattern) = Graph<int, int, DynamicArray>(
        DynamicArray<int>(offsets.begin(), offsets.end()), DynamicArray<int>(values.size()));
    CMassMatrix& mass = registry.emplace<CMassMatrix>(e);
    mass.values = DynamicArray<float>(values.begin(), values.end());
    CLumpedMassMatrix& lumped = registry.emplace<CLumpedMassMatrix>(e);
    // A wrong size and a negative filler make leftovers visible: the result must grow to 12 rows,
    // and row 0, which is empty, must read 0 and not -1.
    lumped.resize(2, -1.0f);
    deformable::ComputeLumpedMassMatrix(pattern, mass, lumped);
    ASSERT_EQ(lumped.size(), lengths.size());
    for (size_t r = 0; r < lengths.size(); ++r) {
        const float expected = LaneOrderRowSum(values, size_t(offsets[r]), size_t(offsets[r + 1]));
        // Comparing bit patterns asks for the same order of additions, not merely a close sum.
        EXPECT_EQ(std::bit_cast<uint32_t>(lumped[r]), std::bit_cast<uint32_t>(expected)) << "row " << r;
        // A plain sum in double guards against both float versions sharing a mistake, such as a
        // skipped value. The tolerance grows with the sum because the rounding error does.
        double exact = 0;
        for (int k = offsets[r]; k < offsets[r + 1]; ++k) exact += values[size_t(k)];
        EXPECT_NEAR(lumped[r], exact, 1e-5 * (1 + exact)) << "row " << r;
    }
    // forty tenths: the block order gives 4 exactly
    static_cast<Graph<int, int, DynamicArray>&>(pattern) =
        Graph<int, int, DynamicArray>(Ints({0, 40}), DynamicArray<int>(40));
    mass.values = std::vector<float>(40, 0.1f);
    deformable::ComputeLumpedMassMatrix(pattern, mass, lumped);
    ASSERT_EQ(lumped.size(), 1u);
    // Each of the eight lanes collects five tenths, four from the block and one from the lane
    // pass, and reaches 0.5; the three folds double that to 1, 2 and 4.
    EXPECT_EQ(lumped[0], 4.0f);
}

TEST(LumpedMassComponents, AMassOffThePatternIsACheckAndLeavesNoRows) {
    CFullSparsityPattern pattern;
    // Two rows of two entries and one entry: 1 + 2 = 3 and 4.
    static_cast<Graph<int, int, DynamicArray>&>(pattern) =
        Graph<int, int, DynamicArray>(Ints({0, 2, 3}), DynamicArray<int>(3));
    CMassMatrix mass;
    mass.values = std::vector<float>{1.0f, 2.0f, 4.0f};
    CLumpedMassMatrix lumped;
    deformable::ComputeLumpedMassMatrix(pattern, mass, lumped);
    EXPECT_EQ(std::vector<float>(lumped.begin(), lumped.end()), (std::vector<float>{3, 4}));
    // Two values now face three pattern entries. The rows from the successful call are still in
    // lumped, so the empty result below shows that the failing call clears them.
    mass.values.resize(2);
    test::AssertCapture capture;
    deformable::ComputeLumpedMassMatrix(pattern, mass, lumped);
    EXPECT_TRUE(lumped.empty());
    EXPECT_EQ(capture.Messages(),
              std::vector<std::string>{
                  "Mass matrix values size must match the number of non-zeros in the sparsity pattern."});
}

}  // namespace tavik_deformable_test
}  // namespace tavik
