// The experimental actor functions that select nodes by position and sum contact forces.
#include "physics/soft/soft_fixtures.h"
#include "support/context_fixtures.h"

#include <tavik/actor.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace tavik {
namespace tavik_actor_experimental_test {

// Both helpers report a failed creation with EXPECT, not ASSERT, so a test goes on with whatever
// pointer the scene returned. The actors are created in the scene that SceneFixture supplies.
class ActorExperimental : public test::SceneFixture {
protected:
    // Builds the soft cube with 27 nodes, three along each edge. Without an argument its local
    // frame coincides with the world frame.
    Actor* SoftCube(const TransformRT& root = {}) {
        SoftActorParams params;
        params.shape = test::Register(*static_cast<ContextImpl*>(context), test::CubeShape(2));
        params.worldFromLocal = root;
        Error error;
        Actor* actor = scene->CreateSoftActor(params, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        return actor;
    }
    // The box has half extents of 0.5 and is centred on its frame, so y is the height of the
    // centre: the cube spans y - 0.5 to y + 0.5.
    Actor* RigidCube(float y, bool isStatic = false) {
        RigidActorParams params;
        params.shape = test::Register(*static_cast<ContextImpl*>(context),
                                      test::MeshShape(*test::BoxSurface({0.5f, 0.5f, 0.5f})));
        params.colliderType = ColliderType::Mesh;
        params.isStatic = isStatic;
        params.worldFromLocal.translation = {0, y, 0};
        Error error;
        Actor* actor = scene->CreateRigidActor(params, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        return actor;
    }
};

TEST_F(ActorExperimental, ConstrainNodesByPositionSeesThePlacedNodes) {
    TransformRT root;
    root.translation = {10, 0, 0};
    // The components run x, y, z, w, and sin 45° = cos 45° = √0.5. A local point (0, y, z) turns
    // to (-y, 0, z), and the translation then takes it to (10 - y, 0, z).
    root.rotation = {0, 0, std::sqrt(0.5f), std::sqrt(0.5f)};  // a quarter turn about z
    Actor* cube = SoftCube(root);
    std::vector<int32_t> seen;
    Error error;
    // the unit cube's face x = 0 turns into the face y = 0 at x in [9, 10]
    experimental::ConstrainNodesByPosition(
        cube,
        [&](int32_t node, NdArray<float, 3> p) {
            // Recording happens before the test of the position, so seen holds every node offered
            // and not just the selected ones. The tolerance absorbs the rounding of the rotated
            // coordinates.
            seen.push_back(node);
            return std::abs(p[1]) < 1e-5f;
        },
        error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    // One call for each of the 3 x 3 x 3 nodes; the loop below also requires ascending node order
    // starting at 0.
    EXPECT_EQ(seen.size(), 27u);
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], int32_t(i));
    const Span<const int32_t> dofs = cube->GetBoundaryConditionDofs();
    const Span<const float> values = cube->GetBoundaryConditionValues();
    // The selected face has 3 x 3 nodes with three DoFs each, 9 x 3 = 27. That this equals the
    // node count of the whole cube is a coincidence.
    ASSERT_EQ(dofs.size(), 27u);  // nine nodes
    // Three consecutive entries belong to one node, in the order x, y, z. The values are world
    // positions: in local coordinates the selected face has x = 0, which would miss the range 9 to
    // 10.
    for (size_t k = 0; k < dofs.size(); k += 3) {
        EXPECT_NEAR(values[k + 1], 0.0f, 1e-5f);
        EXPECT_GE(values[k], 9.0f - 1e-5f);
        EXPECT_LE(values[k], 10.0f + 1e-5f);
    }
    // nothing selected: nothing added, no error
    Actor* other = SoftCube();
    // error is still OK from the assertion above, so it can be passed on and shows the result of
    // this call alone.
    experimental::ConstrainNodesByPosition(other, [](int32_t, NdArray<float, 3>) { return false; }, error);
    EXPECT_TRUE(error.IsOK()) << error.message;
    EXPECT_TRUE(other->GetBoundaryConditionDofs().empty());
}

TEST_F(ActorExperimental, ConstrainNodesByPositionRefusals) {
    Actor* cube = SoftCube();
    Error sphereError;
    RigidActorParams ball;
    ball.isStatic = true;
    ball.shape = context->CreateSphereShape({0, 0, 0}, 0.5f, sphereError);
    Actor* sphere = scene->CreateRigidActor(ball, sphereError);
    ASSERT_TRUE(sphereError.IsOK()) << sphereError.message;
    const auto always = [](int32_t, NdArray<float, 3>) { return true; };
    struct Case {
        Actor* actor;
        bool callable;
        const char* message;
    };
    // Each case breaks one precondition and meets the others, so the message can be traced to a
    // single check. The sphere is a valid actor whose shape is analytic and has no mesh nodes to
    // select.
    for (const Case& k : {Case{nullptr, true, "Invalid actor"}, Case{cube, false, "The predicate must be callable"},
                          Case{sphere, true, "Cannot constrain nodes: actor reference shape has no mesh."}}) {
        Error error;
        // A default-constructed std::function is empty, and calling it would throw
        // std::bad_function_call; the second case therefore expects a refusal before any node is
        // visited.
        std::function<bool(int32_t, NdArray<float, 3>)> predicate;
        if (k.callable) predicate = always;
        experimental::ConstrainNodesByPosition(k.actor, predicate, error);
        EXPECT_STREQ(error.message, k.message);
    }
    EXPECT_TRUE(cube->GetBoundaryConditionDofs().empty());
}

TEST_F(ActorExperimental, ContactForceBatchSumsThePairs) {
    Error error;
    RigidActorParams ground;
    ground.isStatic = true;
    ground.shape = context->CreatePlaneShape({0, 1, 0}, 0, error);
    Actor* plane = scene->CreateRigidActor(ground, error);
    // The lower cube's base starts at 0.49888 - 0.5 = -0.00112, slightly inside the plane. The
    // centres are 0.9985 apart, so the cubes overlap by 0.0015 and both contacts exist from the
    // start.
    Actor* lower = RigidCube(0.49888f);
    Actor* upper = RigidCube(0.49888f + 0.9985f);
    for (Actor* cube : {lower, upper}) cube->RegisterQuery(QueryType::TotalContactForce, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    // 30 steps of 0.01 make 0.3 of simulated time for the stack to settle, which the comparison
    // with the static weights below depends on.
    for (int i = 0; i < 30; ++i) scene->Step(0.01);
    // Takes the length of each pair's force. The forces between the two cubes are opposite, so
    // adding them as vectors would cancel them, while their lengths add up.
    const auto magnitude = [&](const Actor* a, const Actor* b) {
        const NdArray<float, 3> f = a->GetContactForceFromActorWorld(b, error);
        return std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
    };
    const float expected = magnitude(lower, plane) + magnitude(lower, upper) + magnitude(upper, plane) +
                           magnitude(upper, lower);
    const Actor* actors[] = {lower, upper};
    // Two actors against three others give six pairs. Two of them pair a cube with itself, which
    // leaves the four terms of expected.
    const Actor* others[] = {plane, upper, lower};
    // the self pair (upper, upper) adds nothing
    const float sum = experimental::GetContactForceWorldBatch(actors, Span<const Actor* const>(others, 3), error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    EXPECT_NEAR(sum, expected, 1e-3f * expected);
    // With a weight of 9800 per cube, the plane carries 2 x 9800, the contact between the cubes
    // counts 9800 from each side, and upper against plane gives about 0. The total is 39200, with
    // 3% allowed.
    EXPECT_NEAR(sum, 2 * 9800.0f + 2 * 9800.0f, 0.03f * 4 * 9800.0f);

    const Actor* withNull[] = {lower, nullptr};
    // The valid first actor does not leave a partial sum behind: one null in the list makes the
    // whole result 0.
    EXPECT_EQ(experimental::GetContactForceWorldBatch(withNull, Span<const Actor* const>(others, 1), error), 0.0f);
    EXPECT_STREQ(error.message, "Invalid actor");
    Error empty;
    // With no others there are no pairs to visit, yet the null actor is still refused, so the
    // actors are checked independently of the pairs.
    EXPECT_EQ(experimental::GetContactForceWorldBatch(withNull, {}, empty), 0.0f);
    EXPECT_STREQ(empty.message, "Invalid actor");
    Error none;
    // An empty actor list is valid input and sums to 0 without an error.
    EXPECT_EQ(experimental::GetContactForceWorldBatch({}, Span<const Actor* const>(others, 1), none), 0.0f);
    EXPECT_TRUE(none.IsOK());
}

// The per-element material functions name themselves when refused, and take the elements as
// GetMesh counts them.
TEST_F(ActorExperimental, MaterialFieldRefusalsNameTheFieldFunctions) {
    constexpr const char* kIndex =
        "Element index should be greater than or equal to zero and smaller than the number of elements.";
    Actor* rigid = RigidCube(0);
    Actor* soft = SoftCube();
    const MeshDataView mesh = soft->GetMesh();
    // connectivity is a flat list of node indices with nodesPerElement entries per element, so the
    // division gives the element count.
    const int32_t elements = int32_t(mesh.connectivity.size()) / mesh.nodesPerElement;
    ASSERT_GT(elements, 0);
    struct Case {
        Actor* actor;
        int32_t element;
        const char* get;  // null: no error
        const char* set;
    };
    // The indices sit on both edges of the valid range: -1 and elements are the nearest invalid
    // ones, elements - 1 is the last valid one.
    for (const Case& c : {Case{rigid, 0, "GetSoftMaterialParamsField is only supported for soft actors.",
                               "SetSoftMaterialParamsField is only supported for soft actors."},
                          Case{soft, elements, kIndex, kIndex}, Case{soft, -1, kIndex, kIndex},
                          Case{soft, elements - 1, nullptr, nullptr}}) {
        SCOPED_TRACE(c.element);
        Error get;
        const SoftMaterialParams field = experimental::GetSoftMaterialParamsField(c.actor, c.element, get);
        // EXPECT_STREQ treats two null pointers as equal, so the accepted case also requires that
        // a successful call leaves message null.
        EXPECT_STREQ(get.message, c.get);
        if (c.get != nullptr) { EXPECT_EQ(field.type, SoftMaterialParams{}.type); }
        Error set;
        // An accepted element gets back the parameters just read from it, so the call writes
        // values the actor already holds. The separate Error keeps a refused get from hiding the
        // result of the set.
        experimental::SetSoftMaterialParamsField(c.actor, c.get != nullptr ? SoftMaterialParams{} : field, c.element,
                                                 set);
        EXPECT_STREQ(set.message, c.set);
    }
}

}  // namespace tavik_actor_experimental_test
}  // namespace tavik
