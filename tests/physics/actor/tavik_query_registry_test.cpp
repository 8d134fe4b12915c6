// Query registration on actors and bare entities: handles and their serial numbers, the support
// check's messages, the components each type holds with their reference counts, and cancelling.
#include <world/tavik_discretization_components.h>
#include <world/tavik_query_components.h>
#include <actor/tavik_query_registry.h>
#include <constraint/tavik_constraint.h>
#include <contact/tavik_contact_components.h>
#include <world/tavik_common_components.h>
#include <scene/tavik_context.h>
#include <scene/tavik_scene.h>

#include <tavik/actor.h>
#include <tavik/scene.h>

#include "physics/soft/soft_fixtures.h"
#include <support/assert_capture.h>
#include <support/closed_meshes.h>
#include <support/context_fixtures.h>
#include <support/log_capture.h>
#include <support/model_samples.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace tavik {
namespace query_registry_test {

// Exercises query registration through the actor's methods, through the scene and through the free
// functions in the query namespace. A registration draws a handle, checks that the entity supports
// the type and counts up the components the type needs; a cancel counts them down and removes
// those nobody holds any more. The fixture opens the scene's registry so that tests can read these
// counts directly. Some tests use whole rigid or soft actors, others bare entities carrying just
// the tags a check looks at. Expected handles are written as constants with the type in the upper
// 32 bits and the serial in the lower 32.
class QueryRegistryTest : public test::SceneFixture {
protected:
    entt::registry& Registry() { return scene->GetRegistry(); }
    static entt::entity EntityOf(const Actor* actor) {
        // The cast to uint32_t keeps the low 32 bits of the handle value, which give the entity.
        // The result has a meaning only in the registry of the scene that made the actor.
        return static_cast<entt::entity>(static_cast<uint32_t>(actor->GetHandle().value));
    }
    // A dynamic (or static) rigid cube with a mesh collider, so it has contact samples.
    Actor* Cube(bool isStatic = false) {
        RigidActorParams params;
        // The box corners lie at plus or minus 0.5 on each axis;
        // ComputeImmediatelyFillsNodeAndSurfaceQueries compares against that number.
        params.shape = test::Register(*static_cast<ContextImpl*>(context),
                                      test::MeshShape(*test::BoxSurface({0.5f, 0.5f, 0.5f})));
        params.colliderType = ColliderType::Mesh;
        params.isStatic = isStatic;
        Error error;
        Actor* actor = scene->CreateRigidActor(params, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        return actor;
    }
    template <typename T>
    int32_t Count(entt::entity e) {
        // An absent component reads as 0, and so would one left behind with a count of 0. Tests
        // that need to know it was removed therefore ask all_of or any_of instead.
        const T* c = Registry().try_get<T>(e);
        return c == nullptr ? 0 : c->referenceCount;
    }
};

// Masks off the type: 0x0000000B00000002 becomes 2.
constexpr QueryHandle Serial(QueryHandle h) { return h & 0xffffffffu; }

TEST_F(QueryRegistryTest, HandlesCarryTheTypeAndPerSceneSerials) {
    Actor* cube = Cube();
    Error error;
    EXPECT_EQ(cube->RegisterQuery(QueryType::NodeContactForces, error), 0x0000000800000001u);
    EXPECT_TRUE(error.IsOK()) << error.message;
    // The serial goes on to 2 although the type differs, so one counter serves all types of the
    // scene.
    EXPECT_EQ(cube->RegisterQuery(QueryType::SdfDistances, error), 0x0000000B00000002u);

    // A refused type uses up a serial; a call with an error already set draws none.
    EXPECT_EQ(cube->RegisterQuery(QueryType::NodePositions, error), 0u);
    EXPECT_STREQ(error.message, "QueryType::NodePositions is only supported for soft and shell actors.");
    // The error still holds the refusal from the call before, so this supported type is turned
    // down as well.
    EXPECT_EQ(cube->RegisterQuery(QueryType::SdfDistances, error), 0u);
    Error fresh;
    // Serials 1 and 2 were registered and 3 went to the refused NodePositions. The call with the
    // error already set took none, which makes this one 4.
    EXPECT_EQ(Serial(cube->RegisterQuery(QueryType::SdfDistances, fresh)), 4u);

    // The scene hands out serials too; another scene counts from 1.
    EXPECT_EQ(scene->NewQueryHandle(QueryType::ContactPoints), 0x0000000600000005u);
    auto* other = static_cast<SceneImpl*>(context->CreateScene("other"));
    EXPECT_EQ(other->NewQueryHandle(QueryType::ElasticEnergy), 0x0000000700000001u);
}

// The scene registers under a handle drawn earlier, as an asynchronous scene does for a handle it
// drew on the application's thread.
TEST_F(QueryRegistryTest, TheSceneRegistersUnderAHandleDrawnEarlier) {
    Actor* cube = Cube();
    // Drawing a handle registers nothing; the component count rises only with RegisterActorQuery
    // below.
    const QueryHandle handle = scene->NewQueryHandle(QueryType::ContactPoints);
    EXPECT_EQ(Serial(handle), 1u);
    Error error;
    scene->RegisterActorQuery(cube, handle, false, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    // Checks the very handle passed in, which shows that the scene kept it and did not draw
    // another.
    query::ValidateQueryHandle(Registry(), EntityOf(cube), handle, error);
    EXPECT_TRUE(error.IsOK()) << error.message;
    EXPECT_EQ(Count<CQueryContactPoints>(EntityOf(cube)), 1);

    // both refusals are checked and the first is kept
    Error refused;
    scene->RegisterActorQuery(nullptr, 0, false, refused);
    EXPECT_STREQ(refused.message, "Invalid Actor");
    Error zero;
    scene->RegisterActorQuery(cube, 0, false, zero);
    EXPECT_STREQ(zero.message, "Invalid QueryHandle");
    auto* other = static_cast<SceneImpl*>(context->CreateScene("other"));
    Error foreign;
    // The handle is valid for the other scene, but the cube belongs to the first one. The call has
    // to fail on the actor and leave the cube's own components alone, as the count of 0 confirms.
    other->RegisterActorQuery(cube, other->NewQueryHandle(QueryType::SdfDistances), false, foreign);
    EXPECT_STREQ(foreign.message, "Invalid ActorHandle.");
    EXPECT_EQ(Count<CQuerySdfDistances>(EntityOf(cube)), 0);
}

TEST_F(QueryRegistryTest, ExhaustedSerialsAreAnErrorNotARepeatedHandle) {
    Actor* cube = Cube();
    // The counter holds the last serial handed out. One below the maximum leaves exactly one: the
    // next call gets 0xffffffff and the one after it must fail.
    Registry().ctx().find<CQueryHandleAllocator>()->counter->store(std::numeric_limits<uint32_t>::max() - 1);
    Error error;
    const QueryHandle last = cube->RegisterQuery(QueryType::SdfDistances, error);
    EXPECT_EQ(Serial(last), 0xffffffffu);
    EXPECT_EQ(cube->RegisterQuery(QueryType::SdfDistances, error), 0u);
    EXPECT_STREQ(error.message, "No query handles left in this scene.");
    // The scene's own call has to stay exhausted too. Wrapping round would repeat serials that may
    // still be registered.
    EXPECT_EQ(scene->NewQueryHandle(QueryType::SdfDistances), 0u);
    // Only the successful registration is counted; the failed one added no reference.
    EXPECT_EQ(Count<CQuerySdfDistances>(EntityOf(cube)), 1);
}

TEST_F(QueryRegistryTest, ContactQueriesShareTheActiveContactsTag) {
    Actor* cube = Cube();
    const entt::entity e = EntityOf(cube);
    Error error;
    const QueryHandle points = cube->RegisterQuery(QueryType::ContactPoints, error);
    const QueryHandle nodes = cube->RegisterQuery(QueryType::NodeContactForces, error);
    const QueryHandle total = cube->RegisterQuery(QueryType::TotalContactForce, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    // Each of the three types takes one reference on the shared tag, besides the one on its own
    // component.
    EXPECT_EQ(Count<TagQueryActiveContacts>(e), 3);
    EXPECT_EQ(Count<CQueryContactPoints>(e), 1);
    EXPECT_EQ(Registry().get<CActiveQuerySet>(e).handles.size(), 3u);

    cube->CancelQuery(points);
    // The second cancel of the same handle must do nothing. If it released again, the tag would
    // drop from 3 to 1 instead of 2, and the two remaining queries would lose it too early.
    cube->CancelQuery(points);
    EXPECT_EQ(Count<TagQueryActiveContacts>(e), 2);
    EXPECT_FALSE(Registry().all_of<CQueryContactPoints>(e));
    EXPECT_EQ(Count<CQueryNodeContactForces>(e), 1);

    cube->CancelQuery(nodes);
    cube->CancelQuery(total);
    // Handle 0 is what a failed registration returns, so cancelling it has to be harmless.
    cube->CancelQuery(0);
    EXPECT_FALSE((Registry().any_of<TagQueryActiveContacts, CQueryNodeContactForces, CQueryActorContactForces>(e)));
    // The set itself stays on the entity after the last cancel, only empty; get would not be valid
    // if it had been removed.
    EXPECT_TRUE(Registry().get<CActiveQuerySet>(e).handles.empty());
}

TEST_F(QueryRegistryTest, ValidateQueryHandleAcceptsOnlyLiveHandles) {
    Actor* cube = Cube();
    const entt::entity e = EntityOf(cube);
    Error error;
    const QueryHandle h = cube->RegisterQuery(QueryType::SdfDistances, error);
    query::ValidateQueryHandle(Registry(), e, h, error);
    EXPECT_TRUE(error.IsOK());
    // h + 1 has the same type as h and a serial not yet drawn, so a look at the type bits alone
    // could not reject it.
    for (QueryHandle bad : {QueryHandle{0}, h + 1}) {
        Error refused;
        query::ValidateQueryHandle(Registry(), e, bad, refused);
        EXPECT_STREQ(refused.message, "Invalid QueryHandle");
    }
    cube->CancelQuery(h);
    // The same handle passed above. Being cancelled is enough to make it invalid.
    query::ValidateQueryHandle(Registry(), e, h, error);
    EXPECT_STREQ(error.message, "Invalid QueryHandle");

    Error zero;
    // The overload that takes a ready handle skips the drawing step, so it has to reject 0 by
    // itself.
    query::RegisterQuery(Registry(), e, QueryHandle{0}, false, zero);
    EXPECT_STREQ(zero.message, "Invalid QueryHandle");
}

TEST_F(QueryRegistryTest, RegisteringAHandleTwiceFailsTheUniquenessCheck) {
    Actor* cube = Cube();
    const QueryHandle h = scene->NewQueryHandle(QueryType::SdfDistances);
    // Starts before the first registration, so the empty list checked after it proves that a
    // single use raises no message.
    test::AssertCapture asserts;
    Error error;
    query::RegisterQuery(Registry(), EntityOf(cube), h, false, error);
    EXPECT_TRUE(asserts.Messages().empty());
    query::RegisterQuery(Registry(), EntityOf(cube), h, false, error);
#ifndef NDEBUG
    // The uniqueness check reports only in builds without NDEBUG, hence the guard around the
    // comparison.
    EXPECT_EQ(asserts.Messages(), std::vector<std::string>{"QueryHandle not unique!"});
#endif
}

// One row of the support table. The kinds are plain function pointers, so that instances of Add
// and the hand-written AddEmbeddedVisualMesh fit in the same list; an empty list leaves the entity
// bare.
struct SupportCase {
    const char* name;
    std::vector<void (*)(entt::registry&, entt::entity)> kinds;
    QueryType type;
    const char* message;  // null: supported
};

template <typename T>
void Add(entt::registry& r, entt::entity e) {
    r.emplace<T>(e);
}

// A visual mesh whose one node follows simulation node 0.
void AddEmbeddedVisualMesh(entt::registry& r, entt::entity e) {
    const std::vector<int> indices = {0};
    const std::vector<float> weights = {1.0f};
    r.emplace<CVisualMesh>(e).embedding = std::make_shared<LinearMeshEmbedding>(
        1, Span<const int>(indices.data(), indices.size()), Span<const float>(weights.data(), weights.size()));
}

TEST_F(QueryRegistryTest, SupportCheckReportsTheFirstReason) {
    // Rows with two kinds also fix the order of the checks. The "rom gradient" entity carries
    // TagSoftActor, which would pass on its own, so the ROM reason has to be found first. The last
    // row sets the top bit of the type, which would turn negative if it were read as a signed
    // 32-bit number.
    const std::vector<SupportCase> cases = {
        {"soft nodes", {Add<TagSoftActor>}, QueryType::NodePositions, nullptr},
        {"shell nodes", {Add<TagShellActor>}, QueryType::NodePositions, nullptr},
        {"rigid nodes", {Add<TagRigidActor>}, QueryType::NodePositions,
         "QueryType::NodePositions is only supported for soft and shell actors."},
        {"rom gradient", {Add<TagRomActor>, Add<TagSoftActor>}, QueryType::ElementsDeformationGradient,
         "QueryType::ElementsDeformationGradient is not supported for ROM actors."},
        {"rigid gradient", {Add<TagRigidActor>}, QueryType::ElementsDeformationGradient,
         "Query only supported for soft actors."},
        {"soft gradient", {Add<TagSoftActor>}, QueryType::ElementsDeformationGradient, nullptr},
        {"no surface", {Add<TagSoftActor>}, QueryType::SurfaceNodeNormals,
         "Surface node queries are only supported for actors with a surface mesh."},
        {"surface", {Add<CSurfaceMesh>}, QueryType::SurfaceNodePositions, nullptr},
        {"rigid visual", {Add<CVisualMesh>, Add<TagRigidActor>}, QueryType::VisualNodeNormals, nullptr},
        {"soft visual without embedding", {Add<CVisualMesh>, Add<TagSoftActor>}, QueryType::VisualNodePositions,
         "Visual node queries are only supported for actors with a visual mesh. Deformable actors also require a "
         "visual mesh embedding."},
        {"soft visual with embedding", {AddEmbeddedVisualMesh, Add<TagSoftActor>}, QueryType::VisualNodeNormals, nullptr},
        {"static visual", {Add<CVisualMesh>, Add<TagStaticActor>}, QueryType::VisualNodePositions, nullptr},
        {"no samples", {Add<TagRigidActor>}, QueryType::ContactPoints,
         "Contact queries are only supported for actors with contact sample points."},
        {"samples", {Add<CContactSamples<TimeStep::Current>>}, QueryType::TotalContactForce, nullptr},
        {"rod node forces", {Add<TagRodActor>}, QueryType::NodeContactForces,
         "QueryType::NodeContactForces is not supported for rod actors."},
        {"rigid energy", {Add<TagRigidActor>}, QueryType::ElasticEnergy, "Query only supported for soft actors."},
        {"actor constraint force", {Add<TagRigidActor>}, QueryType::ConstraintForce,
         "QueryType::ConstraintForce is only supported for constraints."},
        {"constraint force", {Add<CConstraintInfo>}, QueryType::ConstraintForce, nullptr},
        {"controller force", {Add<TagArticulatedActor>}, QueryType::ArticulatedControllerForce,
         "QueryType::ArticulatedControllerForce is only supported for articulated actors with a pose controller."},
        {"sdf distances anywhere", {}, QueryType::SdfDistances, nullptr},
        {"type 13", {}, static_cast<QueryType>(13), "Unsupported query type."},
        {"type 2^31", {}, static_cast<QueryType>(0x80000000u), "Unsupported query type."},
    };
    for (const SupportCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new entity for each row, so that no tag from an earlier row can satisfy or spoil a
        // later check.
        const entt::entity e = Registry().create();
        for (auto add : c.kinds) add(Registry(), e);
        Error error;
        // This overload takes a type instead of a handle and draws the handle itself.
        const QueryHandle h = query::RegisterQuery(Registry(), e, c.type, false, error);
        if (c.message == nullptr) {
            EXPECT_TRUE(error.IsOK()) << error.message;
            EXPECT_EQ(GetQueryType(h), c.type);
        } else {
            EXPECT_STREQ(error.message, c.message);
            EXPECT_EQ(h, 0u);
            // A refusal must come before anything is attached: not even an empty set may be left
            // on the entity.
            EXPECT_FALSE(Registry().all_of<CActiveQuerySet>(e));
        }
    }
}

TEST_F(QueryRegistryTest, ActorReportsSupportWithoutChangingAnything) {
    Actor* cube = Cube();
    EXPECT_TRUE(cube->IsQuerySupported(QueryType::ContactPoints));
    EXPECT_FALSE(cube->IsQuerySupported(QueryType::NodePositions));
    EXPECT_FALSE(cube->IsQuerySupported(static_cast<QueryType>(13)));
    EXPECT_FALSE(Registry().all_of<CActiveQuerySet>(EntityOf(cube)));
    // Still serial 1: asking for support draws no handle, unlike a refused registration, which
    // uses one up.
    EXPECT_EQ(scene->NewQueryHandle(QueryType::SdfDistances), 0x0000000B00000001u);
}

// One row of expected reference counts, 0 standing for a component the type must not touch. The
// contact types are not listed here; ContactQueriesShareTheActiveContactsTag covers three of them.
struct HeldCase {
    const char* name;
    bool rigid;
    QueryType type;
    // The reference counts after registering the type once.
    int nodes, surface, surfaceNormals, visual, visualNormals, energy, gradient, sdf, constraint;
};

TEST_F(QueryRegistryTest, EachTypeHoldsItsComponents) {
    // Some types hold more than their own component. Surface normals also hold the surface
    // positions, and the visual query of a deformable entity also holds the node positions. The
    // rigid row asks for visual positions alone, yet both visual components are expected, and no
    // node positions.
    const std::vector<HeldCase> cases = {
        {"nodes", false, QueryType::NodePositions, 1, 0, 0, 0, 0, 0, 0, 0, 0},
        {"gradient", false, QueryType::ElementsDeformationGradient, 0, 0, 0, 0, 0, 0, 1, 0, 0},
        {"surface", false, QueryType::SurfaceNodePositions, 0, 1, 0, 0, 0, 0, 0, 0, 0},
        {"surface normals", false, QueryType::SurfaceNodeNormals, 0, 1, 1, 0, 0, 0, 0, 0, 0},
        {"soft visual", false, QueryType::VisualNodeNormals, 1, 0, 0, 1, 1, 0, 0, 0, 0},
        {"rigid visual", true, QueryType::VisualNodePositions, 0, 0, 0, 1, 1, 0, 0, 0, 0},
        {"energy", false, QueryType::ElasticEnergy, 0, 0, 0, 0, 0, 1, 0, 0, 0},
        {"sdf", false, QueryType::SdfDistances, 0, 0, 0, 0, 0, 0, 0, 1, 0},
        {"constraint", false, QueryType::ConstraintForce, 0, 0, 0, 0, 0, 0, 0, 0, 1},
    };
    for (const HeldCase& c : cases) {
        SCOPED_TRACE(c.name);
        const entt::entity e = Registry().create();
        // An entity without this tag is handled as deformable, which is why the "soft visual" row
        // needs no tag of its own.
        if (c.rigid) Add<TagRigidActor>(Registry(), e);
        // Called below the support check, so no handle, mesh or samples are needed. The fourth
        // argument chooses between adding a reference (true) and releasing one (false).
        query::AddRemoveOrRefComponentsForQuery(Registry(), e, c.type, true, false);
        EXPECT_EQ(Count<CQueryNodePositions>(e), c.nodes);
        EXPECT_EQ(Count<CQuerySurfaceNodePositions>(e), c.surface);
        EXPECT_EQ(Count<CQuerySurfaceNodeNormals>(e), c.surfaceNormals);
        EXPECT_EQ(Count<CQueryVisualNodePositions>(e), c.visual);
        EXPECT_EQ(Count<CQueryVisualNodeNormals>(e), c.visualNormals);
        EXPECT_EQ(Count<CQueryElasticEnergy>(e), c.energy);
        EXPECT_EQ(Count<CQueryElementsDeformationGradient>(e), c.gradient);
        EXPECT_EQ(Count<CQuerySdfDistances>(e), c.sdf);
        EXPECT_EQ(Count<CQueryConstraintForce>(e), c.constraint);
        query::AddRemoveOrRefComponentsForQuery(Registry(), e, c.type, false, false);
        // One release undoes one registration completely. any_of fails if even a single component
        // is left, which a count of 0 would not reveal.
        EXPECT_FALSE((Registry().any_of<CQueryNodePositions, CQuerySurfaceNodePositions, CQuerySurfaceNodeNormals,
                                        CQueryVisualNodePositions, CQueryVisualNodeNormals, CQueryElasticEnergy,
                                        CQueryElementsDeformationGradient, CQuerySdfDistances,
                                        CQueryConstraintForce>(e)));
    }
}

TEST_F(QueryRegistryTest, HoldersOfOneComponentKeepItUntilTheLastRelease) {
    const entt::entity e = Registry().create();
    Add<TagSoftActor>(Registry(), e);
    Add<CVisualMesh>(Registry(), e);
    Error error;
    const QueryHandle nodes = query::RegisterQuery(Registry(), e, QueryType::NodePositions, false, error);
    const QueryHandle again = query::RegisterQuery(Registry(), e, QueryType::NodePositions, false, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    // Two registrations of one type get separate handles, so each can be cancelled without ending
    // the other.
    EXPECT_NE(nodes, again);
    EXPECT_EQ(Count<CQueryNodePositions>(e), 2);
    // A marker standing in for a computed result. It is still there after the first cancel only if
    // the component was neither removed nor created anew.
    Registry().get<CQueryNodePositions>(e).positions.emplace_back(NdArray<float, 3>{1, 2, 3});

    query::CancelQuery(Registry(), e, nodes);
    ASSERT_EQ(Count<CQueryNodePositions>(e), 1);
    EXPECT_EQ(Registry().get<CQueryNodePositions>(e).positions.size(), 1u);
    query::CancelQuery(Registry(), e, again);
    EXPECT_FALSE(Registry().all_of<CQueryNodePositions>(e));
}

TEST_F(QueryRegistryTest, ComputeImmediatelyWarnsForTheTypesThatCannot) {
    Actor* dynamicCube = Cube();
    Actor* staticCube = Cube(true);
    // Created after the cubes, so that nothing logged while building them enters the counts below.
    test::LogCapture log;
    Error error;
    dynamicCube->RegisterQueryComputeImmediately(QueryType::ContactPoints, error);
    // This registration does not ask for an immediate result, so it must not warn. The two
    // expected warnings belong to the calls before and after it.
    dynamicCube->RegisterQuery(QueryType::TotalContactForce, error);
    // A static actor always asks for the result at once.
    staticCube->RegisterQuery(QueryType::SdfDistances, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const std::vector<std::string> warnings = log.Texts(LogChannel::Warning);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_NE(warnings[0].find("QueryType::ContactPoints does not support the 'computeImmediately' option. Ignoring."),
              std::string::npos);
    EXPECT_NE(warnings[1].find("QueryType::SdfDistances does not support the 'computeImmediately' option. Ignoring."),
              std::string::npos);

    const entt::entity e = Registry().create();
    // RegisterQuery would stop type 13 at the support check, so the call goes straight to the
    // lower function. That one has no Error parameter and reports through the log.
    query::AddRemoveOrRefComponentsForQuery(Registry(), e, static_cast<QueryType>(13), true, true);
    const std::vector<std::string> errors = log.Texts(LogChannel::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("Unsupported QueryType called in AddRemoveOrRefComponentsForQuery. Ignoring."),
              std::string::npos);
}

// Asked for at once, node and surface queries have their first result before any step: a static
// actor, which no step visits, always asks so. A query another handle already holds keeps the
// results it has.
TEST_F(QueryRegistryTest, ComputeImmediatelyFillsNodeAndSurfaceQueries) {
    Actor* staticCube = Cube(true);
    Error error;
    staticCube->RegisterQuery(QueryType::SurfaceNodeNormals, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    // Positions were never registered by themselves. They can be read because the normals query
    // holds the position component as well.
    const Span<const float> corners = staticCube->GetSurfaceNodePositions(error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    // Eight corners with three coordinates each.
    ASSERT_EQ(corners.size(), 24u);
    for (const float x : corners) EXPECT_EQ(std::abs(x), 0.5f);
    const Span<const float> normals = staticCube->GetSurfaceNodeNormals(error);
    ASSERT_EQ(normals.size(), 24u);
    // a unit normal pointing out of the box on every axis at its corner
    for (size_t k = 0; k < 24; k += 3) {
        const float length = std::sqrt(normals[k] * normals[k] + normals[k + 1] * normals[k + 1] +
                                       normals[k + 2] * normals[k + 2]);
        EXPECT_NEAR(length, 1.0f, 1e-5f) << k / 3;
        // A positive product means equal signs: at the corner (0.5, -0.5, 0.5) the normal must
        // have the signs (+, -, +).
        for (size_t c = 0; c < 3; ++c) EXPECT_GT(normals[k + c] * corners[k + c], 0.0f) << k / 3;
    }

    SoftActorParams params;
    params.shape = test::Register(*static_cast<ContextImpl*>(context), test::CubeShape(1));
    Actor* soft = scene->CreateSoftActor(params, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const entt::entity e = EntityOf(soft);
    soft->RegisterQueryComputeImmediately(QueryType::NodePositions, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const Span<const NdArray<float, 3>> rest = Registry().get<CSimplicialMesh>(e).mesh->GetCoordinates();
    const auto& positions = Registry().get<CQueryNodePositions>(e).positions;
    ASSERT_EQ(positions.size(), rest.size());
    // No step has run and the actor is still undeformed, so the positions equal the rest
    // coordinates exactly.
    for (size_t n = 0; n < rest.size(); ++n)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(positions[n][c], rest[n][c]);
    // A value the computation would not produce. The second registration finds the component
    // already held and only adds a reference; recomputing would put the rest position back.
    Registry().get<CQueryNodePositions>(e).positions[0] = {7, 7, 7};
    soft->RegisterQueryComputeImmediately(QueryType::NodePositions, error);
    EXPECT_EQ(Registry().get<CQueryNodePositions>(e).positions[0][0], 7.0f);
}

// The visual queries of a soft actor with an embedded visual mesh are placed at once: each visual
// node at the weighted sum of its tetrahedron's nodes, here its own rest position, with a unit
// normal; a second registration keeps what the first computed.
TEST_F(QueryRegistryTest, ComputeImmediatelyPlacesTheVisualMesh) {
    const ModelData model = test::TetWithVisualTriangle();
    const DynamicArray<float>& rest = model.visualMesh->coordinates;
    Error error;
    SoftActorParams params;
    params.shape = context->CreateModelShape(model, error);
    Actor* soft = scene->CreateSoftActor(params, error);
    ASSERT_TRUE(error.IsOK()) << error.message;

    // Only normals are requested, but this also fills the positions they are built from, so both
    // getters work afterwards.
    soft->RegisterQueryComputeImmediately(QueryType::VisualNodeNormals, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const Span<const float> positions = soft->GetVisualNodePositions(error);
    const Span<const float> normals = soft->GetVisualNodeNormals(error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    ASSERT_EQ(positions.size(), rest.size());
    for (size_t k = 0; k < rest.size(); ++k) EXPECT_NEAR(positions[k], rest[k], 1e-6f) << k;
    // the triangle lies in the plane z = 0.1: its normal is along z
    ASSERT_EQ(normals.size(), rest.size());
    for (size_t k = 0; k < rest.size(); k += 3) {
        // The absolute value accepts either direction along z, since the sign depends on the
        // winding of the triangle.
        EXPECT_NEAR(std::abs(normals[k + 2]), 1.0f, 1e-5f) << k / 3;
        EXPECT_NEAR(normals[k], 0.0f, 1e-5f) << k / 3;
    }

    Registry().get<CQueryVisualNodePositions>(EntityOf(soft)).positions[0] = {7, 7, 7};
    // Asks for positions this time, while the component is held by the earlier normals query. That
    // still counts as held, so the marker 7 has to survive a registration of the other type too.
    soft->RegisterQueryComputeImmediately(QueryType::VisualNodePositions, error);
    EXPECT_EQ(soft->GetVisualNodePositions(error)[0], 7.0f);
}

TEST(QueryComponentsTest, NodeContactForcesAccumulatePerNode) {
    CQueryNodeContactForces forces;
    // The force is shared out by the weights, and node 4 appears twice: it gets 0.5 + 0.25 = 0.75
    // of (1, 2, 3), that is (0.75, 1.5, 2.25). Node 7 gets 0.25 of this force and all of the next
    // one, (2.25, 0.5, 0.75).
    forces.AddContactForce({1, 2, 3}, {4, 7, 4}, {0.5f, 0.25f, 0.25f});
    forces.AddContactForce({2, 0, 0}, {7, 8, 9}, {1, 0, 0.5f});
    // Nodes 4, 7, 8 and 9. Node 8 has weight 0 in the second call and still gets an entry, which
    // the lookup with at() below relies on.
    ASSERT_EQ(forces.accumulator.size(), 4u);
    const auto expect = [&](int32_t node, NdArray<float, 3> f) {
        SCOPED_TRACE(node);
        for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(forces.accumulator.at(node)[c], f[c]);
    };
    expect(4, {0.75f, 1.5f, 2.25f});
    expect(7, {2.25f, 0.5f, 0.75f});
    expect(8, {0, 0, 0});
    expect(9, {1, 0, 0});
}

// The getters report until a step has filled the results, then hand out views and sums.
TEST_F(QueryRegistryTest, GettersReportUntilResultsAreFilled) {
    Actor* cube = Cube();
    Actor* other = Cube();
    // The same text is expected for registered queries without results and for types never
    // registered here, such as SdfDistances and NodeContactForces.
    const std::string notReady =
        "If you registered the query, then the results should be available after the next simulation step.";
    const auto message = [](const Error& error) { return std::string(error.IsOK() ? "" : error.message); };
    const auto zero = NdArray<float, 3>{0, 0, 0};
    Error error;
    cube->RegisterQuery(QueryType::ContactPoints, error);
    cube->RegisterQuery(QueryType::TotalContactForce, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    {
        // One Error for each getter, so that every message is known to come from its own call and
        // not from an earlier failure.
        Error points, force, torque, from, sdf;
        EXPECT_TRUE(cube->GetContactPoints(points).empty());
        EXPECT_EQ(cube->GetContactForceWorld(force), zero);
        EXPECT_EQ(cube->GetContactTorqueWorld(torque), zero);
        EXPECT_EQ(cube->GetContactForceFromActorWorld(other, from), zero);
        EXPECT_TRUE(cube->GetSdfDistances(sdf).distances.empty());
        for (const Error* e : {&points, &force, &torque, &from, &sdf}) EXPECT_EQ(message(*e), notReady);
        Error nodes;
        EXPECT_TRUE(cube->GetNodeContactForces(nodes).empty());
        EXPECT_EQ(message(nodes), notReady);
    }

    // results as a step leaves them
    auto& points = Registry().get<CQueryContactPoints>(EntityOf(cube));
    // Written by hand in place of a simulation step; the getters hand out the data once valid is
    // set below.
    points.points.emplace_back(QueryContactPoint{cube->GetHandle().value, other->GetHandle().value, -0.01f});
    points.valid = true;
    auto& forces = Registry().get<CQueryActorContactForces>(EntityOf(cube));
    // The fourth lane is filled with 9 so that a getter reading past the three components would
    // show it.
    forces.forces.emplace_back(CQueryActorContactForces::ForceAndTorque{
        EntityOf(other), Simd<float, 4>::Set(1, 2, 3, 9), Simd<float, 4>::Set(0, 0, 1, 9)});
    // This partner is a bare entity with no actor behind it. Its force still enters the totals:
    // (1, 2, 3) + (0.5, 0, -1) = (1.5, 2, 2), and the torques add up to (2, 0, 1).
    forces.forces.emplace_back(CQueryActorContactForces::ForceAndTorque{
        Registry().create(), Simd<float, 4>::Set(0.5f, 0, -1, 9), Simd<float, 4>::Set(2, 0, 0, 9)});
    forces.valid = true;
    Error filled;
    ASSERT_EQ(cube->GetContactPoints(filled).size(), 1u);
    EXPECT_EQ(cube->GetContactPoints(filled)[0].distance, -0.01f);
    EXPECT_EQ(cube->GetContactForceWorld(filled), (NdArray<float, 3>{1.5f, 2, 2}));
    EXPECT_EQ(cube->GetContactTorqueWorld(filled), (NdArray<float, 3>{2, 0, 1}));
    EXPECT_EQ(cube->GetContactForceFromActorWorld(other, filled), (NdArray<float, 3>{1, 2, 3}));
    // The cube has no entry for itself. A valid actor without contact gives zero and no error,
    // which the assertion on the next line confirms.
    EXPECT_EQ(cube->GetContactForceFromActorWorld(cube, filled), zero);
    ASSERT_TRUE(filled.IsOK()) << filled.message;
    Error null;
    // A null actor also gives zero, but with an error, so the caller can tell it apart from an
    // actor that exerts no force.
    EXPECT_EQ(cube->GetContactForceFromActorWorld(nullptr, null), zero);
    EXPECT_STREQ(null.message, "Invalid actor");
}

}  // namespace query_registry_test
}  // namespace tavik
