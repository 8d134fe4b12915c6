// User boundary conditions: the checks per actor kind with their messages and untouched records,
// the rigid pose conversion against the closed-form quaternion, permanent ranges through Clear,
// the column-value cache against a brute-force search, and rigid bodies held by their conditions.
#include <deformable/tavik_actor_boundary_conditions.h>
#include <world/tavik_discretization_components.h>
#include <world/tavik_common_components.h>
#include <world/tavik_differentiable_components.h>
#include <world/tavik_simulation.h>
#include <shape/tavik_shape.h>

#include <tavik/actor.h>
#include <tavik_core/geometry/triangular_mesh.h>

#include <support/closed_meshes.h>
#include <support/context_fixtures.h>
#include <support/log_capture.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace tavik {
namespace actor_boundary_conditions_test {

using Ints = std::vector<int>;
using Floats = std::vector<float>;

// The span points into the vector and owns nothing. Passing a temporary, as in S(Ints{0, 1, 2}),
// works because the temporary lives until the end of the full call expression; keeping such a span
// in a variable would leave it dangling.
Span<const int> S(const Ints& v) { return {v.data(), v.size()}; }
Span<const float> S(const Floats& v) { return {v.data(), v.size()}; }
// Copies into a std::vector so that a stored list can be compared directly with the expected
// literals, with gtest printing both sides on a mismatch.
template <typename T>
std::vector<T> V(const DynamicArray<T>& a) {
    return std::vector<T>(a.begin(), a.end());
}

// Offers two ways to get something to constrain. Kind assembles a bare entity from tags and the
// components the tests rely on, so the checks run without building a soft, shell or rod actor.
// Cube goes through the scene and gives a rigid actor that can also be stepped.
class BoundaryConditions : public test::SceneFixture {
protected:
    entt::registry& Registry() { return scene->GetRegistry(); }
    // An entity of a kind that supports conditions, with `n` DOFs and as many pose entries.
    template <typename... Tags>
    entt::entity Kind(int32_t n) {
        // The tags passed as template arguments decide which kind's rules apply. They can be
        // combined: a soft tag together with a ROM tag gives an entity that must be refused
        // although it is soft.
        const entt::entity e = Registry().create();
        (Registry().emplace<Tags>(e), ...);
        Registry().emplace<CActorDofInfo>(e, CActorDofInfo{n, n});
        Registry().emplace<CDirichletBC<float>>(e);
        // Starts out with a default transform; the constrained-node test later overwrites it to
        // see the nodes move with it.
        Registry().emplace<CRootTransform>(e);
        return e;
    }
    Actor* Cube(NdArray<float, 3> at) {
        RigidActorParams params;
        params.shape = test::Register(*static_cast<ContextImpl*>(context),
                                      test::MeshShape(*test::BoxSurface({0.5f, 0.5f, 0.5f})));
        params.worldFromLocal.translation = at;
        Error error;
        Actor* actor = scene->CreateRigidActor(params, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        return actor;
    }
    // Takes the low 32 bits of the handle value as the entity; the cast drops anything above them.
    entt::entity Entity(const Actor* actor) { return entt::entity(uint32_t(actor->GetHandle().value)); }
    // Reduces one call to a string: empty when accepted, otherwise the refusal's text. Each call
    // gets a fresh Error, so a refusal in one table row cannot carry over into the next.
    std::string Add(entt::entity e, const Ints& dofs, const Floats& values, bool permanent = false) {
        Error error;
        AddDofBoundaryConditions(Registry(), e, S(dofs), S(values), permanent, error);
        return error.IsOK() ? "" : error.message;
    }
};

// Runs a table of DOF lists against four entities with 12 DOFs each. Soft and shell lists are read
// as four nodes of three. Rod lists are read in groups of four, three displacements and then a
// twist, which puts the twists at 3, 7 and 11.
TEST_F(BoundaryConditions, EachKindChecksItsDofs) {
    const entt::entity soft = Kind<TagSoftActor>(12);
    const entt::entity shell = Kind<TagShellActor>(12);
    const entt::entity rod = Kind<TagRodActor>(12);
    // more DOFs than its mesh has coordinates: the pre-step reads the rest positions of the mesh
    const entt::entity meshed = Kind<TagSoftActor>(12);
    // Three vertices give nine coordinates, so DOFs 0 to 8 are accepted here even though the
    // entity declares 12. The tighter of the two limits is the one reported.
    Registry().emplace<CSimplicialMesh>(meshed).mesh = std::make_shared<TriangularMesh>(
        std::vector<NdArray<float, 3>>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, std::vector<NdArray<int, 3>>{{0, 1, 2}});
    // Given when the list length is not a multiple of three, as for {0, 1} or {0, 1, 2, 3}.
    const char* wholeNodes = "For soft and shell actors, you must specify all 3 DOFs for each node.";
    // Given when the length fits but a group does not run 3n, 3n + 1, 3n + 2: {4, 5, 6} starts in
    // the middle of node 1, and {3, 5, 4} is node 1 out of order. The nodes themselves may come in
    // any order, as {9, 10, 11, 0, 1, 2} shows.
    const char* inOrder = "For soft and shell actors, you must specify all 3 DOFs for each node, in order.";
    // Applies to NaN as well as to 0.5, so the comparison has to be one that NaN does not slip
    // through.
    const char* twist = "Twist degrees of freedom on rod actors may only be constrained to zero by boundary conditions";
    const char* rodNode =
        "Displacement boundary conditions on rod actor nodes must specify all displacement components of constrained "
        "node in order";
    // The expected messages also fix the order of the checks. {0, 1, 12} and {-1} would fail the
    // node rules too, yet the range error is the one reported.
    const struct {
        entt::entity e;
        Ints dofs;
        Floats values;
        const char* message;  // "" accepted
    } cases[] = {
        {soft, {3, 4, 5}, {1, 2, 3}, ""},
        {soft, {4, 5, 6}, {1, 2, 3}, inOrder},
        {soft, {0, 1}, {1, 2}, wholeNodes},
        {soft, {3, 5, 4}, {1, 2, 3}, inOrder},
        {shell, {9, 10, 11, 0, 1, 2}, {1, 2, 3, 4, 5, 6}, ""},
        {shell, {0, 1, 2, 3}, {1, 2, 3, 4}, wholeNodes},
        {rod, {3}, {0}, ""},
        {rod, {3}, {0.5f}, twist},
        {rod, {3}, {NAN}, twist},
        {rod, {4, 5, 6}, {1, 2, 3}, ""},
        {rod, {0, 1, 3}, {1, 2, 0}, rodNode},
        {rod, {8, 9}, {1, 2}, rodNode},
        {rod, {11, 0, 1, 2, 7}, {0, 1, 2, 3, 0}, ""},
        {soft, {0, 1, 12}, {1, 2, 3}, "Dof index out-of-range: DoF 12; the actor's DoFs are 0 to 11."},
        {soft, {-1}, {1}, "Dof index out-of-range: DoF -1; the actor's DoFs are 0 to 11."},
        {soft, {0, 1, 2}, {1, 2}, "Array size mismatch"},
        {meshed, {6, 7, 8}, {1, 2, 3}, ""},
        {meshed, {0, 1, 2, 9, 10, 11}, {1, 2, 3, 4, 5, 6}, "Dof index out-of-range: DoF 9; the actor's DoFs are 0 to 8."},
    };
    for (const auto& c : cases) {
        // The entities are shared between rows, so the record of an earlier accepted row must go
        // first. Without this the null check after a refusal would find old data, and accepted
        // entries would pile up.
        Registry().remove<CDofPositionsBC>(c.e);
        EXPECT_EQ(Add(c.e, c.dofs, c.values), c.message) << testing::PrintToString(c.dofs);
        const CDofPositionsBC* bc = Registry().try_get<CDofPositionsBC>(c.e);
        if (*c.message != 0) {
            EXPECT_EQ(bc, nullptr) << testing::PrintToString(c.dofs);
            continue;
        }
        // An assertion rather than an expectation, because the lines below dereference the
        // pointer.
        ASSERT_NE(bc, nullptr);
        // the pose entries of these kinds are the DOF entries
        EXPECT_EQ(V(bc->dofIndices), c.dofs);
        EXPECT_EQ(V(bc->poseIndices), c.dofs);
        EXPECT_EQ(V(bc->dofValues), c.values);
        EXPECT_EQ(V(bc->poseValues), c.values);
    }
}

// These refusals depend on the entity or the scene, not on the list. Each entity gets the same
// well-formed list {0, 1, 2} with zero values, so the message can be traced to what the entity
// carries or lacks.
TEST_F(BoundaryConditions, RefusalsOfTheActorAndSceneComeFirst) {
    const entt::entity bare = Registry().create();
    const entt::entity unsupported = Registry().create();
    // Has DOFs but no kind tag, which gets it past the component check and on to the check of the
    // actor type.
    Registry().emplace<CActorDofInfo>(unsupported, CActorDofInfo{3, 3});
    const entt::entity rom = Kind<TagSoftActor, TagRomActor>(3);
    const entt::entity nested = Kind<TagSoftActor, TagSoftSkinnedActor>(3);
    const entt::entity soft = Kind<TagSoftActor>(3);
    const struct {
        entt::entity e;
        const char* message;
    } cases[] = {
        {bare, "CActorDofInfo component not found"},
        {unsupported, "This type of actor does not support boundary conditions."},
        {rom, "ROM actors do not yet support boundary conditions yet."},
        {nested, "Boundary condition setters are not supported for nested soft actors."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Add(c.e, {0, 1, 2}, {0, 0, 0}), c.message);
        EXPECT_FALSE(Registry().all_of<CDofPositionsBC>(c.e));
    }
    // The tag lives in the registry's context and so applies to the whole scene: the soft entity,
    // which has none of the refusing tags above, is now turned down.
    Registry().ctx().emplace<TagDifferentiableScene>();
    EXPECT_EQ(Add(soft, {0, 1, 2}, {0, 0, 0}),
              "Dirichlet boundary conditions are not supported in differentiable scenes.");
    EXPECT_FALSE(Registry().all_of<CDofPositionsBC>(soft));

    Error earlier;
    earlier.SetFirstError("earlier", __FILE__, __LINE__);
    // The scene tag is lifted before the next call so that it cannot be the cause of a refusal.
    // What remains is the error set beforehand: the call must keep its text and leave the entity
    // without a record.
    Registry().ctx().erase<TagDifferentiableScene>();
    AddDofBoundaryConditions(Registry(), soft, {}, {}, false, earlier);
    EXPECT_STREQ(earlier.message, "earlier");
    EXPECT_FALSE(Registry().all_of<CDofPositionsBC>(soft));
}

// A rigid body has six DOFs but seven pose entries. Translations 0 to 2 map one to one, while the
// rotation vector in DOFs 3 to 5 becomes a quaternion in entries 3 to 6, stored x, y, z, w. {1, 3,
// 4, 5} therefore gives four DOF entries and five pose entries. A quaternion needs the whole
// vector, which is why a partial rotation is refused.
TEST_F(BoundaryConditions, RigidDofsBecomePoseEntries) {
    const entt::entity cube = Entity(Cube({0, 0, 0}));
    // Half of this angle is pi/4, so the expected z and w of the quaternion are both about 0.7071.
    const float quarterTurn = 3.14159265f / 2;
    const struct {
        Ints dofs;
        Floats values;
        const char* message;
        Ints poseIndices;
        Floats poseValues;
    } cases[] = {
        {{0, 1, 2}, {1, 2, 3}, "", {0, 1, 2}, {1, 2, 3}},
        {{3, 4, 5}, {0, 0, 0}, "", {3, 4, 5, 6}, {0, 0, 0, 1}},
        // a quarter turn about z: (0, 0, sin(pi/4), cos(pi/4))
        {{1, 3, 4, 5}, {7, 0, 0, quarterTurn}, "", {1, 3, 4, 5, 6}, {7, 0, 0, std::sin(quarterTurn / 2), std::cos(quarterTurn / 2)}},
        // below the threshold, the first-order (r/2, 1), not normalized
        {{3, 4, 5}, {1e-10f, 0, 0}, "", {3, 4, 5, 6}, {0.5e-10f, 0, 0, 1}},
        {{3, 4}, {0, 0}, "Rotation BCs must be all or none.", {}, {}},
        {{5}, {0}, "Rotation BCs must be all or none.", {}, {}},
        {{2, 1}, {0, 0}, "Indices must be sorted", {}, {}},
        {{1, 1}, {0, 0}, "Indices must be sorted", {}, {}},
        {{6}, {0}, "Dof index out-of-range: DoF 6; the actor's DoFs are 0 to 5.", {}, {}},
    };
    // Sorted means strictly increasing within one call, since {1, 1} is refused like {2, 1}.
    // Repeating a DOF in a separate call is accepted, as the duplicates test shows.
    for (const auto& c : cases) {
        Registry().remove<CDofPositionsBC>(cube);
        EXPECT_EQ(Add(cube, c.dofs, c.values), c.message) << testing::PrintToString(c.dofs);
        const CDofPositionsBC* bc = Registry().try_get<CDofPositionsBC>(cube);
        if (*c.message != 0) {
            EXPECT_EQ(bc, nullptr);
            continue;
        }
        ASSERT_NE(bc, nullptr);
        EXPECT_EQ(V(bc->dofIndices), c.dofs);
        EXPECT_EQ(V(bc->dofValues), c.values);
        EXPECT_EQ(V(bc->poseIndices), c.poseIndices);
        // The sizes must agree before the loop, which indexes both lists by the same counter.
        ASSERT_EQ(bc->poseValues.size(), c.poseValues.size());
        // sine and cosine in double, stored as float: one rounding
        for (size_t i = 0; i < c.poseValues.size(); ++i)
            EXPECT_NEAR(bc->poseValues[i], c.poseValues[i], 1e-7f) << i;
    }
}

// The warning depends on the total number of entries, not on a search for repeats. Six entries on
// six DOFs are silent, twelve warn, and the thirteenth warns again because the total is still
// above six.
TEST_F(BoundaryConditions, DuplicatesAreAcceptedWithAWarningEachTime) {
    const entt::entity cube = Entity(Cube({0, 0, 0}));
    const std::string warning =
        "Boundary condition count exceeds the actor's degree-of-freedom count, indicating at least one DoF has duplicate "
        "boundary conditions. Duplicates increase the per-step cost. Consider calling ClearBoundaryConditions before "
        "re-adding.\n";
    test::LogCapture log;
    const Ints all = {0, 1, 2, 3, 4, 5};
    const Floats zeros(6, 0.0f);
    EXPECT_EQ(Add(cube, all, zeros), "");
    EXPECT_TRUE(log.Texts(LogChannel::Warning).empty());
    EXPECT_EQ(Add(cube, all, zeros), "");
    EXPECT_EQ(log.Texts(LogChannel::Warning), std::vector<std::string>{warning});
    EXPECT_EQ(Add(cube, {0}, {0}), "");
    EXPECT_EQ(log.Texts(LogChannel::Warning), (std::vector<std::string>{warning, warning}));
    // 6 + 6 + 1: duplicates are kept as separate entries, not merged or overwritten.
    EXPECT_EQ(Registry().get<CDofPositionsBC>(cube).dofIndices.size(), 13u);
}

// Mixes passing and permanent entries so that Clear has to close gaps. The lists begin as three
// passing entries, permanent DOFs 6 to 8 at positions 3 to 5, an empty range, three more passing
// entries, and permanent DOFs 9 to 11 at positions 9 to 11.
TEST_F(BoundaryConditions, ClearKeepsThePermanentEntries) {
    const entt::entity soft = Kind<TagSoftActor>(12);
    EXPECT_EQ(Add(soft, {0, 1, 2}, {1, 1, 1}), "");
    EXPECT_EQ(Add(soft, {6, 7, 8}, {2, 2, 2}, true), "");
    EXPECT_EQ(Add(soft, {}, {}, true), "");  // an empty permanent call still adds a range
    EXPECT_EQ(Add(soft, {3, 4, 5}, {3, 3, 3}), "");
    EXPECT_EQ(Add(soft, {9, 10, 11}, {4, 4, 4}, true), "");
    CDofPositionsBC& bc = Registry().get<CDofPositionsBC>(soft);
    ASSERT_EQ(bc.permanentRanges.size(), 3u);
    // A range start is a position in the entry lists, not a DOF number: the first permanent call
    // constrained DOF 6 but was stored behind three earlier entries.
    EXPECT_EQ(bc.permanentRanges[0].dofStart, 3);
    EXPECT_EQ(bc.permanentRanges[1].dofCount, 0);

    // Must compact all four lists alike and move the ranges with them; otherwise the ranges would
    // point at the wrong entries on the next Clear.
    bc.Clear();
    EXPECT_EQ(V(bc.dofIndices), (Ints{6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(V(bc.poseIndices), (Ints{6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(V(bc.dofValues), (Floats{2, 2, 2, 4, 4, 4}));
    EXPECT_EQ(V(bc.poseValues), (Floats{2, 2, 2, 4, 4, 4}));
    // The first range slides from 3 to 0, the empty one lands right behind it at 3, and the last
    // slides from 9 to 3. The empty range shares its start with the last one and is not dropped.
    const int32_t starts[] = {0, 3, 3};
    for (size_t r = 0; r < 3; ++r) {
        EXPECT_EQ(bc.permanentRanges[r].dofStart, starts[r]);
        EXPECT_EQ(bc.permanentRanges[r].poseStart, starts[r]);
        EXPECT_EQ(bc.permanentRanges[r].dofCount, r == 1 ? 0 : 3);
    }
    // nothing but permanent entries: a second Clear changes nothing
    bc.Clear();
    EXPECT_EQ(V(bc.dofIndices), (Ints{6, 7, 8, 9, 10, 11}));

    // With no ranges left nothing marks the entries as permanent, so the following Clear empties
    // the lists.
    bc.permanentRanges.clear();
    bc.Clear();
    EXPECT_TRUE(bc.dofIndices.empty());
    EXPECT_TRUE(bc.poseValues.empty());
}

// The node forms expand node n into DOFs 3n, 3n + 1 and 3n + 2 and keep the caller's node order,
// so {2, 0} is stored as 6, 7, 8, 0, 1, 2. Nine DOFs make three nodes, hence the limit 2 in the
// messages.
TEST_F(BoundaryConditions, NodeFormsAreForSoftAndShellActors) {
    const entt::entity soft = Kind<TagSoftActor>(9);
    const entt::entity cube = Entity(Cube({0, 0, 0}));
    Error error;
    AddNodeBoundaryConditions(Registry(), soft, S(Ints{2, 0}), S(Floats{1, 2, 3, 4, 5, 6}), false, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    EXPECT_EQ(V(Registry().get<CDofPositionsBC>(soft).dofIndices), (Ints{6, 7, 8, 0, 1, 2}));

    Error mismatch;
    AddNodeBoundaryConditions(Registry(), soft, S(Ints{1}), S(Floats{1, 2}), false, mismatch);
    EXPECT_STREQ(mismatch.message, "Array size mismatch");
    Error huge;
    // Three times 2^30 is 3221225472, beyond the largest 32-bit int, 2147483647. The node has to
    // be checked before it is multiplied in int, or the overflow could hide that it is out of
    // range.
    AddNodeBoundaryConditions(Registry(), soft, S(Ints{1 << 30}), S(Floats{1, 2, 3}), false, huge);
    // counted in nodes, as the caller counted
    EXPECT_STREQ(huge.message, "Dof index out-of-range: node 1073741824; the actor's nodes are 0 to 2.");
    Error pastTheEnd;
    AddNodeBoundaryConditions(Registry(), soft, S(Ints{0, 3}), S(Floats{1, 2, 3, 4, 5, 6}), false, pastTheEnd);
    EXPECT_STREQ(pastTheEnd.message, "Dof index out-of-range: node 3; the actor's nodes are 0 to 2.");
    // Still the six entries of the first call. The list {0, 3} began with a valid node, yet
    // nothing of it was stored: a refused call adds nothing at all.
    EXPECT_EQ(Registry().get<CDofPositionsBC>(soft).dofIndices.size(), 6u);

    Error rigid;
    AddNodeBoundaryConditions(Registry(), cube, S(Ints{0}), S(Floats{1, 2, 3}), false, rigid);
    EXPECT_STREQ(rigid.message, "This function is only supported by soft and shell actors. For other types of actors, "
                                "use AddBoundaryConditionDofsWorld.");
    Error constrained;
    AddConstrainedNodeBoundaryConditions(Registry(), cube, false, constrained);
    EXPECT_STREQ(constrained.message, "This function is only supported by soft and shell actors.");
}

// Walks one shell entity through the refusals and then the accepted case by swapping its shape
// component, so the rows depend on their order.
TEST_F(BoundaryConditions, ConstrainedNodesArePlacedByTheRootTransform) {
    const auto surface = test::BoxSurface({0.5f, 0.5f, 0.5f});
    // Builds a shape around a fresh copy of the box mesh, because the shape takes ownership of the
    // mesh and the constrained nodes it is given. The original surface stays available for the
    // expected positions below.
    const auto shape = [&](Ints nodes) {
        auto constrained = std::make_unique<ConstrainedNodesData>();
        constrained->nodes.append(nodes.begin(), nodes.end());
        std::vector<NdArray<float, 3>> x(surface->GetCoordinates().begin(), surface->GetCoordinates().end());
        std::vector<NdArray<int, 3>> triangles;
        for (int t = 0; t < surface->GetNumElements(); ++t) triangles.push_back(surface->GetTriangle(t));
        return std::make_shared<TriangularMeshShape>(std::make_unique<TriangularMesh>(x, triangles), nullptr,
                                                     std::move(constrained), nullptr, nullptr, nullptr, nullptr);
    };
    const entt::entity shell = Kind<TagShellActor>(3 * int32_t(surface->GetCoordinates().size()));
    const auto run = [&](bool permanent) {
        Error error;
        AddConstrainedNodeBoundaryConditions(Registry(), shell, permanent, error);
        return std::string(error.IsOK() ? "" : error.message);
    };
    EXPECT_EQ(run(false), "CShape component not found");
    Registry().emplace<CShape>(shell).shape = test::MakeSphere();
    EXPECT_EQ(run(false), "This function requires a tetrahedral or triangular mesh.");
    Registry().get<CShape>(shell).shape = shape({});
    // No constrained nodes is a success that leaves no record behind, even when permanent is
    // requested.
    EXPECT_EQ(run(true), "");
    EXPECT_FALSE(Registry().all_of<CDofPositionsBC>(shell));

    // a quarter turn about z, then a shift: (x, y, z) goes to (-y + 1, x + 2, z + 3)
    const float s = std::sqrt(0.5f);
    // The rotation is (0, 0, sin(pi/4), cos(pi/4)), and both of these equal the square root of one
    // half.
    Registry().get<CRootTransform>(shell).worldFromLocal = TransformRT{{0, 0, s, s}, {1, 2, 3}};
    Registry().get<CShape>(shell).shape = shape({2, 0});
    EXPECT_EQ(run(true), "");
    const CDofPositionsBC& bc = Registry().get<CDofPositionsBC>(shell);
    EXPECT_EQ(V(bc.dofIndices), (Ints{6, 7, 8, 0, 1, 2}));
    ASSERT_EQ(bc.permanentRanges.size(), 1u);
    for (int k = 0; k < 2; ++k) {
        // Follows the node list {2, 0}: the first three values belong to node 2, the next three to
        // node 0.
        const NdArray<float, 3> p = surface->GetCoordinates()[k == 0 ? 2 : 0];
        const float expected[3] = {-p[1] + 1, p[0] + 2, p[2] + 3};
        // one rotation in float: a few roundings of values near 1
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(bc.dofValues[size_t(3 * k + i)], expected[i], 1e-6f) << k << i;
    }
}

// The graph is stored by rows: offsets say where each row's targets begin. For a set of columns
// the cache receives the positions in the target list that hold one of them, so columns 3 and 2
// give 2 and 7 for the former, 5 for the latter, sorted to {2, 5, 7}. Columns 9 and -1 do not
// exist in the graph and add nothing.
TEST(AppendColValueIndexCache, FindsTheTransposedEntriesAndSortsThem) {
    // rows: 0 -> {0, 1, 3}, 1 -> {0, 1}, 2 -> {2}, 3 -> {0, 3}; row 2 lists no 0, so (2, 0) is absent
    DynamicArray<int> offsets;
    DynamicArray<int> targets;
    for (int o : {0, 3, 5, 6, 8}) offsets.emplace_back(o);
    for (int t : {0, 1, 3, 0, 1, 2, 0, 3}) targets.emplace_back(t);
    const Graph<int, int, DynamicArray> graph(std::move(offsets), std::move(targets));
    const struct {
        Ints indices;
        Ints appended;
    } cases[] = {
        {{}, {}},
        // column 0: rows 0, 1, 3 hold it at positions 0, 3, 6
        {{0}, {0, 3, 6}},
        {{3, 2}, {2, 5, 7}},
        {{1, 9, -1}, {1, 4}},
    };
    for (const auto& c : cases) {
        DynamicArray<int> cache;
        // An entry already in the cache must survive in front. At 99 it is larger than every
        // position that can be appended, so sorting the whole cache instead of the new part would
        // move it to the end and fail the comparison.
        cache.emplace_back(99);
        AppendColValueIndexCache(graph, S(c.indices), cache);
        Ints expected = {99};
        expected.insert(expected.end(), c.appended.begin(), c.appended.end());
        EXPECT_EQ(V(cache), expected) << testing::PrintToString(c.indices);
    }
}

// Holds one body by its translation and the other by its rotation, so each also shows that the
// DOFs left out stay free.
TEST_F(BoundaryConditions, RigidBodiesAreHeldThroughTheActor) {
    Actor* held = Cube({0, 10, 0});
    Actor* spinning = Cube({5, 10, 0});
    Error error;
    // The spin gives the rotation condition something to stop: without it the body would turn
    // about z during the steps.
    spinning->SetVelocity({0, 0, 0}, {0, 0, 2}, error);
    held->AddBoundaryConditionDofsWorld(S(Ints{0, 1, 2}), S(Floats{0, 10, 0}), error);
    spinning->AddBoundaryConditionDofsWorld(S(Ints{3, 4, 5}), S(Floats{0, 0, 0}), error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const Span<const int32_t> dofs = held->GetBoundaryConditionDofs();
    EXPECT_EQ(Ints(dofs.begin(), dofs.end()), (Ints{0, 1, 2}));
    for (int i = 0; i < 100; ++i) scene->Step(0.01);
    // the pose entries are written, not solved for: where they were put, up to the rounding of
    // the centre of mass's offset from the frame
    const NdArray<float, 3> at = held->GetRootTransform().translation;
    EXPECT_NEAR(at[0], 0, 1e-6f);
    EXPECT_NEAR(at[1], 10, 1e-5f);
    EXPECT_NEAR(at[2], 0, 1e-6f);
    // Compared exactly, without a tolerance: the zero rotation vector converts to the quaternion
    // (0, 0, 0, 1) and is written into the pose as it is.
    EXPECT_EQ(spinning->GetRootTransform().rotation, Quaternion{});
    EXPECT_NEAR(spinning->GetAngularVelocity(error)[2], 0, 1e-6f);
    // the unheld ones fall freely: 100 steps of backward Euler under 9.8 m/s^2
    EXPECT_LT(spinning->GetRootTransform().translation[1], 6);
}

// Conditions changed between steps take effect from the next one: a body released falls, a body
// caught stays where it was caught, and a body held throughout does not move.
TEST_F(BoundaryConditions, RigidConditionsChangedBetweenStepsTakeEffectNextStep) {
    Actor* released = Cube({0, 10, 0});
    Actor* caught = Cube({5, 10, 0});
    // The control: releasing one neighbour and catching another must not disturb the condition it
    // holds throughout.
    Actor* kept = Cube({10, 10, 0});
    Error error;
    released->AddBoundaryConditionDofsWorld(S(Ints{0, 1, 2}), S(Floats{0, 10, 0}), error);
    kept->AddBoundaryConditionDofsWorld(S(Ints{0, 1, 2}), S(Floats{10, 10, 0}), error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    for (int i = 0; i < 20; ++i) scene->Step(0.01);
    // Read after the first 20 steps because it becomes the target of the condition added below. By
    // then the body is moving down at about 1.96 m/s, so holding it also means stopping that
    // motion.
    const float caughtAt = caught->GetRootTransform().translation[1];
    EXPECT_NEAR(released->GetRootTransform().translation[1], 10, 1e-5f);
    EXPECT_LT(caughtAt, 9.9f);  // 0.2 s of falling: some 0.2 m
    released->ClearBoundaryConditions();
    // x and z repeat the starting position, from which a free fall does not move the body; the
    // height is the one just reached.
    caught->AddBoundaryConditionDofsWorld(S(Ints{0, 1, 2}), S(Floats{5, caughtAt, 0}), error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    for (int i = 0; i < 20; ++i) scene->Step(0.01);
    EXPECT_LT(released->GetRootTransform().translation[1], 9.9f);
    EXPECT_NEAR(caught->GetRootTransform().translation[1], caughtAt, 1e-5f);
    EXPECT_NEAR(kept->GetRootTransform().translation[1], 10, 1e-5f);
}

// The same rule as for the bare record, this time through the actor's own functions: the passing
// condition on DOF 1 goes, the permanent one on DOF 0 stays with its value.
TEST_F(BoundaryConditions, PermanentConditionsSurviveClearing) {
    Actor* cube = Cube({0, 0, 0});
    Error error;
    cube->AddPermanentBoundaryConditionDofsWorld(S(Ints{0}), S(Floats{1}), error);
    cube->AddBoundaryConditionDofsWorld(S(Ints{1}), S(Floats{2}), error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    cube->ClearBoundaryConditions();
    // The spans are fetched after the clear, since clearing rearranges the lists that such views
    // may point into.
    const Span<const int32_t> dofs = cube->GetBoundaryConditionDofs();
    const Span<const float> values = cube->GetBoundaryConditionValues();
    ASSERT_EQ(dofs.size(), 1u);
    EXPECT_EQ(dofs[0], 0);
    EXPECT_EQ(values[0], 1);
    // An actor that was never given a condition answers with an empty span.
    EXPECT_TRUE(Cube({3, 0, 0})->GetBoundaryConditionDofs().empty());
}

}  // namespace actor_boundary_conditions_test
}  // namespace tavik
